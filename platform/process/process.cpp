#include "platform/process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

extern char** environ;

namespace corvane::platform::process {
namespace {

// ---- What ends with the program ----------------------------------------------------------
// Fixed tables, so that a signal handler can walk them without allocating or locking. Each
// entry names the process that made it: a copy of this program made by fork() (a test's
// helper) inherits the tables, and must not end the children or remove the files of the
// program it was copied from.

constexpr int kGroupSlots = 256;
// The owner's pid in the high half, the group's id in the low half; 0 when free.
std::atomic<std::uint64_t> g_groups[kGroupSlots];

std::uint64_t group_entry(pid_t owner, pid_t pgid) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(owner)) << 32) | static_cast<std::uint32_t>(pgid);
}

constexpr int kFileSlots = 64;
constexpr std::size_t kNameBytes = 256;  // NAME_MAX and its NUL
struct FileSlot {
  std::atomic<int> state{0};  // 0 free, 1 being filled or emptied, 2 held
  pid_t owner = 0;
  int folder_fd = -1;
  char name[kNameBytes] = {};
};
FileSlot g_files[kFileSlots];

// Kills every group this process registered and removes every file it holds.
// Async-signal-safe.
void end_what_the_program_started() noexcept {
  const pid_t self = ::getpid();
  for (auto& group : g_groups) {
    const std::uint64_t entry = group.load(std::memory_order_acquire);
    const auto owner = static_cast<pid_t>(entry >> 32);
    const auto pgid = static_cast<pid_t>(entry & 0xffffffffU);
    if (entry != 0 && owner == self && pgid > 0) ::kill(-pgid, SIGKILL);
  }
  for (auto& file : g_files) {
    if (file.state.load(std::memory_order_acquire) == 2 && file.owner == self) {
      (void)::unlinkat(file.folder_fd, file.name, 0);
    }
  }
}

void on_termination_signal(int signal_number) {
  const int saved = errno;
  end_what_the_program_started();
  errno = saved;
  // The handler was reset on entry (SA_RESETHAND): once it returns, the signal raised again
  // ends the program as it would have ended without us.
  ::raise(signal_number);
}

void install_termination_cleanup() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
      struct sigaction current {};
      if (::sigaction(signal_number, nullptr, &current) != 0) continue;
      // A handler of the program's own, or an ignored signal, is left as it is.
      if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
      struct sigaction ours {};
      ours.sa_handler = on_termination_signal;
      ours.sa_flags = SA_RESETHAND;
      sigfillset(&ours.sa_mask);
      ::sigaction(signal_number, &ours, nullptr);
    }
    std::atexit(end_what_the_program_started);
  });
}

void register_group(pid_t pgid) {
  const std::uint64_t entry = group_entry(::getpid(), pgid);
  for (auto& group : g_groups) {
    std::uint64_t free_slot = 0;
    if (group.compare_exchange_strong(free_slot, entry, std::memory_order_acq_rel)) return;
  }
  // Full: the child still dies with the program through its parent-death signal.
}

void forget_group(pid_t pgid) {
  const std::uint64_t entry = group_entry(::getpid(), pgid);
  for (auto& group : g_groups) {
    std::uint64_t expected = entry;
    if (group.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) return;
  }
}

// ---- Starting a child --------------------------------------------------------------------

struct Pipe {
  int read = -1;
  int write = -1;
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
  void close_all() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
    read = write = -1;
  }
};

