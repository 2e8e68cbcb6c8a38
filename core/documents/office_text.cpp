// The text conventions of the document engine: white space, titles from file names, entity
// decoding and tag stripping for the scanners, line wrapping and the single-byte clean-up of
// the PDF writer, the markup escapes of the writers, and the one table a spreadsheet gets.
//
// Texts are walked by Unicode scalar values. A byte that is not part of well-formed UTF-8
// counts as one character of its own: the helpers never fail on bad input, and those that copy
// text through (white space, wrapping) keep such bytes as they were, while those that build
// markup (the escapes, the PDF clean-up) treat them as U+FFFD.
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/documents/office.h"
#include "core/documents/office_text_internal.h"
#include "core/util/text.h"

namespace corvane::documents {

namespace text_internal {


void append_utf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string drop_title_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char byte : text) {
    const auto value = static_cast<unsigned char>(byte);
    // UTF-8 continuation and lead bytes are all >= 0x80, so a byte test is a character test.
    if (value < 0x20 && value != '\t' && value != '\n' && value != '\r') continue;
    out += byte;
  }
  return out;
}

std::string decode_code_page(std::string_view bytes, int code_page) {
  if (bytes.empty()) return {};
  if (code_page == 65001) return util::lossy_utf8(bytes);
  std::string charset;
  switch (code_page) {
    case 10000: charset = "MACINTOSH"; break;
    case 20127: charset = "ASCII"; break;
    case 437: case 850: case 852: case 855: case 857: case 860: case 861: case 862: case 863: case 864:
    case 865: case 866: case 869: case 874: case 932: case 936: case 949: case 950: case 1361:
    case 1250: case 1251: case 1252: case 1253: case 1254: case 1255: case 1256: case 1257: case 1258:
      charset = "CP" + std::to_string(code_page);
      break;
    default: charset = "CP1252"; break;  // the ANSI code page RTF and HTML assume
  }
  iconv_t converter = ::iconv_open("UTF-8", charset.c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) return util::lossy_utf8(bytes);
  std::string out;
  out.reserve(bytes.size() * 2);
  std::string input(bytes);
  char* in = input.data();
  std::size_t in_left = input.size();
  char buffer[4096];
  while (in_left > 0) {
    char* to = buffer;
    std::size_t to_left = sizeof buffer;
    const std::size_t done = ::iconv(converter, &in, &in_left, &to, &to_left);
    out.append(buffer, static_cast<std::size_t>(to - buffer));
    if (done != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // A byte the code page does not define (or a cut multi-byte sequence): one U+FFFD.
    append_utf8(out, kReplacement);
    ++in;
    --in_left;
  }
  // Code pages with combining marks (1255, 1258) hold the last character back until told
  // that the text ends.
  char* to = buffer;
  std::size_t to_left = sizeof buffer;
  ::iconv(converter, nullptr, nullptr, &to, &to_left);
  out.append(buffer, static_cast<std::size_t>(to - buffer));
  ::iconv_close(converter);
  return out;
}

std::string decode_references(std::string_view text, std::span<const NamedReference> names, bool numeric) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t amp = text.find('&', pos);
    if (amp == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, amp - pos));
    pos = amp + 1;
    if (numeric && pos < text.size() && text[pos] == '#') {
      std::size_t at = pos + 1;
      const bool hex = at < text.size() && (text[at] == 'x' || text[at] == 'X');
      if (hex) ++at;
      std::uint64_t value = 0;
      const std::size_t digits_start = at;
      while (at < text.size() && at - digits_start < 16) {
        const char c = text[at];
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) break;
        value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
        ++at;
      }
      if (at == digits_start) {
        out += '&';
        continue;
      }
      if (at < text.size() && text[at] == ';') ++at;
      append_utf8(out, value == 0 || value > 0x10FFFF ? kReplacement : static_cast<char32_t>(value));
      pos = at;
      continue;
    }
    const std::size_t semicolon = text.find(';', pos);
    if (semicolon != std::string_view::npos && semicolon - pos <= 8) {
      const std::string_view name = text.substr(pos, semicolon - pos);
      const auto found = std::lower_bound(names.begin(), names.end(), name,
                                          [](const NamedReference& entry, std::string_view key) { return entry.name < key; });
      if (found != names.end() && found->name == name) {
        append_utf8(out, found->code_point);
        pos = semicolon + 1;
        continue;
      }
    }
    out += '&';  // an unknown reference or a bare ampersand stays as written
  }
  return out;
}

}  // namespace text_internal

