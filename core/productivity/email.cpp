// The e-mail scanner. Lines end at a line feed (a carriage return before it goes too) and are
// looked at in their first kLineCap bytes; the rest of a longer line is counted, not kept.
// The header block runs to the first blank line: its folded fields are unfolded and their
// encoded words decoded. After it, each body line may change the current content type, may
// announce an attachment, and is kept for the snippet unless it starts with "--". Where the
// message declares MIME boundaries, the header block of each body part is read as fields too
// (its attachment name, in any of its encodings), and the text of a text part goes into the
// snippet decoded from its transfer encoding and charset. Bytes that are not UTF-8 are read
// in the charset declared for them, else shown as U+FFFD.
#include "core/productivity/email.h"

#include <iconv.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/files/files.h"
#include "core/productivity/shown_text.h"
#include "core/util/text.h"

namespace corvane::productivity {

namespace {

constexpr std::size_t kReadBufferBytes = 8 * 1024;
constexpr std::size_t kLineCap = 1 << 20;      // bytes of one line that are looked at
constexpr std::size_t kValueCap = 1 << 20;     // bytes of one unfolded header field that are kept
constexpr std::size_t kBoundaryLimit = 64;     // MIME boundaries remembered
constexpr std::size_t kSnippetLines = 30;
constexpr std::size_t kSnippetCharacters = 2000;
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr std::string_view kNotText = "stream did not contain valid UTF-8";

char ascii_lower_char(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower_char(c);
  return out;
}

bool starts_with_ignoring_case(std::string_view line, std::string_view key) {
  if (line.size() < key.size()) return false;
  for (std::size_t index = 0; index < key.size(); ++index) {
    if (ascii_lower_char(line[index]) != key[index]) return false;
  }
  return true;
}

// The first place of a lower-case ASCII key in the text, ASCII letters compared without case.
std::size_t find_ignoring_case(std::string_view text, std::string_view key, std::size_t from = 0) {
  if (key.size() > text.size()) return std::string_view::npos;
  for (std::size_t at = from; at + key.size() <= text.size(); ++at) {
    if (starts_with_ignoring_case(text.substr(at), key)) return at;
  }
  return std::string_view::npos;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (is_blank(text.front()) || text.front() == '\r')) text.remove_prefix(1);
  while (!text.empty() && (is_blank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

std::string_view strip_ends(std::string_view text, char quote) {
  while (!text.empty() && text.front() == quote) text.remove_prefix(1);
  while (!text.empty() && text.back() == quote) text.remove_suffix(1);
  return text;
}

// ---- Charsets

// A charset name as the message gives it, lower-cased; empty for a name that is none (odd
// characters, far too long), which then reads as unknown.
std::string charset_name(std::string_view declared) {
  declared = strip_ends(trim_blanks(declared), '"');
  if (declared.empty() || declared.size() > 40) return {};
  for (const char c : declared) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '_' || c == '.' || c == ':' || c == '+';
    if (!allowed) return {};
  }
  return ascii_lower(declared);
}

bool reads_as_utf8(const std::string& charset) {
  return charset.empty() || charset == "utf-8" || charset == "utf8" || charset == "us-ascii" || charset == "ascii";
}

// The bytes in the named charset as UTF-8; a byte that is no character of it is shown as
// U+FFFD. An unknown charset (or none, or UTF-8 itself) reads the bytes as UTF-8, with U+FFFD
// for what is not.
std::string decode_charset(std::string_view bytes, std::string_view declared) {
  const std::string charset = charset_name(declared);
  if (reads_as_utf8(charset)) return util::lossy_utf8(bytes);
  iconv_t converter = ::iconv_open("UTF-8", charset.c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) return util::lossy_utf8(bytes);
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  std::array<char, 4096> block{};
  const auto drain = [&](char* end) { out.append(block.data(), static_cast<std::size_t>(end - block.data())); };
  while (in_left > 0) {
    char* to = block.data();
    std::size_t to_left = block.size();
    const std::size_t done = ::iconv(converter, &in, &in_left, &to, &to_left);
    drain(to);
    if (done != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    // A byte that starts no character (or an incomplete one at the end): one mark for it.
    out += kReplacement;
    ++in;
    --in_left;
    ::iconv(converter, nullptr, nullptr, nullptr, nullptr);
  }
  char* to = block.data();
  std::size_t to_left = block.size();
  ::iconv(converter, nullptr, nullptr, &to, &to_left);  // the end of a shift state
  drain(to);
  ::iconv_close(converter);
  return out;
}

// A line of the file as text: UTF-8 as it is; other bytes in the declared charset.
std::string line_text(std::string_view raw, std::string_view charset) {
  return util::is_valid_utf8(raw) ? std::string(raw) : decode_charset(raw, charset);
}

// ---- Transfer encodings

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Base64 text as bytes; characters outside the alphabet (padding, line breaks) are passed
// over, and `carry` holds the bits of an unfinished group for the next call.
void base64_decode(std::string_view text, std::string& out, std::uint32_t& carry, int& carried_bits) {
  for (const char c : text) {
    const int value = base64_value(c);
    if (value < 0) continue;
    carry = (carry << 6) | static_cast<std::uint32_t>(value);
    carried_bits += 6;
    if (carried_bits >= 8) {
      carried_bits -= 8;
      out += static_cast<char>((carry >> carried_bits) & 0xFF);
    }
  }
  carry &= (1u << carried_bits) - 1;
}

// `marker` and two hexadecimal digits as the byte they name; with `underscore_space` (an
// encoded word's Q form) "_" is a space. A marker not followed by two such digits stays as it is.
std::string hex_escapes_decode(std::string_view text, char marker, bool underscore_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == marker && at + 2 < text.size()) {
      const int high = hex_value(text[at + 1]);
      const int low = hex_value(text[at + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        at += 2;
        continue;
      }
    }
    out += (underscore_space && c == '_') ? ' ' : c;
  }
  return out;
}

// "=XX" escapes as bytes; with `underscore_space` (an encoded word's Q form) "_" is a space.
std::string quoted_printable_decode(std::string_view text, bool underscore_space) {
  return hex_escapes_decode(text, '=', underscore_space);
}

// ---- Encoded words

// The encoded word that starts at `at` ("=?charset?Q?text?=" or with B), decoded, and where
// it ends; nothing when the text there is no well-formed encoded word.
std::optional<std::pair<std::string, std::size_t>> encoded_word(std::string_view text, std::size_t at) {
  if (text.substr(at, 2) != "=?") return std::nullopt;
  const std::size_t charset_end = text.find('?', at + 2);
  if (charset_end == std::string_view::npos || charset_end == at + 2) return std::nullopt;
  if (charset_end + 2 >= text.size() || text[charset_end + 2] != '?') return std::nullopt;
  const char form = ascii_lower_char(text[charset_end + 1]);
  if (form != 'q' && form != 'b') return std::nullopt;
  const std::size_t payload = charset_end + 3;
  const std::size_t end = text.find("?=", payload);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view encoded = text.substr(payload, end - payload);
  std::string_view charset = text.substr(at + 2, charset_end - at - 2);
  if (charset.find_first_of(" \t") != std::string_view::npos || encoded.find_first_of(" \t") != std::string_view::npos) {
    return std::nullopt;
  }
  charset = charset.substr(0, charset.find('*'));  // a language after "*" says nothing of the bytes
  std::string bytes;
  if (form == 'q') {
    bytes = quoted_printable_decode(encoded, true);
  } else {
    std::uint32_t carry = 0;
    int bits = 0;
    base64_decode(encoded, bytes, carry, bits);
  }
  return std::pair{decode_charset(bytes, charset), end + 2};
}

// The text with its encoded words decoded; white space between two encoded words goes, as
// it only separates them.
std::string decode_encoded_words(std::string_view text) {
  if (text.find("=?") == std::string_view::npos) return std::string(text);
  std::string out;
  std::string pending_space;
  bool after_word = false;
  for (std::size_t at = 0; at < text.size();) {
    if (auto word = encoded_word(text, at)) {
      if (!after_word) out += pending_space;
      pending_space.clear();
      out += word->first;
      at = word->second;
      after_word = true;
      continue;
    }
    if (is_blank(text[at])) {
      pending_space += text[at++];
      continue;
    }
    out += pending_space;
    pending_space.clear();
    after_word = false;
    out += text[at++];
  }
  out += pending_space;
  return out;
}

// ---- MIME parameters

struct Parameter {
  std::string name;  // lower case, with any "*" section marks
  std::string value;  // unquoted
};

// The parameters of a header value ("type/sub; name=value; ..."), after its first ";" when
// `skip_head` is set. A quoted value may hold ";" and backslash escapes; an unquoted one ends
// at white space or ";".
std::vector<Parameter> parameters_of(std::string_view value, bool skip_head) {
  std::vector<Parameter> out;
  std::size_t at = 0;
  if (skip_head) {
    at = value.find(';');
    if (at == std::string_view::npos) return out;
    ++at;
  }
  while (at < value.size()) {
    while (at < value.size() && (is_blank(value[at]) || value[at] == ';' || value[at] == '\r')) ++at;
    const std::size_t name_start = at;
    while (at < value.size() && value[at] != '=' && value[at] != ';') ++at;
    if (at >= value.size() || value[at] != '=') continue;
    Parameter parameter{ascii_lower(trim_blanks(value.substr(name_start, at - name_start))), {}};
    ++at;
    while (at < value.size() && is_blank(value[at])) ++at;
    if (at < value.size() && value[at] == '"') {
      for (++at; at < value.size() && value[at] != '"'; ++at) {
        if (value[at] == '\\' && at + 1 < value.size()) ++at;
        parameter.value += value[at];
      }
      if (at < value.size()) ++at;  // the closing quote
      while (at < value.size() && value[at] != ';') ++at;
    } else {
      const std::size_t start = at;
      while (at < value.size() && value[at] != ';' && !is_blank(value[at])) ++at;
      parameter.value = std::string(value.substr(start, at - start));
      while (at < value.size() && value[at] != ';') ++at;
    }
    out.push_back(std::move(parameter));
  }
  return out;
}

const Parameter* find_parameter(const std::vector<Parameter>& parameters, std::string_view name) {
  for (const Parameter& parameter : parameters) {
    if (parameter.name == name) return &parameter;
  }
  return nullptr;
}

std::string percent_decode(std::string_view text) { return hex_escapes_decode(text, '%', false); }

// A parameter's value in whichever form it was sent: extended ("name*=charset'lang'%XX"),
// in numbered sections ("name*0*=", "name*1=" ...), or plain with encoded words in it.
// Nothing when the parameter is not there.
std::optional<std::string> parameter_value(const std::vector<Parameter>& parameters, const std::string& name) {
  const auto extended = [](std::string_view value, std::string& charset) {
    const std::size_t first = value.find('\'');
    const std::size_t second = first == std::string_view::npos ? first : value.find('\'', first + 1);
    if (second == std::string_view::npos) return percent_decode(value);
    charset = std::string(value.substr(0, first));
    return percent_decode(value.substr(second + 1));
  };
  if (const Parameter* whole = find_parameter(parameters, name + "*")) {
    std::string charset;
    const std::string bytes = extended(whole->value, charset);
    return charset.empty() ? line_text(bytes, "") : decode_charset(bytes, charset);
  }
  std::string bytes;
  std::string charset;
  bool any_section = false;
  for (std::size_t section = 0; section < 1000; ++section) {
    const std::string plain = name + "*" + std::to_string(section);
    if (const Parameter* coded = find_parameter(parameters, plain + "*")) {
      std::string piece_charset;
      bytes += section == 0 ? extended(coded->value, piece_charset) : percent_decode(coded->value);
      if (section == 0) charset = piece_charset;
    } else if (const Parameter* literal = find_parameter(parameters, plain)) {
      bytes += literal->value;
    } else {
      break;
    }
    any_section = true;
  }
  if (any_section) return charset.empty() ? line_text(bytes, "") : decode_charset(bytes, charset);
  if (const Parameter* plain = find_parameter(parameters, name)) return decode_encoded_words(line_text(plain->value, ""));
  return std::nullopt;
}

// A file name as the scanner reports it: every double quote at its ends, then every single
// quote, taken off (some mailers quote names twice or with apostrophes).
std::string attachment_name(std::string_view name) {
  return std::string(strip_ends(strip_ends(trim_blanks(name), '"'), '\''));
}

// ---- The scanner

std::vector<std::string> address_list(std::string_view value) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = value.find(',', start);
    const std::string_view piece =
        util::trim_unicode_space(value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!piece.empty()) out.push_back(decode_encoded_words(piece));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

// What the Content-Type and Content-Transfer-Encoding fields of a header block say.
struct PartFields {
  std::string content_type;       // its value, unfolded
  std::string disposition;        // Content-Disposition
  std::string transfer_encoding;  // lower case, trimmed
};

class Scanner {
 public:
  explicit Scanner(EmailInspection& out) : out_(out) {}

  // One line, its terminator removed, cut to kLineCap bytes.
  void line(std::string_view raw) {
    if (in_headers_) {
      header_line(raw);
    } else {
      body_line(raw);
    }
  }

  void finish() {
    if (in_headers_) {
      end_field();
    } else {
      // A part cut off in its header block still names its attachment.
      if (mode_ == Mode::PartHeaders) end_part_headers();
      flush_decoded();
    }
    std::string joined;
    for (std::size_t index = 0; index < collected_.size(); ++index) {
      if (index > 0) joined += '\n';
      joined += collected_[index];
    }
    out_.body_snippet = cut_to_characters(std::move(joined), kSnippetCharacters);
  }

 private:
  enum class Field { None, From, To, Cc, Subject, Date, ContentType, TransferEncoding, Disposition };
  // Where a body line stands: plain text (no MIME structure known, a preamble, an epilogue),
  // the header block of a body part, or a body part's content.
  enum class Mode { Text, PartHeaders, PartBody };
  enum class Encoding { None, QuotedPrintable, Base64 };

  static std::string cut_to_characters(std::string text, std::size_t limit) {
    std::size_t characters = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
      if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
      if (characters == limit) {
        text.resize(at);
        break;
      }
      ++characters;
    }
    return text;
  }

  static bool blank_only(std::string_view raw) {
    const std::string text = util::lossy_utf8(raw);
    return util::trim_unicode_space(text).empty();
  }

  // ---- The message's header block

  void header_line(std::string_view raw) {
    if (blank_only(raw)) {
      end_field();
      in_headers_ = false;
      start_body();
      return;
    }
    ++out_.headers_count;
    // A line that starts with white space goes on with the field before it.
    if (is_blank(raw.front())) {
      append_value(raw);
      return;
    }
    end_field();
    static constexpr std::pair<std::string_view, Field> kPrefixes[] = {
        {"from:", Field::From},
        {"to:", Field::To},
        {"cc:", Field::Cc},
        {"subject:", Field::Subject},
        {"date:", Field::Date},
        {"content-type:", Field::ContentType},
        {"content-transfer-encoding:", Field::TransferEncoding}};
    field_ = Field::None;
    for (const auto& [prefix, field] : kPrefixes) {
      if (!starts_with_ignoring_case(raw, prefix)) continue;
      field_ = field;
      value_.clear();
      append_value(raw.substr(prefix.size()));
      break;
    }
  }

  void append_value(std::string_view raw) {
    if (field_ == Field::None || value_.size() >= kValueCap) return;
    value_.append(raw.substr(0, kValueCap - value_.size()));
  }

  void end_field() {
    const Field field = std::exchange(field_, Field::None);
    if (field == Field::None) return;
    // Header bytes carry no charset of their own: UTF-8, else shown as U+FFFD.
    const std::string text = util::lossy_utf8(value_);
    const std::string trimmed(util::trim_unicode_space(text));
    switch (field) {
      case Field::From:
        out_.from = decode_encoded_words(trimmed);
        break;
      case Field::To:
        out_.to = address_list(text);
        break;
      case Field::Cc:
        out_.cc = address_list(text);
        break;
      case Field::Subject:
        out_.subject = decode_encoded_words(trimmed);
        break;
      case Field::Date:
        out_.date = trimmed;
        break;
      case Field::ContentType:
        message_.content_type = trimmed;
        break;
      case Field::TransferEncoding:
        message_.transfer_encoding = ascii_lower(trimmed);
        break;
      case Field::Disposition:
      case Field::None:
        break;
    }
    value_.clear();
  }

  // ---- The body

  void remember_boundary(const std::string& content_type) {
    const auto parameters = parameters_of(content_type, true);
    const Parameter* boundary = find_parameter(parameters, "boundary");
    if (boundary && !boundary->value.empty() && boundaries_.size() < kBoundaryLimit) boundaries_.push_back(boundary->value);
  }

  static bool is_multipart(const std::string& content_type) { return starts_with_ignoring_case(content_type, "multipart/"); }

  // Where the message's own header block ends: a multipart body starts with its preamble,
  // any other body is the message's one part.
  void start_body() {
    if (is_multipart(message_.content_type)) {
      remember_boundary(message_.content_type);
      mode_ = Mode::Text;
    } else {
      enter_part(message_);
    }
  }

  // The content of a part with these fields begins: a text part (or one of no declared type)
  // is decoded for the snippet.
  void enter_part(const PartFields& fields) {
    mode_ = Mode::PartBody;
    const std::string type = ascii_lower(trim_blanks(std::string_view(fields.content_type).substr(0, fields.content_type.find(';'))));
    decode_ = type.empty() || type.starts_with("text/");
    const auto parameters = parameters_of(fields.content_type, true);
    const Parameter* charset = find_parameter(parameters, "charset");
    part_charset_ = charset ? charset->value : std::string();
    const std::string_view encoding = trim_blanks(fields.transfer_encoding);
    encoding_ = encoding == "quoted-printable" ? Encoding::QuotedPrintable
                : encoding == "base64"         ? Encoding::Base64
                                               : Encoding::None;
    pending_.clear();
    carry_ = 0;
    carried_bits_ = 0;
  }

  // Whether the line is "--" and a boundary the message declared (with "--" after it for the
  // last one); white space after it is allowed.
  std::optional<bool> boundary_line(std::string_view raw) const {
    if (!raw.starts_with("--")) return std::nullopt;
    const std::string_view rest = trim_blanks(raw.substr(2));
    for (const std::string& boundary : boundaries_) {
      if (rest == boundary) return false;
      if (rest.size() == boundary.size() + 2 && rest.starts_with(boundary) && rest.ends_with("--")) return true;
    }
    return std::nullopt;
  }

  void body_line(std::string_view raw) {
    if (const auto closing = boundary_line(raw)) {
      if (mode_ == Mode::PartHeaders) end_part_headers();
      flush_decoded();
      mode_ = *closing ? Mode::Text : Mode::PartHeaders;
      part_ = PartFields{};
      part_field_ = Field::None;
      part_announced_ = false;
      return;  // a boundary line is never collected
    }
    if (mode_ == Mode::PartHeaders) {
      part_header_line(raw);
      return;
    }
    const std::string text = line_text(raw, mode_ == Mode::PartBody ? part_charset_ : std::string());
    content_type_rule(text);
    filename_rule(text);
    if (raw.starts_with("--") || snippet_full()) return;
    if (mode_ == Mode::PartBody && decode_ && encoding_ != Encoding::None) {
      decode_line(raw);
    } else {
      collect(text);
    }
  }

  // Any body line that holds "content-type:" sets the current type: the text after it up to
  // ";" or the end of the line.
  void content_type_rule(std::string_view text) {
    const std::size_t key = find_ignoring_case(text, "content-type:");
    if (key == std::string_view::npos) return;
    const std::string_view rest = text.substr(key + 13);
    content_type_ = std::string(util::trim_unicode_space(rest.substr(0, rest.find(';'))));
  }

  // Any body line that holds a "filename" parameter announces an attachment.
  void filename_rule(std::string_view text) {
    for (std::size_t key = find_ignoring_case(text, "filename"); key != std::string_view::npos;
         key = find_ignoring_case(text, "filename", key + 1)) {
      const std::size_t after = key + 8;
      if (after >= text.size() || (text[after] != '=' && text[after] != '*')) continue;
      const auto parameters = parameters_of(text.substr(key), false);
      const auto name = parameter_value(parameters, "filename");
      if (!name) continue;
      out_.attachments.push_back(EmailAttachment{attachment_name(*name), content_type_, 0});
      return;
    }
  }

  // A line of a body part's header block: collected for the snippet with its encoded words
  // decoded, and kept, unfolded, for the part's fields.
  void part_header_line(std::string_view raw) {
    const std::string text = line_text(raw, "");
    if (!snippet_full()) collect(decode_encoded_words(text));
    if (blank_only(raw)) {
      end_part_headers();
      return;
    }
    if (is_blank(raw.front())) {
      if (part_field_ != Field::None && value_.size() < kValueCap) value_.append(text.substr(0, kValueCap - value_.size()));
      return;
    }
    end_part_field();
    static constexpr std::pair<std::string_view, Field> kPrefixes[] = {
        {"content-type:", Field::ContentType},
        {"content-disposition:", Field::Disposition},
        {"content-transfer-encoding:", Field::TransferEncoding}};
    for (const auto& [prefix, field] : kPrefixes) {
      if (!starts_with_ignoring_case(text, prefix)) continue;
      part_field_ = field;
      value_ = text.substr(prefix.size(), kValueCap);
      break;
    }
  }

  void end_part_field() {
    const Field field = std::exchange(part_field_, Field::None);
    const std::string value(trim_blanks(value_));
    value_.clear();
    switch (field) {
      case Field::ContentType:
        part_.content_type = value;
        content_type_ = std::string(trim_blanks(std::string_view(value).substr(0, value.find(';'))));
        if (is_multipart(value)) remember_boundary(value);
        break;
      case Field::Disposition:
        part_.disposition = value;
        break;
      case Field::TransferEncoding:
        part_.transfer_encoding = ascii_lower(value);
        break;
      default:
        break;
    }
  }

  // The part's name: its disposition's file name, else its type's name parameter.
  void end_part_headers() {
    end_part_field();
    if (!part_announced_) {
      part_announced_ = true;
      std::optional<std::string> name = parameter_value(parameters_of(part_.disposition, true), "filename");
      if (!name) name = parameter_value(parameters_of(part_.content_type, true), "name");
      if (name) out_.attachments.push_back(EmailAttachment{attachment_name(*name), content_type_, 0});
    }
    if (is_multipart(part_.content_type)) {
      mode_ = Mode::Text;
    } else {
      enter_part(part_);
    }
  }

  // ---- The snippet

  bool snippet_full() const { return collected_.size() >= kSnippetLines || snippet_chars_ >= kSnippetCharacters; }

  void collect(std::string text) {
    if (collected_.size() >= kSnippetLines) return;
    // Nothing past the snippet's 2000 characters is ever shown.
    text = cut_to_characters(std::move(text), kSnippetCharacters);
    std::size_t characters = 0;
    for (const char c : text) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    snippet_chars_ += characters + (collected_.empty() ? 0 : 1);
    collected_.push_back(std::move(text));
  }

  // A raw line of a quoted-printable or Base64 text part: its decoded bytes, cut into lines
  // at their own line feeds, go into the snippet in the part's charset.
  void decode_line(std::string_view raw) {
    if (encoding_ == Encoding::QuotedPrintable) {
      std::string_view body = raw;
      while (!body.empty() && (is_blank(body.back()) || body.back() == '\r')) body.remove_suffix(1);
      const bool soft = body.ends_with('=');
      if (soft) body.remove_suffix(1);
      if (pending_.size() < kLineCap) pending_ += quoted_printable_decode(body, false);
      if (!soft) {
        collect(line_text(pending_, part_charset_));
        pending_.clear();
      }
      return;
    }
    std::string bytes;
    base64_decode(raw, bytes, carry_, carried_bits_);
    for (std::size_t start = 0;;) {
      const std::size_t feed = bytes.find('\n', start);
      if (feed == std::string::npos) {
        if (pending_.size() < kLineCap) pending_.append(bytes, start);
        break;
      }
      pending_.append(bytes, start, feed - start);
      if (pending_.ends_with('\r')) pending_.pop_back();
      collect(line_text(pending_, part_charset_));
      pending_.clear();
      if (snippet_full()) break;
      start = feed + 1;
    }
  }

  void flush_decoded() {
    if (!pending_.empty() && !snippet_full()) collect(line_text(pending_, part_charset_));
    pending_.clear();
  }

  EmailInspection& out_;
  bool in_headers_ = true;
  Field field_ = Field::None;
  std::string value_;
  PartFields message_;

  Mode mode_ = Mode::Text;
  std::vector<std::string> boundaries_;
  std::string content_type_ = "application/octet-stream";
  PartFields part_;
  Field part_field_ = Field::None;
  bool part_announced_ = false;

  bool decode_ = false;
  Encoding encoding_ = Encoding::None;
  std::string part_charset_;
  std::string pending_;  // decoded bytes of a line not ended yet
  std::uint32_t carry_ = 0;
  int carried_bits_ = 0;

  std::vector<std::string> collected_;
  std::size_t snippet_chars_ = 0;
};

}  // namespace

CoreResult<EmailInspection> inspect_email_file_job(const std::string& path) {
  struct stat facts {};
  if (!files::check_path(path) || ::stat(path.c_str(), &facts) != 0) {
    return std::unexpected(CoreError::NotFound("Email file not found: " + shown_text(path)));
  }
  auto file = files::RegularFile::open(path);
  if (!file) return std::unexpected(CoreError::Io(file.error()));

  EmailInspection out;
  out.file_path = util::lossy_utf8(path);
  Scanner scanner(out);
  std::string line;        // the current line's first kLineCap bytes
  bool line_open = false;  // bytes of a line without its terminator yet
  const auto end_line = [&] {
    if (line.ends_with('\r')) line.pop_back();
    scanner.line(line);
    line.clear();
    line_open = false;
  };
  std::array<char, kReadBufferBytes> buffer{};
  for (;;) {
    const ssize_t got = file->read_some(buffer.data(), buffer.size());
    if (got < 0) return std::unexpected(CoreError::from_errno(errno));
    if (got == 0) break;
    const std::string_view read(buffer.data(), static_cast<std::size_t>(got));
    // A message never holds a NUL byte; a file that does is binary (an image, an archive).
    if (read.find('\0') != std::string_view::npos) return std::unexpected(CoreError::Io(std::string(kNotText)));
    for (std::size_t start = 0; start < read.size();) {
      const std::size_t end = read.find('\n', start);
      const std::string_view piece = read.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      // A carriage return held at the cap still ends a line it stands before.
      if (line.size() < kLineCap + 1) line.append(piece.substr(0, kLineCap + 1 - line.size()));
      line_open = true;
      if (end == std::string_view::npos) break;
      if (line.size() > kLineCap && !line.ends_with('\r')) line.resize(kLineCap);
      end_line();
      start = end + 1;
    }
  }
  // The last line needs no terminator; an empty rest after a final line feed is no line.
  if (line_open) end_line();
  scanner.finish();
  return out;
}

}  // namespace corvane::productivity
