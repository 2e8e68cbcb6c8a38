#include "core/util/uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <optional>
#include <utility>

#include <fmt/format.h>

namespace corvane::util {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads 32 hex digits (hyphens already removed) into bytes; the caller checked every digit.
Uuid from_hex_digits(std::string_view digits) {
  Uuid out;
  for (std::size_t i = 0; i < 16; ++i) {
    out.bytes[i] = static_cast<std::uint8_t>((hex_value(digits[2 * i]) << 4) | hex_value(digits[2 * i + 1]));
  }
  return out;
}

// "urn:uuid:" in any letter case.
bool has_urn_prefix(std::string_view text) {
  constexpr std::string_view urn = "urn:uuid:";
  if (text.size() < urn.size()) return false;
  for (std::size_t i = 0; i < urn.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != urn[i]) return false;
  }
  return true;
}

bool all_hex(std::string_view text) {
  for (char c : text) {
    if (hex_value(c) < 0) return false;
  }
  return !text.empty();
}

// The hyphenated 8-4-4-4-12 shape, exactly.
std::optional<Uuid> parse_hyphenated(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::string digits;
  digits.reserve(32);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place) {
      if (text[i] != '-') return std::nullopt;
    } else {
      if (hex_value(text[i]) < 0) return std::nullopt;
      digits.push_back(text[i]);
    }
  }
  return from_hex_digits(digits);
}

// One UTF-8 character starting at `pos`: its text and byte length (an invalid byte counts
// as one character and is shown as U+FFFD).
std::pair<std::string, std::size_t> utf8_char_at(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t len = 1;
  if (lead >= 0xC2 && lead <= 0xDF) len = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) len = 3;
  else if (lead >= 0xF0 && lead <= 0xF4) len = 4;
  else if (lead >= 0x80) return {"\xEF\xBF\xBD", 1};
  if (pos + len > text.size()) return {"\xEF\xBF\xBD", 1};
  for (std::size_t i = 1; i < len; ++i) {
    if ((static_cast<unsigned char>(text[pos + i]) & 0xC0) != 0x80) return {"\xEF\xBF\xBD", 1};
  }
  return {std::string(text.substr(pos, len)), len};
}

// Works out why a text that fits none of the accepted shapes was refused.
std::string failure_reason(std::string_view input) {
  std::string_view body = input;
  std::size_t prefix_bytes = 0;
  bool simple = true;
  if (input.size() >= 2 && input.front() == '{' && input.back() == '}') {
    body = input.substr(1, input.size() - 2);
    prefix_bytes = 1;
    simple = false;
  } else if (has_urn_prefix(input)) {
    body = input.substr(9);
    prefix_bytes = 9;
    simple = false;
  }

  // Every character must be a hex digit or a hyphen. The position named is the byte offset
  // in the whole input, counted from 0 (every byte before the first bad character is ASCII,
  // so it is also the character's index).
  std::size_t hyphens = 0;
  std::size_t hyphen_at[4] = {0, 0, 0, 0};
  for (std::size_t pos = 0; pos < body.size();) {
    auto [character, len] = utf8_char_at(body, pos);
    if (len == 1 && character.size() == 1 && body[pos] == '-') {
      if (hyphens < 4) hyphen_at[hyphens] = pos;
      ++hyphens;
    } else if (len != 1 || character.size() != 1 || hex_value(body[pos]) < 0) {
      return fmt::format("invalid character: found `{}` at {}", character, prefix_bytes + pos);
    }
    pos += len;
  }

  if (hyphens == 0 && simple) return fmt::format("invalid length: found {}", input.size());
  if (hyphens != 4) return fmt::format("invalid group count: expected 5, found {}", hyphens + 1);
  constexpr std::size_t starts[5] = {0, 9, 14, 19, 24};
  constexpr std::size_t lengths[5] = {8, 4, 4, 4, 12};
  std::size_t group_start = 0;
  for (std::size_t g = 0; g < 4; ++g) {
    const std::size_t len = hyphen_at[g] - group_start;
    if (hyphen_at[g] != starts[g + 1] - 1) {
      return fmt::format("invalid group length in group {}: expected {}, found {}", g, lengths[g], len);
    }
    group_start = hyphen_at[g] + 1;
  }
  return fmt::format("invalid group length in group 4: expected 12, found {}", body.size() - group_start);
}

}  // namespace

Uuid Uuid::generate_v4() {
  Uuid out;
  std::size_t filled = 0;
  while (filled < out.bytes.size()) {
    const ssize_t got = ::getrandom(out.bytes.data() + filled, out.bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Without the kernel's random source no identifier can be trusted to be unique.
      std::abort();
    }
    filled += static_cast<std::size_t>(got);
  }
  out.bytes[6] = static_cast<std::uint8_t>((out.bytes[6] & 0x0F) | 0x40);  // version 4
  out.bytes[8] = static_cast<std::uint8_t>((out.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return out;
}

std::expected<Uuid, std::string> Uuid::parse(std::string_view text) {
  switch (text.size()) {
    case 32:
      if (all_hex(text)) return from_hex_digits(text);
      break;
    case 36:
      if (auto u = parse_hyphenated(text)) return *u;
      break;
    case 38:
      if (text.front() == '{' && text.back() == '}') {
        if (auto u = parse_hyphenated(text.substr(1, 36))) return *u;
      }
      break;
    case 45:
      if (has_urn_prefix(text)) {
        if (auto u = parse_hyphenated(text.substr(9))) return *u;
      }
      break;
    default:
      break;
  }
  return std::unexpected(failure_reason(text));
}

std::string Uuid::to_string() const {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 0x0F]);
  }
  return out;
}

bool Uuid::is_nil() const {
  for (auto b : bytes) {
    if (b != 0) return false;
  }
  return true;
}

}  // namespace corvane::util
