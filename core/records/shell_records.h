// Records of the application shell: StorageStatus, fixed at start-up and answered by
// get_storage_status.
//
// Thread contract: value types and pure writers.
#pragma once

#include <optional>
#include <string>

namespace corvane::records {

struct StorageStatus {
  bool persistent = false;
  std::string db_path;
  std::optional<std::string> warning;
};

// {"persistent":..,"db_path":"..","warning":".." or null}
std::string storage_status_to_json(const StorageStatus& status);

}  // namespace corvane::records
