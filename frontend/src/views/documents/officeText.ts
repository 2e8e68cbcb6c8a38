// The office tab's text rules: the target formats in their groups, the output proposed for a
// source and a format, the file the back end will really write, the engine line and the
// adapter badge, the tab's path fields and button, and the page's own refusals.
//
// Extensions are those of the file name only (a "." in a folder name is no extension), read as
// the back end reads them: a name has one when a "." follows its first character; the
// extension is the last "." and what follows. A proposal is never the source itself, not even
// in another letter case (the back end refuses an output that is its source by the text, case
// ignored, when the output does not exist yet): a source already in the target format gets
// "_converted" before the new extension.

import { FileOutput } from "lucide-react";
import type { ComponentProps } from "react";

import type ActionButton from "../../components/ActionButton";
import type { PathInputProps } from "../../components/PathInput";
import { fileFilterPresets } from "../../lib/fileFilters";
import { fileNameOf, samePath } from "../../lib/paths";

export const OFFICE_FORMAT_GROUPS = [
  {
    label: "Word & Text Documents",
    choices: [
      { value: "docx", label: "Microsoft Word (.docx)" },
      { value: "doc", label: "Microsoft Word 97-2003 (.doc)" },
      { value: "rtf", label: "Rich Text Format (.rtf)" },
      { value: "odt", label: "OpenDocument Text (.odt)" },
      { value: "txt", label: "Plain Text (.txt)" },
      { value: "md", label: "Markdown Document (.md)" },
      { value: "html", label: "HTML Web Page (.html)" },
      { value: "pdf", label: "PDF Document (.pdf)" },
      { value: "epub", label: "EPUB eBook (.epub)" },
    ],
  },
  {
    label: "Spreadsheet & Tabular Data",
    choices: [
      { value: "xlsx", label: "Microsoft Excel (.xlsx)" },
      { value: "xls", label: "Microsoft Excel 97-2003 (.xls)" },
      { value: "ods", label: "OpenDocument Spreadsheet (.ods)" },
      { value: "csv", label: "Comma-Separated Values (.csv)" },
    ],
  },
  {
    label: "Presentations",
    choices: [
      { value: "pptx", label: "Microsoft PowerPoint (.pptx)" },
      { value: "ppt", label: "Microsoft PowerPoint 97-2003 (.ppt)" },
      { value: "odp", label: "OpenDocument Presentation (.odp)" },
    ],
  },
] as const;

export type OfficeFormat = (typeof OFFICE_FORMAT_GROUPS)[number]["choices"][number]["value"];

/** Where the file name's extension starts in `path`, or -1 when the name has none. */
function extensionStart(path: string): number {
  const name = fileNameOf(path);
  const dot = name.lastIndexOf(".");
  return dot > 0 ? path.length - name.length + dot : -1;
}

/** `path` with its extension replaced by `format`, or `format` appended; null for no file name. */
export function withFormat(path: string, format: OfficeFormat): string | null {
  if (fileNameOf(path) === "") return null;
  const dot = extensionStart(path);
  return `${dot < 0 ? path : path.slice(0, dot)}.${format}`;
}

/** Whether the back end would take `output` for the source itself (case ignored, as it may). */
function mayNameSource(output: string, source: string): boolean {
  return samePath(output.toLowerCase(), source.toLowerCase());
}

/**
 * `path` put into `format` for the source `source`: the extension replaced, or "_converted"
 * added before it where the result would name the source.
 */
export function outputInFormat(path: string, format: OfficeFormat, source: string): string | null {
  const output = withFormat(path, format);
  if (output === null || !mayNameSource(output, source)) return output;
  const dot = extensionStart(path);
  return `${dot < 0 ? path : path.slice(0, dot)}_converted.${format}`;
}

export function proposedOfficeOutput(source: string, format: OfficeFormat): string | null {
  return outputInFormat(source, format, source);
}

/** The file the conversion writes: the output, with "." and the format added when it has no extension. */
export function writtenOfficePath(output: string, format: OfficeFormat): string {
  return extensionStart(output) < 0 ? `${output}.${format}` : output;
}

