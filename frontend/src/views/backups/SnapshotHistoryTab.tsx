// "Snapshots History": the repository's snapshots, newest first, each with its inspect and
// restore actions, and the manifest of the snapshot inspected last. Both lists make only the rows
// scrolled into view.

import { History } from "lucide-react";

import ActionButton from "../../components/ActionButton";
import { formatBytes, formatDateTime } from "../../lib/format";
import { inspect, pickForRestore, refreshList } from "./backupsActions";
import { backupsStore, useBackupsState } from "./backupsStore";
import CopyIdButton, { type CopyState } from "./CopyIdButton";
import TableCard, { TABLE_ROW } from "./TableCard";
import { ACTIONS, HISTORY_HEADINGS, MANIFEST_HEADINGS } from "./backupText";

const ROW = `${TABLE_ROW} py-2.5`;
// Each row is a grid of its own, so the tracks are fixed or shared (see `qrv-history-row`).
const MANIFEST_COLUMNS = "grid grid-cols-[minmax(0,1.2fr)_4.5rem_minmax(0,1.6fr)_7rem] items-start gap-x-4";
// Rows before they are measured: a snapshot takes three lines where the card is narrow.
const HISTORY_ROW_HEIGHT = 70;
const MANIFEST_ROW_HEIGHT = 50;

const onRefresh = () => void refreshList();
const closeManifest = () => {
  backupsStore.set({ manifest: null });
};

export default function SnapshotHistoryTab({ copiedId, onCopy }: CopyState) {
  const { snapshots, repositoryPath, inspectingId, manifest } = useBackupsState();
  const entries = manifest !== null && Array.isArray(manifest.entries) ? manifest.entries : [];
  return (
    <div data-testid="backups-history-tab" className="flex flex-col gap-6">
      <TableCard
        className="@container"
        title="Repository Snapshot Manifests"
        icon={History}
        aside={
          <ActionButton {...ACTIONS.listRefresh} running={false} disabled={repositoryPath.trim() === ""} onClick={onRefresh} />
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
          const id = snapshot.snapshot_id;
          return (
            <div role="row" data-testid="backups-history-row" data-snapshot-id={id} className={`qrv-history-row ${ROW}`}>
              <div role="cell" className="min-w-0 [grid-area:details]">
                <p data-testid="backups-history-title" className="font-semibold break-all text-slate-100">
                  {snapshot.title}
                </p>
                <div className="mt-0.5 flex items-center gap-1.5">
                  <code className="min-w-0 font-mono text-[11px] break-all text-slate-500">{id}</code>
                  <CopyIdButton testId="backups-history-copy" value={id} copied={copiedId === id} onCopy={onCopy} />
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
                <ActionButton
                  {...ACTIONS.inspectSnapshot}
                  running={inspectingId === id}
                  disabled={inspectingId === id}
                  onClick={() => void inspect(id)}
                />
                <ActionButton
                  {...ACTIONS.pickSnapshot}
                  running={false}
                  disabled={false}
                  onClick={() => {
                    pickForRestore(id);
                  }}
                />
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
          aside={<ActionButton {...ACTIONS.closeManifest} running={false} disabled={false} onClick={closeManifest} />}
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
