// "Split Pages": one file per page, or one per page range, into an output folder. The folder
// follows the source's folder until the user edits it. Enter in any field of the panel splits.

import { Scissors } from "lucide-react";

import ErrorPanel from "../../components/ErrorPanel";
import PathInput from "../../components/PathInput";
import { fileFilterPresets } from "../../lib/fileFilters";
import { cleanPath } from "../../lib/paths";
import { useStoreField } from "../../lib/viewStore";
import { documentsStore } from "./documentsStore";
import ActionButton from "../../components/ActionButton";
import OperationResult from "./OperationResult";
import { changeOutputDir, changeSource, chooseSource, split } from "./pdfActions";
import TextField from "./TextField";

export default function SplitPanel() {
  const [source] = useStoreField(documentsStore, "source");
  const [outputDir] = useStoreField(documentsStore, "outputDir");
  const [pageRanges, setPageRanges] = useStoreField(documentsStore, "pageRanges");
  const [prefix, setPrefix] = useStoreField(documentsStore, "prefix");
  const [result] = useStoreField(documentsStore, "splitResult");
  const [busy] = useStoreField(documentsStore, "busy");
  const [running] = useStoreField(documentsStore, "running");
  const [error] = useStoreField(documentsStore, "error");

  const canRun = !busy && cleanPath(source) !== "" && cleanPath(outputDir) !== "";
  const onEnter = canRun ? () => void split() : undefined;
  return (
    <section
      data-testid="documents-split-panel"
      className="flex flex-col gap-4 rounded-2xl border border-slate-800 bg-slate-900/60 p-6"
    >
      <h3 className="text-base font-bold text-white">Split PDF by Ranges or Individual Pages</h3>
      <PathInput
        testId="documents-split-source"
        label="Source PDF File"
        value={source}
        onChange={changeSource}
        onSelect={chooseSource}
        onEnter={onEnter}
        mode="file"
        filters={[...fileFilterPresets.pdf]}
        placeholder="/home/user/Docs/Document.pdf"
        dialogTitle="Select PDF File to Split"
      />
      <PathInput
        testId="documents-split-output"
        label="Output Directory"
        value={outputDir}
        onChange={changeOutputDir}
        onEnter={onEnter}
        mode="folder"
        placeholder="/home/user/Docs/SplitOutput"
        dialogTitle="Select Output Directory for Split PDFs"
      />
      <div className="grid gap-4 md:grid-cols-2">
        <TextField
          testId="documents-split-ranges"
          label="Page Ranges"
          hint={'"all" or "1-3, 5, 8-10"'}
          value={pageRanges}
          onChange={setPageRanges}
          placeholder="all"
          onEnter={onEnter}
        />
        <TextField
          testId="documents-split-prefix"
          label="Filename Prefix"
          value={prefix}
          onChange={setPrefix}
          placeholder="split"
          onEnter={onEnter}
        />
      </div>
      <div className="flex justify-end">
        <ActionButton
          testId="documents-split"
          icon={Scissors}
          label="Split PDF"
          busyLabel="Splitting..."
          running={running === "split"}
          disabled={!canRun}
          onClick={() => void split()}
        />
      </div>
      {error !== null && <ErrorPanel testId="documents-error" text={error} />}
      {result !== null && <OperationResult testId="documents-split-result" result={result} showFiles />}
    </section>
  );
}
