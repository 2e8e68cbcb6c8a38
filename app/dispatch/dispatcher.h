// The command dispatcher: matches a call's name exactly against the name table, starts one
// task per accepted call on the worker pool and returns at once. The task parses the
// argument text, runs the command's body (built from its table row, app/dispatch/command_row.h)
// and always answers: an unexpected fault inside a body becomes an error text, never a hung
// call or an ended process. Bodies append audit events only through their CallContext, which
// hands them to the dispatcher's one audit hook; a failed append never changes an answer
// unless the row requires its event.
//
// Thread contract: invoke() may be called from any thread (the shell calls it on the main
// loop) and never blocks. Answers are delivered through the Reply on a worker thread. The
// table is fixed at creation.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/commands/app_state.h"
#include "app/runtime/elastic_pool.h"
#include "core/error/error.h"
#include "core/records/args.h"
#include "core/util/uuid.h"
#include "platform/shell/shell.h"

namespace corvane::dispatch {

struct AuditEntry {
  std::string operator_name;
  std::string action;
  std::string resource_id;
  std::string outcome;
  std::string payload_json;
};

// Appends one audit event and answers its id (the production hook appends through the audit
// ledger). Its failure, returned or thrown, is ignored by the dispatcher.
using AuditHook = std::function<CoreResult<util::Uuid>(const commands::AppState&, const AuditEntry&)>;

// What a body knows of its call besides the arguments, and its one way to the audit ledger.
struct CallContext {
  std::string_view command;
  std::string_view window_label;  // the window that hosts the calling page
  const commands::AppState* state = nullptr;
  const AuditHook* audit = nullptr;  // null or empty: nothing is appended

  // The appended event's id, or nullopt when there is no hook or the append failed.
  std::optional<util::Uuid> append_audit(const AuditEntry& entry) const;
  // The same with the reason of a failed append ("no audit ledger" without a hook).
  std::expected<util::Uuid, std::string> append_audit_checked(const AuditEntry& entry) const;
};

// A body's answer: the success JSON, or the error text the page shows.
using CommandAnswer = std::expected<std::string, std::string>;
using CommandBody = std::function<CommandAnswer(const commands::AppState& state,
                                                const corvane::records::ArgObject& args, const CallContext& call)>;

struct CommandSpec {
  std::string_view name;
  CommandBody body;
  // Arrays inside the arguments read element by element as the text is parsed.
  std::vector<records::ElementStream> streams;
};

class Dispatcher {
 public:
  // The dispatcher of `table`. Two entries of one name fail with "command table names `NAME`
  // twice": a name means exactly one body, and start-up stops rather than drop one.
  static std::expected<std::shared_ptr<Dispatcher>, std::string> create(
      std::shared_ptr<const commands::AppState> state, std::span<const CommandSpec> table, AuditHook audit,
      std::shared_ptr<runtime::ElasticPool> pool);

  // The shell's invoke handler: false for an unknown name (nothing runs), otherwise true and
  // the call's task is started.
  bool invoke(corvane::platform::shell::Call call, corvane::platform::shell::Reply reply);

  // Runs one call to its end on the calling thread, with the same glue (tools and tests).
  // An unknown name answers "Command <name> not found".
  corvane::platform::shell::Answer call_blocking(std::string_view name, std::string_view args_json);

  bool knows(std::string_view name) const;

 private:
  Dispatcher(std::shared_ptr<const commands::AppState> state, AuditHook audit,
             std::shared_ptr<runtime::ElasticPool> pool);

  corvane::platform::shell::Answer run(const CommandSpec& spec, const corvane::platform::shell::Call& call) const;

  std::shared_ptr<const commands::AppState> state_;
  std::unordered_map<std::string, CommandSpec> table_;
  AuditHook audit_;
  std::shared_ptr<runtime::ElasticPool> pool_;
};

}  // namespace corvane::dispatch
