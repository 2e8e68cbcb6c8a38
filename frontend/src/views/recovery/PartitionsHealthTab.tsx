// "Partitions & Health": the partition-table inspector and the storage health panel side by side
// where the page is wide enough, one above the other otherwise.

import HealthPanel from "./HealthPanel";
import PartitionPanel from "./PartitionPanel";

export default function PartitionsHealthTab() {
  return (
    <div className="grid min-w-0 grid-cols-1 gap-6 xl:grid-cols-2">
      <PartitionPanel />
      <HealthPanel />
    </div>
  );
}
