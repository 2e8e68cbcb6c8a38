// The Productivity & AI page's texts and the small rules behind them: the rename rule built
// from the fields (and the rule's text boxes), the preview heading, sizes in KB and MB, the
// sync modes, the question asked before a sync replaces or deletes files, and the lines of the
// e-mail and document cards.

import type { Choice } from "../../components/ChoiceSelect";
import type { Fact } from "../../components/FactGrid";
import type {
  DocumentIntelligenceReport,
  EmailInspection,
  RenamePreview,
  RenameRule,
  RenameUndoManifest,
  SyncItemAction,
  SyncPlan,
} from "../../lib/types";
import type { SyncMode } from "./productivityStore";

/** The tabs' path fields: the test id, the label, the example path shown and the dialog's title. */
export const PATH_FIELDS = {
  renameTarget: {
    testId: "productivity-rename-path",
    label: "File or Folder Path",
    placeholder: "/home/user/Documents/scan_001.jpg",
    dialogTitle: "Select File to Rename",
  },
  syncSource: {
    testId: "productivity-sync-source",
    label: "Source Directory",
    placeholder: "/home/user/Projects",
    dialogTitle: "Select Source Directory",
  },
  syncTarget: {
    testId: "productivity-sync-target",
    label: "Target Directory",
    placeholder: "/media/user/backup/Projects",
    dialogTitle: "Select Target Directory",
  },
  email: {
    testId: "productivity-email-path",
    label: "Email File",
    placeholder: "/home/user/Mail/message.eml",
    dialogTitle: "Select RFC-822 Email File",
  },
  document: {
    testId: "productivity-ai-path",
    label: "Target Document",
    placeholder: "/home/user/Documents/contract.pdf",
    dialogTitle: "Select Target Document",
  },
} as const;

/** The tabs' actions: the button's test id, its label, its label while it runs, and "read" where it writes nothing. */
export const ACTIONS = {
  add: { testId: "productivity-rename-add", label: "Add Target" },
  addFiles: { testId: "productivity-rename-add-files", label: "+ Files...", tone: "read" },
  undo: { testId: "productivity-rename-undo", label: "Undo Rename", busyLabel: "Reversing...", tone: "read" },
  preview: {
    testId: "productivity-rename-preview-button",
    label: "Generate Rename Preview",
    busyLabel: "Generating Preview...",
    tone: "read",
  },
  commit: { testId: "productivity-rename-commit", label: "Commit Atomic Rename", busyLabel: "Renaming..." },
  plan: { testId: "productivity-sync-plan-button", label: "Analyze Dry-Run Plan", busyLabel: "Analyzing...", tone: "read" },
  sync: { testId: "productivity-sync-execute", label: "Execute Synchronization", busyLabel: "Synchronizing..." },
  email: { testId: "productivity-email-inspect", label: "Inspect Email", busyLabel: "Inspecting...", tone: "read" },
  analyze: { testId: "productivity-ai-analyze", label: "Analyze Document", busyLabel: "Analyzing...", tone: "read" },
} as const;

/** A folder in the list is one target: the rule renames the folder, not what it holds. */
export const RENAME_FOLDER_NOTE = "A folder added here is renamed itself; the files inside it keep their names.";

export const AI_CONSENT_REQUIRED = "Explicit operator opt-in consent is required before running AI document analysis.";

export const SYNC_MODES: readonly Choice<SyncMode>[] = [
  { value: "mirror", label: "Mirror (Exact Replica with deletion of obsolete files)" },
  { value: "update", label: "Update Only (Copy new & overwrite newer files)" },
];

export const SYNC_MODE_FIELD = { testId: "productivity-sync-mode", label: "Sync Mode:", choices: SYNC_MODES };

const U32_MAX = 4_294_967_295;
const DEFAULT_START = 1;
const DEFAULT_PADDING = 3;

/** A whole number typed in a field; `fallback` when it is empty or no whole number up to `max`. */
export function wholeNumber(text: string, fallback: number, max: number): number {
  const trimmed = text.trim();
  if (!/^\d+$/.test(trimmed)) return fallback;
  const value = Number(trimmed);
  return Number.isSafeInteger(value) && value <= max ? value : fallback;
}

export interface RuleFields {
  prefix: string;
  suffix: string;
  searchPattern: string;
  replaceWith: string;
  addNumbering: boolean;
  /** As typed: digits only; an unreadable entry is sent as its default. */
  numberingStart: string;
  numberingPadding: string;
  lowercaseExtension: boolean;
}

/** The rule's text fields, by the name each is held under. */
export type RuleTextKey = "prefix" | "suffix" | "searchPattern" | "replaceWith" | "numberingStart" | "numberingPadding";

