// The Duplicate Finder's working copy of the scan's groups and the edits the user makes to it.
// Every function returns new arrays and records and leaves its input as it was, so React sees
// each edit as a change.

import { formatCount } from "../../lib/format";
import type {
  DisposalAction,
  DisposalReport,
  DuplicateFileEntry,
  DuplicateGroup,
  ExpectedFile,
} from "../../lib/types";

export type DisposalMode = "recycle" | "stage" | "delete";

/** The minimum size field (KB of 1024 bytes) as whole bytes; what is not a finite number counts as 0. */
export function minSizeBytes(kilobytes: string): number {
  const value = kilobytes.trim() === "" ? Number.NaN : Number(kilobytes);
  if (!Number.isFinite(value)) return 0;
  return Math.max(0, Math.round(value * 1024));
}

/** The KB value of the minimum size field as a number (0 when it is not a finite number). */
export function minSizeKilobytes(kilobytes: string): number {
  const value = kilobytes.trim() === "" ? Number.NaN : Number(kilobytes);
  return Number.isFinite(value) ? value : 0;
}

/** A deep copy of the groups, so that edits never reach the scan report itself. */
export function copyGroups(groups: readonly DuplicateGroup[]): DuplicateGroup[] {
  return groups.map((group) => ({ ...group, files: group.files.map((file) => ({ ...file })) }));
}

/** Makes one file of one group that group's only original; every other file of it is selected. */
export function setOriginal(groups: readonly DuplicateGroup[], groupIndex: number, fileIndex: number): DuplicateGroup[] {
  return groups.map((group, index) =>
    index !== groupIndex
      ? group
      : {
          ...group,
          files: group.files.map((file, position) =>
            position === fileIndex
              ? { ...file, is_original: true, selected_for_disposal: false }
              : { ...file, is_original: false, selected_for_disposal: true },
          ),
        },
  );
}

/** Flips the selection of one file; an original's selection cannot change. */
export function toggleSelection(
  groups: readonly DuplicateGroup[],
  groupIndex: number,
  fileIndex: number,
): DuplicateGroup[] {
  return groups.map((group, index) =>
    index !== groupIndex
      ? group
      : {
          ...group,
          files: group.files.map((file, position) =>
            position !== fileIndex || file.is_original
              ? file
              : { ...file, selected_for_disposal: !file.selected_for_disposal },
          ),
        },
  );
}

/** Every non-original file selected, every original unselected. */
export function selectAllDuplicates(groups: readonly DuplicateGroup[]): DuplicateGroup[] {
  return groups.map((group) => ({
    ...group,
    files: group.files.map((file) => ({ ...file, selected_for_disposal: !file.is_original })),
  }));
}

/** Every file unselected. */
export function deselectAll(groups: readonly DuplicateGroup[]): DuplicateGroup[] {
  return groups.map((group) => ({
    ...group,
    files: group.files.map((file) => ({ ...file, selected_for_disposal: false })),
  }));
}

/** Whether the file counts for disposal: selected and not the original. */
export function isSelected(file: DuplicateFileEntry): boolean {
  return file.selected_for_disposal && !file.is_original;
}

export interface Selection {
  paths: string[];
  /** Sum of the selected files' group `file_size`. */
  bytes: number;
}

/** The selected files in group order and file order, with the bytes they hold. */
export function selectedFiles(groups: readonly DuplicateGroup[]): Selection {
  const paths: string[] = [];
  let bytes = 0;
  for (const group of groups) {
    for (const file of group.files) {
      if (!isSelected(file)) continue;
      paths.push(file.path);
      bytes += group.file_size;
    }
  }
  return { paths, bytes };
}

/**
 * What the scan saw of each path sent for disposal: the file's size and its group's digest, so
 * the back end leaves alone a file that changed since the scan. Paths found in no group are
 * left out.
 */
export function expectedFilesOf(groups: readonly DuplicateGroup[], paths: readonly string[]): ExpectedFile[] {
  const seen = new Map<string, ExpectedFile>();
  for (const group of groups) {
    for (const file of group.files) {
      if (!seen.has(file.path)) {
        seen.set(file.path, { path: file.path, size_bytes: file.size_bytes, blake3_hash: group.blake3_hash });
      }
    }
  }
  return paths.flatMap((path) => {
    const expected = seen.get(path);
    return expected === undefined ? [] : [expected];
  });
}

/**
 * The groups after a disposal: every sent path that did not fail leaves its group, the groups
 * that lost files get their `wasted_bytes` again from what is left, and those left with one file
 * or none are dropped. A group that lost nothing stays exactly as it was.
 */
export function applyDisposal(
  groups: readonly DuplicateGroup[],
  sentPaths: readonly string[],
  report: DisposalReport,
): DuplicateGroup[] {
  const failed = new Set((Array.isArray(report.failed_files) ? report.failed_files : []).map((pair) => pair[0]));
  const removed = new Set(sentPaths.filter((path) => !failed.has(path)));
  const result: DuplicateGroup[] = [];
  for (const group of groups) {
    const files = group.files.filter((file) => !removed.has(file.path));
    if (files.length === group.files.length) {
      result.push(group);
      continue;
    }
    if (files.length <= 1) continue;
    result.push({ ...group, files, wasted_bytes: (files.length - 1) * group.file_size });
  }
  return result;
}

/** The `DisposalAction` of a mode; the staging folder is trimmed. */
export function disposalAction(mode: DisposalMode, stagingDir: string): DisposalAction {
  switch (mode) {
    case "recycle":
      return "move_to_recycle_bin";
    case "stage":
      return { move_to_staging: { staging_dir: stagingDir.trim() } };
    case "delete":
      return "permanent_delete";
  }
}

/** What a scan was made with, for the line shown when it found nothing. */
export interface ScanSettings {
  kilobytes: number;
  recursive: boolean;
}

/** The line shown when a scan left no duplicate group. */
export function emptyScanMessage(scannedCount: number, settings: ScanSettings): string {
  let text = `No duplicate files found among ${formatCount(scannedCount)} scanned file(s)`;
  if (settings.kilobytes > 0) text += ` (minimum size ${String(settings.kilobytes)} KB)`;
  if (!settings.recursive) text += " in the top-level folder only";
  return `${text}.`;
}

/** The save dialog's proposed name: the current UTC time with ":" and "." made "-", to the second. */
export function defaultReportName(now: Date = new Date()): string {
  return `duplicate_scan_audit_${now.toISOString().replace(/[:.]/g, "-").slice(0, 19)}.json`;
}
