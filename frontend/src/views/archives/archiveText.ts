// The Archives page's text rules: path clean-up, the names it proposes (extraction folder,
// output archive), the labels of its controls and its result lines.

import { formatFileSize } from "../../lib/format";
import type { ArchiveResult } from "../../lib/types";

export type ArchiveFormat = "zip" | "tar.gz" | "tar";

export const ARCHIVE_FORMATS: readonly { value: ArchiveFormat; label: string }[] = [
  { value: "zip", label: "ZIP Archive (.zip — Universal)" },
  { value: "tar.gz", label: "TAR.GZ Compressed (.tar.gz — High Ratio)" },
  { value: "tar", label: "TAR Uncompressed (.tar — Tape Container)" },
];

export function isArchiveFormat(value: string): value is ArchiveFormat {
  return ARCHIVE_FORMATS.some((format) => format.value === value);
}

const QUOTES = new Set(['"', "'"]);

const ARCHIVE_SUFFIX = /(?:\.tar\.gz|\.tgz|\.tar|\.zip)$/i;

/** Trim, drop one quote at the start and one at the end (as pasted from a file manager), trim. */
export function cleanPath(text: string): string {
  let path = text.trim();
  if (path.length > 0 && QUOTES.has(path.charAt(0))) path = path.slice(1);
  if (path.length > 0 && QUOTES.has(path.charAt(path.length - 1))) path = path.slice(0, -1);
  return path.trim();
}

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
