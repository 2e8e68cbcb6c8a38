// The Archives page's text rules: path clean-up, the names it proposes (extraction folder,
// output archive), the labels of its controls and its result and failure lines.

import { FolderPlus, PackageOpen, PackagePlus, Plus, ScanSearch } from "lucide-react";
import type { ComponentProps } from "react";

import type ActionButton from "../../components/ActionButton";
import type { PathInputProps } from "../../components/PathInput";
import { fileFilterPresets } from "../../lib/fileFilters";
import { formatFileSize } from "../../lib/format";
import type { ArchiveResult, SkippedEntry } from "../../lib/types";

export type ArchiveFormat = "zip" | "tar.gz" | "tar";

/** What a path field or an action button always says; the tabs add the values and handlers. */
type FieldText = Omit<PathInputProps, "value" | "onChange">;
type ActionText = Omit<ComponentProps<typeof ActionButton>, "running" | "disabled" | "onClick">;

export const FIELDS = {
  archive: { testId: "archives-path", mode: "file", filters: fileFilterPresets.archive, placeholder: "Enter or browse archive path (.zip, .tar.gz, .tgz, .tar)...", dialogTitle: "Select Archive File" },
  destination: { testId: "archives-destination", mode: "folder", placeholder: "Extract to directory...", dialogTitle: "Select Extraction Destination Directory" },
  item: { testId: "archives-item", mode: "file", allowFolder: true, placeholder: "Enter or browse file or folder to add...", dialogTitle: "Select File to Add to Archive" },
  output: { testId: "archives-output", label: "Output Archive File Path", mode: "save", filters: fileFilterPresets.archive, placeholder: "e.g. /home/user/Backups/project_archive.zip...", dialogTitle: "Save Output Archive As" },
} satisfies Record<string, FieldText>;

const ADD_CLASS = "flex items-center gap-2 rounded-xl px-4 py-2.5 text-sm font-semibold";

export const ACTIONS = {
  inspect: { testId: "archives-inspect", icon: ScanSearch, label: "Inspect Archive", busyLabel: "Inspecting...", tone: "read" },
  extract: { testId: "archives-extract", icon: PackageOpen, label: "Extract All Safely", busyLabel: "Extracting..." },
  create: { testId: "archives-create", icon: PackagePlus, label: "Create Archive Now" },
  // Adds the typed path, or with an empty field browses for files ("Add Item" once a path is typed).
  add: { testId: "archives-add", icon: Plus, label: "Browse / Add Item", title: "Browse files or add the entered path", className: `${ADD_CLASS} bg-sky-600 text-sky-50` },
  addFolder: { testId: "archives-browse-folder", icon: FolderPlus, label: "+ Browse Folder", title: "Browse and add an entire directory", className: `${ADD_CLASS} border border-slate-700 bg-porcelain text-slate-200` },
} satisfies Record<string, ActionText>;

export const ARCHIVE_FORMATS: readonly { value: ArchiveFormat; label: string }[] = [
  { value: "zip", label: "ZIP Archive (.zip — Universal)" },
  { value: "tar.gz", label: "TAR.GZ Compressed (.tar.gz — High Ratio)" },
  { value: "tar", label: "TAR Uncompressed (.tar — Tape Container)" },
];

export const FORMAT_CHOICE = { testId: "archives-format", label: "Archive Format", choices: ARCHIVE_FORMATS };

const ARCHIVE_SUFFIX = /(?:\.tar\.gz|\.tgz|\.tar|\.zip)$/i;

export { cleanPath } from "../../lib/paths";

/** The folder proposed for an extraction: the archive path without its archive suffix + "_extracted". */
export function extractionDestination(archivePath: string): string {
  return `${archivePath.replace(ARCHIVE_SUFFIX, "")}_extracted`;
}

/**
 * The output proposed when the first item is added: "archive.<format>" in the item's folder,
 * joined with the separator the item itself uses last ("/" or "\"), so a Linux path stays a
 * Linux path; an item with no separator gets "." + format appended instead.
 */
export function defaultOutputPath(item: string, format: ArchiveFormat): string {
  const cut = Math.max(item.lastIndexOf("/"), item.lastIndexOf("\\"));
  if (cut < 0) return `${item}.${format}`;
  return `${item.slice(0, cut)}${item.charAt(cut)}archive.${format}`;
}

/** The output path with its archive suffix (if any) replaced by the new format's. */
export function withFormatSuffix(outputPath: string, format: ArchiveFormat): string {
  if (outputPath === "") return outputPath;
  return outputPath.replace(ARCHIVE_SUFFIX, `.${format}`);
}

export function compressionLevelLabel(level: number): string {
  if (level === 0) return "Stored (0 - Fast)";
  if (level === 9) return "Ultra (9 - Maximum)";
  return `Level ${String(level)}`;
}

/** A CRC-32 as 8 lower-case hex digits. */
export function crcHex(crc: number): string {
  return (crc >>> 0).toString(16).padStart(8, "0");
}

/** "<lead> <N> items (<size>) in <ms> ms to <path>." for a finished extraction or creation. */
export function resultText(lead: string, result: ArchiveResult): string {
  return (
    `${lead} ${String(result.processed_entries)} items (${formatFileSize(result.total_bytes)}) ` +
    `in ${String(result.duration_ms)} ms to ${result.output_path}.`
  );
}

/** The back end's reasons for an existing file kept and for a TAR link. */
const KEPT_EXISTING = "already exists (overwrite is off)";
const LINK_REASONS = new Set(["symbolic link", "hard link"]);

/** The entries an extraction names as left out (none from a back end that names none). */
export function skippedEntries(result: ArchiveResult): SkippedEntry[] {
  return Array.isArray(result.skipped) ? result.skipped : [];
}

/**
 * The line under an extraction's result when entries were left out; null when none was. It says
 * why when every entry was left out for the same kind of reason (the list below names each).
 */
export function skippedText(result: ArchiveResult, overwrite: boolean): string | null {
  const skipped = result.skipped_entries;
  if (skipped <= 0) return null;
  const count = skipped === 1 ? "1 entry" : `${String(skipped)} entries`;
  const named = skippedEntries(result);
  const existing = `Skipped ${count}: existing files were kept (Overwrite Existing is off).`;
  const links = `Skipped ${count} (links are never extracted).`;
  if (named.length === 0) return overwrite ? links : existing;
  if (named.every((entry) => entry.reason === KEPT_EXISTING)) return existing;
  if (named.every((entry) => LINK_REASONS.has(entry.reason))) return links;
  return `Skipped ${count}, each named below with its reason.`;
}

/** Added to a failed extraction's error: what the stop may have left behind. */
export function partialExtractionText(destination: string): string {
  return `The destination ${destination} may hold the entries written before the failure.`;
}

/** The traversal line of an inspection: all entries pass, or how many the extraction refuses. */
export function traversalText(refused: number): string {
  if (refused === 0) return "All paths validated against traversal";
  if (refused === 1) return "1 unsafe entry path: extraction would stop there";
  return `${String(refused)} unsafe entry paths: extraction would stop at the first`;
}
