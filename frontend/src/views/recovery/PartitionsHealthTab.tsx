// "Partitions & Health": the partition-table inspector and the storage health panel side by side
// where the page is wide enough, one above the other otherwise.

import { useStoreField } from "../../lib/viewStore";
import CheckPanel from "./CheckPanel";
import HealthReport from "./HealthReport";
import PartitionReport from "./PartitionReport";
import { analyzePartitions, assessHealth } from "./recoveryActions";
import { recoveryStore } from "./recoveryStore";

export default function PartitionsHealthTab() {
  const [partitions] = useStoreField(recoveryStore, "partitionReport");
  const [health] = useStoreField(recoveryStore, "healthReport");
  return (
    <div className="grid min-w-0 grid-cols-1 gap-6 xl:grid-cols-2">
      <CheckPanel kind="partition" run={analyzePartitions} className="@container">
        {partitions !== null && <PartitionReport report={partitions} />}
      </CheckPanel>
      <CheckPanel kind="health" run={assessHealth} className="@container">
        {health !== null && <HealthReport report={health} />}
      </CheckPanel>
    </div>
  );
}
