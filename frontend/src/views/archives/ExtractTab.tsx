// The "Inspect & Extract" tab: the archive to look into, its inspection, and the safe extraction
// into a destination folder. Enter in the archive field inspects, in the destination field
// extracts.

import ActionButton from "../../components/ActionButton";
import OptionRow from "../../components/OptionRow";
import Panel from "../../components/Panel";
import PathInput from "../../components/PathInput";
import ResultCard from "../../components/ResultCard";
import ArchiveSummaryPanel from "./ArchiveSummaryPanel";
import { archiveChosen, changeArchive, changeDestination, extract, inspectClicked } from "./archivesActions";
import { archivesStore, useArchivesState } from "./archivesStore";
import SkippedEntryList from "./SkippedEntryList";
import { ACTIONS, FIELDS, cleanPath, resultText, skippedEntries, skippedText } from "./archiveText";

const inspect = () => void inspectClicked();
const runExtract = () => void extract();
const setOverwrite = (overwrite: boolean) => {
  archivesStore.set({ overwrite });
};

export default function ExtractTab() {
  const { archiveInput, inspecting, destination, overwrite, extracting, extraction, extractionOverwrite, inspection } =
    useArchivesState();
  const canRunExtract = !extracting && cleanPath(archiveInput) !== "";
  const skipped = extraction === null ? null : skippedText(extraction, extractionOverwrite);
  const skippedList = extraction === null ? [] : skippedEntries(extraction);
  return (
    <div data-testid="archives-extract-tab" className="flex flex-col gap-6">
      <Panel>
        <PathInput
          {...FIELDS.archive}
          value={archiveInput}
          onChange={changeArchive}
          onSelect={archiveChosen}
          onEnter={inspecting ? undefined : inspect}
        />
        <div className="flex justify-end">
          <ActionButton {...ACTIONS.inspect} running={inspecting} disabled={inspecting} onClick={inspect} />
        </div>
        <div className="flex flex-col gap-3 border-t border-slate-800 pt-4">
          <span className="text-sm font-semibold text-slate-300">Destination:</span>
          <PathInput
            {...FIELDS.destination}
            value={destination}
            onChange={changeDestination}
            onEnter={canRunExtract ? runExtract : undefined}
          />
          <div className="flex flex-wrap items-center justify-between gap-4">
            <OptionRow testId="archives-overwrite" checked={overwrite} onChange={setOverwrite}>
              Overwrite Existing
            </OptionRow>
            <ActionButton {...ACTIONS.extract} running={extracting} disabled={!canRunExtract} onClick={runExtract} />
          </div>
        </div>
        {extraction !== null && (
          <ResultCard
            testId="archives-extract-result"
            title={resultText("Extraction complete! Unpacked", extraction)}
            className="break-all"
          />
        )}
        {skipped !== null && (
          <p data-testid="archives-extract-skipped" className="text-sm break-all text-amber-300">
            {skipped}
          </p>
        )}
        {skippedList.length > 0 && <SkippedEntryList entries={skippedList} />}
      </Panel>

      {inspection !== null && <ArchiveSummaryPanel summary={inspection} />}
    </div>
  );
}
