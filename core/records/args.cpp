#include "core/records/args.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "core/records/json_numbers.h"
#include "core/records/json_parse.h"
#include "core/records/json_writer.h"

namespace corvane::records {

namespace {

// Deeper documents are refused as a whole, like text that is not JSON: no reader nests that
// far, and it keeps every walk over the tree within a small stack.
constexpr int kMaxDepth = 128;

// Appends the text with double quote, backslash, tab, CR, LF and NUL as backslash escapes and
// the other control characters (C0, DEL, C1) as \u{hex}.
void append_described_text(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080..U+009F, the C1 controls, are two bytes C2 80..C2 9F in UTF-8.
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
}

}  // namespace

namespace {

// Each marked number becomes the infinity it overflows to (the tree is at most kMaxDepth deep,
// and walked without recursion all the same).
void restore_out_of_range(Json& value, const MarkedNumbers& marked) {
  std::vector<Json*> pending{&value};
  while (!pending.empty()) {
    Json* node = pending.back();
    pending.pop_back();
    if (node->is_structured()) {
      for (auto& child : *node) pending.push_back(&child);
    } else if (node->is_string()) {
      const std::string& held = node->get_ref<const std::string&>();
      if (held.size() == marked.marker.size() + 1 && held.starts_with(marked.marker)) {
        *node = held.back() == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
      }
    }
  }
}

// The token of a sink in the tree: a byte string, which no JSON text can give, tagged with
// this subtype and holding the sink's address.
constexpr std::uint64_t kSinkSubtype = 0x51525653;  // "QRVS"

Json sink_token(ElementSink* sink) {
  std::vector<std::uint8_t> bytes(sizeof sink);
  std::memcpy(bytes.data(), &sink, sizeof sink);
  return Json::binary(std::move(bytes), kSinkSubtype);
}

// Builds the argument tree as nlohmann's tree builder does (the last of a repeated key kept),
// stopping at the first value inside more than kMaxDepth containers, and hands the elements
// of the streamed arrays to their sinks instead of the tree.
class ArgsParser {
 public:
  using Json = nlohmann::json;

  ArgsParser(Json& result, std::span<const ElementStream> streams, const MarkedNumbers* marked)
      : dom_(result, false), streams_(streams), marked_(marked) {}

  bool null() { return scalar([](auto& to) { return to.null(); }); }
  bool boolean(bool value) { return scalar([&](auto& to) { return to.boolean(value); }); }
  bool number_integer(Json::number_integer_t value) { return scalar([&](auto& to) { return to.number_integer(value); }); }
  bool number_unsigned(Json::number_unsigned_t value) {
    return scalar([&](auto& to) { return to.number_unsigned(value); });
  }
  bool number_float(Json::number_float_t value, const Json::string_t& text) {
    return scalar([&](auto& to) { return to.number_float(value, text); });
  }
  bool string(Json::string_t& value) { return scalar([&](auto& to) { return to.string(value); }); }
  bool binary(Json::binary_t& value) { return scalar([&](auto& to) { return to.binary(value); }); }

  bool start_object(std::size_t length) { return start(true, length); }
  bool start_array(std::size_t length) { return start(false, length); }
  bool end_object() { return end(); }
  bool end_array() { return end(); }

  bool key(Json::string_t& name) {
    if (too_deep()) return false;
    if (element_) return element_->key(name);
    frames_.back().key = name;
    return dom_.key(name);
  }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

  std::vector<std::shared_ptr<ElementSink>> take_sinks() { return std::move(sinks_); }

 private:
  using Builder = nlohmann::detail::json_sax_dom_parser<Json>;
  struct Frame {
    bool object = false;
    std::string key;          // the last key read (objects)
    std::size_t elements = 0;  // the values read so far (arrays)
  };

  // As nlohmann's callback refuses it: a value or key inside more containers than the bound.
  bool too_deep() const { return depth_ > kMaxDepthOfArgs; }

  template <class Add>
  bool scalar(Add add) {
    if (too_deep()) return false;
    if (sink_) {
      if (!element_) element_.emplace(element_value_, false);
      if (!add(*element_)) return false;
      if (element_kinds_.empty()) deliver();
      return true;
    }
    if (!add(dom_)) return false;
    value_done();
    return true;
  }

