// The Secure Erasure page's fixed texts and choice lists, the confirmation-phrase test of the
// authorisation gate, and the options record the shredder is sent.

import type { SanitizationMediaType, SecureDeletionOptions, ShreddingAlgorithm } from "../../lib/types";
import { ShieldAlert } from "lucide-react";

import type { Choice } from "../../components/ChoiceSelect";

/** The page's header: its icon, title, badge and the line under them. */
export const VIEW_HEADER = {
  icon: ShieldAlert,
  tone: "rose",
  grow: true,
  title: "Module G — Policy-Governed Secure Deletion",
  badge: { testId: "deletion-compliance-badge", text: "NIST SP 800-88 & DoD Compliant", tone: "rose" },
  description:
    "Multi-pass sector overwriting, cryptographically audited deletion certificates, explicit SSD wear-leveling " +
    "disclosures, and two-stage authorization safety gates.",
} as const;

export const ALGORITHMS: readonly Choice<ShreddingAlgorithm>[] = [
  { value: "Dod522022M", label: "DoD 5220.22-M (3-Pass: 0x00, 0xFF, Random + Verify)" },
  { value: "Nist80088Clear", label: "NIST SP 800-88 Rev 1 (Clear / Random + Verify)" },
  { value: "ZeroOverwrite", label: "1-Pass Zero Overwrite (Fast Clear)" },
  { value: "GutmannLite", label: "Gutmann 7-Pass Magnetic Domain Inversion" },
  { value: "CryptographicErasure", label: "Cryptographic Header Erasure & Scramble" },
];

export const MEDIA_TYPES: readonly Choice<SanitizationMediaType>[] = [
  { value: "MagneticHdd", label: "Rotational Magnetic Hard Disk (HDD)" },
  { value: "SolidStateDriveSsd", label: "Solid State Drive (SSD / NVMe / eMMC)" },
  { value: "UsbFlashNand", label: "USB Flash Thumb Drive / SD Card" },
  { value: "Unknown", label: "Unclassified Media" },
];

/** The two choice lists of the run's settings, with their test ids and labels. */
export const SETTING_SELECTS = {
  algorithm: { testId: "deletion-algorithm", label: "Sanitization Standard", choices: ALGORITHMS },
  mediaType: { testId: "deletion-media-type", label: "Media Architecture", choices: MEDIA_TYPES },
};

export function mediaLabel(media: SanitizationMediaType): string {
  return MEDIA_TYPES.find((choice) => choice.value === media)?.label ?? media;
}

export const FOLDER_DIALOG_TITLE = "Select Directory to Sanitize";
export const FILES_DIALOG_TITLE = "Select Files to Sanitize";

/**
 * The gate's warning, in the words the preflight's medium class allows: only a rotational disk
 * overwritten in place gives recovery tools nothing back; flash remaps blocks, and storage that
 * could not be identified is overwritten at the file-system boundary only.
 */
export function gateWarningText(medium: SanitizationMediaType): string {
  switch (medium) {
    case "MagneticHdd":
      return (
        "This operation performs immediate, irreversible multi-pass physical sector overwrites. Once executed, data " +
        "recovery via software carving, unerase utilities, or laboratory forensics is impossible."
      );
    case "SolidStateDriveSsd":
      return (
        "This operation performs immediate, irreversible multi-pass logical overwrites. The file is gone for software " +
        "carving and unerase utilities, but the drive's wear-leveling and spare blocks may keep copies no overwrite " +
        "reaches: laboratory recovery cannot be ruled out without a hardware Secure Erase or Sanitize."
      );
    case "UsbFlashNand":
      return (
        "This operation performs immediate, irreversible multi-pass logical overwrites. The file is gone for software " +
        "carving and unerase utilities, but the flash controller remaps blocks internally: laboratory recovery of " +
        "remapped pages cannot be ruled out."
      );
    case "Unknown":
      return (
        "This operation performs immediate, irreversible multi-pass overwrites at the logical file-system boundary. " +
        "The storage medium could not be identified, so whether copies remain beyond that boundary (remapped blocks, " +
        "copy-on-write extents, snapshots) cannot be told: laboratory recovery cannot be ruled out."
      );
  }
}

export const ACKNOWLEDGEMENT_REQUIRED = "You must acknowledge that shredded data cannot be recovered.";

export function phraseMismatchText(phrase: string): string {
  return `Confirmation phrase mismatch. Please type exactly: ${phrase}`;
}

/** The acknowledgement names the same count as the phrase: the targets the run is sent. */
export function acknowledgementText(targetCount: number): string {
  return `I explicitly authorize the immediate, irreversible sanitization of these ${String(targetCount)} targets.`;
}

export const RESULT_COMPLETED = "Secure Deletion Completed Successfully";

/** The heading of a run that shredded what it could but left targets on disk. */
export function remainsHeading(left: number, sent: number): string {
  return left === 1 && sent === 1
    ? "Secure Deletion Finished: the target is still on disk"
    : `Secure Deletion Finished: ${String(left)} of ${String(sent)} targets are still on disk`;
}

/** The inspection lines that explain why a target stays (the rest repeat totals or media facts). */
const REMAIN_REASONS = ["LINK LEFT IN PLACE", "NOT A REGULAR FILE", "OTHER FILE SYSTEM SKIPPED", "UNREADABLE"];

export function remainNotes(warnings: readonly string[]): string[] {
  return warnings.filter((warning) => REMAIN_REASONS.some((reason) => warning.startsWith(`${reason}: `)));
}

/** Whether the typed text confirms the phrase: both compared trimmed and upper-cased. */
export function phraseMatches(typed: string, phrase: string): boolean {
  return phrase !== "" && typed.trim().toUpperCase() === phrase.toUpperCase();
}

export interface ShredSettings {
  targets: readonly string[];
  algorithm: ShreddingAlgorithm;
  mediaType: SanitizationMediaType;
  verifyPasses: boolean;
  renameBeforeDelete: boolean;
  typedConfirmation: string;
}

/** The options of one shredding run; the user passed both stages when this is sent. */
export function shredOptions(settings: ShredSettings): SecureDeletionOptions {
  return {
    targets: [...settings.targets],
    algorithm: settings.algorithm,
    media_type: settings.mediaType,
    verify_passes: settings.verifyPasses,
    rename_before_delete: settings.renameBeforeDelete,
    two_stage_confirmed: true,
    confirmation_token: settings.typedConfirmation.trim(),
  };
}

/** A certificate as the "Copy JSON" button puts it on the clipboard: indented by two blanks. */
export function certificateJson(certificate: object): string {
  return JSON.stringify(certificate, null, 2);
}
