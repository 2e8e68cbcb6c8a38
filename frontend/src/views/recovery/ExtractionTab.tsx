// "Isolated Candidate Extraction": the selected candidates written from the carving source into
// a recovery folder. A file already there is never replaced: a clashing name gets a numeric
// suffix, and the result lists the paths actually written.

import { ArchiveRestore } from "lucide-react";

import ActionButton from "../../components/ActionButton";
import ErrorPanel from "../../components/ErrorPanel";
import Panel from "../../components/Panel";
import PathInput from "../../components/PathInput";
import { useStoreField } from "../../lib/viewStore";
import ExtractionResultCard from "./ExtractionResultCard";
import { extractSelected } from "./recoveryActions";
import { recoveryStore } from "./recoveryStore";
import { ACTIONS, PATH_FIELDS } from "./recoveryText";
import SafetyNote from "./SafetyNote";

export default function ExtractionTab() {
  const [source, setSource] = useStoreField(recoveryStore, "carvingSource");
  const [folder, setFolder] = useStoreField(recoveryStore, "extractionFolder");
  const [selected] = useStoreField(recoveryStore, "selected");
  const [result] = useStoreField(recoveryStore, "extraction");
  const [error] = useStoreField(recoveryStore, "extractionError");
  const [busy] = useStoreField(recoveryStore, "extractionBusy");

  const run = busy ? undefined : () => void extractSelected();
  return (
    <div className="flex min-w-0 flex-col gap-6">
      <Panel testId="recovery-extraction-panel" icon={ArchiveRestore} title="Isolated Candidate Extraction">
        <SafetyNote
          testId="recovery-extraction-safety"
          text="Safety Rule: Write recovered files to a separate physical disk to prevent overwriting other lost sectors."
        />
        <PathInput {...PATH_FIELDS.extractionSource} value={source} onChange={setSource} onEnter={run} />
        <PathInput {...PATH_FIELDS.extractionFolder} value={folder} onChange={setFolder} onEnter={run} />
        <div className="flex flex-wrap items-center justify-between gap-4">
          <p className="text-sm text-slate-300">
            Selected Candidates for Extraction:{" "}
            <span data-testid="recovery-extraction-count" className="font-mono font-semibold text-slate-100">
              {String(selected.length)}
            </span>
          </p>
          <ActionButton
            {...ACTIONS.extraction}
            label={`Recover ${String(selected.length)} Selected Files`}
            running={busy}
            disabled={busy}
            onClick={() => void extractSelected()}
          />
        </div>
        {error !== null && <ErrorPanel testId="recovery-extraction-error" text={error} />}
      </Panel>
      {result !== null && <ExtractionResultCard result={result} />}
    </div>
  );
}
