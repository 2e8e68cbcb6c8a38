// The PDF Suite's text rules: the outputs it proposes beside a source, the files a split will
// write (for the replace question and the source check), the pages text of a rotation, the
// labels of the inspection, the panels' fields and buttons, and the page's own refusals.
//
// A proposal is never the source itself, a folder or a root: a source without a final ".pdf"
// gets the suffix appended, and a source that names no file of its own (it ends with a
// separator, is a root, ".", "..") proposes nothing (null).

import { Combine, Eraser, Files, Plus, RotateCw, ScanSearch, Scissors } from "lucide-react";
import type { ComponentProps } from "react";

import type ActionButton from "../../components/ActionButton";
import type { PathInputProps } from "../../components/PathInput";
import type TextField from "../../components/TextField";
import { fileFilterPresets } from "../../lib/fileFilters";
import { fileNameOf } from "../../lib/paths";
import type { PdfInspection } from "../../lib/types";

export type Rotation = 90 | 180 | 270;

export const ROTATIONS: readonly { value: Rotation; label: string }[] = [
  { value: 90, label: "90° Clockwise" },
  { value: 180, label: "180° Half Turn" },
  { value: 270, label: "270° Clockwise (90° Counter-Clockwise)" },
];

const PDF_SUFFIX = /\.pdf$/i;

/** The source with its final ".pdf" (any case) replaced by `suffix`, or `suffix` appended. */
function besideSource(source: string, suffix: string): string | null {
  if (fileNameOf(source) === "") return null;
  return PDF_SUFFIX.test(source) ? source.replace(PDF_SUFFIX, suffix) : `${source}${suffix}`;
}

export function sanitizedPathFor(source: string): string | null {
  return besideSource(source, "_sanitized.pdf");
}

export function rotatedPathFor(source: string): string | null {
  return besideSource(source, "_rotated.pdf");
}

export function mergedPathFor(firstSource: string): string | null {
  return besideSource(firstSource, "_merged.pdf");
}

/**
 * The folder proposed for a split: the source's folder part (the text before its last "/" or
 * "\"); none for a bare file name, a file in the root, or a source that names no file.
 */
export function splitFolderFor(source: string): string | null {
  if (fileNameOf(source) === "") return null;
  const cut = Math.max(source.lastIndexOf("/"), source.lastIndexOf("\\"));
  if (cut < 0) return null;
  const folder = source.slice(0, cut);
  return /^[/\\]*$/.test(folder) || /^[A-Za-z]:$/.test(folder) ? null : folder;
}

/**
 * The `pages` of a rotation: the text cut at ",", each piece trimmed and read as a base-10
 * integer from its leading digits (a sign may come first; a piece without them is dropped,
 * what follows the digits is ignored). Null, meaning every page, when no number is left.
 */
export function pagesFromText(text: string): number[] | null {
  const pages: number[] = [];
  for (const piece of text.split(",")) {
    const digits = /^[+-]?\d+/.exec(piece.trim());
    if (digits !== null) pages.push(Number.parseInt(digits[0], 10));
  }
  return pages.length === 0 ? null : pages;
}

// ---- The files a split writes, named as the back end names them

const BLANKS = /^[ \t\n\r\f\v]+|[ \t\n\r\f\v]+$/g;
const MAX_PAGE_NUMBER = 4_294_967_295;

function trimBlanks(text: string): string {
  return text.replace(BLANKS, "");
}

/** An optional "+" and digits only, within 32 bits; null otherwise. */
function pageNumber(text: string): number | null {
  if (!/^\+?\d+$/.test(text)) return null;
  const value = Number(text.startsWith("+") ? text.slice(1) : text);
  return value <= MAX_PAGE_NUMBER ? value : null;
}

/** Whether the back end accepts the token; with no page count known, its form alone is checked. */
function tokenAccepted(token: string, pageCount: number | null): boolean {
  const dash = token.indexOf("-");
  if (dash < 0) {
    const page = pageNumber(token);
    return page !== null && (pageCount === null || (page >= 1 && page <= pageCount));
  }
  const first = pageNumber(trimBlanks(token.slice(0, dash)));
  const last = pageNumber(trimBlanks(token.slice(dash + 1)));
  if (first === null || last === null) return false;
  return pageCount === null || (first >= 1 && first <= last && last <= pageCount);
}

/** The file stem of a Linux path: its last component without its last extension. */
function fileStem(path: string): string {
  const name = path.slice(path.lastIndexOf("/") + 1);
  if (name === "." || name === "..") return name;
  const dot = name.lastIndexOf(".");
  return dot <= 0 ? name : name.slice(0, dot);
}

function joinName(folder: string, name: string): string {
  if (folder === "") return name;
  return folder.endsWith("/") ? `${folder}${name}` : `${folder}/${name}`;
}

export interface SplitRequest {
  sourcePdf: string;
  outputDir: string;
  /** As sent: trimmed, "all" when the field is blank. */
  pageRanges: string;
  /** As sent: undefined when the field is blank. */
  outputPrefix: string | undefined;
}

/**
 * The paths a split will write, in order: every page in per-page mode, else every range token
 * up to the first one the back end refuses (it stops there). Null when they cannot be told:
 * per-page mode without a page count.
 */
