// The Backups page: one repository, chosen at the top, serves four tabs: take a snapshot, browse
// and inspect the snapshots, analyse and carry out a restore, and run the integrity drill. All
// state lives in backupsStore, so it survives switching tabs and leaving the page while the
// program runs. A typed repository is loaded after a pause in typing, quietly (a failure shows
// in the page's banner only, never as a toast per keystroke); a chosen one at once.

import { DatabaseBackup } from "lucide-react";

import ErrorPanel from "../../components/ErrorPanel";
import PathInput from "../../components/PathInput";
import TabButtons from "../../components/TabButtons";
import {
  analyze_restore_conflicts,
  create_backup,
  get_backup_manifest,
  get_backup_stats,
  list_backups,
  restore_backup,
  verify_backup_integrity,
} from "../../lib/commands";
import { errorMessage } from "../../lib/ipc";
import { useTransientMark } from "../../lib/transientMark";
import { useStoreField } from "../../lib/viewStore";
import { type BackupsTab, backupsStore, statsPause, statsRequests } from "./backupsStore";
import {
  ACTIONS,
  CREATE_FIELDS_REQUIRED,
  DRILL_PATH_REQUIRED,
  FIELDS,
  RESTORE_FIELDS_REQUIRED,
  defaultSnapshotTitle,
} from "./backupText";
import { copyText } from "../../lib/clipboard";
import CreateSnapshotTab from "./CreateSnapshotTab";
import IntegrityDrillTab from "./IntegrityDrillTab";
import RepositoryStats from "./RepositoryStats";
import RestoreTab from "./RestoreTab";
import SnapshotHistoryTab from "./SnapshotHistoryTab";
import ActionButton from "../../components/ActionButton";

type Tab = BackupsTab;

const COPIED_TICK_MS = 2_000;

