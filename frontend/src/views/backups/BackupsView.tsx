// The Backups page: one repository, chosen at the top, serves four tabs: take a snapshot, browse
// and inspect the snapshots, analyse and carry out a restore, and run the integrity drill. All
// state lives in backupsStore and what the page does in backupsActions, so both survive
// switching tabs and leaving the page while the program runs.

import { DatabaseBackup } from "lucide-react";

import ActionButton from "../../components/ActionButton";
import ErrorPanel from "../../components/ErrorPanel";
import PathInput from "../../components/PathInput";
import TabButtons from "../../components/TabButtons";
import ViewHeader from "../../components/ViewHeader";
import { copyText } from "../../lib/clipboard";
import { useTransientMark } from "../../lib/transientMark";
import { useStoreField } from "../../lib/viewStore";
import { changeRepository, chooseRepository, chooseTab, loadStats } from "./backupsActions";
import { type BackupsTab, backupsStore } from "./backupsStore";
import { ACTIONS, FIELDS } from "./backupText";
import CreateSnapshotTab from "./CreateSnapshotTab";
import IntegrityDrillTab from "./IntegrityDrillTab";
import RepositoryStats from "./RepositoryStats";
import RestoreTab from "./RestoreTab";
import SnapshotHistoryTab from "./SnapshotHistoryTab";

const COPIED_TICK_MS = 2_000;

export default function BackupsView() {
  const [tab] = useStoreField(backupsStore, "tab");
  const [repositoryPath] = useStoreField(backupsStore, "repositoryPath");
  const [stats] = useStoreField(backupsStore, "stats");
  const [statsFor] = useStoreField(backupsStore, "statsFor");
  const [snapshots] = useStoreField(backupsStore, "snapshots");
  const [statsError] = useStoreField(backupsStore, "statsError");
  const [statsLoading] = useStoreField(backupsStore, "statsLoading");

  // Only the copy tick belongs to this view's life; everything else is in the store.
  const [copiedId, showCopied] = useTransientMark<string>(COPIED_TICK_MS);
  const copy = {
    copiedId,
    onCopy: (value: string) => {
      void copyText(value).then((copied) => {
        if (copied) showCopied(value);
      });
    },
  };

  const loadNow = () => void loadStats(repositoryPath);
  // Loading now is possible unless a load runs or no repository is named.
  const canLoad = !statsLoading && repositoryPath.trim() !== "";
  const tabs: readonly { id: BackupsTab; label: string }[] = [
    { id: "create", label: "Create Snapshot" },
    { id: "history", label: `Snapshots History (${String(snapshots.length)})` },
    { id: "restore", label: "Staged Restore & Conflicts" },
    { id: "drill", label: "Integrity Drill" },
  ];

  return (
    <div data-testid="view-backups" className="mx-auto flex max-w-6xl flex-col gap-6 pb-12">
      <ViewHeader
        icon={DatabaseBackup}
        tone="emerald"
        title="Module F — Backup, Snapshots & Staged Restore"
        badge={{ testId: "backups-badge", text: "BLAKE3 CAS", tone: "emerald" }}
        description="Content-addressed storage with deduplication, staged dry-run conflict analysis, and non-destructive point-in-time recovery."
      >
        <div className="flex items-start gap-2">
          <PathInput
            {...FIELDS.repository}
            className="min-w-0 flex-1"
            value={repositoryPath}
            onChange={changeRepository}
            onSelect={chooseRepository}
            onEnter={canLoad ? loadNow : undefined}
          />
          <ActionButton {...ACTIONS.refresh} running={statsLoading} disabled={!canLoad} onClick={loadNow} />
        </div>
        <TabButtons testIdPrefix="backups-tab" choices={tabs} chosen={tab} onChoose={chooseTab} />
      </ViewHeader>

      {statsError !== null && <ErrorPanel testId="backups-stats-error" text={statsError} />}
      {stats !== null && (
        <div data-testid="backups-stats-for" data-repository={statsFor}>
          <RepositoryStats stats={stats} />
        </div>
      )}

      {tab === "create" && <CreateSnapshotTab {...copy} />}
      {tab === "history" && <SnapshotHistoryTab {...copy} />}
      {tab === "restore" && <RestoreTab />}
      {tab === "drill" && <IntegrityDrillTab />}
    </div>
  );
}
