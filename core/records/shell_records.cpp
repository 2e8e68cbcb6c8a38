/*
 * Maps StorageStatus to JSON through a field table and compiles its writer once, for callers that
 * see only the extern declaration.
 */
#include "core/records/shell_records.h"

#include "core/records/record.h"

namespace corvane::records {

inline auto record_table(std::type_identity<StorageStatus>) {
  using R = StorageStatus;
  // Listing order is the key order of the output.
  return make_record("StorageStatus", field("persistent", &R::persistent), field("db_path", &R::db_path),
                     field("warning", &R::warning));
}

std::string storage_status_to_json(const StorageStatus& status) { return json_text(status); }

template std::string json_text<StorageStatus>(const StorageStatus&);

}  // namespace corvane::records
