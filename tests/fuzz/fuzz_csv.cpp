// Fuzz target: arbitrary bytes read as a CSV file. The bytes are written once per input to a
// private temporary folder and read back through the one CsvReader; every row the reader hands
// over is written with the CsvWriter and read again, which must give the same rows (the
// writer's quoting is the reader's inverse). Inspection and deduplication of the same file
// must neither crash nor hang, and agree on the row count.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/documents/csv.h"
#include "tests/fuzz/fuzz_scratch.h"

namespace {

namespace fs = std::filesystem;
namespace documents = corvane::documents;
using Rows = std::vector<std::vector<std::string>>;

const char* scratch() { return qrv_fuzz::scratch_folder("csv"); }

void write_bytes(const std::string& path, const char* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data, static_cast<std::streamsize>(size));
}

Rows read_all(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) std::abort();
  documents::CsvReader reader(fd);
  Rows rows;
  std::vector<std::string> fields;
  std::uint64_t last_line = 0;
  for (;;) {
    auto more = reader.next_row(fields);
    if (!more) std::abort();  // a small regular file never fails to read
    if (!*more) break;
    // Rows begin on lines that only grow.
    if (reader.row_line() <= last_line && !rows.empty()) std::abort();
    last_line = reader.row_line();
    rows.push_back(fields);
  }
  ::close(fd);
  return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path root = scratch();
  const std::string input = (root / "input.csv").string();
  write_bytes(input, reinterpret_cast<const char*>(data), size);
  const Rows rows = read_all(input);

  // Written by the writer, one row per record, the rows read back the same. The writer wants
  // one width throughout, so each row goes to a file of its own.
  const std::string again = (root / "again.csv").string();
  for (const auto& row : rows) {
    std::string bytes;
    documents::CsvWriter writer([&bytes](std::string_view piece) -> std::expected<void, std::string> {
      bytes.append(piece);
      return {};
    });
    if (!writer.write_row(row) || !writer.flush()) std::abort();
    // A first field that begins with a byte-order mark would lose it on reading; it cannot
    // come from the middle of a file, which is where every row but the first comes from.
    if (bytes.starts_with("\xEF\xBB\xBF")) continue;
    write_bytes(again, bytes.data(), bytes.size());
    const Rows back = read_all(again);
    if (back.size() != 1 || back.front() != row) std::abort();
  }

  const auto inspected = documents::inspect_csv_file(input, 5);
  documents::CsvDeduplicateOptions options;
  options.source_csv = input;
  options.output_csv = (root / "out.csv").string();
  const auto deduplicated = documents::deduplicate_csv_job(options);
  if (inspected && inspected->total_rows + (rows.empty() ? 0 : 1) != rows.size()) std::abort();
  if (inspected && deduplicated && deduplicated->total_rows_input != inspected->total_rows) std::abort();
  if (deduplicated && deduplicated->total_rows_output > deduplicated->total_rows_input) std::abort();
  fs::remove(root / "out.csv");
  return 0;
}
