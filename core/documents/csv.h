// Comma-separated files: one streaming row reader and one row writer for the whole documents
// module (the CSV commands and the document engine's CSV reader and writer), the two CSV
// commands' operations, and the same-path test every document output uses to refuse writing
// over its own source.
//
// Reading: "," between fields; a field may be enclosed in double quotes, inside which a doubled
// quote is one quote and commas and line breaks belong to the field; a quote later in a field
// is an ordinary character, and text after a closing quote goes on the same field. A row ends
// at LF, CR or CR LF outside quotes; empty lines are no rows; a UTF-8 byte-order mark at the
// very start of the file is skipped. A quote still open at the end of the file ends the field
// and the row (no error). Rows may have any number of fields; fields are not trimmed. The
// reader hands over raw bytes: whether a row is UTF-8 is each caller's rule.
//
// Writing: "," between fields; a field is quoted only when it holds a comma, a quote, CR or
// LF, with inner quotes doubled; a row that would put nothing before its line end (one empty
// field, or none) is written as two double quotes; every row ends with one LF; every row must
// be as wide as the first one written.
//
// Deduplication output is written through an AtomicOutput in the output's folder: a failed run
// leaves no partial file, no folder made for it and an existing output as it was; an output
// path naming a device node or a FIFO is refused (the finished file would replace it).
//
// Memory: a row may hold at most kMaxCsvRowBytes; an inspection's preview stops growing at
// 64 MiB (later rows are still counted); a deduplication holds one copy of each distinct key.
//
// Thread contract: no shared state; every function may run on any thread at once. A reader or
// writer belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"

namespace corvane::documents {

// ---- Records of the CSV commands

struct CsvInspection {
  std::uint64_t total_rows = 0;     // data rows (the header row is not counted)
  std::uint64_t total_columns = 0;  // fields of the header row
  std::vector<std::string> headers;
  std::vector<std::vector<std::string>> preview_rows;  // each row with its own fields
};

struct CsvDeduplicateOptions {
  std::string source_csv;
  std::string output_csv;
  std::optional<std::vector<std::string>> key_columns;  // absent or empty: the whole row
  bool trim_whitespace = true;
  bool case_sensitive = false;
};

struct CsvDeduplicateResult {
  std::uint64_t total_rows_input = 0;
  std::uint64_t total_rows_output = 0;
  std::uint64_t duplicates_removed = 0;
  std::string output_csv;  // as passed
};

inline constexpr std::size_t kCsvBufferBytes = 8 * 1024;
inline constexpr std::uint64_t kDefaultCsvPreviewLimit = 50;

// ---- Streaming reader and writer

// A row may take at most this much memory (its bytes plus a string per field): a quote left
// open near the start of a large file would otherwise pull the whole rest of it into one field.
inline constexpr std::size_t kMaxCsvRowBytes = 256ULL << 20;

// Reads rows from a descriptor (not owned; blocking reads) through a kCsvBufferBytes buffer.
class CsvReader {
 public:
  explicit CsvReader(int fd);
  // The next row into `fields` (replaced; the strings already there are reused): true, or
  // false at the end of the file. The error is the system's text of a failed read
  // ("Input/output error (os error 5)"), or the row-size text for a row over kMaxCsvRowBytes;
  // after an error the reader answers it again.
  std::expected<bool, std::string> next_row(std::vector<std::string>& fields);
  // The 1-based line of the file on which the last row handed over began.
  std::uint64_t row_line() const { return row_line_; }

 private:
  enum class State { RowStart, FieldStart, Unquoted, Quoted, QuoteInQuoted };
  std::expected<bool, std::string> fill();
  void line_break(char c);

  int fd_;
  char buffer_[kCsvBufferBytes];
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool started_ = false;  // the byte-order mark check is done
  bool at_eof_ = false;
  std::optional<std::string> failure_;
  State state_ = State::RowStart;
  std::uint64_t line_ = 1;       // the line of the next byte
  bool after_cr_ = false;        // the last byte taken was a CR (a following LF ends no line)
  std::uint64_t row_line_ = 0;
};

// The reader's text for a row that is not valid UTF-8, naming where it began.
std::string invalid_utf8_row_text(std::uint64_t line);

// Writes rows through a kCsvBufferBytes buffer to `sink`, which takes each full buffer (and
// the rest at flush()); the sink's error text is the writer's.
class CsvWriter {
 public:
  using Sink = std::function<std::expected<void, std::string>(std::string_view bytes)>;
  explicit CsvWriter(Sink sink);
  // A row of another width than the first: "CSV error: found record with {} fields, but the
  // previous record has {} fields"; nothing of the row is written.
  std::expected<void, std::string> write_row(const std::vector<std::string>& fields);
  std::expected<void, std::string> flush();

 private:
  Sink sink_;
  std::string buffer_;
  std::optional<std::size_t> width_;
};

// ---- The CSV commands' operations

// inspect_csv: the header row, the exact data-row count and the first `preview_limit` rows
// (fewer where the preview reaches its memory bound).
CoreResult<CsvInspection> inspect_csv_file(const std::string& path, std::uint64_t preview_limit);
// deduplicate_csv: copies the source leaving out every data row whose key was seen before.
CoreResult<CsvDeduplicateResult> deduplicate_csv_job(const CsvDeduplicateOptions& options);

// ---- Same-path test

// True when the two paths name one file: both exist and are the same file by device and
// inode, or their canonical forms are equal; otherwise their normalize_path_text forms are
// equal. Never fails.
bool is_same_path(std::string_view a, std::string_view b);
// The path as text (invalid UTF-8 as U+FFFD), every "/" made "\", then fully lower-cased.
std::string normalize_path_text(std::string_view path);

}  // namespace corvane::documents
