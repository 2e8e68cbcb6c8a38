// The Crypto Vaults page: create a vault from files and folders (with an optional recovery
// phrase), inspect and unlock one, or encrypt and decrypt a single file. All state lives here,
// so it survives switching modes and tabs, and none of it outlives the page: the recovery
// phrase of a new vault is shown in this page's life only and is never asked for again.
//
// Passphrases and secrets are sent exactly as typed; trimming serves only the "is it blank"
// checks. Keys are derived from the exact text, so a passphrase with a trailing blank must reach
// the back end the same way on every tab or the vault could not be opened from here.

import { ShieldEllipsis } from "lucide-react";
import { useEffect, useRef, useState } from "react";

import {
  create_vault,
  decrypt_file,
  encrypt_file,
  inspect_vault,
  select_files,
  select_folder,
  unlock_vault,
} from "../../lib/commands";
import { errorMessage } from "../../lib/ipc";
import type { FileCryptoReport, VaultCreateReport, VaultInspection, VaultUnlockReport } from "../../lib/types";
import { copyToClipboard } from "../../lib/clipboard";
import CreateVaultTab from "./CreateVaultTab";
import FileCryptoTab, { type FileTab } from "./FileCryptoTab";
import type { CopyState } from "./RecoveryPhrasePanel";
import TabButtons from "../../components/TabButtons";
import UnlockVaultTab, { type InspectionKind } from "./UnlockVaultTab";
import {
  type CipherValue,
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
  withSources,
} from "./vaultText";

type Mode = "vault" | "file";
type VaultTab = "create" | "unlock";

