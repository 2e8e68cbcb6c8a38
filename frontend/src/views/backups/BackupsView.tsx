// The Backups page: one repository, chosen at the top, serves four tabs: take a snapshot, browse
// and inspect the snapshots, analyse and carry out a restore, and run the integrity drill. All
// state lives here, so it survives switching tabs, and none of it outlives the page.

import { DatabaseBackup, RefreshCw } from "lucide-react";
import { useEffect, useRef, useState } from "react";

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
import type {
  BackupCreateResult,
  BackupStats,
  IntegrityDrillReport,
  RestoreConflictReport,
  RestoreResult,
  SnapshotManifest,
  SnapshotSummary,
} from "../../lib/types";
import Banner from "./Banner";
import {
  type ConflictStrategy,
  CREATE_FIELDS_REQUIRED,
  DRILL_PATH_REQUIRED,
  RESTORE_FIELDS_REQUIRED,
  defaultSnapshotTitle,
} from "./backupText";
import { copyToClipboard } from "../../lib/clipboard";
import CreateSnapshotTab from "./CreateSnapshotTab";
import IntegrityDrillTab from "./IntegrityDrillTab";
import RepositoryStats from "./RepositoryStats";
import RestoreTab from "./RestoreTab";
import SnapshotHistoryTab from "./SnapshotHistoryTab";

type Tab = "create" | "history" | "restore" | "drill";

const COPIED_TICK_MS = 2_000;

