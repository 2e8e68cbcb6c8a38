// The child-process wrapper: what a child inherits, how long it may run, what cannot be passed
// to it, and that it ends with the program however the program ends. Real children, started
// from argument vectors.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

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

TEST(ProcessRun, ArgumentsHoldingANulAreNotCutButRefused) {
  // The system call would see "a" and run another command than the one asked for.
  const auto cut = process::run({"printf", std::string("a\0b", 3)});
  EXPECT_FALSE(cut.started);
  EXPECT_EQ(cut.error_number, EINVAL);
  process::RunOptions with_nul;
  with_nul.environment = {{"QRV_X", std::string("1\0", 2)}};
  const auto env = process::run({"true"}, with_nul);
  EXPECT_FALSE(env.started);
  EXPECT_EQ(env.error_number, EINVAL);
  const auto missing = process::run({"qrv-no-such-program-anywhere"});
  EXPECT_FALSE(missing.started);
  EXPECT_EQ(missing.error_number, ENOENT);
  const auto plain = process::run({"printf", "%s", "kept"});
  EXPECT_EQ(plain.stdout_text, "kept");
}

// True once `pid` has ended (a zombie waiting for its new parent counts as ended).
bool process_gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

bool ends_soon(pid_t pid) {
  for (int tries = 0; tries < 250; ++tries) {
    if (process_gone(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The pids a file holds, one a line, once it holds `count` of them.
std::vector<pid_t> pids_in(const fs::path& file, std::size_t count) {
  for (int tries = 0; tries < 500; ++tries) {
    std::ifstream in(file);
    std::vector<pid_t> pids;
    for (pid_t pid; in >> pid;) pids.push_back(pid);
    if (pids.size() >= count) return pids;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {};
}

// Waits for `program` to end, killing it after a while (a test must not hang); its status.
int wait_for_program(pid_t program) {
  int status = 0;
  for (int tries = 0; tries < 1000; ++tries) {
    if (::waitpid(program, &status, WNOHANG) == program) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(program, SIGKILL);
  ::waitpid(program, &status, 0);
  return status;
}

TEST(ProcessRun, ChildrenEndWithTheProgram) {
  qrv_test::TempDir dir;
  // The child and a grandchild in its group, each writing its pid.
  const std::string sleeper = script(dir, "sleeper", "sleep 600 &\necho $! >> \"$1\"\necho $$ >> \"$1\"\nwait\n");
  enum class End { Killed, Terminated, Exited };
  for (const End end : {End::Killed, End::Terminated, End::Exited}) {
    SCOPED_TRACE(static_cast<int>(end));
    const fs::path pids = dir / ("pids-" + std::to_string(static_cast<int>(end)));
    // A program of its own that starts the sleeper and ends while it runs.
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
      auto child = process::spawn({sleeper, pids.string()}, {});
      if (!child || pids_in(pids, 2).empty()) ::_exit(3);
      if (end == End::Exited) std::exit(0);
      ::pause();
      ::_exit(4);
    }
    const auto started = pids_in(pids, 2);
    ASSERT_EQ(started.size(), 2U);
    if (end != End::Exited) ::kill(program, end == End::Killed ? SIGKILL : SIGTERM);
    const int status = wait_for_program(program);
    const pid_t grandchild = started[0], child = started[1];
    switch (end) {
      case End::Killed:
        // Nothing of the program ran: the parent-death signal ends the child itself.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        EXPECT_TRUE(ends_soon(child)) << "the child outlived a killed program";
        ::kill(grandchild, SIGKILL);
        break;
      case End::Terminated:
        // The program still ends by its signal, and the child's whole group before it.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
        EXPECT_TRUE(ends_soon(child)) << "the child outlived a terminated program";
        EXPECT_TRUE(ends_soon(grandchild)) << "the child's group outlived a terminated program";
        break;
      case End::Exited:
        // (Its exit code is not looked at: a leak checker may add one of its own at exit.)
        EXPECT_TRUE(WIFEXITED(status)) << status;
        EXPECT_TRUE(ends_soon(child)) << "the child outlived the program's exit";
        EXPECT_TRUE(ends_soon(grandchild)) << "the child's group outlived the program's exit";
        break;
    }
    for (const pid_t pid : started) ::kill(pid, SIGKILL);
  }
}

TEST(ProcessRun, ACopyOfTheProgramThatExitsLeavesTheProgramsChildrenAlone) {
  qrv_test::TempDir dir;
  qrv_test::write_file(dir / "held", "kept");
  auto child = process::spawn({"sleep", "600"}, {});
  ASSERT_TRUE(child.has_value());
  auto held = process::RemoveOnExit::hold(dir.path().string(), "held");
  ASSERT_TRUE(held.has_value());
  // A copy made by fork() inherits the tables of what ends with the program.
  const pid_t copy = ::fork();
  ASSERT_GE(copy, 0);
  if (copy == 0) std::exit(0);
  const int status = wait_for_program(copy);
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_FALSE(process_gone(child->pid())) << "the copy's exit ended the program's child";
  EXPECT_EQ(qrv_test::read_file(dir / "held"), "kept");
  child->kill_group();
  EXPECT_TRUE(ends_soon(child->pid()));
}

TEST(ProcessRun, HeldFilesAreRemovedWhenTheProgramIsStopped) {
  qrv_test::TempDir dir;
  const pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    qrv_test::write_file(dir / "held.part", "partial");
    qrv_test::write_file(dir / "released.part", "kept");
    auto held = process::RemoveOnExit::hold(dir.path().string(), "held.part");
    { auto released = process::RemoveOnExit::hold(dir.path().string(), "released.part"); }
    if (!held) ::_exit(3);
    qrv_test::write_file(dir / "ready", "");
    ::pause();
    ::_exit(4);
  }
  for (int tries = 0; tries < 500 && !fs::exists(dir / "ready"); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(program, SIGTERM);
  const int status = wait_for_program(program);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_FALSE(fs::exists(dir / "held.part"));
  EXPECT_EQ(qrv_test::read_file(dir / "released.part"), "kept");
  EXPECT_FALSE(process::RemoveOnExit::hold(dir.path().string(), "a/b").has_value());
  EXPECT_FALSE(process::RemoveOnExit::hold(dir.path().string(), std::string(300, 'x')).has_value());
}

}  // namespace
