// "Isolated Candidate Extraction": the selected candidates written from the carving source into
// a recovery folder. A file already there is never replaced: a clashing name gets a numeric
// suffix, and the result lists the paths actually written.

import { ArchiveRestore } from "lucide-react";

import ErrorPanel from "../../components/ErrorPanel";
import PathInput from "../../components/PathInput";
import { useStoreField } from "../../lib/viewStore";
import ActionButton from "../../components/ActionButton";
import ExtractionResultCard from "./ExtractionResultCard";
import PanelHeading from "./PanelHeading";
import { extractSelected } from "./recoveryActions";
import { recoveryStore } from "./recoveryStore";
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
      <section
        data-testid="recovery-extraction-panel"
        className="flex min-w-0 flex-col gap-4 rounded-2xl border border-slate-800 bg-slate-900/60 p-6"
      >
        <PanelHeading icon={ArchiveRestore} title="Isolated Candidate Extraction" />
        <SafetyNote
          testId="recovery-extraction-safety"
          text="Safety Rule: Write recovered files to a separate physical disk to prevent overwriting other lost sectors."
        />
        <PathInput
          testId="recovery-extraction-source"
          label="Source Disk Image"
          value={source}
          onChange={setSource}
          onEnter={run}
          mode="file"
          placeholder="/home/user/evidence/disk.img"
          dialogTitle="Select Source Disk Image"
        />
        <PathInput
          testId="recovery-extraction-folder"
          label="Destination Recovery Directory"
          value={folder}
          onChange={setFolder}
          onEnter={run}
          mode="folder"
          placeholder="/media/user/other-disk/recovered"
          dialogTitle="Select Recovery Folder"
        />
        <div className="flex flex-wrap items-center justify-between gap-4">
          <p className="text-sm text-slate-300">
            Selected Candidates for Extraction:{" "}
            <span data-testid="recovery-extraction-count" className="font-mono font-semibold text-slate-100">
              {String(selected.length)}
            </span>
          </p>
          <ActionButton
            testId="recovery-extraction-start"
            icon={ArchiveRestore}
            label={`Recover ${String(selected.length)} Selected Files`}
            busyLabel="Recovering Files..."
            running={busy}
            disabled={busy}
            onClick={() => void extractSelected()}
          />
        </div>
        {error !== null && <ErrorPanel testId="recovery-extraction-error" text={error} />}
      </section>
      {result !== null && <ExtractionResultCard result={result} />}
    </div>
  );
}
