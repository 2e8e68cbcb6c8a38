// "Partition Table Inspector": the MBR, GPT or volume boot record of a device or image file,
// with its geometry and one row per partition entry.

import FactGrid from "../../components/FactGrid";
import { formatBytes } from "../../lib/format";
import { useStoreField } from "../../lib/viewStore";
import CheckPanel from "./CheckPanel";
import PartitionTable from "./PartitionTable";
import { analyzePartitions } from "./recoveryActions";
import { recoveryStore } from "./recoveryStore";

export default function PartitionPanel() {
  const [report] = useStoreField(recoveryStore, "partitionReport");
  return (
    <CheckPanel kind="partition" run={analyzePartitions} className="@container">
      {report !== null && (
        <div data-testid="recovery-partition-report" className="flex min-w-0 flex-col gap-4">
          <FactGrid
            testId="recovery-partition-facts"
            facts={[
              { key: "type", label: "Table Architecture", value: report.table_type },
              { key: "sector", label: "Sector Geometry", value: `${String(report.sector_size_bytes)} Bytes/Sector` },
              { key: "sectors", label: "Total Sectors", value: report.total_sectors.toLocaleString() },
              { key: "capacity", label: "Total Capacity", value: formatBytes(report.disk_size_bytes) },
            ]}
          />
          <PartitionTable partitions={report.partitions} />
        </div>
      )}
    </CheckPanel>
  );
}
