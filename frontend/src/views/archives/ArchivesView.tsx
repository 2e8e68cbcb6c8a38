// The Archives page: inspect a ZIP or TAR archive and extract it safely, or pack files and
// folders into a new archive. The two tabs share one error banner; all state lives here, so it
// survives switching tabs, and none of it outlives the page.

import { Archive, TriangleAlert } from "lucide-react";
import { useEffect, useRef, useState } from "react";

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
import type { ArchiveResult, ArchiveSummary } from "../../lib/types";
import {
  type ArchiveFormat,
  cleanPath,
  defaultOutputPath,
  extractionDestination,
  resultText,
  withFormatSuffix,
} from "./archiveText";
import CreateTab from "./CreateTab";
import ExtractTab from "./ExtractTab";

type Tab = "extract" | "create";

const TABS: readonly { id: Tab; label: string }[] = [
  { id: "extract", label: "Inspect & Extract" },
  { id: "create", label: "Create Archive" },
];

export default function ArchivesView() {
  const [tab, setTab] = useState<Tab>("extract");
  // The archive field keeps the text as typed (blanks and quotes included, so a path with a
  // blank can be typed); every use goes through the cleaned form.
  const [archiveInput, setArchiveInput] = useState("");
  const [inspection, setInspection] = useState<ArchiveSummary | null>(null);
  const [destination, setDestination] = useState("");
  const [overwrite, setOverwrite] = useState(false);
  const [extraction, setExtraction] = useState<ArchiveResult | null>(null);
  const [items, setItems] = useState<string[]>([]);
  const [itemInput, setItemInput] = useState("");
  const [outputPath, setOutputPath] = useState("");
  const [format, setFormat] = useState<ArchiveFormat>("zip");
  const [level, setLevel] = useState(6);
  const [creation, setCreation] = useState<ArchiveResult | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [inspecting, setInspecting] = useState(false);
  const [extracting, setExtracting] = useState(false);
  const [creating, setCreating] = useState(false);

  const archivePath = cleanPath(archiveInput);

  // Answers that arrive after the view was left must not touch its state. The field inspects on
  // every change, so only the newest inspection may show its answer.
  const live = useRef(true);
  const inspectGeneration = useRef(0);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  /** A background inspection (after an extraction) keeps the page's result and hides its failure. */
  const inspect = async (target: string, background = false) => {
    inspectGeneration.current += 1;
    const asked = inspectGeneration.current;
    const newest = () => live.current && inspectGeneration.current === asked;
    if (!background) {
      setError(null);
      setExtraction(null);
      setInspecting(true);
    }
    try {
      const summary = await inspect_archive(target);
      if (!newest()) return;
      setInspection(summary);
      setDestination((current) => (cleanPath(current) === "" ? extractionDestination(target) : current));
    } catch (failure) {
      if (newest() && !background) setError(errorMessage(failure));
    } finally {
      if (newest()) setInspecting(false);
    }
  };

  const changeArchive = (text: string) => {
    const target = cleanPath(text);
    setArchiveInput(text);
    setExtraction(null);
    setError(null);
    if (target === "") {
      inspectGeneration.current += 1;
      setInspection(null);
      setInspecting(false);
      return;
    }
    setDestination(extractionDestination(target));
    void inspect(target);
  };

  const inspectClicked = async () => {
    if (archivePath !== "") {
      await inspect(archivePath);
      return;
    }
    let chosen: string | null;
    try {
      chosen = await select_file({ title: "Select Archive File to Inspect", filters: [...fileFilterPresets.archive] });
    } catch (failure) {
      if (live.current) setError(errorMessage(failure));
      return;
    }
    if (chosen === null || !live.current) return;
    setArchiveInput(chosen);
    const target = cleanPath(chosen);
    if (target !== "") await inspect(target);
  };

  const extract = async () => {
    const target = archivePath;
    if (target === "") {
      setError("Please select or enter an archive path to extract.");
      return;
    }
    let destinationDir = cleanPath(destination);
    if (destinationDir === "") {
      destinationDir = extractionDestination(target);
      setDestination(destinationDir);
    }
    const inspected = inspection !== null;
    setError(null);
    setExtraction(null);
    setExtracting(true);
    try {
      const result = await extract_archive(target, {
        destination_dir: destinationDir,
        overwrite,
        max_uncompressed_bytes: null,
        max_compression_ratio: 100,
        password: null,
      });
      if (!live.current) return;
      setExtraction(result);
      if (!inspected) void inspect(target, true);
    } catch (failure) {
      if (live.current) setError(errorMessage(failure));
    } finally {
      if (live.current) setExtracting(false);
    }
  };

  /** Appends the paths not listed yet; the first one proposes the output file when none is set. */
  const appendItems = (paths: readonly string[]) => {
    const cleaned = paths.map(cleanPath).filter((path) => path !== "");
    const first = cleaned[0];
    if (first === undefined) return;
    setItems((current) => {
      const next = [...current];
      for (const path of cleaned) if (!next.includes(path)) next.push(path);
      return next;
    });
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
      if (chosen !== null && live.current) appendItems(chosen);
    } catch (failure) {
      console.warn("File dialog failed:", failure);
    }
  };

  const browseFolder = async () => {
    try {
      const chosen = await select_folder("Select Folder to Add to Archive");
      if (chosen !== null && live.current) appendItems([chosen]);
    } catch (failure) {
      console.warn("Folder dialog failed:", failure);
    }
  };

  const changeFormat = (next: ArchiveFormat) => {
    setFormat(next);
    setOutputPath((current) => withFormatSuffix(current, next));
  };

  const create = async () => {
    if (creating || items.length === 0 || outputPath.trim() === "") return;
    setError(null);
    setCreation(null);
    setCreating(true);
    try {
      const result = await create_archive({
        archive_format: format,
        source_paths: items,
        output_archive_path: outputPath.trim(),
        compression_level: level,
        password: null,
      });
      if (live.current) setCreation(result);
    } catch (failure) {
      if (live.current) setError(errorMessage(failure));
    } finally {
      if (live.current) setCreating(false);
    }
  };

  const chooseTab = (next: Tab) => {
    setTab(next);
    setError(null);
    if (next === "extract" && archivePath !== "") void inspect(archivePath);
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
              Native multi-format compression engine (ZIP, TAR, GZIP, 7z). Built-in active defenses: strict path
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
          <span data-testid="archives-error-message" className="min-w-0 flex-1 break-all">
            {error}
          </span>
          <button
            type="button"
            data-testid="archives-error-dismiss"
            onClick={() => {
              setError(null);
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
          destination={destination}
          onDestinationChange={setDestination}
          overwrite={overwrite}
          onOverwriteChange={setOverwrite}
          extracting={extracting}
          canExtract={archivePath !== ""}
          onExtract={() => void extract()}
          extractionText={extraction === null ? null : resultText("Extraction complete! Unpacked", extraction)}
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
