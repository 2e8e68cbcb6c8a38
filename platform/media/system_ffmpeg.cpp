#include "platform/media/system_ffmpeg.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "core/error/error.h"
#include "platform/discovery/system_discovery.h"
#include "platform/process/process.h"

namespace corvane::platform::media {

namespace {

class SystemChild final : public corvane::media::FfmpegChild {
 public:
  explicit SystemChild(process::Spawned spawned) : pid_(spawned.pid), stderr_fd_(spawned.stderr_fd) {}
  SystemChild(const SystemChild&) = delete;
  SystemChild& operator=(const SystemChild&) = delete;
  ~SystemChild() override {
    if (!reaped_) kill();
    if (stderr_fd_ >= 0) ::close(stderr_fd_);
  }

  int take_stderr() override {
    const int fd = stderr_fd_;
    stderr_fd_ = -1;
    return fd;
  }

  std::expected<std::optional<int>, int> poll_exit() override {
    if (reaped_) return exit_code_;
    int status = 0;
    pid_t done = -1;
    do {
      done = ::waitpid(pid_, &status, WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done < 0) return std::unexpected(errno);
    if (done == 0) return std::optional<int>{};
    reaped_ = true;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exit_code_;
  }

  void kill() override {
    if (reaped_) return;
    ::kill(-pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    exit_code_ = -1;
  }

 private:
  pid_t pid_;
  int stderr_fd_;
  bool reaped_ = false;
  std::optional<int> exit_code_;
};

}  // namespace

corvane::media::FfmpegEnv system_ffmpeg_env() {
  corvane::media::FfmpegEnv env;
  env.detect = [] { return corvane::discovery::detect_ffmpeg(discovery::system_discovery_env()); };
  env.start = [](const std::vector<std::string>& argv)
      -> std::expected<std::unique_ptr<corvane::media::FfmpegChild>, int> {
    process::SpawnOptions options;
    options.capture_stderr = true;
    auto spawned = process::spawn(argv, options);
    if (!spawned) return std::unexpected(spawned.error());
    return std::make_unique<SystemChild>(*spawned);
  };
  env.run_captured = [](const std::vector<std::string>& argv) {
    auto result = process::run(argv);
    corvane::media::CapturedRun out;
    out.started = result.started;
    out.exit_code = result.signal != 0 ? -1 : result.exit_code;
    out.stdout_text = std::move(result.stdout_text);
    out.stderr_text = std::move(result.stderr_text);
    // The system's text with its number, like every other I/O error the user sees.
    out.error = result.error_number != 0 ? os_error_text(result.error_number) : std::move(result.error);
    return out;
  };
  return env;
}

}  // namespace corvane::platform::media
