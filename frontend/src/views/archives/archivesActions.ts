// What the Archives page does: inspect, extract and create, and the edits of its fields that
// propose other fields. Every action reads the page's state from archivesStore as it is when it
// runs and writes its answer there, so an answer that arrives while the page is away is shown
// on return. The archive field inspects what is typed after a pause in typing; such an
// inspection raises no toast (its failure shows in the banner only) and an answer for an older
// text is dropped. Before a command would replace files (an extraction with overwrite, a new
// archive over an existing file) the page asks.

import {
  create_archive,
  extract_archive,
  inspect_archive,
  select_file,
  select_files,
  select_folder,
} from "../../lib/commands";
import { fileFilterPresets } from "../../lib/fileFilters";
import { errorMessage } from "../../lib/ipc";
import { withNewPaths } from "../../lib/paths";
import { mayReplaceEntries, mayReplaceFile } from "../../lib/replaceGuard";
import type { ArchiveEntryInfo } from "../../lib/types";
import { type ArchiveFormat, cleanPath, defaultOutputPath, extractionDestination, withFormatSuffix } from "./archiveText";
import { type ArchivesTab, archivesStore, createOnce, extractOnce, inspectPause, inspectRequests } from "./archivesStore";

/** How an inspection was asked for: typing (quiet, after a pause), a click or a dialog, or after an extraction. */
type InspectCause = "typed" | "asked" | "background";

const setError = (error: string) => {
  archivesStore.set({ error });
};

/** The inspection on its way, while it is the newest: the value it was asked for and its number. */
let inFlight: { target: string; asked: number } | null = null;

/**
 * A background inspection (after an extraction) keeps the page's result and hides its failure.
 * One call per settled value: asking again for the value whose inspection is on its way (Enter
 * after the pause already asked, however slowly the path was typed) waits for that answer.
 */
async function inspect(target: string, cause: InspectCause): Promise<void> {
  inspectPause.cancel();
  if (cause !== "background" && inFlight !== null && inFlight.target === target
      && inspectRequests.isNewest(inFlight.asked)) {
    return;
  }
  const asked = inspectRequests.next();
  inFlight = { target, asked };
  const newest = () => inspectRequests.isNewest(asked);
  if (cause !== "background") {
    archivesStore.set({ error: null, failedExtractionAt: null, extraction: null, inspecting: true });
  }
  try {
    const summary = await inspect_archive(target, { quiet: cause === "typed" });
    if (!newest()) return;
    archivesStore.update((current) => ({
      inspection: summary,
      destination:
        !current.destinationEdited && cleanPath(current.destination) === ""
          ? extractionDestination(target)
          : current.destination,
    }));
  } catch (failure) {
    if (newest() && cause !== "background") archivesStore.set({ error: errorMessage(failure) });
  } finally {
    if (inFlight?.asked === asked) inFlight = null;
    if (newest()) archivesStore.set({ inspecting: false });
  }
}

/** The entries the archive at `target` holds: from the inspection shown, else asked for now. */
async function entriesOf(target: string): Promise<ArchiveEntryInfo[] | null> {
  const shown = archivesStore.get().inspection;
  if (shown !== null && shown.archive_path === target && Array.isArray(shown.entries)) return shown.entries;
  try {
    const summary = await inspect_archive(target, { quiet: true });
    return Array.isArray(summary.entries) ? summary.entries : null;
  } catch {
    // The extraction will meet the same failure and report it.
    return null;
  }
}

/** The archive as the field names it, without blanks and quotes around it. */
function archivePath(): string {
  return cleanPath(archivesStore.get().archiveInput);
}

export function changeArchive(text: string): void {
  const target = cleanPath(text);
  // Whatever was asked for the text before is out of date now.
  inspectRequests.next();
  archivesStore.update((current) => ({
    archiveInput: text,
    extraction: null,
    error: null,
    failedExtractionAt: null,
    inspecting: false,
    inspection: current.inspection !== null && current.inspection.archive_path === target ? current.inspection : null,
    destination: target !== "" && !current.destinationEdited ? extractionDestination(target) : current.destination,
  }));
  // The value shown already has its answer: typing back to it asks nothing.
  const current = archivesStore.get().inspection;
  if (target === "" || (current !== null && current.archive_path === target)) {
    inspectPause.cancel();
    return;
  }
  inspectPause.schedule(() => void inspect(target, "typed"));
}

/** A dialog or a drop chose the archive: it is inspected at once. */
export function archiveChosen(path: string): void {
  const target = cleanPath(path);
  if (target !== "") void inspect(target, "asked");
}

