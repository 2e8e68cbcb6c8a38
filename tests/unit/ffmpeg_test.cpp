// FFmpeg runs: the runner on stand-in scripts (error lines, exit codes, empty outputs,
// cancellation of a whole process group, a program that cannot start) and the output's
// placement (the user's file survives every failure, no temporary is left behind).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/media/ffmpeg.h"
#include "platform/media/system_ffmpeg.h"
#include "platform/process/process.h"
#include "tests/unit/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace media = corvane::media;
using corvane::CoreError;

// An executable script in `dir` holding `body` after its #! line. "$out" in the body is the
// file the runner asks for (its last argument without the "file:" prefix).
std::string script(const qrv_test::TempDir& dir, const std::string& name, const std::string& body) {
  const fs::path path = dir / name;
  qrv_test::write_file(path, "#!/bin/sh\nfor out; do :; done\nout=${out#file:}\n" + body);
  fs::permissions(path, fs::perms::owner_all);
  return path.string();
}

// The names in `folder`, sorted.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The machine's environment with FFmpeg found at `ffmpeg` (nothing found for an empty text).
media::FfmpegEnv env_finding(const std::string& ffmpeg) {
  media::FfmpegEnv env = corvane::platform::media::system_ffmpeg_env();
  env.detect = [ffmpeg] {
    corvane::discovery::FfmpegAdapterStatus status;
    if (!ffmpeg.empty()) {
      status.ffmpeg_available = true;
      status.ffmpeg_path = ffmpeg;
    }
    return status;
  };
  return env;
}

// ---------------------------------------------------------------------------------------
// The runner.

TEST(FfmpegRunner, DiagnosticsKeepTheLastSixNonBlankLines) {
  const struct {
    std::string stderr_text, expected;
  } cases[] = {
      {"l1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\nl9\nl10\n", "l5 | l6 | l7 | l8 | l9 | l10"},
      {"  first kept  \r\n\r\nsecond\twith  inner spaces\r\n", "  first kept   | second\twith  inner spaces"},
      {"a\n \t \n\xC2\xA0\nb", "a | b"},  // white space only (a no-break space too) is blank
      {"only\r", "only\r"},                // a carriage return without a line feed stays
      {"", "no diagnostic output"},
      {"\n \n\r\n\t\n", "no diagnostic output"},
  };
  for (const auto& c : cases) EXPECT_EQ(media::ffmpeg_diagnostics(c.stderr_text), c.expected) << c.stderr_text;
}

TEST(FfmpegRunner, OutcomesOfTheChildAndWhatIsLeftAtTheOutput) {
  qrv_test::TempDir dir;
  const struct {
    std::string name, body;
    std::string error;  // empty: success
    std::string output_after;
  } cases[] = {
      {"ten-lines",
       "i=1; while [ $i -le 10 ]; do echo \"line $i\" >&2; i=$((i+1)); done\nprintf partial > \"$out\"\nexit 1\n",
       "Media processing error: FFmpeg transcode failed (exit code 1): line 5 | line 6 | line 7 | line 8 | line 9 | line 10",
       "old"},
      {"not-utf8", "printf 'bad \\377\\376 bytes\\n' >&2\nexit 2\n",
       "Media processing error: FFmpeg transcode failed (exit code 2): no diagnostic output", "old"},
      {"silent", "exit 3\n", "Media processing error: FFmpeg transcode failed (exit code 3): no diagnostic output", "old"},
      {"killed", "echo dying >&2\nkill -9 $$\n", "Media processing error: FFmpeg transcode failed (exit code -1): dying",
       "old"},
      {"writes-nothing", "exit 0\n", "", "old"},  // error text below: it names the output path
      {"writes", "printf fresh > \"$out\"\nexit 0\n", "", "fresh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir / c.name;
    fs::create_directories(folder);
    const fs::path output = folder / "out.mp4";
    qrv_test::write_file(output, "old");
    const std::string program = script(dir, c.name + ".sh", c.body);
    auto ran = media::run_ffmpeg_job(env_finding(program), program, {"-i", "file:/in.mp4"}, output.string(), {},
                                     "transcode");
    if (c.name == "writes") {
      EXPECT_TRUE(ran.has_value()) << ran.error().message();
    } else if (c.name == "writes-nothing") {
      ASSERT_FALSE(ran.has_value());
      EXPECT_EQ(ran.error().message(),
                "Media processing error: FFmpeg reported success but produced no output file at " + output.string());
    } else {
      ASSERT_FALSE(ran.has_value());
      EXPECT_EQ(ran.error().kind(), CoreError::Kind::Media);
      EXPECT_EQ(ran.error().message(), c.error);
    }
    EXPECT_EQ(qrv_test::read_file(output), c.output_after);
    EXPECT_EQ(listing(folder), std::vector<std::string>{"out.mp4"}) << "a temporary was left behind";
  }
}

TEST(FfmpegRunner, TheTemporaryKeepsTheExtensionAndThePlacedFileKeepsModeAndLink) {
  qrv_test::TempDir dir;
  // The script records the name it was given, then writes there.
  const std::string program = script(dir, "writer.sh", "echo \"$out\" > \"" + (dir / "given").string() +
                                                           "\"\nprintf new > \"$out\"\n");
  const fs::path real = dir / "real.webm";
  qrv_test::write_file(real, "old");
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path link = dir / "link.webm";
  fs::create_symlink(real, link);
  ASSERT_TRUE(media::run_ffmpeg_job(env_finding(program), program, {}, link.string(), {}, "transcode").has_value());
  EXPECT_TRUE(fs::is_symlink(link)) << "the link was replaced instead of written through";
  EXPECT_EQ(qrv_test::read_file(real), "new");
  EXPECT_EQ(fs::status(real).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  const std::string given = qrv_test::read_file(dir / "given");
  const std::string name = fs::path(given.substr(0, given.size() - 1)).filename().string();
  EXPECT_EQ(fs::path(given.substr(0, given.size() - 1)).parent_path(), dir.path());
  ASSERT_EQ(name.size(), 5 + 16 + 5) << name;
  EXPECT_EQ(name.substr(0, 5), ".qrv-");
  EXPECT_EQ(name.substr(21), ".webm");

  // Without an extension the temporary has none either.
  ASSERT_TRUE(media::run_ffmpeg_job(env_finding(program), program, {}, (dir / "plain").string(), {}, "transcode"));
  const std::string plain = qrv_test::read_file(dir / "given");
  EXPECT_EQ(fs::path(plain.substr(0, plain.size() - 1)).filename().string().size(), 5U + 16U);
}

TEST(FfmpegRunner, CancellationBeforeTheStartRunsNothing) {
  qrv_test::TempDir dir;
  const fs::path output = dir / "out.mp3";
  qrv_test::write_file(output, "old");
  media::FfmpegEnv env = env_finding("/bin/true");
  int starts = 0;
  env.start = [&starts](const std::vector<std::string>&) -> std::expected<std::unique_ptr<media::FfmpegChild>, int> {
    ++starts;
    return std::unexpected(ENOENT);
  };
  std::stop_source stop;
  stop.request_stop();
  auto ran = media::run_ffmpeg_job(env, "/bin/true", {}, output.string(), stop.get_token(), "audio extraction");
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error().kind(), CoreError::Kind::JobCancelled);
  EXPECT_EQ(ran.error().text(), "audio extraction cancelled by operator");
  EXPECT_EQ(starts, 0);
  EXPECT_EQ(qrv_test::read_file(output), "old");
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"out.mp3"});
}

