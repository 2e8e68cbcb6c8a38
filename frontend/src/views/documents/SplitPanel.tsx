// "Split Pages": one file per page, or one per page range, into an output folder. The folder
// follows the source's folder until the user edits it. Enter in any field of the panel splits.

import Panel from "../../components/Panel";
import PathInput from "../../components/PathInput";
import TextField from "../../components/TextField";
import { cleanPath } from "../../lib/paths";
import { useStoreField } from "../../lib/viewStore";
import { documentsStore } from "./documentsStore";
import { changeOutputDir, split } from "./pdfActions";
import { PDF_FIELDS, PDF_TEXT_FIELDS } from "./pdfText";
import PdfRunFooter from "./PdfRunFooter";
import PdfSourceField from "./PdfSourceField";

export default function SplitPanel() {
  const [source] = useStoreField(documentsStore, "source");
  const [outputDir] = useStoreField(documentsStore, "outputDir");
  const [pageRanges, setPageRanges] = useStoreField(documentsStore, "pageRanges");
  const [prefix, setPrefix] = useStoreField(documentsStore, "prefix");
  const [busy] = useStoreField(documentsStore, "busy");

  const canRun = !busy && cleanPath(source) !== "" && cleanPath(outputDir) !== "";
  const onEnter = canRun ? () => void split() : undefined;
  return (
    <Panel testId="documents-split-panel" title="Split PDF by Ranges or Individual Pages">
      <PdfSourceField field={PDF_FIELDS.splitSource} onEnter={onEnter} />
      <PathInput {...PDF_FIELDS.splitOutput} value={outputDir} onChange={changeOutputDir} onEnter={onEnter} />
      <div className="grid gap-4 md:grid-cols-2">
        <TextField {...PDF_TEXT_FIELDS.splitRanges} value={pageRanges} onChange={setPageRanges} onEnter={onEnter} />
        <TextField {...PDF_TEXT_FIELDS.splitPrefix} value={prefix} onChange={setPrefix} onEnter={onEnter} />
      </div>
      <PdfRunFooter run="split" canRun={canRun} onRun={split} showFiles />
    </Panel>
  );
}
