// What the Archives page keeps while the program runs (lib/viewStore): both tabs' inputs, the
// last inspection, extraction and creation, the shared error banner and the busy flags.
// `inspectRequests` drops late inspection answers (the path field inspects after each pause in
// typing); `inspectPause` is that pause.

import type { ArchiveResult, ArchiveSummary } from "../../lib/types";
import { createTypingPause } from "../../lib/typingPause";
import { createRequestCounter, createSingleRun, createViewStore, useStoreValue } from "../../lib/viewStore";
import type { ArchiveFormat } from "./archiveText";

export type ArchivesTab = "extract" | "create";

export interface ArchivesState {
  tab: ArchivesTab;
  /** As typed (blanks and quotes included, so a path with a blank can be typed). */
  archiveInput: string;
  inspection: ArchiveSummary | null;
  destination: string;
  /** The user typed or chose the destination: it no longer follows the archive path. */
  destinationEdited: boolean;
  overwrite: boolean;
  extraction: ArchiveResult | null;
  /** Whether the last extraction ran with overwrite on. */
  extractionOverwrite: boolean;
  items: string[];
  itemInput: string;
  outputPath: string;
  format: ArchiveFormat;
  level: number;
  creation: ArchiveResult | null;
  error: string | null;
  /** The destination of an extraction that failed, which may hold what was written before. */
  failedExtractionAt: string | null;
  inspecting: boolean;
  extracting: boolean;
  creating: boolean;
}

export const archivesStore = createViewStore<ArchivesState>({
  tab: "extract",
  archiveInput: "",
  inspection: null,
  destination: "",
  destinationEdited: false,
  overwrite: false,
  extraction: null,
  extractionOverwrite: false,
  items: [],
  itemInput: "",
  outputPath: "",
  format: "zip",
  level: 6,
  creation: null,
  error: null,
  failedExtractionAt: null,
  inspecting: false,
  extracting: false,
  creating: false,
});

export const inspectRequests = createRequestCounter();
export const inspectPause = createTypingPause();
export const extractOnce = createSingleRun();
export const createOnce = createSingleRun();

/** The whole state, for a tab that shows many of its fields; it renders again on every change. */
export function useArchivesState(): ArchivesState {
  return useStoreValue(archivesStore, (state) => state);
}
