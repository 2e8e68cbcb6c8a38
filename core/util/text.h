// Text helpers shared by the core and the application layer.
//
// Thread contract: pure functions.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::util {

// Strict UTF-8: no overlong forms, no surrogates, nothing beyond U+10FFFF.
bool is_valid_utf8(std::string_view bytes);
// The bytes as UTF-8 text, every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// A path as text: the operating system's bytes, invalid UTF-8 replaced by U+FFFD.
inline std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

// ASCII letters only changed; every other byte stays.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
// The full Unicode lower-case mapping (ICU's root locale: one character may become several,
// a final sigma becomes ς); invalid UTF-8 becomes U+FFFD.
std::string unicode_lower(std::string_view text);

// Two lower-case hex digits per byte, in order.
std::string hex_lower(const void* bytes, std::size_t count);
void append_hex_lower(std::string& out, const void* bytes, std::size_t count);

// `folder` + "/" + `name`: no second "/" after a folder text that ends with one, and the bare
// name onto an empty folder text. Purely textual (no "." or ".." handling).
std::string join(std::string_view folder, std::string_view name);

}  // namespace corvane::util
