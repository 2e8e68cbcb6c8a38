// "Target File Selection": paths typed (or chosen, or dropped) one at a time or chosen several at
// once, each listed once with its remove button. The list renders only the rows on screen.

import { FilePlus2, ListPlus, X } from "lucide-react";

import ActionButton from "../../components/ActionButton";
import Panel from "../../components/Panel";
import PathInput from "../../components/PathInput";
import VirtualList from "../../components/VirtualList";
import { useStoreField } from "../../lib/viewStore";
import { addChosenFiles, addTypedPath, removePath } from "./productivityActions";
import { productivityStore } from "./productivityStore";
import { ACTIONS, PATH_FIELDS, RENAME_FOLDER_NOTE } from "./productivityText";

const ROW_HEIGHT = 38;

export default function RenameTargets() {
  const [typed, setTyped] = useStoreField(productivityStore, "renameTyped");
  const [paths] = useStoreField(productivityStore, "renamePaths");
  const [busy] = useStoreField(productivityStore, "renameBusy");

  return (
    <Panel title="Target File Selection">
      <div className="flex flex-col gap-3">
        <PathInput
          {...PATH_FIELDS.renameTarget}
          value={typed}
          onChange={setTyped}
          onSelect={() => {
            addTypedPath();
          }}
          onEnter={typed.trim() === "" ? undefined : addTypedPath}
          mode="file"
          allowFolder
          disabled={busy}
        />
        <p data-testid="productivity-rename-folder-note" className="text-xs text-slate-400">
          {RENAME_FOLDER_NOTE}
        </p>
        <div className="flex flex-wrap justify-end gap-3">
          <ActionButton
            {...ACTIONS.add}
            icon={ListPlus}
            running={false}
            disabled={busy || typed.trim() === ""}
            onClick={addTypedPath}
            className="flex items-center gap-2 rounded-xl border border-slate-700 bg-porcelain px-4 py-2 text-sm font-semibold text-slate-200 disabled:opacity-60"
          />
          <ActionButton {...ACTIONS.addFiles} icon={FilePlus2} running={false} disabled={busy} onClick={() => void addChosenFiles()} />
        </div>
      </div>
      {paths.length === 0 ? (
        <p data-testid="productivity-rename-empty" className="text-sm text-slate-400">
          No targets yet: add the files or folders to rename.
        </p>
      ) : (
        <div className="flex flex-col gap-2">
          <span data-testid="productivity-rename-count" className="text-xs font-semibold text-slate-400">
            {`${String(paths.length)} ${paths.length === 1 ? "target" : "targets"}`}
          </span>
          <VirtualList
            testId="productivity-rename-targets"
            role="list"
            maxHeight="16rem"
            count={paths.length}
            itemKey={(index) => paths[index] ?? String(index)}
            estimateHeight={() => ROW_HEIGHT}
            gap={6}
            renderItem={(index) => {
              const path = paths[index];
              if (path === undefined) return null;
              return (
                <div
                  role="listitem"
                  data-testid="productivity-rename-target"
                  data-path={path}
                  className="flex items-center gap-3 rounded-xl border border-slate-800 bg-porcelain px-3 py-1.5"
                >
                  <span className="min-w-0 flex-1 font-mono text-xs break-all text-slate-200">{path}</span>
                  <button
                    type="button"
                    data-testid="productivity-rename-remove"
                    title={`Remove ${path}`}
                    aria-label={`Remove ${path}`}
                    disabled={busy}
                    onClick={() => {
                      removePath(path);
                    }}
                    className="shrink-0 rounded-full p-1 text-slate-400 hover:text-rose-300 disabled:opacity-60"
                  >
                    <X aria-hidden="true" className="h-3.5 w-3.5" />
                  </button>
                </div>
              );
            }}
          />
        </div>
      )}
    </Panel>
  );
}
