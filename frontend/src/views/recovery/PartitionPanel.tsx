// "Partition Table Inspector": the MBR, GPT or volume boot record of a device or image file,
// with its geometry and one row per partition entry.

import { TableProperties } from "lucide-react";

import ErrorPanel from "../../components/ErrorPanel";
import PathInput from "../../components/PathInput";
import { formatBytes } from "../../lib/format";
import { useStoreField } from "../../lib/viewStore";
import ActionButton from "../../components/ActionButton";
import FactGrid from "./FactGrid";
import PanelHeading from "./PanelHeading";
import PartitionTable from "./PartitionTable";
import { analyzePartitions } from "./recoveryActions";
import { recoveryStore } from "./recoveryStore";

export default function PartitionPanel() {
  const [path, setPath] = useStoreField(recoveryStore, "partitionPath");
  const [report] = useStoreField(recoveryStore, "partitionReport");
  const [error] = useStoreField(recoveryStore, "partitionError");
  const [busy] = useStoreField(recoveryStore, "partitionBusy");

  return (
    <section
      data-testid="recovery-partition-panel"
      className="@container flex min-w-0 flex-col gap-4 rounded-2xl border border-slate-800 bg-slate-900/60 p-6"
    >
      <PanelHeading icon={TableProperties} title="Partition Table Inspector (MBR / GPT / VBR)" badge="LBA Analysis" />
      <PathInput
        testId="recovery-partition-path"
        label="Drive or Disk Image"
        value={path}
        onChange={setPath}
        onEnter={busy ? undefined : () => void analyzePartitions()}
        mode="file"
        placeholder="e.g. /dev/sda or /home/user/evidence/disk.img"
        dialogTitle="Select Drive or Disk Image"
      />
      <div className="flex justify-end">
        <ActionButton
          testId="recovery-partition-start"
          icon={TableProperties}
          label="Analyze Partitions"
          busyLabel="Parsing..."
          running={busy}
          disabled={busy}
          onClick={() => void analyzePartitions()}
          tone="read"
        />
      </div>
      {error !== null && <ErrorPanel testId="recovery-partition-error" text={error} />}
      {report !== null && (
        <div data-testid="recovery-partition-report" className="flex min-w-0 flex-col gap-4">
          <FactGrid
            testId="recovery-partition-facts"
            facts={[
              { key: "type", label: "Table Architecture", value: report.table_type },
              {
                key: "sector",
                label: "Sector Geometry",
                value: `${String(report.sector_size_bytes)} Bytes/Sector`,
              },
              { key: "sectors", label: "Total Sectors", value: report.total_sectors.toLocaleString() },
              { key: "capacity", label: "Total Capacity", value: formatBytes(report.disk_size_bytes) },
            ]}
          />
          <PartitionTable partitions={report.partitions} />
        </div>
      )}
    </section>
  );
}