std::vector<std::string> build_environment(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& changes) {
  std::map<std::string, std::string> merged;
  for (char** entry = environ; entry && *entry; entry++) {
    std::string text(*entry);
    const auto eq = text.find('=');
    if (eq == std::string::npos) continue;
    merged[text.substr(0, eq)] = text.substr(eq + 1);
  }
  for (const auto& [name, value] : changes) {
    if (value) {
      merged[name] = *value;
    } else {
      merged.erase(name);
    }
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : merged) out.push_back(name + "=" + value);
  return out;
}

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The file a bare name runs, searched along this program's PATH as execvp would.
std::expected<std::string, int> resolve_program(const std::string& name) {
  if (name.empty()) return std::unexpected(ENOENT);
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/local/bin:/bin:/usr/bin";
  int failure = ENOENT;
  for (;;) {
    const auto colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    const std::string candidate = (folder.empty() ? std::string(".") : std::string(folder)) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (errno == EACCES) failure = EACCES;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::unexpected(failure);
}

// A descriptor numbered 3 or above (so that the child's dup2 onto 0-2 cannot overwrite it).
int above_standard(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

// Everything the child needs, prepared before the fork: the child only makes system calls.
struct ChildPlan {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* working_directory = nullptr;
  int standard[3] = {-1, -1, -1};  // what becomes 0, 1 and 2
  int report_fd = -1;              // the errno of a failed start goes here
  pid_t parent = -1;
  int max_fd = 1024;
};

[[noreturn]] void fail_in_child(const ChildPlan& plan) {
  const int error = errno;
  (void)!::write(plan.report_fd, &error, sizeof error);
  ::_exit(127);
}

[[noreturn]] void run_child(const ChildPlan& plan) {
  // The program's handlers mean nothing in the child; between here and the exec a signal
  // must not run them (they would end this program's children and remove its files).
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    struct sigaction current {};
    if (::sigaction(signal_number, nullptr, &current) != 0) continue;
    if ((current.sa_flags & SA_SIGINFO) == 0 && (current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN)) {
      continue;
    }
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    ::sigaction(signal_number, &plain, nullptr);
  }
  if (::setpgid(0, 0) != 0) fail_in_child(plan);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_in_child(plan);
  // The parent may have died before the line above: then nothing would ever signal us.
  if (::getppid() != plan.parent) ::_exit(127);
  for (int target = 0; target < 3; ++target) {
    if (::dup2(plan.standard[target], target) < 0) fail_in_child(plan);
  }
  if (plan.working_directory != nullptr && ::chdir(plan.working_directory) != 0) fail_in_child(plan);
  // Nothing of this program but 0-2 reaches the child: a descriptor opened elsewhere without
  // O_CLOEXEC (the database, the web view's sockets, another thread's pipes) would otherwise
  // stay open in it for as long as it runs. The report pipe is close-on-exec.
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd < plan.max_fd; ++fd) {
      if (fd != plan.report_fd) ::close(fd);
    }
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(plan.program, plan.argv, plan.envp);
  fail_in_child(plan);
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
  }
#endif
  return -1;
}

ExitStatus status_of(int status) {
  ExitStatus out;
  if (WIFEXITED(status)) {
    out.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    out.signal = WTERMSIG(status);
  }
  return out;
}

}  // namespace

// ---- Child ---------------------------------------------------------------------------------

Child::Child(pid_t pid, int pidfd, int stdout_fd, int stderr_fd)
    : pid_(pid), pidfd_(pidfd), stdout_fd_(stdout_fd), stderr_fd_(stderr_fd), reaped_(false) {}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      stdout_fd_(std::exchange(other.stdout_fd_, -1)),
      stderr_fd_(std::exchange(other.stderr_fd_, -1)),
      reaped_(std::exchange(other.reaped_, true)),
      status_(other.status_) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
    stdout_fd_ = std::exchange(other.stdout_fd_, -1);
    stderr_fd_ = std::exchange(other.stderr_fd_, -1);
    reaped_ = std::exchange(other.reaped_, true);
    status_ = other.status_;
  }
  return *this;
}

Child::~Child() { release(); }

