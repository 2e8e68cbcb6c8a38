// A command declared as its row of the name table: its name, the argument keys it reads with
// the record reader of each, one engine call, and (for an audited command) its audit rule.
// The body the dispatcher runs follows from the row:
//
//   1. read the keys in the row's order with take_required / take_optional and
//      records::read_value<T>; the first that fails answers its invalid-args text
//      ("invalid args `path` for command `inspect_archive`: ..."); a key's conversion
//      (`.then`) answers its own refusal as it stands;
//   2. call the engine with the values read (optionally after the AppState and the
//      CallContext); a CoreError answers its display text, an std::expected<T, std::string>
//      answers its text as given, any other type cannot fail;
//   3. write the result with records::json_text (an empty std::optional and void as null);
//   4. for an audited row, append one event (operator "OPERATOR", the row's action, resource,
//      outcome and details from the rule; details default to the answer) through the
//      CallContext before answering; the append's failure changes nothing, unless the row
//      requires its event (event_required), which then fails the call;
//   5. an engine call that answers std::expected<T, FailedCall> may fail after it changed
//      something on disk: its FailedCall then carries what changed, and an audited row
//      appends its event with that outcome ("PARTIAL" or "FAILED"), resource and details
//      before answering the failure's text. A failure that changed nothing appends nothing.
//
//   command("extract_archive",
//           takes(arg<std::string>("path"), arg<archives::ArchiveExtractionOptions>("options")),
//           [](const std::string& path, archives::ArchiveExtractionOptions& options) {
//             return archives::extract_archive_by_format(path, std::move(options));
//           })
//       .audit("ARCHIVE_EXTRACT", [](const archives::ArchiveResult&, const std::string& path,
//                                    const auto&) { return path; })
//
// A record argument with a long array field may have that array read element by element
// while the call's text is parsed, with the same value and refusals and without a tree of
// the whole array: arg<productivity::SyncPlan>("plan").streaming(&productivity::SyncPlan::items).
//
// The engine call gets each value as a modifiable lvalue (it may move from it or wipe it);
// the audit rule sees the values afterwards and the result. Name the engine call's
// parameter types: its form (with or without AppState and CallContext) is told from them.
//
// An argument or result record reaches the row through its table in its records header
// (e.g. core/records/archive_records.h), which the group's file includes; a new record adds
// its table there.
//
// Thread contract: a row is immutable once the constant table is built; its body runs
// concurrently on worker threads.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "app/commands/app_state.h"
#include "app/dispatch/dispatcher.h"
#include "core/error/error.h"
#include "core/records/args.h"
#include "core/records/record.h"
#include "core/util/uuid.h"

namespace corvane::dispatch {

// What an audited command's event says besides the fixed operator and the row's action.
struct AuditFacts {
  // A resource alone: outcome "SUCCESS", the answer as details.
  AuditFacts(std::string resource_id) : resource(std::move(resource_id)) {}
  AuditFacts(std::string resource_id, std::string outcome_text, std::optional<std::string> details_text = std::nullopt)
      : resource(std::move(resource_id)), outcome(std::move(outcome_text)), details(std::move(details_text)) {}

