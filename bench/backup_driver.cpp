// Backup driver for bench/backup_bench.sh: one snapshot or one restore through the core, its
// result on standard output:
//   qrv_backup_driver backup REPOSITORY SOURCE
//     prints "snapshot=ID files=N bytes=N unique=N ms=N"
//   qrv_backup_driver restore REPOSITORY SNAPSHOT DESTINATION
//     prints "restored=N skipped=N bytes=N ms=N"
// Not a benchmark on its own (bench/run runs only qrv_bench_* programs).
#include <cstdio>
#include <iostream>
#include <string>

#include "core/backup/backup.h"

int main(int argc, char** argv) {
  namespace backup = corvane::backup;
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "backup" && argc == 4) {
    auto result = backup::create_backup_job({argv[2], argv[3], "bench"});
    if (!result) {
      std::cerr << result.error().message() << "\n";
      return 1;
    }
    std::printf("snapshot=%s files=%llu bytes=%llu unique=%llu ms=%llu\n", result->snapshot_id.c_str(),
                static_cast<unsigned long long>(result->total_files),
                static_cast<unsigned long long>(result->total_bytes),
                static_cast<unsigned long long>(result->unique_bytes),
                static_cast<unsigned long long>(result->duration_ms));
    return 0;
  }
  if (mode == "restore" && argc == 5) {
    auto result = backup::restore_backup_job({argv[2], argv[3], argv[4], "skip_existing", std::nullopt});
    if (!result) {
      std::cerr << result.error().message() << "\n";
      return 1;
    }
    std::printf("restored=%llu skipped=%llu bytes=%llu ms=%llu\n",
                static_cast<unsigned long long>(result->restored_files_count),
                static_cast<unsigned long long>(result->skipped_files_count),
                static_cast<unsigned long long>(result->total_bytes_restored),
                static_cast<unsigned long long>(result->duration_ms));
    return 0;
  }
  std::cerr << "usage: qrv_backup_driver backup REPOSITORY SOURCE | restore REPOSITORY SNAPSHOT DESTINATION\n";
  return 2;
}
