// The "Inspect & Extract" tab: the archive to look into, its inspection, and the safe extraction
// into a destination folder. The page owns all of the state. Enter in the archive field
// inspects, in the destination field extracts.

import { PackageOpen, ScanSearch } from "lucide-react";

import PathInput from "../../components/PathInput";
import { fileFilterPresets } from "../../lib/fileFilters";
import type { ArchiveSummary } from "../../lib/types";
import ArchiveResultLine from "./ArchiveResultLine";
import ArchiveSummaryPanel from "./ArchiveSummaryPanel";
import ActionButton from "../../components/ActionButton";

interface ExtractTabProps {
  archiveInput: string;
  onArchiveChange: (text: string) => void;
  inspecting: boolean;
  onInspect: () => void;
  /** A dialog or a drop chose the archive: it is inspected at once. */
  onArchiveChosen: (path: string) => void;
  destination: string;
  onDestinationChange: (text: string) => void;
  overwrite: boolean;
  onOverwriteChange: (overwrite: boolean) => void;
  extracting: boolean;
  canExtract: boolean;
  onExtract: () => void;
  extractionText: string | null;
  /** What the extraction left out, under its result line. */
  skippedText: string | null;
  summary: ArchiveSummary | null;
}

export default function ExtractTab({
  archiveInput,
  onArchiveChange,
  inspecting,
  onInspect,
  onArchiveChosen,
  destination,
  onDestinationChange,
  overwrite,
  onOverwriteChange,
  extracting,
  canExtract,
  onExtract,
  extractionText,
  skippedText,
  summary,
}: ExtractTabProps) {
  const canRunExtract = !extracting && canExtract;
  return (
    <div data-testid="archives-extract-tab" className="flex flex-col gap-6">
      <section className="flex flex-col gap-4 rounded-2xl border border-slate-800 bg-slate-900/60 p-6">
        <PathInput
          testId="archives-path"
          value={archiveInput}
          onChange={onArchiveChange}
          onSelect={onArchiveChosen}
          onEnter={inspecting ? undefined : onInspect}
          mode="file"
          filters={[...fileFilterPresets.archive]}
          placeholder="Enter or browse archive path (.zip, .tar.gz, .tgz, .tar)..."
          dialogTitle="Select Archive File"
        />
        <div className="flex justify-end">
          <ActionButton
            testId="archives-inspect"
            icon={ScanSearch}
            label="Inspect Archive"
            busyLabel="Inspecting..."
            running={inspecting}
            disabled={inspecting}
            onClick={onInspect}
            className="flex items-center gap-2 rounded-xl bg-sky-600 px-5 py-2.5 text-sm font-semibold text-sky-50 disabled:opacity-60"
          />
        </div>
        <div className="flex flex-col gap-3 border-t border-slate-800 pt-4">
          <span className="text-sm font-semibold text-slate-300">Destination:</span>
          <PathInput
            testId="archives-destination"
            value={destination}
            onChange={onDestinationChange}
            onEnter={canRunExtract ? onExtract : undefined}
            mode="folder"
            placeholder="Extract to directory..."
            dialogTitle="Select Extraction Destination Directory"
          />
          <div className="flex flex-wrap items-center justify-between gap-4">
            <label className="flex cursor-pointer items-center gap-2 text-sm text-slate-300">
              <input
                type="checkbox"
                data-testid="archives-overwrite"
                checked={overwrite}
                onChange={(event) => {
                  onOverwriteChange(event.target.checked);
                }}
                className="h-4 w-4"
              />
              Overwrite Existing
            </label>
            <ActionButton
              testId="archives-extract"
              icon={PackageOpen}
              label="Extract All Safely"
              busyLabel="Extracting..."
              running={extracting}
              disabled={!canRunExtract}
              onClick={onExtract}
              className="flex items-center gap-2 rounded-xl bg-emerald-600 px-5 py-2.5 text-sm font-semibold text-emerald-50 disabled:opacity-60"
            />
          </div>
        </div>
        {extractionText !== null && <ArchiveResultLine testId="archives-extract-result" text={extractionText} />}
        {skippedText !== null && (
          <p data-testid="archives-extract-skipped" className="text-sm break-all text-amber-300">
            {skippedText}
          </p>
        )}
      </section>

      {summary !== null && <ArchiveSummaryPanel summary={summary} />}
    </div>
  );
}
