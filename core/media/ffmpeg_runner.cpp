// The FFmpeg runner: one prepared command line to its end, its error output drained on a
// thread of its own, the output written under a hidden temporary name and placed through the
// output guard only after a run that succeeded and wrote something.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/files/files.h"
#include "core/media/ffmpeg.h"
#include "core/media/image.h"
#include "core/media/media_internal.h"
#include "core/util/text.h"

namespace corvane::media {

namespace {

// How often the token is looked at while the child runs; its end is noticed at once.
constexpr auto kPollInterval = std::chrono::milliseconds(100);
constexpr std::string_view kTemporaryPrefix = ".qrv-ffmpeg-";
constexpr std::size_t kTemporaryHexDigits = 16;  // 8 random bytes
// A temporary whose lock nobody holds belongs to a run that was killed. The age covers the
// moment between its creation and its lock, and FFmpeg writes to a live one all the time.
constexpr std::chrono::seconds kAbandonedAfter{10};
// After the child has ended, how long the reader may still wait for the end of the error
// pipe. FFmpeg closes it as it exits; only a descendant that left the process group and kept
// the pipe open makes the wait run out, and the text read by then is used.
constexpr auto kReaderGrace = std::chrono::seconds(2);
constexpr std::size_t kDiagnosticLines = 6;
constexpr std::string_view kDiskFull = "No space left on device";

std::string cancelled_text(std::string_view label) { return std::string(label) + " cancelled by operator"; }

// The temporary's name: ".qrv-ffmpeg-" + hex, then the output's extension, so that FFmpeg
// guesses the same container from it as from the output's own name. The prefix is the
// runner's own: only the runner locks its temporaries, so only its names may be swept.
std::string temporary_name(std::string_view target_name, std::string_view random_hex) {
  std::string name = std::string(kTemporaryPrefix) + std::string(random_hex);
  if (const auto extension = path_extension(target_name)) name += "." + *extension;
  return name;
}

// What the reader thread shares with the run: its text once it has ended. The thread holds
// its own reference, so nothing it touches lives on the caller's stack.
struct ReaderState {
  std::string bytes;
  bool failed = false;  // ended abnormally: the text counts as empty
  std::promise<void> finished;
};

// Reads `fd` to its end (or until `wake_fd` becomes readable, or a read fails), then closes
// `fd`. The wake pipe belongs to the run, which closes both its ends after the join: a write
// to a pipe whose reading end is closed would raise SIGPIPE.
void drain_error_pipe(int fd, int wake_fd, const std::shared_ptr<ReaderState>& state) {
  try {
    char buffer[1 << 16];
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    for (;;) {
      const int ready = ::poll(fds, 2, -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents != 0) break;
      if (fds[0].revents == 0) continue;
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) break;
      state->bytes.append(buffer, static_cast<std::size_t>(got));
    }
  } catch (...) {
    state->failed = true;
  }
  ::close(fd);
  state->finished.set_value();
}

// The reader thread of one run. stop() ends the reading early; join() waits for it.
class ErrorReader {
 public:
  static CoreResult<std::unique_ptr<ErrorReader>> start(int fd) {
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) {
      const int error = errno;
      ::close(fd);
      return std::unexpected(CoreError::Io("Failed to spawn ffmpeg: " + os_error_text(error)));
    }
    auto reader = std::unique_ptr<ErrorReader>(new ErrorReader(wake[0], wake[1]));
    auto state = reader->state_;
    try {
      reader->thread_ = std::thread([fd, wake_read = wake[0], state] { drain_error_pipe(fd, wake_read, state); });
    } catch (const std::system_error& failure) {
      ::close(fd);
      return std::unexpected(CoreError::Io("Failed to spawn ffmpeg: " + os_error_text(failure.code())));
    }
    return reader;
  }

  ErrorReader(const ErrorReader&) = delete;
  ErrorReader& operator=(const ErrorReader&) = delete;
  ~ErrorReader() {
    stop();
    join();
    ::close(wake_read_);
    ::close(wake_write_);
  }

  void stop() {
    if (stopped_) return;
    stopped_ = true;
    const char byte = 0;
    while (::write(wake_write_, &byte, 1) < 0 && errno == EINTR) {
    }
  }

  // Waits up to `grace` for the pipe's end, then stops the reading; the text read (empty when
  // the thread failed or the bytes are not UTF-8).
  std::string finish(std::chrono::milliseconds grace) {
    if (finished_.wait_for(grace) != std::future_status::ready) stop();
    join();
    if (state_->failed || !util::is_valid_utf8(state_->bytes)) return {};
    return std::move(state_->bytes);
  }

