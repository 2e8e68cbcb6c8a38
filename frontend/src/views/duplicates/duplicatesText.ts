// The Duplicate Finder's fields, buttons and choices: what each path field asks for and how its
// dialog opens, the scan panel's buttons, and the disposal modes in the order shown.

import { FileDown, Flame, FolderInput, FolderSearch, type LucideIcon, Recycle } from "lucide-react";
import type { ComponentProps } from "react";

import type ActionButton from "../../components/ActionButton";
import type { PathInputProps } from "../../components/PathInput";
import type { DisposalMode } from "./duplicateEdits";

const SCAN_PLACEHOLDER = "Enter or browse directory path to scan (e.g. /home/user/Documents or /media/user/Photos)...";

export const DUPLICATE_FIELDS = {
  scan: { testId: "duplicates-path", mode: "folder", placeholder: SCAN_PLACEHOLDER, dialogTitle: "Select Directory to Scan for Duplicates" },
  staging: { testId: "duplicates-staging", mode: "folder", placeholder: "Staging directory path...", dialogTitle: "Select Staging Directory" },
} satisfies Record<string, Partial<PathInputProps>>;

const EXPORT_TITLE = "Save the duplicate clusters and your selections as a JSON audit report";

export const DUPLICATE_BUTTONS = {
  export: { testId: "duplicates-export", icon: FileDown, label: "Export Audit JSON", busyLabel: "Exporting...", title: EXPORT_TITLE },
  scan: { testId: "duplicates-scan", icon: FolderSearch, label: "Scan Directory", busyLabel: "Scanning..." },
} satisfies Record<string, Partial<ComponentProps<typeof ActionButton>>>;

export const DISPOSAL_MODES: readonly { mode: DisposalMode; label: string; icon: LucideIcon }[] = [
  { mode: "recycle", label: "Move to Trash (Safe)", icon: Recycle },
  { mode: "stage", label: "Move to Staging Isolation", icon: FolderInput },
  { mode: "delete", label: "Permanent Shred", icon: Flame },
];
