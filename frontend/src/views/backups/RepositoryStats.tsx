// The repository's four figures: how many snapshots, what they hold, what the blob store takes
// on disk and what deduplication saves.

import { Database, HardDrive, History, PiggyBank } from "lucide-react";

import { formatBytes } from "../../lib/format";
import type { BackupStats } from "../../lib/types";
import TotalTile from "../../components/TotalTile";
import { percentText } from "./backupText";

interface RepositoryStatsProps {
  stats: BackupStats;
}

export default function RepositoryStats({ stats }: RepositoryStatsProps) {
  const saved = Math.max(0, stats.total_logical_bytes - stats.total_physical_bytes);
  return (
    <div data-testid="backups-stats" className="grid gap-4 sm:grid-cols-2 lg:grid-cols-4">
      <TotalTile
        testId="backups-stats-snapshots"
        icon={History}
        iconClass="text-sky-400"
        title="Total Snapshots"
        value={String(stats.total_snapshots)}
        line="versions"
      />
      <TotalTile
        testId="backups-stats-logical"
        icon={HardDrive}
        iconClass="text-indigo-400"
        title="Logical Files Size"
        value={formatBytes(stats.total_logical_bytes)}
        line="Sum of all snapshots"
      />
      <TotalTile
        testId="backups-stats-physical"
        icon={Database}
        iconClass="text-amber-400"
        title="Physical CAS Storage"
        value={formatBytes(stats.total_physical_bytes)}
        line="Blob store on disk"
      />
      <TotalTile
        testId="backups-stats-savings"
        icon={PiggyBank}
        iconClass="text-emerald-400"
        title="Deduplication Savings"
        value={`${percentText(stats.deduplication_ratio)}%`}
        line={`(${formatBytes(saved)} saved)`}
      />
    </div>
  );
}
