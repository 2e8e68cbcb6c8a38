// The Backups page's text rules: the title it proposes for a source, its percentages and short
// labels, the conflict strategies it offers and the words it uses for the analysis' verdicts.

import type { RestoreConflictType } from "../../lib/types";

export type ConflictStrategy = "skip_existing" | "overwrite" | "keep_both";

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
