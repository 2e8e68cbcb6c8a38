// The "Create New Vault (.qrvv)" tab: the sources to pack, the vault file, the cipher, the
// passphrase twice and the recovery-phrase choice, then the answer with the phrase shown once.
// The page owns all of the state. Enter in the source field adds the typed path; in the vault,
// passphrase and confirmation fields it creates the vault.

import { FilePlus2, FolderPlus, Lock, Plus, Trash2 } from "lucide-react";

import PathInput from "../../components/PathInput";
import { formatFileSize } from "../../lib/format";
import { fileFilterPresets } from "../../lib/fileFilters";
import type { VaultCreateReport } from "../../lib/types";
import CipherSelect from "./CipherSelect";
import ErrorPanel from "../../components/ErrorPanel";
import RecoveryPhrasePanel, { type CopyState } from "./RecoveryPhrasePanel";
import ResultPanel from "./ResultPanel";
import SecretField from "./SecretField";
import { type CipherValue, VAULT_CIPHERS, isBlank, passphrasesDiffer, vaultDuration } from "./vaultText";
import ActionButton from "../../components/ActionButton";

interface CreateVaultTabProps {
  sourceInput: string;
  onSourceInputChange: (text: string) => void;
  onAddPath: () => void;
  /** Run on Enter in the vault and passphrase fields; undefined while creating cannot start. */
  onCreateEnter: (() => void) | undefined;
  onAddFolder: () => void;
  onAddFiles: () => void;
  sources: readonly string[];
  onRemove: (index: number) => void;
  destination: string;
  onDestinationChange: (text: string) => void;
  cipher: CipherValue;
  onCipherChange: (cipher: CipherValue) => void;
  passphrase: string;
  onPassphraseChange: (text: string) => void;
  confirmation: string;
  onConfirmationChange: (text: string) => void;
  recovery: boolean;
  onRecoveryChange: (on: boolean) => void;
  creating: boolean;
  canCreate: boolean;
  onCreate: () => void;
  result: VaultCreateReport | null;
  error: string | null;
  copyState: CopyState;
  onCopyPhrase: () => void;
}

const HEADING = "text-[11px] font-semibold tracking-wider text-slate-400 uppercase";
const SECONDARY =
  "flex items-center gap-2 rounded-xl border border-slate-700 bg-porcelain px-3 py-2 text-sm font-semibold text-slate-200";

