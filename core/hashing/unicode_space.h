// Unicode white space (the White_Space property) over UTF-8 text, for the places that trim
// or split texts sent by the page or read from files: checksum expectations and the
// "mimetype" member of ZIP containers.
//
// Thread contract: pure functions.
#pragma once

#include <cstddef>
#include <string_view>

namespace corvane::hashing {

constexpr bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The length in bytes of the white-space character that starts at `at`, or 0 when the bytes
// there are no white space (or no valid UTF-8).
std::size_t unicode_space_length(std::string_view text, std::size_t at);

// The text without white space at either end.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace corvane::hashing