  std::string resource;
  std::string outcome = "SUCCESS";
  std::optional<std::string> details;  // absent: the answer text
};

// What a failed call changed before it failed, for its audit event.
struct FailedChange {
  std::string outcome;  // audit::kOutcomePartial (some of the work is done) or audit::kOutcomeFailed
                        // (none of it, but the attempt left a trace: a destination created or truncated)
  std::string resource;
  std::string details;  // JSON text saying what changed
};

// An engine call's failure as a row sees it: the answer text and, when the call had changed
// something first, that change.
struct FailedCall {
  FailedCall(std::string answer_text) : text(std::move(answer_text)) {}
  FailedCall(std::string answer_text, std::optional<FailedChange> what_changed)
      : text(std::move(answer_text)), change(std::move(what_changed)) {}
  std::string text;
  std::optional<FailedChange> change;
};

template <class Base, class Convert>
struct ConvertedArg;

// `.then(convert)`: the value read goes through `convert` (value -> std::expected<U,
// std::string>) and the engine call gets U; a refusal is answered as it stands and reading
// stops there.
template <class Self>
struct ArgConversion {
  template <class Convert>
  ConvertedArg<Self, Convert> then(Convert convert) const {
    return ConvertedArg<Self, Convert>{static_cast<const Self&>(*this), std::move(convert)};
  }
};

// A required key: bytes payload, missing key and a value the reader refuses all fail.
template <class T>
struct RequiredArg : ArgConversion<RequiredArg<T>> {
  using Value = T;
  std::string_view key;
  std::optional<records::ElementStream> stream;
  records::ReadResult<T> take(const records::ArgObject& args, std::string_view command) const {
    return records::take_required(args, command, key, records::read_value<T>);
  }
  // The elements of the record's array field `member` are read while the call's text is
  // parsed, without a tree of the whole array (a long list the page sends back); the value
  // and every refusal stay what they would be otherwise.
  template <class E, class R = T>
    requires std::is_class_v<R>
  RequiredArg streaming(std::vector<E> R::*member) const {
    RequiredArg out = *this;
    out.stream = records::element_stream<T>(key, member);
    return out;
  }
};

// An optional key: missing and null both give an empty value.
template <class T>
struct OptionalArg : ArgConversion<OptionalArg<T>> {
  using Value = std::optional<T>;
  std::string_view key;
  records::ReadResult<std::optional<T>> take(const records::ArgObject& args, std::string_view command) const {
    return records::take_optional(args, command, key, records::read_value<T>);
  }
};

template <class Base, class Convert>
struct ConvertedArg : ArgConversion<ConvertedArg<Base, Convert>> {
  using Value = typename std::invoke_result_t<const Convert&, typename Base::Value&&>::value_type;
  ConvertedArg(Base base_arg, Convert conversion) : base(std::move(base_arg)), convert(std::move(conversion)) {}
  Base base;
  Convert convert;
  records::ReadResult<Value> take(const records::ArgObject& args, std::string_view command) const {
    auto read = base.take(args, command);
    if (!read) return std::unexpected(std::move(read.error()));
    return convert(std::move(*read));
  }
};

template <class T>
RequiredArg<T> arg(std::string_view key) {
  RequiredArg<T> out;
  out.key = key;
  return out;
}

template <class T>
OptionalArg<T> optional_arg(std::string_view key) {
  OptionalArg<T> out;
  out.key = key;
  return out;
}

// The argument keys of a row, in reading order.
template <class... Args>
std::tuple<Args...> takes(Args... args) {
  return std::tuple<Args...>(std::move(args)...);
}

namespace row_detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// The three forms of an engine call's outcome.
template <class O>
struct Outcome {
  using Value = O;
  static constexpr bool fallible = false;
};
template <class T>
struct Outcome<CoreResult<T>> {
  using Value = T;
  static constexpr bool fallible = true;
  static std::string text(const CoreError& error) { return error.message(); }
};
template <class T>
struct Outcome<std::expected<T, std::string>> {
  using Value = T;
  static constexpr bool fallible = true;
  static std::string text(std::string error) { return error; }
};
template <class T>
struct Outcome<std::expected<T, FailedCall>> {
  using Value = T;
  static constexpr bool fallible = true;
  static std::string text(FailedCall error) { return std::move(error.text); }
};

template <class Call, class... V>
decltype(auto) invoke_engine(const Call& call, const commands::AppState& state, const CallContext& context,
                             V&... values) {
  if constexpr (std::is_invocable_v<const Call&, const commands::AppState&, const CallContext&, V&...>) {
    return std::invoke(call, state, context, values...);
  } else if constexpr (std::is_invocable_v<const Call&, const commands::AppState&, V&...>) {
    return std::invoke(call, state, values...);
  } else {
    static_assert(std::is_invocable_v<const Call&, V&...>,
                  "the engine call takes ([AppState, [CallContext,]] the argument values in row order)");
    return std::invoke(call, values...);
  }
}

template <class Result, class... V>
struct AuditRuleOf {
  using type = std::function<AuditFacts(const Result&, const V&...)>;
};
template <class... V>
struct AuditRuleOf<void, V...> {
  using type = std::function<AuditFacts(const V&...)>;
};

template <class T>
std::string answer_text(const T& value) {
  if constexpr (IsOptional<T>::value) {
    return value ? records::json_text(*value) : std::string("null");
  } else {
    return records::json_text(value);
  }
}

}  // namespace row_detail

