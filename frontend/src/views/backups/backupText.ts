// The Backups page's text rules: the title it proposes for a source, its percentages and short
// labels, the conflict strategies it offers and the words it uses for the analysis' verdicts.

import { ArchiveRestore, Camera, RefreshCw, ScanSearch, ShieldCheck } from "lucide-react";
import type { ComponentProps } from "react";

import type ActionButton from "../../components/ActionButton";
import type { PathInputProps } from "../../components/PathInput";
import type { RestoreConflictType } from "../../lib/types";

export type ConflictStrategy = "skip_existing" | "overwrite" | "keep_both";

/** What a path field or an action button always says; the tabs add the values and handlers. */
type FieldText = Omit<PathInputProps, "value" | "onChange">;
type ActionText = Pick<ComponentProps<typeof ActionButton>, "testId" | "icon" | "label" | "busyLabel" | "tone" | "motion" | "className">;

export const FIELDS = {
  repository: { testId: "backups-repository", mode: "folder", placeholder: "Repository Path...", dialogTitle: "Select Backup Repository Directory" },
  createRepository: { testId: "backups-create-repository", label: "Target Repository Directory", mode: "folder", placeholder: "e.g. /media/user/Backups/qrv_repository", dialogTitle: "Select Target Repository Directory" },
  createSource: { testId: "backups-create-source", label: "Source Directory to Back Up", mode: "folder", placeholder: "e.g. /home/user/Documents", dialogTitle: "Select Source Directory to Back Up" },
  restoreDestination: { testId: "backups-restore-destination", label: "Destination Directory", mode: "folder", placeholder: "e.g. /home/user/Restores/staging (Must NOT be inside repository)", dialogTitle: "Select Restoration Destination Directory" },
} satisfies Record<string, FieldText>;

// The refresh button sits beside the repository field, quieter than the tabs' actions.
const REFRESH_CLASS =
  "flex shrink-0 items-center gap-2 rounded-xl border border-slate-700 bg-porcelain px-3 py-2 text-sm font-semibold text-slate-300 hover:text-slate-100 disabled:opacity-60";

export const ACTIONS = {
  refresh: { testId: "backups-refresh", icon: RefreshCw, label: "Refresh", motion: "spin", className: REFRESH_CLASS },
  create: { testId: "backups-create-submit", icon: Camera, label: "Create Point-in-Time Snapshot", busyLabel: "Hashing & Deduplicating Blobs..." },
  analyse: { testId: "backups-analyse", icon: ScanSearch, label: "Run Dry-Run Conflict Analysis", tone: "read" },
  restore: { testId: "backups-restore-submit", icon: ArchiveRestore, label: "Execute Staged Restore" },
  drill: { testId: "backups-drill-run", icon: ShieldCheck, label: "Run Cryptographic Audit", tone: "read" },
} satisfies Record<string, ActionText>;

export const CONFLICT_STRATEGIES: readonly { value: ConflictStrategy; label: string; line: string }[] = [
  {
    value: "skip_existing",
    label: "Skip Existing (Safe Default)",
    line: "Never touches existing target files; only restores files that are completely missing.",
  },
  {
    value: "overwrite",
    label: "Overwrite Target",
    line: "Replaces modified target files with the exact verified snapshot version.",
  },
  {
    value: "keep_both",
    label: "Keep Both (Side-by-Side)",
    line: "Preserves local files and restores snapshot version with a unique timestamp suffix.",
  },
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
