#include "app/commands/command_groups.h"
#include "core/db/db.h"
#include "core/records/shell_records.h"

namespace corvane::commands {
namespace {

dispatch::CommandOutcome get_storage_status(const AppState& state, const corvane::records::ArgObject&) {
  return dispatch::CommandSuccess{corvane::records::json_text(state.storage_status)};
}

dispatch::CommandOutcome vacuum_database(const AppState& state, const corvane::records::ArgObject&) {
  auto vacuumed = dispatch::core_result(state.database().vacuum());
  if (!vacuumed) return std::unexpected(std::move(vacuumed.error()));
  return dispatch::CommandSuccess{"\"Database compacted and optimized successfully.\"", "SQLite_WAL", "SUCCESS",
                                  "Reclaimed unused database pages and compacted journal."};
}

}  // namespace

std::vector<dispatch::CommandSpec> storage_command_specs() {
  return {
      {"get_storage_status", "", get_storage_status},
      {"vacuum_database", "DATABASE_VACUUM", vacuum_database},
  };
}

}  // namespace corvane::commands