export default function BackupsView() {
  const [tab, setTab] = useState<Tab>("create");
  const [repositoryPath, setRepositoryPath] = useState("");
  const [stats, setStats] = useState<BackupStats | null>(null);
  const [snapshots, setSnapshots] = useState<SnapshotSummary[]>([]);
  const [statsError, setStatsError] = useState<string | null>(null);
  const [statsLoading, setStatsLoading] = useState(false);

  const [sourcePath, setSourcePath] = useState("");
  const [title, setTitle] = useState("");
  const [creation, setCreation] = useState<BackupCreateResult | null>(null);
  const [createError, setCreateError] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);

  const [inspectingId, setInspectingId] = useState<string | null>(null);
  const [manifest, setManifest] = useState<SnapshotManifest | null>(null);

  const [restoreId, setRestoreId] = useState("");
  const [destination, setDestination] = useState("");
  const [strategy, setStrategy] = useState<ConflictStrategy>("skip_existing");
  const [report, setReport] = useState<RestoreConflictReport | null>(null);
  const [analysed, setAnalysed] = useState(false);
  const [analysisError, setAnalysisError] = useState<string | null>(null);
  const [analysing, setAnalysing] = useState(false);
  const [restoreResult, setRestoreResult] = useState<RestoreResult | null>(null);
  const [restoreError, setRestoreError] = useState<string | null>(null);
  const [restoring, setRestoring] = useState(false);

  const [drill, setDrill] = useState<IntegrityDrillReport | null>(null);
  const [drillError, setDrillError] = useState<string | null>(null);
  const [drilling, setDrilling] = useState(false);

  const [copiedId, setCopiedId] = useState<string | null>(null);

  // Answers that arrive after the view was left must not touch its state. The repository field
  // loads the statistics on every change, so only the newest load may show its answer.
  const live = useRef(true);
  const statsGeneration = useRef(0);
  const copyTimer = useRef<number | null>(null);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
      if (copyTimer.current !== null) window.clearTimeout(copyTimer.current);
    };
  }, []);

  const repositoryBlank = repositoryPath.trim() === "";

  /** Loads the statistics of the repository as typed; its snapshot list comes with them. */
  const loadStats = async (repository: string) => {
    if (repository.trim() === "") return;
    statsGeneration.current += 1;
    const asked = statsGeneration.current;
    const newest = () => live.current && statsGeneration.current === asked;
    setStatsLoading(true);
    setStatsError(null);
    try {
      const answer = await get_backup_stats(repository);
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
    const asked = statsGeneration.current;
    try {
      const listed = await list_backups(repository);
      if (live.current && statsGeneration.current === asked) setSnapshots(listed);
    } catch (failure) {
      console.warn("Listing the snapshots failed:", failure);
      return;
    }
    if (live.current && statsGeneration.current === asked) await loadStats(repository);
  };

  const changeRepository = (text: string) => {
    setRepositoryPath(text);
    if (text.trim() === "") {
      // Figures of a repository that is no longer named must not stay on the page.
      statsGeneration.current += 1;
      setStats(null);
      setSnapshots([]);
      setStatsError(null);
      setStatsLoading(false);
      return;
    }
    void loadStats(text);
  };

  const chooseSource = (path: string) => {
    setTitle((current) => (current.trim() === "" ? defaultSnapshotTitle(path) : current));
  };

  const create = async () => {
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
      if (!live.current) return;
      setCreation(result);
      void refreshList(repositoryPath);
    } catch (failure) {
      if (live.current) setCreateError(errorMessage(failure));
    } finally {
      if (live.current) setCreating(false);
    }
  };

  const inspect = async (snapshotId: string) => {
    setInspectingId(snapshotId);
    try {
      const loaded = await get_backup_manifest(repositoryPath, snapshotId);
      if (live.current) setManifest(loaded);
    } catch (failure) {
      console.warn("Loading the snapshot manifest failed:", failure);
    } finally {
      if (live.current) setInspectingId((current) => (current === snapshotId ? null : current));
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
      if (!live.current) return;
      setReport(answer);
      setAnalysed(true);
    } catch (failure) {
      if (!live.current) return;
      setReport(null);
      setAnalysisError(errorMessage(failure));
    } finally {
      if (live.current) setAnalysing(false);
    }
  };

  const analyseClicked = () => {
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
      if (!live.current) return;
      setRestoreResult(result);
      void analyse(targets.repository, targets.snapshotId, targets.target);
    } catch (failure) {
      if (live.current) setRestoreError(errorMessage(failure));
    } finally {
      if (live.current) setRestoring(false);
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
      if (live.current) setDrill(answer);
    } catch (failure) {
      if (live.current) setDrillError(errorMessage(failure));
    } finally {
      if (live.current) setDrilling(false);
    }
  };

  const copyId = async (value: string) => {
    try {
      await copyToClipboard(value);
    } catch (failure) {
      console.warn("Copy to clipboard failed:", failure);
      return;
    }
    if (!live.current) return;
    setCopiedId(value);
    if (copyTimer.current !== null) window.clearTimeout(copyTimer.current);
    copyTimer.current = window.setTimeout(() => {
      copyTimer.current = null;
      if (live.current) setCopiedId(null);
    }, COPIED_TICK_MS);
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
            testId="backups-repository"
            className="min-w-0 flex-1"
            value={repositoryPath}
            onChange={changeRepository}
            mode="folder"
            placeholder="Repository Path..."
            dialogTitle="Select Backup Repository Directory"
          />
          <button
            type="button"
            data-testid="backups-refresh"
            disabled={statsLoading || repositoryBlank}
            onClick={() => void loadStats(repositoryPath)}
            className="flex shrink-0 items-center gap-2 rounded-xl border border-slate-700 bg-porcelain px-3 py-2 text-sm font-semibold text-slate-300 hover:text-slate-100 disabled:opacity-60"
          >
            <RefreshCw aria-hidden="true" className={`h-4 w-4 ${statsLoading ? "animate-spin" : ""}`} />
            Refresh
          </button>
        </div>
        <TabButtons testIdPrefix="backups-tab" choices={tabs} chosen={tab} onChoose={chooseTab} />
      </section>

      {statsError !== null && <Banner testId="backups-stats-error" kind="error" text={statsError} />}
      {stats !== null && <RepositoryStats stats={stats} />}

      {tab === "create" && (
        <CreateSnapshotTab
          repositoryPath={repositoryPath}
          onRepositoryChange={changeRepository}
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