export default function BackupsView() {
  const [tab, setTab] = useStoreField(backupsStore, "tab");
  const [repositoryPath, setRepositoryPath] = useStoreField(backupsStore, "repositoryPath");
  const [stats, setStats] = useStoreField(backupsStore, "stats");
  const [snapshots, setSnapshots] = useStoreField(backupsStore, "snapshots");
  const [statsError, setStatsError] = useStoreField(backupsStore, "statsError");
  const [statsLoading, setStatsLoading] = useStoreField(backupsStore, "statsLoading");

  const [sourcePath, setSourcePath] = useStoreField(backupsStore, "sourcePath");
  const [title, setTitle] = useStoreField(backupsStore, "title");
  const [creation, setCreation] = useStoreField(backupsStore, "creation");
  const [createError, setCreateError] = useStoreField(backupsStore, "createError");
  const [creating, setCreating] = useStoreField(backupsStore, "creating");

  const [inspectingId, setInspectingId] = useStoreField(backupsStore, "inspectingId");
  const [manifest, setManifest] = useStoreField(backupsStore, "manifest");

  const [restoreId, setRestoreId] = useStoreField(backupsStore, "restoreId");
  const [destination, setDestination] = useStoreField(backupsStore, "destination");
  const [strategy, setStrategy] = useStoreField(backupsStore, "strategy");
  const [report, setReport] = useStoreField(backupsStore, "report");
  const [analysed, setAnalysed] = useStoreField(backupsStore, "analysed");
  const [analysisError, setAnalysisError] = useStoreField(backupsStore, "analysisError");
  const [analysing, setAnalysing] = useStoreField(backupsStore, "analysing");
  const [restoreResult, setRestoreResult] = useStoreField(backupsStore, "restoreResult");
  const [restoreError, setRestoreError] = useStoreField(backupsStore, "restoreError");
  const [restoring, setRestoring] = useStoreField(backupsStore, "restoring");

  const [drill, setDrill] = useStoreField(backupsStore, "drill");
  const [drillError, setDrillError] = useStoreField(backupsStore, "drillError");
  const [drilling, setDrilling] = useStoreField(backupsStore, "drilling");

  // Only the copy tick belongs to this view's life; everything else is in the store.
  const [copiedId, showCopied] = useTransientMark<string>(COPIED_TICK_MS);

  const repositoryBlank = repositoryPath.trim() === "";

  /**
   * Loads the statistics of the repository as typed; its snapshot list comes with them. A load
   * after typing is quiet: its failure shows in the banner only.
   */
  const loadStats = async (repository: string, quiet = false) => {
    if (repository.trim() === "") return;
    statsPause.cancel();
    const asked = statsRequests.next();
    const newest = () => statsRequests.isNewest(asked);
    setStatsLoading(true);
    setStatsError(null);
    try {
      const answer = await get_backup_stats(repository, { quiet });
      if (!newest()) return;
      setStats(answer);
      setSnapshots(Array.isArray(answer.snapshots) ? answer.snapshots : []);
    } catch (failure) {
      if (newest()) setStatsError(errorMessage(failure));
    } finally {
      if (newest()) setStatsLoading(false);
    }
  };

  /** Lists the snapshots, then loads the statistics again; a failure is only logged. */
  const refreshList = async (repository: string) => {
    if (repository.trim() === "") return;
    // A change of the repository (or a newer statistics load) since the call makes the list stale.
    const asked = statsRequests.current();
    try {
      const listed = await list_backups(repository);
      if (statsRequests.isNewest(asked)) setSnapshots(listed);
    } catch (failure) {
      console.warn("Listing the snapshots failed:", failure);
      return;
    }
    if (statsRequests.isNewest(asked)) await loadStats(repository);
  };

  const changeRepository = (text: string) => {
    setRepositoryPath(text);
    // Whatever was asked for the text before is out of date now.
    statsRequests.next();
    setStatsLoading(false);
    if (text.trim() === "") {
      // Figures of a repository that is no longer named must not stay on the page.
      statsPause.cancel();
      setStats(null);
      setSnapshots([]);
      setStatsError(null);
      return;
    }
    statsPause.schedule(() => void loadStats(text, true));
  };

  /** A dialog or a drop chose the repository: load it at once. */
  const chooseRepository = (path: string) => {
    void loadStats(path);
  };

  const chooseSource = (path: string) => {
    setTitle((current) => (current.trim() === "" ? defaultSnapshotTitle(path) : current));
  };

  const create = async () => {
    if (backupsStore.get().creating) return;
    const repository = repositoryPath.trim();
    const source = sourcePath.trim();
    const snapshotTitle = title.trim();
    if (repository === "" || source === "" || snapshotTitle === "") {
      setCreateError(CREATE_FIELDS_REQUIRED);
      return;
    }
    setCreateError(null);
    setCreation(null);
    setCreating(true);
    try {
      const result = await create_backup({ repository_path: repository, source_path: source, title: snapshotTitle });
      setCreation(result);
      void refreshList(repositoryPath);
    } catch (failure) {
      setCreateError(errorMessage(failure));
    } finally {
      setCreating(false);
    }
  };

  const inspect = async (snapshotId: string) => {
    setInspectingId(snapshotId);
    try {
      const loaded = await get_backup_manifest(repositoryPath, snapshotId);
      setManifest(loaded);
    } catch (failure) {
      console.warn("Loading the snapshot manifest failed:", failure);
    } finally {
      setInspectingId((current) => (current === snapshotId ? null : current));
    }
  };

  const pickForRestore = (snapshotId: string) => {
    setRestoreId(snapshotId);
    setTab("restore");
  };

  /** The restore's three texts, trimmed, or null (with the area's message) when one is blank. */
  const restoreTargets = (showError: (text: string) => void) => {
    const repository = repositoryPath.trim();
    const snapshotId = restoreId.trim();
    const target = destination.trim();
    if (repository === "" || snapshotId === "" || target === "") {
      showError(RESTORE_FIELDS_REQUIRED);
      return null;
    }
    return { repository, snapshotId, target };
  };

  const analyse = async (repository: string, snapshotId: string, target: string) => {
    setAnalysisError(null);
    setAnalysing(true);
    try {
      const answer = await analyze_restore_conflicts(repository, snapshotId, target);
      setReport(answer);
      setAnalysed(true);
    } catch (failure) {
      setReport(null);
      setAnalysisError(errorMessage(failure));
    } finally {
      setAnalysing(false);
    }
  };

  const analyseClicked = () => {
    if (backupsStore.get().analysing) return;
    const targets = restoreTargets(setAnalysisError);
    if (targets !== null) void analyse(targets.repository, targets.snapshotId, targets.target);
  };

  const restore = async () => {
    const targets = restoreTargets(setRestoreError);
    if (targets === null) return;
    setRestoreError(null);
    setRestoreResult(null);
    setRestoring(true);
    try {
      const result = await restore_backup({
        repository_path: targets.repository,
        snapshot_id: targets.snapshotId,
        destination_path: targets.target,
        conflict_strategy: strategy,
      });
      setRestoreResult(result);
      void analyse(targets.repository, targets.snapshotId, targets.target);
    } catch (failure) {
      setRestoreError(errorMessage(failure));
    } finally {
      setRestoring(false);
    }
  };

  const runDrill = async () => {
    const repository = repositoryPath.trim();
    if (repository === "") {
      setDrillError(DRILL_PATH_REQUIRED);
      return;
    }
    setDrillError(null);
    setDrill(null);
    setDrilling(true);
    try {
      const answer = await verify_backup_integrity(repository);
      setDrill(answer);
    } catch (failure) {
      setDrillError(errorMessage(failure));
    } finally {
      setDrilling(false);
    }
  };

  const copyId = async (value: string) => {
    if (await copyText(value)) showCopied(value);
  };

  const chooseTab = (next: Tab) => {
    setTab(next);
    if (next === "history") void refreshList(repositoryPath);
  };

  const tabs: readonly { id: Tab; label: string }[] = [
    { id: "create", label: "Create Snapshot" },
    { id: "history", label: `Snapshots History (${String(snapshots.length)})` },
    { id: "restore", label: "Staged Restore & Conflicts" },
    { id: "drill", label: "Integrity Drill" },
  ];

  return (
    <div data-testid="view-backups" className="mx-auto flex max-w-6xl flex-col gap-6 pb-12">
      <section className="flex flex-col gap-5 rounded-2xl border border-slate-800 bg-slate-900/60 p-6">
        <div className="flex items-start gap-4">
          <div className="flex h-12 w-12 shrink-0 items-center justify-center rounded-2xl bg-emerald-800 text-emerald-300 shadow-clay">
            <DatabaseBackup aria-hidden="true" className="h-6 w-6" />
          </div>
          <div>
            <h2 className="flex flex-wrap items-center gap-3 text-xl font-bold text-white">
              Module F — Backup, Snapshots &amp; Staged Restore
              <span className="rounded-full border border-emerald-700 bg-emerald-950 px-2.5 py-0.5 font-mono text-[11px] font-semibold text-emerald-300">
                BLAKE3 CAS
              </span>
            </h2>
            <p className="mt-1 text-sm text-slate-400">
              Content-addressed storage with deduplication, staged dry-run conflict analysis, and non-destructive
              point-in-time recovery.
            </p>
          </div>
        </div>
        <div className="flex items-start gap-2">
          <PathInput
            {...FIELDS.repository}
            className="min-w-0 flex-1"
            value={repositoryPath}
            onChange={changeRepository}
            onSelect={chooseRepository}
            onEnter={statsLoading || repositoryBlank ? undefined : () => void loadStats(repositoryPath)}
          />
          <ActionButton
            {...ACTIONS.refresh}
            running={statsLoading}
            disabled={statsLoading || repositoryBlank}
            onClick={() => void loadStats(repositoryPath)}
          />
        </div>
        <TabButtons testIdPrefix="backups-tab" choices={tabs} chosen={tab} onChoose={chooseTab} />
      </section>

      {statsError !== null && <ErrorPanel testId="backups-stats-error" text={statsError} />}
      {stats !== null && <RepositoryStats stats={stats} />}

      {tab === "create" && (
        <CreateSnapshotTab
          repositoryPath={repositoryPath}
          onRepositoryChange={changeRepository}
          onRepositoryChosen={chooseRepository}
          sourcePath={sourcePath}
          onSourceChange={setSourcePath}
          onSourceChosen={chooseSource}
          title={title}
          onTitleChange={setTitle}
          creating={creating}
          onCreate={() => void create()}
          error={createError}
          result={creation}
          copiedId={copiedId}
          onCopy={(value) => void copyId(value)}
        />
      )}
      {tab === "history" && (
        <SnapshotHistoryTab
          snapshots={snapshots}
          onRefresh={() => void refreshList(repositoryPath)}
          refreshDisabled={repositoryBlank}
          inspectingId={inspectingId}
          onInspect={(snapshotId) => void inspect(snapshotId)}
          onRestore={pickForRestore}
          manifest={manifest}
          onCloseManifest={() => {
            setManifest(null);
          }}
          copiedId={copiedId}
          onCopy={(value) => void copyId(value)}
        />
      )}
      {tab === "restore" && (
        <RestoreTab
          snapshots={snapshots}
          snapshotId={restoreId}
          onSnapshotIdChange={setRestoreId}
          destination={destination}
          onDestinationChange={setDestination}
          strategy={strategy}
          onStrategyChange={setStrategy}
          analysing={analysing}
          onAnalyse={analyseClicked}
          analysisError={analysisError}
          report={report}
          canRestore={analysed}
          restoring={restoring}
          onRestore={() => void restore()}
          restoreError={restoreError}
          result={restoreResult}
        />
      )}
      {tab === "drill" && (
        <IntegrityDrillTab
          running={drilling}
          canRun={!repositoryBlank}
          onRun={() => void runDrill()}
          error={drillError}
          report={drill}
        />
      )}
    </div>
  );
}