/** "DOCX → PDF": the source's extension ("SOURCE" when it has an empty one) and the format. */
export function engineRoute(source: string, format: OfficeFormat): string {
  const name = fileNameOf(source);
  const from = name.slice(name.lastIndexOf(".") + 1).toUpperCase();
  return `${from === "" ? "SOURCE" : from} → ${format.toUpperCase()}`;
}

export const ENGINE_NOTE = " Built-In Native Offline Engine (No External LibreOffice Required)";
export const LIBREOFFICE_ENGINE_NOTE = " LibreOffice Suite (the built-in engine takes over if LibreOffice fails)";

/**
 * The targets LibreOffice exports from each kind of source where it keeps at least what the
 * built-in engine keeps (the back end routes by the same table); other pairs stay built in.
 * Every office source also exports to the image formats.
 */
const IMAGE_TARGETS = ["png", "jpg", "svg"] as const;
const LIBREOFFICE_TARGETS: readonly { sources: readonly string[]; targets: readonly string[] }[] = [
  { sources: ["docx", "odt", "rtf", "txt", "html", "htm"], targets: ["pdf", "docx", "doc", "odt", "rtf", ...IMAGE_TARGETS] },
  { sources: ["doc"], targets: ["pdf", "docx", "doc", "odt", "rtf", "txt", "html", ...IMAGE_TARGETS] },
  { sources: ["xls", "xlsx", "ods", "csv"], targets: ["pdf", "xlsx", "xls", "ods", "csv", "html", ...IMAGE_TARGETS] },
  { sources: ["ppt", "pptx", "odp"], targets: ["pdf", "pptx", "ppt", "odp", ...IMAGE_TARGETS] },
];

export type OfficeEngine = "libreoffice" | "native";

/**
 * The engine a conversion of `source` into `format` runs on: LibreOffice when the adapter
 * detection found it and it can export that target from the source's kind, else the built-in
 * engine. The source's kind is its file name's extension, letter case ignored.
 */
export function officeEngine(source: string, format: string, libreofficeAvailable: boolean): OfficeEngine {
  if (!libreofficeAvailable) return "native";
  const name = fileNameOf(source);
  const dot = name.lastIndexOf(".");
  const extension = dot > 0 ? name.slice(dot + 1).toLowerCase() : "";
  const target = format.toLowerCase();
  const kind = LIBREOFFICE_TARGETS.find((row) => row.sources.includes(extension));
  return kind !== undefined && kind.targets.includes(target) ? "libreoffice" : "native";
}

/** The text after "Engine for …:": the engine that will run. */
export function engineNote(engine: OfficeEngine): string {
  return engine === "libreoffice" ? LIBREOFFICE_ENGINE_NOTE : ENGINE_NOTE;
}

export function adapterBadge(libreofficeAvailable: boolean): string {
  return libreofficeAvailable
    ? "Built-In Native Engine + LibreOffice Suite Ready"
    : "Built-In Offline Engine Active (No External LibreOffice Required)";
}

// ---- The tab's path fields (what each asks for and how its dialog opens; the output's
// default name follows the format) and its button

const OFFICE = fileFilterPresets.office;
const SOURCE_KINDS = ".pdf, .docx, .doc, .xlsx, .pptx, .odt, .ods, .odp, .rtf, .txt, .html, .csv, .epub";

export const OFFICE_FIELDS = {
  source: { testId: "documents-office-source", label: `Source Document (${SOURCE_KINDS})`, filters: OFFICE, placeholder: "/home/user/Docs/FinancialReport.pdf", dialogTitle: "Select Document to Convert" },
  output: { testId: "documents-office-output", label: "Output Destination File", mode: "save", filters: OFFICE, placeholder: "/home/user/Docs/FinancialReport.docx", dialogTitle: "Save Converted Document As" },
} satisfies Record<string, Partial<PathInputProps>>;

export const CONVERT_BUTTON = {
  testId: "documents-office-convert",
  icon: FileOutput,
  label: "Convert Document",
  busyLabel: "Converting...",
} satisfies Partial<ComponentProps<typeof ActionButton>>;

// ---- The page's own refusals

export const OFFICE_OUTPUT_NAMES_NO_FILE = "The output path names no file: choose an output file.";
export const OFFICE_OUTPUT_IS_SOURCE = "The output file is the source document: choose another output path.";
