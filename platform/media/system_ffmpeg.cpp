/*
 * Fills an FfmpegEnv with functions built on the process wrapper and system discovery. A child
 * that needs watching goes through start, which returns a SystemChild to poll, wait for or kill;
 * run_captured instead blocks and returns both outputs as text. Dropping a SystemChild that still
 * runs kills its process group.
 */
#include "platform/media/system_ffmpeg.h"

#include <cerrno>

#include "core/error/error.h"
#include "platform/discovery/system_discovery.h"
#include "platform/process/process.h"

namespace corvane::platform::media {

namespace {

class SystemChild final : public corvane::media::FfmpegChild {
 public:
  explicit SystemChild(process::Child child) : child_(std::move(child)) {}

  int take_stderr() override { return child_.take_stderr(); }

  std::expected<std::optional<int>, int> poll_exit() override { return wait_exit(std::chrono::milliseconds(0)); }

  std::expected<std::optional<int>, int> wait_exit(std::chrono::milliseconds timeout) override {
    const auto status = child_.wait_for(timeout);
    if (!status) return std::unexpected(status.error());
    std::optional<int> code;
    // An exit with 3 gives 3 and a death by SIGKILL gives -1; nullopt is left to mean still
    // running.
    if (*status) code = (*status)->signal != 0 ? -1 : (*status)->exit_code;
    return code;
  }

  void kill() override { child_.kill_group(); }

 private:
  process::Child child_;
};

}  // namespace

corvane::media::FfmpegEnv system_ffmpeg_env() {
  corvane::media::FfmpegEnv env;
  env.detect = [] { return corvane::discovery::detect_ffmpeg(discovery::system_discovery_env()); };
  env.start = [](const std::vector<std::string>& argv)
      -> std::expected<std::unique_ptr<corvane::media::FfmpegChild>, int> {
    process::SpawnOptions options;
    // Standard output goes to the null device; whoever takes this pipe must keep reading it, or a
    // full pipe stalls the child.
    options.capture_stderr = true;
    auto spawned = process::spawn(argv, options);
    if (!spawned) return std::unexpected(spawned.error());
    return std::make_unique<SystemChild>(std::move(*spawned));
  };
  env.run_captured = [](const std::vector<std::string>& argv, std::optional<std::chrono::milliseconds> time_limit) {
    process::RunOptions options;
    options.time_limit = time_limit;
    auto result = process::run(argv, options);
    corvane::media::CapturedRun out;
    out.started = result.started;
    out.timed_out = result.timed_out;
    // A run that never started also ends up with -1, so started has to be read first.
    out.exit_code = result.signal != 0 ? -1 : result.exit_code;
    out.stdout_text = std::move(result.stdout_text);
    out.stderr_text = std::move(result.stderr_text);
    // The system's text with its number, like every other I/O error the user sees.
    out.error = result.error_number != 0 ? os_error_text(result.error_number) : std::move(result.error);
    return out;
  };
  env.stamp = [](const std::string& path) { return corvane::discovery::executable_stamp(path); };
  env.remove_on_stop = [](const std::string& folder, const std::string& name) -> std::shared_ptr<void> {
    auto held = process::RemoveOnExit::hold(folder, name);
    if (!held) return nullptr;
    // Destroying the last copy of the pointer frees the slot and leaves the file in place.
    return std::make_shared<process::RemoveOnExit>(std::move(*held));
  };
  return env;
}

}  // namespace corvane::platform::media
