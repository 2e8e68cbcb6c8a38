// The name table of the program's commands: one row per command (app/dispatch/command_row.h),
// grouped by subsystem (app/commands/command_groups.h).
//
// Thread contract: the table is constant; bodies run concurrently on worker threads.
#pragma once

#include <span>

#include "app/dispatch/dispatcher.h"

namespace corvane::commands {

std::span<const dispatch::CommandSpec> command_table();

// The production audit hook: appends through the audit ledger (audit::record_audit_event).
// Every operator event of a command is appended through it; the job orchestrator appends
// its own SYSTEM events through the same ledger function.
dispatch::AuditHook audit_hook();

}  // namespace corvane::commands
