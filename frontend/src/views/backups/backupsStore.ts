// What the Backups page keeps while the program runs (lib/viewStore): the repository and its
// statistics, each tab's fields, answers and busy flags. `statsRequests` moves on with every
// change of the repository, so statistics (or a list) asked for an older path are dropped;
// `statsPause` is the pause in typing after which a typed repository is loaded.

import type {
  BackupCreateResult,
  BackupStats,
  IntegrityDrillReport,
  RestoreConflictReport,
  RestoreResult,
  SnapshotManifest,
  SnapshotSummary,
} from "../../lib/types";
import { createTypingPause } from "../../lib/typingPause";
import { createRequestCounter, createViewStore, useStoreValue } from "../../lib/viewStore";
import type { ConflictStrategy } from "./backupText";

export type BackupsTab = "create" | "history" | "restore" | "drill";

export interface BackupsState {
  tab: BackupsTab;
  repositoryPath: string;
  stats: BackupStats | null;
  /** The repository `stats` were loaded for. */
  statsFor: string;
  snapshots: SnapshotSummary[];
  statsError: string | null;
  statsLoading: boolean;

  sourcePath: string;
  title: string;
  creation: BackupCreateResult | null;
  createError: string | null;
  creating: boolean;

  inspectingId: string | null;
  manifest: SnapshotManifest | null;

  restoreId: string;
  destination: string;
  strategy: ConflictStrategy;
  report: RestoreConflictReport | null;
  analysed: boolean;
  analysisError: string | null;
  analysing: boolean;
  restoreResult: RestoreResult | null;
  restoreError: string | null;
  restoring: boolean;

  drill: IntegrityDrillReport | null;
  drillError: string | null;
  drilling: boolean;
}

export const backupsStore = createViewStore<BackupsState>({
  tab: "create",
  repositoryPath: "",
  stats: null,
  statsFor: "",
  snapshots: [],
  statsError: null,
  statsLoading: false,

  sourcePath: "",
  title: "",
  creation: null,
  createError: null,
  creating: false,

  inspectingId: null,
  manifest: null,

  restoreId: "",
  destination: "",
  strategy: "skip_existing",
  report: null,
  analysed: false,
  analysisError: null,
  analysing: false,
  restoreResult: null,
  restoreError: null,
  restoring: false,

  drill: null,
  drillError: null,
  drilling: false,
});

export const statsRequests = createRequestCounter();
export const statsPause = createTypingPause();

/** The whole state, for a tab that shows many of its fields; it renders again on every change. */
export function useBackupsState(): BackupsState {
  return useStoreValue(backupsStore, (state) => state);
}
