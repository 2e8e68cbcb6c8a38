#include "core/records/core_records.h"

namespace corvane::audit {

// Every member a string; the timestamp in its JSON form, the payload as one escaped string.
inline auto record_table(std::type_identity<AuditEvent>) {
  using R = AuditEvent;
  using namespace records;
  return make_record("AuditEvent", field("id", &R::id), field("timestamp", &R::timestamp),
                     field("operator", &R::operator_name), field("action", &R::action),
                     field("resource_id", &R::resource_id), field("outcome", &R::outcome),
                     field("payload_json", &R::payload_json), field("payload_hash", &R::payload_hash),
                     field("prev_hash", &R::prev_hash));
}

}  // namespace corvane::audit

namespace corvane::records {

std::string serialize_audit_event(const audit::AuditEvent& event) { return json_text(event); }

std::string serialize_audit_events(std::span<const audit::AuditEvent> events) {
  JsonWriter out;
  out.begin_array();
  for (const auto& event : events) write_value(out, event);
  out.end_array();
  return out.take();
}

}  // namespace corvane::records

// The readers and writers declared in the header, built here where the tables are.
namespace corvane::records {

template std::string json_text<std::vector<audit::AuditEvent>>(const std::vector<audit::AuditEvent>&);

}  // namespace corvane::records
