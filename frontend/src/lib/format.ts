// Small text formatters shared by the shell and the views.

const BYTE_UNITS = ["B", "KB", "MB", "GB", "TB"] as const;

/**
 * Bytes with a binary unit: 0 → "0 B", 1536 → "1.5 KB", 2097152 → "2 MB". The value is rounded
 * to two decimals with trailing zeros dropped; values of 1024^5 and more stay in TB.
 */
export function formatBytes(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return "0 B";
  const index = Math.min(Math.max(Math.floor(Math.log2(bytes) / 10), 0), BYTE_UNITS.length - 1);
  const value = bytes / 1024 ** index;
  return `${String(Number(value.toFixed(2)))} ${BYTE_UNITS[index] ?? "B"}`;
}

/** The first "_" replaced by a blank and each word's first letter in upper case. */
export function titleFromId(id: string): string {
  return id
    .replace("_", " ")
    .split(" ")
    .map((word) => (word === "" ? word : word.charAt(0).toUpperCase() + word.slice(1)))
    .join(" ");
}

/** A job type for the drawer: its first "_" replaced by a blank, in upper case. */
export function jobTypeLabel(jobType: string): string {
  return jobType.replace("_", " ").toUpperCase();
}

/** A text for any value shown on the page: never "undefined", "null" or "[object Object]". */
export function displayText(value: unknown): string {
  if (value === undefined || value === null) return "";
  if (typeof value === "string") return value;
  if (typeof value === "number" || typeof value === "boolean" || typeof value === "bigint") return String(value);
  try {
    return JSON.stringify(value) ?? "";
  } catch {
    return "";
  }
}

const SIZE_UNITS = ["Bytes", "KB", "MB", "GB", "TB"] as const;

/**
 * A file size for the file-tool views: 0 → "0 Bytes", 512 → "512 Bytes", 1536 → "1.5 KB". The
 * unit index is the whole part of log base 1024 (values of 1024^5 and more stay in TB), the value
 * is rounded to two decimals with trailing zeros dropped.
 */
export function formatFileSize(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return "0 Bytes";
  const index = Math.min(Math.max(Math.floor(Math.log2(bytes) / 10), 0), SIZE_UNITS.length - 1);
  const value = bytes / 1024 ** index;
  return `${String(Number(value.toFixed(2)))} ${SIZE_UNITS[index] ?? "Bytes"}`;
}

/** A count with the user's locale digit grouping; anything that is not a number shows as 0. */
export function formatCount(value: number): string {
  return (Number.isFinite(value) ? value : 0).toLocaleString();
}

/** A time stamp from the back end in the user's locale form; an unreadable one as it came. */
export function formatDateTime(iso: string): string {
  const date = new Date(iso);
  return Number.isNaN(date.getTime()) ? displayText(iso) : date.toLocaleString();
}