export interface RuleTextEntry {
  field: RuleTextKey;
  testId: string;
  label: string;
  placeholder?: string;
}

export const RULE_TEXT_FIELDS: readonly RuleTextEntry[] = [
  { field: "prefix", testId: "productivity-rule-prefix", label: "Prefix", placeholder: "e.g. ARCHIVE_" },
  { field: "suffix", testId: "productivity-rule-suffix", label: "Suffix", placeholder: "e.g. _FINAL" },
  { field: "searchPattern", testId: "productivity-rule-search", label: "Search Pattern", placeholder: "e.g. draft" },
  { field: "replaceWith", testId: "productivity-rule-replace", label: "Replace With", placeholder: "e.g. approved" },
];

/** The numbering's start and zero padding: digits only. */
export const NUMBERING_FIELDS: readonly RuleTextEntry[] = [
  { field: "numberingStart", testId: "productivity-rule-start", label: "Start:" },
  { field: "numberingPadding", testId: "productivity-rule-padding", label: "Zero Padding:" },
];

/** The rule as held: empty texts are sent as empty texts. */
export function ruleOf(fields: RuleFields): RenameRule {
  return {
    prefix: fields.prefix,
    suffix: fields.suffix,
    search_pattern: fields.searchPattern,
    replace_with: fields.replaceWith,
    add_numbering: fields.addNumbering,
    numbering_start: wholeNumber(fields.numberingStart, DEFAULT_START, U32_MAX),
    numbering_padding: wholeNumber(fields.numberingPadding, DEFAULT_PADDING, Number.MAX_SAFE_INTEGER),
    lowercase_extension: fields.lowercaseExtension,
  };
}

/** The rule as one text, to tell whether a preview was made with the rule now in the fields. */
export function ruleKey(fields: RuleFields): string {
  return JSON.stringify(ruleOf(fields));
}

export const RENAME_FILES_CHANGED =
  "The files changed since this preview was made: the preview below is new. Check it and commit again.";

export function previewHeading(preview: RenamePreview): string {
  const collisions =
    preview.collision_count > 0 ? `${String(preview.collision_count)} Collisions Detected` : "Zero Collisions";
  return `Preview: ${String(preview.total_items)} Items (${collisions})`;
}

export function renameCompletedText(manifest: RenameUndoManifest): string {
  return `Rename Completed: Manifest ID ${manifest.manifest_id}`;
}

export function renameCountText(manifest: RenameUndoManifest): string {
  return `${String(manifest.count)} files renamed atomically. Undo manifest recorded.`;
}

export function undoneText(count: number): string {
  return `Successfully reversed ${String(count)} renamed items to original paths.`;
}

/** The count an undo answered: a number, or a record carrying it. */
export function undoneCount(answer: unknown): number | null {
  if (typeof answer === "number" && Number.isFinite(answer)) return answer;
  if (typeof answer === "object" && answer !== null) {
    for (const key of ["count", "renamed_back", "restored", "restored_count", "reversed"]) {
      const value = (answer as Record<string, unknown>)[key];
      if (typeof value === "number" && Number.isFinite(value)) return value;
    }
  }
  return null;
}

/** What an undo that stopped part-way did: how many came back and which entry did not. */
export interface PartialUndo {
  /** "11 of 12 files were renamed back" or, without a count, what is known. */
  summary: string;
  /** The entry the undo stopped at, as "current → original", when the failure names it. */
  stoppedAt: string | null;
}

/**
 * Reads a failed undo's text against its manifest. The undo goes newest entry first and stops
 * at the first rename that fails, so the entries after that one in the manifest were handled
 * before it; a count in the failure's own text wins over that reckoning.
 */
