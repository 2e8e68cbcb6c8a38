// What the Secure Erasure page keeps while the program runs (lib/viewStore): the targets, the
// last preflight report and the settings chosen for it, the two confirmation stages, the last
// shredding result with the verification answer of each of its certificates. A shredding run
// answers only when every file is done: its result lands here even when the user has gone to
// another view, and the executing flag still holds the buttons when they come back.

import type { DeletionPreview, SanitizationMediaType, SecureDeletionResult, ShreddingAlgorithm } from "../../lib/types";
import { createRequestCounter, createSingleRun, createViewStore } from "../../lib/viewStore";

export interface Remains {
  /** The targets of the run that still exist, in the order sent. */
  paths: string[];
  /** The inspection's lines naming what keeps them (entries left in place, mounts skipped). */
  notes: string[];
  /** How many targets the run was sent. */
  sent: number;
}

export interface DeletionState {
  /** The path being typed, exactly as typed. */
  pathInput: string;
  /** Paths to shred, each once, in the order added. */
  targets: string[];
  algorithm: ShreddingAlgorithm;
  mediaType: SanitizationMediaType;
  verifyPasses: boolean;
  renameBeforeDelete: boolean;

  preview: DeletionPreview | null;
  previewError: string | null;
  previewing: boolean;

  typedConfirmation: string;
  acknowledged: boolean;

  result: SecureDeletionResult | null;
  /**
   * What a finished run left on disk: the targets still there and why (a FIFO, a link or a
   * mount inside a folder keeps that folder); null until the check after the run answered.
   */
  remains: Remains | null;
  executionError: string | null;
  executing: boolean;

  /** The answer of `verify_deletion_certificate` by certificate id. */
  verifications: Readonly<Record<string, boolean>>;
  /** Certificate ids whose verification is under way. */
  verifying: readonly string[];
  /** The certificate whose JSON was copied last, while its "Copied" mark shows. */
  copiedId: string | null;
}

export const deletionStore = createViewStore<DeletionState>({
  pathInput: "",
  targets: [],
  algorithm: "Dod522022M",
  mediaType: "MagneticHdd",
  verifyPasses: true,
  renameBeforeDelete: true,

  preview: null,
  previewError: null,
  previewing: false,

  typedConfirmation: "",
  acknowledged: false,

  result: null,
  remains: null,
  executionError: null,
  executing: false,

  verifications: {},
  verifying: [],
  copiedId: null,
});

/**
 * Numbers the preflight requests; every change of the target list takes a number too, so only
 * the answer of the newest request for the list as it still is gets shown.
 */
export const preflightRequests = createRequestCounter();

export const preflightOnce = createSingleRun();
export const executeOnce = createSingleRun();