export function splitOutputPaths(request: SplitRequest, pageCount: number | null): string[] | null {
  const stem = fileStem(request.sourcePdf);
  const prefix = request.outputPrefix ?? (stem === "" ? "split" : stem);
  const ranges = trimBlanks(request.pageRanges);
  if (/^(all|each)$/i.test(ranges)) {
    if (pageCount === null) return null;
    return Array.from({ length: pageCount }, (_, index) =>
      joinName(request.outputDir, `${prefix}_page_${String(index + 1).padStart(3, "0")}.pdf`),
    );
  }
  const tokens = ranges
    .split(",")
    .map(trimBlanks)
    .filter((token) => token !== "");
  const paths: string[] = [];
  for (const [index, token] of tokens.entries()) {
    if (!tokenAccepted(token, pageCount)) break;
    const label = token.replaceAll("-", "_");
    const name =
      tokens.length === 1
        ? `${prefix}_${label}.pdf`
        : `${prefix}_part_${String(index + 1).padStart(2, "0")}_${label}.pdf`;
    paths.push(joinName(request.outputDir, name));
  }
  return paths;
}

// ---- The inspection's labels

/** "Contains Metadata" when an author or a creator is named, else "Scrubbed". */
export function privacyState(inspection: PdfInspection): string {
  const named = (value: string | null) => value !== null && value !== "";
  return named(inspection.author) || named(inspection.creator) ? "Contains Metadata" : "Scrubbed";
}

export function metadataValue(value: string | null): string {
  return value === null || value === "" ? "<empty>" : value;
}

export function durationText(durationMs: number): string {
  return `${String(durationMs)} ms`;
}

// ---- The panels' fields (what each asks for, and how a path field's dialog opens) and buttons

const PDF = fileFilterPresets.pdf;

export const PDF_FIELDS = {
  inspectSource: { testId: "documents-inspect-source", filters: PDF, placeholder: "/home/user/Documents/ConfidentialReport.pdf", dialogTitle: "Select PDF Document to Inspect" },
  splitSource: { testId: "documents-split-source", label: "Source PDF File", filters: PDF, placeholder: "/home/user/Docs/Document.pdf", dialogTitle: "Select PDF File to Split" },
  splitOutput: { testId: "documents-split-output", label: "Output Directory", mode: "folder", placeholder: "/home/user/Docs/SplitOutput", dialogTitle: "Select Output Directory for Split PDFs" },
  mergeAdd: { testId: "documents-merge-add", filters: PDF, placeholder: "Add PDF path (e.g. /home/user/Docs/Part1.pdf)", dialogTitle: "Select PDF to Add" },
  mergeOutput: { testId: "documents-merge-output", label: "Output Destination File", mode: "save", defaultName: "MergedDocument.pdf", filters: PDF, placeholder: "/home/user/Docs/MergedDocument.pdf", dialogTitle: "Save Merged PDF As" },
  rotateSource: { testId: "documents-rotate-source", label: "Source PDF File", filters: PDF, placeholder: "/home/user/Docs/Document.pdf", dialogTitle: "Select PDF File to Rotate" },
  rotateOutput: { testId: "documents-rotate-output", label: "Output PDF File", mode: "save", defaultName: "Document_Rotated.pdf", filters: PDF, placeholder: "/home/user/Docs/Document_Rotated.pdf", dialogTitle: "Save Rotated PDF As" },
} satisfies Record<string, Partial<PathInputProps>>;

export const PDF_TEXT_FIELDS = {
  splitRanges: { testId: "documents-split-ranges", label: "Page Ranges", hint: '"all" or "1-3, 5, 8-10"', placeholder: "all" },
  splitPrefix: { testId: "documents-split-prefix", label: "Filename Prefix", placeholder: "split" },
  rotatePages: { testId: "documents-rotate-pages", label: "Pages to Rotate (leave blank for all)", placeholder: "e.g. 1, 3, 5" },
} satisfies Record<string, Partial<ComponentProps<typeof TextField>>>;

/** The panels' buttons; each shows its busy label while its action holds the suite's busy flag. */
export const PDF_BUTTONS = {
  inspect: { testId: "documents-inspect", icon: ScanSearch, label: "Inspect", busyLabel: "Reading...", tone: "read" },
  scrub: { testId: "documents-scrub", icon: Eraser, label: "Scrub & Sanitize PDF" },
  split: { testId: "documents-split", icon: Scissors, label: "Split PDF", busyLabel: "Splitting..." },
  merge: { testId: "documents-merge", icon: Combine, label: "Merge PDFs", busyLabel: "Merging..." },
  mergeAdd: { testId: "documents-merge-add-button", icon: Plus, label: "Add", tone: "read" },
  mergeBrowse: { testId: "documents-merge-browse", icon: Files, label: "Browse Multiple...", title: "Browse and select multiple PDFs at once" },
  rotate: { testId: "documents-rotate", icon: RotateCw, label: "Rotate PDF", busyLabel: "Rotating..." },
} satisfies Record<string, Partial<ComponentProps<typeof ActionButton>>>;

// ---- The page's own refusals

export const SOURCE_NAMES_NO_FILE = "The source path names no file: choose a PDF file.";
export const OUTPUT_IS_SOURCE = "The output file is the source PDF: choose another output path.";
export const MERGE_OUTPUT_IS_SOURCE = "The output file is one of the PDFs to merge: choose another output path.";

export function splitOverwritesSource(path: string): string {
  return `The split would write ${path}, which is the source PDF: change the prefix or the output folder.`;
}
