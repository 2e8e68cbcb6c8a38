// Duplicate-scan driver for bench/dup_bench.sh: runs the core scan once over a folder
// (recursive, minimum size 1), writes every group as its sorted paths (one per line, groups
// separated by a blank line) to the given file, and prints the figures on standard output:
//   files=N bytes=N groups=N duplicates=N wasted=N scan_ms=N peak_rss_kib=N
// Not a benchmark on its own (bench/run runs only qrv_bench_* programs).
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "core/duplicates/duplicates.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: qrv_dup_scan_driver FOLDER GROUPS_OUT\n";
    return 2;
  }
  auto report = corvane::duplicates::run_duplicate_scan(argv[1], true, 1);
  if (!report) {
    std::cerr << report.error().message() << "\n";
    return 1;
  }
  std::ofstream out(argv[2]);
  for (const auto& group : report->duplicate_groups) {
    std::vector<std::string> paths;
    for (const auto& entry : group.files) paths.push_back(entry.path);
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) out << path << "\n";
    out << "\n";
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("files=%llu bytes=%llu groups=%zu duplicates=%llu wasted=%llu scan_ms=%llu peak_rss_kib=%ld\n",
              static_cast<unsigned long long>(report->total_files_scanned),
              static_cast<unsigned long long>(report->total_bytes_scanned), report->duplicate_groups.size(),
              static_cast<unsigned long long>(report->total_duplicate_files),
              static_cast<unsigned long long>(report->total_wasted_bytes),
              static_cast<unsigned long long>(report->scan_duration_ms), usage.ru_maxrss);
  return 0;
}