namespace {

using text_internal::is_unicode_whitespace;
using text_internal::next_code_point;

// The words of the text (its pieces between runs of white space), as views into it.
template <typename Visit>
void for_each_word(std::string_view text, Visit&& visit) {
  std::size_t pos = 0;
  std::size_t word_start = std::string_view::npos;
  std::size_t word_chars = 0;
  while (pos < text.size()) {
    const std::size_t at = pos;
    const char32_t c = next_code_point(text, pos);
    if (is_unicode_whitespace(c)) {
      if (word_start != std::string_view::npos) visit(text.substr(word_start, at - word_start), word_chars);
      word_start = std::string_view::npos;
      word_chars = 0;
    } else {
      if (word_start == std::string_view::npos) word_start = at;
      ++word_chars;
    }
  }
  if (word_start != std::string_view::npos) visit(text.substr(word_start), word_chars);
}

std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) next_code_point(text, pos);
  return count;
}

// The first `count` characters of the text.
std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t taken = 0; taken < count && pos < text.size(); ++taken) next_code_point(text, pos);
  return text.substr(0, pos);
}

void append_decimal(std::string& out, std::uint32_t value) { out += std::to_string(value); }

}  // namespace

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_word(text, [&](std::string_view word, std::size_t) {
    if (!out.empty()) out += ' ';
    out.append(word);
  });
  return out;
}

std::string trim_whitespace(std::string_view text) { return std::string(util::trim_unicode_space(text)); }

std::string file_stem_title(std::string_view path, std::string_view fallback) {
  // The last component, as a path library sees it: trailing separators and "." components
  // do not count, and "." or ".." (or nothing at all) is no file name.
  std::string_view rest = path;
  for (;;) {
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    if (rest.size() >= 2 && rest.substr(rest.size() - 2) == "/.") {
      rest.remove_suffix(1);
      continue;
    }
    break;
  }
  const std::size_t slash = rest.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::string(fallback);
  // A name whose only dot is its first character (".profile") has no extension.
  const std::size_t dot = name.rfind('.');
  const std::string_view stem = dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
  return util::lossy_utf8(stem);
}

std::string xml_unescape(std::string_view text) {
  // XML's five predefined entities, in byte order of their names, and its character
  // references (&#233;, &#xE9;), which stand for the character as much as the entities do.
  static constexpr text_internal::NamedReference kXmlReferences[] = {
      {"amp", '&'}, {"apos", '\''}, {"gt", '>'}, {"lt", '<'}, {"quot", '"'}};
  return text_internal::decode_references(text, kXmlReferences, true);
}

std::string strip_markup_tags(std::string_view text) {
  std::string stripped;
  stripped.reserve(text.size());
  bool in_tag = false;
  // '<' and '>' never occur inside a multi-byte UTF-8 sequence, so bytes can be judged alone.
  for (const char byte : text) {
    if (byte == '<') {
      stripped += ' ';
      in_tag = true;
    } else if (byte == '>') {
      in_tag = false;
    } else if (!in_tag) {
      stripped += byte;
    }
  }
  return xml_unescape(stripped);
}

std::vector<std::string> wrap_text_lines(std::string_view text, std::size_t width) {
  if (width == 0) width = 1;  // callers pass at least 1; never loop on a zero width
  std::vector<std::string> lines;
  std::string current;
  std::size_t current_chars = 0;
  for_each_word(text, [&](std::string_view word, std::size_t word_chars) {
    if (current_chars != 0) {
      if (current_chars + 1 + word_chars > width) {
        lines.push_back(std::move(current));
        current.clear();
        current_chars = 0;
      } else {
        current += ' ';
        current.append(word);
        current_chars += 1 + word_chars;
        return;
      }
    }
    if (word_chars > width) {
      // Cut into pieces of exactly `width` characters; the last piece stands alone too.
      std::string_view rest = word;
      while (!rest.empty()) {
        const std::string_view piece = first_chars(rest, width);
        lines.emplace_back(piece);
        rest.remove_prefix(piece.size());
      }
      return;
    }
    current.assign(word);
    current_chars = word_chars;
  });
  if (current_chars != 0) lines.push_back(std::move(current));
  if (lines.empty()) lines.emplace_back();
  return lines;
}

std::string clean_pdf_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = next_code_point(text, pos);
    switch (c) {
      case U'\t': out += "    "; continue;
      case U'\r': continue;
      case 0x00A0: out += ' '; continue;
      case 0x2013:
      case 0x2014: out += '-'; continue;
      case 0x2018:
      case 0x2019: out += '\''; continue;
      case 0x201C:
      case 0x201D: out += '"'; continue;
      case 0x2022: out += '*'; continue;
      case 0x2026: out += "..."; continue;
      default: break;
    }
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA1 && c <= 0xFF)) {
      text_internal::append_utf8(out, c);
    } else {
      out += ' ';
    }
  }
  return out;
}

