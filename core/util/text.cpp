/*
 * Decodes, checks, trims, splits and converts text held as UTF-8 bytes, and builds small strings
 * such as hex and joined paths. The white-space functions walk the text through next_code_point(),
 * which moves forward even on malformed bytes, so their loops end on any input. Trimming and
 * splitting return views into the caller's text, which must outlive them. Case mapping comes in an
 * ASCII form that works byte by byte and a Unicode form that goes through ICU's strings and back.
 */
#include "core/util/text.h"

#include <cstdint>
#include <vector>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace corvane::util {

namespace {
constexpr char32_t kReplacementCharacter = 0xFFFD;
}  // namespace

// Needs pos < text.size(), as text[pos] is read unchecked. A valid sequence moves pos past all its
// bytes; a malformed one moves it by one, so the next call tries again at the following byte. For
// E2 82 AC the lead gives 0x2, then 0x82, then 0x20AC, and pos grows by 3.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  // Leads C0 and C1 could only begin overlong forms, so the range starts at C2.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
    minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
    minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    minimum = 0x10000;
  } else {
    ++pos;
    return kReplacementCharacter;
  }
  if (text.size() - pos < length) {
    ++pos;
    return kReplacementCharacter;
  }
  for (std::size_t offset = 1; offset < length; ++offset) {
    const auto next = static_cast<unsigned char>(text[pos + offset]);
    if ((next & 0xC0) != 0x80) {
      ++pos;
      return kReplacementCharacter;
    }
    value = (value << 6) | (next & 0x3F);
  }
  // The minimum catches overlong forms: E0 80 80 has the right shape but decodes to 0, below
  // 0x800.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++pos;
    return kReplacementCharacter;
  }
  pos += length;
  return value;
}

std::size_t unicode_space_length(std::string_view text, std::size_t at) {
  if (at >= text.size()) return 0;
  std::size_t pos = at;
  const char32_t c = next_code_point(text, pos);
  // An invalid byte decodes as U+FFFD, which is no white space.
  return is_unicode_space(c) ? pos - at : 0;
}

// One forward pass finds both ends: begin is set once, at the first non-space, while end moves
// past each later one. For " a b " they finish at 1 and 4, giving "a b"; text of spaces alone
// leaves begin unset and gives an empty view.
std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = std::string_view::npos, end = 0, pos = 0;
  while (pos < text.size()) {
    const std::size_t at = pos;
    if (!is_unicode_space(next_code_point(text, pos))) {
      if (begin == std::string_view::npos) begin = at;
      end = pos;
    }
  }
  return begin == std::string_view::npos ? std::string_view{} : text.substr(begin, end - begin);
}

bool is_unicode_space_only(std::string_view text) { return trim_unicode_space(text).empty(); }

// A piece is closed by the first space after it, so runs of spaces yield no empty pieces. With two
// spaces between a and b, "a" is added at offset 1, piece_start becomes 3, and "b" is added after
// the loop.
std::vector<std::string_view> split_unicode_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t pos = 0, piece_start = 0;
  bool in_piece = false;
  while (pos < text.size()) {
    const std::size_t at = pos;
    const bool space = is_unicode_space(next_code_point(text, pos));
    if (space && in_piece) pieces.push_back(text.substr(piece_start, at - piece_start));
    if (!space && !in_piece) piece_start = at;
    in_piece = !space;
  }
  if (in_piece) pieces.push_back(text.substr(piece_start));
  return pieces;
}

// Bytes from 0x80 up are left alone, so multi-byte UTF-8 sequences pass through intact.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

namespace {

// ICU puts U+FFFD in place of malformed bytes, so these do not survive a round trip through
// utf8_text().
icu::UnicodeString icu_text(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8_text(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

// The root locale keeps the result independent of the user's language, such as Turkish rules for
// the letter i.
std::string unicode_lower(std::string_view text) { return utf8_text(icu_text(text).toLower(icu::Locale::getRoot())); }

// The result can have more letters than the input: "ß" becomes "SS".
std::string unicode_upper(std::string_view text) { return utf8_text(icu_text(text).toUpper(icu::Locale::getRoot())); }

// Groups bad bytes differently from next_code_point(): E2 82 followed by "A" gives one U+FFFD and
// "A" here, because taken has reached 2, whereas that function reports two replacements.
std::string lossy_utf8(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      i++;
      continue;
    }
    std::size_t len = 0;
    std::uint32_t cp = 0;
    std::uint32_t min = 0;
    if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; min = 0x80; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; min = 0x800; }
    else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; min = 0x10000; }
    // A maximal valid prefix of a sequence is replaced by one U+FFFD, as decoders usually do.
    std::size_t taken = 1;
    bool valid = len != 0;
    for (std::size_t k = 1; valid && k < len; k++) {
      if (i + k >= n || (static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) {
        valid = false;
        break;
      }
      cp = (cp << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
      taken = k + 1;
    }
    // A complete sequence with a forbidden value is replaced byte by byte: ED A0 80, a surrogate,
    // resets taken to 1 and ends up as three U+FFFD.
    if (valid && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) {
      valid = false;
      taken = 1;
    }
    if (valid) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out += kReplacement;
      i += taken;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  const auto n = text.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80) { i++; continue; }
    // This mask also admits C0 and C1; the overlong test after the loop rejects them.
    if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
    else return false;
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; k++) {
      const auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

// Adds to what out already holds, high nibble first: byte 0x2F becomes "2f".
void append_hex_lower(std::string& out, const void* bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const auto* in = static_cast<const unsigned char*>(bytes);
  out.reserve(out.size() + 2 * count);
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(kDigits[in[i] >> 4]);
    out.push_back(kDigits[in[i] & 0x0F]);
  }
}

std::string hex_lower(const void* bytes, std::size_t count) {
  std::string out;
  append_hex_lower(out, bytes, count);
  return out;
}

// An empty folder gives the bare name, with no slash that would make it absolute. "/a" and "/a/"
// both give "/a/b" for "b"; a slash at the start of name is kept.
std::string join(std::string_view folder, std::string_view name) {
  std::string out;
  out.reserve(folder.size() + 1 + name.size());
  out.append(folder);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

// Each NUL becomes a backslash and a 0, so C-string functions do not stop there. Existing
// backslashes are not escaped, so the result cannot be turned back reliably.
std::string nul_shown(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\0') {
      out += "\\0";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace corvane::util
