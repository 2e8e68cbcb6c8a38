// JsonWriter: the one streaming writer of JSON texts, command answers and files alike. It
// appends straight into a growing byte buffer (no tree): commas, colons and (when indented)
// line breaks are placed by the writer, strings are escaped by the system's own rule, floats
// are written from the shortest digits of their own precision, timestamps and UUIDs in their
// JSON forms.
//
// Thread contract: one writer belongs to one thread; distinct writers are independent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/util/time.h"
#include "core/util/uuid.h"

namespace corvane::records {

struct WriteOptions {
  // The form of files people read (reports, manifests, exports): two spaces per level, one
  // member or element per line, ": " after a key, a container's opening character ends its
  // line, "[]" and "{}" for empty containers, no final line break. Otherwise compact.
  bool indented = false;
  // Record members (and the two keys of an adjacently tagged enumeration) in byte order of
  // their keys instead of declared order. Read by the record writers, not by JsonWriter.
  bool keys_in_byte_order = false;
};

class JsonWriter {
 public:
  JsonWriter();  // compact; the buffer starts with room for 128 bytes
  explicit JsonWriter(WriteOptions options);

  const WriteOptions& options() const { return options_; }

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

  // Room for `bytes` more of text, so that a large answer is not copied as it grows (and,
  // for megabytes, is faulted in large pages: see util::advise_large_buffer).
  void reserve(std::size_t bytes);

  const std::string& text() const { return buffer_; }
  std::string take();

 private:
  void before_value();
  // Starts the next member or element of the open container.
  void next_slot();
  void end_container(char bracket);
  WriteOptions options_;
  std::string buffer_;
  // One entry per open container: true once the container holds an element.
  std::string stack_;
  bool after_key_ = false;
};

// Text forms used by the writer, exposed for messages that embed a value.
std::string format_f64(double value);  // "5.0", "1e+20", "1.8446744073709552e+19"
std::string format_f32(float value);   // "33.3", "100.0"
void append_json_string(std::string& out, std::string_view text);

}  // namespace corvane::records
