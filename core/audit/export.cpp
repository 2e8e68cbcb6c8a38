// The audit export file: the newest events as an indented JSON array, written atomically.
#include "core/audit/audit.h"
#include "core/db/db.h"
#include "core/files/files.h"
#include "core/records/json_writer.h"

namespace corvane::audit {
namespace {

void append_member(std::string& out, std::string_view key, std::string_view value, bool last) {
  out += "    ";
  records::append_json_string(out, key);
  out += ": ";
  records::append_json_string(out, value);
  if (!last) out += ',';
  out += '\n';
}

// Writes the whole text to an atomic output in the target's folder, so that the target holds
// either its old content or the complete new text. A link to an existing file is written
// through, as opening it would have done, rather than replaced by a plain file; a replaced
// export keeps the permissions the user gave the old one.
CoreResult<void> replace_file(const std::filesystem::path& destination, std::string_view text) {
  files::OutputOptions options;
  options.through_link = true;
  options.naming.prefix = ".qrv-audit-export-";
  options.naming.suffix = ".tmp";
  auto output = files::AtomicOutput::create(destination, options);
  if (!output) return std::unexpected(CoreError::from_errno(output.error()));
  if (auto written = output->write(text.data(), text.size()); !written)
    return std::unexpected(CoreError::from_errno(written.error()));
  // Flushed before it gets its name: a crash soon after could otherwise leave an empty file in
  // the old one's place.
  files::CommitOptions commit;
  commit.flush = files::Flush::All;
  commit.keep_mode = true;
  if (auto placed = output->commit(commit); !placed) return std::unexpected(CoreError::from_errno(placed.error()));
  return {};
}

}  // namespace

std::string audit_export_text(std::span<const AuditEvent> events) {
  if (events.empty()) return "[]";
  std::string out = "[\n";
  bool first = true;
  for (const auto& event : events) {
    if (!first) out += ",\n";
    first = false;
    out += "  {\n";
    append_member(out, "id", event.id.to_string(), false);
    append_member(out, "timestamp", util::format_json_timestamp(event.timestamp), false);
    append_member(out, "operator", event.operator_name, false);
    append_member(out, "action", event.action, false);
    append_member(out, "resource_id", event.resource_id, false);
    append_member(out, "outcome", event.outcome, false);
    append_member(out, "payload_json", event.payload_json, false);
    append_member(out, "payload_hash", event.payload_hash, false);
    append_member(out, "prev_hash", event.prev_hash, true);
    out += "  }";
  }
  out += "\n]";
  return out;
}

CoreResult<std::size_t> export_audit_log(const db::Database& database, const std::filesystem::path& destination) {
  auto events = get_audit_events(database, kExportLimit);
  if (!events) return std::unexpected(std::move(events.error()));
  if (auto written = replace_file(destination, audit_export_text(*events)); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return events->size();
}

}  // namespace corvane::audit
