// The banner tile that says whether jobs and the audit ledger are being kept.

import { Database } from "lucide-react";

import type { StorageStatus } from "../../lib/types";

interface PersistenceTileProps {
  storageStatus: StorageStatus | null;
}

export default function PersistenceTile({ storageStatus }: PersistenceTileProps) {
  let value = "Unknown (no engine)";
  let iconClass = "text-slate-500";
  if (storageStatus !== null) {
    value = storageStatus.persistent ? "SQLite WAL Active" : "In-memory only";
    iconClass = storageStatus.persistent ? "text-emerald-400" : "text-amber-400";
  }
  return (
    <div
      data-testid="dashboard-persistence"
      title={storageStatus === null ? undefined : storageStatus.db_path}
      className="min-w-44 rounded-2xl border border-slate-800 bg-slate-950/80 p-4"
    >
      <Database aria-hidden="true" className={`h-5 w-5 ${iconClass}`} />
      <p className="mt-2 text-[11px] font-semibold tracking-wider text-slate-500 uppercase">Persistence</p>
      <p data-testid="dashboard-persistence-value" className="mt-0.5 text-sm font-bold text-white">
        {value}
      </p>
    </div>
  );
}
