// The audit export file: the newest events as an indented JSON array, written atomically.
#include "core/audit/audit.h"
#include "core/db/db.h"
#include "core/files/files.h"
#include "core/records/core_records.h"

namespace corvane::audit {
namespace {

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

CoreResult<std::size_t> export_audit_log(const db::Database& database, const std::filesystem::path& destination) {
  auto events = get_audit_events(database, kExportLimit);
  if (!events) return std::unexpected(std::move(events.error()));
  if (auto written = replace_file(destination, records::json_text(*events, {.indented = true})); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return events->size();
}

}  // namespace corvane::audit
