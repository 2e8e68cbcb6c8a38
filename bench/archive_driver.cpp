// Archive driver for bench/archive_bench.sh: one extraction or creation through the core,
// its result on standard output:
//   qrv_archive_driver extract ARCHIVE DEST
//   qrv_archive_driver create FORMAT OUTPUT SOURCE...     (FORMAT: zip, tar.gz, tar; level 6)
// prints "processed=N skipped=N bytes=N ms=N". Not a benchmark on its own (bench/run runs only
// qrv_bench_* programs).
#include <cstdio>
#include <iostream>
#include <string>

#include "core/archives/archives.h"

int main(int argc, char** argv) {
  namespace archives = corvane::archives;
  const std::string mode = argc > 1 ? argv[1] : "";
  corvane::CoreResult<archives::ArchiveResult> result;
  if (mode == "extract" && argc == 4) {
    archives::ArchiveExtractionOptions options;
    options.destination_dir = argv[3];
    options.max_uncompressed_bytes = ~0ull;
    result = archives::extract_archive_by_format(argv[2], options);
  } else if (mode == "create" && argc >= 5) {
    archives::ArchiveCreateOptions options;
    options.archive_format = argv[2];
    options.output_archive_path = argv[3];
    for (int i = 4; i < argc; ++i) options.source_paths.emplace_back(argv[i]);
    result = archives::create_archive_by_format(options);
  } else {
    std::cerr << "usage: qrv_archive_driver extract ARCHIVE DEST | create FORMAT OUTPUT SOURCE...\n";
    return 2;
  }
  if (!result) {
    std::cerr << result.error().message() << "\n";
    return 1;
  }
  std::printf("processed=%llu skipped=%llu bytes=%llu ms=%llu\n",
              static_cast<unsigned long long>(result->processed_entries),
              static_cast<unsigned long long>(result->skipped_entries),
              static_cast<unsigned long long>(result->total_bytes),
              static_cast<unsigned long long>(result->duration_ms));
  return 0;
}
