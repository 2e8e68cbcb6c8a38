// JsonWriter: the one streaming writer of command answers. It appends compact JSON straight
// into a growing byte buffer (no tree, no pretty printing): commas and colons are placed by
// the writer, strings are escaped by the system's own rule, floats are written from the
// shortest digits of their own precision, timestamps and UUIDs in their JSON forms.
//
// Thread contract: one writer belongs to one thread; distinct writers are independent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/util/time.h"
#include "core/util/uuid.h"

namespace corvane::records {

class JsonWriter {
 public:
  JsonWriter();  // the buffer starts with room for 128 bytes

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // Writes the key of the next object member; the value follows with one of the calls below.
  void key(std::string_view name);

  void string(std::string_view text);
  void boolean(bool value);
  void null();
  void u64(std::uint64_t value);
  void i64(std::int64_t value);
  void f32(float value);   // shortest digits at float precision; not finite -> null
  void f64(double value);  // shortest digits at double precision; not finite -> null
  void uuid(const util::Uuid& value);
  void timestamp(util::Timestamp value);
  // Inserts an already-written compact JSON value as the next value.
  void raw(std::string_view json);

  const std::string& text() const { return buffer_; }
  std::string take();

 private:
  void before_value();
  std::string buffer_;
  // One entry per open container: true once the container holds an element.
  std::string stack_;
  bool after_key_ = false;
};

// Text forms used by the writer, exposed for messages that embed a value.
std::string format_f64(double value);  // "5.0", "1e+20", "1.8446744073709552e+19"
std::string format_f32(float value);   // "33.3", "100.0"
void append_json_string(std::string& out, std::string_view text);

// An indented writer for files people read (reports, manifests): two spaces per level, one
// member or element per line, a container's opening character ends its line, "[]" and "{}"
// for empty containers, no final line break. The caller drives the shape: element() before
// each array element, key() before each member.
class IndentedJsonWriter {
 public:
  std::string take() { return std::move(out_); }
  void open(char bracket);
  void close(char bracket);
  // Starts the next line of the current container: ",\n" or "\n" and the indentation.
  void element();
  void key(std::string_view name);
  void string(std::string_view text) { append_json_string(out_, text); }
  void number(std::uint64_t value) { out_ += std::to_string(value); }
  void boolean(bool value) { out_ += value ? "true" : "false"; }
  void null() { out_ += "null"; }

 private:
  void indent() { out_.append(static_cast<std::size_t>(depth_) * 2, ' '); }
  std::string out_;
  int depth_ = 0;
  bool first_ = true;
};

}  // namespace corvane::records
