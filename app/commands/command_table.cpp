#include "app/commands/command_table.h"

#include <array>

namespace corvane::commands {

std::span<const dispatch::CommandSpec> command_table() {
  static const std::array<dispatch::CommandSpec, 1> table{{
      {"get_storage_status", "", get_storage_status},
  }};
  return table;
}

dispatch::AuditHook audit_hook() {
  // No command of this build appends to the ledger yet.
  return {};
}

}  // namespace corvane::commands