 private:
  ErrorReader(int wake_read, int wake_write)
      : wake_read_(wake_read),
        wake_write_(wake_write),
        state_(std::make_shared<ReaderState>()),
        finished_(state_->finished.get_future()) {}

  void join() {
    if (thread_.joinable()) thread_.join();
  }

  int wake_read_;
  int wake_write_;
  std::shared_ptr<ReaderState> state_;
  std::future<void> finished_;
  std::thread thread_;
  bool stopped_ = false;
};

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  std::string out;
  std::size_t at = 0;
  for (std::size_t found; (found = text.find(from, at)) != std::string::npos; at = found + from.size()) {
    out.append(text, at, found - at);
    out += to;
  }
  out.append(text, at);
  return out;
}

// True when nobody holds the lock of the temporary `name` in `folder_fd`: its run has ended.
bool is_abandoned(int folder_fd, std::string_view name) {
  const std::string own(name);
  const files::UniqueFd fd(::openat(folder_fd, own.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return false;
  struct stat facts {};
  if (::fstat(fd.get(), &facts) != 0 || !S_ISREG(facts.st_mode)) return false;
  return ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
}

// Removes the temporaries that killed runs left in `folder`; failures are passed over (the
// folder is the output's, and a leftover that stays does no harm).
void remove_abandoned_temporaries(const std::string& folder) {
  const files::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return;
  const int folder_fd = fd.get();
  (void)files::remove_stale_temporaries(
      folder_fd,
      [folder_fd](std::string_view name) { return is_ffmpeg_temporary_name(name) && is_abandoned(folder_fd, name); },
      kAbandonedAfter);
}

}  // namespace

std::expected<std::optional<int>, int> FfmpegChild::wait_exit(std::chrono::milliseconds timeout) {
  std::this_thread::sleep_for(timeout);
  return poll_exit();
}

bool is_ffmpeg_temporary_name(std::string_view name) {
  if (!name.starts_with(kTemporaryPrefix)) return false;
  name.remove_prefix(kTemporaryPrefix.size());
  if (name.size() < kTemporaryHexDigits) return false;
  for (const char c : name.substr(0, kTemporaryHexDigits)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  name.remove_prefix(kTemporaryHexDigits);
  return name.empty() || (name.size() > 1 && name.front() == '.');
}

CoreError output_error(int error, const OutputTexts& texts, std::string_view step) {
  if (error == kOutputIsSource && !texts.same_path.empty()) return CoreError::Media(std::string(texts.same_path));
  return CoreError::from_errno(error, std::string(step) + "'" + util::lossy_utf8(texts.output_path) + "': ");
}

std::string ffmpeg_diagnostics(std::string_view stderr_text) {
  std::vector<std::string_view> kept;
  std::size_t at = 0;
  while (at <= stderr_text.size()) {
    const std::size_t end = stderr_text.find('\n', at);
    std::string_view line = stderr_text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!util::is_unicode_space_only(line)) kept.push_back(line);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  if (kept.empty()) return "no diagnostic output";
  const std::size_t first = kept.size() > kDiagnosticLines ? kept.size() - kDiagnosticLines : 0;
  std::string joined;
  for (std::size_t index = first; index < kept.size(); ++index) {
    if (index > first) joined += " | ";
    joined += kept[index];
  }
  return shown_text(joined);
}

CoreResult<void> run_ffmpeg_job(const FfmpegEnv& env, const std::string& program, std::vector<std::string> arguments,
                                const std::string& output_path, std::stop_token cancel, std::string_view label) {
  if (cancel.stop_requested()) return std::unexpected(CoreError::JobCancelled(cancelled_text(label)));
  const OutputTexts texts{output_path, {}};
  auto guard = files::OutputGuard::make(output_path);
  if (!guard) return std::unexpected(output_error(guard.error(), texts));
  return run_ffmpeg_job(env, program, std::move(arguments), *guard, texts, std::move(cancel), label);
}

CoreResult<void> run_ffmpeg_job(const FfmpegEnv& env, const std::string& program, std::vector<std::string> arguments,
                                const files::OutputGuard& guard, const OutputTexts& texts, std::stop_token cancel,
                                std::string_view label) {
  if (cancel.stop_requested()) return std::unexpected(CoreError::JobCancelled(cancelled_text(label)));
  remove_abandoned_temporaries(guard.folder());

  // FFmpeg writes a hidden file beside the output; the user's file at the output path stays as
  // it is until that file is complete and replaces it in one rename.
  files::OutputOptions output_options;
  output_options.unnamed = false;  // FFmpeg opens the file by its name
  output_options.through_link = true;
  output_options.naming.make = temporary_name;
  output_options.guard = &guard;
  auto output = files::AtomicOutput::create(guard.path(), output_options);
  if (!output) return std::unexpected(output_error(output.error(), texts));
  // Absolute, like every path FFmpeg is given.
  std::error_code ignored;
  const std::filesystem::path folder = std::filesystem::absolute(output->folder_text(), ignored);
  const std::string folder_text = folder.empty() ? output->folder_text() : folder.native();
  const std::string temporary = util::join(folder_text, output->temp_name());
  {
    // The name FFmpeg gets must reach the file just made, not another one.
    struct stat by_name {}, made {};
    if (::stat(temporary.c_str(), &by_name) != 0 || ::fstat(output->fd(), &made) != 0 ||
        by_name.st_dev != made.st_dev || by_name.st_ino != made.st_ino) {
      return std::unexpected(CoreError::Io("Failed to create output file '" + util::lossy_utf8(texts.output_path) +
                                           "': its temporary file was not found at '" + util::lossy_utf8(temporary) +
                                           "'"));
    }
  }
  // The lock tells a later run that this temporary is in use; it goes when this process does.
  (void)::flock(output->fd(), LOCK_EX | LOCK_NB);
  const std::shared_ptr<void> held = env.remove_on_stop ? env.remove_on_stop(folder_text, output->temp_name()) : nullptr;

  std::vector<std::string> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(program);
  for (auto& argument : arguments) argv.push_back(std::move(argument));
  argv.push_back("file:" + temporary);

  auto child = env.start(argv);
  if (!child) return std::unexpected(CoreError::Io("Failed to spawn ffmpeg: " + os_error_text(child.error())));
  auto reader = ErrorReader::start((*child)->take_stderr());
  if (!reader) {
    (*child)->kill();
    return std::unexpected(reader.error());
  }

  int exit_code = 0;
  for (;;) {
    if (cancel.stop_requested()) {
      // The group dies with the child, so the pipe closes and the reader ends; stopping it as
      // well covers a descendant that left the group.
      (*child)->kill();
      (*reader)->stop();
      (void)(*reader)->finish(std::chrono::milliseconds(0));
      return std::unexpected(CoreError::JobCancelled(cancelled_text(label)));
    }
    auto status = (*child)->wait_exit(kPollInterval);
    if (!status) {
      (*child)->kill();
      (*reader)->stop();
      (void)(*reader)->finish(std::chrono::milliseconds(0));
      return std::unexpected(CoreError::Io("Error monitoring FFmpeg: " + os_error_text(status.error())));
    }
    if (status->has_value()) {
      exit_code = **status;
      break;
    }
  }
  std::string error_text = (*reader)->finish(std::chrono::duration_cast<std::chrono::milliseconds>(kReaderGrace));
  // The hidden name means nothing to the user: FFmpeg's lines name the output instead.
  error_text = replace_all(std::move(error_text), argv.back(), ffmpeg_path_argument(texts.output_path));

  // FFmpeg exits 0 when the disk fills while it closes the file (the index or the header is
  // never written); its error output is the only sign, and such a file must replace nothing.
  if (exit_code != 0 || error_text.find(kDiskFull) != std::string::npos) {
    return std::unexpected(CoreError::Media("FFmpeg " + std::string(label) + " failed (exit code " +
                                            std::to_string(exit_code) + "): " + ffmpeg_diagnostics(error_text)));
  }
  struct stat written {};
  if (::stat(temporary.c_str(), &written) != 0 || !S_ISREG(written.st_mode) || written.st_size == 0) {
    return std::unexpected(CoreError::Media("FFmpeg reported success but produced no output file at " +
                                            shown_text(util::lossy_utf8(texts.output_path))));
  }
  if (texts.check_output) {
    if (auto checked = texts.check_output(temporary); !checked) return std::unexpected(checked.error());
  }
  if (auto placed = output->commit(
          files::CommitOptions{.replace = true, .flush = files::Flush::Data, .keep_mode = true, .keep_owner = true});
      !placed) {
    return std::unexpected(output_error(placed.error(), texts, "Failed to place output file "));
  }
  return {};
}

}  // namespace corvane::media