  bool start(bool object, std::size_t length) {
    if (too_deep()) return false;
    ++depth_;
    if (sink_) {
      if (!element_) element_.emplace(element_value_, false);
      element_kinds_.push_back(object);
      return object ? element_->start_object(length) : element_->start_array(length);
    }
    if (!object) {
      if (const ElementStream* stream = stream_here()) {
        sinks_.push_back(stream->start());
        sink_ = sinks_.back().get();
        Json token = sink_token(sink_);
        return dom_.binary(token.get_binary());
      }
    }
    frames_.push_back(Frame{object, {}, 0});
    return object ? dom_.start_object(length) : dom_.start_array(length);
  }

  bool end() {
    --depth_;
    if (sink_) {
      if (element_kinds_.empty()) {  // the streamed array itself ends
        sink_ = nullptr;
        value_done();
        return true;
      }
      const bool object = element_kinds_.back();
      element_kinds_.pop_back();
      if (!(object ? element_->end_object() : element_->end_array())) return false;
      if (element_kinds_.empty()) deliver();
      return true;
    }
    const bool object = frames_.back().object;
    frames_.pop_back();
    if (!(object ? dom_.end_object() : dom_.end_array())) return false;
    value_done();
    return true;
  }

  void value_done() {
    if (!frames_.empty() && !frames_.back().object) ++frames_.back().elements;
  }

  // The stream whose array starts here: the value of its key in the top-level object, at its
  // field in the record there.
  const ElementStream* stream_here() const {
    if (frames_.size() != 2 || !frames_[0].object) return nullptr;
    const Frame& record = frames_[1];
    for (const ElementStream& stream : streams_) {
      if (frames_[0].key != stream.key) continue;
      if (record.object ? std::find(stream.fields.begin(), stream.fields.end(), record.key) != stream.fields.end()
                        : record.elements == stream.field_index)
        return &stream;
    }
    return nullptr;
  }

  void deliver() {
    element_.reset();
    if (marked_) restore_out_of_range(element_value_, *marked_);
    sink_->element(std::move(element_value_));
    element_value_ = Json();
  }

  static constexpr std::size_t kMaxDepthOfArgs = kMaxDepth;

  Builder dom_;
  std::span<const ElementStream> streams_;
  const MarkedNumbers* marked_;
  std::vector<Frame> frames_;
  std::size_t depth_ = 0;
  std::vector<std::shared_ptr<ElementSink>> sinks_;
  ElementSink* sink_ = nullptr;     // the sink of the array being read, if any
  std::optional<Builder> element_;  // the builder of its current element
  Json element_value_;
  std::vector<bool> element_kinds_;  // the containers open inside that element (true: object)
};

}  // namespace

ElementSink* streamed_elements(const Json& value) {
  if (!value.is_binary()) return nullptr;
  const auto& bytes = value.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != kSinkSubtype || bytes.size() != sizeof(ElementSink*)) return nullptr;
  ElementSink* sink = nullptr;
  std::memcpy(&sink, bytes.data(), sizeof sink);
  return sink;
}

ArgObject ArgObject::parse(std::string_view json_text, std::span<const ElementStream> streams) {
  // Nothing deeper than the cap is kept, so a hostile text never builds a deep tree. A number
  // beyond the range of a double stays in the tree as an infinity: the reader of its key
  // refuses it by name (is_out_of_range), so the text is not taken as one without that key.
  const auto marked = mark_out_of_range_numbers(json_text);
  const std::string_view text = marked ? std::string_view(marked->text) : json_text;
  ArgObject out;
  Json value;
  std::vector<std::shared_ptr<ElementSink>> sinks;
  if (streams.empty()) {
    WatchedParse parsed = parse_bounded(text, kMaxDepth, /*allow_exceptions=*/false);
    if (parsed.cut) return out;
    value = std::move(parsed.value);
  } else {
    ArgsParser parser(value, streams, marked ? &*marked : nullptr);
    if (!Json::sax_parse(text.begin(), text.end(), &parser)) return out;
    sinks = parser.take_sinks();
  }
  if (!value.is_object()) return out;
  if (marked) restore_out_of_range(value, *marked);
  out.value_ = std::move(value);
  out.sinks_ = std::move(sinks);
  return out;
}

ArgObject ArgObject::from_json(Json value) {
  ArgObject out;
  if (value.is_object()) out.value_ = std::move(value);
  return out;
}

