// What the Productivity & AI page's fields and buttons do, on productivityStore. Each action
// sets its busy flag and clears its tab's error, awaits its command and stores the answer or
// the failure text; busy flags are cleared in every case. Every call follows a click or an
// Enter, never a keystroke. A sync whose plan replaces or deletes files in the target asks
// first; a rename never replaces a file (the back end refuses a name that is taken).

import {
  analyze_document_intelligence,
  create_sync_plan,
  execute_bulk_rename,
  execute_folder_sync,
  inspect_email_file,
  preview_bulk_rename,
  select_files,
  undo_bulk_rename,
} from "../../lib/commands";
import { errorMessage } from "../../lib/ipc";
import { cleanPath, withNewPaths } from "../../lib/paths";
import { askToReplace } from "../../lib/replacePrompt";
import type { RenamePreview } from "../../lib/types";
import {
  type ProductivityState,
  type ProductivityTab,
  type SyncMode,
  actionOnce,
  productivityStore,
} from "./productivityStore";
import {
  AI_CONSENT_REQUIRED,
  RENAME_FILES_CHANGED,
  partialUndo,
  ruleKey,
  ruleOf,
  syncQuestion,
  undoneCount,
  undoneText,
} from "./productivityText";

const store = productivityStore;

export function chooseTab(tab: ProductivityTab): void {
  store.set({ tab });
}

// ---- Bulk renamer

/** A new list of targets discards the preview made for the old one. */
function setPaths(paths: string[]): void {
  store.set({ renamePaths: paths, renamePreview: null });
}

export function addTypedPath(): void {
  const { renameTyped, renamePaths } = store.get();
  const path = renameTyped.trim();
  if (path === "") return;
  store.set({ renameTyped: "" });
  if (!renamePaths.includes(path)) setPaths([...renamePaths, path]);
}

export async function addChosenFiles(): Promise<void> {
  try {
    const chosen = await select_files({ title: "Select Files for Bulk Renaming" });
    if (chosen === null) return;
    const paths = withNewPaths(store.get().renamePaths, chosen);
    if (paths.length !== store.get().renamePaths.length) setPaths(paths);
  } catch (failure) {
    store.set({ renameError: errorMessage(failure) });
  }
}

export function removePath(path: string): void {
  setPaths(store.get().renamePaths.filter((listed) => listed !== path));
}

export const previewRename = () =>
  actionOnce.renamer(async () => {
    const state = store.get();
    if (state.renamePaths.length === 0 || state.previewBusy || state.renameBusy) return;
    const paths = state.renamePaths;
    store.set({ previewBusy: true, renameError: null, renameSuccess: null });
    try {
      const preview = await preview_bulk_rename(paths, ruleOf(state));
      // The list changed while the preview was made: it is not this list's preview.
      if (store.get().renamePaths === paths) store.set({ renamePreview: preview, renamePreviewRule: ruleKey(state) });
    } catch (failure) {
      store.set({ renameError: errorMessage(failure), renamePreview: null });
    } finally {
      store.set({ previewBusy: false });
    }
  });

/** The preview shown, when it was made with the rule now in the fields; null otherwise. */
export function currentPreview(state: ProductivityState): RenamePreview | null {
  return state.renamePreview !== null && state.renamePreviewRule === ruleKey(state) ? state.renamePreview : null;
}

export const commitRename = () =>
  actionOnce.renamer(async () => {
    const state = store.get();
    const preview = currentPreview(state);
    if (preview === null || preview.collision_count > 0 || state.renameBusy || state.previewBusy) return;
    store.set({ renameBusy: true, renameError: null, renameSuccess: null });
    try {
      // The files are looked at again: a preview says what happens only while they are as they were.
      const fresh = await preview_bulk_rename(state.renamePaths, ruleOf(state), { quiet: true });
      if (JSON.stringify(fresh) !== JSON.stringify(preview)) {
        store.set({ renamePreview: fresh, renamePreviewRule: ruleKey(state), renameError: RENAME_FILES_CHANGED });
        return;
      }
      const manifest = await execute_bulk_rename(preview);
      store.set({ renameManifest: manifest, renamePaths: [], renamePreview: null, renamePartialUndo: null });
    } catch (failure) {
      store.set({ renameError: errorMessage(failure) });
    } finally {
      store.set({ renameBusy: false });
    }
  });

