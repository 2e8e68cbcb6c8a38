#include "app/commands/command_table.h"
#include "core/records/shell_records.h"

namespace corvane::commands {

dispatch::CommandOutcome get_storage_status(const AppState& state, const qrv_core::records::ArgObject&) {
  return dispatch::CommandSuccess{qrv_core::records::storage_status_to_json(state.storage_status)};
}

}  // namespace corvane::commands
