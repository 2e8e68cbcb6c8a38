// The audit ledger's commands: get_audit_events and verify_audit_chain only read;
// export_audit_log writes the export file and is audited ("AUDIT_EXPORT", the destination as
// resource); it answers success only once that event is stored.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

#include "app/commands/command_groups.h"
#include "core/audit/audit.h"
#include "core/db/db.h"
#include "core/records/core_records.h"

namespace corvane::commands {
namespace {

constexpr std::uint64_t kDefaultEventLimit = 50;

}  // namespace

using namespace dispatch::rows;

std::vector<dispatch::CommandSpec> audit_command_specs() {
  return {
      command("get_audit_events", takes(optional_arg<std::uint64_t>("limit")),
              [](const AppState& state, const std::optional<std::uint64_t>& limit) {
                // Larger than any ledger can be; SQLite's LIMIT takes a signed 64-bit value.
                const auto wanted =
                    std::min<std::uint64_t>(limit.value_or(kDefaultEventLimit),
                                            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
                return corvane::audit::get_audit_events(state.database(), static_cast<std::int64_t>(wanted));
              }),
      command("verify_audit_chain", [](const AppState& state) { return corvane::audit::verify_audit_chain(state.database()); }),
      command("export_audit_log", takes(arg<std::string>("destinationPath")),
              [](const AppState& state, const std::string& destination) -> std::expected<std::size_t, std::string> {
                auto written = corvane::audit::export_audit_log(state.database(), std::filesystem::path(destination));
                if (written) return *written;
                // A file error is answered as the system's own text, without the display prefix.
                const auto& error = written.error();
                return std::unexpected(error.kind() == corvane::CoreError::Kind::Io ? error.text() : error.message());
              })
          .audit("AUDIT_EXPORT",
                 [](const std::size_t& count, const std::string& destination) {
                   return AuditFacts{destination, "SUCCESS",
                                     "Exported " + std::to_string(count) + " audit records to JSON format."};
                 })
          // The export is itself recorded: a success whose event was not stored would be a claim
          // the ledger cannot back.
          .event_required([](const std::size_t& count, const std::string& reason) {
            return "Exported " + std::to_string(count) +
                   " audit records to JSON format, but the export could not be recorded in the audit ledger: " +
                   reason;
          }),
  };
}

}  // namespace corvane::commands
