// "Forensic Raw Disk Acquisition": a device or image file copied read-only, bit for bit, into
// an image file with its BLAKE3 and SHA-256 digests, optionally resumable through a checkpoint.

import { Disc3 } from "lucide-react";

import ErrorPanel from "../../components/ErrorPanel";
import PathInput from "../../components/PathInput";
import { useStoreField } from "../../lib/viewStore";
import ActionButton from "../../components/ActionButton";
import AcquisitionResultCard from "./AcquisitionResultCard";
import PanelHeading from "./PanelHeading";
import { acquireImage } from "./recoveryActions";
import { recoveryStore } from "./recoveryStore";
import { BLOCK_SIZES } from "./recoveryText";
import SafetyNote from "./SafetyNote";
import SizeSelect from "./SizeSelect";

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
      <section
        data-testid="recovery-imaging-panel"
        className="flex min-w-0 flex-col gap-4 rounded-2xl border border-slate-800 bg-slate-900/60 p-6"
      >
        <PanelHeading icon={Disc3} title="Forensic Raw Disk Acquisition (.raw / .dd)" badge="Dual Hashes" />
        <SafetyNote
          testId="recovery-imaging-safety"
          text="Safety Rule: The destination image must ALWAYS be written to a different physical storage drive."
        />
        <PathInput
          testId="recovery-imaging-source"
          label="Source Media / Physical Drive"
          value={source}
          onChange={setSource}
          onEnter={run}
          mode="file"
          placeholder="e.g. /dev/sdb or select raw file..."
          dialogTitle="Select Source Media or Image File"
        />
        <PathInput
          testId="recovery-imaging-destination"
          label="Destination Image File"
          value={destination}
          onChange={setDestination}
          onEnter={run}
          mode="save"
          defaultName="evidence_disk.raw"
          placeholder="/home/user/evidence/evidence_disk.raw"
          dialogTitle="Save Raw Disk Image As"
        />
        <div className="grid grid-cols-1 items-end gap-4 sm:grid-cols-2">
          <SizeSelect
            testId="recovery-imaging-block-size"
            label="Sector Block Size"
            choices={BLOCK_SIZES}
            value={blockSize}
            onChange={setBlockSize}
            disabled={busy}
          />
          <label className="flex items-center gap-2 py-2 text-sm text-slate-200">
            <input
              type="checkbox"
              data-testid="recovery-imaging-checkpointing"
              checked={checkpointing}
              disabled={busy}
              onChange={(event) => {
                setCheckpointing(event.target.checked);
              }}
              className="h-4 w-4 accent-sky-500"
            />
            Enable Resumable Checkpoint Manifest
          </label>
        </div>
        <div className="flex justify-end">
          <ActionButton
            testId="recovery-imaging-start"
            icon={Disc3}
            label="Start Read-Only Acquisition"
            busyLabel="Acquiring Bitstream Image..."
            running={busy}
            disabled={busy}
            onClick={() => void acquireImage()}
          />
        </div>
        {error !== null && <ErrorPanel testId="recovery-imaging-error" text={error} />}
      </section>
      {result !== null && <AcquisitionResultCard result={result} />}
    </div>
  );
}
