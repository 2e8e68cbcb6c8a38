// The plain-subset scan of a decoded content stream (see the header for what "plain" admits).
#include "core/documents/pdf_content_scan.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

namespace corvane::documents::pdf_io {

namespace {

// Limits well inside what qpdf reads without complaint; a stream beyond them goes to qpdf.
constexpr std::size_t kMaxDepth = 32;
constexpr std::size_t kMaxKeys = 64;
constexpr std::size_t kMaxNumber = 32;
constexpr std::size_t kMaxIntegerDigits = 18;  // far from a 64-bit overflow
constexpr std::size_t kMaxName = 127;
constexpr std::size_t kMaxWord = 8;

// NUL and vertical tab are left out on purpose: qpdf treats them in ways of its own.
bool is_space(unsigned char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f'; }
bool is_delimiter(unsigned char c) {
  switch (c) {
    case '(': case ')': case '<': case '>': case '[': case ']': case '{': case '}': case '/': case '%':
      return true;
    default:
      return false;
  }
}
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_hex(unsigned char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_word_char(unsigned char c) { return is_letter(c) || is_digit(c) || c == '*' || c == '\'' || c == '"'; }
bool is_name_char(unsigned char c) { return c >= 0x21 && c <= 0x7e && !is_delimiter(c) && c != '#'; }

class Scan {
 public:
  explicit Scan(std::string_view data) : data_(data) {}

  bool run() {
    while (pos_ < data_.size()) {
      const auto c = static_cast<unsigned char>(data_[pos_]);
      if (is_space(c)) {
        ++pos_;
      } else if (c == '%') {
        if (!comment()) return false;
      } else if (c == '/') {
        if (!name()) return false;
      } else if (c == '(') {
        if (!literal_string() || !value()) return false;
      } else if (c == '<') {
        if (pos_ + 1 < data_.size() && data_[pos_ + 1] == '<') {
          if (!open(Kind::Dict)) return false;
          pos_ += 2;
        } else if (!hex_string() || !value()) {
          return false;
        }
      } else if (c == '>') {
        if (pos_ + 1 >= data_.size() || data_[pos_ + 1] != '>' || !close(Kind::Dict)) return false;
        pos_ += 2;
      } else if (c == '[') {
        if (!open(Kind::Array)) return false;
        ++pos_;
      } else if (c == ']') {
        if (!close(Kind::Array)) return false;
        ++pos_;
      } else if (is_digit(c) || c == '+' || c == '-' || c == '.') {
        if (!number() || !value()) return false;
      } else if (is_letter(c) || c == '*' || c == '\'' || c == '"') {
        if (!word()) return false;
      } else {
        return false;  // braces, a stray ')', NUL, bytes outside the plain set
      }
    }
    return frames_.empty();
  }

 private:
  enum class Kind : char { Array, Dict };
  struct Frame {
    Kind kind;
    bool expect_key;          // dictionaries: the next object is a key
    std::size_t keys_begin;   // dictionaries: where this one's keys start in keys_
  };

  bool token_ends_here() const {
    if (pos_ >= data_.size()) return true;
    const auto c = static_cast<unsigned char>(data_[pos_]);
    return is_space(c) || is_delimiter(c);
  }

  // A finished object other than a key: dictionaries take it as the value of their last key.
  bool value() {
    if (frames_.empty() || frames_.back().kind == Kind::Array) return true;
    Frame& top = frames_.back();
    if (top.expect_key) return false;
    top.expect_key = true;
    return true;
  }

  bool open(Kind kind) {
    if (frames_.size() >= kMaxDepth || !value()) return false;
    frames_.push_back({kind, true, keys_.size()});
    return true;
  }

  bool close(Kind kind) {
    if (frames_.empty() || frames_.back().kind != kind) return false;
    if (kind == Kind::Dict && !frames_.back().expect_key) return false;  // a key without a value
    keys_.resize(frames_.back().keys_begin);
    frames_.pop_back();
    return true;
  }

  bool comment() {
    while (pos_ < data_.size() && data_[pos_] != '\n' && data_[pos_] != '\r') {
      if (data_[pos_] == '\0') return false;
      ++pos_;
    }
    return true;
  }

  bool name() {
    const std::size_t start = ++pos_;
    while (pos_ < data_.size() && is_name_char(static_cast<unsigned char>(data_[pos_]))) ++pos_;
    const std::size_t length = pos_ - start;
    if (length == 0 || length > kMaxName || !token_ends_here()) return false;
    if (frames_.empty() || frames_.back().kind == Kind::Array || !frames_.back().expect_key) return value();
    // A dictionary's key: unique within it.
    const std::string_view key = data_.substr(start, length);
    const Frame& top = frames_.back();
    if (keys_.size() - top.keys_begin >= kMaxKeys) return false;
    if (std::find(keys_.begin() + static_cast<std::ptrdiff_t>(top.keys_begin), keys_.end(), key) != keys_.end()) {
      return false;
    }
    keys_.push_back(key);
    frames_.back().expect_key = false;
    return true;
  }

  bool literal_string() {
    std::size_t depth = 0;
    while (pos_ < data_.size()) {
      const char c = data_[pos_++];
      if (c == '\0') return false;
      if (c == '(') {
        ++depth;
      } else if (c == ')') {
        if (--depth == 0) return true;
      } else if (c == '\\') {
        if (pos_ >= data_.size()) return false;
        const char next = data_[pos_++];
        switch (next) {
          case 'n': case 'r': case 't': case 'b': case 'f': case '(': case ')': case '\\': case '\n':
            break;
          case '\r':
            if (pos_ < data_.size() && data_[pos_] == '\n') ++pos_;
            break;
          default:
            if (next < '0' || next > '7') return false;
            for (int more = 0; more < 2 && pos_ < data_.size() && data_[pos_] >= '0' && data_[pos_] <= '7'; ++more) ++pos_;
        }
      }
    }
    return false;  // the text ends inside the string
  }

  bool hex_string() {
    std::size_t digits = 0;
    for (++pos_; pos_ < data_.size(); ++pos_) {
      const auto c = static_cast<unsigned char>(data_[pos_]);
      if (c == '>') {
        ++pos_;
        return digits % 2 == 0;
      }
      if (is_hex(c)) {
        ++digits;
      } else if (!is_space(c)) {
        return false;
      }
    }
    return false;
  }

  // [+-] digits [. digits] or [+-] . digits, ending at a delimiter or white space.
  bool number() {
    const std::size_t start = pos_;
    if (data_[pos_] == '+' || data_[pos_] == '-') ++pos_;
    std::size_t digits = 0;
    bool point = false;
    while (pos_ < data_.size()) {
      const char c = data_[pos_];
      if (is_digit(static_cast<unsigned char>(c))) {
        ++digits;
      } else if (c == '.' && !point) {
        point = true;
      } else {
        break;
      }
      ++pos_;
    }
    if (digits == 0 || pos_ - start > kMaxNumber || (!point && digits > kMaxIntegerDigits)) return false;
    return token_ends_here();
  }

  // true, false and null are objects; any other word is an operator, which stands only at the
  // top level. Words qpdf gives a meaning of its own (inline images, object syntax) go to it.
  bool word() {
    const std::size_t start = pos_;
    while (pos_ < data_.size() && is_word_char(static_cast<unsigned char>(data_[pos_]))) ++pos_;
    const std::string_view text = data_.substr(start, pos_ - start);
    if (text.size() > kMaxWord || !token_ends_here()) return false;
    if (text == "true" || text == "false" || text == "null") return value();
    static constexpr std::array<std::string_view, 9> kLeftToQpdf{"BI", "ID", "EI", "R", "obj", "endobj", "stream",
                                                                 "xref", "trailer"};
    if (std::find(kLeftToQpdf.begin(), kLeftToQpdf.end(), text) != kLeftToQpdf.end()) return false;
    return frames_.empty();
  }

  std::string_view data_;
  std::size_t pos_ = 0;
  std::vector<Frame> frames_;
  std::vector<std::string_view> keys_;
};

}  // namespace

bool plainly_sound_contents(std::string_view data) { return Scan(data).run(); }

}  // namespace corvane::documents::pdf_io
