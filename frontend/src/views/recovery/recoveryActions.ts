// What the Recovery page's fields and buttons do, on recoveryStore. Each action sets its panel's
// busy flag, clears the panel's error (and, for imaging, carving and extraction, the previous
// result), awaits its command and stores the answer or the error text; the busy flag is cleared
// in every case. The storage lists are asked quietly: their failure goes to the console only.
//
// An acquisition asks before it replaces an existing image, unless checkpointing is on and a
// checkpoint lies beside it: that run continues the interrupted image (or, when the image no
// longer matches its checkpoint, starts that unfinished image over). An extraction never
// replaces a file (a clashing name gets a numeric suffix), so it asks nothing.

import {
  acquire_disk_image,
  analyze_partition_table,
  assess_storage_health,
  carve_disk_image,
  extract_carved_candidates,
  inspect_mobile_backup,
  list_storage_devices,
  list_storage_volumes,
} from "../../lib/commands";
import { copyText } from "../../lib/clipboard";
import { errorMessage } from "../../lib/ipc";
import { createTicker } from "../../lib/transientMark";
import { cleanPath } from "../../lib/paths";
import { mayReplaceFile, pathExists } from "../../lib/replaceGuard";
import type { RecoveryCandidate } from "../../lib/types";
import { type CopiedKey, imagingOnce, type RecoveryState, recoveryStore } from "./recoveryStore";
import {
  CARVING_SOURCE_REQUIRED,
  EXTRACTION_PATHS_REQUIRED,
  EXTRACTION_SELECTION_REQUIRED,
  HEALTH_PATH_REQUIRED,
  IMAGING_PATHS_REQUIRED,
  MOBILE_PATH_REQUIRED,
  PARTITION_PATH_REQUIRED,
  type RecoveryTab,
  type SignatureId,
  allCandidatesSelected,
  checkpointPathOf,
} from "./recoveryText";

const store = recoveryStore;

/** How long a copy button shows its tick. */
const COPIED_TICK_MS = 2000;
const copiedTick = createTicker(COPIED_TICK_MS);

export function chooseTab(tab: RecoveryTab): void {
  store.set({ tab });
}

export async function loadStorage(): Promise<void> {
  if (store.get().loadingStorage) return;
  store.set({ loadingStorage: true });
  try {
    const [devices, volumes] = await Promise.all([
      list_storage_devices({ quiet: true }),
      list_storage_volumes({ quiet: true }),
    ]);
    store.set({ devices, volumes });
  } catch (failure) {
    console.error("Failed to enumerate storage:", failure);
  } finally {
    store.set({ loadingStorage: false });
  }
}

// ---- Device buttons

export function imageDevice(path: string): void {
  store.set({ imagingSource: path, tab: "imaging" });
}

export function carveDevice(path: string): void {
  store.set({ carvingSource: path, tab: "carving" });
}

export function partitionsOfDevice(path: string): void {
  store.set({ partitionPath: path, tab: "partitions" });
  void analyzePartitions();
}

export function healthOfDevice(path: string): void {
  store.set({ healthPath: path, tab: "partitions" });
  void assessHealth();
}

// ---- Imaging

/** False when the user declined to replace the existing image. */
async function mayWriteImage(source: string, destination: string, checkpointing: boolean): Promise<boolean> {
  if (!(await pathExists(destination))) return true;
  if (checkpointing && (await pathExists(checkpointPathOf(destination)))) return true;
  return mayReplaceFile(destination, [source]);
}

export const acquireImage = () =>
  imagingOnce(async () => {
    const state = store.get();
    if (state.imagingBusy) return;
    const source = cleanPath(state.imagingSource);
    const destination = cleanPath(state.imagingDestination);
    if (source === "" || destination === "") {
      store.set({ imagingError: IMAGING_PATHS_REQUIRED, acquisition: null });
      return;
    }
    if (!(await mayWriteImage(source, destination, state.checkpointing))) return;
    const { blockSize, checkpointing } = store.get();
    store.set({ imagingBusy: true, imagingError: null, acquisition: null });
    try {
      const result = await acquire_disk_image({
        source_path: source,
        destination_path: destination,
        block_size_bytes: blockSize,
        enable_checkpointing: checkpointing,
      });
      // A result that says it failed is shown as the failure it is, never as a success card.
      if (!result.success) store.set({ imagingError: result.message });
      else store.set({ acquisition: result, carvingSource: result.destination_path });
    } catch (failure) {
      store.set({ imagingError: errorMessage(failure) });
    } finally {
      store.set({ imagingBusy: false });
    }
  });

export async function copyDigest(key: CopiedKey, digest: string): Promise<void> {
  if (!(await copyText(digest))) return;
  copiedTick.tick(
    () => store.set({ copied: key }),
    () => store.set({ copied: null }),
  );
}

// ---- Carving and the selection

