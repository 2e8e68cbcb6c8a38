/*
 * Resolves variant names, finds repeated keys in JSON text and words the faults that the table
 * readers report. A variant name comes either from a parsed value or from raw text, which
 * QuotedTextReader decodes while it tracks its position. For repeated keys, parse_json_text keeps
 * a stack of open containers in step with the parser's events and asks KeyShape::child which keys
 * matter in each container that starts. Faults travel back as strings in std::expected, and
 * parse_json_text turns the JSON library's exceptions into that form.
 */
#include "core/records/record.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "core/records/json_parse.h"

namespace corvane::records {

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

// The table reader passes the field's declared key even when an alias caused the clash, while
// parse_json_text passes the spelling found in the text.
std::string duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }

std::string unknown_variant(std::string_view found, std::span<const std::string_view> names) {
  std::string out = fmt::format("unknown variant `{}`, ", found);
  switch (names.size()) {
    case 0:
      out += "there are no variants";
      return out;
    case 1:
      out += fmt::format("expected `{}`", names[0]);
      return out;
    case 2:
      out += fmt::format("expected `{}` or `{}`", names[0], names[1]);
      return out;
    default:
      break;
  }
  out += "expected one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

// The returned content points into `value`, so `value` must outlive the tag.
ReadResult<VariantTag> read_external_tag(const Json& value, std::span<const std::string_view> names) {
  const std::string* name = nullptr;
  const Json* content = nullptr;
  if (value.is_string()) {
    name = &value.get_ref<const std::string&>();
  } else if (value.is_object()) {
    // The size is checked before begin() is dereferenced, since an empty object has no first
    // member.
    if (value.size() != 1) return std::unexpected(std::string("invalid value: map, expected map with a single key"));
    name = &value.begin().key();
    content = &value.begin().value();
  } else {
    return std::unexpected(invalid_type(value, "string or map"));
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == *name) return VariantTag{i, content};
  }
  return std::unexpected(unknown_variant(*name, names));
}

// Makes {"queued": null} read the same as the bare string "queued".
ReadStatus read_unit_content(const Json* content) {
  if (content == nullptr || content->is_null()) return {};
  return std::unexpected(invalid_type(*content, "unit"));
}

namespace {

// Reads one JSON string document byte by byte and reports faults with the line and column
// of the point reached, counted as a JSON text reader counts them (column = bytes since the
// last line break).
class QuotedTextReader {
 public:
  explicit QuotedTextReader(std::string doc) : doc_(std::move(doc)) {}

  ReadResult<std::string> string() {
    // Skipped unchecked: the document must start with a quote, and string() must run once, before
    // end().
    ++index_;  // the opening quote
    std::string out;
    while (true) {
      if (index_ >= doc_.size()) return fail("EOF while parsing a string", index_);
      // Without the unsigned cast, bytes from 0x80 up could be negative and fail the control
      // character test below.
      const auto c = static_cast<unsigned char>(doc_[index_]);
      if (c == '"') {
        ++index_;
        return out;
      }
      if (c == '\\') {
        ++index_;
        if (auto e = escape(out); !e) return std::unexpected(std::move(e.error()));
        continue;
      }
      // The +1 counts the offending byte itself, so a line break in the text is reported at column
      // 0 of the next line.
      if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string", index_ + 1);
      out.push_back(static_cast<char>(c));
      ++index_;
    }
  }

  // Anything but whitespace after the document.
  ReadStatus end() {
    while (index_ < doc_.size() && (doc_[index_] == ' ' || doc_[index_] == '\n' || doc_[index_] == '\t' ||
                                     doc_[index_] == '\r')) {
      ++index_;
    }
    // For the text a"b the string ends at the inner quote with index 3, and the b left over is
    // reported at column 4.
    if (index_ < doc_.size()) return std::unexpected(at("trailing characters", index_ + 1));
    return {};
  }

  // `index` is the number of bytes consumed, not a character position: a two-byte UTF-8 character
  // advances the column by two.
  std::string at(std::string_view message, std::size_t index) const {
    std::size_t line = 1, column = 0;
    for (std::size_t i = 0; i < index && i < doc_.size(); ++i) {
      if (doc_[i] == '\n') {
        ++line;
        column = 0;
      } else {
        ++column;
      }
    }
    return fmt::format("{} at line {} column {}", message, line, column);
  }

