// "Merge Documents": a list of PDFs in the order their pages are to follow, put together by
// typing paths or choosing several at once, and the file that receives them. Enter in the add
// field adds the typed path, in the output field merges.

import { ArrowDown, ArrowUp, Combine, Files, Plus, Trash2 } from "lucide-react";

import ErrorPanel from "../../components/ErrorPanel";
import PathInput from "../../components/PathInput";
import { fileFilterPresets } from "../../lib/fileFilters";
import { cleanPath } from "../../lib/paths";
import { useStoreField } from "../../lib/viewStore";
import { documentsStore } from "./documentsStore";
import ActionButton from "../../components/ActionButton";
import OperationResult from "./OperationResult";
import { addMergeInput, browseMergeFiles, merge, moveMergeRow, removeMergeRow } from "./pdfActions";

const ROW_BUTTON = "shrink-0 rounded-full p-1 text-slate-400 hover:text-slate-100 disabled:opacity-40";

export default function MergePanel() {
  const [list] = useStoreField(documentsStore, "mergeList");
  const [input, setInput] = useStoreField(documentsStore, "mergeInput");
  const [output, setOutput] = useStoreField(documentsStore, "mergeOutput");
  const [result] = useStoreField(documentsStore, "mergeResult");
  const [busy] = useStoreField(documentsStore, "busy");
  const [running] = useStoreField(documentsStore, "running");
  const [error] = useStoreField(documentsStore, "error");

  const typed = cleanPath(input) !== "";
  const canRun = !busy && list.length >= 2 && cleanPath(output) !== "";
  return (
    <section
      data-testid="documents-merge-panel"
      className="flex flex-col gap-4 rounded-2xl border border-slate-800 bg-slate-900/60 p-6"
    >
      <h3 className="text-base font-bold text-white">Merge Multiple PDF Documents</h3>
      <PathInput
        testId="documents-merge-add"
        value={input}
        onChange={setInput}
        onEnter={typed ? addMergeInput : undefined}
        mode="file"
        filters={[...fileFilterPresets.pdf]}
        placeholder="Add PDF path (e.g. /home/user/Docs/Part1.pdf)"
        dialogTitle="Select PDF to Add"
      />
      <div className="flex flex-wrap justify-end gap-2">
        <button
          type="button"
          data-testid="documents-merge-add-button"
          disabled={!typed}
          onClick={addMergeInput}
          className="flex items-center gap-2 rounded-xl bg-sky-600 px-4 py-2 text-sm font-semibold text-sky-50 disabled:opacity-60"
        >
          <Plus aria-hidden="true" className="h-4 w-4" />
          Add
        </button>
        <button
          type="button"
          data-testid="documents-merge-browse"
          title="Browse and select multiple PDFs at once"
          onClick={() => void browseMergeFiles()}
          className="flex items-center gap-2 rounded-xl border border-slate-700 bg-porcelain px-4 py-2 text-sm font-semibold text-slate-200"
        >
          <Files aria-hidden="true" className="h-4 w-4 text-blue-400" />
          Browse Multiple...
        </button>
      </div>
      {list.length === 0 ? (
        <p
          data-testid="documents-merge-empty"
          className="rounded-xl border border-dashed border-slate-700 px-4 py-6 text-center text-sm text-slate-400"
        >
          No PDFs added yet. Add at least two files in sequential order.
        </p>
      ) : (
        <ol data-testid="documents-merge-list" className="flex flex-col gap-2">
          {list.map((path, index) => (
            <li
              key={path}
              data-testid="documents-merge-row"
              data-path={path}
              className="flex items-center gap-2 rounded-xl border border-slate-800 bg-porcelain px-3 py-2"
            >
              <span className="min-w-0 flex-1 font-mono text-xs break-all text-slate-200">
                {`${String(index + 1)}. ${path}`}
              </span>
              <button
                type="button"
                data-testid="documents-merge-up"
                title="Move up"
                aria-label="Move up"
                disabled={index === 0}
                onClick={() => {
                  moveMergeRow(index, -1);
                }}
                className={ROW_BUTTON}
              >
                <ArrowUp aria-hidden="true" className="h-4 w-4" />
              </button>
              <button
                type="button"
                data-testid="documents-merge-down"
                title="Move down"
                aria-label="Move down"
                disabled={index === list.length - 1}
                onClick={() => {
                  moveMergeRow(index, 1);
                }}
                className={ROW_BUTTON}
              >
                <ArrowDown aria-hidden="true" className="h-4 w-4" />
              </button>
              <button
                type="button"
                data-testid="documents-merge-remove"
                title="Remove"
                aria-label="Remove"
                onClick={() => {
                  removeMergeRow(index);
                }}
                className="shrink-0 rounded-full p-1 text-slate-400 hover:text-rose-400"
              >
                <Trash2 aria-hidden="true" className="h-4 w-4" />
              </button>
            </li>
          ))}
        </ol>
      )}
      <PathInput
        testId="documents-merge-output"
        label="Output Destination File"
        value={output}
        onChange={setOutput}
        onEnter={canRun ? () => void merge() : undefined}
        mode="save"
        defaultName="MergedDocument.pdf"
        filters={[...fileFilterPresets.pdf]}
        placeholder="/home/user/Docs/MergedDocument.pdf"
        dialogTitle="Save Merged PDF As"
      />
      <div className="flex justify-end">
        <ActionButton
          testId="documents-merge"
          icon={Combine}
          label="Merge PDFs"
          busyLabel="Merging..."
          running={running === "merge"}
          disabled={!canRun}
          onClick={() => void merge()}
        />
      </div>
      {error !== null && <ErrorPanel testId="documents-error" text={error} />}
      {result !== null && <OperationResult testId="documents-merge-result" result={result} />}
    </section>
  );
}
