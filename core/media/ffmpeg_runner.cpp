// The FFmpeg runner: one prepared command line to its end, its error output drained on a
// thread of its own, the output written under a hidden temporary name and placed only after a
// run that succeeded and wrote something.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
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

constexpr auto kPollInterval = std::chrono::milliseconds(100);
// After the child has ended, how long the reader may still wait for the end of the error
// pipe. FFmpeg closes it as it exits; only a descendant that left the process group and kept
// the pipe open makes the wait run out, and the text read by then is used.
constexpr auto kReaderGrace = std::chrono::seconds(2);
constexpr std::size_t kDiagnosticLines = 6;

std::string cancelled_text(std::string_view label) { return std::string(label) + " cancelled by operator"; }

// The temporary's name: ".qrv-" + hex, then the output's extension, so that FFmpeg guesses the
// same container from it as from the output's own name.
std::string temporary_name(std::string_view target_name, std::string_view random_hex) {
  std::string name = ".qrv-" + std::string(random_hex);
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

// Sleeps one poll interval, waking early when the token is cancelled.
void wait_one_interval(const std::stop_token& cancel) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  wake.wait_for(lock, cancel, kPollInterval, [] { return false; });
}

}  // namespace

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
  return joined;
}

CoreResult<void> run_ffmpeg_job(const FfmpegEnv& env, const std::string& program, std::vector<std::string> arguments,
                                const std::string& output_path, std::stop_token cancel, std::string_view label) {
  if (cancel.stop_requested()) return std::unexpected(CoreError::JobCancelled(cancelled_text(label)));
  const std::string quoted = "'" + util::lossy_utf8(output_path) + "'";

  // FFmpeg writes a hidden file beside the output; the user's file at the output path stays as
  // it is until that file is complete and replaces it in one rename.
  files::OutputOptions output_options;
  output_options.unnamed = false;  // FFmpeg opens the file by its name
  output_options.through_link = true;
  output_options.naming.make = temporary_name;
  auto output = files::AtomicOutput::create(output_path, output_options);
  if (!output) return std::unexpected(CoreError::from_errno(output.error(), "Failed to create output file " + quoted + ": "));
  // Absolute, like every path FFmpeg is given.
  std::error_code ignored;
  const std::filesystem::path folder = std::filesystem::absolute(output->folder_text(), ignored);
  const std::string temporary =
      util::join(folder.empty() ? output->folder_text() : folder.native(), output->temp_name());
  {
    // The name FFmpeg gets must reach the file just made, not another one.
    struct stat by_name {}, made {};
    if (::stat(temporary.c_str(), &by_name) != 0 || ::fstat(output->fd(), &made) != 0 ||
        by_name.st_dev != made.st_dev || by_name.st_ino != made.st_ino) {
      return std::unexpected(CoreError::Io("Failed to create output file " + quoted +
                                           ": its temporary file was not found at '" + util::lossy_utf8(temporary) +
                                           "'"));
    }
  }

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
    auto status = (*child)->poll_exit();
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
    wait_one_interval(cancel);
  }
  std::string error_text = (*reader)->finish(std::chrono::duration_cast<std::chrono::milliseconds>(kReaderGrace));
  // The hidden name means nothing to the user: FFmpeg's lines name the output instead.
  error_text = replace_all(std::move(error_text), argv.back(), ffmpeg_path_argument(output_path));

  if (exit_code != 0) {
    return std::unexpected(CoreError::Media("FFmpeg " + std::string(label) + " failed (exit code " +
                                            std::to_string(exit_code) + "): " + ffmpeg_diagnostics(error_text)));
  }
  struct stat written {};
  if (::stat(temporary.c_str(), &written) != 0 || !S_ISREG(written.st_mode) || written.st_size == 0) {
    return std::unexpected(
        CoreError::Media("FFmpeg reported success but produced no output file at " + util::lossy_utf8(output_path)));
  }
  if (auto placed = output->commit(files::CommitOptions{.replace = true, .flush = files::Flush::Data, .keep_mode = true});
      !placed) {
    return std::unexpected(CoreError::from_errno(placed.error(), "Failed to place output file " + quoted + ": "));
  }
  return {};
}

}  // namespace corvane::media
