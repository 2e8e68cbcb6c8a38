// Folder-sync driver for bench/sync_bench.sh: plans and executes one sync of SOURCE into
// TARGET in MODE ("update" or "mirror") with the core engine, as the two commands do, and
// prints the figures on standard output:
//   files=N copied=N overwritten=N deleted=N bytes=N plan_ms=N execute_ms=N
// Not a benchmark on its own (bench/run runs only qrv_bench_* programs).
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "core/productivity/folder_sync.h"
#include "core/util/time.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: qrv_sync_driver SOURCE TARGET MODE\n";
    return 2;
  }
  const auto started = std::chrono::steady_clock::now();
  auto plan = corvane::productivity::create_sync_plan_job(argv[1], argv[2]);
  if (!plan) {
    std::cerr << plan.error().message() << "\n";
    return 1;
  }
  const auto plan_ms = corvane::util::elapsed_ms(started);
  auto result = corvane::productivity::execute_folder_sync_job(*plan, argv[3]);
  if (!result) {
    std::cerr << result.error().message() << "\n";
    return 1;
  }
  std::printf("files=%llu copied=%llu overwritten=%llu deleted=%llu bytes=%llu plan_ms=%llu execute_ms=%llu\n",
              static_cast<unsigned long long>(plan->total_files_source),
              static_cast<unsigned long long>(result->files_copied),
              static_cast<unsigned long long>(result->files_overwritten),
              static_cast<unsigned long long>(result->files_deleted),
              static_cast<unsigned long long>(result->total_bytes_transferred),
              static_cast<unsigned long long>(plan_ms), static_cast<unsigned long long>(result->duration_ms));
  return 0;
}
