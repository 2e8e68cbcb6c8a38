// The "Inspect & Unlock Vault" tab: the vault file, its header and (with a secret) its file
// list, and the extraction into a folder. The page owns all of the state. Enter in the vault
// field inspects the header; in the secret and folder fields it unlocks.

import ActionButton from "../../components/ActionButton";
import ErrorPanel from "../../components/ErrorPanel";
import Panel from "../../components/Panel";
import PathInput from "../../components/PathInput";
import ResultCard from "../../components/ResultCard";
import ContainerParametersPanel from "./ContainerParametersPanel";
import ManifestPanel from "./ManifestPanel";
import SecretField from "./SecretField";
import VaultFacts from "./VaultFacts";
import { VAULT_ACTIONS, VAULT_PATHS, isBlank, unlockFacts } from "./vaultText";
import type { UnlockState } from "./vaultsStore";

export type InspectionKind = "header" | "preview";

interface UnlockVaultTabProps {
  state: UnlockState;
  onVaultPathChange: (text: string) => void;
  /** A dialog or a drop chose the vault. */
  onVaultPathChosen: () => void;
  onSecretChange: (text: string) => void;
  onToggleSecret: () => void;
  onDestinationChange: (text: string) => void;
  onInspect: (kind: InspectionKind) => void;
  canUnlock: boolean;
  onUnlock: () => void;
  /** Run on Enter in the secret and folder fields; undefined while unlocking cannot start. */
  onUnlockEnter: (() => void) | undefined;
}

export default function UnlockVaultTab({ state, ...props }: UnlockVaultTabProps) {
  const { inspection, result, error, inspecting } = state;
  const pathGiven = !isBlank(state.vaultPath);
  const canInspect = {
    header: pathGiven && inspecting === null,
    preview: pathGiven && !isBlank(state.secret) && inspecting === null,
  };
  const inspect = (kind: InspectionKind) => () => {
    props.onInspect(kind);
  };
  const inspectButton = (kind: InspectionKind) => (
    <div className="flex justify-end">
      <ActionButton
        {...VAULT_ACTIONS[kind]}
        tone="read"
        running={inspecting === kind}
        disabled={!canInspect[kind]}
        onClick={inspect(kind)}
      />
    </div>
  );
  return (
    <div data-testid="vaults-unlock-tab" className="grid gap-6 @4xl:grid-cols-3">
      <div className="flex flex-col gap-6 @4xl:col-span-2">
        <Panel title="Inspect & Unlock Vault Container" badge="Authenticated Extraction">
          <div className="flex flex-col gap-2">
            <PathInput
              {...VAULT_PATHS.vault}
              value={state.vaultPath}
              onChange={props.onVaultPathChange}
              onSelect={props.onVaultPathChosen}
              onEnter={canInspect.header ? inspect("header") : undefined}
            />
            {inspectButton("header")}
          </div>

          <div className="flex flex-col gap-2">
            <SecretField
              testId="vaults-secret"
              label="Passphrase or 12-Word BIP-39 Recovery Phrase"
              value={state.secret}
              onChange={props.onSecretChange}
              placeholder="Enter passphrase or 12 space-separated recovery words"
              shown={state.showSecret}
              onToggle={props.onToggleSecret}
              onEnter={props.onUnlockEnter}
            />
            {inspectButton("preview")}
          </div>

          <PathInput
            {...VAULT_PATHS.unlockDestination}
            value={state.destination}
            onChange={props.onDestinationChange}
            onEnter={props.onUnlockEnter}
          />

          <div className="flex justify-end">
            <ActionButton
              {...VAULT_ACTIONS.unlock}
              running={state.unlocking}
              disabled={state.unlocking || !props.canUnlock}
              onClick={props.onUnlock}
            />
          </div>

          {error !== null && <ErrorPanel testId="vaults-unlock-error" text={error} />}
          {result !== null && (
            <ResultCard testId="vaults-unlock-result" title="Extraction Completed">
              <VaultFacts testId="vaults-unlock-result" facts={unlockFacts(result)} />
            </ResultCard>
          )}
        </Panel>

        {inspection?.files != null && (
          <ManifestPanel
            files={inspection.files}
            totalFiles={inspection.total_files ?? inspection.files.length}
            totalBytes={inspection.total_plaintext_bytes ?? 0}
          />
        )}
      </div>

      <ContainerParametersPanel inspection={inspection} />
    </div>
  );
}
