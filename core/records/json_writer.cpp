/*
 * Turns a sequence of calls into JSON text in one growing buffer. Values pass through before_value
 * and keys through next_slot, which place commas and indentation from stack_, one byte per open
 * container; after_key_ lets the value behind a key skip that step. The caller pairs begins with
 * ends and follows each key with exactly one value, since the layout rests on those calls alone.
 * Floats take their digits from to_chars and their notation from lay_out, and take() hands over
 * the text and resets the writer for another.
 */
#include "core/records/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

#include "core/util/memory.h"
#include "core/util/text.h"

namespace corvane::records {

namespace {

// Lays out the shortest round-trip digits that to_chars gives in scientific form
// ("d[.ddd]e±xx"): plain notation when the first digit's decimal exponent lies in
// [plain_min, plain_max], else "d[.ddd]e±x" without leading zeros in the exponent.
std::string lay_out(std::string_view scientific, int plain_min, int plain_max) {
  std::string out;
  std::size_t pos = 0;
  if (scientific[pos] == '-') {
    out.push_back('-');
    ++pos;
  }
  std::string digits;
  while (pos < scientific.size() && scientific[pos] != 'e') {
    if (scientific[pos] != '.') digits.push_back(scientific[pos]);
    ++pos;
  }
  int exponent = 0;
  if (pos < scientific.size()) {
    ++pos;  // 'e'
    // from_chars accepts a minus sign but no plus, so a '+' is stepped over; otherwise parsing
    // would fail and leave the exponent at 0.
    std::from_chars(scientific.data() + pos + (scientific[pos] == '+' ? 1 : 0),
                    scientific.data() + scientific.size(), exponent);
  }
  // to_chars never pads the digits with trailing zeros beyond what is needed, but be safe.
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  if (exponent >= plain_min && exponent <= plain_max) {
    if (exponent >= 0) {
      // An exponent of e puts e + 1 digits before the point. 1500 arrives as "1.5e+03": digits
      // "15", int_len 4, so two zeros and ".0" give "1500.0". 12.5 has digits "125" and int_len 2,
      // giving "12.5".
      const auto int_len = static_cast<std::size_t>(exponent) + 1;
      if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
        out += ".0";
      } else {
        out.append(digits, 0, int_len);
        out.push_back('.');
        out.append(digits, int_len, std::string::npos);
      }
    } else {
      // 0.00025 arrives as "2.5e-04", so three zeros go between "0." and "25".
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    }
    return out;
  }
  out.push_back(digits[0]);
  if (digits.size() > 1) {
    out.push_back('.');
    out.append(digits, 1, std::string::npos);
  }
  out.push_back('e');
  out.push_back(exponent < 0 ? '-' : '+');
  out += std::to_string(std::abs(exponent));
  return out;
}

template <class F>
std::string format_float(F value, int plain_min, int plain_max) {
  // The spellings for NaN and infinity are no JSON; JsonWriter::f32 and f64 write null before they
  // get here.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Negative zero compares equal to 0 and is not below it, so only signbit can tell its sign.
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  // The shortest scientific form of a double takes at most 24 characters, so the conversion fits
  // and res.ec is not consulted.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  return lay_out(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)), plain_min, plain_max);
}

}  // namespace

// 1e15 is still written plainly as "1000000000000000.0", while 1e16 becomes "1e+16"; at the small
// end 0.00001 stays plain and 0.000001 becomes "1e-6".
std::string format_f64(double value) { return format_float(value, -5, 15); }

// The value stays a float down to to_chars: widened to double, 33.3f would show the digits of its
// inexact binary value instead of "33.3".
std::string format_f32(float value) { return format_float(value, -6, 12); }

namespace {

constexpr std::uint64_t kEachByte = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// The word-at-a-time tests: whether some byte of `word` is below `bound` (at most 0x80), or
// is zero. Each is exact for the word as a whole, though not byte by byte.
constexpr bool has_byte_below(std::uint64_t word, std::uint64_t bound) {
  // The subtraction sets the high bit of a byte below the bound, and ~word drops bytes that had it
  // already, such as those of multibyte UTF-8. A borrow can wrongly flag a higher byte, but only
  // when a lower one truly matched.
  return ((word - kEachByte * bound) & ~word & kHighBits) != 0;
}
constexpr bool has_zero_byte(std::uint64_t word) { return has_byte_below(word, 1); }

// Whether any of the eight bytes of `word` is a control character, '"' or '\\'.
constexpr bool word_needs_escape(std::uint64_t word) {
  // The XOR turns a byte equal to the sought character into zero, which reduces the search to the
  // zero test.
  return has_byte_below(word, 0x20) || has_zero_byte(word ^ (kEachByte * '"')) ||
         has_zero_byte(word ^ (kEachByte * '\\'));
}

bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// The position of the first byte of `text` at or after `from` that needs an escape, or its size.
std::size_t next_to_escape(std::string_view text, std::size_t from) {
  std::size_t at = from;
  for (; at + 8 <= text.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, 8);
    // The word test does not say which byte matched, so `at` stays at the word's start and the
    // byte loop below finds it. That loop also covers a tail shorter than eight bytes.
    if (word_needs_escape(word)) break;
  }
  for (; at < text.size(); ++at) {
    if (needs_escape(static_cast<unsigned char>(text[at]))) return at;
  }
  return at;
}

}  // namespace

