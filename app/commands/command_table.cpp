#include "app/commands/command_table.h"

#include <vector>

#include "app/commands/command_groups.h"
#include "core/audit/audit.h"

namespace corvane::commands {

std::span<const dispatch::CommandSpec> command_table() {
  static const std::vector<dispatch::CommandSpec> table = [] {
    std::vector<dispatch::CommandSpec> all;
    for (auto group : {storage_command_specs, job_command_specs, audit_command_specs, capability_command_specs,
                       dialog_command_specs, inspection_command_specs,
                       duplicate_command_specs, archive_command_specs, vault_command_specs,
                       backup_command_specs}) {
      auto specs = group();
      all.insert(all.end(), std::make_move_iterator(specs.begin()), std::make_move_iterator(specs.end()));
    }
    return all;
  }();
  return table;
}

dispatch::AuditHook audit_hook() {
  return [](const AppState& state, const dispatch::AuditEntry& entry) {
    // The command's own result stands whatever the append gives.
    (void)corvane::audit::record_audit_event(state.database(), entry.operator_name, entry.action,
                                              entry.resource_id, entry.outcome, entry.payload_json);
  };
}

}  // namespace corvane::commands
