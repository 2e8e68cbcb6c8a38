// Test helper: takes one snapshot and dies by SIGKILL right after the Nth step that changes the
// repository, as a crash or a power cut would stop it. With N = 0 it runs to the end and prints
// "steps <count>", the number of such steps a whole run takes.
//   qrv_backup_crash_child <repository> <source> <N>
#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "core/backup/backup.h"

namespace {
std::uint64_t g_kill_at = 0;
std::uint64_t g_steps = 0;

void after_write(std::uint64_t steps) {
  g_steps = steps;
  if (steps == g_kill_at) ::raise(SIGKILL);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <repository> <source> <N>\n", argv[0]);
    return 2;
  }
  g_kill_at = std::stoull(argv[3]);
  corvane::backup::test_hooks::set_after_write(after_write);
  auto result = corvane::backup::create_backup_job({argv[1], argv[2], "crash"});
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().message().c_str());
    return 1;
  }
  std::printf("steps %llu\n", static_cast<unsigned long long>(g_steps));
  return 0;
}
