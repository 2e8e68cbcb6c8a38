// Child processes: started from an argument vector (never through a shell), standard input
// from the null device, standard output and error captured together by poll so that neither
// pipe can fill up and stall the child. The child inherits no descriptor of this program but
// 0-2, starts with no signal blocked, and leads a process group of its own.
//
// Children end with the program. Each child gets SIGKILL as its parent-death signal, so it
// dies when this program dies in any way (SIGKILL included). While a child runs, its process
// group is registered: when the program is ended by SIGTERM, SIGINT, SIGHUP or SIGQUIT (where
// their disposition was the default) or calls exit(), every registered group is killed and
// every file held by RemoveOnExit is removed, before the program ends as it would have. The
// parent-death signal follows the thread that started the child: start and wait for a child
// on one thread (every caller here does) or it dies when its starting thread ends.
//
// An optional time limit kills the whole group when the child runs too long (also after it
// closed its outputs).
//
// Thread contract: run() blocks the calling thread until the child has ended; calls on
// different threads are independent. A Child is used by one thread at a time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::platform::process {

struct RunOptions {
  // Environment changes on top of the current environment (value nullopt removes the variable).
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
  std::optional<std::chrono::milliseconds> time_limit;
  std::optional<std::string> working_directory;
};

struct RunResult {
  bool started = false;    // false: the program could not be started (error holds why)
  bool timed_out = false;  // the time limit ran out and the child was killed
  int exit_code = -1;      // the exit status; -1 when killed by a signal
  int signal = 0;          // the signal that ended the child, 0 when it exited
  std::string stdout_text;
  std::string stderr_text;
  std::string error;
  int error_number = 0;  // the errno behind `error` when the start failed
};

// argv[0] is the program: a path, or a bare name looked up in PATH. An argument or an
// environment entry holding a NUL cannot be passed (the system call would cut it): EINVAL.
RunResult run(const std::vector<std::string>& argv, const RunOptions& options = {});

// How a child ended.
struct ExitStatus {
  int exit_code = -1;  // -1 when a signal ended it
  int signal = 0;      // 0 when it exited
};

// Options of spawn().
struct SpawnOptions {
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
  std::optional<std::string> working_directory;
  bool capture_stdout = false;  // false: the null device
  bool capture_stderr = false;  // false: the null device
};

class Child;
// A child started but not waited for: the caller reads its pipes and waits for it.
// Standard input is the null device. The errno of the failed start (EINVAL for a NUL in an
// argument, ENOENT for a bare name not found in PATH).
std::expected<Child, int> spawn(const std::vector<std::string>& argv, const SpawnOptions& options);

// A started child, owned: destroying it while the child runs kills the child's group and
// reaps the child.
class Child {
 public:
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  // Also the id of its process group.
  pid_t pid() const { return pid_; }
  // The read ends of the captured outputs (close-on-exec), handed over once; the taker closes
  // them. -1 when not captured or already taken.
  int take_stdout();
  int take_stderr();
  // Waits up to `timeout` for the child's end (zero: only looks); the child is reaped once it
  // has ended. Its status, nullopt while it still runs, the errno when it cannot be asked.
  std::expected<std::optional<ExitStatus>, int> wait_for(std::chrono::milliseconds timeout);
  // Waits for the end, however long it takes.
  std::expected<ExitStatus, int> wait();
  // SIGKILL to the child's whole group, then reaps the child; failures are ignored.
  void kill_group();

 private:
  friend std::expected<Child, int> spawn(const std::vector<std::string>&, const SpawnOptions&);
  Child(pid_t pid, int pidfd, int stdout_fd, int stderr_fd);
  void reap(int flags);
  void release();

  pid_t pid_ = -1;
  int pidfd_ = -1;  // readable once the child has ended; -1 where the kernel has none
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  bool reaped_ = true;
  ExitStatus status_;
};

// Removes the file `name` in `folder` when the program is ended by one of the signals above
// or exits while the value lives (a temporary that a child writes). Releasing it (destroying
// it) forgets the file. Holds at most a fixed number of files; nothing is held when the table
// is full, the name is longer than a file name may be, or the folder cannot be opened.
class RemoveOnExit {
 public:
  static std::optional<RemoveOnExit> hold(const std::string& folder, std::string_view name);
  RemoveOnExit(RemoveOnExit&& other) noexcept : slot_(std::exchange(other.slot_, -1)) {}
  RemoveOnExit& operator=(RemoveOnExit&&) = delete;
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;
  ~RemoveOnExit();

 private:
  explicit RemoveOnExit(int slot) : slot_(slot) {}
  int slot_ = -1;
};

}  // namespace corvane::platform::process
