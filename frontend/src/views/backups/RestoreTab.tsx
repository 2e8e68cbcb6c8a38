// "Staged Restore & Conflicts": which snapshot goes where with which conflict strategy, the
// dry-run analysis of the destination (only its rows scrolled into view are made), and what the
// last restore reported. The page owns all of the state; the restore button stays off until an
// analysis has answered. Enter in the id or destination field runs the analysis.

import { ArchiveRestore, ScanSearch } from "lucide-react";

import PathInput from "../../components/PathInput";
import { runOnEnter } from "../../lib/keys";
import VirtualList from "../../components/VirtualList";
import { formatBytes } from "../../lib/format";
import type { RestoreConflictReport, RestoreResult, SnapshotSummary } from "../../lib/types";
import Banner from "./Banner";
import FactTile from "./FactTile";
import { CONFLICT_STRATEGIES, type ConflictStrategy, conflictLabel, snapshotChoiceLabel } from "./backupText";
import ActionButton from "../../components/ActionButton";

interface RestoreTabProps {
  snapshots: readonly SnapshotSummary[];
  snapshotId: string;
  onSnapshotIdChange: (text: string) => void;
  destination: string;
  onDestinationChange: (text: string) => void;
  strategy: ConflictStrategy;
  onStrategyChange: (strategy: ConflictStrategy) => void;
  analysing: boolean;
  onAnalyse: () => void;
  analysisError: string | null;
  report: RestoreConflictReport | null;
  canRestore: boolean;
  restoring: boolean;
  onRestore: () => void;
  restoreError: string | null;
  result: RestoreResult | null;
}

const HEAD_ROW = "px-4 py-2.5 text-left text-[10px] font-semibold tracking-wider text-slate-500 uppercase";
// Each row is a grid of its own, so the tracks are fixed or shared, never sized by one row's content.
const ANALYSIS_COLUMNS = "grid grid-cols-[minmax(0,1fr)_9.5rem_6.5rem_6.5rem] items-start gap-x-4";
const ANALYSIS_ROW_HEIGHT = 33;

const VERDICT_CLASS = {
  NewFile: "border-sky-800 bg-sky-950 text-sky-300",
  Identical: "border-emerald-800 bg-emerald-950 text-emerald-300",
  ConflictModified: "border-amber-800 bg-amber-950 text-amber-300",
} as const;

