// The two tabs of standalone file encryption: "Encrypt File (.enc)" and "Decrypt File (.enc)".
// They differ only in texts, filters and the cipher choice (decryption reads the cipher from
// the file), so one component draws both from a table. The page owns all of the state. Enter in
// any of its fields runs the tab.

import { FileKey2, FileLock2 } from "lucide-react";

import PathInput from "../../components/PathInput";
import { fileFilterPresets } from "../../lib/fileFilters";
import { formatFileSize } from "../../lib/format";
import type { DialogFilter, FileCryptoReport } from "../../lib/types";
import CipherSelect from "./CipherSelect";
import ErrorPanel from "../../components/ErrorPanel";
import ResultPanel, { type ResultFact } from "./ResultPanel";
import SecretField from "./SecretField";
import { type CipherValue, FILE_CIPHERS, fileDuration } from "./vaultText";

export type FileTab = "encrypt" | "decrypt";

interface TabTexts {
  title: string;
  sourceLabel: string;
  sourcePlaceholder: string;
  sourceTitle: string;
  sourceFilters: DialogFilter[] | undefined;
  outputLabel: string;
  outputPlaceholder: string;
  outputTitle: string;
  outputDefaultName: string | undefined;
  passphraseLabel: string;
  passphrasePlaceholder: string;
  button: string;
  running: string;
  resultTitle: string;
  facts: (report: FileCryptoReport) => ResultFact[];
}

const TEXTS: Record<FileTab, TabTexts> = {
  encrypt: {
    title: "Encrypt Standalone File",
    sourceLabel: "Source File Path",
    sourcePlaceholder: "e.g. /home/user/Documents/secret_contract.pdf",
    sourceTitle: "Select File to Encrypt",
    sourceFilters: undefined,
    outputLabel: "Output Encrypted Destination Path",
    outputPlaceholder: "e.g. /home/user/Encrypted/secret_contract.pdf.enc",
    outputTitle: "Save Encrypted File As",
    outputDefaultName: "file.enc",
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
    sourceLabel: "Source Encrypted File (.enc)",
    sourcePlaceholder: "e.g. /home/user/Encrypted/secret_contract.pdf.enc",
    sourceTitle: "Select Encrypted File to Decrypt",
    sourceFilters: [...fileFilterPresets.encryptedFile],
    outputLabel: "Decrypted Plaintext Destination Path",
    outputPlaceholder: "e.g. /home/user/Restored/secret_contract.pdf",
    outputTitle: "Save Decrypted Plaintext File As",
    outputDefaultName: undefined,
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
  source: string;
  onSourceChange: (text: string) => void;
  /** A dialog or a drop chose the source. */
  onSourceChosen: () => void;
  output: string;
  onOutputChange: (text: string) => void;
  passphrase: string;
  onPassphraseChange: (text: string) => void;
  /** Encrypt tab only. */
  cipher: CipherValue;
  onCipherChange: (cipher: CipherValue) => void;
  running: boolean;
  canRun: boolean;
  onRun: () => void;
  /** Run on Enter in the tab's fields; undefined while the tab cannot run. */
  onRunEnter: (() => void) | undefined;
  result: FileCryptoReport | null;
  error: string | null;
}

export default function FileCryptoTab(props: FileCryptoTabProps) {
  const { tab, result, error } = props;
  const texts = TEXTS[tab];
  const Icon = tab === "encrypt" ? FileLock2 : FileKey2;
  return (
    <section
      data-testid={`vaults-${tab}-tab`}
      className="flex flex-col gap-5 rounded-2xl border border-slate-800 bg-slate-900/60 p-6"
    >
      <h3 className="text-sm font-bold text-white">{texts.title}</h3>
      <PathInput
        testId={`vaults-${tab}-source`}
        label={texts.sourceLabel}
        value={props.source}
        onChange={props.onSourceChange}
        onSelect={props.onSourceChosen}
        onEnter={props.onRunEnter}
        mode="file"
        {...(texts.sourceFilters === undefined ? {} : { filters: texts.sourceFilters })}
        placeholder={texts.sourcePlaceholder}
        dialogTitle={texts.sourceTitle}
      />
      <PathInput
        testId={`vaults-${tab}-output`}
        label={texts.outputLabel}
        value={props.output}
        onChange={props.onOutputChange}
        onEnter={props.onRunEnter}
        mode="save"
        {...(texts.outputDefaultName === undefined ? {} : { defaultName: texts.outputDefaultName })}
        placeholder={texts.outputPlaceholder}
        dialogTitle={texts.outputTitle}
      />
      <div className={`grid gap-4 ${tab === "encrypt" ? "md:grid-cols-2" : ""}`}>
        {tab === "encrypt" && (
          <CipherSelect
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
          value={props.passphrase}
          onChange={props.onPassphraseChange}
          onEnter={props.onRunEnter}
          placeholder={texts.passphrasePlaceholder}
        />
      </div>
      <div className="flex justify-end">
        <button
          type="button"
          data-testid={`vaults-${tab}`}
          disabled={props.running || !props.canRun}
          onClick={props.onRun}
          className="flex items-center gap-2 rounded-xl bg-emerald-600 px-5 py-2.5 text-sm font-semibold text-emerald-50 disabled:opacity-60"
        >
          <Icon aria-hidden="true" className={`h-4 w-4 ${props.running ? "animate-pulse" : ""}`} />
          {props.running ? texts.running : texts.button}
        </button>
      </div>
      {error !== null && <ErrorPanel testId={`vaults-${tab}-error`} text={error} />}
      {result !== null && (
        <ResultPanel testId={`vaults-${tab}-result`} title={texts.resultTitle} facts={texts.facts(result)} />
      )}
    </section>
  );
}