ArgObject ArgObject::bytes_payload() {
  ArgObject out;
  out.bytes_ = true;
  return out;
}

const Json* ArgObject::find(std::string_view key) const {
  auto it = value_.find(key);
  if (it == value_.end()) return nullptr;
  return &*it;
}

std::string describe_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", format_f64(value.get<double>()));
    case Json::value_t::string: {
      std::string out = "string \"";
      append_described_text(out, value.get_ref<const std::string&>());
      out.push_back('"');
      return out;
    }
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    case Json::value_t::discarded:
      break;
  }
  return "unit";
}

namespace {

// A number written beyond the range of a double (1e400): the parser keeps it as an infinity,
// and every numeric reader refuses it rather than reading a value the text never held.
bool is_out_of_range(const Json& value) {
  return value.is_number_float() && !std::isfinite(value.get<double>());
}

std::string out_of_range(std::string_view expected) {
  return fmt::format("invalid value: number out of range, expected {}", expected);
}

}  // namespace

std::string invalid_type(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_value(value), expected);
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

ReadResult<std::string> read_text(const Json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  return value.get<std::string>();
}

ReadResult<bool> read_bool(const Json& value) {
  if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

ReadResult<std::uint64_t> read_unsigned(const Json& value, std::uint64_t max, std::string_view type_word) {
  if (is_out_of_range(value)) return std::unexpected(out_of_range(type_word));
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > max) return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", v, type_word));
    return v;
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v < 0 || static_cast<std::uint64_t>(v) > max) {
      return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", v, type_word));
    }
    return static_cast<std::uint64_t>(v);
  }
  return std::unexpected(invalid_type(value, type_word));
}

ReadResult<std::int64_t> read_signed(const Json& value, std::int64_t min, std::int64_t max,
                                     std::string_view type_word) {
  if (is_out_of_range(value)) return std::unexpected(out_of_range(type_word));
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(max)) {
      return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", v, type_word));
    }
    return static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v < min || v > max) {
      return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", v, type_word));
    }
    return v;
  }
  return std::unexpected(invalid_type(value, type_word));
}

ReadResult<std::uint64_t> read_u64(const Json& value) {
  return read_unsigned(value, std::numeric_limits<std::uint64_t>::max(), "u64");
}

ReadResult<std::uint32_t> read_u32(const Json& value) {
  auto v = read_unsigned(value, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!v) return std::unexpected(std::move(v.error()));
  return static_cast<std::uint32_t>(*v);
}

ReadResult<double> read_f64(const Json& value) {
  if (is_out_of_range(value)) return std::unexpected(out_of_range("f64"));
  if (value.is_number_unsigned()) return static_cast<double>(value.get<std::uint64_t>());
  if (value.is_number_integer()) return static_cast<double>(value.get<std::int64_t>());
  if (value.is_number_float()) return value.get<double>();
  return std::unexpected(invalid_type(value, "f64"));
}

ReadResult<float> read_f32(const Json& value) {
  if (is_out_of_range(value)) return std::unexpected(out_of_range("f32"));
  if (value.is_number_unsigned()) return static_cast<float>(value.get<std::uint64_t>());
  if (value.is_number_integer()) return static_cast<float>(value.get<std::int64_t>());
  if (value.is_number_float()) {
    // A double beyond a float's range would become an infinity the text never held.
    if (std::fabs(value.get<double>()) > std::numeric_limits<float>::max()) return std::unexpected(out_of_range("f32"));
    return static_cast<float>(value.get<double>());
  }
  return std::unexpected(invalid_type(value, "f32"));
}

ReadResult<util::Uuid> read_uuid(const Json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a formatted UUID string"));
  auto parsed = util::Uuid::parse(value.get_ref<const std::string&>());
  if (!parsed) return std::unexpected("UUID parsing failed: " + parsed.error());
  return *parsed;
}

ReadResult<util::Timestamp> read_timestamp(const Json& value) {
  if (!value.is_string()) {
    return std::unexpected(invalid_type(value, "an RFC 3339 formatted date and time string"));
  }
  return util::parse_rfc3339(value.get_ref<const std::string&>());
}

ReadResult<std::vector<std::string>> read_text_array(const Json& value) { return read_array(value, read_text); }

}  // namespace corvane::records