export default function RestoreTab({
  snapshots,
  snapshotId,
  onSnapshotIdChange,
  destination,
  onDestinationChange,
  strategy,
  onStrategyChange,
  analysing,
  onAnalyse,
  analysisError,
  report,
  canRestore,
  restoring,
  onRestore,
  restoreError,
  result,
}: RestoreTabProps) {
  const picked = snapshots.some((snapshot) => snapshot.snapshot_id === snapshotId) ? snapshotId : "";
  const items = report !== null && Array.isArray(report.items) ? report.items : [];
  const analyseOnEnter = analysing ? undefined : onAnalyse;
  return (
    <div data-testid="backups-restore-tab" className="flex flex-col gap-6">
      <section className="flex flex-col gap-4 rounded-2xl border border-slate-800 bg-slate-900/60 p-6">
        <div>
          <h3 className="text-base font-bold text-white">Staged Point-in-Time Restoration</h3>
          <p className="mt-1 text-sm text-slate-400">
            QRV enforces safe, non-destructive restoration. Run a dry-run conflict analysis first to inspect modified or
            missing files prior to writing any bytes to disk.
          </p>
        </div>
        <div className="flex flex-col gap-1.5">
          <span className="text-[11px] font-semibold tracking-wider text-slate-400 uppercase">Snapshot ID to Restore</span>
          <div className="flex flex-wrap gap-2">
            <input
              type="text"
              data-testid="backups-restore-id"
              aria-label="Snapshot ID to Restore"
              value={snapshotId}
              placeholder="Enter snapshot UUID or pick from history"
              onChange={(event) => {
                onSnapshotIdChange(event.target.value);
              }}
              onKeyDown={runOnEnter(analyseOnEnter)}
              className="min-w-0 flex-1 rounded-xl border border-slate-700 bg-porcelain px-3 py-2 font-mono text-sm text-slate-100"
            />
            {snapshots.length > 0 && (
              <select
                data-testid="backups-restore-pick"
                aria-label="Pick a snapshot"
                value={picked}
                onChange={(event) => {
                  if (event.target.value !== "") onSnapshotIdChange(event.target.value);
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
        </div>
        <PathInput
          testId="backups-restore-destination"
          label="Destination Directory"
          value={destination}
          onChange={onDestinationChange}
          onEnter={analyseOnEnter}
          mode="folder"
          placeholder="e.g. /home/user/Restores/staging (Must NOT be inside repository)"
          dialogTitle="Select Restoration Destination Directory"
        />
        <fieldset className="flex flex-col gap-1.5">
          <legend className="mb-1.5 text-[11px] font-semibold tracking-wider text-slate-400 uppercase">
            Conflict Resolution Strategy
          </legend>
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
                      onStrategyChange(choice.value);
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
          <ActionButton
            testId="backups-analyse"
            icon={ScanSearch}
            label="Run Dry-Run Conflict Analysis"
            running={analysing}
            disabled={analysing}
            onClick={onAnalyse}
            className="flex items-center gap-2 rounded-xl bg-sky-600 px-5 py-2.5 text-sm font-semibold text-sky-50 disabled:opacity-60"
          />
          <ActionButton
            testId="backups-restore-submit"
            icon={ArchiveRestore}
            label="Execute Staged Restore"
            running={restoring}
            disabled={!canRestore || restoring}
            onClick={onRestore}
            className="flex items-center gap-2 rounded-xl bg-emerald-600 px-5 py-2.5 text-sm font-semibold text-emerald-50 disabled:opacity-60"
          />
        </div>
        {analysisError !== null && <Banner testId="backups-analysis-error" kind="error" text={analysisError} />}
        {restoreError !== null && <Banner testId="backups-restore-error" kind="error" text={restoreError} />}
        {result !== null && (
          <div data-testid="backups-restore-result" className="flex flex-col gap-3 rounded-2xl border border-emerald-800 bg-emerald-950/60 p-4">
            <div className="flex flex-wrap items-center justify-between gap-2">
              <span className="text-sm font-bold text-emerald-300">Restore Executed Successfully</span>
              <span data-testid="backups-restore-elapsed" className="font-mono text-xs text-emerald-400">
                {`Elapsed: ${String(result.duration_ms)} ms`}
              </span>
            </div>
            <div className="grid gap-3 sm:grid-cols-2 lg:grid-cols-4">
              <FactTile testId="backups-restore-restored" label="Restored Files" value={String(result.restored_files_count)} />
              <FactTile testId="backups-restore-skipped" label="Skipped Files" value={String(result.skipped_files_count)} />
              <FactTile
                testId="backups-restore-overwritten"
                label="Overwritten Files"
                value={String(result.overwritten_files_count)}
              />
              <FactTile
                testId="backups-restore-bytes"
                label="Total Restored Bytes"
                value={formatBytes(result.total_bytes_restored)}
              />
            </div>
          </div>
        )}
      </section>

      {report !== null && (
        <section
          data-testid="backups-analysis"
          data-target={report.target_dir}
          className="overflow-hidden rounded-2xl border border-slate-800 bg-slate-900/60"
        >
          <div className="flex flex-wrap items-center justify-between gap-3 border-b border-slate-800 px-5 py-3">
            <h3 className="text-sm font-bold text-white">Preflight Dry-Run Diff</h3>
            <div className="flex flex-wrap gap-3 font-mono text-xs text-slate-300">
              <span data-testid="backups-analysis-total">{`Total: ${String(report.total_files)}`}</span>
              <span data-testid="backups-analysis-new" className="text-sky-400">{`New: ${String(report.new_files_count)}`}</span>
              <span data-testid="backups-analysis-identical" className="text-emerald-400">
                {`Identical: ${String(report.identical_files_count)}`}
              </span>
              <span data-testid="backups-analysis-modified" className="text-amber-400">
                {`Modified: ${String(report.conflict_files_count)}`}
              </span>
            </div>
          </div>
          <div role="table" aria-label="Dry-run diff" className="text-xs">
            <div role="rowgroup">
              <div role="row" className={`${ANALYSIS_COLUMNS} ${HEAD_ROW}`}>
                <span role="columnheader">Path</span>
                <span role="columnheader">Classification</span>
                <span role="columnheader">Snapshot Size</span>
                <span role="columnheader">Target Size</span>
              </div>
            </div>
            <VirtualList
              role="rowgroup"
              maxHeight="24rem"
              count={items.length}
              itemKey={(index) => `${items[index]?.relative_path ?? ""}\u0000${String(index)}`}
              estimateHeight={() => ANALYSIS_ROW_HEIGHT}
              renderItem={(index) => {
                const item = items[index];
                if (item === undefined) return null;
                return (
                  <div
                    role="row"
                    data-testid="backups-analysis-item"
                    data-path={item.relative_path}
                    data-verdict={item.conflict_type}
                    className={`${ANALYSIS_COLUMNS} border-t border-slate-800 px-4 py-2`}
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
          </div>
        </section>
      )}
    </div>
  );
}
