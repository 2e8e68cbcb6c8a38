// The "Create New Vault (.qrvv)" tab: the sources to pack, the vault file, the cipher, the
// passphrase twice and the recovery-phrase choice, then the answer with the phrase shown once.
// The page owns all of the state. Enter in the source field adds the typed path; in the vault,
// passphrase and confirmation fields it creates the vault.

import { FilePlus2, FolderPlus, Lock, Plus, Trash2 } from "lucide-react";

import ActionButton from "../../components/ActionButton";
import ChoiceSelect, { FIELD_LABEL_CLASS } from "../../components/ChoiceSelect";
import ErrorPanel from "../../components/ErrorPanel";
import OptionRow from "../../components/OptionRow";
import Panel from "../../components/Panel";
import PathInput from "../../components/PathInput";
import ResultCard from "../../components/ResultCard";
import RecoveryPhrasePanel, { type CopyState } from "./RecoveryPhrasePanel";
import SecretField from "./SecretField";
import VaultFacts from "./VaultFacts";
import { VAULT_ACTIONS, VAULT_CIPHERS, VAULT_PATHS, createFacts, isBlank, passphrasesDiffer } from "./vaultText";
import type { CreateState } from "./vaultsStore";

interface CreateVaultTabProps {
  state: CreateState;
  /** Replaces the named fields of the tab's state. */
  onPatch: (patch: Partial<CreateState>) => void;
  onAddPath: () => void;
  onAddFolder: () => void;
  onAddFiles: () => void;
  onRemove: (index: number) => void;
  canCreate: boolean;
  onCreate: () => void;
  /** Run on Enter in the vault and passphrase fields; undefined while creating cannot start. */
  onCreateEnter: (() => void) | undefined;
  copyState: CopyState;
  onCopyPhrase: () => void;
}

const PRIMARY =
  "flex items-center gap-2 rounded-xl bg-sky-600 px-3 py-2 text-sm font-semibold text-sky-50 disabled:opacity-60";
const SECONDARY =
  "flex items-center gap-2 rounded-xl border border-slate-700 bg-porcelain px-3 py-2 text-sm font-semibold text-slate-200";

export default function CreateVaultTab({ state, onPatch, ...props }: CreateVaultTabProps) {
  const { sources, result, error } = state;
  // The ways to add sources: the typed path, a folder from a dialog, files from a dialog.
  const addButtons = [
    { testId: "vaults-add-path", disabled: isBlank(state.sourceInput), icon: Plus, iconClass: "", label: "Add Path", onClick: props.onAddPath, className: PRIMARY },
    { testId: "vaults-add-folder", title: "Add entire directory to vault", icon: FolderPlus, iconClass: "text-amber-400", label: "+ Folder", onClick: props.onAddFolder, className: SECONDARY },
    { testId: "vaults-add-files", title: "Select multiple files", icon: FilePlus2, iconClass: "text-sky-400", label: "+ Files...", onClick: props.onAddFiles, className: SECONDARY },
  ];
  const passphrases = [
    { testId: "vaults-passphrase", label: "Vault Passphrase", field: "passphrase", placeholder: "Strong passphrase" },
    { testId: "vaults-confirm", label: "Confirm Passphrase", field: "confirmation", placeholder: "Repeat passphrase" },
  ] as const;
  return (
    <div data-testid="vaults-create-tab" className="grid gap-6 @4xl:grid-cols-3">
      <Panel title="Create Encrypted Container" badge="Versioned Envelope Specification v1" className="@4xl:col-span-2">
        <div className="flex flex-col gap-3">
          <span className={FIELD_LABEL_CLASS}>Source Files &amp; Directories to Protect</span>
          <PathInput
            {...VAULT_PATHS.source}
            value={state.sourceInput}
            onChange={(sourceInput) => {
              onPatch({ sourceInput });
            }}
            onEnter={isBlank(state.sourceInput) ? undefined : props.onAddPath}
          />
          <div className="flex flex-wrap justify-end gap-2">
            {addButtons.map(({ icon: Icon, iconClass, label, testId, ...button }) => (
              <button key={testId} type="button" data-testid={testId} {...button}>
                <Icon aria-hidden="true" className={`h-4 w-4 ${iconClass}`} />
                {label}
              </button>
            ))}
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
          {...VAULT_PATHS.destination}
          value={state.destination}
          onChange={(destination) => {
            onPatch({ destination });
          }}
          onEnter={props.onCreateEnter}
        />

        <ChoiceSelect
          testId="vaults-cipher"
          label="Authenticated Encryption Cipher"
          value={state.cipher}
          choices={VAULT_CIPHERS}
          onChange={(cipher) => {
            onPatch({ cipher });
          }}
        />

        <div className="grid gap-4 md:grid-cols-2">
          {passphrases.map(({ field, ...texts }) => (
            <SecretField
              key={field}
              {...texts}
              value={state[field]}
              onChange={(text) => {
                onPatch({ [field]: text });
              }}
              onEnter={props.onCreateEnter}
            />
          ))}
        </div>
        {passphrasesDiffer(state.passphrase, state.confirmation) && (
          <p role="alert" data-testid="vaults-mismatch" className="-mt-2 text-xs font-semibold text-rose-400">
            Passphrases do not match.
          </p>
        )}

        <OptionRow
          testId="vaults-recovery"
          boxed
          checked={state.recovery}
          onChange={(recovery) => {
            onPatch({ recovery });
          }}
          detail="Enables emergency recovery of vault files even if the passphrase is forgotten. The phrase will be displayed once upon creation."
        >
          <span className="font-semibold">Generate 12-Word BIP-39 Disaster Recovery Mnemonic</span>
        </OptionRow>

        <div className="flex justify-end">
          <ActionButton
            {...VAULT_ACTIONS.create}
            running={state.creating}
            disabled={state.creating || !props.canCreate}
            onClick={props.onCreate}
          />
        </div>

        {error !== null && <ErrorPanel testId="vaults-create-error" text={error} />}
        {result !== null && (
          <ResultCard testId="vaults-create-result" title="Vault Created Successfully">
            <VaultFacts testId="vaults-create-result" facts={createFacts(result)} />
            {result.bip39_recovery_phrase !== null && (
              <RecoveryPhrasePanel
                phrase={result.bip39_recovery_phrase}
                copyState={props.copyState}
                onCopy={props.onCopyPhrase}
              />
            )}
          </ResultCard>
        )}
      </Panel>

      <aside className="self-start">
        <ResultCard
          testId="vaults-architecture"
          title="Vault Architecture"
          icon={Lock}
          tone="info"
          className="text-sm text-slate-400"
        >
          <p>
            QRV vaults store files in an authenticated binary container with Argon2id key derivation (64 MB memory, 3
            iterations).
          </p>
          <p>
            Each container uses a unique random 128-bit salt and random nonces to guarantee cryptographic
            unpredictability.
          </p>
        </ResultCard>
      </aside>
    </div>
  );
}
