// What the Secure Erasure page's fields and buttons do, on deletionStore.
//
// A preflight report holds for the target list it was made for: adding or removing a target
// discards it with the last result, and a report that answers after the list changed is
// dropped. The list cannot change while a run is shredding it. The settings come with the
// report: its detected media class is selected whatever it is, `Unknown` included, so a
// certificate never names a medium nobody detected unless the user chooses it.

import {
  execute_secure_deletion,
  preview_secure_deletion,
  select_files,
  select_folder,
  verify_deletion_certificate,
} from "../../lib/commands";
import { copyText } from "../../lib/clipboard";
import { errorMessage } from "../../lib/ipc";
import { withNewPaths } from "../../lib/paths";
import { createTicker } from "../../lib/transientMark";
import type { DeletionCertificate } from "../../lib/types";
import { type DeletionState, deletionStore, executeOnce, preflightOnce, preflightRequests } from "./deletionStore";
import {
  ACKNOWLEDGEMENT_REQUIRED,
  FILES_DIALOG_TITLE,
  FOLDER_DIALOG_TITLE,
  phraseMatches,
  phraseMismatchText,
  remainNotes,
  shredOptions,
} from "./deletionText";

const store = deletionStore;

/** How long "Copied" shows on a certificate's copy button. */
export const COPIED_MS = 2500;

// ---- Targets

/** A changed target list: the report and result made for the old one are gone. */
function withTargets(targets: string[]): Partial<DeletionState> {
  preflightRequests.next();
  return {
    targets,
    preview: null,
    previewError: null,
    typedConfirmation: "",
    acknowledged: false,
    result: null,
    remains: null,
    executionError: null,
    verifications: {},
    copiedId: null,
  };
}

/** Appends the paths not listed yet; changes nothing when every one is listed. */
function addPaths(paths: readonly string[]): void {
  store.update((current) => {
    if (current.executing) return {};
    const added = withNewPaths(current.targets, paths);
    return added.length === current.targets.length ? {} : withTargets(added);
  });
}

export function changePathInput(text: string): void {
  store.set({ pathInput: text });
}

/** "Add Target": the typed path, trimmed, unless blank; the box is emptied. */
export function addTypedTarget(): void {
  const path = store.get().pathInput.trim();
  if (path === "" || store.get().executing) return;
  addPaths([path]);
  store.set({ pathInput: "" });
}

export async function addFolder(): Promise<void> {
  if (store.get().executing) return;
  try {
    const folder = await select_folder(FOLDER_DIALOG_TITLE);
    if (folder !== null) addPaths([folder]);
  } catch (failure) {
    console.error("Folder dialog error:", failure);
  }
}

export async function addFiles(): Promise<void> {
  if (store.get().executing) return;
  try {
    const files = await select_files(FILES_DIALOG_TITLE);
    if (files !== null) addPaths(files);
  } catch (failure) {
    console.error("Files dialog error:", failure);
  }
}

export function removeTarget(path: string): void {
  store.update((current) =>
    current.executing || !current.targets.includes(path)
      ? {}
      : withTargets(current.targets.filter((target) => target !== path)),
  );
}

/** Empties the list; the report and the result stay until a target is added. */
export function clearTargets(): void {
  store.update((current) => (current.executing ? {} : { targets: [] }));
}

// ---- Preflight

export const runPreflight = () =>
  preflightOnce(async () => {
    const state = store.get();
    if (state.previewing || state.executing) return;
    const targets = [...state.targets];
    const asked = preflightRequests.next();
    store.set({
      previewing: true,
      previewError: null,
      preview: null,
      typedConfirmation: "",
      acknowledged: false,
      executionError: null,
    });
    try {
      const preview = await preview_secure_deletion(targets);
      if (preflightRequests.isNewest(asked)) store.set({ preview, mediaType: preview.detected_media_type });
    } catch (failure) {
      if (preflightRequests.isNewest(asked)) store.set({ previewError: errorMessage(failure) });
    } finally {
      store.set({ previewing: false });
    }
  });

// ---- Shredding

export const executeShredding = () =>
  executeOnce(async () => {
    const state = store.get();
    if (state.preview === null || state.executing || state.previewing) return;
    if (!state.acknowledged) {
      store.set({ executionError: ACKNOWLEDGEMENT_REQUIRED });
      return;
    }
    const phrase = state.preview.confirmation_phrase;
    if (!phraseMatches(state.typedConfirmation, phrase)) {
      store.set({ executionError: phraseMismatchText(phrase) });
      return;
    }
    const options = shredOptions(state);
    store.set({ executing: true, executionError: null, result: null, remains: null, verifications: {}, copiedId: null });
    try {
      const result = await execute_secure_deletion(options);
      // The answer is shown together with what is still on disk, never as a bare success first.
      const remains = result.success ? await whatRemains(options.targets) : null;
      preflightRequests.next();
      store.set({ result, remains, targets: [], preview: null, typedConfirmation: "", acknowledged: false });
    } catch (failure) {
      store.set({ executionError: errorMessage(failure) });
    } finally {
      store.set({ executing: false });
    }
  });

/**
 * Looks again (read-only) at the targets a run was sent: a folder holding a FIFO, a link or a
 * mount keeps them and so stays, and so does anything that could not be removed. The answer
 * lists the targets still there; when the look itself fails the run's own answer stands alone.
 */
async function whatRemains(targets: readonly string[]): Promise<DeletionState["remains"]> {
  try {
    const after = await preview_secure_deletion([...targets], { quiet: true });
    const there = new Set(after.targets.map((target) => target.path));
    return { paths: targets.filter((target) => there.has(target)), notes: remainNotes(after.warnings), sent: targets.length };
  } catch {
    return null;
  }
}

// ---- Certificates

/** Sends the certificate back exactly as it was received and keeps the answer under its id. */
export async function verifyCertificate(certificate: DeletionCertificate): Promise<void> {
  const id = certificate.certificate_id;
  if (store.get().verifying.includes(id)) return;
  store.update((current) => ({ verifying: [...current.verifying, id] }));
  try {
    const valid = await verify_deletion_certificate(certificate);
    store.update((current) => ({ verifications: { ...current.verifications, [id]: valid } }));
  } catch (failure) {
    console.error("Certificate verification error", failure);
  } finally {
    store.update((current) => ({ verifying: current.verifying.filter((entry) => entry !== id) }));
  }
}

const copiedTick = createTicker(COPIED_MS);

export async function copyCertificate(certificate: DeletionCertificate, json: string): Promise<void> {
  if (!(await copyText(json))) return;
  const id = certificate.certificate_id;
  copiedTick.tick(
    () => store.set({ copiedId: id }),
    () => {
      if (store.get().copiedId === id) store.set({ copiedId: null });
    },
  );
}
