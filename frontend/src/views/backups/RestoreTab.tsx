// "Staged Restore & Conflicts": which snapshot goes where with which conflict strategy, the
// dry-run analysis of the destination (only its rows scrolled into view are made), and what the
// last restore reported. The restore button stays off until an analysis has answered. Enter in
// the id or destination field runs the analysis.

import ActionButton from "../../components/ActionButton";
import { FIELD_LABEL_CLASS } from "../../components/ChoiceSelect";
import ErrorPanel from "../../components/ErrorPanel";
import Panel from "../../components/Panel";
import PathInput from "../../components/PathInput";
import TextField from "../../components/TextField";
import { formatBytes } from "../../lib/format";
import { analyseClicked, restore } from "./backupsActions";
import { backupsStore, useBackupsState } from "./backupsStore";
import ElapsedResult from "./ElapsedResult";
import TableCard, { TABLE_ROW } from "./TableCard";
import {
  ACTIONS,
  ANALYSIS_HEADINGS,
  CONFLICT_STRATEGIES,
  FIELDS,
  conflictLabel,
  restoreFacts,
  snapshotChoiceLabel,
} from "./backupText";

// Each row is a grid of its own, so the tracks are fixed or shared, never sized by one row's content.
const ANALYSIS_COLUMNS = "grid grid-cols-[minmax(0,1fr)_9.5rem_6.5rem_6.5rem] items-start gap-x-4";
const ANALYSIS_ROW_HEIGHT = 33;

const VERDICT_CLASS = {
  NewFile: "border-sky-800 bg-sky-950 text-sky-300",
  Identical: "border-emerald-800 bg-emerald-950 text-emerald-300",
  ConflictModified: "border-amber-800 bg-amber-950 text-amber-300",
} as const;

const onRestore = () => void restore();
const setSnapshotId = (restoreId: string) => {
  backupsStore.set({ restoreId });
};
const setDestination = (destination: string) => {
  backupsStore.set({ destination });
};

