// What the Documents page keeps while the program runs (lib/viewStore): the tabs, the one source
// path that the inspect, split and rotate panels share, every panel's fields and last answer,
// and the one busy flag, error and notice of the PDF Suite; the CSV tab's and the office tab's
// fields, answers, busy flags and errors, each tab its own. The pauses are those in typing after
// which the outputs that follow a source are proposed again.

import type {
  CsvDeduplicateResult,
  CsvInspection,
  DocumentOperationResult,
  OfficeAdapterStatus,
  PdfInspection,
} from "../../lib/types";
import { createTypingPause } from "../../lib/typingPause";
import { createSingleRun, createViewStore } from "../../lib/viewStore";
import type { OfficeFormat } from "./officeText";
import type { Rotation } from "./pdfText";

export type DocumentsTab = "pdf" | "csv" | "office";
export type PdfTab = "inspect" | "split" | "merge" | "rotate";
export type PdfAction = "inspect" | "scrub" | "split" | "merge" | "rotate";
export type CsvAction = "inspect" | "deduplicate";

/** An inspection with the path it was made of (the scrub inspects its output, not the source). */
export interface ShownInspection {
  path: string;
  facts: PdfInspection;
}

export interface DocumentsState {
  tab: DocumentsTab;
  pdfTab: PdfTab;
  /** As typed (blanks and quotes included); shared by the inspect, split and rotate panels. */
  source: string;
  inspection: ShownInspection | null;
  busy: boolean;
  /** The action that holds the busy flag: its button shows its busy label. */
  running: PdfAction | null;
  error: string | null;
  notice: string | null;

  outputDir: string;
  /** The user typed or chose the folder: it no longer follows the source. */
  outputDirEdited: boolean;
  pageRanges: string;
  prefix: string;
  splitResult: DocumentOperationResult | null;

  mergeList: string[];
  mergeInput: string;
  mergeOutput: string;
  mergeResult: DocumentOperationResult | null;

  rotateOutput: string;
  /** The user typed or chose the output: it no longer follows the source. */
  rotateOutputEdited: boolean;
  rotation: Rotation;
  pagesText: string;
  rotateResult: DocumentOperationResult | null;

  /** The last answer of detect_office_adapters, for the office tab. */
  officeAdapters: OfficeAdapterStatus | null;

  /** As typed. */
  csvSource: string;
  csvOutput: string;
  /** The user typed or chose the output: it no longer follows the source. */
  csvOutputEdited: boolean;
  /** The last inspection, with the path it was made of; gone once the source names another. */
  csvInspection: ShownCsvInspection | null;
  /** Header names, in the order chosen; none means the whole row is the key. */
  csvKeyColumns: string[];
  csvTrim: boolean;
  csvCaseSensitive: boolean;
  csvBusy: boolean;
  csvRunning: CsvAction | null;
  csvError: string | null;
  csvResult: CsvDeduplicateResult | null;

  /** As typed. */
  officeSource: string;
  officeOutput: string;
  /** The user typed or chose the output: it no longer follows the source. */
  officeOutputEdited: boolean;
  officeFormat: OfficeFormat;
  officeBusy: boolean;
  officeError: string | null;
  officeResult: DocumentOperationResult | null;
}

export interface ShownCsvInspection {
  path: string;
  facts: CsvInspection;
}

export const documentsStore = createViewStore<DocumentsState>({
  tab: "pdf",
  pdfTab: "inspect",
  source: "",
  inspection: null,
  busy: false,
  running: null,
  error: null,
  notice: null,
  outputDir: "",
  outputDirEdited: false,
  pageRanges: "all",
  prefix: "split",
  splitResult: null,
  mergeList: [],
  mergeInput: "",
  mergeOutput: "",
  mergeResult: null,
  rotateOutput: "",
  rotateOutputEdited: false,
  rotation: 90,
  pagesText: "",
  rotateResult: null,
  officeAdapters: null,
  csvSource: "",
  csvOutput: "",
  csvOutputEdited: false,
  csvInspection: null,
  csvKeyColumns: [],
  csvTrim: true,
  csvCaseSensitive: false,
  csvBusy: false,
  csvRunning: null,
  csvError: null,
  csvResult: null,
  officeSource: "",
  officeOutput: "",
  officeOutputEdited: false,
  officeFormat: "docx",
  officeBusy: false,
  officeError: null,
  officeResult: null,
});

export const proposalPause = createTypingPause();
/** One PDF action at a time, its checks and questions included. */
export const pdfActionOnce = createSingleRun();

export const csvProposalPause = createTypingPause();
/** One CSV action at a time, its checks and questions included. */
export const csvActionOnce = createSingleRun();

export const officeProposalPause = createTypingPause();
/** One conversion at a time, its checks and question included. */
export const officeActionOnce = createSingleRun();
