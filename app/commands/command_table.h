// The name table of the program's commands: one entry per command whose body is built, each
// naming its audit action (if any) and the function that reads its arguments, runs the core
// and writes its answer.
//
// Thread contract: the table is constant; bodies run concurrently on worker threads.
#pragma once

#include <span>

#include "app/dispatch/dispatcher.h"

namespace corvane::commands {

std::span<const dispatch::CommandSpec> command_table();

// The production audit hook: appends through the audit ledger.
dispatch::AuditHook audit_hook();

}  // namespace corvane::commands
