// The Crypto Vaults page: create a vault from files and folders (with an optional recovery
// phrase), inspect and unlock one, or encrypt and decrypt a single file. All state lives in
// vaultsStore, so it survives switching modes and tabs and leaving the page while the program
// runs: the recovery phrase of a new vault is shown with its result and is never asked for again.
//
// Passphrases and secrets are sent exactly as typed; trimming serves only the "is it blank"
// checks. Keys are derived from the exact text, so a passphrase with a trailing blank must reach
// the back end the same way on every tab or the vault could not be opened from here.
//
// A proposed output (the unlock folder, the encrypted or decrypted file) follows its source as
// typed, after a pause in typing, until the user edits the output. Before a command would
// replace files (a vault, an output file, files in the unlock folder) the page asks.

import { ShieldEllipsis } from "lucide-react";

import {
  create_vault,
  decrypt_file,
  encrypt_file,
  inspect_vault,
  select_files,
  select_folder,
  unlock_vault,
} from "../../lib/commands";
import { errorMessage, failureText } from "../../lib/ipc";
import { mayReplaceEntries, mayReplaceFile, pathExists } from "../../lib/replaceGuard";
import type { VaultFileEntry } from "../../lib/types";
import { withNewPaths } from "../../lib/paths";
import { useTransientMark } from "../../lib/transientMark";
import { useStoreValue } from "../../lib/viewStore";
import { copyText } from "../../lib/clipboard";
import TabButtons from "../../components/TabButtons";
import ViewHeader from "../../components/ViewHeader";
import CreateVaultTab from "./CreateVaultTab";
import FileCryptoTab, { type FileTab } from "./FileCryptoTab";
import type { CopyState } from "./RecoveryPhrasePanel";
import UnlockVaultTab, { type InspectionKind } from "./UnlockVaultTab";
import {
  createProblem,
  decryptProblem,
  decryptedPathFor,
  encryptProblem,
  encryptedPathFor,
  isBlank,
  unlockFolderFor,
  unlockProblem,
  vaultForFiles,
  vaultForFolder,
} from "./vaultText";
import type { CreateState, FileState, UnlockState, VaultMode, VaultTab } from "./vaultsStore";
import { vaultInspectRequests, vaultPauses, vaultRuns, vaultsStore } from "./vaultsStore";

const MODES: readonly { id: VaultMode; label: string }[] = [
  { id: "vault", label: "Encrypted Vaults (.qrvv)" },
  { id: "file", label: "Standalone File Encryption (.enc)" },
];
const VAULT_TABS: readonly { id: VaultTab; label: string }[] = [
  { id: "create", label: "Create New Vault (.qrvv)" },
  { id: "unlock", label: "Inspect & Unlock Vault" },
];
const FILE_TABS: readonly { id: FileTab; label: string }[] = [
  { id: "encrypt", label: "Encrypt File (.enc)" },
  { id: "decrypt", label: "Decrypt File (.enc)" },
];
const BADGES = ["Argon2id 64MB", "BIP-39 Mnemonic", "Zeroize Memory"] as const;

const COPY_FEEDBACK_MS = 2500;

const updateCreate = (change: (current: CreateState) => Partial<CreateState>) => {
  vaultsStore.update((current) => ({ create: { ...current.create, ...change(current.create) } }));
};
const patchCreate = (patch: Partial<CreateState>) => {
  updateCreate(() => patch);
};
const updateUnlock = (change: (current: UnlockState) => Partial<UnlockState>) => {
  vaultsStore.update((current) => ({ unlock: { ...current.unlock, ...change(current.unlock) } }));
};
const patchUnlock = (patch: Partial<UnlockState>) => {
  updateUnlock(() => patch);
};
const setMode = (mode: VaultMode) => {
  vaultsStore.set({ mode });
};
const setVaultTab = (vaultTab: VaultTab) => {
  vaultsStore.set({ vaultTab });
};
const setFileTab = (fileTab: FileTab) => {
  vaultsStore.set({ fileTab });
};

const FILE_TAB_PARTS = {
  encrypt: { key: "encryption", propose: encryptedPathFor },
  decrypt: { key: "decryption", propose: decryptedPathFor },
} as const;

