// The command dispatcher: matches a call's name exactly against the name table, starts one
// task per accepted call on the worker pool and returns at once. The task reads the
// arguments (the command's own function does that with the records readers), runs the body,
// appends the audit event of an audited command after success and before answering, and
// always answers: an unexpected fault inside a body becomes an error text, never a hung call
// or an ended process.
//
// Thread contract: invoke() may be called from any thread (the shell calls it on the main
// loop) and never blocks. Answers are delivered through the Reply on a worker thread.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/commands/app_state.h"
#include "app/runtime/elastic_pool.h"
#include "core/records/args.h"
#include "platform/shell/shell.h"

namespace corvane::dispatch {

// What a successful body hands to the glue: its answer and, for an audited command, what the
// audit event needs besides the fixed operator and the table's action.
struct CommandSuccess {
  explicit CommandSuccess(std::string answer) : json(std::move(answer)) {}
  CommandSuccess(std::string answer, std::string resource, std::string outcome = "SUCCESS",
                 std::optional<std::string> details = std::nullopt)
      : json(std::move(answer)), audit_resource(std::move(resource)), audit_outcome(std::move(outcome)),
        audit_details(std::move(details)) {}

  std::string json;                    // the answer, written by the record's writer
  std::string audit_resource;          // what the command worked on
  std::string audit_outcome = "SUCCESS";
  std::optional<std::string> audit_details;  // absent: the answer text itself
};

using CommandOutcome = std::expected<CommandSuccess, std::string>;
using CommandBody = std::function<CommandOutcome(const commands::AppState& state,
                                                 const corvane::records::ArgObject& args)>;

// What a body may know of its call besides the arguments.
struct CallContext {
  std::string_view command;
  std::string_view window_label;  // the window that hosts the calling page
};

using CallBody = std::function<CommandOutcome(const commands::AppState& state,
                                              const corvane::records::ArgObject& args, const CallContext& call)>;

struct CommandSpec {
  std::string_view name;
  std::string_view audit_action;  // empty: the command appends no audit event
  CommandBody body;
  // Run instead of `body` when set: for commands that need the call itself (the file dialogs
  // make the calling window their owner).
  CallBody call_body = nullptr;
};

struct AuditEntry {
  std::string operator_name;
  std::string action;
  std::string resource_id;
  std::string outcome;
  std::string payload_json;
};

// Appends one audit event; its failure is ignored by the dispatcher.
using AuditHook = std::function<void(const commands::AppState&, const AuditEntry&)>;

class Dispatcher {
 public:
  Dispatcher(std::shared_ptr<const commands::AppState> state, std::span<const CommandSpec> table,
             AuditHook audit, std::shared_ptr<runtime::ElasticPool> pool);

  // The shell's invoke handler: false for an unknown name (nothing runs), otherwise true and
  // the call's task is started.
  bool invoke(corvane::platform::shell::Call call, corvane::platform::shell::Reply reply);

  // Runs one call to its end on the calling thread, with the same glue (tools and tests).
  // An unknown name answers "Command <name> not found".
  corvane::platform::shell::Answer call_blocking(std::string_view name, std::string_view args_json);

  bool knows(std::string_view name) const;

 private:
  corvane::platform::shell::Answer run(const CommandSpec& spec, const corvane::platform::shell::Call& call) const;

  std::shared_ptr<const commands::AppState> state_;
  std::unordered_map<std::string, CommandSpec> table_;
  AuditHook audit_;
  std::shared_ptr<runtime::ElasticPool> pool_;
};

// Adapters from the core's result type to a body outcome.
template <class T>
std::expected<T, std::string> core_result(corvane::CoreResult<T> result) {
  if (!result) return std::unexpected(result.error().message());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

}  // namespace corvane::dispatch