export function partialUndo(manifest: RenameUndoManifest, failure: string): PartialUndo {
  const total = manifest.entries.length;
  const named = /'([^']*)' back to '([^']*)'/.exec(failure);
  const stoppedAt = named === null ? null : `${named[1] ?? ""} → ${named[2] ?? ""}`;
  const counted = /(\d+) of (\d+)/.exec(failure) ?? /(\d+) (?:files? |items? )?(?:were |was )?renamed back/.exec(failure);
  let back: number | null = counted === null ? null : Number(counted[1]);
  if (back === null && named !== null) {
    const at = manifest.entries.findIndex((entry) => entry.current_path === named[1]);
    if (at >= 0) back = total - at - 1;
  }
  const files = (count: number) => (count === 1 ? "1 file" : `${String(count)} files`);
  const summary =
    back === null
      ? `The undo stopped part-way: some of the ${files(total)} may still have their new names.`
      : `The undo stopped part-way: ${String(back)} of ${files(total)} renamed back, ${String(total - back)} not.`;
  return { summary, stoppedAt };
}

/** Bytes as KB with one decimal; "—" when there is no size. */
export function kbText(bytes: number | null | undefined): string {
  if (bytes === null || bytes === undefined) return "—";
  return `${(bytes / 1024).toFixed(1)} KB`;
}

export function mbText(bytes: number): string {
  return (bytes / 1_048_576).toFixed(2);
}

/** A list of addresses, or "—" for none. */
export function listText(items: readonly string[]): string {
  return items.length === 0 ? "—" : items.join(", ");
}

export function confidencePercent(score: number): string {
  return String(Math.round(score * 100));
}

/** An empty text as "—". */
function shown(text: string): string {
  return text === "" ? "—" : text;
}

/**
 * An attachment's size: the back end does not measure attachments (0 or no number means not
 * known), and "0.0 KB" would claim an empty file.
 */
export function attachmentSizeText(bytes: number | null | undefined): string {
  return typeof bytes === "number" && Number.isFinite(bytes) && bytes > 0 ? kbText(bytes) : "size unknown";
}

/**
 * The card's heading: the count of header fields extracted, unless the card shows fewer of
 * them, when it says how many of them are shown.
 */
export function headerHeading(inspection: EmailInspection): string {
  const shownCount = [
    inspection.date !== null && inspection.date !== "",
    inspection.from !== "",
    inspection.subject !== "",
    inspection.to.length > 0,
    inspection.cc.length > 0,
  ].filter(Boolean).length;
  if (inspection.headers_count <= shownCount) {
    return `Header Analysis (${String(inspection.headers_count)} RFC-822 Headers Extracted)`;
  }
  return `Header Analysis (${String(shownCount)} of ${String(inspection.headers_count)} RFC-822 Headers Shown)`;
}

/** The header lines of an e-mail's card. */
export function emailFacts(inspection: EmailInspection): Fact[] {
  return [
    { key: "from", label: "From:", value: shown(inspection.from) },
    { key: "subject", label: "Subject:", value: shown(inspection.subject) },
    { key: "to", label: "To:", value: listText(inspection.to) },
    { key: "cc", label: "Cc:", value: listText(inspection.cc) },
  ];
}

/**
 * What the confidence rests on: it is the fixed figure of the first keyword rule that matched,
 * and a single keyword is enough for a rule to match.
 */
export function confidenceNote(report: DocumentIntelligenceReport): string {
  const rule = "The confidence is the fixed figure of the first keyword rule that matched";
  const matched = report.matched_keywords;
  if (report.detected_category === "General Document" || matched === 0) return `${rule}; no keyword rule matched.`;
  const count = matched === 1 ? "only 1 keyword" : `${String(matched)} keywords`;
  return `${rule}: ${count} of that rule matched.`;
}

/** Which part of the document the words were counted in, when it was not all of it. */
export function wordCountNote(report: DocumentIntelligenceReport): string | null {
  return report.text_truncated
    ? "Only the start of the document was read (its first 20 pages or 131,072 bytes of text): the word count and the category cover that part."
    : null;
}

/** The file's lines of a document report. */
export function reportFacts(report: DocumentIntelligenceReport): Fact[] {
  return [
    { key: "type", label: "File Type:", value: shown(report.file_type) },
    { key: "words", label: "Word Count:", value: `${String(report.word_count)} words` },
    { key: "recommendation", label: "Recommendation:", value: report.format_recommendation },
  ];
}

/** A plan's action in the view's words (the back end's names are not for reading). */
const SYNC_ACTION_TEXT: Record<SyncItemAction, string> = {
  CopySourceToTarget: "Copy",
  OverwriteTarget: "Overwrite",
  DeleteFromTarget: "Delete",
  SkipIdentical: "Skip Identical",
  ConflictRequiresReview: "Conflict: Review",
};

export function syncActionText(action: SyncItemAction): string {
  return SYNC_ACTION_TEXT[action] ?? String(action);
}

/**
 * The question before a sync whose plan replaces files in the target, or (in mirror mode)
 * deletes some there; null when it only adds files.
 */
export function syncQuestion(plan: SyncPlan, mode: SyncMode): string | null {
  const replaced = plan.overwrite_count;
  const deleted = mode === "mirror" ? plan.delete_count : 0;
  if (replaced === 0 && deleted === 0) return null;
  const parts: string[] = [];
  if (replaced > 0) parts.push(replaced === 1 ? "Replace 1 existing file" : `Replace ${String(replaced)} existing files`);
  if (deleted > 0) {
    const what = deleted === 1 ? "1 file" : `${String(deleted)} files`;
    parts.push(replaced > 0 ? `delete ${what}` : `Delete ${what}`);
  }
  return `${parts.join(" and ")} in ${plan.target_dir}?`;
}
