// get_storage_status answers how the database was opened; vacuum_database compacts it and is
// audited ("DATABASE_VACUUM" on "SQLite_WAL", with fixed details).
#include "app/commands/command_groups.h"
#include "core/db/db.h"
#include "core/records/shell_records.h"

namespace corvane::commands {

using namespace dispatch::rows;

std::vector<dispatch::CommandSpec> storage_command_specs() {
  return {
      command("get_storage_status", [](const AppState& state) { return state.storage_status; }),
      command("vacuum_database",
              [](const AppState& state) -> CoreResult<std::string> {
                if (auto vacuumed = state.database().vacuum(); !vacuumed) return std::unexpected(vacuumed.error());
                return std::string("Database compacted and optimized successfully.");
              })
          .audit("DATABASE_VACUUM", [](const std::string&) {
            return AuditFacts{"SQLite_WAL", "SUCCESS", "Reclaimed unused database pages and compacted journal."};
          }),
  };
}

}  // namespace corvane::commands