// Stretches without escapes are copied whole: for a"b the loop appends a, then the escaped quote,
// and the final append adds b. `text` must not point into `out`, whose growth may move its bytes.
void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t run_start = 0;
  for (std::size_t i = next_to_escape(text, 0); i < text.size(); i = next_to_escape(text, i + 1)) {
    const auto c = static_cast<unsigned char>(text[i]);
    out.append(text, run_start, i - run_start);
    run_start = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        util::append_hex_lower(out, &c, 1);
        break;
    }
  }
  out.append(text, run_start, std::string::npos);
  out.push_back('"');
}

JsonWriter::JsonWriter() : JsonWriter(WriteOptions{}) {}

JsonWriter::JsonWriter(WriteOptions options) : options_(options) { buffer_.reserve(128); }

void JsonWriter::reserve(std::size_t bytes) {
  // std::string::reserve takes a total, hence the added current size. It may move the buffer, so
  // the advice below has to follow it.
  buffer_.reserve(buffer_.size() + bytes);
  util::advise_large_buffer(buffer_.data(), buffer_.capacity());
}

void JsonWriter::next_slot() {
  if (stack_.empty()) return;
  // '\0' marks a container without elements, so the first one gets no comma. With an empty stack
  // nothing is placed at all.
  if (stack_.back() != '\0') buffer_.push_back(',');
  stack_.back() = '\1';
  if (options_.indented) {
    buffer_.push_back('\n');
    buffer_.append(stack_.size() * 2, ' ');
  }
}

void JsonWriter::before_value() {
  // key() has already opened the slot; opening another here would put a comma between the colon
  // and the value.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  next_slot();
}

void JsonWriter::end_container(char bracket) {
  // Read before the pop, which discards the mark. The pop in turn precedes the indentation, so the
  // bracket stands one level further out than the elements.
  const bool had_elements = !stack_.empty() && stack_.back() != '\0';
  if (!stack_.empty()) stack_.pop_back();
  if (options_.indented && had_elements) {  // the closing character gets a line of its own
    buffer_.push_back('\n');
    buffer_.append(stack_.size() * 2, ' ');
  }
  buffer_.push_back(bracket);
}

void JsonWriter::begin_object() {
  // The container is itself a value of its parent, so the parent's slot is opened before the new
  // entry is pushed.
  before_value();
  buffer_.push_back('{');
  stack_.push_back('\0');
}

void JsonWriter::end_object() { end_container('}'); }

void JsonWriter::begin_array() {
  before_value();
  buffer_.push_back('[');
  stack_.push_back('\0');
}

void JsonWriter::end_array() { end_container(']'); }

void JsonWriter::key(std::string_view name) {
  next_slot();
  append_json_string(buffer_, name);
  if (options_.indented) {
    buffer_.append(": ", 2);
  } else {
    buffer_.push_back(':');
  }
  after_key_ = true;
}

void JsonWriter::string(std::string_view text) {
  before_value();
  append_json_string(buffer_, text);
}

void JsonWriter::boolean(bool value) {
  before_value();
  buffer_ += value ? "true" : "false";
}

void JsonWriter::null() {
  before_value();
  buffer_.append("null", 4);
}

void JsonWriter::u64(std::uint64_t value) {
  before_value();
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  buffer_.append(buf, res.ptr);
}

void JsonWriter::i64(std::int64_t value) {
  before_value();
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  buffer_.append(buf, res.ptr);
}

void JsonWriter::f32(float value) {
  // null() calls before_value itself. Calling it here first would use up after_key_ and make
  // null() open a second slot.
  if (!std::isfinite(value)) {
    null();
    return;
  }
  before_value();
  buffer_ += format_f32(value);
}

void JsonWriter::f64(double value) {
  if (!std::isfinite(value)) {
    null();
    return;
  }
  before_value();
  buffer_ += format_f64(value);
}

void JsonWriter::uuid(const util::Uuid& value) { string(value.to_string()); }

void JsonWriter::timestamp(util::Timestamp value) { string(util::format_json_timestamp(value)); }

// The text goes in unescaped and keeps its own layout even when indenting, so it has to be one
// complete value.
void JsonWriter::raw(std::string_view json) {
  before_value();
  buffer_ += json;
}

std::string JsonWriter::take() {
  std::string out = std::move(buffer_);
  // A moved-from string has unspecified contents, so a fresh one is assigned before reuse; the
  // options stay.
  buffer_ = std::string();
  buffer_.reserve(128);
  stack_.clear();
  after_key_ = false;
  return out;
}

}  // namespace corvane::records
