// The CSV reader and writer, inspection, deduplication and the same-path test, on small files
// made in the test.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/documents/csv.h"
#include "tests/unit/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace documents = corvane::documents;
using Rows = std::vector<std::vector<std::string>>;
using qrv_test::read_file;
using qrv_test::TempDir;
using qrv_test::write_file;

// Every row of the bytes as the reader hands them over, with the line each began on; an
// error ends the list as a row holding "ERROR: " and the text.
struct ReadBack {
  Rows rows;
  // An error row is added to rows but not here, so after a failure this list is one entry shorter
  // than rows.
  std::vector<std::uint64_t> lines;
};

// Drains a CsvReader over the file into a ReadBack and closes the descriptor itself once the loop
// ends, whether by end of input or by an error.
ReadBack read_rows(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // The ASSERT_ macros return without a value, which does not compile in a function that returns
  // one, so this check records the failure and carries on.
  EXPECT_GE(fd, 0);
  documents::CsvReader reader(fd);
  ReadBack out;
  std::vector<std::string> fields;
  for (;;) {
    // Three outcomes: an error with its text, false at the end of the input, or true with the row
    // in fields. The error has to be looked at first, because *more has no value to read then.
    auto more = reader.next_row(fields);
    if (!more) {
      out.rows.push_back({"ERROR: " + more.error()});
      break;
    }
    if (!*more) break;
    out.rows.push_back(fields);
    // row_line() is asked straight after next_row(), while it still speaks of the row just stored.
    out.lines.push_back(reader.row_line());
  }
  ::close(fd);
  return out;
}

// Turns a result into text that can be compared in one EXPECT_EQ; an unexpected success shows up
// as "(success)" instead of reading an error that is not there. It needs an error type with
// message(), so it fits inspection and deduplication results but not the reader's and writer's,
// whose errors are plain strings.
std::string error_of(const auto& result) { return result ? std::string("(success)") : result.error().message(); }

// gtest builds a new fixture object for each test, so dir_ is constructed anew and files made in
// one test are not shared through it with the next.
class Csv : public ::testing::Test {
 protected:
  // Tests that loop over cases call this again with the same name, so they count on the new bytes
  // replacing the old ones.
  fs::path file(const std::string& name, const std::string& bytes) {
    const fs::path path = dir_ / name;
    write_file(path, bytes);
    return path;
  }
  // Joins names without touching the disk, so it also serves for files that must not exist. The
  // result is a std::string, which lets tests append a NUL byte to it.
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // Sets the two paths and leaves the other options at their defaults; tests that need key
  // columns, trimming or case rules set them afterwards.
  documents::CsvDeduplicateOptions options(const std::string& source, const std::string& output) const {
    documents::CsvDeduplicateOptions out;
    out.source_csv = path(source);
    out.output_csv = path(output);
    return out;
  }
  // The names left in the test folder, so that a failed run can be shown to leave no file.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    // The walk is recursive and lists folders too, so a folder created for an output that then
    // failed would show up.
    for (const auto& item : fs::recursive_directory_iterator(dir_.path())) {
      names.push_back(fs::relative(item.path(), dir_.path()).string());
    }
    // Directory iteration has no promised order; without sorting, two listings of the same folder
    // could compare unequal.
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir_;
};

// ---- Reader

