// Text helpers shared by the core and the application layer.
//
// Thread contract: pure functions.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::util {

// Strict UTF-8: no overlong forms, no surrogates, nothing beyond U+10FFFF.
bool is_valid_utf8(std::string_view bytes);
// The bytes as UTF-8 text, every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// A path as text: the operating system's bytes, invalid UTF-8 replaced by U+FFFD.
inline std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

// A to Z or a to z: drive letters and device names, never a letter of another script.
constexpr bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// ASCII letters only changed; every other byte stays.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
// Equal texts when ASCII letters are compared without case (digests, type names, drive letters).
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);
// The full Unicode lower-case mapping (ICU's root locale: one character may become several,
// a final sigma becomes ς); invalid UTF-8 becomes U+FFFD.
std::string unicode_lower(std::string_view text);
// The full Unicode upper-case mapping (ICU's root locale: ß becomes SS); invalid UTF-8 becomes U+FFFD.
std::string unicode_upper(std::string_view text);

// The scalar value starting at `pos`, advancing `pos` past it. A byte that does not start a
// well-formed sequence (overlong, surrogate, beyond U+10FFFF, cut short) is one U+FFFD and
// `pos` moves on by that byte only, so every byte of the text is consumed exactly once.
char32_t next_code_point(std::string_view text, std::size_t& pos);
// The White_Space property of Unicode.
constexpr bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}
// The length in bytes of the white-space character that starts at `at`, or 0 when the bytes
// there are no white space (or no valid UTF-8).
std::size_t unicode_space_length(std::string_view text, std::size_t at);
// `text` without its leading and trailing Unicode white space (an invalid byte is not space).
std::string_view trim_unicode_space(std::string_view text);
// True for a text of Unicode white space only, the empty text included.
bool is_unicode_space_only(std::string_view text);
// The pieces of `text` between runs of Unicode white space, none of them empty.
std::vector<std::string_view> split_unicode_space(std::string_view text);

// Two lower-case hex digits per byte, in order.
std::string hex_lower(const void* bytes, std::size_t count);
void append_hex_lower(std::string& out, const void* bytes, std::size_t count);

// `folder` + "/" + `name`: no second "/" after a folder text that ends with one, and the bare
// name onto an empty folder text. Purely textual (no "." or ".." handling).
std::string join(std::string_view folder, std::string_view name);

// The text with each NUL byte shown as the two characters "\0": an error text that echoes a
// path or a name must neither send a raw NUL nor be cut short by a reader of C strings.
std::string nul_shown(std::string_view text);

}  // namespace corvane::util
