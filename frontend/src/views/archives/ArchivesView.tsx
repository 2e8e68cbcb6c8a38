// The Archives page: inspect a ZIP or TAR archive and extract it safely, or pack files and
// folders into a new archive. The two tabs share one error banner. All state lives in
// archivesStore, so it survives switching tabs and leaving the page while the program runs.
//
// The archive field inspects what is typed after a pause in typing; such an inspection raises
// no toast (its failure shows in the banner only) and an answer for an older text is dropped.
// Before a command would replace files (an extraction with overwrite, a new archive over an
// existing file) the page asks.

import { Archive, TriangleAlert } from "lucide-react";

import {
  create_archive,
  extract_archive,
  inspect_archive,
  select_file,
  select_files,
  select_folder,
} from "../../lib/commands";
import TabButtons from "../../components/TabButtons";
import { fileFilterPresets } from "../../lib/fileFilters";
import { errorMessage } from "../../lib/ipc";
import { withNewPaths } from "../../lib/paths";
import { mayReplaceEntries, mayReplaceFile } from "../../lib/replaceGuard";
import type { ArchiveEntryInfo } from "../../lib/types";
import { useStoreField } from "../../lib/viewStore";
import {
  type ArchiveFormat,
  cleanPath,
  defaultOutputPath,
  extractionDestination,
  partialExtractionText,
  resultText,
  skippedText,
  withFormatSuffix,
} from "./archiveText";
import {
  type ArchivesTab,
  archivesStore,
  createOnce,
  extractOnce,
  inspectPause,
  inspectRequests,
} from "./archivesStore";
import CreateTab from "./CreateTab";
import ExtractTab from "./ExtractTab";

const TABS: readonly { id: ArchivesTab; label: string }[] = [
  { id: "extract", label: "Inspect & Extract" },
  { id: "create", label: "Create Archive" },
];

/** How an inspection was asked for: typing (quiet, after a pause), a click or a dialog, or after an extraction. */
type InspectCause = "typed" | "asked" | "background";

