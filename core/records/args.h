// Argument reading: how each parameter of a command is taken out of the call's argument
// object, and the exact error texts the page receives when that fails.
//
// ArgObject holds the parsed argument object of one call: keys unique (the last of a repeated
// key is kept) and visited in ascending byte order. Value readers take one JSON value and
// answer the value or the inner reason ("invalid type: null, expected a string");
// take_required / take_optional look a key up and wrap a failure as
// "invalid args `KEY` for command `CMD`: REASON".
//
// Thread contract: ArgObject is immutable after parse(); readers are pure functions.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/util/time.h"
#include "core/util/uuid.h"

namespace corvane::records {

using Json = nlohmann::json;

template <class T>
using ReadResult = std::expected<T, std::string>;

// Takes the elements of one long array inside an argument while the text is parsed, so that
// no tree of the whole array is ever built (a sync plan of 50,000 items): each element is
// built as a tree of its own, handed over, and dropped. The argument's tree then holds a
// token at the array's place, through which the array's reader (records::codec::ArrayOf)
// takes what the sink read; its answer is what reading the array there would have given.
class ElementSink {
 public:
  virtual ~ElementSink() = default;
  // One element, in array order.
  virtual void element(Json&& value) = 0;
};

// Where such an array sits: the value of a top-level key, a record whose field `fields`
// names (by any of its keys) or, in the record's array form, the element at `field_index`.
struct ElementStream {
  std::string_view key;
  std::vector<std::string_view> fields;
  std::size_t field_index = 0;
  std::function<std::shared_ptr<ElementSink>()> start;  // a fresh sink for each array met
};

// The sink whose token `value` is, or nullptr for any other value.
ElementSink* streamed_elements(const Json& value);

class ArgObject {
 public:
  // Parses the call's argument text. Text that is not a JSON object (or not JSON at all)
  // gives an object without keys, so every required key is then missing. The arrays of
  // `streams` go to their sinks element by element (see ElementSink); the object keeps the
  // sinks, so it must outlive the reading of those keys, and each is read once.
  static ArgObject parse(std::string_view json_text, std::span<const ElementStream> streams = {});
  static ArgObject from_json(Json value);
  // The call carried a raw byte body instead of a JSON object.
  static ArgObject bytes_payload();

  bool is_bytes() const { return bytes_; }
  // nullptr when the key is absent (byte-exact, case-sensitive).
  const Json* find(std::string_view key) const;

 private:
  Json value_ = Json::object();
  bool bytes_ = false;
  std::vector<std::shared_ptr<ElementSink>> sinks_;
};

// Description of an unexpected JSON value inside messages: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"abc\"", "sequence", "map".
std::string describe_value(const Json& value);
// "invalid type: <description>, expected <expected>"
std::string invalid_type(const Json& value, std::string_view expected);

// Value readers (inner reasons on failure).
ReadResult<std::string> read_text(const Json& value);
ReadResult<bool> read_bool(const Json& value);
// Unsigned integer up to `max`; `type_word` is "u8", "u16", "u32", "u64" or "usize".
ReadResult<std::uint64_t> read_unsigned(const Json& value, std::uint64_t max, std::string_view type_word);
ReadResult<std::int64_t> read_signed(const Json& value, std::int64_t min, std::int64_t max,
                                     std::string_view type_word);
ReadResult<std::uint64_t> read_u64(const Json& value);
ReadResult<std::uint32_t> read_u32(const Json& value);
ReadResult<double> read_f64(const Json& value);
ReadResult<float> read_f32(const Json& value);
ReadResult<util::Uuid> read_uuid(const Json& value);
ReadResult<util::Timestamp> read_timestamp(const Json& value);
ReadResult<std::vector<std::string>> read_text_array(const Json& value);

// Array of X: element by element in order; the first failing element's reason, no index.
template <class Reader>
auto read_array(const Json& value, Reader&& read_element)
    -> ReadResult<std::vector<typename decltype(read_element(value))::value_type>> {
  using T = typename decltype(read_element(value))::value_type;
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<T> out;
  // Pre-size, but never reserve more than 1 MiB of element storage ahead of what was read.
  const std::size_t cap = (1u << 20) / (sizeof(T) ? sizeof(T) : 1);
  out.reserve(std::min<std::size_t>(value.size(), cap));
  for (const auto& element : value) {
    auto item = read_element(element);
    if (!item) return std::unexpected(std::move(item.error()));
    out.push_back(std::move(*item));
  }
  return out;
}

// "invalid args `KEY` for command `CMD`: REASON"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

// Required parameter: bytes payload, missing key and value faults all give the wrapped text.
template <class Reader>
auto take_required(const ArgObject& args, std::string_view command, std::string_view key, Reader&& read)
    -> ReadResult<typename decltype(read(std::declval<const Json&>()))::value_type> {
  if (args.is_bytes()) {
    return std::unexpected(invalid_args(key, command,
        "command " + std::string(command) + " expected a value for key " + std::string(key) +
        " but the IPC call used a bytes payload"));
  }
  const Json* value = args.find(key);
  if (value == nullptr) {
    return std::unexpected(invalid_args(key, command,
        "command " + std::string(command) + " missing required key " + std::string(key)));
  }
  auto result = read(*value);
  if (!result) return std::unexpected(invalid_args(key, command, result.error()));
  return std::move(*result);
}

// Optional parameter: a missing key and null both mean absent.
template <class Reader>
auto take_optional(const ArgObject& args, std::string_view command, std::string_view key, Reader&& read)
    -> ReadResult<std::optional<typename decltype(read(std::declval<const Json&>()))::value_type>> {
  using T = typename decltype(read(std::declval<const Json&>()))::value_type;
  if (args.is_bytes()) {
    return std::unexpected(invalid_args(key, command,
        "command " + std::string(command) + " expected a value for key " + std::string(key) +
        " but the IPC call used a bytes payload"));
  }
  const Json* value = args.find(key);
  if (value == nullptr || value->is_null()) return std::optional<T>{};
  auto result = read(*value);
  if (!result) return std::unexpected(invalid_args(key, command, result.error()));
  return std::optional<T>(std::move(*result));
}

}  // namespace corvane::records