TEST_F(Csv, ReaderRules) {
  struct Case {
    std::string label;
    std::string bytes;
    Rows rows;
    std::vector<std::uint64_t> lines;
  };
  // A hex escape takes in all hex digits that follow it, so "\xBF" and "1" are written as two
  // literals. The case with a NUL byte gives its length, 5, because construction from a plain
  // literal would stop at the NUL.
  const std::vector<Case> cases = {
      {"empty file", "", {}, {}},
      {"plain rows, no final line end", "a,b\nc,d", {{"a", "b"}, {"c", "d"}}, {1, 2}},
      {"LF, CR and CR LF each end a row; empty lines are no rows", "h\r\n1\r2\n\n3\r\n\r\n\r4",
       {{"h"}, {"1"}, {"2"}, {"3"}, {"4"}}, {1, 2, 3, 5, 8}},
      {"quotes hold commas, line breaks and doubled quotes", "\"a,b\",\"x\r\ny\",\"say \"\"hi\"\"\"\nnext",
       {{"a,b", "x\r\ny", "say \"hi\""}, {"next"}}, {1, 3}},
      {"a quote later in a field is ordinary", "ab\"c,d\"\"e\n", {{"ab\"c", "d\"\"e"}}, {1}},
      {"text after a closing quote goes on in the field", "\"ab\"cd,\"x\"\"\"y\n", {{"abcd", "x\"y"}}, {1}},
      {"empty fields are kept, fields are not trimmed", ",, a ,\n\"\"\n", {{"", "", " a ", ""}, {""}}, {1, 2}},
      {"a quote open at the end ends the field and the row", "h\n\"open,\nstill", {{"h"}, {"open,\nstill"}}, {1, 2}},
      {"a lone open quote at the end is one empty field", "h\n\"", {{"h"}, {""}}, {1, 2}},
      {"a row may end right after a closing quote", "\"a\"\r\n\"b\"", {{"a"}, {"b"}}, {1, 2}},
      {"a byte-order mark at the start is skipped", "\xEF\xBB\xBFid\n1", {{"id"}, {"1"}}, {1, 2}},
      {"a byte-order mark later is data", "id\n\xEF\xBB\xBF" "1", {{"id"}, {"\xEF\xBB\xBF" "1"}}, {1, 2}},
      {"a file of only a byte-order mark has no rows", "\xEF\xBB\xBF", {}, {}},
      {"a short start is no byte-order mark", "\xEF\xBB", {{"\xEF\xBB"}}, {1}},
      {"bytes are handed over raw", std::string("\xFF,\0z\n", 5), {{"\xFF", std::string("\0z", 2)}}, {1}},
  };
  for (const Case& c : cases) {
    const auto got = read_rows(file("r.csv", c.bytes));
    EXPECT_EQ(got.rows, c.rows) << c.label;
    EXPECT_EQ(got.lines, c.lines) << c.label;
  }
}

TEST_F(Csv, ReaderCrossesBufferBoundaries) {
  // Quoted and unquoted fields and CR LF pairs straddling the 8 KiB buffer's edges.
  std::string bytes;
  Rows expected;
  // A row takes 9 + index % 37 + index % 11 bytes; index 40 gives 3 p's and 7 q's, so 19 bytes. As
  // 37 and 11 share no factor, the pair of lengths repeats only after 407 rows, which moves the
  // buffer edge to varying places within a row.
  for (int index = 0; bytes.size() < 5 * documents::kCsvBufferBytes; ++index) {
    const std::string plain(static_cast<std::size_t>(index % 37), 'p');
    // The value after decoding: the doubled quote in the raw bytes below becomes one quote, while
    // the line feed and the comma stay in the field.
    const std::string quoted = std::string(static_cast<std::size_t>(index % 11), 'q') + "\"\n,";
    bytes += plain + ",\"" + std::string(static_cast<std::size_t>(index % 11), 'q') + "\"\"\n,\"\r\n";
    expected.push_back({plain, quoted});
  }
  EXPECT_EQ(read_rows(file("b.csv", bytes)).rows, expected);
}

