// "Folder Synchronization": two folders and a mode, a dry-run plan of what would change, and
// its execution (which asks first when the plan replaces or deletes files in the target). A
// change of either folder discards the plan.

import { FolderSync, ScanSearch } from "lucide-react";

import ActionButton from "../../components/ActionButton";
import ChoiceSelect from "../../components/ChoiceSelect";
import ErrorPanel from "../../components/ErrorPanel";
import Panel from "../../components/Panel";
import PathInput from "../../components/PathInput";
import ResultCard from "../../components/ResultCard";
import { useStoreField } from "../../lib/viewStore";
import { changeSyncSource, changeSyncTarget, chooseSyncMode, executeSync, planSync } from "./productivityActions";
import { productivityStore } from "./productivityStore";
import { SYNC_MODES, mbText } from "./productivityText";
import SyncPlanTable from "./SyncPlanTable";

export default function SyncTab() {
  const [source] = useStoreField(productivityStore, "syncSource");
  const [target] = useStoreField(productivityStore, "syncTarget");
  const [mode] = useStoreField(productivityStore, "syncMode");
  const [plan] = useStoreField(productivityStore, "syncPlan");
  const [result] = useStoreField(productivityStore, "syncResult");
  const [error] = useStoreField(productivityStore, "syncError");
  const [planBusy] = useStoreField(productivityStore, "planBusy");
  const [syncBusy] = useStoreField(productivityStore, "syncBusy");

  const busy = planBusy || syncBusy;
  const canPlan = !busy && source.trim() !== "" && target.trim() !== "";
  const onEnter = canPlan ? () => void planSync() : undefined;
  return (
    <div data-testid="productivity-sync-panel" className="flex min-w-0 flex-col gap-6">
      <Panel title="Dry-Run Folder Synchronization" icon={FolderSync}>
        <div className="grid grid-cols-1 gap-4 xl:grid-cols-2">
          <PathInput
            testId="productivity-sync-source"
            label="Source Directory"
            value={source}
            onChange={changeSyncSource}
            onEnter={onEnter}
            mode="folder"
            placeholder="/home/user/Projects"
            dialogTitle="Select Source Directory"
            disabled={busy}
          />
          <PathInput
            testId="productivity-sync-target"
            label="Target Directory"
            value={target}
            onChange={changeSyncTarget}
            onEnter={onEnter}
            mode="folder"
            placeholder="/media/user/backup/Projects"
            dialogTitle="Select Target Directory"
            disabled={busy}
          />
        </div>
        <div className="flex flex-wrap items-end justify-between gap-3">
          {/* Wide enough for the longest mode's label; the buttons go below it when the card is narrow. */}
          <div className="min-w-[min(28rem,100%)] flex-[1_1_28rem]">
            <ChoiceSelect
              testId="productivity-sync-mode"
              label="Sync Mode:"
              choices={SYNC_MODES}
              value={mode}
              onChange={chooseSyncMode}
              disabled={busy}
            />
          </div>
          <div className="flex flex-wrap gap-3">
            <ActionButton
              testId="productivity-sync-plan-button"
              icon={ScanSearch}
              label="Analyze Dry-Run Plan"
              busyLabel="Analyzing..."
              running={planBusy}
              disabled={!canPlan}
              onClick={() => void planSync()}
              tone="read"
            />
            {plan !== null && (
              <ActionButton
                testId="productivity-sync-execute"
                icon={FolderSync}
                label="Execute Synchronization"
                busyLabel="Synchronizing..."
                running={syncBusy}
                disabled={busy}
                onClick={() => void executeSync()}
              />
            )}
          </div>
        </div>
        {error !== null && <ErrorPanel testId="productivity-sync-error" text={error} />}
        {result !== null && (
          <ResultCard
            testId="productivity-sync-result"
            title={`Synchronization Completed: ${result.message}`}
            titleTestId="productivity-sync-result-title"
          >
            <div className="flex flex-col gap-1 text-sm break-all text-emerald-300">
              <span data-testid="productivity-sync-result-counts">
                {`Copied: ${String(result.files_copied)} · Overwritten: ${String(result.files_overwritten)} · Deleted: ${String(result.files_deleted)}`}
              </span>
              <span data-testid="productivity-sync-result-transfer">
                {`Transferred: ${mbText(result.total_bytes_transferred)} MB in ${String(result.duration_ms)}ms`}
              </span>
            </div>
          </ResultCard>
        )}
      </Panel>
      {plan !== null && <SyncPlanTable plan={plan} />}
    </div>
  );
}
