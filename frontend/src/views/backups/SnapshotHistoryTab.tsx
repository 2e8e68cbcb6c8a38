// "Snapshots History": the repository's snapshots, newest first, each with its inspect and
// restore actions, and the manifest of the snapshot inspected last.

import { ArchiveRestore, History, RefreshCw, ScanSearch, X } from "lucide-react";

import { formatBytes, formatDateTime } from "../../lib/format";
import type { SnapshotManifest, SnapshotSummary } from "../../lib/types";
import CopyIdButton from "./CopyIdButton";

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

const HEAD = "px-4 py-2.5 font-semibold";
const CELL = "px-4 py-2.5 align-top";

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
      <section className="overflow-hidden rounded-2xl border border-slate-800 bg-slate-900/60">
        <div className="flex items-center justify-between gap-3 border-b border-slate-800 px-5 py-3">
          <h3 className="flex items-center gap-2 text-sm font-bold text-white">
            <History aria-hidden="true" className="h-4 w-4 text-sky-400" />
            Repository Snapshot Manifests
          </h3>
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
        </div>
        {snapshots.length === 0 ? (
          <p data-testid="backups-history-empty" className="px-5 py-10 text-center text-sm text-slate-400">
            No snapshots found in this repository. Select a valid repository directory or create a new snapshot.
          </p>
        ) : (
          <div className="overflow-x-auto">
            <table data-testid="backups-history-table" className="w-full text-xs">
              <thead>
                <tr className="text-left text-[10px] tracking-wider text-slate-500 uppercase">
                  <th className={HEAD}>Snapshot Details</th>
                  <th className={HEAD}>Source Path</th>
                  <th className={HEAD}>Files</th>
                  <th className={HEAD}>Size</th>
                  <th className={HEAD}>Created At</th>
                  <th className={HEAD}>Actions</th>
                </tr>
              </thead>
              <tbody>
                {snapshots.map((snapshot) => (
                  <tr
                    key={snapshot.snapshot_id}
                    data-testid="backups-history-row"
                    data-snapshot-id={snapshot.snapshot_id}
                    className="border-t border-slate-800"
                  >
                    <td className={CELL}>
                      <p data-testid="backups-history-title" className="font-semibold text-slate-100">
                        {snapshot.title}
                      </p>
                      <div className="mt-0.5 flex items-center gap-1.5">
                        <code className="font-mono text-[11px] break-all text-slate-500">{snapshot.snapshot_id}</code>
                        <CopyIdButton
                          testId="backups-history-copy"
                          value={snapshot.snapshot_id}
                          copied={copiedId === snapshot.snapshot_id}
                          onCopy={onCopy}
                        />
                      </div>
                    </td>
                    <td className={`${CELL} max-w-60 font-mono break-all text-slate-300`}>{snapshot.source_path}</td>
                    <td data-testid="backups-history-files" className={`${CELL} font-mono text-slate-300`}>
                      {String(snapshot.total_files)}
                    </td>
                    <td data-testid="backups-history-size" className={`${CELL} font-mono whitespace-nowrap text-slate-300`}>
                      {formatBytes(snapshot.total_bytes)}
                    </td>
                    <td className={`${CELL} whitespace-nowrap text-slate-300`}>{formatDateTime(snapshot.created_at)}</td>
                    <td className={CELL}>
                      <div className="flex gap-2">
                        <button
                          type="button"
                          data-testid="backups-history-inspect"
                          disabled={inspectingId === snapshot.snapshot_id}
                          onClick={() => {
                            onInspect(snapshot.snapshot_id);
                          }}
                          className="flex items-center gap-1 rounded-lg border border-slate-700 bg-porcelain px-2.5 py-1 font-semibold text-slate-300 hover:text-slate-100 disabled:opacity-60"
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
                          className="flex items-center gap-1 rounded-lg bg-emerald-600 px-2.5 py-1 font-semibold text-emerald-50"
                        >
                          <ArchiveRestore aria-hidden="true" className="h-3.5 w-3.5" />
                          Restore
                        </button>
                      </div>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        )}
      </section>

      {manifest !== null && (
        <section
          data-testid="backups-manifest"
          data-snapshot-id={manifest.snapshot_id}
          className="overflow-hidden rounded-2xl border border-slate-800 bg-slate-900/60"
        >
          <div className="flex items-start justify-between gap-3 border-b border-slate-800 px-5 py-3">
            <div className="min-w-0">
              <h3 data-testid="backups-manifest-title" className="text-sm font-bold break-all text-white">
                {`Snapshot Manifest: ${manifest.title}`}
              </h3>
              <p data-testid="backups-manifest-line" className="mt-0.5 font-mono text-[11px] break-all text-slate-400">
                {`ID: ${manifest.snapshot_id} • Files: ${String(manifest.total_files)} • Logical: ${formatBytes(manifest.total_bytes)}`}
              </p>
            </div>
            <button
              type="button"
              data-testid="backups-manifest-close"
              onClick={onCloseManifest}
              className="flex shrink-0 items-center gap-1 rounded-lg border border-slate-700 bg-porcelain px-2.5 py-1 text-xs font-semibold text-slate-300 hover:text-slate-100"
            >
              <X aria-hidden="true" className="h-3.5 w-3.5" />
              Close
            </button>
          </div>
          <div className="max-h-96 overflow-auto">
            <table className="w-full text-xs">
              <thead>
                <tr className="text-left text-[10px] tracking-wider text-slate-500 uppercase">
                  <th className={HEAD}>Relative Path</th>
                  <th className={HEAD}>Size</th>
                  <th className={HEAD}>BLAKE3 Content Hash</th>
                  <th className={HEAD}>Modified</th>
                </tr>
              </thead>
              <tbody>
                {entries.map((entry, index) => (
                  <tr
                    key={`${entry.relative_path}\u0000${String(index)}`}
                    data-testid="backups-manifest-entry"
                    data-path={entry.relative_path}
                    className="border-t border-slate-800"
                  >
                    <td className={`${CELL} font-mono break-all text-slate-200`}>{entry.relative_path}</td>
                    <td className={`${CELL} font-mono whitespace-nowrap text-slate-300`}>{formatBytes(entry.file_size)}</td>
                    <td data-testid="backups-manifest-hash" className={`${CELL} font-mono text-[11px] break-all text-slate-500`}>
                      {entry.blake3_hash}
                    </td>
                    <td className={`${CELL} whitespace-nowrap text-slate-300`}>{formatDateTime(entry.modified_at)}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        </section>
      )}
    </div>
  );
}
