/*
 * Joins the command groups' rows into one table in group order, and supplies the hook that appends
 * audit entries to the ledger.
 */
#include "app/commands/command_table.h"

#include <vector>

#include "app/commands/command_groups.h"
#include "core/audit/audit.h"

namespace corvane::commands {

std::span<const dispatch::CommandSpec> command_table() {
  // Built once, even when first calls race; the returned span stays valid because the vector is
  // never changed afterwards.
  static const std::vector<dispatch::CommandSpec> table = [] {
    std::vector<dispatch::CommandSpec> all;
    for (auto group : kCommandGroups) {
      auto specs = group();
      all.insert(all.end(), std::make_move_iterator(specs.begin()), std::make_move_iterator(specs.end()));
    }
    return all;
  }();
  return table;
}

dispatch::AuditHook audit_hook() {
  // Captures nothing, so the ledger written to is that of the state passed with the entry.
  return [](const AppState& state, const dispatch::AuditEntry& entry) {
    return corvane::audit::record_audit_event(state.database(), entry.operator_name, entry.action,
                                              entry.resource_id, entry.outcome, entry.payload_json);
  };
}

}  // namespace corvane::commands
