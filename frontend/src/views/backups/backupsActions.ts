// What the Backups page does with its repository: load its statistics and snapshot list, take a
// snapshot, open a manifest, analyse and carry out a restore, and run the integrity drill. Every
// action reads the page's state from backupsStore as it is when it runs and writes its answer
// there, so an answer that arrives while the page is away is shown on return. A typed
// repository is loaded after a pause in typing, quietly (a failure shows in the page's banner
// only, never as a toast per keystroke); a chosen one at once.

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
import { type BackupsTab, backupsStore, statsPause, statsRequests } from "./backupsStore";
import {
  CREATE_FIELDS_REQUIRED,
  DRILL_PATH_REQUIRED,
  RESTORE_FIELDS_REQUIRED,
  defaultSnapshotTitle,
} from "./backupText";

const { get, set } = backupsStore;

/**
 * Loads the statistics of the repository as typed; its snapshot list comes with them. A load
 * after typing is quiet: its failure shows in the banner only.
 */
export async function loadStats(repository: string, quiet = false): Promise<void> {
  if (repository.trim() === "") return;
  statsPause.cancel();
  const asked = statsRequests.next();
  const newest = () => statsRequests.isNewest(asked);
  set({ statsLoading: true, statsError: null });
  try {
    const answer = await get_backup_stats(repository, { quiet });
    if (!newest()) return;
    set({ stats: answer, statsFor: repository, snapshots: Array.isArray(answer.snapshots) ? answer.snapshots : [] });
  } catch (failure) {
    if (newest()) set({ statsError: errorMessage(failure) });
  } finally {
    if (newest()) set({ statsLoading: false });
  }
}

/** Lists the snapshots of the repository named now, then loads the statistics again; a failure is only logged. */
export async function refreshList(): Promise<void> {
  const repository = get().repositoryPath;
  if (repository.trim() === "") return;
  // A change of the repository (or a newer statistics load) since the call makes the list stale.
  const asked = statsRequests.current();
  try {
    const listed = await list_backups(repository);
    if (statsRequests.isNewest(asked)) set({ snapshots: listed });
  } catch (failure) {
    console.warn("Listing the snapshots failed:", failure);
    return;
  }
  if (statsRequests.isNewest(asked)) await loadStats(repository);
}

export function changeRepository(text: string): void {
  // Whatever was asked for the text before is out of date now.
  statsRequests.next();
  set({ repositoryPath: text, statsLoading: false });
  // Figures of a repository that is no longer named must not stay on the page as its figures;
  // typing back to the repository shown keeps them and asks nothing.
  if (get().stats !== null && get().statsFor === text) {
    statsPause.cancel();
    return;
  }
  set({ stats: null, snapshots: [], statsError: null });
  if (text.trim() === "") {
    statsPause.cancel();
    return;
  }
  statsPause.schedule(() => void loadStats(text, true));
}

/** A dialog or a drop chose the repository: load it at once. */
export function chooseRepository(path: string): void {
  void loadStats(path);
}

export function chooseSource(path: string): void {
  backupsStore.update((current) => ({
    title: current.title.trim() === "" ? defaultSnapshotTitle(path) : current.title,
  }));
}

export async function create(): Promise<void> {
  const { creating, repositoryPath, sourcePath, title } = get();
  if (creating) return;
  const repository = repositoryPath.trim();
  const source = sourcePath.trim();
  const snapshotTitle = title.trim();
  if (repository === "" || source === "" || snapshotTitle === "") {
    set({ createError: CREATE_FIELDS_REQUIRED });
    return;
  }
  set({ createError: null, creation: null, creating: true });
  try {
    const result = await create_backup({ repository_path: repository, source_path: source, title: snapshotTitle });
    set({ creation: result });
    void refreshList();
  } catch (failure) {
    set({ createError: errorMessage(failure) });
  } finally {
    set({ creating: false });
  }
}

export async function inspect(snapshotId: string): Promise<void> {
  const repository = get().repositoryPath;
  set({ inspectingId: snapshotId });
  try {
    set({ manifest: await get_backup_manifest(repository, snapshotId) });
  } catch (failure) {
    console.warn("Loading the snapshot manifest failed:", failure);
  } finally {
    backupsStore.update((current) => ({ inspectingId: current.inspectingId === snapshotId ? null : current.inspectingId }));
  }
}

export function pickForRestore(snapshotId: string): void {
  set({ restoreId: snapshotId, tab: "restore" });
}

/** The restore's three texts, trimmed, or null (with the area's message) when one is blank. */
function restoreTargets(showError: (text: string) => void) {
  const { repositoryPath, restoreId, destination } = get();
  const repository = repositoryPath.trim();
  const snapshotId = restoreId.trim();
  const target = destination.trim();
  if (repository === "" || snapshotId === "" || target === "") {
    showError(RESTORE_FIELDS_REQUIRED);
    return null;
  }
  return { repository, snapshotId, target };
}

async function analyse(repository: string, snapshotId: string, target: string): Promise<void> {
  set({ analysisError: null, analysing: true });
  try {
    const answer = await analyze_restore_conflicts(repository, snapshotId, target);
    set({ report: answer, analysed: true });
  } catch (failure) {
    set({ report: null, analysisError: errorMessage(failure) });
  } finally {
    set({ analysing: false });
  }
}

export function analyseClicked(): void {
  if (get().analysing) return;
  const targets = restoreTargets((text) => {
    set({ analysisError: text });
  });
  if (targets !== null) void analyse(targets.repository, targets.snapshotId, targets.target);
}

export async function restore(): Promise<void> {
  const targets = restoreTargets((text) => {
    set({ restoreError: text });
  });
  if (targets === null) return;
  set({ restoreError: null, restoreResult: null, restoring: true });
  try {
    const result = await restore_backup({
      repository_path: targets.repository,
      snapshot_id: targets.snapshotId,
      destination_path: targets.target,
      conflict_strategy: get().strategy,
    });
    set({ restoreResult: result });
    void analyse(targets.repository, targets.snapshotId, targets.target);
  } catch (failure) {
    set({ restoreError: errorMessage(failure) });
  } finally {
    set({ restoring: false });
  }
}

export async function runDrill(): Promise<void> {
  const repository = get().repositoryPath.trim();
  if (repository === "") {
    set({ drillError: DRILL_PATH_REQUIRED });
    return;
  }
  set({ drillError: null, drill: null, drilling: true });
  try {
    set({ drill: await verify_backup_integrity(repository) });
  } catch (failure) {
    set({ drillError: errorMessage(failure) });
  } finally {
    set({ drilling: false });
  }
}

export function chooseTab(tab: BackupsTab): void {
  set({ tab });
  if (tab === "history") void refreshList();
}
