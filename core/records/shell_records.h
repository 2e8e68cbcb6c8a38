// Records of the application shell: StorageStatus, fixed at start-up and answered by
// get_storage_status.
//
// Thread contract: value types and immutable tables.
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

inline auto record_table(std::type_identity<StorageStatus>) {
  using R = StorageStatus;
  return make_record("StorageStatus", field("persistent", &R::persistent), field("db_path", &R::db_path),
                     field("warning", &R::warning));
}

}  // namespace corvane::records
