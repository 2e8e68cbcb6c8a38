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
import { ACTIONS, PATH_FIELDS, SYNC_MODE_FIELD, mbText } from "./productivityText";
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
  const makePlan = () => void planSync();
  // Both folders: Enter in either makes the plan.
  const folder = { mode: "folder", onEnter: canPlan ? makePlan : undefined, disabled: busy } as const;
  return (
    <div data-testid="productivity-sync-panel" className="flex min-w-0 flex-col gap-6">
      <Panel title="Dry-Run Folder Synchronization" icon={FolderSync}>
        <div className="grid grid-cols-1 gap-4 xl:grid-cols-2">
          <PathInput {...PATH_FIELDS.syncSource} value={source} onChange={changeSyncSource} {...folder} />
          <PathInput {...PATH_FIELDS.syncTarget} value={target} onChange={changeSyncTarget} {...folder} />
        </div>
        <div className="flex flex-wrap items-end justify-between gap-3">
          {/* Wide enough for the longest mode's label; the buttons go below it when the card is narrow. */}
          <div className="min-w-[min(28rem,100%)] flex-[1_1_28rem]">
            <ChoiceSelect {...SYNC_MODE_FIELD} value={mode} onChange={chooseSyncMode} disabled={busy} />
          </div>
          <div className="flex flex-wrap gap-3">
            <ActionButton {...ACTIONS.plan} icon={ScanSearch} running={planBusy} disabled={!canPlan} onClick={makePlan} />
            {plan !== null && (
              <ActionButton {...ACTIONS.sync} icon={FolderSync} running={syncBusy} disabled={busy} onClick={() => void executeSync()} />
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
