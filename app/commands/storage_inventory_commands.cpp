// The storage inventory and health commands. list_storage_devices and list_storage_volumes
// share one enumeration through the inventory cache and append nothing; assess_storage_health
// appends "STORAGE_HEALTH_ASSESSMENT" after a success, with the path exactly as supplied as its
// resource and the report as its details.
#include "app/commands/command_groups.h"
#include "core/records/storage_records.h"
#include "core/storage/storage.h"
#include "platform/storage/system_storage.h"

namespace corvane::commands {

namespace storage = corvane::storage;
using namespace dispatch::rows;

std::vector<dispatch::CommandSpec> storage_inventory_command_specs() {
  return {
      command("list_storage_devices",
              [] { return storage::enumerate_storage(platform::storage::command_storage_env()).first; }),
      command("list_storage_volumes",
              [] { return storage::enumerate_storage(platform::storage::command_storage_env()).second; }),
      command("assess_storage_health", takes(arg<std::string>("devicePath")),
              [](const std::string& device_path) {
                return storage::assess_storage_health_job(platform::storage::command_storage_env(), device_path);
              })
          .audit("STORAGE_HEALTH_ASSESSMENT",
                 [](const storage::StorageHealthReport&, const std::string& device_path) { return device_path; }),
  };
}

}  // namespace corvane::commands
