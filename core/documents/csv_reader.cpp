// The one CSV row reader and row writer of the documents module.
//
// The reader is a small state machine over a kCsvBufferBytes buffer. Unquoted and quoted runs
// are copied into the field a span at a time, so a plain field costs one table look-up per
// byte; only the bytes that change the state are looked at one by one.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/documents/csv.h"

namespace corvane::documents {

namespace {

// The bytes that end an unquoted run: the field separator and both line-end bytes.
constexpr std::array<bool, 256> kUnquotedStops = [] {
  std::array<bool, 256> stops{};
  stops[static_cast<unsigned char>(',')] = true;
  stops[static_cast<unsigned char>('\r')] = true;
  stops[static_cast<unsigned char>('\n')] = true;
  return stops;
}();

// The bytes that make the writer quote a field.
constexpr std::array<bool, 256> kNeedsQuotes = [] {
  std::array<bool, 256> needs{};
  for (const char c : {',', '"', '\r', '\n'}) needs[static_cast<unsigned char>(c)] = true;
  return needs;
}();

bool needs_quotes(std::string_view text) {
  for (const char c : text) {
    if (kNeedsQuotes[static_cast<unsigned char>(c)]) return true;
  }
  return false;
}

constexpr bool is_line_end(char c) { return c == '\n' || c == '\r'; }

// What a row costs in memory beyond its bytes: one string per field.
constexpr std::size_t kFieldCost = sizeof(std::string);

std::string oversized_row_text(std::uint64_t line) {
  return fmt::format("the row starting on line {} is larger than {} MiB", line, kMaxCsvRowBytes >> 20);
}

}  // namespace

std::string invalid_utf8_row_text(std::uint64_t line) {
  return fmt::format("the row starting on line {} is not valid UTF-8", line);
}

CsvReader::CsvReader(int fd) : fd_(fd) {}

// Reads the next block into the buffer; false at the end of the file.
std::expected<bool, std::string> CsvReader::fill() {
  pos_ = 0;
  end_ = 0;
  if (at_eof_) return false;
  for (;;) {
    const ssize_t got = ::read(fd_, buffer_, sizeof buffer_);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    if (got == 0) {
      at_eof_ = true;
      return false;
    }
    end_ = static_cast<std::size_t>(got);
    return true;
  }
}

void CsvReader::line_break(char c) {
  if (c == '\r') {
    ++line_;
    after_cr_ = true;
  } else {
    if (!after_cr_) ++line_;
    after_cr_ = false;
  }
}

std::expected<bool, std::string> CsvReader::next_row(std::vector<std::string>& fields) {
  if (failure_) return std::unexpected(*failure_);
  const auto fail = [this](std::string text) -> std::expected<bool, std::string> {
    failure_ = text;
    return std::unexpected(std::move(text));
  };

  if (!started_) {
    started_ = true;
    // The byte-order mark counts only as the file's first three bytes, which one read may
    // not bring together.
    while (!at_eof_ && end_ < 3) {
      const ssize_t got = ::read(fd_, buffer_ + end_, sizeof buffer_ - end_);
      if (got < 0) {
        if (errno == EINTR) continue;
        return fail(os_error_text(errno));
      }
      if (got == 0) at_eof_ = true;
      end_ += static_cast<std::size_t>(got);
    }
    if (end_ >= 3 && std::memcmp(buffer_, "\xEF\xBB\xBF", 3) == 0) pos_ = 3;
  }

  std::size_t used = 0;        // fields of this row begun so far
  std::size_t row_bytes = 0;   // its memory, held against kMaxCsvRowBytes
  std::string* field = nullptr;
  const auto begin_field = [&] {
    if (used == fields.size()) {
      fields.emplace_back();
    } else {
      fields[used].clear();
    }
    field = &fields[used++];
    row_bytes += kFieldCost;
    return row_bytes <= kMaxCsvRowBytes;
  };
  // False, with nothing appended, when the row would pass kMaxCsvRowBytes. A field grows in
  // doubling steps while it is small; past a few MiB it is given at once all that the row may
  // still hold, as address space whose pages are touched only as bytes arrive. So the field
  // never sits in two large buffers during a copy, the heap keeps no trail of freed ones, and
  // a quote that never closes costs no more memory than the row cap.
  const auto append = [&](const char* from, std::size_t size) {
    if (size > kMaxCsvRowBytes - row_bytes) return false;
    const std::size_t needed = field->size() + size;
    if (needed > field->capacity()) {
      constexpr std::size_t kWholeRoomFrom = 4u << 20;
      const std::size_t room = field->size() + (kMaxCsvRowBytes - row_bytes);
      std::size_t grown = std::max(needed, 2 * field->capacity());
      if (grown > kWholeRoomFrom || grown > room / 2) grown = std::max(needed, room);
      field->reserve(grown);
    }
    field->append(from, size);
    row_bytes += size;
    return true;
  };

  for (;;) {
    if (pos_ == end_) {
      auto more = fill();
      if (!more) return fail(std::move(more.error()));
      if (!*more) {
        // The end of the file ends the row that is open, a quoted field included.
        if (state_ == State::RowStart) {
          fields.clear();
          return false;
        }
        state_ = State::RowStart;
        fields.resize(used);
        return true;
      }
    }
    const char* const data = buffer_;
    switch (state_) {
      case State::RowStart: {
        const char c = data[pos_];
        if (is_line_end(c)) {  // an empty line, or the LF of a CR LF
          line_break(c);
          ++pos_;
          continue;
        }
        row_line_ = line_;
        if (!begin_field()) return fail(oversized_row_text(row_line_));
        state_ = c == '"' ? State::FieldStart : State::Unquoted;
        continue;
      }
      case State::FieldStart:
        // Entered on a byte that may open a quote; anything else is an unquoted field.
        if (data[pos_] == '"') {
          after_cr_ = false;
          ++pos_;
          state_ = State::Quoted;
        } else {
          state_ = State::Unquoted;
        }
        continue;
      case State::Unquoted: {
        std::size_t stop = pos_;
        while (stop < end_ && !kUnquotedStops[static_cast<unsigned char>(data[stop])]) ++stop;
        if (stop > pos_) {
          after_cr_ = false;
          if (!append(data + pos_, stop - pos_)) return fail(oversized_row_text(row_line_));
          pos_ = stop;
        }
        if (pos_ == end_) continue;
        const char c = data[pos_++];
        if (c == ',') {
          after_cr_ = false;
          if (!begin_field()) return fail(oversized_row_text(row_line_));
          state_ = State::FieldStart;
          continue;
        }
        line_break(c);
        state_ = State::RowStart;
        fields.resize(used);
        return true;
      }
      case State::Quoted: {
        const void* quote = std::memchr(data + pos_, '"', end_ - pos_);
        const std::size_t stop = quote ? static_cast<std::size_t>(static_cast<const char*>(quote) - data) : end_;
        for (std::size_t at = pos_; at < stop; ++at) {
          if (is_line_end(data[at])) {
            line_break(data[at]);
          } else {
            after_cr_ = false;
          }
        }
        if (!append(data + pos_, stop - pos_)) return fail(oversized_row_text(row_line_));
        pos_ = stop;
        if (pos_ < end_) {
          after_cr_ = false;
          ++pos_;
          state_ = State::QuoteInQuoted;
        }
        continue;
      }
      case State::QuoteInQuoted: {
        const char c = data[pos_];
        if (c == '"') {  // a doubled quote is one quote
          after_cr_ = false;
          ++pos_;
          if (!append("\"", 1)) return fail(oversized_row_text(row_line_));
          state_ = State::Quoted;
        } else if (c == ',') {
          after_cr_ = false;
          ++pos_;
          if (!begin_field()) return fail(oversized_row_text(row_line_));
          state_ = State::FieldStart;
        } else if (is_line_end(c)) {
          line_break(c);
          ++pos_;
          state_ = State::RowStart;
          fields.resize(used);
          return true;
        } else {
          // Text after a closing quote goes on in the same field.
          state_ = State::Unquoted;
        }
        continue;
      }
    }
  }
}

// ---- Writer

CsvWriter::CsvWriter(Sink sink) : sink_(std::move(sink)) { buffer_.reserve(2 * kCsvBufferBytes); }

std::expected<void, std::string> CsvWriter::write_row(const std::vector<std::string>& fields) {
  if (!width_) {
    width_ = fields.size();
  } else if (*width_ != fields.size()) {
    return std::unexpected(
        fmt::format("CSV error: found record with {} fields, but the previous record has {} fields", fields.size(), *width_));
  }
  const std::size_t row_start = buffer_.size();
  for (std::size_t index = 0; index < fields.size(); ++index) {
    if (index != 0) buffer_ += ',';
    const std::string& text = fields[index];
    if (!needs_quotes(text)) {
      buffer_ += text;
      continue;
    }
    buffer_ += '"';
    std::size_t from = 0;
    for (std::size_t quote = text.find('"'); quote != std::string::npos; quote = text.find('"', from)) {
      buffer_.append(text, from, quote + 1 - from);
      buffer_ += '"';
      from = quote + 1;
    }
    buffer_.append(text, from);
    buffer_ += '"';
  }
  // A bare empty line would read back as no row at all.
  if (buffer_.size() == row_start) buffer_ += "\"\"";
  buffer_ += '\n';
  if (buffer_.size() < kCsvBufferBytes) return {};
  // Every full buffer goes out; the rest waits for the next rows.
  const std::size_t full = buffer_.size() - buffer_.size() % kCsvBufferBytes;
  auto sent = sink_(std::string_view(buffer_).substr(0, full));
  buffer_.erase(0, full);
  // One very long row must not keep its size of buffer for the rest of the run.
  if (buffer_.capacity() > 16 * kCsvBufferBytes) buffer_.shrink_to_fit();
  return sent;
}

std::expected<void, std::string> CsvWriter::flush() {
  if (buffer_.empty()) return {};
  auto sent = sink_(buffer_);
  buffer_.clear();
  return sent;
}

}  // namespace corvane::documents
