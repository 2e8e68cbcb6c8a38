// The child-process wrapper: what a child inherits and how long it may run. Real children,
// started from argument vectors.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/process/process.h"
#include "tests/unit/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace process = corvane::platform::process;

// An executable script in `dir` holding `body` after its #! line.
std::string script(const qrv_test::TempDir& dir, const std::string& name, const std::string& body) {
  const fs::path path = dir / name;
  qrv_test::write_file(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all);
  return path.string();
}

TEST(ProcessRun, ChildInheritsNoDescriptorButTheStandardThree) {
  // Opened without O_CLOEXEC, as a library might.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  const auto probe = process::run({"test", "-e", "/proc/self/fd/" + std::to_string(leaked)});
  const auto standard = process::run({"test", "-e", "/proc/self/fd/2"});
  ::close(leaked);
  ASSERT_TRUE(probe.started) << probe.error;
  EXPECT_EQ(probe.exit_code, 1) << "descriptor " << leaked << " reached the child";
  EXPECT_EQ(standard.exit_code, 0);
}

TEST(ProcessRun, TimeLimitHoldsAfterTheChildClosedItsOutputs) {
  qrv_test::TempDir dir;
  const auto started = std::chrono::steady_clock::now();
  const auto ran = process::run({script(dir, "quiet-sleeper", "exec >/dev/null 2>&1\nexec sleep 30\n")},
                                {.time_limit = std::chrono::milliseconds(300)});
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(ran.started);
  EXPECT_TRUE(ran.timed_out);
  EXPECT_EQ(ran.exit_code, -1);
  EXPECT_LT(took, std::chrono::seconds(20)) << "the child was waited for past its limit";

  const auto quick = process::run({script(dir, "quiet-exit", "exec >/dev/null\nexit 3\n")}, {.time_limit = std::chrono::seconds(10)});
  EXPECT_FALSE(quick.timed_out);
  EXPECT_EQ(quick.exit_code, 3);
}

}  // namespace
