#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "app/commands/command_groups.h"
#include "core/audit/audit.h"
#include "core/db/db.h"
#include "core/records/core_records.h"

namespace corvane::commands {
namespace {

namespace records = corvane::records;

constexpr std::uint64_t kDefaultEventLimit = 50;

dispatch::CommandOutcome get_audit_events(const AppState& state, const records::ArgObject& args) {
  auto limit = records::take_optional(args, "get_audit_events", "limit", records::read_u64);
  if (!limit) return std::unexpected(std::move(limit.error()));
  // Larger than any ledger can be; SQLite's LIMIT takes a signed 64-bit value.
  const auto wanted = std::min<std::uint64_t>(limit->value_or(kDefaultEventLimit),
                                              static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
  auto events =
      dispatch::core_result(corvane::audit::get_audit_events(state.database(), static_cast<std::int64_t>(wanted)));
  if (!events) return std::unexpected(std::move(events.error()));
  return dispatch::CommandSuccess{records::json_text(*events)};
}

dispatch::CommandOutcome verify_audit_chain(const AppState& state, const records::ArgObject&) {
  auto intact = dispatch::core_result(corvane::audit::verify_audit_chain(state.database()));
  if (!intact) return std::unexpected(std::move(intact.error()));
  return dispatch::CommandSuccess{*intact ? "true" : "false"};
}

dispatch::CommandOutcome export_audit_log(const AppState& state, const records::ArgObject& args) {
  auto destination = records::take_required(args, "export_audit_log", "destinationPath", records::read_text);
  if (!destination) return std::unexpected(std::move(destination.error()));
  auto written = corvane::audit::export_audit_log(state.database(), std::filesystem::path(*destination));
  if (!written) {
    // A file error is answered as the system's own text, without the display prefix.
    const auto& error = written.error();
    return std::unexpected(error.kind() == corvane::CoreError::Kind::Io ? error.text() : error.message());
  }
  const auto count = std::to_string(*written);
  return dispatch::CommandSuccess{count, *destination, "SUCCESS",
                                  "Exported " + count + " audit records to JSON format."};
}

}  // namespace

std::vector<dispatch::CommandSpec> audit_command_specs() {
  return {
      {"get_audit_events", "", get_audit_events},
      {"verify_audit_chain", "", verify_audit_chain},
      {"export_audit_log", "AUDIT_EXPORT", export_audit_log},
  };
}

}  // namespace corvane::commands
