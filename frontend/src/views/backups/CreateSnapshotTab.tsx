// "Create Snapshot": the repository, the source folder and the title of a new snapshot, and what
// the last creation reported. The page owns all of the state. Enter in the source or title field
// creates the snapshot.

import ActionButton from "../../components/ActionButton";
import { FIELD_LABEL_CLASS } from "../../components/ChoiceSelect";
import ErrorPanel from "../../components/ErrorPanel";
import Panel from "../../components/Panel";
import PathInput from "../../components/PathInput";
import ResultCard from "../../components/ResultCard";
import { formatBytes } from "../../lib/format";
import { runOnEnter } from "../../lib/keys";
import type { BackupCreateResult } from "../../lib/types";
import CopyIdButton from "./CopyIdButton";
import FactTiles from "./FactTiles";
import { ACTIONS, FIELDS, percentText } from "./backupText";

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
    <Panel testId="backups-create-tab" title="Capture Deduplicated Snapshot">
      <PathInput
        {...FIELDS.createRepository}
        value={repositoryPath}
        onChange={onRepositoryChange}
        onSelect={onRepositoryChosen}
      />
      <PathInput
        {...FIELDS.createSource}
        value={sourcePath}
        onChange={onSourceChange}
        onSelect={onSourceChosen}
        onEnter={createOnEnter}
      />
      <label className="flex flex-col gap-1.5">
        <span className={FIELD_LABEL_CLASS}>Snapshot Title / Note</span>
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
        <ActionButton {...ACTIONS.create} running={creating} disabled={creating} onClick={onCreate} />
      </div>
      {error !== null && <ErrorPanel testId="backups-create-error" text={error} />}
      {result !== null && (
        <ResultCard
          testId="backups-create-result"
          title="Snapshot Created Successfully"
          aside={
            <span data-testid="backups-create-elapsed" className="font-mono text-xs text-emerald-400">
              {`Elapsed: ${String(result.duration_ms)} ms`}
            </span>
          }
        >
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
          <FactTiles
            columns="sm:grid-cols-3"
            facts={[
              { testId: "backups-create-files", label: "Files Processed", value: String(result.total_files) },
              { testId: "backups-create-bytes", label: "Total Logical Data", value: formatBytes(result.total_bytes) },
              { testId: "backups-create-ratio", label: "Deduplication Ratio", value: `${percentText(result.deduplication_ratio)}% savings` },
            ]}
          />
        </ResultCard>
      )}
    </Panel>
  );
}