TEST_F(Csv, ReaderRefusesOversizedRowsAndReportsReadErrors) {
  // One quote left open: the rest of a large file would be one field.
  const std::size_t over = documents::kMaxCsvRowBytes + 1024;
  {
    const int fd = ::open(path("big.csv").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "h\n\n\"", 4), 4);
    // Extending by ftruncate avoids writing the data out. With the four bytes above taken off, the
    // open field holds 1020 zero bytes more than the cap.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(over)), 0);  // zero bytes: no quote closes it
    ::close(fd);
  }
  const auto got = read_rows(dir_ / "big.csv");
  // The header row is still handed over before the error: one good row, then the error row.
  ASSERT_EQ(got.rows.size(), 2u);
  EXPECT_EQ(got.rows[1], (std::vector<std::string>{"ERROR: the row starting on line 3 is larger than 256 MiB"}));
  // Refusing it costs no more memory than the cap (plus a little for the program): a child
  // reads it with its peak resident size reset first.
  const auto codes = qrv_test::run_in_processes(1, [&](int) {
    // Reads the peak resident size, in KiB, from the VmHWM line; std::stol skips the blanks after
    // the colon and stops before the unit. The -1 for a missing line is caught by the before > 0
    // test at the end.
    const auto peak_kib = [] {
      std::ifstream status("/proc/self/status");
      for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
      }
      return -1L;
    };
    // On Linux, writing 5 here sets the peak back to the current resident size, so that the growth
    // is measured from this point on.
    if (FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
      std::fputs("5", refs);
      std::fclose(refs);
    }
    const long before = peak_kib();
    const auto again = read_rows(dir_ / "big.csv");
    const long grown = peak_kib() - before;
    std::fprintf(stderr, "peak memory grew by %ld KiB for a row cap of %zu KiB\n", grown, documents::kMaxCsvRowBytes >> 10);
    // Exit code 2 means the read itself went differently, while 1 means too much memory; the
    // expectation on codes prints whichever came back.
    if (again.rows.size() != 2) return 2;
    // Under AddressSanitizer (the reader's code is built with it while this file is not) every
    // byte the row holds also touches an eighth of a byte of shadow memory, and its allocator
    // keeps more aside; a row held twice still passes no such bound.
    const long slack_kib = qrv_test::address_sanitizer_loaded()
                               ? static_cast<long>(documents::kMaxCsvRowBytes >> 13) + 32 * 1024
                               : 16 * 1024;
    return before > 0 && grown <= static_cast<long>(documents::kMaxCsvRowBytes >> 10) + slack_kib ? 0 : 1;
  });
  EXPECT_EQ(codes, std::vector<int>{0});

  // A folder descriptor fails its reads with the system's text.
  const int folder = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY);
  // Opening a folder read-only succeeds and it is read() that fails, so the error comes from the
  // first next_row() and not from constructing the reader.
  documents::CsvReader reader(folder);
  std::vector<std::string> fields;
  const auto failed = reader.next_row(fields);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Is a directory (os error 21)");
  ::close(folder);
}

// ---- Writer

TEST_F(Csv, WriterQuotesOnlyWhatNeedsIt) {
  std::string out;
  std::size_t sink_calls = 0;
  // The sink receives pieces of output whose edges need not fall on row ends, so it appends them
  // and the test compares the joined text.
  documents::CsvWriter writer([&](std::string_view bytes) -> std::expected<void, std::string> {
    ++sink_calls;
    out.append(bytes);
    return {};
  });
  ASSERT_TRUE(writer.write_row({"plain", "a,b", "say \"hi\"", "cr\r", "lf\n", " space "}));
  // Six empty fields come out as five bare commas. They need no quotes, since the commas already
  // keep the line from being empty.
  ASSERT_TRUE(writer.write_row({"", "", "", "", "", ""}));
  // The first row fixes the width at six. The refused row must leave no bytes behind either: the
  // text compared below holds just the two accepted rows.
  EXPECT_EQ(writer.write_row({"short"}).error(), "CSV error: found record with 1 fields, but the previous record has 6 fields");
  ASSERT_TRUE(writer.flush());
  EXPECT_EQ(out, "plain,\"a,b\",\"say \"\"hi\"\"\",\"cr\r\",\"lf\n\", space \n,,,,,\n");
  EXPECT_EQ(sink_calls, 1u);  // small rows wait in the buffer

  // A row of one empty field, or of none, is two quotes: a bare empty line is no row.
  for (const auto& row : {std::vector<std::string>{""}, std::vector<std::string>{}}) {
    std::string text;
    documents::CsvWriter one([&](std::string_view bytes) -> std::expected<void, std::string> {
      text.append(bytes);
      return {};
    });
    ASSERT_TRUE(one.write_row(row));
    ASSERT_TRUE(one.flush());
    // The reader turns this line back into one row with one empty field, so a row of no fields
    // comes back as a row of one.
    EXPECT_EQ(text, "\"\"\n");
  }
}