export function toggleSignature(id: SignatureId): void {
  store.update((current) => ({
    signatures: current.signatures.includes(id)
      ? current.signatures.filter((chosen) => chosen !== id)
      : [...current.signatures, id],
  }));
}

export async function carveImage(): Promise<void> {
  const state = store.get();
  if (state.carvingBusy) return;
  const source = cleanPath(state.carvingSource);
  if (source === "") {
    store.set({ carvingError: CARVING_SOURCE_REQUIRED, carveReport: null });
    return;
  }
  store.set({ carvingBusy: true, carvingError: null, carveReport: null, selected: [] });
  try {
    const report = await carve_disk_image({
      source_path: source,
      signatures: [...state.signatures],
      max_file_size_bytes: state.maxCandidateSize,
      scan_start_offset: 0,
      scan_length_bytes: null,
    });
    store.set({ carveReport: report, selected: [...report.candidates] });
  } catch (failure) {
    store.set({ carvingError: errorMessage(failure) });
  } finally {
    store.set({ carvingBusy: false });
  }
}

/** Adds or removes one candidate (told apart by id); the selection keeps the report's order. */
export function toggleCandidate(candidate: RecoveryCandidate): void {
  store.update((current) => {
    if (current.selected.some((chosen) => chosen.id === candidate.id)) {
      return { selected: current.selected.filter((chosen) => chosen.id !== candidate.id) };
    }
    const chosen = new Set(current.selected.map((entry) => entry.id));
    chosen.add(candidate.id);
    const candidates = current.carveReport?.candidates ?? [];
    return { selected: candidates.filter((entry) => chosen.has(entry.id)) };
  });
}

/** All selected becomes none; anything else becomes all. */
export function toggleAllCandidates(): void {
  store.update((current) => {
    const candidates = current.carveReport?.candidates ?? [];
    return { selected: allCandidatesSelected(candidates, current.selected) ? [] : [...candidates] };
  });
}

// ---- Extraction

export async function extractSelected(): Promise<void> {
  const state = store.get();
  if (state.extractionBusy) return;
  const source = cleanPath(state.carvingSource);
  const folder = cleanPath(state.extractionFolder);
  if (source === "" || folder === "") {
    store.set({ extractionError: EXTRACTION_PATHS_REQUIRED, extraction: null });
    return;
  }
  if (state.selected.length === 0) {
    store.set({ extractionError: EXTRACTION_SELECTION_REQUIRED, extraction: null });
    return;
  }
  store.set({ extractionBusy: true, extractionError: null, extraction: null });
  try {
    const result = await extract_carved_candidates({
      source_path: source,
      destination_dir: folder,
      candidates: state.selected,
    });
    if (!result.success) store.set({ extractionError: result.message });
    else store.set({ extraction: result });
  } catch (failure) {
    store.set({ extractionError: errorMessage(failure) });
  } finally {
    store.set({ extractionBusy: false });
  }
}

// ---- Partitions, health and mobile backups

/** The store fields of a panel that runs one command on one typed path. */
interface PathPanel<A extends keyof RecoveryState> {
  path: "partitionPath" | "healthPath" | "mobilePath";
  busy: "partitionBusy" | "healthBusy" | "mobileBusy";
  error: "partitionError" | "healthError" | "mobileError";
  answer: A;
  /** The error shown when the path is blank. */
  required: string;
}

/** Runs the panel's command once on its path: the answer, or the error with no answer, lands in the store. */
async function runPathPanel<A extends keyof RecoveryState>(
  panel: PathPanel<A>,
  call: (path: string) => Promise<RecoveryState[A]>,
): Promise<void> {
  const state = store.get();
  if (state[panel.busy]) return;
  const path = cleanPath(state[panel.path]);
  if (path === "") {
    store.set({ [panel.error]: panel.required });
    return;
  }
  store.set({ [panel.busy]: true, [panel.error]: null });
  try {
    const answer = await call(path);
    store.set({ [panel.answer]: answer });
  } catch (failure) {
    store.set({ [panel.error]: errorMessage(failure), [panel.answer]: null });
  } finally {
    store.set({ [panel.busy]: false });
  }
}

export function analyzePartitions(): Promise<void> {
  return runPathPanel(
    {
      path: "partitionPath",
      busy: "partitionBusy",
      error: "partitionError",
      answer: "partitionReport",
      required: PARTITION_PATH_REQUIRED,
    },
    analyze_partition_table,
  );
}

export function assessHealth(): Promise<void> {
  return runPathPanel(
    { path: "healthPath", busy: "healthBusy", error: "healthError", answer: "healthReport", required: HEALTH_PATH_REQUIRED },
    assess_storage_health,
  );
}

export function inspectBackup(): Promise<void> {
  return runPathPanel(
    {
      path: "mobilePath",
      busy: "mobileBusy",
      error: "mobileError",
      answer: "mobileInspection",
      required: MOBILE_PATH_REQUIRED,
    },
    inspect_mobile_backup,
  );
}
