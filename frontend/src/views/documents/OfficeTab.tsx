// "Office Converter": one document converted into another format, by LibreOffice when the
// adapter detection finds it and by the built-in engine otherwise. The output follows the
// source and the format until the user edits it. Enter in either path field converts.

import { FileOutput } from "lucide-react";

import ErrorPanel from "../../components/ErrorPanel";
import PathInput from "../../components/PathInput";
import { fileFilterPresets } from "../../lib/fileFilters";
import { cleanPath } from "../../lib/paths";
import { useStoreField } from "../../lib/viewStore";
import ActionButton from "../../components/ActionButton";
import AdapterBadge from "./AdapterBadge";
import BuiltInEngineNote from "./BuiltInEngineNote";
import { documentsStore } from "./documentsStore";
import FormatSelect from "./FormatSelect";
import {
  changeOfficeOutput,
  changeOfficeSource,
  chooseOfficeFormat,
  chooseOfficeSource,
  convertDocument,
} from "./officeActions";
import { engineNote, engineRoute, officeEngine } from "./officeText";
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
    <section
      data-testid="documents-office-panel"
      className="flex flex-col gap-4 rounded-2xl border border-slate-800 bg-slate-900/60 p-6"
    >
      <div className="flex flex-wrap items-center justify-between gap-3">
        <h3 className="text-base font-bold text-white">Office &amp; Document Conversion Engine</h3>
        <AdapterBadge libreofficeAvailable={adapters?.libreoffice_available ?? false} />
      </div>
      <BuiltInEngineNote />
      <PathInput
        testId="documents-office-source"
        label="Source Document (.pdf, .docx, .doc, .xlsx, .pptx, .odt, .ods, .odp, .rtf, .txt, .html, .csv, .epub)"
        value={source}
        onChange={changeOfficeSource}
        onSelect={chooseOfficeSource}
        onEnter={onEnter}
        mode="file"
        filters={[...fileFilterPresets.office]}
        placeholder="/home/user/Docs/FinancialReport.pdf"
        dialogTitle="Select Document to Convert"
      />
      <FormatSelect value={format} onChange={chooseOfficeFormat} />
      <PathInput
        testId="documents-office-output"
        label="Output Destination File"
        value={output}
        onChange={changeOfficeOutput}
        onEnter={onEnter}
        mode="save"
        defaultName={`Document.${format}`}
        filters={[...fileFilterPresets.office]}
        placeholder="/home/user/Docs/FinancialReport.docx"
        dialogTitle="Save Converted Document As"
      />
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
        <ActionButton
          testId="documents-office-convert"
          icon={FileOutput}
          label="Convert Document"
          busyLabel="Converting..."
          running={busy}
          disabled={!canRun}
          onClick={() => void convertDocument()}
        />
      </div>
      {error !== null && <ErrorPanel testId="documents-office-error" text={error} />}
      {result !== null && <OperationResult testId="documents-office-result" result={result} showOutput />}
    </section>
  );
}
