// "Target Files & Directories to Sanitize": the path box (Enter adds the typed path), the two
// dialog buttons, the list of targets (only the rows on screen are rendered) and the preflight.

import { FilePlus2, FolderPlus, ListX, Plus, ScanSearch } from "lucide-react";

import ActionButton from "../../components/ActionButton";
import { FIELD_LABEL_CLASS } from "../../components/ChoiceSelect";
import ErrorPanel from "../../components/ErrorPanel";
import Panel from "../../components/Panel";
import PathInput from "../../components/PathInput";
import VirtualList from "../../components/VirtualList";
import { useStoreField } from "../../lib/viewStore";
import { addFiles, addFolder, addTypedTarget, changePathInput, clearTargets, removeTarget, runPreflight } from "./deletionActions";
import { deletionStore } from "./deletionStore";
import TargetRow from "./TargetRow";

const TARGET_ROW_HEIGHT = 42;

/** The buttons that add targets through a dialog. */
const DIALOG_ADDERS = [
  { testId: "deletion-add-folder", icon: FolderPlus, tint: "text-amber-400", label: "+ Folder", add: addFolder },
  { testId: "deletion-add-files", icon: FilePlus2, tint: "text-sky-400", label: "+ Files...", add: addFiles },
];

export default function TargetsPanel() {
  const [pathInput] = useStoreField(deletionStore, "pathInput");
  const [targets] = useStoreField(deletionStore, "targets");
  const [previewing] = useStoreField(deletionStore, "previewing");
  const [previewError] = useStoreField(deletionStore, "previewError");
  const [executing] = useStoreField(deletionStore, "executing");

  const typed = pathInput.trim() !== "";
  return (
    <Panel testId="deletion-targets" title="Target Files & Directories to Sanitize">
      <PathInput
        testId="deletion-path"
        value={pathInput}
        onChange={changePathInput}
        onEnter={typed && !executing ? addTypedTarget : undefined}
        mode="file"
        buttonLabel="Browse File"
        placeholder="/home/user/Documents/old-statements.pdf"
        dialogTitle="Select File to Sanitize"
        disabled={executing}
      />
      <div className="flex flex-wrap justify-end gap-2">
        <button
          type="button"
          data-testid="deletion-add"
          disabled={!typed || executing}
          onClick={addTypedTarget}
          className="flex items-center gap-2 rounded-xl bg-sky-600 px-3 py-2 text-sm font-semibold text-sky-50 disabled:opacity-60"
        >
          <Plus aria-hidden="true" className="h-4 w-4" />
          Add Target
        </button>
        {DIALOG_ADDERS.map(({ testId, icon: Icon, tint, label, add }) => (
          <button
            key={testId}
            type="button"
            data-testid={testId}
            disabled={executing}
            onClick={() => void add()}
            className="flex items-center gap-2 rounded-xl border border-slate-700 bg-porcelain px-3 py-2 text-sm font-semibold text-slate-200 disabled:opacity-60"
          >
            <Icon aria-hidden="true" className={`h-4 w-4 ${tint}`} />
            {label}
          </button>
        ))}
      </div>

      <div className="flex flex-col gap-2">
        <div className="flex flex-wrap items-center justify-between gap-2">
          <span data-testid="deletion-target-count" className={FIELD_LABEL_CLASS}>
            {`Selected Targets (${String(targets.length)})`}
          </span>
          {targets.length > 0 && (
            <button
              type="button"
              data-testid="deletion-clear"
              disabled={executing}
              onClick={clearTargets}
              className="flex items-center gap-1.5 rounded-lg px-2 py-1 text-xs font-semibold text-rose-400 hover:text-rose-300 disabled:opacity-60"
            >
              <ListX aria-hidden="true" className="h-3.5 w-3.5" />
              Clear All
            </button>
          )}
        </div>
        {targets.length === 0 ? (
          <p data-testid="deletion-targets-empty" className="rounded-xl border border-dashed border-slate-700 px-3 py-4 text-center text-sm text-slate-400">
            No targets yet: type a path, or add a folder or files.
          </p>
        ) : (
          <VirtualList
            testId="deletion-target-list"
            role="list"
            maxHeight="16rem"
            count={targets.length}
            itemKey={(index) => targets[index] ?? String(index)}
            estimateHeight={() => TARGET_ROW_HEIGHT}
            gap={6}
            renderItem={(index) => {
              const target = targets[index];
              return target === undefined ? null : (
                <TargetRow path={target} disabled={executing} onRemove={removeTarget} />
              );
            }}
          />
        )}
      </div>

      <div className="flex justify-end">
        <ActionButton
          testId="deletion-preflight"
          icon={ScanSearch}
          label="Preflight Safety Inspection"
          busyLabel="Analyzing Targets..."
          running={previewing}
          disabled={previewing || executing}
          onClick={() => void runPreflight()}
          tone="read"
        />
      </div>
      {previewError !== null && <ErrorPanel testId="deletion-preview-error" text={previewError} />}
    </Panel>
  );
}