  std::size_t index() const { return index_; }

 private:
  std::unexpected<std::string> fail(std::string_view message, std::size_t index) const {
    return std::unexpected(at(message, index));
  }

  ReadResult<std::uint16_t> hex4() {
    if (index_ + 4 > doc_.size()) {
      index_ = doc_.size();
      return fail("EOF while parsing a string", index_);
    }
    std::uint16_t n = 0;
    for (int i = 0; i < 4; ++i) {
      // Advances before the digit is checked, so the reported column includes a bad digit.
      const char c = doc_[index_++];
      int v = -1;
      if (c >= '0' && c <= '9') v = c - '0';
      else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
      if (v < 0) return fail("invalid escape", index_);
      n = static_cast<std::uint16_t>((n << 4) | v);
    }
    return n;
  }

  // Expects a code point up to 0x10FFFF that is no surrogate, which escape() ensures. For example,
  // 0xE9 takes the second branch and gives the bytes C3 A9.
  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // Called with index_ just past the backslash; appends one decoded character and leaves index_
  // after the whole escape, including both halves of a surrogate pair.
  ReadStatus escape(std::string& out) {
    if (index_ >= doc_.size()) return fail("EOF while parsing a string", index_);
    const char c = doc_[index_++];
    switch (c) {
      case '"': out.push_back('"'); return {};
      case '\\': out.push_back('\\'); return {};
      case '/': out.push_back('/'); return {};
      case 'b': out.push_back('\b'); return {};
      case 'f': out.push_back('\f'); return {};
      case 'n': out.push_back('\n'); return {};
      case 'r': out.push_back('\r'); return {};
      case 't': out.push_back('\t'); return {};
      case 'u': break;
      default: return fail("invalid escape", index_);
    }
    auto first = hex4();
    if (!first) return std::unexpected(std::move(first.error()));
    std::uint32_t cp = *first;
    // A low half cannot come first; it gets the same message as a high half without its partner.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape", index_);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      for (char expected : {'\\', 'u'}) {
        if (index_ >= doc_.size()) return fail("EOF while parsing a string", index_);
        if (doc_[index_] != expected) {
          // The unexpected byte is consumed first so that the reported column includes it.
          ++index_;
          return fail("unexpected end of hex escape", index_);
        }
        ++index_;
      }
      auto second = hex4();
      if (!second) return std::unexpected(std::move(second.error()));
      if (*second < 0xDC00 || *second > 0xDFFF) return fail("lone leading surrogate in hex escape", index_);
      cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
    }
    append_utf8(out, cp);
    return {};
  }

  std::string doc_;
  // Bytes consumed so far; the closing quote is included once string() succeeds.
  std::size_t index_ = 0;
};

}  // namespace

ReadResult<std::size_t> read_quoted_variant_name(std::string_view text, std::span<const std::string_view> names) {
  QuotedTextReader reader("\"" + std::string(text) + "\"");
  auto name = reader.string();
  if (!name) return std::unexpected(std::move(name.error()));
  std::size_t index = names.size();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == *name) {
      index = i;
      break;
    }
  }
  // Checked before end(), so an unknown name is reported even when characters also trail after it.
  if (index == names.size()) return std::unexpected(reader.at(unknown_variant(*name, names), reader.index()));
  if (auto end = reader.end(); !end) return std::unexpected(std::move(end.error()));
  return index;
}

bool KeyShape::reads(std::string_view key) const {
  return std::any_of(members.begin(), members.end(), [&](const auto& member) { return member.first == key; });
}

// every_child takes precedence over members and elements. The result is nullptr for an unlisted
// key or an index past the listed elements, which leaves everything below unchecked.
const KeyShape* KeyShape::child(bool in_object, std::string_view key, std::size_t index) const {
  KeyShapeOf found = every_child;
  if (found == nullptr && in_object) {
    for (const auto& [name, shape] : members) {
      if (name == key) {
        found = shape;
        break;
      }
    }
  } else if (found == nullptr && index < elements.size()) {
    found = elements[index];
  }
  // Shapes are stored as functions, so a nested shape is built when first asked for rather than
  // together with its parent.
  return found == nullptr ? nullptr : found();
}

