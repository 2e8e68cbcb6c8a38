// What the Productivity & AI page keeps while the program runs (lib/viewStore): the active tab
// and each tab's fields, last answers, busy flags and error. The rename preview, the undo
// manifest and the sync plan are held exactly as the commands answered them and sent back
// unchanged. An undo manifest in particular outlives a visit to another view, so a rename can
// still be undone after the user looked elsewhere.

import type {
  DocumentIntelligenceReport,
  EmailInspection,
  RenamePreview,
  RenameUndoManifest,
  SyncExecutionResult,
  SyncPlan,
} from "../../lib/types";
import { createSingleRun, createViewStore } from "../../lib/viewStore";
import type { PartialUndo, RuleFields } from "./productivityText";

export type ProductivityTab = "renamer" | "sync" | "email" | "ai";
export type SyncMode = "mirror" | "update";

/** The rule's fields (see RuleFields) are held as typed. */
export interface ProductivityState extends RuleFields {
  tab: ProductivityTab;

  /** The path being typed, as typed. */
  renameTyped: string;
  /** The targets, each once, in the order added. */
  renamePaths: string[];
  renamePreview: RenamePreview | null;
  /** The rule the preview was made with (its JSON text): another rule makes it no preview of this one. */
  renamePreviewRule: string | null;
  renameManifest: RenameUndoManifest | null;
  renameError: string | null;
  renameSuccess: string | null;
  /** What the last undo did before it stopped, while its manifest is kept. */
  renamePartialUndo: PartialUndo | null;
  previewBusy: boolean;
  renameBusy: boolean;

  syncSource: string;
  syncTarget: string;
  syncMode: SyncMode;
  syncPlan: SyncPlan | null;
  syncResult: SyncExecutionResult | null;
  syncError: string | null;
  planBusy: boolean;
  syncBusy: boolean;

  emailPath: string;
  emailInspection: EmailInspection | null;
  emailError: string | null;
  emailBusy: boolean;

  aiPath: string;
  aiOptIn: boolean;
  aiReport: DocumentIntelligenceReport | null;
  aiError: string | null;
  aiBusy: boolean;
}

export const productivityStore = createViewStore<ProductivityState>({
  tab: "renamer",

  renameTyped: "",
  renamePaths: [],
  prefix: "",
  suffix: "",
  searchPattern: "",
  replaceWith: "",
  addNumbering: false,
  numberingStart: "1",
  numberingPadding: "3",
  lowercaseExtension: false,
  renamePreview: null,
  renamePreviewRule: null,
  renameManifest: null,
  renameError: null,
  renameSuccess: null,
  renamePartialUndo: null,
  previewBusy: false,
  renameBusy: false,

  syncSource: "",
  syncTarget: "",
  syncMode: "mirror",
  syncPlan: null,
  syncResult: null,
  syncError: null,
  planBusy: false,
  syncBusy: false,

  emailPath: "",
  emailInspection: null,
  emailError: null,
  emailBusy: false,

  aiPath: "",
  aiOptIn: true,
  aiReport: null,
  aiError: null,
  aiBusy: false,
});

/** One action of a tab at a time, its question included: a second click or Enter is ignored. */
export const actionOnce = {
  renamer: createSingleRun(),
  sync: createSingleRun(),
  email: createSingleRun(),
  ai: createSingleRun(),
};
