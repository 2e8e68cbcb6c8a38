// The Backups page's text rules: the title it proposes for a source, its percentages and short
// labels, the conflict strategies it offers and the words it uses for the analysis' verdicts.

import { ArchiveRestore, Camera, RefreshCw, ScanSearch, ShieldCheck, X } from "lucide-react";
import type { ComponentProps } from "react";

import type ActionButton from "../../components/ActionButton";
import type { PathInputProps } from "../../components/PathInput";
import { formatBytes } from "../../lib/format";
import type { BackupCreateResult, IntegrityDrillReport, RestoreConflictType, RestoreResult } from "../../lib/types";
import type { FactTile } from "./FactTiles";

export type ConflictStrategy = "skip_existing" | "overwrite" | "keep_both";

/** What a path field or an action button always says; the tabs add the values and handlers. */
type FieldText = Omit<PathInputProps, "value" | "onChange">;
type ActionText = Omit<ComponentProps<typeof ActionButton>, "running" | "disabled" | "onClick">;

export const FIELDS = {
  repository: { testId: "backups-repository", mode: "folder", placeholder: "Repository Path...", dialogTitle: "Select Backup Repository Directory" },
  createRepository: { testId: "backups-create-repository", label: "Target Repository Directory", mode: "folder", placeholder: "e.g. /media/user/Backups/qrv_repository", dialogTitle: "Select Target Repository Directory" },
  createSource: { testId: "backups-create-source", label: "Source Directory to Back Up", mode: "folder", placeholder: "e.g. /home/user/Documents", dialogTitle: "Select Source Directory to Back Up" },
  restoreDestination: { testId: "backups-restore-destination", label: "Destination Directory", mode: "folder", placeholder: "e.g. /home/user/Restores/staging (Must NOT be inside repository)", dialogTitle: "Select Restoration Destination Directory" },
} satisfies Record<string, FieldText>;

// The refresh button sits beside the repository field, quieter than the tabs' actions; the
// buttons on a table's heading bar and in its rows are smaller still.
const QUIET = "border border-slate-700 bg-porcelain font-semibold text-slate-300 hover:text-slate-100 disabled:opacity-60";
const REFRESH_CLASS = `flex shrink-0 items-center gap-2 rounded-xl px-3 py-2 text-sm ${QUIET}`;
const BAR_CLASS = `flex shrink-0 items-center gap-1.5 rounded-lg px-3 py-1.5 text-xs ${QUIET}`;
const ROW_CLASS = "flex items-center justify-center gap-1 rounded-lg px-2.5 py-1 font-semibold";

export const ACTIONS = {
  refresh: { testId: "backups-refresh", icon: RefreshCw, label: "Refresh", motion: "spin", className: REFRESH_CLASS },
  create: { testId: "backups-create-submit", icon: Camera, label: "Create Point-in-Time Snapshot", busyLabel: "Hashing & Deduplicating Blobs..." },
  analyse: { testId: "backups-analyse", icon: ScanSearch, label: "Run Dry-Run Conflict Analysis", tone: "read" },
  restore: { testId: "backups-restore-submit", icon: ArchiveRestore, label: "Execute Staged Restore" },
  drill: { testId: "backups-drill-run", icon: ShieldCheck, label: "Run Cryptographic Audit", tone: "read" },
  listRefresh: { testId: "backups-history-refresh", icon: RefreshCw, label: "Refresh", className: BAR_CLASS },
  inspectSnapshot: { testId: "backups-history-inspect", icon: ScanSearch, label: "Inspect", busyLabel: "Loading...", className: `${ROW_CLASS} ${QUIET}` },
  pickSnapshot: { testId: "backups-history-restore", icon: ArchiveRestore, label: "Restore", className: `${ROW_CLASS} bg-emerald-600 text-emerald-50` },
  closeManifest: { testId: "backups-manifest-close", icon: X, label: "Close", className: BAR_CLASS },
} satisfies Record<string, ActionText>;

export const CONFLICT_STRATEGIES: readonly { value: ConflictStrategy; label: string; line: string }[] = [
  { value: "skip_existing", label: "Skip Existing (Safe Default)", line: "Never touches existing target files; only restores files that are completely missing." },
  { value: "overwrite", label: "Overwrite Target", line: "Replaces modified target files with the exact verified snapshot version." },
  { value: "keep_both", label: "Keep Both (Side-by-Side)", line: "Preserves local files and restores snapshot version with a unique timestamp suffix." },
];

