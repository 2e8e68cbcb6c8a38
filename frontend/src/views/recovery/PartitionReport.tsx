// What "Partition Table Inspector" found in the MBR, GPT or volume boot record of a device or
// image file: its geometry and one row per partition entry.

import FactGrid, { type Fact } from "../../components/FactGrid";
import { formatBytes } from "../../lib/format";
import type { PartitionTableReport } from "../../lib/types";
import PartitionTable from "./PartitionTable";

/** The geometry of a partition table, above its entries. */
function partitionFacts(report: PartitionTableReport): Fact[] {
  return [
    { key: "type", label: "Table Architecture", value: report.table_type },
    { key: "sector", label: "Sector Geometry", value: `${String(report.sector_size_bytes)} Bytes/Sector` },
    { key: "sectors", label: "Total Sectors", value: report.total_sectors.toLocaleString() },
    { key: "capacity", label: "Total Capacity", value: formatBytes(report.disk_size_bytes) },
  ];
}

export default function PartitionReport({ report }: { report: PartitionTableReport }) {
  return (
    <div data-testid="recovery-partition-report" className="flex min-w-0 flex-col gap-4">
      <FactGrid testId="recovery-partition-facts" facts={partitionFacts(report)} />
      <PartitionTable partitions={report.partitions} />
    </div>
  );
}
