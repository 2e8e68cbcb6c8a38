// "Create Snapshot": the repository, the source folder and the title of a new snapshot, and what
// the last creation reported. The page owns all of the state. Enter in the source or title field
// creates the snapshot.

import { Camera } from "lucide-react";

import PathInput from "../../components/PathInput";
import { runOnEnter } from "../../lib/keys";
import { formatBytes } from "../../lib/format";
import type { BackupCreateResult } from "../../lib/types";
import Banner from "./Banner";
import CopyIdButton from "./CopyIdButton";
import FactTile from "./FactTile";
import { percentText } from "./backupText";
import ActionButton from "../../components/ActionButton";

interface CreateSnapshotTabProps {
  repositoryPath: string;
  onRepositoryChange: (text: string) => void;
  onRepositoryChosen: (path: string) => void;
  sourcePath: string;
  onSourceChange: (text: string) => void;
  onSourceChosen: (path: string) => void;
  title: string;
  onTitleChange: (text: string) => void;
  creating: boolean;
  onCreate: () => void;
  error: string | null;
  result: BackupCreateResult | null;
  copiedId: string | null;
  onCopy: (value: string) => void;
}

export default function CreateSnapshotTab({
  repositoryPath,
  onRepositoryChange,
  onRepositoryChosen,
  sourcePath,
  onSourceChange,
  onSourceChosen,
  title,
  onTitleChange,
  creating,
  onCreate,
  error,
  result,
  copiedId,
  onCopy,
}: CreateSnapshotTabProps) {
  const createOnEnter = creating ? undefined : onCreate;
  return (
    <section data-testid="backups-create-tab" className="flex flex-col gap-4 rounded-2xl border border-slate-800 bg-slate-900/60 p-6">
      <h3 className="text-base font-bold text-white">Capture Deduplicated Snapshot</h3>
      <PathInput
        testId="backups-create-repository"
        label="Target Repository Directory"
        value={repositoryPath}
        onChange={onRepositoryChange}
        onSelect={onRepositoryChosen}
        mode="folder"
        placeholder="e.g. /media/user/Backups/qrv_repository"
        dialogTitle="Select Target Repository Directory"
      />
      <PathInput
        testId="backups-create-source"
        label="Source Directory to Back Up"
        value={sourcePath}
        onChange={onSourceChange}
        onSelect={onSourceChosen}
        onEnter={createOnEnter}
        mode="folder"
        placeholder="e.g. /home/user/Documents"
        dialogTitle="Select Source Directory to Back Up"
      />
      <label className="flex flex-col gap-1.5">
        <span className="text-[11px] font-semibold tracking-wider text-slate-400 uppercase">Snapshot Title / Note</span>
        <input
          type="text"
          data-testid="backups-create-title"
          required
          value={title}
          placeholder="e.g. Weekly Financial Ledgers & Research Data"
          onChange={(event) => {
            onTitleChange(event.target.value);
          }}
          onKeyDown={runOnEnter(createOnEnter)}
          className="w-full rounded-xl border border-slate-700 bg-porcelain px-3 py-2 text-sm text-slate-100"
        />
      </label>
      <div className="flex justify-end">
        <ActionButton
          testId="backups-create-submit"
          icon={Camera}
          label="Create Point-in-Time Snapshot"
          busyLabel="Hashing & Deduplicating Blobs..."
          running={creating}
          disabled={creating}
          onClick={onCreate}
          className="flex items-center gap-2 rounded-xl bg-sky-600 px-5 py-2.5 text-sm font-semibold text-sky-50 disabled:opacity-60"
        />
      </div>
      {error !== null && <Banner testId="backups-create-error" kind="error" text={error} />}
      {result !== null && (
        <div data-testid="backups-create-result" className="flex flex-col gap-3 rounded-2xl border border-emerald-800 bg-emerald-950/60 p-4">
          <div className="flex flex-wrap items-center justify-between gap-2">
            <span className="text-sm font-bold text-emerald-300">Snapshot Created Successfully</span>
            <span data-testid="backups-create-elapsed" className="font-mono text-xs text-emerald-400">
              {`Elapsed: ${String(result.duration_ms)} ms`}
            </span>
          </div>
          <div className="rounded-xl border border-slate-800 bg-porcelain px-4 py-3">
            <p className="text-[11px] font-semibold tracking-wider text-slate-500 uppercase">Snapshot ID</p>
            <div className="mt-1 flex items-center gap-2">
              <code data-testid="backups-create-id" className="min-w-0 flex-1 font-mono text-sm break-all text-white">
                {result.snapshot_id}
              </code>
              <CopyIdButton
                testId="backups-create-id-copy"
                value={result.snapshot_id}
                copied={copiedId === result.snapshot_id}
                onCopy={onCopy}
              />
            </div>
          </div>
          <div className="grid gap-3 sm:grid-cols-3">
            <FactTile testId="backups-create-files" label="Files Processed" value={String(result.total_files)} />
            <FactTile testId="backups-create-bytes" label="Total Logical Data" value={formatBytes(result.total_bytes)} />
            <FactTile
              testId="backups-create-ratio"
              label="Deduplication Ratio"
              value={`${percentText(result.deduplication_ratio)}% savings`}
            />
          </div>
        </div>
      )}
    </section>
  );
}
