// The "Inspect & Extract" tab: the archive to look into, its inspection, and the safe extraction
// into a destination folder. The page owns all of the state. Enter in the archive field
// inspects, in the destination field extracts.

import ActionButton from "../../components/ActionButton";
import OptionRow from "../../components/OptionRow";
import Panel from "../../components/Panel";
import PathInput from "../../components/PathInput";
import ResultCard from "../../components/ResultCard";
import type { ArchiveSummary } from "../../lib/types";
import ArchiveSummaryPanel from "./ArchiveSummaryPanel";
import { ACTIONS, FIELDS } from "./archiveText";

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
      <Panel>
        <PathInput
          {...FIELDS.archive}
          value={archiveInput}
          onChange={onArchiveChange}
          onSelect={onArchiveChosen}
          onEnter={inspecting ? undefined : onInspect}
        />
        <div className="flex justify-end">
          <ActionButton {...ACTIONS.inspect} running={inspecting} disabled={inspecting} onClick={onInspect} />
        </div>
        <div className="flex flex-col gap-3 border-t border-slate-800 pt-4">
          <span className="text-sm font-semibold text-slate-300">Destination:</span>
          <PathInput
            {...FIELDS.destination}
            value={destination}
            onChange={onDestinationChange}
            onEnter={canRunExtract ? onExtract : undefined}
          />
          <div className="flex flex-wrap items-center justify-between gap-4">
            <OptionRow testId="archives-overwrite" checked={overwrite} onChange={onOverwriteChange}>
              Overwrite Existing
            </OptionRow>
            <ActionButton {...ACTIONS.extract} running={extracting} disabled={!canRunExtract} onClick={onExtract} />
          </div>
        </div>
        {extractionText !== null && (
          <ResultCard testId="archives-extract-result" title={extractionText} className="break-all" />
        )}
        {skippedText !== null && (
          <p data-testid="archives-extract-skipped" className="text-sm break-all text-amber-300">
            {skippedText}
          </p>
        )}
      </Panel>

      {summary !== null && <ArchiveSummaryPanel summary={summary} />}
    </div>
  );
}
