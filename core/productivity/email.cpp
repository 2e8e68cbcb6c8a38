// The e-mail line scanner. Lines end at a line feed (a carriage return before it goes too);
// every line must be UTF-8. The header block runs to the first blank line; after it, each
// body line may change the current content type, may announce an attachment, and is kept for
// the snippet unless it is a MIME boundary ("--...").
#include "core/productivity/email.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <string_view>
#include <utility>

#include "core/files/files.h"
#include "core/util/text.h"

namespace corvane::productivity {

namespace {

constexpr std::size_t kReadBufferBytes = 8 * 1024;
constexpr std::size_t kSnippetLines = 30;
constexpr std::size_t kSnippetCharacters = 2000;
constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";

char ascii_lower_char(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Where the lower-case ASCII `key` first occurs in `line`, ignoring the letter case of ASCII
// letters only. No other character folds onto an ASCII letter of these keys and back to the
// same length, so this finds what a search in the fully lower-cased line would, at the
// position in the line itself.
std::size_t find_ignoring_case(std::string_view line, std::string_view key) {
  if (key.size() > line.size()) return std::string_view::npos;
  for (std::size_t at = 0; at + key.size() <= line.size(); ++at) {
    std::size_t matched = 0;
    while (matched < key.size() && ascii_lower_char(line[at + matched]) == key[matched]) ++matched;
    if (matched == key.size()) return at;
  }
  return std::string_view::npos;
}

bool starts_with_ignoring_case(std::string_view line, std::string_view key) {
  if (line.size() < key.size()) return false;
  for (std::size_t index = 0; index < key.size(); ++index) {
    if (ascii_lower_char(line[index]) != key[index]) return false;
  }
  return true;
}

std::string trimmed(std::string_view text) { return std::string(util::trim_unicode_space(text)); }

std::vector<std::string> address_list(std::string_view value) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = value.find(',', start);
    const std::string_view piece =
        util::trim_unicode_space(value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

std::string_view strip_ends(std::string_view text, char quote) {
  while (!text.empty() && text.front() == quote) text.remove_prefix(1);
  while (!text.empty() && text.back() == quote) text.remove_suffix(1);
  return text;
}

// A strict UTF-8 check fed one byte at a time (no overlong forms, no surrogates, nothing past
// U+10FFFF), so that a binary file fails at its first bad byte instead of being gathered
// into one enormous "line" first.
class Utf8Check {
 public:
  // False once the bytes so far cannot be UTF-8.
  bool feed(unsigned char byte) {
    if (pending_ == 0) {
      if (byte < 0x80) return true;
      if (byte >= 0xC2 && byte <= 0xDF) return expect(1, 0x80, 0xBF);
      if (byte == 0xE0) return expect(2, 0xA0, 0xBF);
      if (byte == 0xED) return expect(2, 0x80, 0x9F);
      if (byte >= 0xE1 && byte <= 0xEF) return expect(2, 0x80, 0xBF);
      if (byte == 0xF0) return expect(3, 0x90, 0xBF);
      if (byte >= 0xF1 && byte <= 0xF3) return expect(3, 0x80, 0xBF);
      if (byte == 0xF4) return expect(3, 0x80, 0x8F);
      return false;
    }
    if (byte < low_ || byte > high_) return false;
    --pending_;
    low_ = 0x80;
    high_ = 0xBF;
    return true;
  }
  // True when no sequence is left open.
  bool complete() const { return pending_ == 0; }

 private:
  bool expect(int count, unsigned char low, unsigned char high) {
    pending_ = count;
    low_ = low;
    high_ = high;
    return true;
  }
  int pending_ = 0;
  unsigned char low_ = 0x80;
  unsigned char high_ = 0xBF;
};

class Scanner {
 public:
  explicit Scanner(EmailInspection& out) : out_(out) {}

  void line(std::string_view text) {
    if (in_headers_) {
      header_line(text);
    } else {
      body_line(text);
    }
  }

  void finish() {
    std::string joined;
    for (std::size_t index = 0; index < collected_.size(); ++index) {
      if (index > 0) joined += '\n';
      joined += collected_[index];
    }
    // The lines are valid UTF-8: count scalar values by their lead bytes.
    std::size_t characters = 0;
    std::size_t cut = joined.size();
    for (std::size_t at = 0; at < joined.size(); ++at) {
      if ((static_cast<unsigned char>(joined[at]) & 0xC0) == 0x80) continue;
      if (characters == kSnippetCharacters) {
        cut = at;
        break;
      }
      ++characters;
    }
    joined.resize(cut);
    out_.body_snippet = std::move(joined);
  }

 private:
  void header_line(std::string_view text) {
    if (util::is_unicode_space_only(text)) {
      in_headers_ = false;
      return;
    }
    ++out_.headers_count;
    if (starts_with_ignoring_case(text, "from:")) {
      out_.from = trimmed(text.substr(5));
    } else if (starts_with_ignoring_case(text, "to:")) {
      out_.to = address_list(text.substr(3));
    } else if (starts_with_ignoring_case(text, "cc:")) {
      out_.cc = address_list(text.substr(3));
    } else if (starts_with_ignoring_case(text, "subject:")) {
      out_.subject = trimmed(text.substr(8));
    } else if (starts_with_ignoring_case(text, "date:")) {
      out_.date = trimmed(text.substr(5));
    }
  }

  void body_line(std::string_view text) {
    static constexpr std::string_view kContentType = "content-type:";
    static constexpr std::string_view kFilename = "filename=";
    if (const std::size_t at = find_ignoring_case(text, kContentType); at != std::string_view::npos) {
      const std::string_view rest = text.substr(at + kContentType.size());
      content_type_ = trimmed(rest.substr(0, rest.find(';')));
    }
    if (const std::size_t at = find_ignoring_case(text, kFilename); at != std::string_view::npos) {
      std::string_view name = util::trim_unicode_space(text.substr(at + kFilename.size()));
      name = strip_ends(strip_ends(name, '"'), '\'');
      out_.attachments.push_back(EmailAttachment{std::string(name), content_type_, 0});
    }
    if (collected_.size() < kSnippetLines && !text.starts_with("--")) collected_.emplace_back(text);
  }

  EmailInspection& out_;
  bool in_headers_ = true;
  std::string content_type_ = "application/octet-stream";
  std::vector<std::string> collected_;
};

}  // namespace

CoreResult<EmailInspection> inspect_email_file_job(const std::string& path) {
  struct stat facts {};
  if (!files::check_path(path) || ::stat(path.c_str(), &facts) != 0) {
    return std::unexpected(CoreError::NotFound("Email file not found: " + path));
  }
  auto file = files::RegularFile::open(path);
  if (!file) return std::unexpected(CoreError::Io(file.error()));

  EmailInspection out;
  out.file_path = util::lossy_utf8(path);
  Scanner scanner(out);
  Utf8Check check;
  std::string line;
  std::array<char, kReadBufferBytes> buffer{};
  for (;;) {
    const ssize_t got = file->read_some(buffer.data(), buffer.size());
    if (got < 0) return std::unexpected(CoreError::from_errno(errno));
    if (got == 0) break;
    for (ssize_t index = 0; index < got; ++index) {
      const char byte = buffer[static_cast<std::size_t>(index)];
      if (!check.feed(static_cast<unsigned char>(byte))) return std::unexpected(CoreError::Io(std::string(kInvalidUtf8)));
      if (byte != '\n') {
        line += byte;
        continue;
      }
      if (!line.empty() && line.back() == '\r') line.pop_back();
      scanner.line(line);
      line.clear();
    }
  }
  if (!check.complete()) return std::unexpected(CoreError::Io(std::string(kInvalidUtf8)));
  // The last line needs no terminator; an empty rest after a final line feed is no line.
  if (!line.empty()) scanner.line(line);
  scanner.finish();
  return out;
}

}  // namespace corvane::productivity