bool process_gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  // A zombie is gone too: it only waits for its new parent to reap it.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST(FfmpegRunner, CancellationWhileRunningKillsTheWholeGroup) {
  qrv_test::TempDir dir;
  const fs::path output = dir / "out.mp4";
  qrv_test::write_file(output, "old");
  const fs::path pid_file = dir / "grandchild.pid";
  // A grandchild that keeps the error pipe open, as a process FFmpeg started would.
  const std::string program =
      script(dir, "sleeper.sh", "printf partial > \"$out\"\nsleep 600 &\necho $! > \"" + pid_file.string() + "\"\nwait\n");
  std::stop_source stop;
  std::atomic<bool> requested = false;
  std::chrono::steady_clock::time_point requested_at;
  std::thread canceller([&] {
    for (int waited = 0; waited < 500 && !fs::exists(pid_file); ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    requested = true;
    requested_at = std::chrono::steady_clock::now();
    stop.request_stop();
  });
  const auto ran = media::run_ffmpeg_job(env_finding(program), program, {}, output.string(), stop.get_token(), "transcode");
  const auto returned = std::chrono::steady_clock::now();
  canceller.join();
  ASSERT_TRUE(requested.load());
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error().kind(), CoreError::Kind::JobCancelled);
  EXPECT_EQ(ran.error().text(), "transcode cancelled by operator");
  // Not a speed target: a runner that waited for the child instead would wait ten minutes.
  EXPECT_LT(returned - requested_at, std::chrono::seconds(5));

  std::ifstream pid_in(pid_file);
  pid_t grandchild = 0;
  pid_in >> grandchild;
  ASSERT_GT(grandchild, 0);
  bool gone = false;
  for (int tries = 0; tries < 100 && !(gone = process_gone(grandchild)); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(gone) << "the grandchild " << grandchild << " outlived the cancellation";
  EXPECT_EQ(qrv_test::read_file(output), "old");
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"grandchild.pid", "out.mp4", "sleeper.sh"}));
}

TEST(FfmpegRunner, ProgramThatCannotStart) {
  qrv_test::TempDir dir;
  const fs::path output = dir / "out.wav";
  qrv_test::write_file(output, "old");
  const std::string missing = (dir / "no-such-ffmpeg").string();
  auto ran = media::run_ffmpeg_job(env_finding(missing), missing, {}, output.string(), {}, "audio extraction");
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error().message(), "I/O error: Failed to spawn ffmpeg: No such file or directory (os error 2)");
  EXPECT_EQ(qrv_test::read_file(output), "old");
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"out.wav"});
}

}  // namespace
