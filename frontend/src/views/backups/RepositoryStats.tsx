// The repository's four figures: how many snapshots, what they hold, what the blob store takes
// on disk and what deduplication saves.

import { Database, HardDrive, History, PiggyBank } from "lucide-react";

import FigureGrid from "../../components/FigureGrid";
import { formatBytes } from "../../lib/format";
import type { BackupStats } from "../../lib/types";
import { percentText } from "./backupText";

interface RepositoryStatsProps {
  stats: BackupStats;
}

export default function RepositoryStats({ stats }: RepositoryStatsProps) {
  const saved = `(${formatBytes(Math.max(0, stats.total_logical_bytes - stats.total_physical_bytes))} saved)`;
  const savings = `${percentText(stats.deduplication_ratio)}%`;
  return (
    <FigureGrid
      testId="backups-stats"
      tiles={[
        { testId: "backups-stats-snapshots", icon: History, iconClass: "text-sky-400", title: "Total Snapshots", value: String(stats.total_snapshots), line: "versions" },
        { testId: "backups-stats-logical", icon: HardDrive, iconClass: "text-indigo-400", title: "Logical Files Size", value: formatBytes(stats.total_logical_bytes), line: "Sum of all snapshots" },
        { testId: "backups-stats-physical", icon: Database, iconClass: "text-amber-400", title: "Physical CAS Storage", value: formatBytes(stats.total_physical_bytes), line: "Blob store on disk" },
        { testId: "backups-stats-savings", icon: PiggyBank, iconClass: "text-emerald-400", title: "Deduplication Savings", value: savings, line: saved },
      ]}
    />
  );
}