TEST_F(Csv, WriterSendsFullBuffersAndPassesSinkErrors) {
  std::vector<std::size_t> pieces;
  documents::CsvWriter writer([&](std::string_view bytes) -> std::expected<void, std::string> {
    pieces.push_back(bytes.size());
    // The first piece is accepted and the second refused, so the failure strikes a writer that has
    // already sent data.
    if (pieces.size() == 2) return std::unexpected(std::string("No space left on device (os error 28)"));
    return {};
  });
  const std::string wide(3000, 'x');
  ASSERT_TRUE(writer.write_row({wide}));
  ASSERT_TRUE(writer.write_row({wide}));
  // Each row is 3000 bytes and a line feed. Two rows, 6002 bytes, fit the 8 KiB buffer; the third
  // brings 9003, so 8192 go out and 811 stay behind.
  ASSERT_TRUE(writer.write_row({wide}));  // 9003 bytes: one full buffer goes out
  EXPECT_EQ(pieces, std::vector<std::size_t>{documents::kCsvBufferBytes});
  // A field three buffers long is sure to fill the buffer again, so the sink's second call happens
  // inside write_row() and its text must come back unchanged, without waiting for flush().
  const auto failed = writer.write_row({std::string(3 * documents::kCsvBufferBytes, 'y')});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "No space left on device (os error 28)");
}

// ---- Inspection

TEST_F(Csv, InspectCountsEveryRowAndPreviewsTheFirst) {
  std::string bytes = "id,name\n";
  for (int index = 1; index <= 120; ++index) bytes += std::to_string(index) + ",n" + std::to_string(index) + "\n";
  const auto source = file("list.csv", bytes);
  const auto defaults = documents::inspect_csv_file(source, documents::kDefaultCsvPreviewLimit);
  ASSERT_TRUE(defaults) << error_of(defaults);
  // The header row is not counted: 121 lines give 120 rows.
  EXPECT_EQ(defaults->total_rows, 120u);
  EXPECT_EQ(defaults->total_columns, 2u);
  EXPECT_EQ(defaults->headers, (std::vector<std::string>{"id", "name"}));
  ASSERT_EQ(defaults->preview_rows.size(), 50u);
  EXPECT_EQ(defaults->preview_rows[49], (std::vector<std::string>{"50", "n50"}));
  // A limit of 0 switches off the preview but not the count, so the file is still read to its end.
  const auto none = documents::inspect_csv_file(source, 0);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->total_rows, 120u);
  EXPECT_TRUE(none->preview_rows.empty());

  // The column count comes from the header, here 3, while rows of 1, 4 and 2 fields are previewed
  // as they are, neither padded nor cut. The empty line is not counted, and the quoted line break
  // does not split its row, which leaves 3 rows.
  const auto ragged = documents::inspect_csv_file(
      file("ragged.csv", "\xEF\xBB\xBF" "a,b,c\r\n1\r\n\r\n1,2,3,4\r\n\"multi\nline\",x\r\n"), 10);
  ASSERT_TRUE(ragged) << error_of(ragged);
  EXPECT_EQ(ragged->total_columns, 3u);
  EXPECT_EQ(ragged->headers, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(ragged->preview_rows, (Rows{{"1"}, {"1", "2", "3", "4"}, {"multi\nline", "x"}}));
  EXPECT_EQ(ragged->total_rows, 3u);

  // An empty file is a success with nothing in it, not an error about a missing header.
  const auto empty = documents::inspect_csv_file(file("empty.csv", ""), 50);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->total_rows, 0u);
  EXPECT_EQ(empty->total_columns, 0u);
  EXPECT_TRUE(empty->headers.empty());
  EXPECT_TRUE(empty->preview_rows.empty());

  // A quote still open at the end ends the last row without an error.
  const auto open_quote = documents::inspect_csv_file(file("open.csv", "h\nok\n\"never closed,\nx"), 50);
  ASSERT_TRUE(open_quote) << error_of(open_quote);
  EXPECT_EQ(open_quote->preview_rows, (Rows{{"ok"}, {"never closed,\nx"}}));
}

