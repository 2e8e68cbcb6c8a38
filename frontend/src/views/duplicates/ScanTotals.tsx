// The totals of the last scan; clusters, copies and space follow the working groups as edited.

import { Files, HardDrive, Layers, Recycle } from "lucide-react";

import FigureGrid from "../../components/FigureGrid";
import type { TotalTileProps } from "../../components/TotalTile";
import { formatCount, formatFileSize } from "../../lib/format";
import type { DuplicateGroup, DuplicateScanReport } from "../../lib/types";

interface ScanTotalsProps {
  report: DuplicateScanReport;
  groups: readonly DuplicateGroup[];
}

export default function ScanTotals({ report, groups }: ScanTotalsProps) {
  const copies = groups.reduce((sum, group) => sum + Math.max(group.files.length - 1, 0), 0);
  const wasted = groups.reduce((sum, group) => sum + group.wasted_bytes, 0);
  const scanned = `${formatFileSize(report.total_bytes_scanned)} indexed`;
  const took = `In ${String(report.scan_duration_ms)} ms`;
  const tiles: TotalTileProps[] = [
    { testId: "duplicates-total-scanned", icon: Files, iconClass: "text-sky-400", title: "Scanned Files", value: formatCount(report.total_files_scanned), line: scanned },
    { testId: "duplicates-total-clusters", icon: Layers, iconClass: "text-indigo-400", title: "Duplicate Clusters", value: formatCount(groups.length), line: "100% BLAKE3 verified" },
    { testId: "duplicates-total-copies", icon: HardDrive, iconClass: "text-amber-400", title: "Duplicate Copies", value: formatCount(copies), line: "Redundant copies" },
    { testId: "duplicates-total-reclaimable", icon: Recycle, iconClass: "text-emerald-400", title: "Reclaimable Space", value: formatFileSize(wasted), line: took },
  ];
  return <FigureGrid testId="duplicates-totals" tiles={tiles} />;
}