void Child::release() {
  if (!reaped_) kill_group();
  for (int* fd : {&pidfd_, &stdout_fd_, &stderr_fd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

int Child::take_stdout() { return std::exchange(stdout_fd_, -1); }
int Child::take_stderr() { return std::exchange(stderr_fd_, -1); }

// The child's group is forgotten while the ended child is still a zombie (WNOWAIT), so its
// id cannot have gone to another process when a handler kills the registered groups.
void Child::reap(int flags) {
  siginfo_t info {};
  int rc;
  do {
    rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | flags);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 || info.si_pid != pid_) return;  // still running (WNOHANG), or not ours to wait for
  forget_group(pid_);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  status_ = status_of(status);
  reaped_ = true;
}

std::expected<std::optional<ExitStatus>, int> Child::wait_for(std::chrono::milliseconds timeout) {
  if (reaped_) return status_;
  if (timeout.count() > 0) {
    if (pidfd_ >= 0) {
      pollfd ready{pidfd_, POLLIN, 0};
      while (::poll(&ready, 1, static_cast<int>(std::min<std::int64_t>(timeout.count(), 1 << 30))) < 0 &&
             errno == EINTR) {
      }
    } else {
      // No pidfd: look every 10 ms until the time is up.
      const auto deadline = std::chrono::steady_clock::now() + timeout;
      for (;;) {
        siginfo_t info {};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | WNOHANG) != 0 && errno != EINTR) break;
        if (info.si_pid == pid_ || std::chrono::steady_clock::now() >= deadline) break;
        ::usleep(10'000);
      }
    }
  }
  siginfo_t info {};
  int rc;
  do {
    rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | WNOHANG);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::unexpected(errno);
  if (info.si_pid != pid_) return std::optional<ExitStatus>{};
  reap(0);
  if (!reaped_) return std::unexpected(ECHILD);
  return status_;
}

std::expected<ExitStatus, int> Child::wait() {
  if (!reaped_) reap(0);
  if (!reaped_) return std::unexpected(errno != 0 ? errno : ECHILD);
  return status_;
}

void Child::kill_group() {
  if (reaped_) return;
  ::kill(-pid_, SIGKILL);
  reap(0);
  if (!reaped_) {
    // Someone else reaped it: the group cannot be ours any longer.
    forget_group(pid_);
    reaped_ = true;
  }
}

// ---- spawn ---------------------------------------------------------------------------------

std::expected<Child, int> spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty()) return std::unexpected(EINVAL);
  for (const auto& argument : argv) {
    if (holds_nul(argument)) return std::unexpected(EINVAL);
  }
  auto env_strings = build_environment(options.environment);
  for (const auto& entry : env_strings) {
    if (holds_nul(entry)) return std::unexpected(EINVAL);
  }
  if (options.working_directory && holds_nul(*options.working_directory)) return std::unexpected(EINVAL);
  auto program = resolve_program(argv[0]);
  if (!program) return std::unexpected(program.error());
  install_termination_cleanup();

  Pipe out, err, report;
  int null_in = -1, null_out = -1;
  const auto close_everything = [&] {
    out.close_all();
    err.close_all();
    report.close_all();
    if (null_in >= 0) ::close(null_in);
    if (null_out >= 0) ::close(null_out);
  };
  if ((options.capture_stdout && !out.open()) || (options.capture_stderr && !err.open()) || !report.open()) {
    const int failure = errno;
    close_everything();
    return std::unexpected(failure);
  }
  null_in = above_standard(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  null_out = above_standard(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  out.write = above_standard(out.write);
  err.write = above_standard(err.write);
  report.write = above_standard(report.write);
  if (null_in < 0 || null_out < 0 || (options.capture_stdout && out.write < 0) ||
      (options.capture_stderr && err.write < 0) || report.write < 0) {
    const int failure = errno != 0 ? errno : EMFILE;
    close_everything();
    return std::unexpected(failure);
  }

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (auto& e : env_strings) env.push_back(e.data());
  env.push_back(nullptr);

  ChildPlan plan;
  plan.program = program->c_str();
  plan.argv = args.data();
  plan.envp = env.data();
  plan.working_directory = options.working_directory ? options.working_directory->c_str() : nullptr;
  plan.standard[0] = null_in;
  plan.standard[1] = options.capture_stdout ? out.write : null_out;
  plan.standard[2] = options.capture_stderr ? err.write : null_out;
  plan.report_fd = report.write;
  plan.parent = ::getpid();
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    plan.max_fd = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
  }

  // No handler of this program may run in the child before it has reset them.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  const pid_t pid = ::fork();
  if (pid == 0) run_child(plan);
  const int fork_error = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);

  ::close(report.write);
  report.write = -1;
  for (int* fd : {&out.write, &err.write, &null_in, &null_out}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  if (pid < 0) {
    close_everything();
    return std::unexpected(fork_error);
  }
  // The group is registered before the exec is confirmed: a failed start is reaped below.
  register_group(pid);
  int child_error = 0;
  ssize_t got;
  do {
    got = ::read(report.read, &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  report.close_all();
  Child child(pid, open_pidfd(pid), out.read, err.read);
  if (got > 0) {
    // The exec failed; the child has exited with 127.
    (void)child.wait();
    return std::unexpected(child_error != 0 ? child_error : ENOEXEC);
  }
  return child;
}

// ---- run -----------------------------------------------------------------------------------

RunResult run(const std::vector<std::string>& argv, const RunOptions& options) {
  RunResult result;
  if (argv.empty()) {
    result.error = "empty argument vector";
    return result;
  }
  SpawnOptions spawn_options;
  spawn_options.environment = options.environment;
  spawn_options.working_directory = options.working_directory;
  spawn_options.capture_stdout = spawn_options.capture_stderr = true;
  auto spawned = spawn(argv, spawn_options);
  if (!spawned) {
    result.error = std::strerror(spawned.error());
    result.error_number = spawned.error();
    return result;
  }
  Child& child = *spawned;
  result.started = true;

  const bool limited = options.time_limit.has_value();
  const auto deadline = std::chrono::steady_clock::now() + options.time_limit.value_or(std::chrono::milliseconds(0));
  const auto left = [&] {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
  };
  pollfd fds[2] = {{child.take_stdout(), POLLIN, 0}, {child.take_stderr(), POLLIN, 0}};
  std::string* sinks[2] = {&result.stdout_text, &result.stderr_text};
  int open_streams = 2;
  char buffer[65536];
  while (open_streams > 0) {
    int timeout_ms = -1;
    if (limited) {
      if (left().count() <= 0) {
        result.timed_out = true;
        break;
      }
      timeout_ms = static_cast<int>(left().count());
    }
    const int ready = ::poll(fds, 2, timeout_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; i++) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        open_streams--;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }

  // A child that closed its outputs early may still be running: the time limit holds for it too.
  std::optional<ExitStatus> status;
  if (!result.timed_out) {
    if (limited) {
      auto waited = child.wait_for(left());
      if (waited && *waited) status = **waited;
      if (!waited || !*waited) result.timed_out = waited.has_value();
    } else if (auto waited = child.wait()) {
      status = *waited;
    }
  }
  if (result.timed_out) {
    child.kill_group();
    status = child.wait().value_or(ExitStatus{});
  }
  if (status) {
    result.exit_code = status->exit_code;
    result.signal = status->signal;
  }
  return result;
}

// ---- RemoveOnExit --------------------------------------------------------------------------

std::optional<RemoveOnExit> RemoveOnExit::hold(const std::string& folder, std::string_view name) {
  if (name.empty() || name.size() >= kNameBytes || holds_nul(name) || holds_nul(folder) ||
      name.find('/') != std::string_view::npos) {
    return std::nullopt;
  }
  install_termination_cleanup();
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  for (int slot = 0; slot < kFileSlots; ++slot) {
    int free_slot = 0;
    if (!g_files[slot].state.compare_exchange_strong(free_slot, 1, std::memory_order_acq_rel)) continue;
    g_files[slot].owner = ::getpid();
    g_files[slot].folder_fd = fd;
    std::memcpy(g_files[slot].name, name.data(), name.size());
    g_files[slot].name[name.size()] = '\0';
    g_files[slot].state.store(2, std::memory_order_release);
    return RemoveOnExit(slot);
  }
  ::close(fd);
  return std::nullopt;
}

RemoveOnExit::~RemoveOnExit() {
  if (slot_ < 0) return;
  FileSlot& file = g_files[slot_];
  file.state.store(1, std::memory_order_release);
  ::close(file.folder_fd);
  file.folder_fd = -1;
  file.state.store(0, std::memory_order_release);
}

}  // namespace corvane::platform::process