export function changeDestination(text: string): void {
  archivesStore.set({ destination: text, destinationEdited: text.trim() !== "" });
}

export async function inspectClicked(): Promise<void> {
  const typed = archivePath();
  if (typed !== "") {
    await inspect(typed, "asked");
    return;
  }
  let chosen: string | null;
  try {
    chosen = await select_file({ title: "Select Archive File to Inspect", filters: [...fileFilterPresets.archive] });
  } catch (failure) {
    setError(errorMessage(failure));
    return;
  }
  if (chosen === null) return;
  changeArchive(chosen);
  const target = cleanPath(chosen);
  if (target !== "") await inspect(target, "asked");
}

export const extract = () =>
  extractOnce(async () => {
    const target = archivePath();
    if (target === "") {
      setError("Please select or enter an archive path to extract.");
      return;
    }
    const { destination, overwrite, inspection } = archivesStore.get();
    let destinationDir = cleanPath(destination);
    if (destinationDir === "") {
      destinationDir = extractionDestination(target);
      archivesStore.set({ destination: destinationDir });
    }
    if (overwrite) {
      const entries = await entriesOf(target);
      const planned = (entries ?? []).map((entry) => ({ name: entry.path, isFile: !entry.is_directory }));
      if (!(await mayReplaceEntries(destinationDir, planned))) return;
    }
    const inspected = inspection !== null;
    archivesStore.set({
      error: null,
      failedExtractionAt: null,
      extraction: null,
      extracting: true,
      extractionOverwrite: overwrite,
    });
    try {
      const result = await extract_archive(target, {
        destination_dir: destinationDir,
        overwrite,
        max_uncompressed_bytes: null,
        max_compression_ratio: 100,
        password: null,
      });
      archivesStore.set({ extraction: result });
      if (!inspected) void inspect(target, "background");
    } catch (failure) {
      archivesStore.set({ error: errorMessage(failure), failedExtractionAt: destinationDir });
    } finally {
      archivesStore.set({ extracting: false });
    }
  });

/** Appends the paths not listed yet; the first one proposes the output file when none is set. */
function appendItems(paths: readonly string[]): void {
  const cleaned = paths.map(cleanPath).filter((path) => path !== "");
  const first = cleaned[0];
  if (first === undefined) return;
  archivesStore.update((current) => ({
    items: withNewPaths(current.items, cleaned),
    outputPath: current.outputPath.trim() === "" ? defaultOutputPath(first, current.format) : current.outputPath,
  }));
}

export function addTypedItem(text: string): void {
  appendItems([text]);
  archivesStore.set({ itemInput: "" });
}

export async function addOrBrowse(): Promise<void> {
  const { itemInput } = archivesStore.get();
  if (itemInput.trim() !== "") {
    addTypedItem(itemInput);
    return;
  }
  try {
    const chosen = await select_files({ title: "Browse and Select Files to Add to Archive" });
    if (chosen !== null) appendItems(chosen);
  } catch (failure) {
    console.warn("File dialog failed:", failure);
  }
}

export async function browseFolder(): Promise<void> {
  try {
    const chosen = await select_folder("Select Folder to Add to Archive");
    if (chosen !== null) appendItems([chosen]);
  } catch (failure) {
    console.warn("Folder dialog failed:", failure);
  }
}

export function removeItem(index: number): void {
  archivesStore.update((current) => ({ items: current.items.filter((_, position) => position !== index) }));
}

export function changeFormat(format: ArchiveFormat): void {
  archivesStore.update((current) => ({ format, outputPath: withFormatSuffix(current.outputPath, format) }));
}

export const create = () =>
  createOnce(async () => {
    const { items, outputPath, format, level } = archivesStore.get();
    const output = outputPath.trim();
    if (items.length === 0 || output === "") return;
    if (!(await mayReplaceFile(output, items))) return;
    archivesStore.set({ error: null, failedExtractionAt: null, creation: null, creating: true });
    try {
      const result = await create_archive({
        archive_format: format,
        source_paths: items,
        output_archive_path: output,
        compression_level: level,
        password: null,
      });
      archivesStore.set({ creation: result });
    } catch (failure) {
      setError(errorMessage(failure));
    } finally {
      archivesStore.set({ creating: false });
    }
  });

export function chooseTab(tab: ArchivesTab): void {
  archivesStore.set({ tab, error: null, failedExtractionAt: null });
  const target = archivePath();
  if (tab === "extract" && target !== "") void inspect(target, "asked");
}