TEST_F(Csv, InspectErrors) {
  fs::create_directory(dir_ / "folder");
  // Nothing ever opens this FIFO for writing, so an ordinary blocking open for reading would wait
  // forever and hang the test.
  ASSERT_EQ(::mkfifo(path("pipe.csv").c_str(), 0644), 0);
  struct Case {
    std::string label;
    std::string source;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"missing", path("none.csv"), "Resource not found: CSV file not found: " + path("none.csv")},
      {"NUL in the path", path("a") + std::string("\0b", 2), "I/O error: Invalid argument (os error 22)"},
      {"folder", path("folder"), "I/O error: Is a directory (os error 21)"},
      {"FIFO, which must not block", path("pipe.csv"), "I/O error: not a regular file"},
      {"header not UTF-8", file("h.csv", "ok,\xC3\x28\nrow").string(),
       "Document processing error: Failed to read CSV headers: the row starting on line 1 is not valid UTF-8"},
      {"data row not UTF-8", file("d.csv", "h\n\nok\n\"two\nlines\xFF\"\n").string(),
       "Document processing error: Error parsing CSV row: the row starting on line 4 is not valid UTF-8"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(documents::inspect_csv_file(c.source, 50)), c.error) << c.label;
}

TEST_F(Csv, InspectPreviewStopsGrowingAtItsMemoryBound) {
  // 70 rows of 1 MiB with no preview limit to speak of: the preview stays within 64 MiB and
  // the count stays exact.
  const std::string field(1 << 20, 'v');
  {
    // The stream is closed at the end of this block, which flushes the data before the file is
    // inspected.
    std::ofstream out(dir_ / "wide.csv", std::ios::binary);
    out << "h\n";
    for (int index = 0; index < 70; ++index) out << field << "\n";
  }
  const auto got = documents::inspect_csv_file(path("wide.csv"), UINT64_MAX);
  ASSERT_TRUE(got) << error_of(got);
  EXPECT_EQ(got->total_rows, 70u);
  // A 64th row would bring the field bytes alone to 64 MiB, and it is left out. The rows after it
  // are still read and counted.
  EXPECT_EQ(got->preview_rows.size(), 63u);
}

// ---- Deduplication

TEST_F(Csv, DeduplicateByRowAndByKeyColumns) {
  file("people.csv",
       " Name ,Email,City\r\n"
       "Alice,x@A.org,Paris\r\n"
       "\r\n"
       " alice , X@a.org ,paris\r\n"
       "Bob,b@b.org,\"Rome, IT\"\r\n"
       "Carol,x@a.org,Oslo\r\n");
  struct Case {
    std::string label;
    std::optional<std::vector<std::string>> key_columns;
    bool trim = true;
    bool case_sensitive = false;
    std::string output;
    std::uint64_t written = 0;
  };
  const std::vector<Case> cases = {
      {"defaults: trimmed, case ignored, whole row", std::nullopt, true, false,
       "Name,Email,City\nAlice,x@A.org,Paris\nBob,b@b.org,\"Rome, IT\"\nCarol,x@a.org,Oslo\n", 3},
      {"an empty key list is the whole row", std::vector<std::string>{}, true, false,
       "Name,Email,City\nAlice,x@A.org,Paris\nBob,b@b.org,\"Rome, IT\"\nCarol,x@a.org,Oslo\n", 3},
      {"case sensitive keeps both spellings", std::nullopt, true, true,
       "Name,Email,City\nAlice,x@A.org,Paris\nalice,X@a.org,paris\nBob,b@b.org,\"Rome, IT\"\nCarol,x@a.org,Oslo\n", 4},
      {"untrimmed and case sensitive writes rows as read", std::nullopt, false, true,
       " Name ,Email,City\nAlice,x@A.org,Paris\n alice , X@a.org ,paris\nBob,b@b.org,\"Rome, IT\"\nCarol,x@a.org,Oslo\n", 4},
      {"key column matched ignoring ASCII case; first row of each key kept", std::vector<std::string>{"EMAIL"}, true,
       false, "Name,Email,City\nAlice,x@A.org,Paris\nBob,b@b.org,\"Rome, IT\"\n", 2},
      {"a name given twice counts twice", std::vector<std::string>{"city", "City"}, true, false,
       "Name,Email,City\nAlice,x@A.org,Paris\nBob,b@b.org,\"Rome, IT\"\nCarol,x@a.org,Oslo\n", 3},
  };
  for (const Case& c : cases) {
    // The job makes the "out" folder itself on the first case; later cases replace the file left
    // by the one before.
    auto request = options("people.csv", "out/clean.csv");
    request.key_columns = c.key_columns;
    request.trim_whitespace = c.trim;
    request.case_sensitive = c.case_sensitive;
    const auto result = documents::deduplicate_csv_job(request);
    ASSERT_TRUE(result) << c.label << ": " << error_of(result);
    EXPECT_EQ(read_file(dir_ / "out/clean.csv"), c.output) << c.label;
    // The four input rows leave out both the header and the empty line.
    EXPECT_EQ(result->total_rows_input, 4u) << c.label;
    EXPECT_EQ(result->total_rows_output, c.written) << c.label;
    EXPECT_EQ(result->duplicates_removed, 4 - c.written) << c.label;
    EXPECT_EQ(result->output_csv, request.output_csv) << c.label;
  }
}