export default function RestoreTab() {
  const state = useBackupsState();
  const { snapshots, restoreId: snapshotId, destination, strategy, analysing, analysisError, report } = state;
  const { analysed, restoring, restoreError, restoreResult: result } = state;
  const picked = snapshots.some((snapshot) => snapshot.snapshot_id === snapshotId) ? snapshotId : "";
  const items = report !== null && Array.isArray(report.items) ? report.items : [];
  const analyseOnEnter = analysing ? undefined : analyseClicked;
  return (
    <div data-testid="backups-restore-tab" className="flex flex-col gap-6">
      <Panel title="Staged Point-in-Time Restoration">
        <p className="text-sm text-slate-400">
          QRV enforces safe, non-destructive restoration. Run a dry-run conflict analysis first to inspect modified or
          missing files prior to writing any bytes to disk.
        </p>
        <div className="flex flex-wrap items-end gap-2">
          <TextField
            testId="backups-restore-id"
            className="flex-1"
            label="Snapshot ID to Restore"
            value={snapshotId}
            placeholder="Enter snapshot UUID or pick from history"
            onChange={setSnapshotId}
            onEnter={analyseOnEnter}
          />
          {snapshots.length > 0 && (
            <select
              data-testid="backups-restore-pick"
              aria-label="Pick a snapshot"
              value={picked}
              onChange={(event) => {
                if (event.target.value !== "") setSnapshotId(event.target.value);
              }}
              className="max-w-72 rounded-xl border border-slate-700 bg-porcelain px-3 py-2 text-sm text-slate-100"
            >
              <option value="">Select...</option>
              {snapshots.map((snapshot) => (
                <option key={snapshot.snapshot_id} value={snapshot.snapshot_id}>
                  {snapshotChoiceLabel(snapshot.title, snapshot.snapshot_id)}
                </option>
              ))}
            </select>
          )}
        </div>
        <PathInput {...FIELDS.restoreDestination} value={destination} onChange={setDestination} onEnter={analyseOnEnter} />
        <fieldset className="flex flex-col gap-1.5">
          <legend className={`mb-1.5 ${FIELD_LABEL_CLASS}`}>Conflict Resolution Strategy</legend>
          <div className="grid gap-3 md:grid-cols-3">
            {CONFLICT_STRATEGIES.map((choice) => (
              <label
                key={choice.value}
                data-testid={`backups-strategy-${choice.value}`}
                className={`flex cursor-pointer flex-col gap-1 rounded-xl border px-4 py-3 ${
                  strategy === choice.value ? "border-sky-500 bg-sky-950" : "border-slate-700 bg-porcelain"
                }`}
              >
                <span className="flex items-center gap-2 text-sm font-semibold text-slate-100">
                  <input
                    type="radio"
                    name="backups-strategy"
                    value={choice.value}
                    checked={strategy === choice.value}
                    onChange={() => {
                      backupsStore.set({ strategy: choice.value });
                    }}
                    className="h-4 w-4"
                  />
                  {choice.label}
                </span>
                <span className="text-xs text-slate-400">{choice.line}</span>
              </label>
            ))}
          </div>
        </fieldset>
        <div className="flex flex-wrap justify-end gap-3">
          <ActionButton {...ACTIONS.analyse} running={analysing} disabled={analysing} onClick={analyseClicked} />
          <ActionButton {...ACTIONS.restore} running={restoring} disabled={!analysed || restoring} onClick={onRestore} />
        </div>
        {analysisError !== null && <ErrorPanel testId="backups-analysis-error" text={analysisError} />}
        {restoreError !== null && <ErrorPanel testId="backups-restore-error" text={restoreError} />}
        {result !== null && (
          <ElapsedResult area="restore" durationMs={result.duration_ms} facts={restoreFacts(result)} />
        )}
      </Panel>

      {report !== null && (
        <TableCard
          testId="backups-analysis"
          data={{ "data-target": report.target_dir }}
          title="Preflight Dry-Run Diff"
          aside={
            <div className="flex flex-wrap gap-3 font-mono text-xs text-slate-300">
              {[
                { testId: "backups-analysis-total", tone: "", text: `Total: ${String(report.total_files)}` },
                { testId: "backups-analysis-new", tone: "text-sky-400", text: `New: ${String(report.new_files_count)}` },
                { testId: "backups-analysis-identical", tone: "text-emerald-400", text: `Identical: ${String(report.identical_files_count)}` },
                { testId: "backups-analysis-modified", tone: "text-amber-400", text: `Modified: ${String(report.conflict_files_count)}` },
              ].map((count) => (
                <span key={count.testId} data-testid={count.testId} className={count.tone}>
                  {count.text}
                </span>
              ))}
            </div>
          }
          label="Dry-run diff"
          columnsClass={ANALYSIS_COLUMNS}
          columns={ANALYSIS_HEADINGS}
          maxHeight="24rem"
          count={items.length}
          itemKey={(index) => `${items[index]?.relative_path ?? ""}\u0000${String(index)}`}
          estimateHeight={() => ANALYSIS_ROW_HEIGHT}
          renderRow={(index) => {
            const item = items[index];
            if (item === undefined) return null;
            return (
              <div
                role="row"
                data-testid="backups-analysis-item"
                data-path={item.relative_path}
                data-verdict={item.conflict_type}
                className={`${ANALYSIS_COLUMNS} ${TABLE_ROW} py-2`}
              >
                <span role="cell" className="min-w-0 font-mono break-all text-slate-200">
                  {item.relative_path}
                </span>
                <span role="cell">
                  <span
                    className={`rounded-full border px-2 py-0.5 text-[10px] font-semibold whitespace-nowrap ${
                      VERDICT_CLASS[item.conflict_type]
                    }`}
                  >
                    {conflictLabel(item.conflict_type)}
                  </span>
                </span>
                <span role="cell" data-testid="backups-analysis-snapshot-size" className="font-mono text-slate-300">
                  {formatBytes(item.snapshot_size)}
                </span>
                <span role="cell" data-testid="backups-analysis-target-size" className="font-mono text-slate-300">
                  {item.target_size === null ? "—" : formatBytes(item.target_size)}
                </span>
              </div>
            );
          }}
        />
      )}
    </div>
  );
}
