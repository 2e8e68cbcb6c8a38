// The Crypto Vaults page's text rules: the paths it proposes, the checks run before each call
// (in the order the page shows their messages) and the way it shows durations. A proposal
// derived from a typed path is never a folder or a root: a source that names no file of its
// own (it ends with a separator, is a root, ".", "..") proposes nothing (null).

import { FileSearch, KeySquare, Lock, Unlock } from "lucide-react";

import type { PathInputProps } from "../../components/PathInput";
import { fileFilterPresets } from "../../lib/fileFilters";
import { formatFileSize } from "../../lib/format";
import { fileNameOf } from "../../lib/paths";
import type { VaultCreateReport, VaultUnlockReport } from "../../lib/types";
import type { VaultFact } from "./VaultFacts";

/** The separator a path uses last, "/" or "\"; null when it has neither. */
function lastSeparator(path: string): { at: number; separator: string } | null {
  const at = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return at < 0 ? null : { at, separator: path.charAt(at) };
}

export function isBlank(text: string): boolean {
  return text.trim() === "";
}

/** The vault proposed for a folder source: the folder path + ".qrvv". */
export function vaultForFolder(folder: string): string {
  return `${folder}.qrvv`;
}

/**
 * The vault proposed for chosen files: "secure_vault.qrvv" in the first file's folder, joined
 * with the separator that path uses last, so a Linux path stays a Linux path.
 */
export function vaultForFiles(firstFile: string): string {
  const cut = lastSeparator(firstFile);
  if (cut === null) return "secure_vault.qrvv";
  return `${firstFile.slice(0, cut.at)}${cut.separator}secure_vault.qrvv`;
}

/** The unlock folder proposed for a vault: its path without a final ".qrvv" + "_unlocked". */
export function unlockFolderFor(vaultPath: string): string | null {
  if (fileNameOf(vaultPath) === "") return null;
  const stem = vaultPath.replace(/\.qrvv$/i, "");
  return fileNameOf(stem) === "" ? null : `${stem}_unlocked`;
}

/** The encrypted file proposed for a source: the source + ".enc". */
export function encryptedPathFor(source: string): string | null {
  return fileNameOf(source) === "" ? null : `${source}.enc`;
}

/**
 * The plaintext file proposed for an encrypted source: the source without its final ".enc";
 * none for a source without that suffix (the output would be the source itself).
 */
export function decryptedPathFor(source: string): string | null {
  if (!/\.enc$/i.test(source)) return null;
  const plain = source.slice(0, -4);
  return fileNameOf(plain) === "" ? null : plain;
}

export interface CreateInputs {
  sources: readonly string[];
  destination: string;
  passphrase: string;
  confirmation: string;
}

/** The two passphrases are both typed and differ (the alert under them shows). */
export function passphrasesDiffer(passphrase: string, confirmation: string): boolean {
  return passphrase !== "" && confirmation !== "" && passphrase !== confirmation;
}

/** The first reason the create tab cannot call, or null. */
export function createProblem({ sources, destination, passphrase, confirmation }: CreateInputs): string | null {
  if (sources.length === 0) return "Please add at least one source file or directory.";
  if (isBlank(destination)) return "Target destination vault path is required.";
  if (isBlank(passphrase)) return "Passphrase cannot be empty.";
  if (passphrase !== confirmation) return "Passphrases do not match.";
  return null;
}

/** The first reason the unlock tab cannot call, or null. */
export function unlockProblem(vaultPath: string, destination: string, secret: string): string | null {
  if (isBlank(vaultPath) || isBlank(destination)) {
    return "Both vault container path and destination folder are required.";
  }
  if (isBlank(secret)) return "Please enter your passphrase or 12-word BIP-39 recovery phrase.";
  return null;
}

/** The first reason the encrypt tab cannot call, or null. */
export function encryptProblem(source: string, output: string, passphrase: string): string | null {
  if (isBlank(source) || isBlank(output)) {
    return "Both source file and encrypted output destination path are required.";
  }
  if (isBlank(passphrase)) return "Passphrase cannot be empty.";
  return null;
}

/** The first reason the decrypt tab cannot call, or null. */
export function decryptProblem(source: string, output: string, passphrase: string): string | null {
  if (isBlank(source) || isBlank(output)) return "Both encrypted file and decrypted destination path are required.";
  if (isBlank(passphrase)) return "Passphrase cannot be empty.";
  return null;
}

