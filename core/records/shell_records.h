// Records of the application shell: StorageStatus, fixed at start-up and answered by
// get_storage_status.
//
// Thread contract: value types and pure writers.
#pragma once

#include <optional>
#include <string>

#include "core/records/record.h"

namespace corvane::records {

struct StorageStatus {
  bool persistent = false;
  std::string db_path;
  std::optional<std::string> warning;
};

// {"persistent":..,"db_path":"..","warning":".." or null}
std::string storage_status_to_json(const StorageStatus& status);

// Built in shell_records.cpp, where the table is.
extern template std::string json_text<StorageStatus>(const StorageStatus&);

}  // namespace corvane::records
