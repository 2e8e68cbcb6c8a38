// Child processes: started from an argument vector with posix_spawn (never through a shell),
// standard input from the null device, standard output and error captured together by poll
// so that neither pipe can fill up and stall the child. The child inherits no descriptor of
// this program but 0-2 and gets a process group of its own. An optional time limit kills that
// whole group when the child runs too long (also after it closed its outputs).
//
// Thread contract: run() blocks the calling thread until the child has ended; calls on
// different threads are independent.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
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

// argv[0] is the program: a path, or a bare name looked up in PATH.
RunResult run(const std::vector<std::string>& argv, const RunOptions& options = {});

// A child started but not waited for: the caller reads its pipes and reaps it.
struct SpawnOptions {
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
  std::optional<std::string> working_directory;
  bool capture_stdout = false;  // false: the null device
  bool capture_stderr = false;  // false: the null device
};
struct Spawned {
  pid_t pid = -1;      // also the id of its process group
  int stdout_fd = -1;  // read ends (close-on-exec), -1 when not captured; owned by the caller
  int stderr_fd = -1;
};
// Standard input is the null device. The errno of the failed start.
std::expected<Spawned, int> spawn(const std::vector<std::string>& argv, const SpawnOptions& options);

}  // namespace corvane::platform::process
