// The two tabs of standalone file encryption: "Encrypt File (.enc)" and "Decrypt File (.enc)".
// They differ only in texts, filters and the cipher choice (decryption reads the cipher from
// the file), so one component draws both from a table. The page owns all of the state. Enter in
// any of its fields runs the tab.

import { FileKey2, FileLock2 } from "lucide-react";

import ActionButton from "../../components/ActionButton";
import ChoiceSelect from "../../components/ChoiceSelect";
import ErrorPanel from "../../components/ErrorPanel";
import Panel from "../../components/Panel";
import PathInput, { type PathInputProps } from "../../components/PathInput";
import ResultCard from "../../components/ResultCard";
import { fileFilterPresets } from "../../lib/fileFilters";
import { formatFileSize } from "../../lib/format";
import type { FileCryptoReport } from "../../lib/types";
import SecretField from "./SecretField";
import VaultFacts, { type VaultFact } from "./VaultFacts";
import { type CipherValue, FILE_CIPHERS, fileDuration } from "./vaultText";
import type { FileState } from "./vaultsStore";

export type FileTab = "encrypt" | "decrypt";

/** A path field's own texts and dialog settings. */
type PathTexts = Pick<PathInputProps, "label" | "placeholder" | "dialogTitle" | "filters" | "defaultName">;

interface TabTexts {
  title: string;
  source: PathTexts;
  output: PathTexts;
  passphraseLabel: string;
  passphrasePlaceholder: string;
  button: string;
  running: string;
  resultTitle: string;
  facts: (report: FileCryptoReport) => VaultFact[];
}

const TEXTS: Record<FileTab, TabTexts> = {
  encrypt: {
    title: "Encrypt Standalone File",
    source: {
      label: "Source File Path",
      placeholder: "e.g. /home/user/Documents/secret_contract.pdf",
      dialogTitle: "Select File to Encrypt",
    },
    output: {
      label: "Output Encrypted Destination Path",
      placeholder: "e.g. /home/user/Encrypted/secret_contract.pdf.enc",
      dialogTitle: "Save Encrypted File As",
      defaultName: "file.enc",
    },
    passphraseLabel: "Encryption Passphrase",
    passphrasePlaceholder: "Passphrase",
    button: "Encrypt File to .enc",
    running: "Encrypting File...",
    resultTitle: "File Encrypted Successfully",
    facts: (report) => [
      { id: "input", label: "Original Size", value: formatFileSize(report.input_size) },
      { id: "output", label: "Encrypted Size", value: formatFileSize(report.output_size) },
      { id: "duration", label: "Processing Time", value: fileDuration(report.duration_ms) },
    ],
  },
  decrypt: {
    title: "Decrypt Standalone File",
    source: {
      label: "Source Encrypted File (.enc)",
      placeholder: "e.g. /home/user/Encrypted/secret_contract.pdf.enc",
      dialogTitle: "Select Encrypted File to Decrypt",
      filters: [...fileFilterPresets.encryptedFile],
    },
    output: {
      label: "Decrypted Plaintext Destination Path",
      placeholder: "e.g. /home/user/Restored/secret_contract.pdf",
      dialogTitle: "Save Decrypted Plaintext File As",
    },
    passphraseLabel: "Decryption Passphrase",
    passphrasePlaceholder: "Passphrase used during encryption",
    button: "Decrypt File to Plaintext",
    running: "Authenticating & Decrypting...",
    resultTitle: "File Decrypted & Authenticated",
    facts: (report) => [
      { id: "output", label: "Decrypted Size", value: formatFileSize(report.output_size) },
      { id: "duration", label: "Elapsed Time", value: fileDuration(report.duration_ms) },
    ],
  },
};

interface FileCryptoTabProps {
  tab: FileTab;
  state: FileState;
  onSourceChange: (text: string) => void;
  /** A dialog or a drop chose the source. */
  onSourceChosen: () => void;
  onOutputChange: (text: string) => void;
  onPassphraseChange: (text: string) => void;
  /** Encrypt tab only. */
  cipher: CipherValue;
  onCipherChange: (cipher: CipherValue) => void;
  canRun: boolean;
  onRun: () => void;
  /** Run on Enter in the tab's fields; undefined while the tab cannot run. */
  onRunEnter: (() => void) | undefined;
}

export default function FileCryptoTab({ tab, state, ...props }: FileCryptoTabProps) {
  const { result, error } = state;
  const texts = TEXTS[tab];
  const paths = [
    { part: "source", mode: "file", value: state.source, onChange: props.onSourceChange, onSelect: props.onSourceChosen },
    { part: "output", mode: "save", value: state.output, onChange: props.onOutputChange },
  ] as const;
  return (
    <Panel testId={`vaults-${tab}-tab`} title={texts.title}>
      {paths.map(({ part, ...field }) => (
        <PathInput key={part} testId={`vaults-${tab}-${part}`} {...texts[part]} {...field} onEnter={props.onRunEnter} />
      ))}
      <div className={`grid gap-4 ${tab === "encrypt" ? "md:grid-cols-2" : ""}`}>
        {tab === "encrypt" && (
          <ChoiceSelect
            testId="vaults-encrypt-cipher"
            label="Cipher Algorithm"
            value={props.cipher}
            choices={FILE_CIPHERS}
            onChange={props.onCipherChange}
          />
        )}
        <SecretField
          testId={`vaults-${tab}-passphrase`}
          label={texts.passphraseLabel}
          value={state.passphrase}
          onChange={props.onPassphraseChange}
          onEnter={props.onRunEnter}
          placeholder={texts.passphrasePlaceholder}
        />
      </div>
      <div className="flex justify-end">
        <ActionButton
          testId={`vaults-${tab}`}
          icon={tab === "encrypt" ? FileLock2 : FileKey2}
          label={texts.button}
          busyLabel={texts.running}
          running={state.running}
          disabled={state.running || !props.canRun}
          onClick={props.onRun}
        />
      </div>
      {error !== null && <ErrorPanel testId={`vaults-${tab}-error`} text={error} />}
      {result !== null && (
        <ResultCard testId={`vaults-${tab}-result`} title={texts.resultTitle}>
          <VaultFacts testId={`vaults-${tab}-result`} facts={texts.facts(result)} />
        </ResultCard>
      )}
    </Panel>
  );
}
