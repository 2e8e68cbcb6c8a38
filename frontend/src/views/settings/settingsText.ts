// The fixed texts of System & Settings: the two maintenance cards, the rescan button and the
// security posture.

import { Database, FileDown, RefreshCw } from "lucide-react";

const WIDE = "flex w-full items-center justify-center gap-2 rounded-xl px-4 py-2.5 text-sm font-semibold disabled:opacity-70";
const QUIET = "border border-slate-700 bg-porcelain text-slate-200";

export const MAINTENANCE = [
  {
    action: "vacuum",
    title: "SQLite Embedded Ledger",
    icon: Database,
    iconClass: "text-sky-400",
    fact: { label: "Database Journal Mode:", value: "WAL (Write-Ahead Logging)", className: "text-emerald-400" },
    text: "Durable local persistence storing job state transitions, capability cache, and SHA-256 chained audit records. Compacts unused pages and optimizes disk storage.",
    button: {
      testId: "settings-vacuum",
      icon: RefreshCw,
      label: "Vacuum & Compact Database",
      busyLabel: "Compacting Database...",
      motion: "spin",
      className: `${WIDE} ${QUIET}`,
    },
  },
  {
    action: "export",
    title: "Audit Ledger Export",
    icon: FileDown,
    iconClass: "text-emerald-400",
    fact: { label: "Format:", value: "JSON (Cryptographically Chained)", className: "text-sky-400" },
    text: "Export all immutable audit records with previous and parent hash links for independent verification by compliance officers, external auditors, or security tools.",
    button: {
      testId: "settings-export",
      icon: FileDown,
      label: "Export Audit Ledger (JSON)",
      busyLabel: "Exporting Ledger...",
      className: `${WIDE} bg-emerald-600 text-emerald-300`,
    },
  },
] as const;

export const RESCAN_BUTTON = {
  testId: "settings-rescan",
  icon: RefreshCw,
  label: "Re-Scan System Adapters",
  busyLabel: "Scanning PATH...",
  motion: "spin",
  className: `flex shrink-0 items-center justify-center gap-2 rounded-xl px-4 py-2.5 text-sm font-semibold disabled:opacity-70 ${QUIET}`,
} as const;

export const POSTURE = [
  { title: "Zero Cloud Egress", line: "No telemetry beacons or network sockets opened by default." },
  {
    title: "Read-Only Recovery Sources",
    line: "Disk images are read from sources opened read-only; a restore replaces existing files only with the strategy you choose.",
  },
  {
    title: "In-Process Disk Access",
    line: "Raw disk reads run inside this program, with the privileges it was started with; no separate helper is used.",
  },
] as const;
