// "Merge Documents": a list of PDFs in the order their pages are to follow, put together by
// typing paths or choosing several at once, and the file that receives them. Enter in the add
// field adds the typed path, in the output field merges.

import { ArrowDown, ArrowUp, Trash2 } from "lucide-react";

import ActionButton from "../../components/ActionButton";
import Panel from "../../components/Panel";
import PathInput from "../../components/PathInput";
import { cleanPath } from "../../lib/paths";
import { useStoreField } from "../../lib/viewStore";
import { documentsStore } from "./documentsStore";
import { addMergeInput, browseMergeFiles, merge, moveMergeRow, removeMergeRow } from "./pdfActions";
import PdfRunFooter from "./PdfRunFooter";
import { PDF_BUTTONS, PDF_FIELDS } from "./pdfText";

/** The buttons of a row of the list: each acts on the row at `index` of `count` rows. */
const ROW_ACTIONS = [
  { id: "up", title: "Move up", icon: ArrowUp, hover: "hover:text-slate-100", off: (index: number) => index === 0 },
  { id: "down", title: "Move down", icon: ArrowDown, hover: "hover:text-slate-100", off: (index: number, count: number) => index === count - 1 },
  { id: "remove", title: "Remove", icon: Trash2, hover: "hover:text-rose-400", off: () => false },
] as const;

function actOnRow(action: (typeof ROW_ACTIONS)[number]["id"], index: number): void {
  if (action === "remove") removeMergeRow(index);
  else moveMergeRow(index, action === "up" ? -1 : 1);
}

export default function MergePanel() {
  const [list] = useStoreField(documentsStore, "mergeList");
  const [input, setInput] = useStoreField(documentsStore, "mergeInput");
  const [output, setOutput] = useStoreField(documentsStore, "mergeOutput");
  const [busy] = useStoreField(documentsStore, "busy");

  const typed = cleanPath(input) !== "";
  const canRun = !busy && list.length >= 2 && cleanPath(output) !== "";
  return (
    <Panel testId="documents-merge-panel" title="Merge Multiple PDF Documents">
      <PathInput {...PDF_FIELDS.mergeAdd} value={input} onChange={setInput} onEnter={typed ? addMergeInput : undefined} />
      <div className="flex flex-wrap justify-end gap-2">
        <ActionButton {...PDF_BUTTONS.mergeAdd} running={false} disabled={!typed} onClick={addMergeInput} />
        <ActionButton
          {...PDF_BUTTONS.mergeBrowse}
          running={false}
          disabled={false}
          onClick={() => void browseMergeFiles()}
          className="flex items-center gap-2 rounded-xl border border-slate-700 bg-porcelain px-4 py-2 text-sm font-semibold text-slate-200"
        />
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
              {ROW_ACTIONS.map(({ id, title, icon: Icon, hover, off }) => (
                <button
                  key={id}
                  type="button"
                  data-testid={`documents-merge-${id}`}
                  title={title}
                  aria-label={title}
                  disabled={off(index, list.length)}
                  onClick={() => {
                    actOnRow(id, index);
                  }}
                  className={`shrink-0 rounded-full p-1 text-slate-400 disabled:opacity-40 ${hover}`}
                >
                  <Icon aria-hidden="true" className="h-4 w-4" />
                </button>
              ))}
            </li>
          ))}
        </ol>
      )}
      <PathInput {...PDF_FIELDS.mergeOutput} value={output} onChange={setOutput} onEnter={canRun ? () => void merge() : undefined} />
      <PdfRunFooter run="merge" canRun={canRun} onRun={merge} />
    </Panel>
  );
}
