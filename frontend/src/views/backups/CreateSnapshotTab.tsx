// "Create Snapshot": the repository, the source folder and the title of a new snapshot, and what
// the last creation reported. Enter in the source or title field creates the snapshot.

import ActionButton from "../../components/ActionButton";
import { FIELD_LABEL_CLASS } from "../../components/ChoiceSelect";
import ErrorPanel from "../../components/ErrorPanel";
import Panel from "../../components/Panel";
import PathInput from "../../components/PathInput";
import { runOnEnter } from "../../lib/keys";
import { changeRepository, chooseRepository, chooseSource, create } from "./backupsActions";
import { backupsStore, useBackupsState } from "./backupsStore";
import CopyIdButton, { type CopyState } from "./CopyIdButton";
import ElapsedResult from "./ElapsedResult";
import { ACTIONS, FIELDS, creationFacts } from "./backupText";

const onCreate = () => void create();
const setSourcePath = (sourcePath: string) => {
  backupsStore.set({ sourcePath });
};

export default function CreateSnapshotTab({ copiedId, onCopy }: CopyState) {
  const { repositoryPath, sourcePath, title, creating, createError: error, creation: result } = useBackupsState();
  const createOnEnter = creating ? undefined : onCreate;
  return (
    <Panel testId="backups-create-tab" title="Capture Deduplicated Snapshot">
      <PathInput
        {...FIELDS.createRepository}
        value={repositoryPath}
        onChange={changeRepository}
        onSelect={chooseRepository}
      />
      <PathInput
        {...FIELDS.createSource}
        value={sourcePath}
        onChange={setSourcePath}
        onSelect={chooseSource}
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
            backupsStore.set({ title: event.target.value });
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
        <ElapsedResult area="create" durationMs={result.duration_ms} facts={creationFacts(result)}>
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
        </ElapsedResult>
      )}
    </Panel>
  );
}