/** A background inspection (after an extraction) keeps the page's result and hides its failure. */
async function inspect(target: string, cause: InspectCause): Promise<void> {
  inspectPause.cancel();
  const asked = inspectRequests.next();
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

export default function ArchivesView() {
  const [tab, setTab] = useStoreField(archivesStore, "tab");
  const [archiveInput] = useStoreField(archivesStore, "archiveInput");
  const [inspection] = useStoreField(archivesStore, "inspection");
  const [destination] = useStoreField(archivesStore, "destination");
  const [overwrite, setOverwrite] = useStoreField(archivesStore, "overwrite");
  const [extraction] = useStoreField(archivesStore, "extraction");
  const [extractionOverwrite] = useStoreField(archivesStore, "extractionOverwrite");
  const [items, setItems] = useStoreField(archivesStore, "items");
  const [itemInput, setItemInput] = useStoreField(archivesStore, "itemInput");
  const [outputPath, setOutputPath] = useStoreField(archivesStore, "outputPath");
  const [format, setFormat] = useStoreField(archivesStore, "format");
  const [level, setLevel] = useStoreField(archivesStore, "level");
  const [creation] = useStoreField(archivesStore, "creation");
  const [error, setError] = useStoreField(archivesStore, "error");
  const [failedExtractionAt] = useStoreField(archivesStore, "failedExtractionAt");
  const [inspecting] = useStoreField(archivesStore, "inspecting");
  const [extracting] = useStoreField(archivesStore, "extracting");
  const [creating] = useStoreField(archivesStore, "creating");

  const archivePath = cleanPath(archiveInput);

  const changeArchive = (text: string) => {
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
      destination:
        target !== "" && !current.destinationEdited ? extractionDestination(target) : current.destination,
    }));
    if (target === "") {
      inspectPause.cancel();
      return;
    }
    inspectPause.schedule(() => void inspect(target, "typed"));
  };

  const changeDestination = (text: string) => {
    archivesStore.set({ destination: text, destinationEdited: text.trim() !== "" });
  };

  const inspectClicked = async () => {
    if (archivePath !== "") {
      await inspect(archivePath, "asked");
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
  };

  const extract = () =>
    extractOnce(async () => {
      const target = archivePath;
      if (target === "") {
        setError("Please select or enter an archive path to extract.");
        return;
      }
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
  const appendItems = (paths: readonly string[]) => {
    const cleaned = paths.map(cleanPath).filter((path) => path !== "");
    const first = cleaned[0];
    if (first === undefined) return;
    setItems((current) => withNewPaths(current, cleaned));
    setOutputPath((current) => (current.trim() === "" ? defaultOutputPath(first, format) : current));
  };

  const addTypedItem = (text: string) => {
    appendItems([text]);
    setItemInput("");
  };

  const addOrBrowse = async () => {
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
  };

  const browseFolder = async () => {
    try {
      const chosen = await select_folder("Select Folder to Add to Archive");
      if (chosen !== null) appendItems([chosen]);
    } catch (failure) {
      console.warn("Folder dialog failed:", failure);
    }
  };

  const changeFormat = (next: ArchiveFormat) => {
    setFormat(next);
    setOutputPath((current) => withFormatSuffix(current, next));
  };

  const create = () =>
    createOnce(async () => {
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

  const chooseTab = (next: ArchivesTab) => {
    setTab(next);
    archivesStore.set({ error: null, failedExtractionAt: null });
    if (next === "extract" && archivePath !== "") void inspect(archivePath, "asked");
  };

  return (
    <div data-testid="view-archives" className="mx-auto flex max-w-5xl flex-col gap-6 pb-12">
      <section className="flex flex-col gap-5 rounded-2xl border border-slate-800 bg-slate-900/60 p-6">
        <div className="flex items-start gap-4">
          <div className="flex h-12 w-12 shrink-0 items-center justify-center rounded-2xl bg-amber-800 text-amber-300 shadow-clay">
            <Archive aria-hidden="true" className="h-6 w-6" />
          </div>
          <div>
            <h2 className="text-xl font-bold text-white">Safe Archives &amp; Compression Workflows</h2>
            <p className="mt-1 text-sm text-slate-400">
              Native multi-format compression engine (ZIP, TAR, TAR.GZ). Built-in active defenses: strict path
              traversal block, symlink escape rejection, and automated zip-bomb compression ratio enforcement.
            </p>
          </div>
        </div>
        <TabButtons testIdPrefix="archives-tab" choices={TABS} chosen={tab} onChoose={chooseTab} />
      </section>

      {error !== null && (
        <div
          role="alert"
          data-testid="archives-error"
          className="flex items-start gap-3 rounded-xl border border-rose-800 bg-rose-950 px-4 py-2.5 text-sm text-rose-300"
        >
          <TriangleAlert aria-hidden="true" className="mt-0.5 h-4 w-4 shrink-0" />
          <span className="flex min-w-0 flex-1 flex-col gap-1">
            <span data-testid="archives-error-message" className="break-all">
              {error}
            </span>
            {failedExtractionAt !== null && (
              <span data-testid="archives-error-partial" className="break-all">
                {partialExtractionText(failedExtractionAt)}
              </span>
            )}
          </span>
          <button
            type="button"
            data-testid="archives-error-dismiss"
            onClick={() => {
              archivesStore.set({ error: null, failedExtractionAt: null });
            }}
            className="shrink-0 rounded-lg border border-rose-800 px-2 py-0.5 text-xs font-semibold text-rose-300 hover:bg-rose-900"
          >
            Dismiss
          </button>
        </div>
      )}

      {tab === "extract" ? (
        <ExtractTab
          archiveInput={archiveInput}
          onArchiveChange={changeArchive}
          inspecting={inspecting}
          onInspect={() => void inspectClicked()}
          onArchiveChosen={(path: string) => {
            const target = cleanPath(path);
            if (target !== "") void inspect(target, "asked");
          }}
          destination={destination}
          onDestinationChange={changeDestination}
          overwrite={overwrite}
          onOverwriteChange={setOverwrite}
          extracting={extracting}
          canExtract={archivePath !== ""}
          onExtract={() => void extract()}
          extractionText={extraction === null ? null : resultText("Extraction complete! Unpacked", extraction)}
          skippedText={extraction === null ? null : skippedText(extraction, extractionOverwrite)}
          summary={inspection}
        />
      ) : (
        <CreateTab
          itemInput={itemInput}
          onItemInputChange={setItemInput}
          onItemChosen={addTypedItem}
          onAddOrBrowse={() => void addOrBrowse()}
          onBrowseFolder={() => void browseFolder()}
          items={items}
          onRemove={(index) => {
            setItems((current) => current.filter((_, position) => position !== index));
          }}
          format={format}
          onFormatChange={changeFormat}
          level={level}
          onLevelChange={setLevel}
          outputPath={outputPath}
          onOutputChange={setOutputPath}
          creating={creating}
          onCreate={() => void create()}
          creationText={creation === null ? null : resultText("Archive created successfully! Packed", creation)}
        />
      )}
    </div>
  );
}
