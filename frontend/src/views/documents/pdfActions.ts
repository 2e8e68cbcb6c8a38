// What the PDF Suite's fields and buttons do, on documentsStore. Each action does nothing while
// its required fields are blank or another action runs; it checks what the page can check
// first (an output that is the source is refused, an output that exists is replaced only when
// the user says so), then sets the busy flag, clears the error and the panel's last answer,
// awaits the call and stores the answer or the error text.
//
// The split folder and the rotated file follow the shared source (after a pause in typing; a
// chosen or dropped source at once) until the user edits them.

import {
  detect_office_adapters,
  inspect_pdf,
  merge_pdfs,
  rotate_pdf,
  scrub_pdf_metadata,
  select_files,
  split_pdf,
} from "../../lib/commands";
import { fileFilterPresets } from "../../lib/fileFilters";
import { errorMessage } from "../../lib/ipc";
import { cleanPath, samePath, withNewPaths } from "../../lib/paths";
import { mayReplaceFile, mayReplaceFiles } from "../../lib/replaceGuard";
import {
  type DocumentsState,
  type DocumentsTab,
  type PdfAction,
  type PdfTab,
  documentsStore,
  pdfActionOnce,
  proposalPause,
} from "./documentsStore";
import {
  MERGE_OUTPUT_IS_SOURCE,
  OUTPUT_IS_SOURCE,
  SOURCE_NAMES_NO_FILE,
  type SplitRequest,
  mergedPathFor,
  pagesFromText,
  rotatedPathFor,
  sanitizedPathFor,
  splitFolderFor,
  splitOutputPaths,
  splitOverwritesSource,
} from "./pdfText";

const store = documentsStore;

// ---- Tabs and the office adapters

/** Asks which office tools are there, for the office tab; a failure is only logged. */
export async function loadOfficeAdapters(): Promise<void> {
  try {
    store.set({ officeAdapters: await detect_office_adapters({ quiet: true }) });
  } catch (failure) {
    console.warn("Office adapter detection failed:", failure);
  }
}

export function chooseTab(tab: DocumentsTab): void {
  if (store.get().tab === tab) return;
  store.set({ tab });
  void loadOfficeAdapters();
}

export function choosePdfTab(pdfTab: PdfTab): void {
  store.set({ pdfTab, error: null, notice: null });
}

// ---- The shared source and the outputs that follow it

function proposeOutputs(): void {
  store.update((current) => {
    const source = cleanPath(current.source);
    return {
      outputDir: current.outputDirEdited ? current.outputDir : (splitFolderFor(source) ?? ""),
      rotateOutput: current.rotateOutputEdited ? current.rotateOutput : (rotatedPathFor(source) ?? ""),
    };
  });
}

export function changeSource(text: string): void {
  const source = cleanPath(text);
  store.update((current) => ({
    source: text,
    // The facts shown belong to another file once the path changes.
    inspection: current.inspection !== null && current.inspection.path === source ? current.inspection : null,
  }));
  proposalPause.schedule(proposeOutputs);
}

/** A dialog or a drop chose the source: the outputs follow it at once. */
export function chooseSource(): void {
  proposalPause.cancel();
  proposeOutputs();
}

export function changeOutputDir(text: string): void {
  store.set({ outputDir: text, outputDirEdited: text.trim() !== "" });
}

export function changeRotateOutput(text: string): void {
  store.set({ rotateOutput: text, rotateOutputEdited: text.trim() !== "" });
}

// ---- Running one action

type Answer = Partial<DocumentsState>;

/**
 * Runs `call` as the action `action`: nothing when another action runs; otherwise the busy
 * flag is set with `cleared` (the error and the panel's last answer), and the answer's patch or
 * the error text is stored.
 */
async function run(action: PdfAction, cleared: Answer, call: () => Promise<Answer>): Promise<void> {
  store.set({ ...cleared, busy: true, error: null, running: action });
  try {
    store.set(await call());
  } catch (failure) {
    store.set({ error: errorMessage(failure) });
  } finally {
    store.set({ busy: false, running: null });
  }
}

/**
 * The error shown by a check of the page itself, before anything is sent; the panel's last
 * answer (`cleared`) goes with it, so no earlier success stands beside the new error.
 */
function refuse(text: string, cleared: Answer): void {
  store.set({ ...cleared, error: text });
}

// ---- Inspect & Sanitize

export const inspect = () =>
  pdfActionOnce(async () => {
    const source = cleanPath(store.get().source);
    if (source === "" || store.get().busy) return;
    await run("inspect", { notice: null, inspection: null }, async () => ({
      inspection: { path: source, facts: await inspect_pdf(source) },
    }));
  });

export const scrub = () =>
  pdfActionOnce(async () => {
    const source = cleanPath(store.get().source);
    if (source === "" || store.get().busy) return;
    const output = sanitizedPathFor(source);
    if (output === null) {
      refuse(SOURCE_NAMES_NO_FILE, { notice: null });
      return;
    }
    if (samePath(output, source)) {
      refuse(OUTPUT_IS_SOURCE, { notice: null });
      return;
    }
    if (!(await mayReplaceFile(output))) return;
    await run("scrub", { notice: null }, async () => {
      await scrub_pdf_metadata({ source_pdf: source, output_pdf: output });
      // The scrub is done whatever the inspection of its output answers: both are shown.
      store.set({ notice: `Metadata scrubbed successfully. Saved to: ${output}` });
      return { inspection: { path: output, facts: await inspect_pdf(output) } };
    });
  });

