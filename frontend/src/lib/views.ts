// The thirteen views in sidebar order: id, sidebar label and icon. The view id is the key of the
// active view; the header's title is made from the id, not from the label.

import {
  Archive,
  CopyCheck,
  DatabaseBackup,
  FileSearch,
  FileText,
  HardDrive,
  History,
  LayoutDashboard,
  Lock,
  type LucideIcon,
  SlidersVertical,
  Sparkles,
  Trash2,
  Video,
} from "lucide-react";

export type ViewId =
  | "dashboard"
  | "inspector"
  | "duplicates"
  | "recovery"
  | "documents"
  | "media"
  | "archives"
  | "vaults"
  | "backups"
  | "deletion"
  | "productivity"
  | "audit"
  | "settings";

export interface ViewEntry {
  id: ViewId;
  label: string;
  icon: LucideIcon;
}

export const views: readonly ViewEntry[] = [
  { id: "dashboard", label: "Dashboard", icon: LayoutDashboard },
  { id: "inspector", label: "File Inspector", icon: FileSearch },
  { id: "duplicates", label: "Duplicate Finder", icon: CopyCheck },
  { id: "recovery", label: "Recovery", icon: HardDrive },
  { id: "documents", label: "Documents", icon: FileText },
  { id: "media", label: "Media & Audio", icon: Video },
  { id: "archives", label: "Archives", icon: Archive },
  { id: "vaults", label: "Crypto Vaults", icon: Lock },
  { id: "backups", label: "Backups", icon: DatabaseBackup },
  { id: "deletion", label: "Secure Erasure", icon: Trash2 },
  { id: "productivity", label: "Productivity & AI", icon: Sparkles },
  { id: "audit", label: "Audit Ledger", icon: History },
  { id: "settings", label: "System & Settings", icon: SlidersVertical },
];