template <class Call, class... Args>
class CommandRow {
  using Values = std::tuple<typename Args::Value...>;
  using RawOutcome = decltype(row_detail::invoke_engine(std::declval<const Call&>(),
                                                        std::declval<const commands::AppState&>(),
                                                        std::declval<const CallContext&>(),
                                                        std::declval<typename Args::Value&>()...));
  using Outcome = row_detail::Outcome<RawOutcome>;

 public:
  // What the engine call gives on success (void: the answer is null).
  using Result = std::conditional_t<std::is_void_v<RawOutcome>, void, typename Outcome::Value>;
  using AuditRule = typename row_detail::AuditRuleOf<Result, typename Args::Value...>::type;
  // Stands in for the result in the hooks' signatures when there is none.
  using ResultSlot = std::conditional_t<std::is_void_v<Result>, std::monostate, Result>;

  CommandRow(std::string_view name, std::tuple<Args...> args, Call call)
      : name_(name), args_(std::move(args)), call_(std::move(call)) {}

  // After success, one event with this action; `rule` gives its resource (and outcome and
  // details where they are not "SUCCESS" and the answer) from the result and the values.
  CommandRow audit(std::string_view action, AuditRule rule) && {
    action_ = action;
    rule_ = std::move(rule);
    return std::move(*this);
  }

  // The answer carries the id of its own audit event: `put` stores it in the result, which
  // is then written again. The details stay the answer as written before the id was known;
  // without an appended event the answer has no id.
  CommandRow event_id_in_answer(std::function<void(ResultSlot&, const util::Uuid&)> put) && {
    static_assert(!std::is_void_v<Result>, "an answer without a result has no place for an id");
    put_event_id_ = std::move(put);
    return std::move(*this);
  }

  // The answer may not claim what the ledger does not hold: when the event cannot be
  // appended, the call fails with `text(result, reason)` instead of its success answer
  // (for a command whose whole point includes its record, such as an export of the ledger).
  CommandRow event_required(std::function<std::string(const ResultSlot&, const std::string&)> text) && {
    event_required_ = std::move(text);
    return std::move(*this);
  }

  // Runs on the result once its answer and audit details are written: wipes what must not
  // stay in memory (a recovery phrase that leaves only in the answer).
  CommandRow wipe(std::function<void(ResultSlot&)> wipe_result) && {
    static_assert(!std::is_void_v<Result>, "nothing to wipe without a result");
    wipe_ = std::move(wipe_result);
    return std::move(*this);
  }

  // A row is written where a table entry is expected.
  operator CommandSpec() const {
    std::vector<records::ElementStream> streams;
    std::apply(
        [&](const auto&... arg) {
          (
              [&] {
                if constexpr (requires { arg.stream; }) {
                  if (arg.stream) streams.push_back(*arg.stream);
                }
              }(),
              ...);
        },
        args_);
    return CommandSpec{name_,
                       [row = *this](const commands::AppState& state, const records::ArgObject& args,
                                     const CallContext& call) { return row.run(state, args, call); },
                       std::move(streams)};
  }