export default function CreateVaultTab(props: CreateVaultTabProps) {
  const { sources, result, error } = props;
  return (
    <div data-testid="vaults-create-tab" className="grid gap-6 @4xl:grid-cols-3">
      <section className="flex flex-col gap-5 rounded-2xl border border-slate-800 bg-slate-900/60 p-6 @4xl:col-span-2">
        <header className="flex flex-wrap items-center justify-between gap-3">
          <h3 className="text-sm font-bold text-white">Create Encrypted Container</h3>
          <span className="rounded-full border border-sky-800 bg-sky-950 px-2.5 py-0.5 text-[11px] font-semibold text-sky-300">
            Versioned Envelope Specification v1
          </span>
        </header>

        <div className="flex flex-col gap-3">
          <span className={HEADING}>Source Files &amp; Directories to Protect</span>
          <PathInput
            testId="vaults-source"
            value={props.sourceInput}
            onChange={props.onSourceInputChange}
            onEnter={isBlank(props.sourceInput) ? undefined : props.onAddPath}
            mode="file"
            placeholder="Enter or browse file path to protect..."
            dialogTitle="Select File to Protect in Vault"
          />
          <div className="flex flex-wrap justify-end gap-2">
            <button
              type="button"
              data-testid="vaults-add-path"
              disabled={isBlank(props.sourceInput)}
              onClick={props.onAddPath}
              className="flex items-center gap-2 rounded-xl bg-sky-600 px-3 py-2 text-sm font-semibold text-sky-50 disabled:opacity-60"
            >
              <Plus aria-hidden="true" className="h-4 w-4" />
              Add Path
            </button>
            <button
              type="button"
              data-testid="vaults-add-folder"
              title="Add entire directory to vault"
              onClick={props.onAddFolder}
              className={SECONDARY}
            >
              <FolderPlus aria-hidden="true" className="h-4 w-4 text-amber-400" />+ Folder
            </button>
            <button
              type="button"
              data-testid="vaults-add-files"
              title="Select multiple files"
              onClick={props.onAddFiles}
              className={SECONDARY}
            >
              <FilePlus2 aria-hidden="true" className="h-4 w-4 text-sky-400" />+ Files...
            </button>
          </div>
          {sources.length === 0 ? (
            <p
              data-testid="vaults-sources-empty"
              className="rounded-xl border border-dashed border-slate-700 px-3 py-4 text-center text-sm text-slate-500"
            >
              No files or directories added yet.
            </p>
          ) : (
            <ul data-testid="vaults-sources" className="flex max-h-56 flex-col gap-2 overflow-y-auto">
              {sources.map((source, index) => (
                <li
                  key={source}
                  data-testid="vaults-source-row"
                  data-path={source}
                  className="flex items-center gap-3 rounded-xl border border-slate-800 bg-porcelain px-3 py-2"
                >
                  <span className="min-w-0 flex-1 font-mono text-xs break-all text-slate-200">{source}</span>
                  <button
                    type="button"
                    data-testid="vaults-source-remove"
                    title="Remove from vault sources"
                    aria-label="Remove from vault sources"
                    onClick={() => {
                      props.onRemove(index);
                    }}
                    className="shrink-0 rounded-full p-1 text-slate-500 hover:text-rose-400"
                  >
                    <Trash2 aria-hidden="true" className="h-4 w-4" />
                  </button>
                </li>
              ))}
            </ul>
          )}
        </div>

        <PathInput
          testId="vaults-destination"
          label="Target Vault File Destination"
          value={props.destination}
          onChange={props.onDestinationChange}
          onEnter={props.onCreateEnter}
          mode="save"
          defaultName="secure_vault.qrvv"
          filters={[...fileFilterPresets.qrvVault]}
          placeholder="e.g. /home/user/SecureStorage/project_vault.qrvv"
          dialogTitle="Save New Vault Container As"
        />

        <CipherSelect
          testId="vaults-cipher"
          label="Authenticated Encryption Cipher"
          value={props.cipher}
          choices={VAULT_CIPHERS}
          onChange={props.onCipherChange}
        />

        <div className="grid gap-4 md:grid-cols-2">
          <SecretField
            testId="vaults-passphrase"
            label="Vault Passphrase"
            value={props.passphrase}
            onChange={props.onPassphraseChange}
            onEnter={props.onCreateEnter}
            placeholder="Strong passphrase"
          />
          <SecretField
            testId="vaults-confirm"
            label="Confirm Passphrase"
            value={props.confirmation}
            onChange={props.onConfirmationChange}
            onEnter={props.onCreateEnter}
            placeholder="Repeat passphrase"
          />
        </div>
        {passphrasesDiffer(props.passphrase, props.confirmation) && (
          <p role="alert" data-testid="vaults-mismatch" className="-mt-2 text-xs font-semibold text-rose-400">
            Passphrases do not match.
          </p>
        )}

        <label className="flex cursor-pointer items-start gap-3 rounded-xl border border-slate-800 bg-porcelain p-3">
          <input
            type="checkbox"
            data-testid="vaults-recovery"
            checked={props.recovery}
            onChange={(event) => {
              props.onRecoveryChange(event.target.checked);
            }}
            className="mt-0.5 h-4 w-4"
          />
          <span className="flex flex-col gap-0.5">
            <span className="text-sm font-semibold text-slate-200">Generate 12-Word BIP-39 Disaster Recovery Mnemonic</span>
            <span className="text-xs text-slate-400">
              Enables emergency recovery of vault files even if the passphrase is forgotten. The phrase will be
              displayed once upon creation.
            </span>
          </span>
        </label>

        <div className="flex justify-end">
          <ActionButton
            testId="vaults-create"
            icon={Lock}
            label="Create Encrypted Vault (.qrvv)"
            busyLabel="Deriving Key & Encrypting Vault..."
            running={props.creating}
            disabled={props.creating || !props.canCreate}
            onClick={props.onCreate}
            className="flex items-center gap-2 rounded-xl bg-emerald-600 px-5 py-2.5 text-sm font-semibold text-emerald-50 disabled:opacity-60"
          />
        </div>

        {error !== null && <ErrorPanel testId="vaults-create-error" text={error} />}
        {result !== null && (
          <ResultPanel
            testId="vaults-create-result"
            title="Vault Created Successfully"
            facts={[
              { id: "files", label: "Files Encrypted", value: String(result.total_files) },
              { id: "plaintext", label: "Plaintext Size", value: formatFileSize(result.plaintext_bytes) },
              { id: "size", label: "Vault Size", value: formatFileSize(result.vault_size_bytes) },
              { id: "duration", label: "Duration", value: vaultDuration(result.duration_ms) },
            ]}
          >
            {result.bip39_recovery_phrase !== null && (
              <RecoveryPhrasePanel
                phrase={result.bip39_recovery_phrase}
                copyState={props.copyState}
                onCopy={props.onCopyPhrase}
              />
            )}
          </ResultPanel>
        )}
      </section>

      <aside className="flex flex-col gap-3 self-start rounded-2xl border border-slate-800 bg-slate-900/60 p-5 text-sm text-slate-400">
        <h4 className="flex items-center gap-2 text-sm font-bold text-white">
          <Lock aria-hidden="true" className="h-4 w-4 text-sky-400" />
          Vault Architecture
        </h4>
        <p>
          QRV vaults store files in an authenticated binary container with Argon2id key derivation (64 MB memory, 3
          iterations).
        </p>
        <p>
          Each container uses a unique random 128-bit salt and random nonces to guarantee cryptographic
          unpredictability.
        </p>
      </aside>
    </div>
  );
}
