// The entries of a partition table. A table holds at most a few hundred entries, so every row
// is rendered; the table scrolls sideways inside its own box when the panel is narrow.

import { formatBytes } from "../../lib/format";
import type { PartitionEntry } from "../../lib/types";
import { NO_PARTITIONS } from "./recoveryText";

interface PartitionTableProps {
  partitions: readonly PartitionEntry[];
}

const COLUMNS = ["#", "Partition Type / Guid", "Start LBA", "Sector Count", "Size", "Bootable"];
const CELL = "px-3 py-2";

export default function PartitionTable({ partitions }: PartitionTableProps) {
  if (partitions.length === 0) {
    return (
      <p data-testid="recovery-partitions-empty" className="text-sm text-slate-400">
        {NO_PARTITIONS}
      </p>
    );
  }
  return (
    <div data-scroll-sideways className="max-w-full overflow-x-auto rounded-xl border border-slate-800">
      <table data-testid="recovery-partitions" className="w-full font-mono text-xs text-slate-300">
        <thead className="bg-porcelain text-[10px] tracking-wider text-slate-400 uppercase">
          <tr>
            {COLUMNS.map((column) => (
              <th key={column} className="px-3 py-2 text-left font-semibold">
                {column}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {partitions.map((entry) => (
            <tr key={entry.partition_index} data-testid="recovery-partition" className="border-t border-slate-800">
              <td className={CELL}>{String(entry.partition_index)}</td>
              <td data-testid="recovery-partition-type" className={`${CELL} break-words text-slate-100`}>
                {entry.partition_type}
              </td>
              <td data-testid="recovery-partition-lba" className={CELL}>
                {String(entry.start_lba)}
              </td>
              <td className={CELL}>{String(entry.sector_count)}</td>
              <td className={`${CELL} whitespace-nowrap`}>{formatBytes(entry.size_bytes)}</td>
              <td className={`${CELL} whitespace-nowrap`}>{entry.is_bootable ? "Active / Boot" : "No"}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}
