// "CSV Deduplication": a CSV file is inspected (its counts, headers and first rows), then
// written to a new file without the rows whose key was seen earlier: the whole row, or the
// header columns chosen here, with blanks trimmed and letter case ignored as the check boxes
// say. Enter in the source field inspects, in the output field deduplicates.

import ActionButton from "../../components/ActionButton";
import ErrorPanel from "../../components/ErrorPanel";
import OptionRow from "../../components/OptionRow";
import Panel from "../../components/Panel";
import PathInput from "../../components/PathInput";
import { cleanPath } from "../../lib/paths";
import { useStoreField } from "../../lib/viewStore";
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
import { CSV_BUTTONS, CSV_FIELDS } from "./csvText";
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
  const options = [
    { testId: "documents-csv-trim", label: "Trim Whitespace", checked: trim, onChange: setCsvTrim },
    { testId: "documents-csv-case", label: "Case Sensitive", checked: caseSensitive, onChange: setCsvCaseSensitive },
  ];
  const errorBox = error !== null && <ErrorPanel testId="documents-csv-error" text={error} />;
  return (
    <Panel testId="documents-csv-panel" title="Tabular Dataset Inspection & Deduplication">
      <div className="flex flex-wrap items-start gap-3">
        <PathInput
          {...CSV_FIELDS.source}
          className="min-w-64 flex-1"
          value={source}
          onChange={changeCsvSource}
          onSelect={chooseCsvSource}
          onEnter={canInspect ? () => void inspectCsv() : undefined}
        />
        <ActionButton {...CSV_BUTTONS.inspect} running={running === "inspect"} disabled={!canInspect} onClick={() => void inspectCsv()} />
      </div>
      {inspection === null ? (
        errorBox
      ) : (
        <>
          <CsvFacts facts={inspection.facts} keyColumns={keyColumns} />
          <KeyColumnPicker headers={inspection.facts.headers} chosen={keyColumns} onToggle={toggleKeyColumn} />
          <div className="flex flex-wrap items-center gap-5">
            {options.map(({ label, ...option }) => (
              <OptionRow key={option.testId} {...option}>
                {label}
              </OptionRow>
            ))}
          </div>
          <PathInput
            {...CSV_FIELDS.output}
            value={output}
            onChange={changeCsvOutput}
            onEnter={canDeduplicate ? () => void deduplicateCsv() : undefined}
          />
          <div className="flex justify-end">
            <ActionButton
              {...CSV_BUTTONS.deduplicate}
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
    </Panel>
  );
}
