// "CSV Deduplication": a CSV file is inspected (its counts, headers and first rows), then
// written to a new file without the rows whose key was seen earlier: the whole row, or the
// header columns chosen here, with blanks trimmed and letter case ignored as the check boxes
// say. Enter in the source field inspects, in the output field deduplicates.

import { ListFilter, ScanSearch } from "lucide-react";

import ErrorPanel from "../../components/ErrorPanel";
import PathInput from "../../components/PathInput";
import { fileFilterPresets } from "../../lib/fileFilters";
import { cleanPath } from "../../lib/paths";
import { useStoreField } from "../../lib/viewStore";
import ActionButton from "../../components/ActionButton";
import {
  changeCsvOutput,
  changeCsvSource,
  chooseCsvSource,
  deduplicateCsv,
  inspectCsv,
  setCsvCaseSensitive,
  setCsvTrim,
  toggleKeyColumn,
} from "./csvActions";
import CsvDedupeResult from "./CsvDedupeResult";
import CsvFacts from "./CsvFacts";
import CsvPreviewTable from "./CsvPreviewTable";
import { documentsStore } from "./documentsStore";
import KeyColumnPicker from "./KeyColumnPicker";

export default function CsvTab() {
  const [source] = useStoreField(documentsStore, "csvSource");
  const [output] = useStoreField(documentsStore, "csvOutput");
  const [inspection] = useStoreField(documentsStore, "csvInspection");
  const [keyColumns] = useStoreField(documentsStore, "csvKeyColumns");
  const [trim] = useStoreField(documentsStore, "csvTrim");
  const [caseSensitive] = useStoreField(documentsStore, "csvCaseSensitive");
  const [busy] = useStoreField(documentsStore, "csvBusy");
  const [running] = useStoreField(documentsStore, "csvRunning");
  const [error] = useStoreField(documentsStore, "csvError");
  const [result] = useStoreField(documentsStore, "csvResult");

  const canInspect = !busy && cleanPath(source) !== "";
  const canDeduplicate = !busy && cleanPath(output) !== "";
  const errorBox = error !== null && <ErrorPanel testId="documents-csv-error" text={error} />;
  return (
    <section
      data-testid="documents-csv-panel"
      className="flex flex-col gap-4 rounded-2xl border border-slate-800 bg-slate-900/60 p-6"
    >
      <h3 className="text-base font-bold text-white">Tabular Dataset Inspection &amp; Deduplication</h3>
      <div className="flex flex-wrap items-start gap-3">
        <PathInput
          testId="documents-csv-source"
          className="min-w-64 flex-1"
          value={source}
          onChange={changeCsvSource}
          onSelect={chooseCsvSource}
          onEnter={canInspect ? () => void inspectCsv() : undefined}
          mode="file"
          filters={[...fileFilterPresets.csv]}
          placeholder="/home/user/Data/contacts.csv"
          dialogTitle="Select CSV Dataset"
        />
        <ActionButton
          testId="documents-csv-inspect"
          icon={ScanSearch}
          label="Inspect CSV"
          busyLabel="Reading..."
          running={running === "inspect"}
          disabled={!canInspect}
          onClick={() => void inspectCsv()}
          tone="read"
        />
      </div>
      {inspection === null ? (
        errorBox
      ) : (
        <>
          <CsvFacts facts={inspection.facts} keyColumns={keyColumns} />
          <KeyColumnPicker headers={inspection.facts.headers} chosen={keyColumns} onToggle={toggleKeyColumn} />
          <div className="flex flex-wrap items-center gap-5 text-sm text-slate-300">
            <label className="flex cursor-pointer items-center gap-2">
              <input
                type="checkbox"
                data-testid="documents-csv-trim"
                checked={trim}
                onChange={(event) => {
                  setCsvTrim(event.target.checked);
                }}
                className="h-4 w-4"
              />
              Trim Whitespace
            </label>
            <label className="flex cursor-pointer items-center gap-2">
              <input
                type="checkbox"
                data-testid="documents-csv-case"
                checked={caseSensitive}
                onChange={(event) => {
                  setCsvCaseSensitive(event.target.checked);
                }}
                className="h-4 w-4"
              />
              Case Sensitive
            </label>
          </div>
          <PathInput
            testId="documents-csv-output"
            label="Output Clean CSV Destination"
            value={output}
            onChange={changeCsvOutput}
            onEnter={canDeduplicate ? () => void deduplicateCsv() : undefined}
            mode="save"
            defaultName="contacts_clean.csv"
            filters={[...fileFilterPresets.csv]}
            placeholder="/home/user/Data/contacts_clean.csv"
            dialogTitle="Save Deduplicated CSV As"
          />
          <div className="flex justify-end">
            <ActionButton
              testId="documents-csv-deduplicate"
              icon={ListFilter}
              label="Deduplicate & Export CSV"
              busyLabel="Processing..."
              running={running === "deduplicate"}
              disabled={!canDeduplicate}
              onClick={() => void deduplicateCsv()}
            />
          </div>
          {errorBox}
          {result !== null && <CsvDedupeResult result={result} />}
          <CsvPreviewTable headers={inspection.facts.headers} rows={inspection.facts.preview_rows} />
        </>
      )}
      {inspection === null && result !== null && <CsvDedupeResult result={result} />}
    </section>
  );
}
