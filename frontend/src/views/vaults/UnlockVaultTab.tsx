// The "Inspect & Unlock Vault" tab: the vault file, its header and (with a secret) its file
// list, and the extraction into a folder. The page owns all of the state. Enter in the vault
// field inspects the header; in the secret and folder fields it unlocks.

import { FileSearch, KeySquare, Unlock } from "lucide-react";

import PathInput from "../../components/PathInput";
import { formatFileSize } from "../../lib/format";
import { fileFilterPresets } from "../../lib/fileFilters";
import type { VaultInspection, VaultUnlockReport } from "../../lib/types";
import ContainerParametersPanel from "./ContainerParametersPanel";
import ErrorPanel from "../../components/ErrorPanel";
import ManifestPanel from "./ManifestPanel";
import ResultPanel from "./ResultPanel";
import SecretField from "./SecretField";
import { isBlank, vaultDuration } from "./vaultText";
import ActionButton from "../../components/ActionButton";

export type InspectionKind = "header" | "preview";

interface UnlockVaultTabProps {
  vaultPath: string;
  onVaultPathChange: (text: string) => void;
  /** A dialog or a drop chose the vault. */
  onVaultPathChosen: () => void;
  secret: string;
  onSecretChange: (text: string) => void;
  showSecret: boolean;
  onToggleSecret: () => void;
  destination: string;
  onDestinationChange: (text: string) => void;
  inspecting: InspectionKind | null;
  onInspectHeader: () => void;
  onPreview: () => void;
  unlocking: boolean;
  canUnlock: boolean;
  onUnlock: () => void;
  /** Run on Enter in the secret and folder fields; undefined while unlocking cannot start. */
  onUnlockEnter: (() => void) | undefined;
  inspection: VaultInspection | null;
  result: VaultUnlockReport | null;
  error: string | null;
}

const BUTTON =
  "flex shrink-0 items-center gap-2 rounded-xl bg-sky-600 px-4 py-2 text-sm font-semibold text-sky-50 disabled:opacity-60";

export default function UnlockVaultTab(props: UnlockVaultTabProps) {
  const { inspection, result, error, inspecting } = props;
  const pathGiven = !isBlank(props.vaultPath);
  return (
    <div data-testid="vaults-unlock-tab" className="grid gap-6 @4xl:grid-cols-3">
      <div className="flex flex-col gap-6 @4xl:col-span-2">
        <section className="flex flex-col gap-5 rounded-2xl border border-slate-800 bg-slate-900/60 p-6">
          <header className="flex flex-wrap items-center justify-between gap-3">
            <h3 className="text-sm font-bold text-white">Inspect &amp; Unlock Vault Container</h3>
            <span className="rounded-full border border-sky-800 bg-sky-950 px-2.5 py-0.5 text-[11px] font-semibold text-sky-300">
              Authenticated Extraction
            </span>
          </header>

          <div className="flex flex-col gap-2">
            <PathInput
              testId="vaults-vault"
              label="Target Vault File (.qrvv)"
              value={props.vaultPath}
              onChange={props.onVaultPathChange}
              onSelect={props.onVaultPathChosen}
              onEnter={!pathGiven || inspecting !== null ? undefined : props.onInspectHeader}
              mode="file"
              filters={[...fileFilterPresets.qrvVault]}
              placeholder="e.g. /home/user/SecureStorage/project_vault.qrvv"
              dialogTitle="Select Encrypted Vault Container"
            />
            <div className="flex justify-end">
              <button
                type="button"
                data-testid="vaults-inspect"
                disabled={!pathGiven || inspecting !== null}
                onClick={props.onInspectHeader}
                className={BUTTON}
              >
                <FileSearch aria-hidden="true" className={`h-4 w-4 ${inspecting === "header" ? "animate-pulse" : ""}`} />
                {inspecting === "header" ? "Reading..." : "Inspect Header"}
              </button>
            </div>
          </div>

          <div className="flex flex-col gap-2">
            <SecretField
              testId="vaults-secret"
              label="Passphrase or 12-Word BIP-39 Recovery Phrase"
              value={props.secret}
              onChange={props.onSecretChange}
              placeholder="Enter passphrase or 12 space-separated recovery words"
              shown={props.showSecret}
              onToggle={props.onToggleSecret}
              onEnter={props.onUnlockEnter}
            />
            <div className="flex justify-end">
              <button
                type="button"
                data-testid="vaults-preview"
                disabled={!pathGiven || isBlank(props.secret) || inspecting !== null}
                onClick={props.onPreview}
                className={BUTTON}
              >
                <KeySquare aria-hidden="true" className={`h-4 w-4 ${inspecting === "preview" ? "animate-pulse" : ""}`} />
                {inspecting === "preview" ? "Decrypting..." : "Preview Files"}
              </button>
            </div>
          </div>

          <PathInput
            testId="vaults-unlock-destination"
            label="Extraction Destination Directory"
            value={props.destination}
            onChange={props.onDestinationChange}
            onEnter={props.onUnlockEnter}
            mode="folder"
            placeholder="e.g. /home/user/RecoveredData/vault_extraction"
            dialogTitle="Select Extraction Directory for Unlocked Files"
          />

          <div className="flex justify-end">
            <ActionButton
              testId="vaults-unlock"
              icon={Unlock}
              label="Unlock & Extract Vault"
              busyLabel="Verifying Authentication Tag & Extracting..."
              running={props.unlocking}
              disabled={props.unlocking || !props.canUnlock}
              onClick={props.onUnlock}
              className="flex items-center gap-2 rounded-xl bg-emerald-600 px-5 py-2.5 text-sm font-semibold text-emerald-50 disabled:opacity-60"
            />
          </div>

          {error !== null && <ErrorPanel testId="vaults-unlock-error" text={error} />}
          {result !== null && (
            <ResultPanel
              testId="vaults-unlock-result"
              title="Extraction Completed"
              facts={[
                { id: "files", label: "Files Extracted", value: `${String(result.extracted_files_count)} files` },
                { id: "bytes", label: "Total Bytes", value: formatFileSize(result.total_bytes_extracted) },
                { id: "duration", label: "Duration", value: vaultDuration(result.duration_ms) },
              ]}
            />
          )}
        </section>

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