std::string fit_pdf_cell_text(std::string_view text, std::size_t max) {
  if (max < 3) max = 3;  // callers pass at least 3: room for the dots
  std::string cleaned = clean_pdf_text(text);
  if (count_chars(cleaned) <= max) return cleaned;
  std::string out(first_chars(cleaned, max - 3));
  out += "...";
  return out;
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = next_code_point(text, pos);
    switch (c) {
      case U'&': out += "&amp;"; continue;
      case U'<': out += "&lt;"; continue;
      case U'>': out += "&gt;"; continue;
      case U'"': out += "&quot;"; continue;
      // "&apos;" is XML's, not HTML 4's: HTML 4 readers show it as text.
      case U'\'': out += "&#39;"; continue;
      case U'\t': out += "    "; continue;
      case U'\n': out += '\n'; continue;
      case U'\r': out += '\r'; continue;
      default: break;
    }
    // What XML 1.0 allows: characters beyond the Basic Multilingual Plane (emoji, historic
    // scripts) are valid XML characters and are kept.
    if ((c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF)) {
      text_internal::append_utf8(out, c);
    }
  }
  return out;
}

std::string rtf_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = next_code_point(text, pos);
    switch (c) {
      case U'\n': out += "\\par "; continue;
      case U'\\': out += "\\\\"; continue;
      case U'{': out += "\\{"; continue;
      case U'}': out += "\\}"; continue;
      default: break;
    }
    if (c <= 0x7F) {
      out += static_cast<char>(c);
    } else if (c <= 0xFFFF) {
      out += "\\u";
      append_decimal(out, static_cast<std::uint32_t>(c));
      out += '?';
    } else {
      // RTF readers take \u as one UTF-16 code unit: a character beyond U+FFFF is written as
      // its surrogate pair, or it would come back as another character.
      const char32_t offset = c - 0x10000;
      out += "\\u";
      append_decimal(out, static_cast<std::uint32_t>(0xD800 + (offset >> 10)));
      out += "?\\u";
      append_decimal(out, static_cast<std::uint32_t>(0xDC00 + (offset & 0x3FF)));
      out += '?';
    }
  }
  return out;
}

block::Table extract_sheet_table(const DocumentModel& model) {
  for (const DocumentBlock& entry : model.blocks) {
    if (const auto* table = std::get_if<block::Table>(&entry)) return *table;
  }
  block::Table sheet;
  sheet.headers = {"Section", "Content"};
  for (const DocumentBlock& entry : model.blocks) {
    if (const auto* title = std::get_if<block::Title>(&entry)) {
      sheet.rows.push_back({"Title", title->text});
    } else if (const auto* heading = std::get_if<block::Heading>(&entry)) {
      sheet.rows.push_back({"Heading", heading->text});
    } else if (const auto* paragraph = std::get_if<block::Paragraph>(&entry)) {
      sheet.rows.push_back({"Paragraph", paragraph->text});
    }
  }
  return sheet;
}

std::vector<std::vector<std::string>> slide_texts(const DocumentModel& model) {
  std::vector<std::vector<std::string>> slides(1);
  std::size_t used = 0;
  const auto new_slide = [&] {
    if (!slides.back().empty()) slides.emplace_back();
    used = 0;
  };
  const auto add = [&](std::string_view text) {
    const std::vector<std::string> lines = wrap_text_lines(text, kSlideLineChars);
    if (lines.size() <= kSlideLines) {
      // A text that fits one slide goes there as it is.
      if (used + lines.size() > kSlideLines) new_slide();
      slides.back().emplace_back(text);
      used += lines.size();
      return;
    }
    std::size_t at = 0;
    while (at < lines.size()) {
      if (used >= kSlideLines) new_slide();
      const std::size_t take = std::min(lines.size() - at, kSlideLines - used);
      std::string piece;
      for (std::size_t line = at; line < at + take; ++line) {
        if (!piece.empty()) piece += ' ';
        piece += lines[line];
      }
      slides.back().push_back(std::move(piece));
      used += take;
      at += take;
    }
  };
  for (const DocumentBlock& entry : model.blocks) {
    if (std::holds_alternative<block::PageBreak>(entry)) {
      new_slide();
    } else if (const auto* heading = std::get_if<block::Heading>(&entry)) {
      if (heading->level <= 1) new_slide();
      add(heading->text);
    } else if (const auto* title = std::get_if<block::Title>(&entry)) {
      add(title->text);
    } else if (const auto* paragraph = std::get_if<block::Paragraph>(&entry)) {
      add(paragraph->text);
    } else if (const auto* table = std::get_if<block::Table>(&entry)) {
      const auto joined = [](const std::vector<std::string>& cells) {
        std::string text;
        for (std::size_t at = 0; at < cells.size(); ++at) {
          if (at > 0) text += " | ";
          text += cells[at];
        }
        return text;
      };
      if (!table->headers.empty()) add(joined(table->headers));
      for (const auto& row : table->rows) add(joined(row));
    }
  }
  if (slides.size() > 1 && slides.back().empty()) slides.pop_back();
  return slides;
}

}  // namespace corvane::documents