const patchFile = (tab: FileTab, patch: Partial<FileState>) => {
  const { key } = FILE_TAB_PARTS[tab];
  vaultsStore.update((current) => ({ [key]: { ...current[key], ...patch } }));
};

/** The output follows the source until the user edits it; a source with no proposal blanks it. */
const proposeFileOutput = (tab: FileTab) => {
  const { key, propose } = FILE_TAB_PARTS[tab];
  const state = vaultsStore.get()[key];
  if (state.outputEdited) return;
  patchFile(tab, { output: propose(state.source.trim()) ?? "" });
};

/** The unlock folder follows the vault path until the user edits it. */
const proposeUnlockFolder = () => {
  const { unlock } = vaultsStore.get();
  if (unlock.destinationEdited) return;
  patchUnlock({ destination: unlockFolderFor(unlock.vaultPath.trim()) ?? "" });
};

/** The files a vault holds, for the replace check: from the manifest shown, else read with the secret. */
async function vaultEntries(vaultPath: string, secret: string): Promise<VaultFileEntry[] | null> {
  const shown = vaultsStore.get().unlock.inspection;
  if (shown?.files != null && shown.vault_path === vaultPath) return shown.files;
  try {
    const inspection = await inspect_vault(vaultPath, secret, { quiet: true });
    return inspection.files ?? null;
  } catch {
    // The unlock will meet the same failure and report it.
    return null;
  }
}

