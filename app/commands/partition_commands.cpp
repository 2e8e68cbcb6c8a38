// The partition and mobile-backup commands: analyze_partition_table reads the first sectors of
// an image or block device, inspect_mobile_backup looks at a backup folder or archive. Both
// only read, run their engine inside the command's own task, and append one audit event after
// success with the path exactly as received as the resource and the answer as the details.
#include "app/commands/command_groups.h"
#include "core/records/partition_records.h"
#include "core/recovery/mobile.h"
#include "core/recovery/partitions.h"

namespace corvane::commands {

namespace recovery = corvane::recovery;
using namespace dispatch::rows;

std::vector<dispatch::CommandSpec> partition_command_specs() {
  return {
      command("analyze_partition_table", takes(arg<std::string>("sourcePath")),
              [](const std::string& path) { return recovery::analyze_partition_table_job(path); })
          .audit("PARTITION_ANALYSIS",
                 [](const recovery::PartitionTableReport&, const std::string& path) { return path; }),
      command("inspect_mobile_backup", takes(arg<std::string>("backupPath")),
              [](const std::string& path) { return recovery::inspect_mobile_backup_job(path); })
          .audit("MOBILE_BACKUP_INSPECT",
                 [](const recovery::MobileBackupInspection&, const std::string& path) { return path; }),
  };
}

}  // namespace corvane::commands