ReadResult<Json> parse_json_text(std::string_view text, const KeyShape* watched) {
  try {
    if (watched == nullptr) return Json::parse(text.begin(), text.end());
    // One frame per open container: its shape (nullptr: its keys are not read), the keys read
    // so far, the last key and, for arrays, the elements started so far.
    struct Frame {
      const KeyShape* shape = nullptr;
      bool object = false;
      std::string last_key;
      std::vector<std::string> keys;
      std::size_t elements = 0;
    };
    std::vector<Frame> stack;
    std::string repeated;
    // Must run once for each container, before its frame is pushed: it takes stack.back() as the
    // parent and advances that parent's element count.
    const auto shape_of_new_container = [&]() -> const KeyShape* {
      if (stack.empty()) return watched;
      Frame& parent = stack.back();
      const KeyShape* shape =
          parent.shape == nullptr ? nullptr : parent.shape->child(parent.object, parent.last_key, parent.elements);
      // Counted after the lookup, which needs the index of the starting element: in [1, {}] the
      // scalar raises the count to 1, the object is looked up at 1, and the count becomes 2.
      if (!parent.object) parent.elements++;
      return shape;
    };
    struct Watch : JsonWatcher {
      std::vector<Frame>& stack;
      std::string& repeated;
      const decltype(shape_of_new_container)& new_shape;
      Watch(std::vector<Frame>& s, std::string& r, const decltype(shape_of_new_container)& n)
          : stack(s), repeated(r), new_shape(n) {}
      void container_start(bool object) {
        Frame frame;
        frame.shape = new_shape();
        frame.object = object;
        stack.push_back(std::move(frame));
      }
      void container_end() {
        if (!stack.empty()) stack.pop_back();
      }
      void key(const std::string& name) {
        if (stack.empty()) return;
        Frame& frame = stack.back();
        // Set even for keys that are not read; otherwise a container below a skipped key would be
        // given the shape of the key before it.
        frame.last_key = name;
        if (frame.shape == nullptr || !frame.shape->reads(frame.last_key)) return;
        // Keeps the first repeat in the text. Only equal spellings match here; a key given
        // together with its alias is left to read_record_map.
        if (repeated.empty() && std::find(frame.keys.begin(), frame.keys.end(), frame.last_key) != frame.keys.end()) {
          repeated = frame.last_key;
        }
        frame.keys.push_back(frame.last_key);
      }
      void scalar_value() {
        // Scalars in an array advance the index too, so later containers find their own element
        // shape.
        if (!stack.empty() && !stack.back().object) stack.back().elements++;
      }
    } watch(stack, repeated, shape_of_new_container);
    Json value = parse_watched(text, std::numeric_limits<std::size_t>::max(), watch).value;
    // Tested only once the whole text has parsed, which lets a later syntax fault win over an
    // earlier repeat.
    if (!repeated.empty()) return std::unexpected(duplicate_field(repeated));
    return value;
  } catch (const Json::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

namespace detail {

// Members are appended without removing duplicates; the first one wins because KeyShape::child
// stops at the first match.
KeyShape merge_shapes(std::span<const KeyShapeOf> shapes) {
  KeyShape out;
  for (const KeyShapeOf shape_of : shapes) {
    if (shape_of == nullptr) continue;
    const KeyShape& part = *shape_of();
    out.members.insert(out.members.end(), part.members.begin(), part.members.end());
    if (out.elements.size() < part.elements.size()) out.elements.resize(part.elements.size(), nullptr);
    for (std::size_t i = 0; i < part.elements.size(); ++i) {
      // Only empty places are filled, so an earlier shape keeps its index and a later one can
      // supply an index the earlier left at nullptr.
      if (out.elements[i] == nullptr) out.elements[i] = part.elements[i];
    }
    if (out.every_child == nullptr) out.every_child = part.every_child;
  }
  return out;
}

std::string struct_expected(std::string_view type_name) { return fmt::format("struct {}", type_name); }

// `length` need not be the array's own length: read_record_array passes the index of the first
// field it cannot fill, so two elements followed by a defaulted field and a required one report 3.
std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

}  // namespace detail

}  // namespace corvane::records