TEST_F(Csv, DeduplicateKeyDetails) {
  struct Case {
    std::string label;
    std::string source;
    std::optional<std::vector<std::string>> key_columns;
    std::string output;
  };
  // In the Unicode case an em space and a no-break space are trimmed and both spellings lower-case
  // to the same text, as do the two sigmas; the first spelling of each is the one written. An
  // empty source gives a header of no fields, which the writer puts out as two quotes.
  const std::vector<Case> cases = {
      // "x" is too short to be written, but as a duplicate of "z," it never is.
      {"a row too short for the key column keys on the empty text", "a,id\nz,\nx\n", std::vector<std::string>{"id"},
       "a,id\nz,\n"},
      {"full Unicode lower-casing and Unicode trimming", "h\n\xC3\x89T\xC3\x89\n\xE2\x80\x83\xC3\xA9t\xC3\xA9\xC2\xA0\n\xCE\xA3\n\xCF\x83\n",
       std::nullopt, "h\n\xC3\x89T\xC3\x89\n\xCE\xA3\n"},
      {"U+001F inside a field can join two rows' keys", "a,b\na,b\n\"a\x1F" "b\"\n", std::nullopt, "a,b\na,b\n"},
      {"an empty source writes an empty header row", "", std::nullopt, "\"\"\n"},
      {"a byte-order mark is not written", "\xEF\xBB\xBFh\n1\n1\n", std::nullopt, "h\n1\n"},
      {"a quote open at the end ends the last row", "h\n\"a\nb", std::nullopt, "h\n\"a\nb\"\n"},
  };
  for (const Case& c : cases) {
    file("k.csv", c.source);
    auto request = options("k.csv", "k_out.csv");
    request.key_columns = c.key_columns;
    const auto result = documents::deduplicate_csv_job(request);
    ASSERT_TRUE(result) << c.label << ": " << error_of(result);
    EXPECT_EQ(read_file(dir_ / "k_out.csv"), c.output) << c.label;
  }
}

