#include "core/hashing/unicode_space.h"

namespace corvane::hashing {
namespace {

// Decodes the sequence at `at` when it is one of the lengths white space can have; a wrong
// or cut-off sequence decodes as no character.
std::size_t decode(std::string_view text, std::size_t at, char32_t& out) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) {
    out = lead;
    return 1;
  }
  std::size_t length = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    out = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    out = lead & 0x0F;
  } else {
    return 0;  // four-byte characters hold no white space
  }
  if (at + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(at + k) & 0xC0) != 0x80) return 0;
    out = (out << 6) | (byte(at + k) & 0x3F);
  }
  // Overlong forms name no character.
  if ((length == 2 && out < 0x80) || (length == 3 && out < 0x800)) return 0;
  return length;
}

// The start of the white-space character that ends just before `end`, or `end` itself.
std::size_t space_before(std::string_view text, std::size_t end) {
  for (std::size_t length = 1; length <= 3 && length <= end; ++length) {
    if (unicode_space_length(text, end - length) == length) return end - length;
  }
  return end;
}

}  // namespace

std::size_t unicode_space_length(std::string_view text, std::size_t at) {
  if (at >= text.size()) return 0;
  char32_t c = 0;
  const std::size_t length = decode(text, at, c);
  return length != 0 && is_unicode_space(c) ? length : 0;
}

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (std::size_t length = unicode_space_length(text, begin)) begin += length;
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = space_before(text, end);
    if (start == end || start < begin) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace corvane::hashing