  CommandAnswer run(const commands::AppState& state, const records::ArgObject& args, const CallContext& call) const {
    Values values{};
    if (auto refused = read_all(args, values, std::index_sequence_for<Args...>{})) {
      return std::unexpected(std::move(*refused));
    }
    const auto engine = [&](auto&... value) { return row_detail::invoke_engine(call_, state, call, value...); };
    if constexpr (std::is_void_v<RawOutcome>) {
      std::apply(engine, values);
      return finish(values, call);
    } else {
      RawOutcome outcome = std::apply(engine, values);
      if constexpr (Outcome::fallible) {
        if (!outcome) {
          if constexpr (std::is_same_v<typename RawOutcome::error_type, FailedCall>) {
            record_failure(outcome.error(), call);
          }
          return std::unexpected(Outcome::text(std::move(outcome.error())));
        }
        if constexpr (std::is_void_v<Result>) {
          return finish(values, call);
        } else {
          return finish(*outcome, values, call);
        }
      } else {
        return finish(outcome, values, call);
      }
    }
  }

 private:
  // The first refusal in row order, or nullopt with every value read.
  template <std::size_t... I>
  std::optional<std::string> read_all(const records::ArgObject& args, Values& values,
                                      std::index_sequence<I...>) const {
    std::optional<std::string> refused;
    (
        [&] {
          if (refused) return;
          auto read = std::get<I>(args_).take(args, name_);
          if (read) {
            std::get<I>(values) = std::move(*read);
          } else {
            refused = std::move(read.error());
          }
        }(),
        ...);
    return refused;
  }

  AuditEntry entry(AuditFacts facts, const std::string& answer) const {
    return AuditEntry{"OPERATOR", std::string(action_), std::move(facts.resource), std::move(facts.outcome),
                      facts.details ? std::move(*facts.details) : answer};
  }

  // The event of a failure that changed something (an audited row only).
  void record_failure(const FailedCall& failure, const CallContext& call) const {
    if (action_.empty() || !failure.change) return;
    (void)call.append_audit(AuditEntry{"OPERATOR", std::string(action_), failure.change->resource,
                                       failure.change->outcome, failure.change->details});
  }

  // A row without a result.
  CommandAnswer finish(const Values& values, const CallContext& call) const {
    std::string answer = "null";
    if (!action_.empty()) (void)call.append_audit(entry(std::apply(rule_, values), answer));
    return answer;
  }

  template <class R>
  CommandAnswer finish(R& result, const Values& values, const CallContext& call) const {
    std::string answer = row_detail::answer_text(result);
    if (!action_.empty()) {
      AuditFacts facts = std::apply([&](const auto&... value) { return rule_(std::as_const(result), value...); }, values);
      const auto id = call.append_audit_checked(entry(std::move(facts), answer));
      if (!id && event_required_) {
        std::string refusal = event_required_(result, id.error());
        if (wipe_) wipe_(result);
        return std::unexpected(std::move(refusal));
      }
      if (id && put_event_id_) {
        put_event_id_(result, *id);
        answer = row_detail::answer_text(result);
      }
    }
    if (wipe_) wipe_(result);
    return answer;
  }

  std::string_view name_;
  std::tuple<Args...> args_;
  Call call_;
  std::string_view action_;  // empty: no event
  AuditRule rule_;
  std::function<void(ResultSlot&, const util::Uuid&)> put_event_id_;
  std::function<void(ResultSlot&)> wipe_;
  std::function<std::string(const ResultSlot&, const std::string&)> event_required_;
};

template <class Call, class... Args>
CommandRow<Call, Args...> command(std::string_view name, std::tuple<Args...> args, Call call) {
  return CommandRow<Call, Args...>(name, std::move(args), std::move(call));
}

// A command that reads no argument (any keys sent are ignored).
template <class Call>
CommandRow<Call> command(std::string_view name, Call call) {
  return CommandRow<Call>(name, std::tuple<>(), std::move(call));
}

// The names a command group writes its rows with (`using namespace dispatch::rows;` in a
// group's .cpp file).
namespace rows {
using dispatch::arg;
using dispatch::AuditFacts;
using dispatch::CallContext;
using dispatch::command;
using dispatch::FailedCall;
using dispatch::FailedChange;
using dispatch::optional_arg;
using dispatch::takes;
}  // namespace rows

}  // namespace corvane::dispatch
