// Cell texts of the audit table.

/** The timestamp as local date and time in the user's locale; the raw text when unreadable. */
export function localTimestamp(timestamp: string): string {
  const date = new Date(timestamp);
  return Number.isNaN(date.getTime()) ? timestamp : date.toLocaleString();
}

/** The first twelve characters of a hash link, then "...". */
export function shortHash(hash: string): string {
  return `${hash.slice(0, 12)}...`;
}

export function outcomeChipClass(outcome: string): string {
  if (outcome === "SUCCESS") return "border-emerald-800 bg-emerald-900 text-emerald-300";
  if (outcome === "PARTIAL") return "border-amber-800 bg-amber-900 text-amber-300";
  return "border-rose-800 bg-rose-900 text-rose-300";
}
