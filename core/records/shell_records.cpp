#include "core/records/shell_records.h"

#include "core/records/json_writer.h"

namespace corvane::records {

std::string storage_status_to_json(const StorageStatus& status) {
  JsonWriter writer;
  writer.begin_object();
  writer.key("persistent");
  writer.boolean(status.persistent);
  writer.key("db_path");
  writer.string(status.db_path);
  writer.key("warning");
  if (status.warning) {
    writer.string(*status.warning);
  } else {
    writer.null();
  }
  writer.end_object();
  return writer.take();
}

}  // namespace corvane::records
