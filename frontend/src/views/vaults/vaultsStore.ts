// What the Crypto Vaults page keeps while the program runs (lib/viewStore): the mode and tabs,
// each tab's fields (secrets included, exactly as typed), its busy flags and its latest result
// or error. The answer of a vault created while the page was away, recovery phrase included,
// is there on return: it is the only place that phrase is ever shown.

import type { FileCryptoReport, VaultCreateReport, VaultInspection, VaultUnlockReport } from "../../lib/types";
import { createTypingPause } from "../../lib/typingPause";
import { createRequestCounter, createSingleRun, createViewStore } from "../../lib/viewStore";
import type { FileTab } from "./FileCryptoTab";
import type { InspectionKind } from "./UnlockVaultTab";
import type { CipherValue } from "./vaultText";

export type VaultMode = "vault" | "file";
export type VaultTab = "create" | "unlock";

export interface CreateState {
  sources: string[];
  sourceInput: string;
  destination: string;
  cipher: CipherValue;
  passphrase: string;
  confirmation: string;
  recovery: boolean;
  result: VaultCreateReport | null;
  error: string | null;
  creating: boolean;
}

export interface UnlockState {
  vaultPath: string;
  secret: string;
  destination: string;
  /** The user typed or chose the folder: it no longer follows the vault path. */
  destinationEdited: boolean;
  showSecret: boolean;
  inspection: VaultInspection | null;
  result: VaultUnlockReport | null;
  error: string | null;
  inspecting: InspectionKind | null;
  unlocking: boolean;
}

export interface FileState {
  source: string;
  output: string;
  /** The user typed or chose the output: it no longer follows the source. */
  outputEdited: boolean;
  passphrase: string;
  result: FileCryptoReport | null;
  error: string | null;
  running: boolean;
}

export interface VaultsState {
  mode: VaultMode;
  vaultTab: VaultTab;
  fileTab: FileTab;
  create: CreateState;
  unlock: UnlockState;
  encryption: FileState;
  fileCipher: CipherValue;
  decryption: FileState;
}

const INITIAL_FILE: FileState = {
  source: "",
  output: "",
  outputEdited: false,
  passphrase: "",
  result: null,
  error: null,
  running: false,
};

export const vaultsStore = createViewStore<VaultsState>({
  mode: "vault",
  vaultTab: "create",
  fileTab: "encrypt",
  create: {
    sources: [],
    sourceInput: "",
    destination: "",
    cipher: "aes-256-gcm",
    passphrase: "",
    confirmation: "",
    recovery: true,
    result: null,
    error: null,
    creating: false,
  },
  unlock: {
    vaultPath: "",
    secret: "",
    destination: "",
    destinationEdited: false,
    showSecret: false,
    inspection: null,
    result: null,
    error: null,
    inspecting: null,
    unlocking: false,
  },
  encryption: INITIAL_FILE,
  fileCipher: "aes-256-gcm",
  decryption: INITIAL_FILE,
});

/** Moves on with every change of the vault path, so an inspection of an older path is dropped. */
export const vaultInspectRequests = createRequestCounter();
/** The pauses after which a typed path's proposal is made: vault path, encrypt and decrypt source. */
export const vaultPauses = { unlock: createTypingPause(), encrypt: createTypingPause(), decrypt: createTypingPause() };
/** Each tab's call runs once at a time. */
export const vaultRuns = {
  create: createSingleRun(),
  unlock: createSingleRun(),
  encrypt: createSingleRun(),
  decrypt: createSingleRun(),
};
