// Uuid: a 128-bit identifier, generated as random version-4 values and written in the
// lower-case hyphenated form used everywhere in the system (rows, JSON, texts).
//
// Thread contract: a value type; generate_v4() may be called from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace corvane::util {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  static Uuid nil() { return Uuid{}; }
  // Random version-4 UUID from the kernel's secure random source.
  static Uuid generate_v4();

  // Accepts the four shapes read from JSON: 36-character hyphenated, 32 hex digits,
  // the hyphenated form in braces, and "urn:uuid:" + hyphenated; hex digits and the letters
  // of the "urn:uuid:" prefix in either case. A bad character is named with its byte
  // position counted from 0 ("invalid character: found `g` at 7").
  // The error is the reason text alone ("invalid length: found 3", ...); callers put
  // "UUID parsing failed: " before it where the message needs it.
  static std::expected<Uuid, std::string> parse(std::string_view text);

  // Lower-case hyphenated 8-4-4-4-12 form.
  std::string to_string() const;

  bool is_nil() const;
  friend bool operator==(const Uuid&, const Uuid&) = default;
  friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

}  // namespace corvane::util
