// What the text helpers and the single-file writers of the document engine share: walking a
// UTF-8 text by Unicode scalar values, Unicode white space, and the clean-up of titles before
// they reach a plain-text output. Private to the documents module.
//
// Thread contract: pure functions.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/util/text.h"

namespace corvane::documents::text_internal {

inline constexpr char32_t kReplacement = 0xFFFD;

using util::next_code_point;

// Appends the UTF-8 form of a scalar value (U+FFFD for a surrogate or a value past U+10FFFF).
void append_utf8(std::string& out, char32_t code_point);

constexpr bool is_unicode_whitespace(char32_t c) { return util::is_unicode_space(c); }

// The text without its C0 control characters other than tab, line feed and carriage return.
// Titles taken from file metadata (a UTF-16 PDF title read as bytes, say) may hold NULs,
// which the plain-text outputs would otherwise carry into the file.
std::string drop_title_controls(std::string_view text);

// Bytes of a Windows code page (1252, 1251, 932, 936, ...; 10000 is Mac Roman, 65001 UTF-8)
// as UTF-8; an unknown code page is read as 1252, and a byte the code page does not define
// becomes U+FFFD. Never fails.
std::string decode_code_page(std::string_view bytes, int code_page);

// A named character reference ("amp" for &amp;) and the scalar value it stands for.
struct NamedReference {
  std::string_view name;
  char32_t code_point;
};

// Character references decoded, each once: the names of `names` (sorted by name in byte
// order) and, with `numeric`, &#N; and &#xH; (a value that is no character as U+FFFD); an
// unknown reference or a bare "&" stays as written. The XML and HTML readers differ only in
// the references they take.
std::string decode_references(std::string_view text, std::span<const NamedReference> names, bool numeric);

// HTML's character references decoded: &#N;, &#xH; and HTML 4's named references with
// &apos;, as decode_references.
std::string decode_html_references(std::string_view text);

// The markup without its script and style elements (contents and tags) and comments, each
// replaced by one blank; an element left open runs to the end of the text.
std::string drop_html_code(std::string_view text);

}  // namespace corvane::documents::text_internal