export default function VaultsView() {
  const { mode, vaultTab, fileTab, create, unlock, encryption, fileCipher, decryption } = useStoreValue(
    vaultsStore,
    (state) => state,
  );

  // Only the copy feedback belongs to this view's life; everything else is in the store.
  const [copyOutcome, showCopyOutcome, clearCopyOutcome] =
    useTransientMark<Exclude<CopyState, "idle">>(COPY_FEEDBACK_MS);
  const copyState: CopyState = copyOutcome ?? "idle";

  // ---- create tab

  const addTypedSource = () => {
    const path = create.sourceInput.trim();
    if (path === "") return;
    updateCreate((current) => ({ sources: withNewPaths(current.sources, [path]), sourceInput: "" }));
  };

  const addFolder = async () => {
    let chosen: string | null;
    try {
      chosen = await select_folder("Select Directory to Add to Vault");
    } catch (failure) {
      patchCreate({ error: `Could not open folder dialog: ${failureText(failure)}` });
      return;
    }
    if (chosen === null) return;
    const folder = chosen;
    updateCreate((current) => ({
      sources: withNewPaths(current.sources, [folder]),
      error: null,
      destination: isBlank(current.destination) ? vaultForFolder(folder) : current.destination,
    }));
  };

  const addFiles = async () => {
    let chosen: string[] | null;
    try {
      chosen = await select_files({ title: "Select Multiple Files for Vault" });
    } catch (failure) {
      patchCreate({ error: `Could not open file dialog: ${failureText(failure)}` });
      return;
    }
    const first = chosen?.[0];
    if (chosen === null || first === undefined) return;
    const files = chosen;
    updateCreate((current) => ({
      sources: withNewPaths(current.sources, files),
      error: null,
      destination: isBlank(current.destination) ? vaultForFiles(first) : current.destination,
    }));
  };

  const createVault = () =>
    vaultRuns.create(async () => {
      const state = vaultsStore.get().create;
      if (state.creating) return;
      const problem = createProblem(state);
      if (problem !== null) {
        patchCreate({ error: problem });
        return;
      }
      const output = state.destination.trim();
      if (!(await mayReplaceFile(output, state.sources))) return;
      patchCreate({ error: null, result: null, creating: true });
      clearCopyOutcome();
      try {
        const result = await create_vault({
          source_paths: [...state.sources],
          output_vault_path: output,
          passphrase: state.passphrase,
          cipher: state.cipher,
          generate_recovery_phrase: state.recovery,
        });
        patchCreate({ result });
      } catch (failure) {
        patchCreate({ error: errorMessage(failure) });
      } finally {
        patchCreate({ creating: false });
      }
    });

  const copyPhrase = async () => {
    const phrase = create.result?.bip39_recovery_phrase;
    if (phrase === null || phrase === undefined) return;
    showCopyOutcome((await copyText(phrase, "Copy of the recovery phrase")) ? "copied" : "failed");
  };

  // ---- unlock tab

  const changeVaultPath = (text: string) => {
    vaultInspectRequests.next();
    patchUnlock({ vaultPath: text, inspection: null, result: null, error: null, inspecting: null });
    vaultPauses.unlock.schedule(proposeUnlockFolder);
  };

  const chooseVaultPath = () => {
    vaultPauses.unlock.cancel();
    proposeUnlockFolder();
  };

  const inspect = async (kind: InspectionKind) => {
    const state = vaultsStore.get().unlock;
    if (state.inspecting !== null) return;
    const vaultPath = state.vaultPath.trim();
    const secret = kind === "preview" && !isBlank(state.secret) ? state.secret : null;
    if (vaultPath === "" || (kind === "preview" && secret === null)) return;
    const asked = vaultInspectRequests.next();
    const newest = () => vaultInspectRequests.isNewest(asked);
    patchUnlock({ error: null, inspecting: kind });
    try {
      const inspection = await inspect_vault(vaultPath, secret);
      if (newest()) patchUnlock({ inspection });
    } catch (failure) {
      if (newest()) patchUnlock({ inspection: null, error: errorMessage(failure) });
    } finally {
      if (newest()) patchUnlock({ inspecting: null });
    }
  };

  const unlockVault = () =>
    vaultRuns.unlock(async () => {
      const state = vaultsStore.get().unlock;
      if (state.unlocking) return;
      const problem = unlockProblem(state.vaultPath, state.destination, state.secret);
      if (problem !== null) {
        patchUnlock({ error: problem });
        return;
      }
      const vaultPath = state.vaultPath.trim();
      const destination = state.destination.trim();
      // The manifest costs a key derivation: only read it when the folder is there at all.
      if (await pathExists(destination)) {
        const files = await vaultEntries(vaultPath, state.secret);
        const planned = (files ?? []).map((file) => ({ name: file.relative_path, isFile: file.is_file }));
        if (!(await mayReplaceEntries(destination, planned))) return;
      }
      patchUnlock({ error: null, result: null, unlocking: true });
      try {
        const result = await unlock_vault({
          vault_path: vaultPath,
          destination_dir: destination,
          passphrase_or_recovery_phrase: state.secret,
        });
        patchUnlock({ result });
      } catch (failure) {
        patchUnlock({ error: errorMessage(failure) });
      } finally {
        patchUnlock({ unlocking: false });
      }
    });

  // ---- file tabs

  const changeFileSource = (tab: FileTab, text: string) => {
    patchFile(tab, { source: text });
    vaultPauses[tab].schedule(() => {
      proposeFileOutput(tab);
    });
  };

  const chooseFileSource = (tab: FileTab) => {
    vaultPauses[tab].cancel();
    proposeFileOutput(tab);
  };

  const runFileTab = (tab: FileTab) =>
    vaultRuns[tab](async () => {
      const state = vaultsStore.get()[FILE_TAB_PARTS[tab].key];
      const patch = (change: Partial<FileState>) => {
        patchFile(tab, change);
      };
      if (state.running) return;
      const problem = (tab === "encrypt" ? encryptProblem : decryptProblem)(state.source, state.output, state.passphrase);
      if (problem !== null) {
        patch({ error: problem });
        return;
      }
      const paths = { source_path: state.source.trim(), output_path: state.output.trim() };
      if (!(await mayReplaceFile(paths.output_path, [paths.source_path]))) return;
      patch({ error: null, result: null, running: true });
      try {
        const result =
          tab === "encrypt"
            ? await encrypt_file({ ...paths, passphrase: state.passphrase, cipher: vaultsStore.get().fileCipher })
            : await decrypt_file({ ...paths, passphrase: state.passphrase });
        patch({ result });
      } catch (failure) {
        patch({ error: errorMessage(failure) });
      } finally {
        patch({ running: false });
      }
    });

  const fileState = fileTab === "encrypt" ? encryption : decryption;
  const fileProblem = (fileTab === "encrypt" ? encryptProblem : decryptProblem)(
    fileState.source,
    fileState.output,
    fileState.passphrase,
  );
  const canCreate = !create.creating && createProblem(create) === null;
  const canUnlock = !unlock.unlocking && unlockProblem(unlock.vaultPath, unlock.destination, unlock.secret) === null;
  const canRunFile = !fileState.running && fileProblem === null;

  return (
    <div data-testid="view-vaults" className="@container mx-auto flex max-w-6xl flex-col gap-6 pb-12">
      <ViewHeader
        grow
        tone="sky"
        icon={ShieldEllipsis}
        title="Authenticated Vaults & Encryption Suite"
        aside={
          <ul className="flex flex-wrap gap-2">
            {BADGES.map((badge) => (
              <li
                key={badge}
                data-testid="vaults-badge"
                className="rounded-full border border-sky-800 bg-sky-950 px-2.5 py-1 text-[11px] font-semibold text-sky-300"
              >
                {badge}
              </li>
            ))}
          </ul>
        }
        description="AES-256-GCM and XChaCha20-Poly1305 encrypted containers, Argon2id key derivation, and BIP-39 emergency recovery."
      >
        <TabButtons testIdPrefix="vaults-mode" choices={MODES} chosen={mode} onChoose={setMode} />
      </ViewHeader>

      {mode === "vault" ? (
        <>
          <TabButtons testIdPrefix="vaults-tab" choices={VAULT_TABS} chosen={vaultTab} onChoose={setVaultTab} />
          {vaultTab === "create" ? (
            <CreateVaultTab
              state={create}
              onPatch={patchCreate}
              onAddPath={addTypedSource}
              onAddFolder={() => void addFolder()}
              onAddFiles={() => void addFiles()}
              onRemove={(index) => {
                updateCreate((current) => ({ sources: current.sources.filter((_, position) => position !== index) }));
              }}
              canCreate={createProblem(create) === null}
              onCreate={() => void createVault()}
              onCreateEnter={canCreate ? () => void createVault() : undefined}
              copyState={copyState}
              onCopyPhrase={() => void copyPhrase()}
            />
          ) : (
            <UnlockVaultTab
              state={unlock}
              onVaultPathChange={changeVaultPath}
              onVaultPathChosen={chooseVaultPath}
              onSecretChange={(secret) => {
                patchUnlock({ secret });
              }}
              onToggleSecret={() => {
                updateUnlock((current) => ({ showSecret: !current.showSecret }));
              }}
              onDestinationChange={(destination) => {
                patchUnlock({ destination, destinationEdited: destination.trim() !== "" });
              }}
              onInspect={(kind) => void inspect(kind)}
              canUnlock={unlockProblem(unlock.vaultPath, unlock.destination, unlock.secret) === null}
              onUnlock={() => void unlockVault()}
              onUnlockEnter={canUnlock ? () => void unlockVault() : undefined}
            />
          )}
        </>
      ) : (
        <>
          <TabButtons testIdPrefix="vaults-tab" choices={FILE_TABS} chosen={fileTab} onChoose={setFileTab} />
          <FileCryptoTab
            key={fileTab}
            tab={fileTab}
            state={fileState}
            onSourceChange={(text) => {
              changeFileSource(fileTab, text);
            }}
            onSourceChosen={() => {
              chooseFileSource(fileTab);
            }}
            onOutputChange={(output) => {
              patchFile(fileTab, { output, outputEdited: output.trim() !== "" });
            }}
            onPassphraseChange={(passphrase) => {
              patchFile(fileTab, { passphrase });
            }}
            cipher={fileCipher}
            onCipherChange={(cipher) => {
              vaultsStore.set({ fileCipher: cipher });
            }}
            canRun={fileProblem === null}
            onRun={() => void runFileTab(fileTab)}
            onRunEnter={canRunFile ? () => void runFileTab(fileTab) : undefined}
          />
        </>
      )}
    </div>
  );
}