// ---- Split Pages

/** The source's page count: from the inspection shown, else asked for quietly (null on failure). */
async function pageCountOf(source: string): Promise<number | null> {
  const shown = store.get().inspection;
  if (shown !== null && shown.path === source) return shown.facts.page_count;
  try {
    return (await inspect_pdf(source, { quiet: true })).page_count;
  } catch {
    // The split meets the same failure and reports it.
    return null;
  }
}

export const split = () =>
  pdfActionOnce(async () => {
    // A source typed just now moves the outputs that follow it before they are used.
    proposalPause.flush();
    const state = store.get();
    const request: SplitRequest = {
      sourcePdf: cleanPath(state.source),
      outputDir: cleanPath(state.outputDir),
      pageRanges: state.pageRanges.trim() === "" ? "all" : state.pageRanges.trim(),
      outputPrefix: state.prefix.trim() === "" ? undefined : state.prefix.trim(),
    };
    if (request.sourcePdf === "" || request.outputDir === "" || state.busy) return;
    const planned = splitOutputPaths(request, await pageCountOf(request.sourcePdf));
    if (planned !== null) {
      const onSource = planned.find((path) => samePath(path, request.sourcePdf));
      if (onSource !== undefined) {
        refuse(splitOverwritesSource(onSource), { splitResult: null });
        return;
      }
      if (!(await mayReplaceFiles(request.outputDir, planned))) return;
    }
    await run("split", { splitResult: null }, async () => ({
      splitResult: await split_pdf({
        source_pdf: request.sourcePdf,
        output_dir: request.outputDir,
        page_ranges: request.pageRanges,
        ...(request.outputPrefix === undefined ? {} : { output_prefix: request.outputPrefix }),
      }),
    }));
  });

// ---- Merge Documents

/** Appends the paths; the first of them proposes the output while it is empty. */
function appendToMerge(paths: readonly string[]): void {
  const cleaned = paths.map(cleanPath).filter((path) => path !== "");
  const first = cleaned[0];
  if (first === undefined) return;
  store.update((current) => ({
    mergeList: withNewPaths(current.mergeList, cleaned),
    mergeOutput: current.mergeOutput.trim() === "" ? (mergedPathFor(first) ?? "") : current.mergeOutput,
  }));
}

/** Adds the typed path; a path already listed leaves the list and the field as they are. */
export function addMergeInput(): void {
  const { mergeInput, mergeList } = store.get();
  const path = cleanPath(mergeInput);
  if (path === "" || mergeList.includes(path)) return;
  appendToMerge([path]);
  store.set({ mergeInput: "" });
}

export async function browseMergeFiles(): Promise<void> {
  try {
    const chosen = await select_files({ title: "Select Multiple PDF Documents", filters: [...fileFilterPresets.pdf] });
    if (chosen !== null) appendToMerge(chosen);
  } catch (failure) {
    console.warn("File dialog failed:", failure);
  }
}

/** Moves the row at `index` by `step` (-1 up, +1 down); a move past either end does nothing. */
export function moveMergeRow(index: number, step: -1 | 1): void {
  store.update((current) => {
    const target = index + step;
    const list = [...current.mergeList];
    const moved = list[index];
    const other = list[target];
    if (moved === undefined || other === undefined) return {};
    list[index] = other;
    list[target] = moved;
    return { mergeList: list };
  });
}

export function removeMergeRow(index: number): void {
  store.update((current) => ({ mergeList: current.mergeList.filter((_, position) => position !== index) }));
}

export const merge = () =>
  pdfActionOnce(async () => {
    const { mergeList, mergeOutput, busy } = store.get();
    const output = cleanPath(mergeOutput);
    if (mergeList.length < 2 || output === "" || busy) return;
    if (mergeList.some((path) => samePath(path, output))) {
      refuse(MERGE_OUTPUT_IS_SOURCE, { mergeResult: null });
      return;
    }
    if (!(await mayReplaceFile(output))) return;
    await run("merge", { mergeResult: null }, async () => ({
      mergeResult: await merge_pdfs({ source_pdfs: [...mergeList], output_pdf: output }),
    }));
  });

// ---- Rotate Pages

export const rotate = () =>
  pdfActionOnce(async () => {
    // A source typed just now moves the outputs that follow it before they are used.
    proposalPause.flush();
    const state = store.get();
    const source = cleanPath(state.source);
    const output = cleanPath(state.rotateOutput);
    if (source === "" || output === "" || state.busy) return;
    if (samePath(source, output)) {
      refuse(OUTPUT_IS_SOURCE, { rotateResult: null });
      return;
    }
    if (!(await mayReplaceFile(output))) return;
    await run("rotate", { rotateResult: null }, async () => ({
      rotateResult: await rotate_pdf({
        source_pdf: source,
        output_pdf: output,
        rotation_degrees: state.rotation,
        pages: pagesFromText(state.pagesText),
      }),
    }));
  });