TEST_F(Csv, DeduplicateFailuresLeaveNoOutput) {
  file("ok.csv", "id,v\n1,a\n");
  // The second "1,a" is dropped as a duplicate, so the one-field row fails in the writer after the
  // header and a data row were accepted: the failure comes midway through the output.
  file("ragged.csv", "id,v\n1,a\n1,a\n2\n3,c\n");
  file("badrow.csv", "id\n1\n\xFF\n");
  file("badhead.csv", "\xFF\n1\n");
  struct Case {
    std::string label;
    std::string source;
    std::string output;
    std::optional<std::vector<std::string>> key_columns;
    std::string error;
  };
  // Requested key names are not trimmed, so "id " does not match the header "id". The cases cover
  // failures before output begins, such as an unknown column, and failures partway through the
  // rows.
  const std::vector<Case> cases = {
      {"missing source", "none.csv", "new/a.csv", std::nullopt, "Resource not found: Source CSV not found: " + path("none.csv")},
      {"unknown key column", "ok.csv", "new/a.csv", std::vector<std::string>{"e-mail"},
       "Document processing error: Specified key column 'e-mail' was not found in CSV headers"},
      {"key column with a trailing blank", "ok.csv", "new/a.csv", std::vector<std::string>{"id "},
       "Document processing error: Specified key column 'id ' was not found in CSV headers"},
      {"a short row to be written", "ragged.csv", "new/a.csv", std::nullopt,
       "I/O error: CSV error: found record with 1 fields, but the previous record has 2 fields"},
      {"a data row not UTF-8", "badrow.csv", "new/a.csv", std::nullopt,
       "Document processing error: Error reading row: the row starting on line 3 is not valid UTF-8"},
      {"a header not UTF-8", "badhead.csv", "new/a.csv", std::nullopt,
       "Document processing error: Failed to read CSV headers: the row starting on line 1 is not valid UTF-8"},
      {"output below a file", "ok.csv", "ok.csv/sub/x.csv", std::nullopt, "I/O error: Not a directory (os error 20)"},
      {"output is a folder", "ok.csv", "new", std::nullopt, "I/O error: Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir_ / "new");
    // Just one case needs "new" to be a folder. For the others it must be absent, so that a folder
    // created by the job shows up in the comparison.
    if (c.output == "new") fs::create_directory(dir_ / "new");
    // The snapshot is taken after the setup above, so any difference comes from the job.
    const auto before = entries();
    auto request = options(c.source, c.output);
    request.key_columns = c.key_columns;
    EXPECT_EQ(error_of(documents::deduplicate_csv_job(request)), c.error) << c.label;
    // Nothing new: no output, no temporary file, no folder made for it.
    EXPECT_EQ(entries(), before) << c.label;
  }

  // An existing output stays as it was after any failure.
  file("kept.csv", "old contents\n");
  for (const auto& source : {"ragged.csv", "badrow.csv"}) {
    auto request = options(source, "kept.csv");
    EXPECT_FALSE(documents::deduplicate_csv_job(request));
    EXPECT_EQ(read_file(dir_ / "kept.csv"), "old contents\n") << source;
  }
  // This request fails on its key column, before a data row matters, whereas the two above fail
  // while rows are being processed.
  auto request = options("ok.csv", "kept.csv");
  request.key_columns = std::vector<std::string>{"missing"};
  EXPECT_FALSE(documents::deduplicate_csv_job(request));
  EXPECT_EQ(read_file(dir_ / "kept.csv"), "old contents\n");

  // A device node or FIFO at the output stays what it is: the finished file would be renamed
  // over it.
  ASSERT_EQ(::mknod(path("null_device").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  ASSERT_EQ(::mkfifo(path("fifo_out").c_str(), 0644), 0);
  for (const auto& node : {"null_device", "fifo_out"}) {
    EXPECT_EQ(error_of(documents::deduplicate_csv_job(options("ok.csv", node))), "I/O error: not a regular file") << node;
    // A finished file renamed over the node would make this name a regular file.
    EXPECT_FALSE(fs::is_regular_file(dir_ / node)) << node;
  }

  // The length of 6 counts the NUL and "x.csv"; without it the suffix would be empty.
  const std::string nul_output = path("out") + std::string("\0x.csv", 6);
  auto with_nul = options("ok.csv", "unused");
  with_nul.output_csv = nul_output;
  EXPECT_EQ(error_of(documents::deduplicate_csv_job(with_nul)), "I/O error: Invalid argument (os error 22)");
  auto nul_source = options("ok.csv", "nul_source_out.csv");
  // Cut at the NUL, this path would name ok.csv, which exists, and the job would have a valid
  // source to read.
  nul_source.source_csv += std::string("\0x", 2);
  EXPECT_EQ(error_of(documents::deduplicate_csv_job(nul_source)), "I/O error: Invalid argument (os error 22)");
  EXPECT_FALSE(fs::exists(dir_ / "nul_source_out.csv"));
}

TEST_F(Csv, DeduplicateRefusesItsOwnSource) {
  file("data.csv", "h\n1\n1\n");
  const std::string before = read_file(dir_ / "data.csv");
  ASSERT_EQ(::link(path("data.csv").c_str(), path("hard.csv").c_str()), 0);
  fs::create_symlink(dir_ / "data.csv", dir_ / "soft.csv");
  const std::string refusal =
      "Validation error: Output CSV must differ from the source CSV (refusing to overwrite the source while reading it)";
  // The six spellings reach one file by the same text, a hard link, a symbolic link, a dot
  // component and a parent step out of a folder. The last goes through a folder that does not
  // exist, where the system cannot resolve the path, yet it must be refused as well.
  for (const std::string& output : {path("data.csv"), path("hard.csv"), path("soft.csv"), path("./data.csv"),
                                   (dir_ / "sub/../data.csv").string(), (dir_ / "not-made-yet/../data.csv").string()}) {
    auto request = options("data.csv", "unused");
    request.output_csv = output;
    if (output.find("sub") != std::string::npos) fs::create_directories(dir_ / "sub");
    EXPECT_EQ(error_of(documents::deduplicate_csv_job(request)), refusal) << output;
  }
  EXPECT_EQ(read_file(dir_ / "data.csv"), before);
  // A new file renamed over data.csv would have a link count of 1, so 2 shows that the original
  // file is still in place.
  EXPECT_EQ(fs::hard_link_count(dir_ / "data.csv"), 2u);
  // The refusal has to come before the output's parent folder is created.
  EXPECT_FALSE(fs::exists(dir_ / "not-made-yet"));
}

// ---- Same-path test

TEST_F(Csv, SamePath) {
  // Both files hold the same byte, so the "two files" case also shows that equal contents do not
  // make two paths the same.
  file("a.csv", "x");
  file("b.csv", "x");
  ASSERT_EQ(::link(path("a.csv").c_str(), path("a_hard.csv").c_str()), 0);
  fs::create_symlink(dir_ / "a.csv", dir_ / "a_soft.csv");
  struct Case {
    std::string label;
    std::string a;
    std::string b;
    bool same;
  };
  // Links and dot components need the files on disk, since their texts differ. When a path is
  // missing, the texts are compared with case and slash direction evened out, so a.csv and A.CSV
  // count as the same. A relative path is not made absolute for this, which is why "missing.csv"
  // differs from its full path.
  const std::vector<Case> cases = {
      {"one path", path("a.csv"), path("a.csv"), true},
      {"hard link", path("a.csv"), path("a_hard.csv"), true},
      {"symbolic link", path("a_soft.csv"), path("a.csv"), true},
      {"dot components of an existing file", path("a.csv"), (dir_ / "." / "a.csv").string(), true},
      {"two files", path("a.csv"), path("b.csv"), false},
      {"a missing output in another case and slash direction", "C:\\Data\\list.csv", "c:/data/LIST.CSV", true},
      {"a missing path by text, Unicode case included", path("\xC3\x89t\xC3\xA9.csv"), path("\xC3\xA9T\xC3\x89.CSV"), true},
      {"relative and absolute forms of a missing path differ", "missing.csv", path("missing.csv"), false},
      {"an existing file and a missing one in another case compare as text", path("a.csv"), path("A.CSV"), true},
  };
  for (const Case& c : cases) EXPECT_EQ(documents::is_same_path(c.a, c.b), c.same) << c.label;
  // Slashes become backslashes, letters are lower-cased beyond ASCII too, and the byte FF, which
  // is not valid UTF-8, becomes the replacement character U+FFFD, written EF BF BD.
  EXPECT_EQ(documents::normalize_path_text("C:/Data/\xC3\x89T\xC3\x89\xFF.CSV"), "c:\\data\\\xC3\xA9t\xC3\xA9\xEF\xBF\xBD.csv");
}

}  // namespace
