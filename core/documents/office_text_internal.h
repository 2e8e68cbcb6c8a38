// What the text helpers and the single-file writers of the document engine share: walking a
// UTF-8 text by Unicode scalar values, Unicode white space, and the clean-up of titles before
// they reach a plain-text output. Private to the documents module.
//
// Thread contract: pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::documents::text_internal {

inline constexpr char32_t kReplacement = 0xFFFD;

// The scalar value starting at `pos`, advancing `pos` past it. A byte that does not start a
// well-formed sequence (overlong, surrogate, beyond U+10FFFF, cut short) is one U+FFFD and
// `pos` moves on by that byte only, so every byte of the text is consumed exactly once.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of a scalar value (U+FFFD for a surrogate or a value past U+10FFFF).
void append_utf8(std::string& out, char32_t code_point);

// The White_Space property of Unicode.
constexpr bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The text without its C0 control characters other than tab, line feed and carriage return.
// Titles taken from file metadata (a UTF-16 PDF title read as bytes, say) may hold NULs,
// which the plain-text outputs would otherwise carry into the file.
std::string drop_title_controls(std::string_view text);

}  // namespace corvane::documents::text_internal