/** The column headings of the page's tables; the history's place themselves in its grid areas. */
export const HISTORY_HEADINGS = [
  { label: "Snapshot Details", className: "[grid-area:details]" },
  { label: "Source Path", className: "[grid-area:source]" },
  { label: "Files", className: "[grid-area:files]" },
  { label: "Size", className: "[grid-area:size]" },
  { label: "Created At", className: "[grid-area:created]" },
  { label: "Actions", className: "[grid-area:actions]" },
];
export const MANIFEST_HEADINGS = [{ label: "Relative Path" }, { label: "Size" }, { label: "BLAKE3 Content Hash" }, { label: "Modified" }];
export const ANALYSIS_HEADINGS = [{ label: "Path" }, { label: "Classification" }, { label: "Snapshot Size" }, { label: "Target Size" }];

export const CREATE_FIELDS_REQUIRED = "Repository path, source directory, and snapshot title are required.";
export const RESTORE_FIELDS_REQUIRED = "Repository path, snapshot ID, and destination path are required.";
export const DRILL_PATH_REQUIRED = "Please enter a valid repository path.";

/**
 * The last component of a path: the text after the separator that occurs last in it ("/" or
 * "\", whichever the path itself uses last), so a Linux path and a Windows path both give their
 * folder's name. Trailing separators are dropped first, so "/data/docs/" gives "docs".
 */
export function lastPathComponent(path: string): string {
  const trimmed = path.replace(/[/\\]+$/, "");
  const cut = Math.max(trimmed.lastIndexOf("/"), trimmed.lastIndexOf("\\"));
  return trimmed.slice(cut + 1);
}

/** The title proposed for a chosen source when the title field is empty. */
export function defaultSnapshotTitle(sourcePath: string): string {
  return `Backup of ${lastPathComponent(sourcePath)}`;
}

/** A ratio as a percentage with one decimal: 0.5 → "50.0". */
export function percentText(ratio: number): string {
  return (Number.isFinite(ratio) ? ratio * 100 : 0).toFixed(1);
}

/** The selector's label of a snapshot: its title and the first eight characters of its id. */
export function snapshotChoiceLabel(title: string, snapshotId: string): string {
  return `${title} (${snapshotId.slice(0, 8)}...)`;
}

const CONFLICT_LABELS: Record<RestoreConflictType, string> = {
  NewFile: "New File",
  Identical: "Identical Content",
  ConflictModified: "Local File Modified",
};

export function conflictLabel(type: RestoreConflictType): string {
  return CONFLICT_LABELS[type];
}

/** The heading of a finished snapshot and restore, and the columns of its figures. */
export const RESULTS = {
  create: { title: "Snapshot Created Successfully", columns: "sm:grid-cols-3" },
  restore: { title: "Restore Executed Successfully", columns: "sm:grid-cols-2 lg:grid-cols-4" },
};

/** The figures of a finished snapshot, restore and drill; each value has its own test id. */
export function creationFacts(result: BackupCreateResult): FactTile[] {
  return [
    { testId: "backups-create-files", label: "Files Processed", value: String(result.total_files) },
    { testId: "backups-create-bytes", label: "Total Logical Data", value: formatBytes(result.total_bytes) },
    { testId: "backups-create-ratio", label: "Deduplication Ratio", value: `${percentText(result.deduplication_ratio)}% savings` },
  ];
}

export function restoreFacts(result: RestoreResult): FactTile[] {
  return [
    { testId: "backups-restore-restored", label: "Restored Files", value: String(result.restored_files_count) },
    { testId: "backups-restore-skipped", label: "Skipped Files", value: String(result.skipped_files_count) },
    { testId: "backups-restore-overwritten", label: "Overwritten Files", value: String(result.overwritten_files_count) },
    { testId: "backups-restore-bytes", label: "Total Restored Bytes", value: formatBytes(result.total_bytes_restored) },
  ];
}

export function drillFacts(report: IntegrityDrillReport): FactTile[] {
  return [
    { testId: "backups-drill-snapshots", label: "Verified Snapshots", value: String(report.verified_snapshots) },
    { testId: "backups-drill-checked", label: "Total Blobs Checked", value: String(report.total_blobs_checked) },
    { testId: "backups-drill-healthy", label: "Healthy Blobs", value: String(report.healthy_blobs) },
    { testId: "backups-drill-damaged", label: "Corrupt / Missing", value: String(report.corrupted_blobs + report.missing_blobs) },
  ];
}
