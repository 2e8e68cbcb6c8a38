// The CSV tab's text rules: the outputs it proposes beside a source, the key shown for the
// chosen columns, the shape of the preview table, the tab's fields and buttons, and the page's
// own refusals.
//
// A proposal is never the source itself: a final ".csv" (any case) is replaced by the suffix,
// any other source gets the suffix appended, and a source that names no file of its own (it
// ends with a separator, is a root, ".", "..") proposes nothing (null).

import { ListFilter, ScanSearch } from "lucide-react";
import type { ComponentProps } from "react";

import type ActionButton from "../../components/ActionButton";
import type { PathInputProps } from "../../components/PathInput";
import { fileFilterPresets } from "../../lib/fileFilters";
import { fileNameOf } from "../../lib/paths";

export const PREVIEW_LIMIT = 25;

const CSV_SUFFIX = /\.csv$/i;

function besideSource(source: string, suffix: string): string | null {
  if (fileNameOf(source) === "") return null;
  return CSV_SUFFIX.test(source) ? source.replace(CSV_SUFFIX, suffix) : `${source}${suffix}`;
}

/** The output proposed when a source is given. */
export function cleanCsvPathFor(source: string): string | null {
  return besideSource(source, "_clean.csv");
}

/** The output proposed by an inspection that finds the output empty. */
export function deduplicatedCsvPathFor(source: string): string | null {
  return besideSource(source, "_deduplicated.csv");
}

/** The chosen columns with `header` added at the end, or taken out when it was chosen. */
export function toggledColumns(chosen: readonly string[], header: string): string[] {
  return chosen.includes(header) ? chosen.filter((name) => name !== header) : [...chosen, header];
}

export function activeKeyText(chosen: readonly string[]): string {
  return chosen.length === 0 ? "Entire Row (All Cols)" : chosen.join(", ");
}

/** How many columns the preview needs: the header's, or more where a row has more fields. */
export function previewWidth(headers: readonly string[], rows: readonly (readonly string[])[]): number {
  return rows.reduce((widest, row) => Math.max(widest, row.length), headers.length);
}

// ---- The tab's path fields (what each asks for and how its dialog opens) and buttons

const CSV = fileFilterPresets.csv;

export const CSV_FIELDS = {
  source: { testId: "documents-csv-source", filters: CSV, placeholder: "/home/user/Data/contacts.csv", dialogTitle: "Select CSV Dataset" },
  output: { testId: "documents-csv-output", label: "Output Clean CSV Destination", mode: "save", defaultName: "contacts_clean.csv", filters: CSV, placeholder: "/home/user/Data/contacts_clean.csv", dialogTitle: "Save Deduplicated CSV As" },
} satisfies Record<string, Partial<PathInputProps>>;

export const CSV_BUTTONS = {
  inspect: { testId: "documents-csv-inspect", icon: ScanSearch, label: "Inspect CSV", busyLabel: "Reading...", tone: "read" },
  deduplicate: { testId: "documents-csv-deduplicate", icon: ListFilter, label: "Deduplicate & Export CSV", busyLabel: "Processing..." },
} satisfies Record<string, Partial<ComponentProps<typeof ActionButton>>>;

// ---- The page's own refusals

export const CSV_OUTPUT_NAMES_NO_FILE = "The output path names no file: choose an output file.";
export const CSV_OUTPUT_IS_SOURCE = "The output file is the source CSV: choose another output path.";