export const undoRename = () =>
  actionOnce.renamer(async () => {
    const { renameManifest: manifest, renameBusy } = store.get();
    if (manifest === null || renameBusy) return;
    store.set({ renameBusy: true, renameError: null, renameSuccess: null });
    try {
      const answer: unknown = await undo_bulk_rename(manifest);
      store.set({ renameManifest: null, renameSuccess: undoneText(undoneCount(answer) ?? manifest.count), renamePartialUndo: null });
    } catch (failure) {
      // The manifest stays: the entries renamed back are passed over when the undo is tried again.
      const text = errorMessage(failure);
      store.set({ renameError: text, renamePartialUndo: partialUndo(manifest, text) });
    } finally {
      store.set({ renameBusy: false });
    }
  });

// ---- Folder synchronisation

/** A plan names its folders: another folder makes it some other folders' plan, so it goes. */
export function changeSyncSource(text: string): void {
  store.set({ syncSource: text, syncPlan: null });
}

export function changeSyncTarget(text: string): void {
  store.set({ syncTarget: text, syncPlan: null });
}

export const planSync = () =>
  actionOnce.sync(async () => {
    const { syncSource, syncTarget, planBusy, syncBusy } = store.get();
    if (syncSource.trim() === "" || syncTarget.trim() === "" || planBusy || syncBusy) return;
    store.set({ planBusy: true, syncError: null, syncResult: null });
    try {
      store.set({ syncPlan: await create_sync_plan(syncSource, syncTarget) });
    } catch (failure) {
      store.set({ syncError: errorMessage(failure), syncPlan: null });
    } finally {
      store.set({ planBusy: false });
    }
  });

export function chooseSyncMode(mode: SyncMode): void {
  store.set({ syncMode: mode });
}

export const executeSync = () =>
  actionOnce.sync(async () => {
    const { syncPlan: plan, syncMode: mode, planBusy, syncBusy } = store.get();
    if (plan === null || planBusy || syncBusy) return;
    const question = syncQuestion(plan, mode);
    if (question !== null && !(await askToReplace(question))) return;
    store.set({ syncBusy: true, syncError: null, syncResult: null });
    try {
      const result = await execute_folder_sync(plan, mode);
      store.set({ syncResult: result, syncPlan: null });
    } catch (failure) {
      store.set({ syncError: errorMessage(failure) });
    } finally {
      store.set({ syncBusy: false });
    }
  });

// ---- E-mail

export const inspectEmail = () =>
  actionOnce.email(async () => {
    const { emailPath, emailBusy } = store.get();
    if (emailPath === "" || emailBusy) return;
    store.set({ emailBusy: true, emailError: null });
    try {
      store.set({ emailInspection: await inspect_email_file(emailPath) });
    } catch (failure) {
      store.set({ emailError: errorMessage(failure), emailInspection: null });
    } finally {
      store.set({ emailBusy: false });
    }
  });

// ---- Document intelligence

export function changeAiPath(text: string): void {
  store.set({ aiPath: text, aiError: null });
}

export const analyzeDocument = () =>
  actionOnce.ai(async () => {
    const { aiPath, aiOptIn, aiBusy } = store.get();
    const path = cleanPath(aiPath);
    if (path === "" || aiBusy) return;
    if (!aiOptIn) {
      store.set({ aiError: AI_CONSENT_REQUIRED });
      return;
    }
    store.set({ aiBusy: true, aiError: null });
    try {
      store.set({ aiReport: await analyze_document_intelligence(path, aiOptIn) });
    } catch (failure) {
      store.set({ aiError: errorMessage(failure), aiReport: null });
    } finally {
      store.set({ aiBusy: false });
    }
  });

export function dismissAiError(): void {
  store.set({ aiError: null });
}
