/*
 * Turns a command name and its argument text into an answer. create() copies the table rows into a
 * map keyed by name; invoke() and call_blocking() look the name up there and both end in run(),
 * the first through the worker pool, the second on the calling thread. run() lends the body the
 * state and the audit hook through a CallContext and turns exceptions into error answers. The map
 * is filled before the dispatcher is handed out and not changed afterwards, so lookups take no
 * lock.
 */
#include "app/dispatch/dispatcher.h"

#include <exception>

#include "core/util/log.h"
#include "core/util/text.h"

namespace corvane::dispatch {

using corvane::platform::shell::Answer;
using corvane::platform::shell::Call;
using corvane::platform::shell::Reply;

std::optional<util::Uuid> CallContext::append_audit(const AuditEntry& entry) const {
  auto appended = append_audit_checked(entry);
  if (appended) return *appended;
  return std::nullopt;
}

// Folds a returned error and a thrown exception into one error text, so a body that appends needs
// no try block of its own.
std::expected<util::Uuid, std::string> CallContext::append_audit_checked(const AuditEntry& entry) const {
  if (audit == nullptr || !*audit || state == nullptr) return std::unexpected(std::string("no audit ledger"));
  try {
    auto appended = (*audit)(*state, entry);
    if (appended) return *appended;
    return std::unexpected(appended.error().message());
  } catch (const std::exception& fault) {
    return std::unexpected(std::string(fault.what()));
  } catch (...) {
    return std::unexpected(std::string("the append failed with an internal fault"));
  }
}

std::expected<std::shared_ptr<Dispatcher>, std::string> Dispatcher::create(
    std::shared_ptr<const commands::AppState> state, std::span<const CommandSpec> table, AuditHook audit,
    std::shared_ptr<runtime::ElasticPool> pool) {
  std::shared_ptr<Dispatcher> dispatcher(new Dispatcher(std::move(state), std::move(audit), std::move(pool)));
  for (const auto& spec : table) {
    // emplace keeps the first row and reports false for a repeated name, which ends creation.
    if (!dispatcher->table_.emplace(std::string(spec.name), spec).second) {
      return std::unexpected("command table names `" + std::string(spec.name) + "` twice");
    }
  }
  return dispatcher;
}

Dispatcher::Dispatcher(std::shared_ptr<const commands::AppState> state, AuditHook audit,
                       std::shared_ptr<runtime::ElasticPool> pool)
    : state_(std::move(state)), audit_(std::move(audit)), pool_(std::move(pool)) {}

bool Dispatcher::knows(std::string_view name) const { return table_.contains(std::string(name)); }

bool Dispatcher::invoke(Call call, Reply reply) {
  auto found = table_.find(call.command);
  if (found == table_.end()) return false;
  // The task may hold this pointer because unordered_map elements do not move and the table stays
  // as create() left it.
  const CommandSpec* spec = &found->second;
  pool_->post([this, spec, call = std::move(call), reply = std::move(reply)]() mutable {
    Answer answer = run(*spec, call);
    // The pool's worker loop catches nothing, so an exception leaving the reply would end the
    // process.
    try {
      reply(std::move(answer));
    } catch (...) {
      corvane::log::get("corvane")->error("failed to hand the answer of `{}` to the shell", call.command);
    }
  });
  return true;
}


Answer Dispatcher::call_blocking(std::string_view name, std::string_view args_json) {
  auto found = table_.find(std::string(name));
  // An error text echoes what it was given (a path, a command name): a NUL is shown, never sent raw.
  if (found == table_.end()) return Answer{false, corvane::util::nul_shown("Command " + std::string(name) + " not found")};
  Call call;
  call.command = std::string(name);
  call.args_json = std::string(args_json);
  return run(found->second, call);
}

Answer Dispatcher::run(const CommandSpec& spec, const Call& call) const {
  try {
    // Parsing sits inside the try, so a throw from it becomes an error answer too. A bytes-payload
    // call leaves args_json unread.
    const auto args = call.bytes_payload ? corvane::records::ArgObject::bytes_payload()
                                         : corvane::records::ArgObject::parse(call.args_json, spec.streams);
    // The context borrows from `call` and this dispatcher; a body must not keep it after
    // returning.
    const CallContext context{call.command, call.window_label, state_.get(), &audit_};
    CommandAnswer answer = spec.body(*state_, args, context);
    // An error the body returns goes out under its own text and is not logged here, unlike the
    // faults caught below.
    if (!answer) return Answer{false, corvane::util::nul_shown(answer.error())};
    return Answer{true, std::move(*answer)};
  } catch (const std::exception& fault) {
    corvane::log::get("corvane")->error("command `{}` ended with an internal fault: {}", call.command, fault.what());
    return Answer{false, "Command " + call.command + " failed with an internal fault: " + fault.what()};
  } catch (...) {
    corvane::log::get("corvane")->error("command `{}` ended with an internal fault", call.command);
    return Answer{false, "Command " + call.command + " failed with an internal fault"};
  }
}

}  // namespace corvane::dispatch
