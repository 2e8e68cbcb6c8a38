// "Snapshots History": the repository's snapshots, newest first, each with its inspect and
// restore actions, and the manifest of the snapshot inspected last. Both lists make only the rows
// scrolled into view.

import { ArchiveRestore, History, RefreshCw, ScanSearch, X } from "lucide-react";

import { formatBytes, formatDateTime } from "../../lib/format";
import type { SnapshotManifest, SnapshotSummary } from "../../lib/types";
import CopyIdButton from "./CopyIdButton";
import TableCard, { TABLE_ROW } from "./TableCard";
import { HISTORY_HEADINGS, MANIFEST_HEADINGS } from "./backupText";

interface SnapshotHistoryTabProps {
  snapshots: readonly SnapshotSummary[];
  onRefresh: () => void;
  refreshDisabled: boolean;
  inspectingId: string | null;
  onInspect: (snapshotId: string) => void;
  onRestore: (snapshotId: string) => void;
  manifest: SnapshotManifest | null;
  onCloseManifest: () => void;
  copiedId: string | null;
  onCopy: (value: string) => void;
}

const ROW = `${TABLE_ROW} py-2.5`;
// Each row is a grid of its own, so the tracks are fixed or shared (see `qrv-history-row`).
const MANIFEST_COLUMNS = "grid grid-cols-[minmax(0,1.2fr)_4.5rem_minmax(0,1.6fr)_7rem] items-start gap-x-4";
// Rows before they are measured: a snapshot takes three lines where the card is narrow.
const HISTORY_ROW_HEIGHT = 70;
const MANIFEST_ROW_HEIGHT = 50;

