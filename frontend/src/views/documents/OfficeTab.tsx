// "Office Converter": one document converted into another format, by LibreOffice when the
// adapter detection finds it and by the built-in engine otherwise. The output follows the
// source and the format until the user edits it. Enter in either path field converts.

import ActionButton from "../../components/ActionButton";
import ChoiceSelect from "../../components/ChoiceSelect";
import ErrorPanel from "../../components/ErrorPanel";
import Panel from "../../components/Panel";
import PathInput from "../../components/PathInput";
import { cleanPath } from "../../lib/paths";
import { useStoreField } from "../../lib/viewStore";
import AdapterBadge from "./AdapterBadge";
import BuiltInEngineNote from "./BuiltInEngineNote";
import { documentsStore } from "./documentsStore";
import {
  changeOfficeOutput,
  changeOfficeSource,
  chooseOfficeFormat,
  chooseOfficeSource,
  convertDocument,
} from "./officeActions";
import { CONVERT_BUTTON, OFFICE_FIELDS, OFFICE_FORMAT_GROUPS, engineNote, engineRoute, officeEngine } from "./officeText";
import OperationResult from "./OperationResult";

export default function OfficeTab() {
  const [source] = useStoreField(documentsStore, "officeSource");
  const [output] = useStoreField(documentsStore, "officeOutput");
  const [format] = useStoreField(documentsStore, "officeFormat");
  const [busy] = useStoreField(documentsStore, "officeBusy");
  const [error] = useStoreField(documentsStore, "officeError");
  const [result] = useStoreField(documentsStore, "officeResult");
  const [adapters] = useStoreField(documentsStore, "officeAdapters");

  const cleanSource = cleanPath(source);
  const engine = officeEngine(cleanSource, format, adapters?.libreoffice_available ?? false);
  const canRun = !busy && cleanSource !== "" && cleanPath(output) !== "";
  const onEnter = canRun ? () => void convertDocument() : undefined;
  return (
    <Panel
      testId="documents-office-panel"
      title="Office & Document Conversion Engine"
      badge={<AdapterBadge libreofficeAvailable={adapters?.libreoffice_available ?? false} />}
    >
      <BuiltInEngineNote />
      <PathInput {...OFFICE_FIELDS.source} value={source} onChange={changeOfficeSource} onSelect={chooseOfficeSource} onEnter={onEnter} />
      <ChoiceSelect
        testId="documents-office-format"
        label="Target Output Format"
        value={format}
        onChange={chooseOfficeFormat}
        groups={OFFICE_FORMAT_GROUPS}
      />
      <PathInput {...OFFICE_FIELDS.output} defaultName={`Document.${format}`} value={output} onChange={changeOfficeOutput} onEnter={onEnter} />
      {cleanSource !== "" && (
        <p
          data-testid="documents-office-engine"
          data-engine={engine}
          className="text-sm break-words text-slate-300"
        >
          <span className="font-semibold text-slate-100">{`Engine for ${engineRoute(cleanSource, format)}:`}</span>
          {engineNote(engine)}
        </p>
      )}
      <div className="flex justify-end">
        <ActionButton {...CONVERT_BUTTON} running={busy} disabled={!canRun} onClick={() => void convertDocument()} />
      </div>
      {error !== null && <ErrorPanel testId="documents-office-error" text={error} />}
      {result !== null && <OperationResult testId="documents-office-result" result={result} showOutput />}
    </Panel>
  );
}
