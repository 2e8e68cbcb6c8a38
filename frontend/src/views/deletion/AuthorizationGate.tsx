// "Two-Stage Destruction Authorization Gate": the phrase to type, the acknowledgement and the
// button that shreds. The button is enabled only when both stages are passed; Enter in the
// phrase field does nothing, so no keystroke alone can start the destruction.

import { Flame, OctagonAlert } from "lucide-react";

import ActionButton from "../../components/ActionButton";
import ErrorPanel from "../../components/ErrorPanel";
import OptionRow from "../../components/OptionRow";
import type { DeletionPreview } from "../../lib/types";
import { useStoreField } from "../../lib/viewStore";
import { executeShredding } from "./deletionActions";
import { deletionStore } from "./deletionStore";
import { acknowledgementText, gateWarningText, phraseMatches } from "./deletionText";

interface AuthorizationGateProps {
  preview: DeletionPreview;
}

export default function AuthorizationGate({ preview }: AuthorizationGateProps) {
  const [typed, setTyped] = useStoreField(deletionStore, "typedConfirmation");
  const [acknowledged, setAcknowledged] = useStoreField(deletionStore, "acknowledged");
  const [executing] = useStoreField(deletionStore, "executing");
  const [previewing] = useStoreField(deletionStore, "previewing");
  const [error] = useStoreField(deletionStore, "executionError");
  const [targets] = useStoreField(deletionStore, "targets");

  const phrase = preview.confirmation_phrase;
  const ready = acknowledged && phraseMatches(typed, phrase);
  return (
    <section
      data-testid="deletion-gate"
      className="flex min-w-0 flex-col gap-4 rounded-2xl border border-rose-800 bg-rose-950 p-6"
    >
      <h3 className="flex items-center gap-2 text-base font-bold text-rose-300">
        <OctagonAlert aria-hidden="true" className="h-5 w-5" />
        Two-Stage Destruction Authorization Gate
      </h3>
      <p data-testid="deletion-gate-warning" className="text-sm text-rose-200">
        {gateWarningText(preview.detected_media_type)}
      </p>
      <label className="flex flex-col gap-1.5">
        <span className="text-sm text-rose-200">
          To confirm execution, type the exact confirmation phrase:{" "}
          <code data-testid="deletion-phrase" className="rounded bg-porcelain px-1.5 py-0.5 font-mono font-bold text-rose-300">
            {phrase}
          </code>
        </span>
        <input
          type="text"
          data-testid="deletion-confirmation"
          value={typed}
          disabled={executing}
          autoComplete="off"
          spellCheck={false}
          placeholder={`Type "${phrase}"`}
          onChange={(event) => {
            setTyped(event.target.value);
          }}
          className="w-full rounded-xl border border-rose-700 bg-porcelain px-3 py-2 font-mono text-sm text-slate-100 disabled:opacity-60"
        />
      </label>
      <OptionRow testId="deletion-acknowledge" checked={acknowledged} onChange={setAcknowledged} disabled={executing}>
        <span className="text-rose-200">{acknowledgementText(targets.length)}</span>
      </OptionRow>
      <div className="flex justify-end">
        <ActionButton
          testId="deletion-execute"
          icon={Flame}
          label="Execute Irrevocable Shredding"
          busyLabel="Executing Multi-Pass Shredding..."
          running={executing}
          disabled={!ready || executing || previewing}
          onClick={() => void executeShredding()}
          className="flex items-center gap-2 rounded-xl bg-rose-600 px-5 py-2.5 text-sm font-semibold text-rose-100 disabled:opacity-60"
        />
      </div>
      {error !== null && <ErrorPanel testId="deletion-execution-error" text={error} />}
    </section>
  );
}