export default function SnapshotHistoryTab({
  snapshots,
  onRefresh,
  refreshDisabled,
  inspectingId,
  onInspect,
  onRestore,
  manifest,
  onCloseManifest,
  copiedId,
  onCopy,
}: SnapshotHistoryTabProps) {
  const entries = manifest !== null && Array.isArray(manifest.entries) ? manifest.entries : [];
  return (
    <div data-testid="backups-history-tab" className="flex flex-col gap-6">
      <TableCard
        className="@container"
        title="Repository Snapshot Manifests"
        icon={History}
        aside={
          <button
            type="button"
            data-testid="backups-history-refresh"
            disabled={refreshDisabled}
            onClick={onRefresh}
            className="flex items-center gap-1.5 rounded-lg border border-slate-700 bg-porcelain px-3 py-1.5 text-xs font-semibold text-slate-300 hover:text-slate-100 disabled:opacity-60"
          >
            <RefreshCw aria-hidden="true" className="h-3.5 w-3.5" />
            Refresh
          </button>
        }
        empty={
          <p data-testid="backups-history-empty" className="px-5 py-10 text-center text-sm text-slate-400">
            No snapshots found in this repository. Select a valid repository directory or create a new snapshot.
          </p>
        }
        label="Snapshots"
        tableTestId="backups-history-table"
        columnsClass="qrv-history-row"
        columns={HISTORY_HEADINGS}
        count={snapshots.length}
        itemKey={(index) => snapshots[index]?.snapshot_id ?? String(index)}
        estimateHeight={() => HISTORY_ROW_HEIGHT}
        renderRow={(index) => {
          const snapshot = snapshots[index];
          if (snapshot === undefined) return null;
          return (
            <div
              role="row"
              data-testid="backups-history-row"
              data-snapshot-id={snapshot.snapshot_id}
              className={`qrv-history-row ${ROW}`}
            >
              <div role="cell" className="min-w-0 [grid-area:details]">
                <p data-testid="backups-history-title" className="font-semibold break-all text-slate-100">
                  {snapshot.title}
                </p>
                <div className="mt-0.5 flex items-center gap-1.5">
                  <code className="min-w-0 font-mono text-[11px] break-all text-slate-500">{snapshot.snapshot_id}</code>
                  <CopyIdButton
                    testId="backups-history-copy"
                    value={snapshot.snapshot_id}
                    copied={copiedId === snapshot.snapshot_id}
                    onCopy={onCopy}
                  />
                </div>
              </div>
              <span role="cell" className="min-w-0 font-mono break-all text-slate-300 [grid-area:source]">
                {snapshot.source_path}
              </span>
              <span role="cell" data-testid="backups-history-files" className="font-mono text-slate-300 [grid-area:files]">
                {String(snapshot.total_files)}
              </span>
              <span role="cell" data-testid="backups-history-size" className="font-mono text-slate-300 [grid-area:size]">
                {formatBytes(snapshot.total_bytes)}
              </span>
              <span role="cell" className="text-slate-300 [grid-area:created]">
                {formatDateTime(snapshot.created_at)}
              </span>
              <div role="cell" className="flex flex-col items-stretch gap-2 [grid-area:actions] @4xl:flex-row">
                <button
                  type="button"
                  data-testid="backups-history-inspect"
                  disabled={inspectingId === snapshot.snapshot_id}
                  onClick={() => {
                    onInspect(snapshot.snapshot_id);
        }}
                        className="flex items-center justify-center gap-1 rounded-lg border border-slate-700 bg-porcelain px-2.5 py-1 font-semibold text-slate-300 hover:text-slate-100 disabled:opacity-60"
                      >
                        <ScanSearch aria-hidden="true" className="h-3.5 w-3.5" />
                        {inspectingId === snapshot.snapshot_id ? "Loading..." : "Inspect"}
                      </button>
                      <button
                        type="button"
                        data-testid="backups-history-restore"
                        onClick={() => {
                          onRestore(snapshot.snapshot_id);
                        }}
                        className="flex items-center justify-center gap-1 rounded-lg bg-emerald-600 px-2.5 py-1 font-semibold text-emerald-50"
                      >
                        <ArchiveRestore aria-hidden="true" className="h-3.5 w-3.5" />
                        Restore
                      </button>
                    </div>
                  </div>
                );
              }}
      />

      {manifest !== null && (
        <TableCard
          testId="backups-manifest"
          data={{ "data-snapshot-id": manifest.snapshot_id }}
          title={`Snapshot Manifest: ${manifest.title}`}
          titleTestId="backups-manifest-title"
          line={
            <p data-testid="backups-manifest-line" className="mt-0.5 font-mono text-[11px] break-all text-slate-400">
              {`ID: ${manifest.snapshot_id} • Files: ${String(manifest.total_files)} • Logical: ${formatBytes(manifest.total_bytes)}`}
            </p>
          }
          aside={
            <button
              type="button"
              data-testid="backups-manifest-close"
              onClick={onCloseManifest}
              className="flex shrink-0 items-center gap-1 rounded-lg border border-slate-700 bg-porcelain px-2.5 py-1 text-xs font-semibold text-slate-300 hover:text-slate-100"
            >
              <X aria-hidden="true" className="h-3.5 w-3.5" />
              Close
            </button>
          }
          label="Snapshot files"
          columnsClass={MANIFEST_COLUMNS}
          columns={MANIFEST_HEADINGS}
          maxHeight="24rem"
          count={entries.length}
          itemKey={(index) => `${entries[index]?.relative_path ?? ""}\u0000${String(index)}`}
          estimateHeight={() => MANIFEST_ROW_HEIGHT}
          renderRow={(index) => {
            const entry = entries[index];
            if (entry === undefined) return null;
            return (
              <div
                role="row"
                data-testid="backups-manifest-entry"
                data-path={entry.relative_path}
                className={`${MANIFEST_COLUMNS} ${ROW}`}
              >
                <span role="cell" className="min-w-0 font-mono break-all text-slate-200">
                  {entry.relative_path}
                </span>
                <span role="cell" className="font-mono text-slate-300">
                  {formatBytes(entry.file_size)}
                </span>
                <span role="cell" data-testid="backups-manifest-hash" className="min-w-0 font-mono text-[11px] break-all text-slate-500">
                  {entry.blake3_hash}
                </span>
                <span role="cell" className="text-slate-300">
                  {formatDateTime(entry.modified_at)}
                </span>
              </div>
            );
          }}
        />
      )}
    </div>
  );
}
