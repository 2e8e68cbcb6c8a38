// "Forensic Raw Disk Acquisition": a device or image file copied read-only, bit for bit, into
// an image file with its BLAKE3 and SHA-256 digests, optionally resumable through a checkpoint.

import { Disc3 } from "lucide-react";

import ActionButton from "../../components/ActionButton";
import ChoiceSelect from "../../components/ChoiceSelect";
import ErrorPanel from "../../components/ErrorPanel";
import OptionRow from "../../components/OptionRow";
import Panel from "../../components/Panel";
import PathInput from "../../components/PathInput";
import { useStoreField } from "../../lib/viewStore";
import AcquisitionResultCard from "./AcquisitionResultCard";
import { acquireImage } from "./recoveryActions";
import { recoveryStore } from "./recoveryStore";
import { ACTIONS, PATH_FIELDS, SIZE_SELECTS } from "./recoveryText";
import SafetyNote from "./SafetyNote";

export default function ImagingTab() {
  const [source, setSource] = useStoreField(recoveryStore, "imagingSource");
  const [destination, setDestination] = useStoreField(recoveryStore, "imagingDestination");
  const [blockSize, setBlockSize] = useStoreField(recoveryStore, "blockSize");
  const [checkpointing, setCheckpointing] = useStoreField(recoveryStore, "checkpointing");
  const [result] = useStoreField(recoveryStore, "acquisition");
  const [error] = useStoreField(recoveryStore, "imagingError");
  const [busy] = useStoreField(recoveryStore, "imagingBusy");

  const run = busy ? undefined : () => void acquireImage();
  return (
    <div className="flex min-w-0 flex-col gap-6">
      <Panel
        testId="recovery-imaging-panel"
        icon={Disc3}
        title="Forensic Raw Disk Acquisition (.raw / .dd)"
        badge="Dual Hashes"
      >
        <SafetyNote
          testId="recovery-imaging-safety"
          text="Safety Rule: The destination image must ALWAYS be written to a different physical storage drive."
        />
        <PathInput {...PATH_FIELDS.imagingSource} value={source} onChange={setSource} onEnter={run} />
        <PathInput {...PATH_FIELDS.imagingDestination} value={destination} onChange={setDestination} onEnter={run} />
        <div className="grid grid-cols-1 items-end gap-4 sm:grid-cols-2">
          <ChoiceSelect {...SIZE_SELECTS.blockSize} value={blockSize} onChange={setBlockSize} disabled={busy} />
          {/* The padding sets the box level with the middle of the list beside it. */}
          <div className="py-2">
            <OptionRow testId="recovery-imaging-checkpointing" checked={checkpointing} onChange={setCheckpointing} disabled={busy}>
              Enable Resumable Checkpoint Manifest
            </OptionRow>
          </div>
        </div>
        <div className="flex justify-end">
          <ActionButton {...ACTIONS.imaging} running={busy} disabled={busy} onClick={() => void acquireImage()} />
        </div>
        {error !== null && <ErrorPanel testId="recovery-imaging-error" text={error} />}
      </Panel>
      {result !== null && <AcquisitionResultCard result={result} />}
    </div>
  );
}
