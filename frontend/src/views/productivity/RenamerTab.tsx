// "Bulk Renamer": the targets, the rule, the preview with its collisions, the rename itself
// (refused while any proposal collides) and its undo from the manifest the rename answered.

import { Eye, Undo2, Wand2 } from "lucide-react";

import ActionButton from "../../components/ActionButton";
import ErrorPanel from "../../components/ErrorPanel";
import ResultCard from "../../components/ResultCard";
import { useStoreField, useStoreValue } from "../../lib/viewStore";
import { commitRename, currentPreview, previewRename, undoRename } from "./productivityActions";
import { productivityStore } from "./productivityStore";
import { ACTIONS, renameCompletedText, renameCountText } from "./productivityText";
import RenamePreviewTable from "./RenamePreviewTable";
import RenameRules from "./RenameRules";
import RenameTargets from "./RenameTargets";

export default function RenamerTab() {
  const [paths] = useStoreField(productivityStore, "renamePaths");
  // Every field of the rule counts: a preview made with another rule is not shown or committed.
  const preview = useStoreValue(productivityStore, currentPreview);
  const [manifest] = useStoreField(productivityStore, "renameManifest");
  const [error] = useStoreField(productivityStore, "renameError");
  const [success] = useStoreField(productivityStore, "renameSuccess");
  const [partial] = useStoreField(productivityStore, "renamePartialUndo");
  const [previewBusy] = useStoreField(productivityStore, "previewBusy");
  const [renameBusy] = useStoreField(productivityStore, "renameBusy");

  const busy = previewBusy || renameBusy;
  return (
    <div data-testid="productivity-renamer-panel" className="flex min-w-0 flex-col gap-6">
      <div className="grid min-w-0 grid-cols-1 gap-6 xl:grid-cols-2">
        <RenameTargets />
        <RenameRules />
      </div>
      <div className="flex flex-wrap items-center justify-end gap-3">
        {manifest !== null && (
          <ActionButton {...ACTIONS.undo} icon={Undo2} running={renameBusy} disabled={busy} onClick={() => void undoRename()} />
        )}
        <ActionButton
          {...ACTIONS.preview}
          icon={Eye}
          running={previewBusy}
          disabled={busy || paths.length === 0}
          onClick={() => void previewRename()}
        />
        {preview !== null && (
          <ActionButton
            {...ACTIONS.commit}
            icon={Wand2}
            running={renameBusy}
            disabled={busy || preview.collision_count > 0}
            onClick={() => void commitRename()}
          />
        )}
      </div>
      {error !== null && <ErrorPanel testId="productivity-rename-error" text={error} />}
      {partial !== null && manifest !== null && (
        <section
          data-testid="productivity-rename-partial"
          role="status"
          className="flex flex-col gap-2 rounded-2xl border border-amber-700 bg-amber-950 p-4"
        >
          <h4 data-testid="productivity-rename-partial-title" className="text-sm font-bold text-amber-200">
            {partial.summary}
          </h4>
          {partial.stoppedAt !== null && (
            <p data-testid="productivity-rename-partial-stopped" className="font-mono text-xs break-all text-amber-100">
              {`Not renamed back: ${partial.stoppedAt}`}
            </p>
          )}
        </section>
      )}
      {manifest !== null && (
        <ResultCard
          testId="productivity-rename-done"
          title={renameCompletedText(manifest)}
          titleTestId="productivity-rename-done-title"
        >
          <p data-testid="productivity-rename-done-count" className="text-sm break-all text-emerald-300">
            {renameCountText(manifest)}
          </p>
        </ResultCard>
      )}
      {success !== null && (
        <ResultCard testId="productivity-rename-undone" title={success} titleTestId="productivity-rename-undone-title" />
      )}
      {preview !== null && <RenamePreviewTable preview={preview} />}
    </div>
  );
}