/** A vault operation's duration: seconds with two decimals, "1.25s". */
export function vaultDuration(durationMs: number): string {
  return `${(durationMs / 1000).toFixed(2)}s`;
}

/** A file operation's duration: whole milliseconds, "840 ms". */
export function fileDuration(durationMs: number): string {
  return `${String(Math.round(durationMs))} ms`;
}

/** The Argon2 memory of a header: KiB / 1024 + " MB". */
export function argonMemory(memoryKib: number): string {
  return `${String(memoryKib / 1024)} MB`;
}

export type CipherValue = "aes-256-gcm" | "xchacha20-poly1305";

export const VAULT_CIPHERS: readonly { value: CipherValue; label: string }[] = [
  { value: "aes-256-gcm", label: "AES-256-GCM (NIST FIPS Validated, Hardware Accelerated)" },
  {
    value: "xchacha20-poly1305",
    label: "XChaCha20-Poly1305 (192-bit Extended Nonce, Resilient against Nonce Reuse)",
  },
];

export const FILE_CIPHERS: readonly { value: CipherValue; label: string }[] = [
  { value: "aes-256-gcm", label: "AES-256-GCM" },
  { value: "xchacha20-poly1305", label: "XChaCha20-Poly1305" },
];

export function isCipherValue(value: string): value is CipherValue {
  return value === "aes-256-gcm" || value === "xchacha20-poly1305";
}

type PathField = Pick<PathInputProps, "testId" | "label" | "mode" | "defaultName" | "filters" | "placeholder" | "dialogTitle">;

/** The vault tabs' path fields: test ids, texts and dialog settings. */
export const VAULT_PATHS = {
  source: {
    testId: "vaults-source",
    mode: "file",
    placeholder: "Enter or browse file path to protect...",
    dialogTitle: "Select File to Protect in Vault",
  },
  destination: {
    testId: "vaults-destination",
    label: "Target Vault File Destination",
    mode: "save",
    defaultName: "secure_vault.qrvv",
    filters: [...fileFilterPresets.qrvVault],
    placeholder: "e.g. /home/user/SecureStorage/project_vault.qrvv",
    dialogTitle: "Save New Vault Container As",
  },
  vault: {
    testId: "vaults-vault",
    label: "Target Vault File (.qrvv)",
    mode: "file",
    filters: [...fileFilterPresets.qrvVault],
    placeholder: "e.g. /home/user/SecureStorage/project_vault.qrvv",
    dialogTitle: "Select Encrypted Vault Container",
  },
  unlockDestination: {
    testId: "vaults-unlock-destination",
    label: "Extraction Destination Directory",
    mode: "folder",
    placeholder: "e.g. /home/user/RecoveredData/vault_extraction",
    dialogTitle: "Select Extraction Directory for Unlocked Files",
  },
} satisfies Record<string, PathField>;

/** The vault tabs' buttons: create, unlock, and the two inspections (the header alone, or the file list too). */
export const VAULT_ACTIONS = {
  create: { testId: "vaults-create", icon: Lock, label: "Create Encrypted Vault (.qrvv)", busyLabel: "Deriving Key & Encrypting Vault..." },
  unlock: { testId: "vaults-unlock", icon: Unlock, label: "Unlock & Extract Vault", busyLabel: "Verifying Authentication Tag & Extracting..." },
  header: { testId: "vaults-inspect", icon: FileSearch, label: "Inspect Header", busyLabel: "Reading..." },
  preview: { testId: "vaults-preview", icon: KeySquare, label: "Preview Files", busyLabel: "Decrypting..." },
} as const;

/** The facts of a vault just made. */
export const createFacts = (result: VaultCreateReport): VaultFact[] => [
  { id: "files", label: "Files Encrypted", value: String(result.total_files) },
  { id: "plaintext", label: "Plaintext Size", value: formatFileSize(result.plaintext_bytes) },
  { id: "size", label: "Vault Size", value: formatFileSize(result.vault_size_bytes) },
  { id: "duration", label: "Duration", value: vaultDuration(result.duration_ms) },
];

/** The facts of a finished extraction. */
export const unlockFacts = (result: VaultUnlockReport): VaultFact[] => [
  { id: "files", label: "Files Extracted", value: `${String(result.extracted_files_count)} files` },
  { id: "bytes", label: "Total Bytes", value: formatFileSize(result.total_bytes_extracted) },
  { id: "duration", label: "Duration", value: vaultDuration(result.duration_ms) },
];
