// Fuzz target: arbitrary bytes as the argument text of a call, read by the argument readers
// the commands use and by the real dispatcher. It must never crash, hang or leak.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/commands/command_table.h"
#include "app/dispatch/dispatcher.h"
#include "app/startup.h"
#include "core/records/args.h"
#include "core/records/record.h"
#include "core/util/log.h"

namespace {

namespace records = corvane::records;

// Records shaped like the real ones: a payload with an optional field, a nested array of
// records with timestamps, and an externally tagged enumeration with a struct variant.
struct Payload {
  std::string job_type;
  std::string title;
  std::optional<std::string> destination_path;
  bool requires_elevation = false;
};
auto record_table(std::type_identity<Payload>) {
  using R = Payload;
  return records::make_record("Payload", records::field("job_type", &R::job_type), records::field("title", &R::title),
                              records::field("destination_path", &R::destination_path),
                              records::field("requires_elevation", &R::requires_elevation));
}
struct Entry {
  std::string path;
  std::uint64_t size = 0;
  corvane::util::Timestamp modified_at;
};
auto record_table(std::type_identity<Entry>) {
  return records::make_record("Entry", records::field("path", &Entry::path), records::field("size", &Entry::size),
                              records::field("modified_at", &Entry::modified_at));
}
struct Group {
  std::string group_id;
  std::vector<Entry> files;
};
auto record_table(std::type_identity<Group>) {
  return records::make_record("Group", records::field("group_id", &Group::group_id),
                              records::field("files", &Group::files));
}
struct Recycle {};
struct Staging {
  std::string staging_dir;
};
struct Delete {};
using Action = std::variant<Recycle, Staging, Delete>;
auto record_table(std::type_identity<Staging>) {
  return records::make_record("Staging", records::field("staging_dir", &Staging::staging_dir));
}
auto enum_table(std::type_identity<Action>) {
  return records::make_variant_enum<Action>(records::unit_variant("move_to_recycle_bin"),
                                            records::struct_variant("move_to_staging"),
                                            records::unit_variant("permanent_delete"));
}

corvane::dispatch::Dispatcher& dispatcher() {
  static auto state = [] {
    corvane::log::install(corvane::log::Stream::Stderr);
    auto storage = corvane::startup::open_storage(":memory:");
    return corvane::startup::build_app_state(std::move(*storage));
  }();
  static auto pool = std::make_shared<corvane::runtime::ElasticPool>(1);
  static const auto instance = corvane::dispatch::Dispatcher::create(state, corvane::commands::command_table(), {}, pool);
  return **instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto args = records::ArgObject::parse(text);
  (void)records::take_required(args, "fuzz", "path", records::read_text);
  (void)records::take_optional(args, "fuzz", "limit", records::read_u64);
  (void)records::take_optional(args, "fuzz", "minSize", records::read_u32);
  (void)records::take_required(args, "fuzz", "paths", records::read_text_array);
  (void)records::take_required(args, "fuzz", "recursive", records::read_bool);
  (void)records::take_required(args, "fuzz", "id", records::read_uuid);
  (void)records::take_required(args, "fuzz", "at", records::read_timestamp);
  (void)records::take_optional(args, "fuzz", "ratio", records::read_f32);
  (void)records::take_required(args, "fuzz", "payload", records::read_value<Payload>);
  if (auto groups = records::take_required(args, "fuzz", "groups", records::read_value<std::vector<Group>>)) {
    (void)records::json_text(*groups);  // what was read must write back without fault
  }
  (void)records::take_required(args, "fuzz", "action", records::read_value<Action>);
  // A group whose files are read while the text is parsed reads as the tree reads it.
  static const records::ElementStream streams[] = {records::element_stream<Group>("group", &Group::files)};
  const auto streamed_args = records::ArgObject::parse(text, streams);
  const auto by_tree = records::take_required(args, "fuzz", "group", records::read_value<Group>);
  const auto streamed = records::take_required(streamed_args, "fuzz", "group", records::read_value<Group>);
  if (by_tree.has_value() != streamed.has_value() ||
      (by_tree ? records::json_text(*by_tree) != records::json_text(*streamed) : by_tree.error() != streamed.error()))
    __builtin_trap();
  if (const auto* value = args.find("value")) (void)records::describe_value(*value);
  // Real commands whose arguments come from the same text; none of them grows the database.
  for (const char* command : {"get_storage_status", "get_job", "cancel_job", "list_jobs", "get_audit_events"}) {
    (void)dispatcher().call_blocking(command, text);
  }
  return 0;
}