const MODES: readonly { id: Mode; label: string }[] = [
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

interface CreateState {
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

interface UnlockState {
  vaultPath: string;
  secret: string;
  destination: string;
  showSecret: boolean;
  inspection: VaultInspection | null;
  result: VaultUnlockReport | null;
  error: string | null;
  inspecting: InspectionKind | null;
  unlocking: boolean;
}

interface FileState {
  source: string;
  output: string;
  passphrase: string;
  result: FileCryptoReport | null;
  error: string | null;
  running: boolean;
}

const INITIAL_CREATE: CreateState = {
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
};

const INITIAL_UNLOCK: UnlockState = {
  vaultPath: "",
  secret: "",
  destination: "",
  showSecret: false,
  inspection: null,
  result: null,
  error: null,
  inspecting: null,
  unlocking: false,
};

const INITIAL_FILE: FileState = { source: "", output: "", passphrase: "", result: null, error: null, running: false };

export default function VaultsView() {
  const [mode, setMode] = useState<Mode>("vault");
  const [vaultTab, setVaultTab] = useState<VaultTab>("create");
  const [fileTab, setFileTab] = useState<FileTab>("encrypt");
  const [create, setCreate] = useState<CreateState>(INITIAL_CREATE);
  const [copyState, setCopyState] = useState<CopyState>("idle");
  const [unlock, setUnlock] = useState<UnlockState>(INITIAL_UNLOCK);
  const [encryption, setEncryption] = useState<FileState>(INITIAL_FILE);
  const [fileCipher, setFileCipher] = useState<CipherValue>("aes-256-gcm");
  const [decryption, setDecryption] = useState<FileState>(INITIAL_FILE);

  const patchCreate = (patch: Partial<CreateState>) => {
    setCreate((current) => ({ ...current, ...patch }));
  };
  const patchUnlock = (patch: Partial<UnlockState>) => {
    setUnlock((current) => ({ ...current, ...patch }));
  };

  // Answers that arrive after the view was left must not touch its state; an inspection answer
  // for a vault path that has since changed is dropped too.
  const live = useRef(true);
  const inspectGeneration = useRef(0);
  const copyTimer = useRef<number | null>(null);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
      if (copyTimer.current !== null) window.clearTimeout(copyTimer.current);
    };
  }, []);

  // ---- create tab

  const addTypedSource = () => {
    const path = create.sourceInput.trim();
    setCreate((current) => ({ ...current, sources: withSources(current.sources, [path]), sourceInput: "" }));
  };

  const addFolder = async () => {
    let chosen: string | null;
    try {
      chosen = await select_folder("Select Directory to Add to Vault");
    } catch (failure) {
      if (live.current) patchCreate({ error: `Could not open folder dialog: ${errorMessage(failure)}` });
      return;
    }
    if (chosen === null || !live.current) return;
    const folder = chosen;
    setCreate((current) => ({
      ...current,
      sources: withSources(current.sources, [folder]),
      error: null,
      destination: isBlank(current.destination) ? vaultForFolder(folder) : current.destination,
    }));
  };

  const addFiles = async () => {
    let chosen: string[] | null;
    try {
      chosen = await select_files({ title: "Select Multiple Files for Vault" });
    } catch (failure) {
      if (live.current) patchCreate({ error: `Could not open file dialog: ${errorMessage(failure)}` });
      return;
    }
    const first = chosen?.[0];
    if (chosen === null || first === undefined || !live.current) return;
    const files = chosen;
    setCreate((current) => ({
      ...current,
      sources: withSources(current.sources, files),
      error: null,
      destination: isBlank(current.destination) ? vaultForFiles(first) : current.destination,
    }));
  };

  const createVault = async () => {
    if (create.creating) return;
    const problem = createProblem(create);
    if (problem !== null) {
      patchCreate({ error: problem });
      return;
    }
    patchCreate({ error: null, result: null, creating: true });
    setCopyState("idle");
    try {
      const result = await create_vault({
        source_paths: [...create.sources],
        output_vault_path: create.destination.trim(),
        passphrase: create.passphrase,
        cipher: create.cipher,
        generate_recovery_phrase: create.recovery,
      });
      if (live.current) patchCreate({ result });
    } catch (failure) {
      if (live.current) patchCreate({ error: errorMessage(failure) });
    } finally {
      if (live.current) patchCreate({ creating: false });
    }
  };

  const copyPhrase = async () => {
    const phrase = create.result?.bip39_recovery_phrase;
    if (phrase === null || phrase === undefined) return;
    let outcome: CopyState = "copied";
    try {
      await copyToClipboard(phrase);
    } catch (failure) {
      console.warn("Copy of the recovery phrase failed:", failure);
      outcome = "failed";
    }
    if (!live.current) return;
    setCopyState(outcome);
    if (copyTimer.current !== null) window.clearTimeout(copyTimer.current);
    copyTimer.current = window.setTimeout(() => {
      copyTimer.current = null;
      if (live.current) setCopyState("idle");
    }, COPY_FEEDBACK_MS);
  };

  // ---- unlock tab

  const changeVaultPath = (text: string) => {
    inspectGeneration.current += 1;
    const proposed = text.trim();
    setUnlock((current) => ({
      ...current,
      vaultPath: text,
      inspection: null,
      result: null,
      error: null,
      inspecting: null,
      destination: isBlank(current.destination) && proposed !== "" ? unlockFolderFor(proposed) : current.destination,
    }));
  };

  const inspect = async (kind: InspectionKind) => {
    if (unlock.inspecting !== null) return;
    const vaultPath = unlock.vaultPath.trim();
    const secret = kind === "preview" && !isBlank(unlock.secret) ? unlock.secret : null;
    if (vaultPath === "" || (kind === "preview" && secret === null)) return;
    inspectGeneration.current += 1;
    const asked = inspectGeneration.current;
    const newest = () => live.current && inspectGeneration.current === asked;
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

  const unlockVault = async () => {
    if (unlock.unlocking) return;
    const problem = unlockProblem(unlock.vaultPath, unlock.destination, unlock.secret);
    if (problem !== null) {
      patchUnlock({ error: problem });
      return;
    }
    patchUnlock({ error: null, result: null, unlocking: true });
    try {
      const result = await unlock_vault({
        vault_path: unlock.vaultPath.trim(),
        destination_dir: unlock.destination.trim(),
        passphrase_or_recovery_phrase: unlock.secret,
      });
      if (live.current) patchUnlock({ result });
    } catch (failure) {
      if (live.current) patchUnlock({ error: errorMessage(failure) });
    } finally {
      if (live.current) patchUnlock({ unlocking: false });
    }
  };

  // ---- file tabs

  const changeEncryptSource = (text: string) => {
    const proposed = text.trim();
    setEncryption((current) => ({
      ...current,
      source: text,
      output: isBlank(current.output) && proposed !== "" ? encryptedPathFor(proposed) : current.output,
    }));
  };

  const changeDecryptSource = (text: string) => {
    const proposed = text.trim();
    setDecryption((current) => ({
      ...current,
      source: text,
      output: isBlank(current.output) && proposed !== "" ? decryptedPathFor(proposed) : current.output,
    }));
  };

  const runFileTab = async (tab: FileTab) => {
    const state = tab === "encrypt" ? encryption : decryption;
    const setState = tab === "encrypt" ? setEncryption : setDecryption;
    const patch = (change: Partial<FileState>) => {
      setState((current) => ({ ...current, ...change }));
    };
    if (state.running) return;
    const problem = (tab === "encrypt" ? encryptProblem : decryptProblem)(state.source, state.output, state.passphrase);
    if (problem !== null) {
      patch({ error: problem });
      return;
    }
    patch({ error: null, result: null, running: true });
    try {
      const paths = { source_path: state.source.trim(), output_path: state.output.trim() };
      const result =
        tab === "encrypt"
          ? await encrypt_file({ ...paths, passphrase: state.passphrase, cipher: fileCipher })
          : await decrypt_file({ ...paths, passphrase: state.passphrase });
      if (live.current) patch({ result });
    } catch (failure) {
      if (live.current) patch({ error: errorMessage(failure) });
    } finally {
      if (live.current) patch({ running: false });
    }
  };

  const fileState = fileTab === "encrypt" ? encryption : decryption;
  const setFileState = fileTab === "encrypt" ? setEncryption : setDecryption;
  const fileProblem = (fileTab === "encrypt" ? encryptProblem : decryptProblem)(
    fileState.source,
    fileState.output,
    fileState.passphrase,
  );

  return (
    <div data-testid="view-vaults" className="mx-auto flex max-w-6xl flex-col gap-6 pb-12">
      <section className="flex flex-col gap-5 rounded-2xl border border-slate-800 bg-slate-900/60 p-6">
        <div className="flex flex-wrap items-start justify-between gap-4">
          <div className="flex items-start gap-4">
            <div className="flex h-12 w-12 shrink-0 items-center justify-center rounded-2xl bg-sky-800 text-sky-300 shadow-clay">
              <ShieldEllipsis aria-hidden="true" className="h-6 w-6" />
            </div>
            <div>
              <h2 className="text-xl font-bold text-white">Authenticated Vaults &amp; Encryption Suite</h2>
              <p className="mt-1 text-sm text-slate-400">
                AES-256-GCM and XChaCha20-Poly1305 encrypted containers, Argon2id key derivation, and BIP-39 emergency
                recovery.
              </p>
            </div>
          </div>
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
        </div>
        <TabButtons testIdPrefix="vaults-mode" choices={MODES} chosen={mode} onChoose={setMode} />
      </section>

      {mode === "vault" ? (
        <>
          <TabButtons testIdPrefix="vaults-tab" choices={VAULT_TABS} chosen={vaultTab} onChoose={setVaultTab} />
          {vaultTab === "create" ? (
            <CreateVaultTab
              sourceInput={create.sourceInput}
              onSourceInputChange={(sourceInput) => {
                patchCreate({ sourceInput });
              }}
              onAddPath={addTypedSource}
              onAddFolder={() => void addFolder()}
              onAddFiles={() => void addFiles()}
              sources={create.sources}
              onRemove={(index) => {
                setCreate((current) => ({
                  ...current,
                  sources: current.sources.filter((_, position) => position !== index),
                }));
              }}
              destination={create.destination}
              onDestinationChange={(destination) => {
                patchCreate({ destination });
              }}
              cipher={create.cipher}
              onCipherChange={(cipher) => {
                patchCreate({ cipher });
              }}
              passphrase={create.passphrase}
              onPassphraseChange={(passphrase) => {
                patchCreate({ passphrase });
              }}
              confirmation={create.confirmation}
              onConfirmationChange={(confirmation) => {
                patchCreate({ confirmation });
              }}
              recovery={create.recovery}
              onRecoveryChange={(recovery) => {
                patchCreate({ recovery });
              }}
              creating={create.creating}
              canCreate={createProblem(create) === null}
              onCreate={() => void createVault()}
              result={create.result}
              error={create.error}
              copyState={copyState}
              onCopyPhrase={() => void copyPhrase()}
            />
          ) : (
            <UnlockVaultTab
              vaultPath={unlock.vaultPath}
              onVaultPathChange={changeVaultPath}
              secret={unlock.secret}
              onSecretChange={(secret) => {
                patchUnlock({ secret });
              }}
              showSecret={unlock.showSecret}
              onToggleSecret={() => {
                setUnlock((current) => ({ ...current, showSecret: !current.showSecret }));
              }}
              destination={unlock.destination}
              onDestinationChange={(destination) => {
                patchUnlock({ destination });
              }}
              inspecting={unlock.inspecting}
              onInspectHeader={() => void inspect("header")}
              onPreview={() => void inspect("preview")}
              unlocking={unlock.unlocking}
              canUnlock={unlockProblem(unlock.vaultPath, unlock.destination, unlock.secret) === null}
              onUnlock={() => void unlockVault()}
              inspection={unlock.inspection}
              result={unlock.result}
              error={unlock.error}
            />
          )}
        </>
      ) : (
        <>
          <TabButtons testIdPrefix="vaults-tab" choices={FILE_TABS} chosen={fileTab} onChoose={setFileTab} />
          <FileCryptoTab
            key={fileTab}
            tab={fileTab}
            source={fileState.source}
            onSourceChange={fileTab === "encrypt" ? changeEncryptSource : changeDecryptSource}
            output={fileState.output}
            onOutputChange={(output) => {
              setFileState((current) => ({ ...current, output }));
            }}
            passphrase={fileState.passphrase}
            onPassphraseChange={(passphrase) => {
              setFileState((current) => ({ ...current, passphrase }));
            }}
            cipher={fileCipher}
            onCipherChange={setFileCipher}
            running={fileState.running}
            canRun={fileProblem === null}
            onRun={() => void runFileTab(fileTab)}
            result={fileState.result}
            error={fileState.error}
          />
        </>
      )}
    </div>
  );
}
