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
#include <vector>

#include "core/files/files.h"
#include "core/productivity/shown_text.h"
#include "core/util/text.h"

namespace corvane::productivity {

namespace {

constexpr std::size_t kReadBufferBytes = 8 * 1024;
constexpr std::size_t kSnippetLines = 30;
constexpr std::size_t kSnippetCharacters = 2000;
constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";

char ascii_lower_char(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_ignoring_case(std::string_view line, std::string_view key) {
  if (line.size() < key.size()) return false;
  for (std::size_t index = 0; index < key.size(); ++index) {
    if (ascii_lower_char(line[index]) != key[index]) return false;
  }
  return true;
}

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

// The first occurrence of a lower-case ASCII key in a line fed one byte at a time, ASCII
// letters compared without case (Knuth-Morris-Pratt, so nothing of the line is kept).
class KeyMatcher {
 public:
  explicit KeyMatcher(std::string_view key) : key_(key), fallback_(key.size(), 0) {
    for (std::size_t at = 1, length = 0; at < key_.size();) {
      if (key_[at] == key_[length]) {
        fallback_[at++] = ++length;
      } else if (length > 0) {
        length = fallback_[length - 1];
      } else {
        fallback_[at++] = 0;
      }
    }
  }
  void reset() {
    matched_ = 0;
    found_ = false;
  }
  // True for the byte that completes the first occurrence.
  bool feed(char byte) {
    if (found_) return false;
    const char lowered = ascii_lower_char(byte);
    while (matched_ > 0 && key_[matched_] != lowered) matched_ = fallback_[matched_ - 1];
    if (key_[matched_] == lowered) ++matched_;
    if (matched_ == key_.size()) found_ = true;
    return found_;
  }
  bool found() const { return found_; }
  // Only the key's first letter can move it on.
  bool idle() const { return found_ || matched_ == 0; }

 private:
  std::string_view key_;
  std::vector<std::size_t> fallback_;
  std::size_t matched_ = 0;
  bool found_ = false;
};

// A value taken from a line as its bytes arrive, without its leading white space (which is
// never held); its trailing white space goes when the line ends. `stop` ends the value early.
class ValueCapture {
 public:
  void start() {
    active_ = true;
    value_.clear();
    pending_.clear();
  }
  void stop() { active_ = false; }
  bool active() const { return active_; }
  void feed(char byte) {
    if (!active_) return;
    if (!value_.empty()) {
      value_ += byte;
      return;
    }
    pending_ += byte;
    const std::size_t length = sequence_length(static_cast<unsigned char>(pending_.front()));
    if (pending_.size() < length) return;
    if (util::unicode_space_length(pending_, 0) == 0) value_ = pending_;
    pending_.clear();
  }
  std::string take() {
    active_ = false;
    std::string out(util::trim_unicode_space(value_));
    value_.clear();
    pending_.clear();
    return out;
  }

 private:
  static std::size_t sequence_length(unsigned char lead) {
    return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  }
  bool active_ = false;
  std::string value_;
  std::string pending_;  // a lead byte's sequence not complete yet
};

// The scanner takes each line as a stream of bytes and keeps only what the result needs: the
// first bytes that decide what the line is, the value of a recognised header, the text after
// a body key, and the part of a line that still fits the snippet. A line of any length costs
// no more memory than what it puts into the result.
class Scanner {
 public:
  explicit Scanner(EmailInspection& out) : out_(out), content_type_key_("content-type:"), filename_key_("filename=") {}

  // The next bytes of the current line (no line feed among them).
  void bytes(std::string_view part) {
    line_bytes_ += part.size();
    for (std::size_t at = 0; at < part.size();) {
      // Where nothing but a key's first letter can change the state, the bytes in between are
      // passed over without a look of their own: a long line costs a compare per byte.
      if (idle()) {
        while (at < part.size() && !could_start_key(part[at])) ++at;
        if (at == part.size()) break;
      }
      if (in_headers_) {
        header_byte(part[at++]);
      } else {
        body_byte(part[at++]);
      }
    }
  }

  // The end of the line fed since the last call (its terminator not fed).
  void end_line() {
    if (in_headers_) {
      end_header_line();
    } else {
      end_body_line();
    }
    line_bytes_ = 0;
    head_.clear();
    space_only_ = true;
    pending_space_.clear();
    field_ = Field::Undecided;
    content_type_key_.reset();
    filename_key_.reset();
    content_type_value_.stop();
    filename_value_.stop();
    snippet_line_.clear();
    snippet_line_chars_ = 0;
    snippet_line_full_ = false;
  }

  bool line_open() const { return line_bytes_ > 0; }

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
      if (is_continuation(joined[at])) continue;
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
  enum class Field { Undecided, None, From, To, Cc, Subject, Date };
  static constexpr std::size_t kLongestPrefix = 8;  // "subject:"

  static bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

  // Nothing of the line is being kept or decided: a header line that is neither blank nor
  // recognised, or a body line whose start is known, whose snippet share is taken and whose
  // keys are not half-matched.
  bool idle() const {
    if (in_headers_) return field_ == Field::None && !space_only_;
    return head_.size() >= 2 && content_type_key_.idle() && filename_key_.idle() && !content_type_value_.active() &&
           !filename_value_.active() && (snippet_line_full_ || collected_.size() >= kSnippetLines);
  }
  bool could_start_key(char byte) const {
    if (in_headers_) return false;
    const char lowered = ascii_lower_char(byte);
    return (lowered == 'c' && !content_type_key_.found()) || (lowered == 'f' && !filename_key_.found());
  }

  void header_byte(char value) {
    // Whether the line holds white space only, judged one character at a time.
    if (space_only_) {
      pending_space_ += value;
      if (pending_space_.size() == sequence_length(pending_space_.front())) {
        if (util::unicode_space_length(pending_space_, 0) == 0) space_only_ = false;
        pending_space_.clear();
      }
    }
    if (field_ == Field::Undecided) {
      head_ += value;
      if (head_.size() == kLongestPrefix) decide_field();
      return;
    }
    if (field_ != Field::None) header_value_.feed(value);
  }

  static std::size_t sequence_length(char lead) {
    const auto byte = static_cast<unsigned char>(lead);
    return byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
  }

  // Chooses the field by the line's first bytes and hands what follows the prefix to the value.
  void decide_field() {
    static constexpr std::pair<std::string_view, Field> kPrefixes[] = {
        {"from:", Field::From}, {"to:", Field::To}, {"cc:", Field::Cc}, {"subject:", Field::Subject}, {"date:", Field::Date}};
    field_ = Field::None;
    for (const auto& [prefix, field] : kPrefixes) {
      if (!starts_with_ignoring_case(head_, prefix)) continue;
      field_ = field;
      header_value_.start();
      for (const char rest : std::string_view(head_).substr(prefix.size())) header_value_.feed(rest);
      break;
    }
  }

  void end_header_line() {
    if (space_only_) {
      in_headers_ = false;
      return;
    }
    ++out_.headers_count;
    if (field_ == Field::Undecided) decide_field();
    switch (field_) {
      case Field::From:
        out_.from = header_value_.take();
        break;
      case Field::To:
        out_.to = address_list(header_value_.take());
        break;
      case Field::Cc:
        out_.cc = address_list(header_value_.take());
        break;
      case Field::Subject:
        out_.subject = header_value_.take();
        break;
      case Field::Date:
        out_.date = header_value_.take();
        break;
      case Field::Undecided:
      case Field::None:
        break;
    }
  }

  void body_byte(char value) {
    // Each key's value starts right after its first occurrence; the content type ends at ";".
    if (content_type_value_.active() && value == ';') content_type_value_.stop();
    content_type_value_.feed(value);
    filename_value_.feed(value);
    if (content_type_key_.feed(value)) content_type_value_.start();
    if (filename_key_.feed(value)) filename_value_.start();

    if (head_.size() < 2) head_ += value;
    // The snippet never holds more than its 2000 characters, so neither does a line of it.
    if (collected_.size() < kSnippetLines && !snippet_line_full_) {
      if (!is_continuation(value)) {
        if (snippet_line_chars_ == snippet_budget()) {
          snippet_line_full_ = true;
          return;
        }
        ++snippet_line_chars_;
      }
      snippet_line_ += value;
    }
  }

  // The characters a new line may still add to the snippet, after its "\n" separator.
  std::size_t snippet_budget() const {
    const std::size_t used = snippet_chars_ + (collected_.empty() ? 0 : 1);
    return used >= kSnippetCharacters ? 0 : kSnippetCharacters - used;
  }

  void end_body_line() {
    if (content_type_key_.found()) content_type_ = content_type_value_.take();
    if (filename_key_.found()) {
      const std::string name = filename_value_.take();
      out_.attachments.push_back(EmailAttachment{std::string(strip_ends(strip_ends(name, '"'), '\'')), content_type_, 0});
    }
    if (collected_.size() < kSnippetLines && !std::string_view(head_).starts_with("--")) {
      snippet_chars_ += (collected_.empty() ? 0 : 1) + snippet_line_chars_;
      collected_.push_back(std::move(snippet_line_));
    }
  }

  EmailInspection& out_;
  bool in_headers_ = true;
  std::string content_type_ = "application/octet-stream";
  std::vector<std::string> collected_;
  std::size_t snippet_chars_ = 0;  // characters of the collected lines joined by "\n"

  // The line being read.
  std::size_t line_bytes_ = 0;
  std::string head_;  // its first bytes: the header prefix, or a boundary's "--"
  bool space_only_ = true;
  std::string pending_space_;
  Field field_ = Field::Undecided;
  ValueCapture header_value_;
  KeyMatcher content_type_key_;
  KeyMatcher filename_key_;
  ValueCapture content_type_value_;
  ValueCapture filename_value_;
  std::string snippet_line_;
  std::size_t snippet_line_chars_ = 0;
  bool snippet_line_full_ = false;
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
  Utf8Check check;
  // A carriage return at the end of a piece is held back: before a line feed it ends the line
  // with it, anywhere else it is part of the line.
  bool held_return = false;
  const auto feed = [&](std::string_view part, bool ends_line) {
    if (held_return && !(ends_line && part.empty())) scanner.bytes("\r");
    held_return = false;
    if (part.ends_with('\r')) {
      part.remove_suffix(1);
      held_return = !ends_line;
    }
    scanner.bytes(part);
    if (ends_line) scanner.end_line();
  };
  std::array<char, kReadBufferBytes> buffer{};
  for (;;) {
    const ssize_t got = file->read_some(buffer.data(), buffer.size());
    if (got < 0) return std::unexpected(CoreError::from_errno(errno));
    if (got == 0) break;
    const std::string_view read(buffer.data(), static_cast<std::size_t>(got));
    for (const char byte : read) {
      const auto value = static_cast<unsigned char>(byte);
      if ((value >= 0x80 || !check.complete()) && !check.feed(value))
        return std::unexpected(CoreError::Io(std::string(kInvalidUtf8)));
    }
    for (std::size_t start = 0; start < read.size();) {
      const std::size_t end = read.find('\n', start);
      if (end == std::string_view::npos) {
        feed(read.substr(start), false);
        break;
      }
      feed(read.substr(start, end - start), true);
      start = end + 1;
    }
  }
  if (!check.complete()) return std::unexpected(CoreError::Io(std::string(kInvalidUtf8)));
  if (held_return) scanner.bytes("\r");
  // The last line needs no terminator; an empty rest after a final line feed is no line.
  if (scanner.line_open()) scanner.end_line();
  scanner.finish();
  return out;
}

}  // namespace corvane::productivity
