// FFmpeg runs: the runner on stand-in scripts (error lines, exit codes, empty outputs,
// cancellation of a whole process group, a program that cannot start) and the output's
// placement (the user's file survives every failure, no temporary is left behind); encoder
// selection on canned listings and on the real one; the transcoding and extraction argument
// lists; and real transcodes and extractions of a short clip, checked with ffprobe.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
#include "tests/helpers/test_mount.h"
#include "tests/unit/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace media = corvane::media;
using corvane::CoreError;

// An executable script in `dir` holding `body` after its #! line. "$out" in the body is the
// file the runner asks for (its last argument without the "file:" prefix).
std::string script(const qrv_test::TempDir& dir, const std::string& name, const std::string& body) {
  // The loop in the second line of every script does nothing but walk the arguments, so `out` is
  // left holding the last one; `${out#file:}` then cuts the prefix. Called with "-i file:/in.mp4
  // file:/x/t.mp4", the body sees out=/x/t.mp4. A body that wants to act as FFmpeg writes there,
  // not to the path the test asked for.
  const fs::path path = dir / name;
  qrv_test::write_file(path, "#!/bin/sh\nfor out; do :; done\nout=${out#file:}\n" + body);
  fs::permissions(path, fs::perms::owner_all);
  return path.string();
}

// The names in `folder`, sorted.
std::vector<std::string> listing(const fs::path& folder) {
  // A directory iterator gives no fixed order, so the names are sorted to be compared with a
  // literal list. Names starting with a dot are included, which is how a forgotten hidden
  // temporary makes such a comparison fail.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The machine's environment with FFmpeg found at `ffmpeg` (nothing found for an empty text).
media::FfmpegEnv env_finding(const std::string& ffmpeg) {
  // Starting from the system's environment keeps the real way of launching and capturing programs;
  // just the search for FFmpeg is replaced. Tests that must not launch anything replace `start` or
  // `run_captured` on the returned copy.
  media::FfmpegEnv env = corvane::platform::media::system_ffmpeg_env();
  env.detect = [ffmpeg] {
    corvane::discovery::FfmpegAdapterStatus status;
    // Only the FFmpeg fields are filled in, so an environment made here reports no ffprobe. For an
    // empty path the status stays as constructed, which is what the test for an absent FFmpeg
    // relies on.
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
  // Lines are split at line feeds, a carriage return just before one is dropped, blank lines are
  // skipped, and the last six of the rest are joined with " | ". Ten lines l1 to l10 therefore
  // give l5 to l10. Spaces and tabs inside or around a kept line stay, and an input with nothing
  // to show gives a fixed text instead of an empty one.
  const struct {
    std::string stderr_text, expected;
  } cases[] = {
      {"l1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\nl9\nl10\n", "l5 | l6 | l7 | l8 | l9 | l10"},
      {"  first kept  \r\n\r\nsecond\twith  inner spaces\r\n", "  first kept   | second\twith  inner spaces"},
      {"a\n \t \n\xC2\xA0\nb", "a | b"},  // white space only (a no-break space too) is blank
      {"only\r", "only\r"},                // a carriage return without a line feed stays
      {"", "no diagnostic output"},
      {"\n \n\r\n\t\n", "no diagnostic output"},
      {std::string("bad\0name\n", 9), "bad\\0name"},  // a NUL is shown escaped, never raw
  };
  for (const auto& c : cases) EXPECT_EQ(media::ffmpeg_diagnostics(c.stderr_text), c.expected) << c.stderr_text;
}

TEST(FfmpegRunner, OutcomesOfTheChildAndWhatIsLeftAtTheOutput) {
  qrv_test::TempDir dir;
  // The bodies cover the ways a child can end: a failing exit code with and without readable error
  // text, death by a signal (reported as exit code -1), success without a file and success with
  // one. Error bytes that are not valid UTF-8 count as no diagnostic output at all, as the
  // not-utf8 case shows.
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
      {"names-its-output", "echo \"file:$out: Permission denied\" >&2\nexit 1\n",
       "Media processing error: FFmpeg transcode failed (exit code 1): {output}: Permission denied", "old"},
      {"killed", "echo dying >&2\nkill -9 $$\n", "Media processing error: FFmpeg transcode failed (exit code -1): dying",
       "old"},
      {"writes-nothing", "exit 0\n", "", "old"},  // error text below: it names the output path
      {"writes", "printf fresh > \"$out\"\nexit 0\n", "", "fresh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a folder of its own and the script lies outside it, so the listing at the end
    // can demand that out.mp4 is the one thing left there.
    const fs::path folder = dir / c.name;
    fs::create_directories(folder);
    const fs::path output = folder / "out.mp4";
    qrv_test::write_file(output, "old");
    const std::string program = script(dir, c.name + ".sh", c.body);
    // The output is passed separately and is not among the arguments: the runner adds its own
    // temporary as the last one, and that is what the script finds in "$out". The final word,
    // "transcode", is the name of the run used in the error texts.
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
      std::string expected = c.error;
      // The script printed the path it was given, which is the temporary's. The user must instead
      // read the path they asked for, so the eight characters of "{output}" in the expected text
      // are replaced by that path, known only once the folder exists.
      if (const auto at = expected.find("{output}"); at != std::string::npos) {
        expected.replace(at, 8, "file:" + output.string());  // the hidden temporary's name is not shown
      }
      EXPECT_EQ(ran.error().message(), expected);
    }
    // In the ten-lines case the script has already written "partial" before it fails. That the
    // output still reads "old" shows the bytes went to a temporary and were moved into place just
    // on success.
    EXPECT_EQ(qrv_test::read_file(output), c.output_after);
    EXPECT_EQ(listing(folder), std::vector<std::string>{"out.mp4"}) << "a temporary was left behind";
  }
}

TEST(FfmpegRunner, TheTemporaryKeepsTheExtensionAndThePlacedFileKeepsModeOwnerAndLink) {
  qrv_test::TempDir dir;
  // The script records the name it was given, then writes there.
  const std::string program = script(dir, "writer.sh", "echo \"$out\" > \"" + (dir / "given").string() +
                                                           "\"\nprintf new > \"$out\"\n");
  const fs::path real = dir / "real.webm";
  qrv_test::write_file(real, "old");
  // Mode 0600 and a foreign owner differ from what a file newly made by this process would have,
  // so finding them again after the run proves they were carried over. Giving a file to another
  // user takes root rights, without which the test stops here.
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(::chown(real.c_str(), 65534, 65534), 0);
  const fs::path link = dir / "link.webm";
  fs::create_symlink(real, link);
  // The output named here is the link. The runner has to find the file behind it and place the
  // result there, or the link itself would be replaced by a plain file and real.webm would keep
  // its old bytes.
  ASSERT_TRUE(media::run_ffmpeg_job(env_finding(program), program, {}, link.string(), {}, "transcode").has_value());
  EXPECT_TRUE(fs::is_symlink(link)) << "the link was replaced instead of written through";
  EXPECT_EQ(qrv_test::read_file(real), "new");
  EXPECT_EQ(fs::status(real).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  struct stat placed {};
  ASSERT_EQ(::stat(real.c_str(), &placed), 0);
  EXPECT_EQ(placed.st_uid, 65534U) << "the replaced file's owner was not kept";
  EXPECT_EQ(placed.st_gid, 65534U);
  const std::string given = qrv_test::read_file(dir / "given");
  // `echo` ended the recorded path with a line feed, so the last character is cut before the path
  // is taken apart.
  const std::string name = fs::path(given.substr(0, given.size() - 1)).filename().string();
  EXPECT_EQ(fs::path(given.substr(0, given.size() - 1)).parent_path(), dir.path());
  // The name is made of the 12 characters of ".qrv-ffmpeg-", 16 hex digits and the 5 of ".webm",
  // 33 in all, so the extension starts at index 12 + 16 = 28. The extension matters because FFmpeg
  // picks the container from it when no muxer is named.
  ASSERT_EQ(name.size(), 12 + 16 + 5) << name;
  EXPECT_EQ(name.substr(0, 12), ".qrv-ffmpeg-");
  EXPECT_EQ(name.substr(28), ".webm");
  EXPECT_TRUE(media::is_ffmpeg_temporary_name(name));

  // Without an extension the temporary has none either.
  ASSERT_TRUE(media::run_ffmpeg_job(env_finding(program), program, {}, (dir / "plain").string(), {}, "transcode"));
  const std::string plain = qrv_test::read_file(dir / "given");
  EXPECT_EQ(fs::path(plain.substr(0, plain.size() - 1)).filename().string().size(), 12U + 16U);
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
  // The stop is requested before the run begins, so the token is already set when the runner first
  // looks at it.
  std::stop_source stop;
  stop.request_stop();
  auto ran = media::run_ffmpeg_job(env, "/bin/true", {}, output.string(), stop.get_token(), "audio extraction");
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error().kind(), CoreError::Kind::JobCancelled);
  // text() gives the bare words handed to the error, whereas message() would wrap them as "Job
  // '...' was cancelled by operator".
  EXPECT_EQ(ran.error().text(), "audio extraction cancelled by operator");
  EXPECT_EQ(starts, 0);
  EXPECT_EQ(qrv_test::read_file(output), "old");
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"out.mp3"});
}

bool process_gone(pid_t pid) {
  // Signal 0 delivers nothing and just checks that the process exists. ESRCH means there is no
  // such process; any other failure, such as EPERM for a process of another user, means it is
  // still there and gives false.
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  // A zombie is gone too: it only waits for its new parent to reap it.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The line reads "123 (sleep) Z 1 ...": the state letter comes two characters after the
  // parenthesis that closes the program name. The last one is searched for because the name itself
  // may hold spaces and parentheses. In the example it is at index 10 and the letter at 12. If the
  // process ends between the signal and the read, the line is empty and the answer is false; the
  // next poll then sees ESRCH.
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
  // run_ffmpeg_job blocks this thread until the run ends, so the stop has to come from another
  // one. `requested_at` needs no lock: it is written before the stop is requested and read after
  // the join.
  std::thread canceller([&] {
    // Waits at most 500 times 20 ms, ten seconds, for the script to get going. The stop is
    // requested even if the PID file never shows up, so a broken script cannot leave the test
    // hanging in the run.
    for (int waited = 0; waited < 500 && !fs::exists(pid_file); ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The shell creates the PID file when it opens it and fills it a moment later; this pause lets
    // the number be written before everything is killed.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    requested = true;
    requested_at = std::chrono::steady_clock::now();
    stop.request_stop();
  });
  const auto ran = media::run_ffmpeg_job(env_finding(program), program, {}, output.string(), stop.get_token(), "transcode");
  // Taken before the join, so that the time measured is the runner's alone.
  const auto returned = std::chrono::steady_clock::now();
  canceller.join();
  ASSERT_TRUE(requested.load());
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error().kind(), CoreError::Kind::JobCancelled);
  EXPECT_EQ(ran.error().text(), "transcode cancelled by operator");
  // Not a speed target: a runner that waited for the child instead would wait ten minutes.
  EXPECT_LT(returned - requested_at, std::chrono::seconds(5));

  std::ifstream pid_in(pid_file);
  // Starts at zero so that a missing or empty file is caught by the assertion below. Passing 0 on
  // would be wrong: kill() takes it to mean the caller's whole process group.
  pid_t grandchild = 0;
  pid_in >> grandchild;
  ASSERT_GT(grandchild, 0);
  bool gone = false;
  // A killed process does not vanish at once, so the check is repeated for up to 100 times 20 ms,
  // two seconds. The assignment inside the condition keeps the last answer for the expectation
  // after the loop.
  for (int tries = 0; tries < 100 && !(gone = process_gone(grandchild)); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(gone) << "the grandchild " << grandchild << " outlived the cancellation";
  EXPECT_EQ(qrv_test::read_file(output), "old");
  // The names are in sorted order, as listing() returns them. The partial file the script wrote
  // would appear here under its ".qrv-ffmpeg-" name if the cancelled run had left it.
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"grandchild.pid", "out.mp4", "sleeper.sh"}));
}

TEST(FfmpegRunner, ProgramThatCannotStart) {
  qrv_test::TempDir dir;
  const fs::path output = dir / "out.wav";
  qrv_test::write_file(output, "old");
  const std::string missing = (dir / "no-such-ffmpeg").string();
  // The missing program is passed both as the one detected and as the one to run. Since FFmpeg
  // never ran, the error is an I/O error with the system's text for ENOENT and not one of the
  // "FFmpeg ... failed (exit code N)" kind.
  auto ran = media::run_ffmpeg_job(env_finding(missing), missing, {}, output.string(), {}, "audio extraction");
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error().message(), "I/O error: Failed to spawn ffmpeg: No such file or directory (os error 2)");
  EXPECT_EQ(qrv_test::read_file(output), "old");
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"out.wav"});
}

// `setsid` moves the sleeper into a session of its own, out of reach of a signal to the child's
// process group. The error pipe thus stays open for ten minutes after the child has exited, and a
// runner that read it to its end before returning would wait that long. The line printed before
// the exit must still be reported.
TEST(FfmpegRunner, ADescendantHoldingTheErrorPipeDoesNotHoldTheRun) {
  qrv_test::TempDir dir;
  const fs::path pid_file = dir / "grandchild.pid";
  // The grandchild keeps standard error open after the child has exited.
  const std::string program = script(
      dir, "leaver.sh", "echo 'before exit' >&2\nsetsid sleep 600 &\necho $! > \"" + pid_file.string() + "\"\nexit 4\n");
  const auto started = std::chrono::steady_clock::now();
  const auto ran = media::run_ffmpeg_job(env_finding(program), program, {}, (dir / "out.mkv").string(), {}, "transcode");
  const auto took = std::chrono::steady_clock::now() - started;
  std::ifstream pid_in(pid_file);
  pid_t grandchild = 0;
  pid_in >> grandchild;
  // The sleeper is ended before the assertions, since a failed ASSERT leaves the test at once and
  // would leave it running. The check for a positive number keeps an unread PID of 0 from
  // signalling the test's own process group.
  if (grandchild > 0) ::kill(grandchild, SIGKILL);
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error().message(), "Media processing error: FFmpeg transcode failed (exit code 4): before exit");
  // Far below the sleeper's 600 seconds yet generous for a loaded machine: it separates waiting
  // from not waiting and measures no speed.
  EXPECT_LT(took, std::chrono::seconds(30)) << "the run waited for the grandchild";
}

// A child whose exit status cannot be asked, standing in for a failed wait.
class UnwatchableChild final : public media::FfmpegChild {
 public:
  // The runner receives the child as a unique_ptr and may destroy it before the test looks, so the
  // count lives in a shared integer that the test holds as well.
  explicit UnwatchableChild(std::shared_ptr<int> kills) : kills_(std::move(kills)) {}
  // The write end is closed straight away, so whoever reads the returned end sees the end of the
  // stream at once and cannot block on it. This class keeps no copy of the descriptor, so it
  // belongs to the caller; -1 says that no pipe could be made.
  int take_stderr() override {
    int ends[2];
    if (::pipe(ends) != 0) return -1;
    ::close(ends[1]);
    return ends[0];
  }
  // ECHILD is what waitpid() gives when there is no such child to wait for. It travels as the
  // error value, which the runner turns into the text "No child processes (os error 10)".
  std::expected<std::optional<int>, int> poll_exit() override { return std::unexpected(ECHILD); }
  void kill() override { ++*kills_; }

 private:
  std::shared_ptr<int> kills_;
};

TEST(FfmpegRunner, AFailedStatusQueryEndsTheRunAndKillsTheChild) {
  qrv_test::TempDir dir;
  const fs::path output = dir / "out.mp3";
  qrv_test::write_file(output, "old");
  media::FfmpegEnv env = env_finding("/opt/ffmpeg");
  auto kills = std::make_shared<int>(0);
  env.start = [kills](const std::vector<std::string>&) -> std::expected<std::unique_ptr<media::FfmpegChild>, int> {
    return std::make_unique<UnwatchableChild>(kills);
  };
  const auto ran = media::run_ffmpeg_job(env, "/opt/ffmpeg", {}, output.string(), {}, "audio extraction");
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error().message(), "I/O error: Error monitoring FFmpeg: No child processes (os error 10)");
  // At least one kill is asked for, not exactly one: ending a child twice, for instance once on
  // the error and once during cleaning up, is allowed.
  EXPECT_GE(*kills, 1);
  EXPECT_EQ(qrv_test::read_file(output), "old");
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"out.mp3"});
}

TEST(FfmpegRunner, TheNodeAtTheOutputIsCheckedAgainJustBeforeThePlacing) {
  qrv_test::TempDir dir;
  const fs::path source = dir / "in.mkv";
  qrv_test::write_file(source, "the source");
  const fs::path output = dir / "out.mkv";
  qrv_test::write_file(output, "old");
  // While FFmpeg runs, the output becomes a FIFO, then a hard link to the source.
  const struct {
    std::string name, swap, error;
  } cases[] = {
      {"fifo", "rm -f '" + output.string() + "'\nmkfifo '" + output.string() + "'\n",
       "I/O error: Failed to place output file '" + output.string() + "': not a regular file"},
      {"hard link", "rm -f '" + output.string() + "'\nln '" + source.string() + "' '" + output.string() + "'\n",
       "Media processing error: Output path must differ from the source video path."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string program = script(dir, c.name + ".sh", "printf fresh > \"$out\"\n" + c.swap);
    media::VideoTranscodeOptions options;
    options.source_path = source.string();
    options.output_path = output.string();
    // "copy" needs no encoder, so the script is not also run for its encoder list; its body would
    // otherwise perform the swap too early.
    options.video_codec = "copy";
    const auto done = media::transcode_video_job(env_finding(program), options);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().message(), c.error);
    EXPECT_EQ(qrv_test::read_file(source), "the source");
    struct stat left {};
    // lstat looks at the node itself without opening it. Opening a FIFO for reading would block
    // here, as it has no writer.
    ASSERT_EQ(::lstat(output.c_str(), &left), 0);
    if (c.name == "fifo") {
      EXPECT_TRUE(S_ISFIFO(left.st_mode)) << "the FIFO was replaced";
    } else {
      // A count of two means that the source's data still has both names. Had the result been
      // moved over the output, the source would be left with one.
      EXPECT_EQ(left.st_nlink, 2U) << "the link to the source was replaced";
    }
    // The folder also holds the source and the scripts, so the entries are tested by the
    // temporary's name instead of against a full list.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      EXPECT_FALSE(media::is_ffmpeg_temporary_name(entry.path().filename().string())) << entry.path();
    }
    // Clears the node for the next round, which therefore starts without an output; the `rm -f` in
    // the script accepts that.
    fs::remove(output);
  }
}

// The accepted shape is the prefix, sixteen lower-case hex digits, and then either nothing or a
// dot with at least one character after it. The refused names break it one rule at a time: another
// prefix, capital digits, fifteen digits, a dot with nothing behind it, and a seventeenth
// character without a dot. The cleaning up of old files depends on this test, so a looser match
// could delete a user's file.
TEST(FfmpegRunner, TemporaryNames) {
  for (const std::string name : {".qrv-ffmpeg-0123456789abcdef", ".qrv-ffmpeg-0123456789abcdef.mp4",
                                 ".qrv-ffmpeg-fedcba9876543210.tar.gz"}) {
    EXPECT_TRUE(media::is_ffmpeg_temporary_name(name)) << name;
  }
  // Other engines' temporaries share the ".qrv-" prefix: they are never the runner's.
  for (const std::string name : {".qrv-0123456789abcdef.part", ".qrv-ffmpeg-0123456789ABCDEF.mp4",
                                 ".qrv-ffmpeg-0123456789abcde.mp4", ".qrv-ffmpeg-0123456789abcdef.", "out.mp4",
                                 ".qrv-ffmpeg-0123456789abcdefx"}) {
    EXPECT_FALSE(media::is_ffmpeg_temporary_name(name)) << name;
  }
}

// Waits for `program` to end, killing it after a while (a test must not hang); its status.
int wait_for_program(pid_t program) {
  // With WNOHANG, waitpid returns 0 while the program runs, so the loop polls for up to 1500 times
  // 10 ms, fifteen seconds. After the SIGKILL the plain wait is sure to return, as that signal
  // cannot be caught or ignored. The status then says SIGKILL, which a caller expecting SIGTERM
  // sees as a mismatch.
  int status = 0;
  for (int tries = 0; tries < 1500; ++tries) {
    if (::waitpid(program, &status, WNOHANG) == program) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(program, SIGKILL);
  ::waitpid(program, &status, 0);
  return status;
}

// The runner's temporaries in `folder`.
std::vector<std::string> temporaries_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& name : listing(folder)) {
    if (media::is_ffmpeg_temporary_name(name)) names.push_back(name);
  }
  return names;
}

TEST(FfmpegRunner, AStoppedProgramLeavesNoFfmpegAndTheNextRunRemovesWhatAKilledOneLeft) {
  qrv_test::TempDir dir;
  const fs::path out_folder = dir / "out";
  fs::create_directories(out_folder);
  const fs::path output = out_folder / "clip.mp4";
  qrv_test::write_file(output, "the user's file");
  const fs::path pid_file = dir / "ffmpeg.pid";
  // `exec` replaces the shell by sleep under the same process number, so the number written from
  // $$ is that of the process standing in for FFmpeg and no second process is left to track. The
  // partial output is written first, so the temporary has content by the time the number can be
  // read.
  const std::string program =
      script(dir, "slow.sh", "printf partial > \"$out\"\necho $$ > '" + pid_file.string() + "'\nexec sleep 600\n");

  for (const int signal_number : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signal_number);
    // Without this the second round would read the first round's process number and go on before
    // its own FFmpeg had started.
    fs::remove(pid_file);
    // A program of its own whose transcode is stopped while FFmpeg writes.
    const pid_t stopped = ::fork();
    ASSERT_GE(stopped, 0);
    // The forked copy must not return into the test framework or run destructors, since its copy
    // of `dir` would remove the folder the parent still uses; hence _exit. Code 5 is reached just
    // if the run ends by itself, and then the check for death by a signal fails.
    if (stopped == 0) {
      (void)media::run_ffmpeg_job(env_finding(program), program, {}, output.string(), {}, "transcode");
      ::_exit(5);
    }
    pid_t ffmpeg = 0;
    // While the file is missing or still empty the read leaves 0, so the loop goes on, for at most
    // 500 times 10 ms, five seconds.
    for (int tries = 0; tries < 500 && ffmpeg == 0; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::ifstream in(pid_file);
      in >> ffmpeg;
    }
    ASSERT_GT(ffmpeg, 0);
    ::kill(stopped, signal_number);
    // The program has to die from the very signal it was sent. One that caught SIGTERM, cleaned up
    // and then exited normally would hide from its own parent that it had been stopped, and fails
    // the next line.
    const int status = wait_for_program(stopped);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
    bool gone = false;
    for (int tries = 0; tries < 250 && !(gone = process_gone(ffmpeg)); ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(gone) << "FFmpeg outlived the program";
    if (!gone) ::kill(ffmpeg, SIGKILL);
    EXPECT_EQ(qrv_test::read_file(output), "the user's file");
    if (signal_number == SIGTERM) {
      EXPECT_TRUE(temporaries_in(out_folder).empty()) << "a terminated program left its temporary";
    } else {
      EXPECT_EQ(temporaries_in(out_folder).size(), 1U) << "nothing ran after SIGKILL, so the temporary stays";
    }
  }

  // The next run removes the killed run's temporary once it has been left alone for a while,
  // and nothing else: not a younger one, not one whose run still holds its lock, not another
  // engine's temporary, not a FIFO.
  const auto left_by_kill = temporaries_in(out_folder);
  // The SIGTERM round removed its temporary, so the one left can only come from the SIGKILL round.
  ASSERT_EQ(left_by_kill.size(), 1U);
  // Moves a file's modification time 60 seconds into the past and leaves its access time alone
  // (UTIME_OMIT). A fatal assertion in here ends just this lambda, not the test, but still marks
  // the test as failed.
  const auto age = [&](const std::string& name) {
    struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 60, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (out_folder / name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  };
  age(left_by_kill[0]);
  // Each file is built to be spared for one reason alone. `young` has the right name but is not
  // aged; the other three are aged, so that their age cannot be what saves them: one is locked,
  // one has another engine's name and one is no regular file.
  const std::string young = ".qrv-ffmpeg-00000000000000aa.mp4", locked = ".qrv-ffmpeg-00000000000000bb.mp4",
                    other = ".qrv-00000000000000cc.part", fifo = ".qrv-ffmpeg-00000000000000dd.mp4";
  for (const auto& name : {young, locked, other}) qrv_test::write_file(out_folder / name, "x");
  ASSERT_EQ(::mkfifo((out_folder / fifo).c_str(), 0600), 0);
  for (const auto& name : {locked, other, fifo}) age(name);
  // flock() ties a lock to the opening of the file and not to the process, so the runner meets
  // this lock as a foreign one even though it runs in the same process below. The descriptor has
  // to stay open until the run is over, because closing it gives up the lock.
  const int lock_fd = ::open((out_folder / locked).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lock_fd, 0);
  ASSERT_EQ(::flock(lock_fd, LOCK_EX), 0);
  const std::string writer = script(dir, "writer.sh", "printf fresh > \"$out\"\n");
  // A perfectly ordinary run into the same folder; the old temporaries are removed as a side
  // effect of it.
  const auto ran = media::run_ffmpeg_job(env_finding(writer), writer, {}, output.string(), {}, "transcode");
  ::close(lock_fd);
  ASSERT_TRUE(ran.has_value()) << ran.error().message();
  EXPECT_EQ(qrv_test::read_file(output), "fresh");
  // The killed run's file is the one name missing from this list. It is compared as a whole, so it
  // also shows that the new run left no temporary of its own.
  auto expected = std::vector<std::string>{young, locked, other, fifo, "clip.mp4"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listing(out_folder), expected);
}

// ---------------------------------------------------------------------------------------
// Encoder selection.

// An environment whose "-encoders" run answers `listing` (not started at all for nullopt),
// counting the runs per program.
struct CannedEncoders {
  // Without a value the canned run reports that the program could not be started, which is
  // different from a run that starts and lists nothing.
  std::optional<std::string> listing;
  // Shared and not a plain member: env() is const and returns an environment that holds its own
  // copy of the lambda, yet the counts must reach the test. The listing is copied instead, so it
  // has to be set before env() is called.
  std::shared_ptr<std::map<std::string, int>> probes = std::make_shared<std::map<std::string, int>>();
  media::FfmpegEnv env() const {
    media::FfmpegEnv env = env_finding("/opt/ffmpeg");
    env.run_captured = [listing = listing, probes = probes](const std::vector<std::string>& argv,
                                                            std::optional<std::chrono::milliseconds>) {
      media::CapturedRun run;
      // Just the exact encoder query is counted, under the program that was asked. Any other
      // command would receive the same canned answer without being counted.
      if (argv == std::vector<std::string>{argv[0], "-hide_banner", "-encoders"}) ++(*probes)[argv[0]];
      if (!listing) {
        // `started` keeps its default here, so the caller has to take this as a program that could
        // not run.
        run.error = "No such file or directory";
        return run;
      }
      run.started = true;
      run.exit_code = 0;
      run.stdout_text = *listing;
      run.stderr_text = "ignored\n";
      return run;
    };
    return env;
  }
};

// The head of FFmpeg's own listing, then one line per name.
std::string encoder_listing(const std::vector<std::string>& names) {
  // The legend lines are part of the text on purpose: " V..... = Video" has a first field of six
  // letters just like a real entry, and the mixed line ends check that both kinds are handled.
  std::string text =
      "Encoders:\r\n V..... = Video\r\n A..... = Audio\r\n S..... = Subtitle\r\n .F.... = Frame-level multithreading\n"
      " ..S... = Slice-level multithreading\n ...X.. = Codec is experimental\n ....B. = Supports draw_horiz_band\n"
      " .....D = Supports direct rendering method 1\n ------\n";
  for (const auto& name : names) text += " V....D " + name + "              " + name + " some encoder (codec x)\n";
  return text;
}

TEST(FfmpegEncoders, ListingYieldsTheSecondFieldOfSixLetterLines) {
  const auto names = media::parse_encoder_listing(encoder_listing({"libx264", "aac"}) +
                                                  " A..X.. opus\t\tOpus\r\n VFS... toolong7 x\n V.... short x\n");
  // The legend contributes "=", the second field of lines like " V..... = Video"; no candidate
  // encoder has that name, so it selects nothing. "toolong7" counts because VFS... is six
  // characters long, while "V...." has five and drops its line. The row of dashes has no second
  // field.
  EXPECT_EQ(names, (std::set<std::string>{"=", "aac", "libx264", "opus", "toolong7"}));
  EXPECT_TRUE(media::parse_encoder_listing("").empty());
}

TEST(FfmpegEncoders, ChoiceByListing) {
  // The order here differs from the order of preference on purpose. libopenh264 is listed last and
  // is still chosen, so neither the listing's order nor the exact word asked for decides:
  // "libx264" is read as a wish for H.264 and gives libopenh264 too.
  const std::vector<std::string> all_h264 = {"libx264", "h264_mf", "libopenh264"};
  const struct {
    std::optional<std::vector<std::string>> listed;  // nullopt: the probe cannot run
    std::string codec;
    // One column serves for both outcomes, since the check below turns the result into either the
    // encoder's name or the error's message. The AV1 errors repeat the word as the user wrote it,
    // capitals included, and name every candidate tried.
    std::string expected;  // the encoder, or the error's display text
  } cases[] = {
      {all_h264, "H264", "libopenh264"},
      {all_h264, "x264", "libopenh264"},
      {all_h264, "libx264", "libopenh264"},
      {std::vector<std::string>{"libx264", "libx265"}, "avc", "libx264"},
      {std::vector<std::string>{"libx265"}, "hevc", "libx265"},
      {std::vector<std::string>{"libkvazaar", "libx265"}, "X265", "libkvazaar"},
      {std::vector<std::string>{"libsvtav1", "libaom-av1"}, "av1", "libaom-av1"},
      {std::vector<std::string>{"libsvtav1"}, "av1", "libsvtav1"},
      {std::vector<std::string>{"libx264", "mpeg4"}, "av1",
       "Media processing error: This FFmpeg build has no encoder for 'av1' (looked for: libaom-av1, libsvtav1, av1_mf)."},
      {std::vector<std::string>{"libx264", "mpeg4"}, "AV1",
       "Media processing error: This FFmpeg build has no encoder for 'AV1' (looked for: libaom-av1, libsvtav1, av1_mf)."},
      {std::vector<std::string>{}, "h264", "libopenh264"},  // nothing listed: the first choice unchecked
      {std::nullopt, "hevc", "libkvazaar"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codec);
    // All cases use the same program path, so without this the first case's listing would answer
    // the later ones.
    media::clear_encoder_cache_for_tests();
    CannedEncoders canned;
    // encoder_listing({}) would not do for an empty listing: its legend still yields the name "=",
    // so the parsed set would not be empty. The bare heading yields no name at all, which is the
    // case in which the first candidate is taken unchecked.
    if (c.listed) canned.listing = c.listed->empty() ? std::string("Encoders:\n ------\n") : encoder_listing(*c.listed);
    auto chosen = media::ensure_ffmpeg_encoder(canned.env(), "/opt/ffmpeg", c.codec);
    EXPECT_EQ(chosen ? *chosen : chosen.error().message(), c.expected);
    // One query is enough for every outcome, including the refusal and the program that cannot
    // run.
    EXPECT_EQ((*canned.probes)["/opt/ffmpeg"], 1);
  }
}

TEST(FfmpegEncoders, SingleWordsNeverProbe) {
  media::clear_encoder_cache_for_tests();
  CannedEncoders canned;
  canned.listing = encoder_listing({"libx264"});
  // These words have a single encoder or none known to the code, so there is nothing to choose and
  // no reason to start FFmpeg. Known words are mapped (wmv gives wmv2, xvid gives mpeg4) and
  // unknown ones pass through in lower case, so FFmpeg itself will judge them.
  const struct {
    std::string codec, expected;
  } cases[] = {
      {"vp9", "libvpx-vp9"}, {"VP8", "libvpx"}, {"wmv", "wmv2"},     {"flv1", "flv"},   {"theora", "libtheora"},
      {"gif", "gif"},        {"xvid", "mpeg4"}, {"h263", "h263"},    {"copy", "copy"},  {"Fancy_Codec", "fancy_codec"},
      {"", ""},              {" h264", " h264"},  // a leading space matches no family and stays
  };
  for (const auto& c : cases) {
    auto chosen = media::ensure_ffmpeg_encoder(canned.env(), "/opt/ffmpeg", c.codec);
    ASSERT_TRUE(chosen.has_value()) << c.codec;
    EXPECT_EQ(*chosen, c.expected) << c.codec;
  }
  // The map gets its first entry when a query is counted, so an empty map proves that no program
  // was asked, not even once with a failure.
  EXPECT_TRUE(canned.probes->empty());
}

TEST(FfmpegEncoders, OneProbePerExecutableButAFailedProbeIsNeverCached) {
  media::clear_encoder_cache_for_tests();
  CannedEncoders broken;  // cannot run: nothing learnt, so every call probes again
  for (int round = 0; round < 3; ++round) {
    // "?" is no encoder's name, so an unexpected error shows as a mismatch here instead of ending
    // the test with an exception.
    EXPECT_EQ(media::ensure_ffmpeg_encoder(broken.env(), "/opt/ffmpeg", "h264").value_or("?"), "libopenh264");
  }
  EXPECT_EQ((*broken.probes)["/opt/ffmpeg"], 3);
  CannedEncoders empty;  // ran, but listed no encoder at all
  empty.listing = "Encoders:\n ------\n";
  // A run that succeeds but lists nothing is treated like a failed one: two calls make two
  // queries. Keeping that answer would tie the program to the unchecked first choice for as long
  // as the entry lived.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(media::ensure_ffmpeg_encoder(empty.env(), "/opt/empty/ffmpeg", "h264").value_or("?"), "libopenh264");
  }
  EXPECT_EQ((*empty.probes)["/opt/empty/ffmpeg"], 2);

  CannedEncoders listed;
  listed.listing = encoder_listing({"libx264", "libx265"});
  // The first two rounds use the same path and share one query; the third differs in letter case
  // alone and needs its own. None of these files exists, so an entry can be kept without the
  // executable being there to look at.
  for (const std::string path : {"/opt/other/ffmpeg", "/opt/other/ffmpeg", "/opt/OTHER/ffmpeg"}) {
    EXPECT_EQ(media::ensure_ffmpeg_encoder(listed.env(), path, "hevc").value_or("?"), "libx265");
  }
  EXPECT_EQ((*listed.probes)["/opt/other/ffmpeg"], 1);
  EXPECT_EQ((*listed.probes)["/opt/OTHER/ffmpeg"], 1);  // paths compare exactly, case included
}

TEST(FfmpegEncoders, ChoiceOnThisMachinesFfmpeg) {
  const media::FfmpegEnv env = corvane::platform::media::system_ffmpeg_env();
  const auto found = env.detect().ffmpeg_path;
  if (!found) GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
  media::clear_encoder_cache_for_tests();
  // The listing is fetched here independently of the choice, through the environment's own runner
  // and without a time limit, so that the expectations below follow what this build really offers.
  const auto listed = media::parse_encoder_listing(env.run_captured({*found, "-hide_banner", "-encoders"}, std::nullopt).stdout_text);
  ASSERT_TRUE(listed.contains("libx264")) << "Debian's FFmpeg offers libx264";
  // Debian's build has neither OpenH264 nor Kvazaar: the Part's last fall-backs are chosen.
  EXPECT_EQ(media::ensure_ffmpeg_encoder(env, *found, "h264").value_or("?"),
            listed.contains("libopenh264") ? "libopenh264" : "libx264");
  EXPECT_EQ(media::ensure_ffmpeg_encoder(env, *found, "hevc").value_or("?"),
            listed.contains("libkvazaar") ? "libkvazaar" : "libx265");
  const auto av1 = media::ensure_ffmpeg_encoder(env, *found, "av1");
  ASSERT_TRUE(av1.has_value()) << av1.error().message();
  // Both are accepted because builds differ in which one they carry. The third candidate, av1_mf,
  // belongs to Windows Media Foundation and cannot be offered here.
  EXPECT_TRUE(*av1 == "libaom-av1" || *av1 == "libsvtav1") << *av1;
  EXPECT_TRUE(listed.contains(*av1));
}

TEST(FfmpegEncoders, AChangedExecutableIsProbedAgainAndAnUnchangedOneIsNot) {
  qrv_test::TempDir dir;
  const fs::path runs = dir / "runs";
  const std::string body = "if [ \"$2\" = -encoders ]; then echo run >> '" + runs.string() +
                           "'; echo ' V....D libx264              libx264 H.264'; fi\n";
  const std::string ffmpeg = script(dir, "ffmpeg", body);
  const media::FfmpegEnv env = env_finding(ffmpeg);
  const auto probes = [&] {
    const std::string text = qrv_test::read_file(runs);
    return std::count(text.begin(), text.end(), '\n');
  };
  media::clear_encoder_cache_for_tests();
  EXPECT_EQ(media::ensure_ffmpeg_encoder(env, ffmpeg, "h264").value_or("?"), "libx264");
  // The refusal is worked out from the listing fetched for the H.264 call, so it costs no second
  // start, as the count below shows.
  EXPECT_FALSE(media::ensure_ffmpeg_encoder(env, ffmpeg, "hevc").has_value()) << "the listing has no H.265 encoder";
  EXPECT_EQ(probes(), 1) << "an unchanged FFmpeg was probed again";
  // Sets the modification time to a fixed moment long past instead of touching the file, so the
  // change is visible however coarse the file system's clock is. The size stays the same, so the
  // time alone has to be noticed.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, ffmpeg.c_str(), times, 0), 0);
  EXPECT_EQ(media::ensure_ffmpeg_encoder(env, ffmpeg, "h264").value_or("?"), "libx264");
  EXPECT_EQ(probes(), 2) << "a touched FFmpeg was not probed again";
  // Now the other half: the script grows by "exit 0" and a line feed, and its modification time is
  // then set back to the value already known. The time can no longer tell the two versions apart,
  // so the growth must.
  script(dir, "ffmpeg", body + "exit 0\n");
  ASSERT_EQ(::utimensat(AT_FDCWD, ffmpeg.c_str(), times, 0), 0);
  EXPECT_EQ(media::ensure_ffmpeg_encoder(env, ffmpeg, "h264").value_or("?"), "libx264");
  EXPECT_EQ(probes(), 3) << "a grown FFmpeg was not probed again";
  // Another word for the same family on an unchanged file is answered from the kept listing.
  EXPECT_EQ(media::ensure_ffmpeg_encoder(env, ffmpeg, "x264").value_or("?"), "libx264");
  EXPECT_EQ(probes(), 3);
}

TEST(FfmpegEncoders, AHangingProbeIsCutShort) {
  qrv_test::TempDir dir;
  const fs::path pid_file = dir / "probe.pid";
  const std::string ffmpeg = script(dir, "ffmpeg", "echo $$ > '" + pid_file.string() + "'\nexec sleep 600\n");
  media::FfmpegEnv env = env_finding(ffmpeg);
  // Holds the limits asked for, in order. It is shared because the environment keeps its own copy
  // of the lambda that fills it.
  auto limits = std::make_shared<std::vector<std::optional<std::chrono::milliseconds>>>();
  // The probe's own limit is ten seconds; the test shortens it once it has seen one is given.
  env.run_captured = [limits, real = env.run_captured](const std::vector<std::string>& argv,
                                                       std::optional<std::chrono::milliseconds> limit) {
    limits->push_back(limit);
    return real(argv, limit ? std::optional(std::min(*limit, std::chrono::milliseconds(300))) : limit);
  };
  media::clear_encoder_cache_for_tests();
  // An unreadable listing gives the first candidate unchecked.
  EXPECT_EQ(media::ensure_ffmpeg_encoder(env, ffmpeg, "h264").value_or("?"), "libopenh264");
  ASSERT_EQ(limits->size(), 1U);
  // Compared with the shared constant, so the shortened value used for this test cannot hide a
  // change of the limit that users get.
  EXPECT_EQ(limits->front(), media::kEncoderProbeTimeLimit);
  std::ifstream in(pid_file);
  pid_t probe = 0;
  in >> probe;
  ASSERT_GT(probe, 0);
  // Checked once, without polling: by the time the call has returned, the probe must already be
  // ended. `exec` made the recorded number that of the sleep itself.
  EXPECT_TRUE(process_gone(probe)) << "the hanging probe was left running";
  // The timed-out probe left nothing behind: once the build answers, its listing is used.
  script(dir, "ffmpeg", "echo ' V....D libx264              libx264 H.264'\n");
  // A second recorded limit proves that the program was asked again. Had the timed-out answer been
  // kept, the first choice libopenh264 would have come back although this build lists libx264
  // alone.
  EXPECT_EQ(media::ensure_ffmpeg_encoder(env, ffmpeg, "h264").value_or("?"), "libx264");
  EXPECT_EQ(limits->size(), 2U);
}

// ---------------------------------------------------------------------------------------
// Argument lists.

const std::vector<std::string> kHead = {"-hide_banner", "-nostdin", "-loglevel", "error", "-y",
                                        "-i",           "file:/media/in.mkv"};

// The expected lists hold no output path, because the argument builders do not add one: the runner
// appends its temporary later. The head carries what every run needs, such as -nostdin, which
// keeps FFmpeg from reading the program's standard input.
std::vector<std::string> with_head(std::vector<std::string> tail) {
  std::vector<std::string> all = kHead;
  all.insert(all.end(), tail.begin(), tail.end());
  return all;
}

TEST(FfmpegArguments, Transcoding) {
  using Options = media::VideoTranscodeOptions;
  // Starts from the default options and lets the case change what it is about, so each row shows
  // just its difference and a changed default is caught by the rows that do not set it.
  const auto options = [](auto&& change) {
    Options o;
    o.source_path = "/media/in.mkv";
    o.output_path = "/media/out.mp4";
    change(o);
    return o;
  };
  // The CRF rows show three translations. libopenh264 takes a range of 4 on both sides, held
  // within 0 to 51: 2 gives 0 to 6, and 60 is first capped at 51 and gives 47 to 51. The Media
  // Foundation encoders take a percentage running the other way: (51 - 23) * 100 / 51 is 54.9,
  // written as 55, and 51 gives 0. Kvazaar takes it as qp inside one parameter string, which is
  // left out when it would be empty.
  const struct {
    const char* name;
    Options options;
    // The encoder is handed in as already chosen, which is why a row can pair any encoder with any
    // format: the builder does not question the choice.
    std::string encoder;
    std::vector<std::string> tail;
  } cases[] = {
      {"defaults", options([](Options&) {}), "libx264",
       {"-c:v", "libx264", "-preset", "medium", "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "mp4"}},
      {"webm after the replacement", options([](Options& o) { o.target_format = "webm"; }), "libvpx-vp9",
       {"-c:v", "libvpx-vp9", "-c:a", "libopus", "-f", "webm"}},
      {"copy takes no video options", options([](Options& o) {
         // A copied stream is not decoded, so there is nothing to scale, to re-time or to
         // compress: the three settings below must leave no trace in the arguments. Audio is
         // handled on its own and is still encoded.
         o.video_codec = "copy";
         o.crf = 20;
         o.scale_width = 640;
         o.fps = 25;
       }),
       "copy", {"-c:v", "copy", "-c:a", "aac", "-f", "mp4"}},
      {"crf capped at 51", options([](Options& o) { o.crf = 60; }), "libx265",
       {"-c:v", "libx265", "-preset", "medium", "-crf", "51", "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "mp4"}},
      {"x264 without a preset", options([](Options& o) {
         // An empty preset means none and drops the option. A CRF of 0 is a real value and must
         // not be mistaken for an unset one, so "-crf 0" is written.
         o.preset = "";
         o.crf = 0;
       }),
       "libx264", {"-c:v", "libx264", "-crf", "0", "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "mp4"}},
      {"openh264 crf 2", options([](Options& o) { o.crf = 2; }), "libopenh264",
       {"-c:v", "libopenh264", "-rc_mode", "quality", "-qmin", "0", "-qmax", "6", "-b:v", "0", "-pix_fmt", "yuv420p",
        "-c:a", "aac", "-f", "mp4"}},
      {"openh264 crf 60", options([](Options& o) { o.crf = 60; }), "libopenh264",
       {"-c:v", "libopenh264", "-rc_mode", "quality", "-qmin", "47", "-qmax", "51", "-b:v", "0", "-pix_fmt",
        "yuv420p", "-c:a", "aac", "-f", "mp4"}},
      {"openh264 without crf", options([](Options&) {}), "libopenh264",
       {"-c:v", "libopenh264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "mp4"}},
      {"media foundation crf 23", options([](Options& o) { o.crf = 23; }), "h264_mf",
       {"-c:v", "h264_mf", "-rate_control", "quality", "-quality", "55", "-pix_fmt", "yuv420p", "-c:a", "aac", "-f",
        "mp4"}},
      {"media foundation crf 51", options([](Options& o) { o.crf = 51; }), "av1_mf",
       {"-c:v", "av1_mf", "-rate_control", "quality", "-quality", "0", "-c:a", "aac", "-f", "mp4"}},
      {"kvazaar", options([](Options& o) { o.crf = 28; }), "libkvazaar",
       {"-c:v", "libkvazaar", "-kvazaar-params", "preset=medium,qp=28", "-pix_fmt", "yuv420p", "-c:a", "aac", "-f",
        "mp4"}},
      {"kvazaar with nothing to say", options([](Options& o) { o.preset = ""; }), "libkvazaar",
       {"-c:v", "libkvazaar", "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "mp4"}},
      {"svt-av1", options([](Options& o) {
         // SVT-AV1 gets "-b:v 0" beside its CRF and no -preset, although the default options carry
         // one. The format word mkv turns into FFmpeg's muxer name matroska.
         o.crf = 30;
         o.target_format = "mkv";
       }),
       "libsvtav1", {"-c:v", "libsvtav1", "-crf", "30", "-b:v", "0", "-c:a", "aac", "-f", "matroska"}},
      {"other encoders get no preset", options([](Options& o) {
         // Preset words such as "slow" are written just for encoders that know them; mpeg4 does
         // not, so the word is dropped while the CRF is passed on.
         o.preset = "slow";
         o.crf = 5;
         o.target_format = "avi";
       }),
       "mpeg4", {"-c:v", "mpeg4", "-crf", "5", "-c:a", "aac", "-f", "avi"}},
      {"gif mode", options([](Options& o) { o.target_format = " GIF "; }), "gif",
       {"-c:v", "gif", "-an", "-f", "gif"}},
      {"gif by codec", options([](Options& o) {
         // The codec word alone, in any letter case, switches to GIF output, which holds no sound,
         // so -an replaces the audio codec. With the format left to "auto", no muxer is named
         // either.
         o.video_codec = "Gif";
         o.target_format = "auto";
       }),
       "gif", {"-c:v", "gif", "-an"}},
      {"mute", options([](Options& o) { o.audio_codec = "mute"; }), "libx264",
       {"-c:v", "libx264", "-preset", "medium", "-pix_fmt", "yuv420p", "-an", "-f", "mp4"}},
      {"lossless audio takes no bit rate", options([](Options& o) {
         // A bit rate has no meaning for lossless audio, so the 320 is dropped without an error.
         o.audio_codec = "flac";
         o.audio_bitrate_kbps = 320;
         o.target_format = "MKV";
       }),
       "libx264", {"-c:v", "libx264", "-preset", "medium", "-pix_fmt", "yuv420p", "-c:a", "flac", "-f", "matroska"}},
      {"audio bit rate", options([](Options& o) { o.audio_bitrate_kbps = 192; }), "libx264",
       {"-c:v", "libx264", "-preset", "medium", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k", "-f", "mp4"}},
      {"height only", options([](Options& o) { o.scale_height = 720; }), "libx264",
       {"-c:v", "libx264", "-preset", "medium", "-vf", "scale=-2:720", "-pix_fmt", "yuv420p", "-c:a", "aac", "-f",
        "mp4"}},
      {"width only, frame rate", options([](Options& o) {
         // With one side given the other becomes -2, which tells FFmpeg to work it out from the
         // aspect ratio and round it to an even number. The frame rate follows the filter and
         // comes before the pixel format.
         o.scale_width = 1280;
         o.fps = 30;
       }),
       "libx264",
       {"-c:v", "libx264", "-preset", "medium", "-vf", "scale=1280:-2", "-r", "30", "-pix_fmt", "yuv420p", "-c:a",
        "aac", "-f", "mp4"}},
      {"both sides", options([](Options& o) {
         o.scale_width = 640;
         o.scale_height = 360;
       }),
       "libvpx-vp9", {"-c:v", "libvpx-vp9", "-vf", "scale=640:360", "-c:a", "aac", "-f", "mp4"}},
      {"auto writes no muxer", options([](Options& o) { o.target_format = "auto"; }), "libx264",
       {"-c:v", "libx264", "-preset", "medium", "-pix_fmt", "yuv420p", "-c:a", "aac"}},
      {"unknown format writes no muxer", options([](Options& o) { o.target_format = "xyz"; }), "libx264",
       {"-c:v", "libx264", "-preset", "medium", "-pix_fmt", "yuv420p", "-c:a", "aac"}},
      {"ogv audio", options([](Options& o) { o.target_format = "ogv"; }), "libtheora",
       {"-c:v", "libtheora", "-c:a", "libvorbis", "-f", "ogg"}},
      {"wmv audio", options([](Options& o) { o.target_format = "wmv"; }), "wmv2",
       {"-c:v", "wmv2", "-c:a", "wmav2", "-f", "asf"}},
      {"flv turns opus into aac", options([](Options& o) {
         // FLV cannot carry Opus, so here even a codec that was asked for is replaced, unlike the
         // ac3 kept for MPG further down.
         o.target_format = "flv";
         o.audio_codec = "opus";
       }),
       "flv", {"-c:v", "flv", "-c:a", "aac", "-f", "flv"}},
      {"audio word mapped, not trimmed", options([](Options& o) {
         o.audio_codec = "MP3";
         o.target_format = "ts";
       }),
       "mpeg4", {"-c:v", "mpeg4", "-c:a", "libmp3lame", "-f", "mpegts"}},
      // MPEG program streams and Ogg hold no AAC.
      {"mpg audio", options([](Options& o) { o.target_format = "mpg"; }), "libx264",
       {"-c:v", "libx264", "-preset", "medium", "-pix_fmt", "yuv420p", "-c:a", "mp2", "-f", "mpeg"}},
      {"vob audio", options([](Options& o) { o.target_format = " VOB"; }), "mpeg4",
       {"-c:v", "mpeg4", "-c:a", "mp2", "-f", "mpeg"}},
      {"mpeg audio", options([](Options& o) { o.target_format = "mpeg"; }), "mpeg4",
       {"-c:v", "mpeg4", "-c:a", "mp2", "-f", "mpeg"}},
      {"mpg keeps a chosen audio codec", options([](Options& o) {
         // The row for plain mpg turns the default AAC into mp2; this one shows that a codec the
         // container can hold is left as asked.
         o.target_format = "mpg";
         o.audio_codec = "ac3";
       }),
       "mpeg4", {"-c:v", "mpeg4", "-c:a", "ac3", "-f", "mpeg"}},
      {"ogg audio", options([](Options& o) { o.target_format = "ogg"; }), "libtheora",
       {"-c:v", "libtheora", "-c:a", "libvorbis", "-f", "ogg"}},
      // 4:2:0 has no odd frame sides: H.26x sizes go down to even numbers, others stay.
      {"odd sides for H.264", options([](Options& o) {
         // 641 by 361 becomes 640 by 360. The rounding goes down, except that a height of 1 is
         // raised to 2 in a later row, since 0 would not be a usable size.
         o.scale_width = 641;
         o.scale_height = 361;
       }),
       "libx264",
       {"-c:v", "libx264", "-preset", "medium", "-vf", "scale=640:360", "-pix_fmt", "yuv420p", "-c:a", "aac", "-f",
        "mp4"}},
      {"odd width for H.265", options([](Options& o) { o.scale_width = 1281; }), "libx265",
       {"-c:v", "libx265", "-preset", "medium", "-vf", "scale=1280:-2", "-pix_fmt", "yuv420p", "-c:a", "aac", "-f",
        "mp4"}},
      {"height of one for H.264", options([](Options& o) { o.scale_height = 1; }), "libopenh264",
       {"-c:v", "libopenh264", "-vf", "scale=-2:2", "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "mp4"}},
      {"odd sides kept for VP9", options([](Options& o) {
         // VP9 is not among the encoders whose sizes are made even, so the odd numbers reach
         // FFmpeg unchanged.
         o.scale_width = 641;
         o.scale_height = 361;
         o.target_format = "webm";
       }),
       "libvpx-vp9", {"-c:v", "libvpx-vp9", "-vf", "scale=641:361", "-c:a", "libopus", "-f", "webm"}},
  };
  for (const auto& c : cases) {
    // Whole lists are compared, so the order counts as well as the words. The input is passed
    // ready-made with its "file:" prefix and must appear unchanged in the head.
    EXPECT_EQ(media::transcode_arguments(c.options, c.encoder, "file:/media/in.mkv"), with_head(c.tail)) << c.name;
  }
}

TEST(FfmpegArguments, EncoderAfterTheContainer) {
  media::clear_encoder_cache_for_tests();
  CannedEncoders canned;
  // libopenh264 is left out, so a plain H.264 request ends at libx264. The cache is cleared once
  // at the top; all rows share this one listing.
  canned.listing = encoder_listing({"libx264", "libx265", "libvpx-vp9", "libaom-av1"});
  // The container can overrule the codec word when it cannot hold that codec: WebM turns h264 and
  // hevc into VP9, 3GP turns hevc into h263, Ogg turns both into Theora. A codec the container
  // does hold stays, such as av1 in WebM or mpeg4 in 3GP. GIF wins from either side, as a format
  // or as a codec. The format word is trimmed and compared without letter case.
  const struct {
    std::string format, codec, expected;
  } cases[] = {
      {"mp4", "h264", "libx264"},   {"webm", "h264", "libvpx-vp9"}, {" WEBM", "hevc", "libvpx-vp9"},
      {"ogv", "x264", "libtheora"}, {"wmv", "h264", "wmv2"},        {"3gp", "hevc", "h263"},
      {"webm", "av1", "libaom-av1"}, {"mkv", "vp9", "libvpx-vp9"},  {" GiF ", "h264", "gif"},
      {"mp4", "GIF", "gif"},        {"3gp", "mpeg4", "mpeg4"},      {"ogg", "h264", "libtheora"},
      {"OGG", "hevc", "libtheora"}, {"ogg", "vp9", "libvpx-vp9"},   {"mpg", "h264", "libx264"},
  };
  for (const auto& c : cases) {
    media::VideoTranscodeOptions options;
    options.target_format = c.format;
    options.video_codec = c.codec;
    EXPECT_EQ(media::choose_video_encoder(canned.env(), "/opt/ffmpeg", options).value_or("?"), c.expected)
        << c.format << " " << c.codec;
  }
}

TEST(FfmpegArguments, Extraction) {
  using Options = media::AudioExtractOptions;
  // The same pattern as for transcoding: default options, of which a row changes what it is about.
  const auto options = [](auto&& change) {
    Options o;
    o.source_path = "/media/in.mkv";
    o.output_path = "/media/out.mp3";
    change(o);
    return o;
  };
  // The audio codec is taken from the codec word when there is one and otherwise from the format:
  // wav gives 16-bit little-endian PCM, aiff big-endian. A format without a known muxer writes no
  // -f, so FFmpeg goes by the file's extension. An unknown format word also serves as the codec
  // name, in lower case.
  const struct {
    const char* name;
    Options options;
    std::vector<std::string> tail;
  } cases[] = {
      {"defaults", options([](Options&) {}), {"-vn", "-c:a", "libmp3lame", "-f", "mp3"}},
      {"format word trimmed and lowered", options([](Options& o) { o.target_format = "WAV "; }),
       {"-vn", "-c:a", "pcm_s16le", "-f", "wav"}},
      {"alac in m4a takes no bit rate", options([](Options& o) {
         // ALAC is lossless, so the 256 is dropped; m4a is written with FFmpeg's "ipod" muxer.
         o.target_format = "m4a";
         o.audio_codec = "alac";
         o.bitrate_kbps = 256;
       }),
       {"-vn", "-c:a", "alac", "-f", "ipod"}},
      {"pcm passes through as lossless", options([](Options& o) {
         // Words starting with pcm_ count as lossless as a group, so the 999 is dropped and the
         // word itself is passed on without a mapping.
         o.audio_codec = "pcm_s24le";
         o.bitrate_kbps = 999;
         o.target_format = "aiff";
       }),
       {"-vn", "-c:a", "pcm_s24le", "-f", "aiff"}},
      {"a blank codec lets the format decide", options([](Options& o) {
         // A codec of white space alone counts as not given; taken literally it would reach FFmpeg
         // as the name of an encoder.
         o.audio_codec = " ";
         o.target_format = "ogg";
       }),
       {"-vn", "-c:a", "libvorbis", "-f", "ogg"}},
      {"sample rate with copy", options([](Options& o) {
         // The sample rate is written for a copied stream as well, where a bit rate would be left
         // out.
         o.audio_codec = "copy";
         o.sample_rate = 44100;
       }),
       {"-vn", "-c:a", "copy", "-ar", "44100", "-f", "mp3"}},
      {"bit rate", options([](Options& o) { o.bitrate_kbps = 128; }),
       {"-vn", "-c:a", "libmp3lame", "-b:a", "128k", "-f", "mp3"}},
      {"unknown format becomes the codec", options([](Options& o) { o.target_format = "XYZ"; }),
       {"-vn", "-c:a", "xyz"}},
      {"m4r is AAC", options([](Options& o) { o.target_format = "m4r"; }), {"-vn", "-c:a", "aac", "-f", "ipod"}},
      {"aif is big-endian PCM", options([](Options& o) { o.target_format = "AIF"; }),
       {"-vn", "-c:a", "pcm_s16be", "-f", "aiff"}},
      {"aiff is big-endian PCM", options([](Options& o) { o.target_format = "aiff"; }),
       {"-vn", "-c:a", "pcm_s16be", "-f", "aiff"}},
      {"m4r keeps a chosen codec", options([](Options& o) {
         o.target_format = "m4r";
         o.audio_codec = "alac";
       }),
       {"-vn", "-c:a", "alac", "-f", "ipod"}},
      {"aac is written as adts", options([](Options& o) { o.target_format = "aac"; }),
       {"-vn", "-c:a", "aac", "-f", "adts"}},
      {"amr", options([](Options& o) { o.target_format = "amr"; }),
       {"-vn", "-c:a", "libopencore_amrnb", "-f", "amr"}},
      {"codec word kept as given but mapped", options([](Options& o) {
         // The codec word is mapped without regard to letter case, so "Opus" gives libopus. mka
         // has no muxer in the table, so -f is missing here too.
         o.audio_codec = "Opus";
         o.target_format = "mka";
       }),
       {"-vn", "-c:a", "libopus"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(media::extract_arguments(c.options, "file:/media/in.mkv"), with_head(c.tail)) << c.name;
  }
}

TEST(FfmpegArguments, SharedWords) {
  EXPECT_TRUE(media::is_lossless_audio_codec("pcm_f32le"));
  EXPECT_TRUE(media::is_lossless_audio_codec("copy"));
  // The two helpers differ in how they compare: this one expects a resolved, lower-case codec
  // name, while resolve_audio_codec ignores letter case. Neither trims, so callers have to resolve
  // first and test afterwards.
  EXPECT_FALSE(media::is_lossless_audio_codec("FLAC"));  // exact comparison
  EXPECT_FALSE(media::is_lossless_audio_codec("aac"));
  EXPECT_EQ(media::resolve_audio_codec("AMR_NB"), "libopencore_amrnb");
  EXPECT_EQ(media::resolve_audio_codec(" mp3"), " mp3");  // white space kept, so no match
  EXPECT_EQ(media::resolve_audio_codec(""), "");

  // Relative names are joined to the working folder, so the argument starts with "file:/" whatever
  // the user typed. A leading "-" is then no option, and "concat:" or "http:" is part of a file
  // name and no protocol. The path is not tidied up on the way: the double slash in the last
  // example stays.
  const std::string cwd = fs::current_path().string();
  EXPECT_EQ(media::ffmpeg_path_argument("/media/a b.mkv"), "file:/media/a b.mkv");
  EXPECT_EQ(media::ffmpeg_path_argument("-i"), "file:" + cwd + "/-i");
  EXPECT_EQ(media::ffmpeg_path_argument("concat:a|b"), "file:" + cwd + "/concat:a|b");
  EXPECT_EQ(media::ffmpeg_path_argument("http://example.invalid/x"), "file:" + cwd + "/http://example.invalid/x");
}

// ---------------------------------------------------------------------------------------
// Real runs of this machine's FFmpeg on a one-second clip.

namespace process = corvane::platform::process;

struct Probed {
  std::vector<std::pair<std::string, std::string>> streams;  // (codec_type, codec_name) in order
  // Stays at -1 when ffprobe reports no duration or could not run, which then fails the lower
  // bound the tests put on it.
  double duration = -1;
};

// What ffprobe (run directly, not through the code under test) says of `path`.
Probed probe(const fs::path& path) {
  // This output format prints bare key=value lines without section marks. Names and types are
  // collected in two lists and paired by position, so it does not matter which of the two comes
  // first within a stream.
  const auto ran = process::run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type,codec_name:format=duration",
                                 "-of", "default=noprint_wrappers=1", "file:" + path.string()});
  Probed probed;
  std::vector<std::string> names, types;
  std::size_t at = 0;
  const std::string& out = ran.stdout_text;
  while (at < out.size()) {
    // For a last line without a line feed, find() gives npos and the minimum makes that the end of
    // the text; `at` then moves past the end and the loop stops.
    const std::size_t end = std::min(out.find('\n', at), out.size());
    const std::string line = out.substr(at, end - at);
    at = end + 1;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "codec_name") names.push_back(value);
    if (key == "codec_type") types.push_back(value);
    // "N/A" is what ffprobe prints for an unknown duration, and std::stod would throw on it.
    if (key == "duration" && value != "N/A") probed.duration = std::stod(value);
  }
  // Stopping at the shorter list keeps the pairing in range if a stream comes without one of the
  // two fields.
  for (std::size_t index = 0; index < names.size() && index < types.size(); ++index) {
    probed.streams.emplace_back(types[index], names[index]);
  }
  return probed;
}

class FfmpegJobs : public ::testing::Test {
 protected:
  // Runs once before the first test of the group, as making the clip takes a real encoder run. The
  // clip is one second of 160 by 120 video at 10 frames per second with a tone, in MPEG-4 and AAC.
  // The tests treat it as read-only; those that need to alter or link a source make a copy.
  static void SetUpTestSuite() {
    folder_ = new qrv_test::TempDir;
    const auto made = process::run({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                    "testsrc2=size=160x120:rate=10:duration=1", "-f", "lavfi", "-i",
                                    "sine=frequency=440:duration=1", "-c:v", "mpeg4", "-c:a", "aac", "-shortest",
                                    (folder_->path() / "clip.mp4").string()});
    // A failure is just noted here; SetUp then skips each test, so a machine without FFmpeg gives
    // skipped tests and not failed ones.
    made_ = made.started && made.exit_code == 0;
  }
  static void TearDownTestSuite() {
    // Deleted by hand, since a static pointer has no destructor to run at the end of the group;
    // this removes the folder with the clip.
    delete folder_;
    folder_ = nullptr;
  }
  void SetUp() override {
    if (!made_) GTEST_SKIP() << "ffmpeg is not installed or cannot make the test clip (scripts/setup installs it)";
    env_ = corvane::platform::media::system_ffmpeg_env();
    // Found once: every job asks again, and each search runs "ffmpeg -version".
    const auto found = env_.detect();
    if (!found.ffmpeg_path) GTEST_SKIP() << "ffmpeg was not found by discovery";
    // The answer is kept by value in the lambda. The tests may still replace members of `env_`
    // freely, because the framework makes a new fixture object for each test.
    env_.detect = [found] { return found; };
    media::clear_encoder_cache_for_tests();
  }
  static fs::path clip() { return folder_->path() / "clip.mp4"; }

  media::FfmpegEnv env_;
  qrv_test::TempDir dir_;
  static inline qrv_test::TempDir* folder_ = nullptr;
  static inline bool made_ = false;
};

TEST_F(FfmpegJobs, TranscodesAndExtractsTheClip) {
  const auto source_size = fs::file_size(clip());
  // `format` and `video_codec` are what is asked for and `streams` what ffprobe must find. They
  // differ where the container cannot hold the codec: WebM asked for h264 gives vp9 with opus, Ogg
  // gives theora with vorbis. Rows that extract leave the codec empty, as it is not used there.
  const struct {
    const char* output;
    bool transcode;
    std::string format, video_codec;
    std::vector<std::pair<std::string, std::string>> streams;
    std::optional<std::uint32_t> scale_width = std::nullopt;
  } cases[] = {
      {"out.mp4", true, "mp4", "h264", {{"video", "h264"}, {"audio", "aac"}}},
      {"made/below/out.webm", true, "webm", "h264", {{"video", "vp9"}, {"audio", "opus"}}},
      // No muxer named: FFmpeg goes by the temporary's extension, the output's own.
      {"guessed.mkv", true, "auto", "copy", {{"video", "mpeg4"}, {"audio", "aac"}}},
      {"out.mp3", false, "mp3", "", {{"audio", "mp3"}}},
      {"out.wav", false, " WAV", "", {{"audio", "pcm_s16le"}}},
      // The default options in containers that hold no AAC or no H.264, and an odd size.
      {"out.mpg", true, "mpg", "h264", {{"video", "h264"}, {"audio", "mp2"}}},
      {"out.ogg", true, "ogg", "h264", {{"video", "theora"}, {"audio", "vorbis"}}},
      {"odd.mp4", true, "mp4", "h264", {{"video", "h264"}, {"audio", "aac"}}, 161},
      {"ring.m4r", false, "m4r", "", {{"audio", "aac"}}},
      {"out.aif", false, "aif", "", {{"audio", "pcm_s16be"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const fs::path output = dir_ / c.output;
    // The result type has to hold something from the start; this error is overwritten in both
    // branches, and would name itself in the failure if one of them stopped doing so.
    corvane::CoreResult<media::MediaOperationResult> done = std::unexpected(CoreError::Other("not run"));
    if (c.transcode) {
      media::VideoTranscodeOptions options;
      options.source_path = clip().string();
      options.output_path = output.string();
      options.target_format = c.format;
      options.video_codec = c.video_codec;
      options.scale_width = c.scale_width;
      done = media::transcode_video_job(env_, options);
    } else {
      media::AudioExtractOptions options;
      options.source_path = clip().string();
      options.output_path = output.string();
      options.target_format = c.format;
      done = media::extract_audio_job(env_, options);
    }
    ASSERT_TRUE(done.has_value()) << done.error().message();
    const Probed probed = probe(output);
    EXPECT_EQ(probed.streams, c.streams);
    // The clip lasts one second, but encoders pad or cut at frame borders, so the duration has to
    // fall in a range and is not compared exactly.
    EXPECT_GT(probed.duration, 0.7);
    EXPECT_LT(probed.duration, 1.5);

    const auto& result = *done;
    EXPECT_TRUE(result.success);
    const std::string lead = c.transcode ? "Video transcoded successfully in " : "Audio extracted successfully in ";
    // The message has to carry the same number of milliseconds as the result's own field, whatever
    // that number is in this run.
    EXPECT_EQ(result.message, lead + std::to_string(result.duration_ms) + " ms");
    EXPECT_EQ(result.output_path, output.string());
    EXPECT_EQ(result.original_size_bytes, source_size);
    EXPECT_EQ(result.input_size_bytes, source_size);
    EXPECT_EQ(result.output_size_bytes, fs::file_size(output));
    // The ratio is source size over output size, so a value above 1 means that the file became
    // smaller.
    EXPECT_FLOAT_EQ(result.compression_ratio, static_cast<float>(source_size) / static_cast<float>(fs::file_size(output)));
    for (const auto& entry : fs::directory_iterator(output.parent_path())) {
      // rfind with a start of 0 can match at the very beginning only, which makes it a test for
      // the prefix. It looks for the wider ".qrv-", so any engine's leftover is found and not just
      // the runner's.
      EXPECT_NE(entry.path().filename().string().rfind(".qrv-", 0), 0U) << "left behind: " << entry.path();
    }
  }
}

TEST_F(FfmpegJobs, OutputNamingTheSourceIsRefusedBeforeAnythingRuns) {
  const fs::path source = dir_ / "in.mp4";
  fs::copy_file(clip(), source);
  fs::create_hard_link(source, dir_ / "hard.mp4");
  fs::create_symlink(source, dir_ / "soft.mp4");
  const std::string bytes = qrv_test::read_file(source);
  auto starts = std::make_shared<int>(0);
  // The initialiser copies the real starter before the member is overwritten, so the wrapper can
  // count and still pass the call on without calling itself.
  env_.start = [starts, start = env_.start](const std::vector<std::string>& argv) {
    ++*starts;
    return start(argv);
  };
  // Comparing the texts of the paths would catch the first entry alone. The others reach the same
  // file through ".", a hard link, a symbolic link and "..", so the identity of the file has to be
  // compared. For the last two, the folders before the ".." do not exist, and making them just to
  // find out would already be a change on disk.
  for (const fs::path& output : {source, dir_.path() / "." / "in.mp4", dir_.path() / "hard.mp4", dir_.path() / "soft.mp4",
                                 dir_.path() / ".." / dir_.path().filename() / "in.mp4",
                                 // Through folders that do not exist yet: nothing may be made first.
                                 dir_.path() / "newdir" / ".." / "in.mp4",
                                 dir_.path() / "a" / "b" / ".." / ".." / "in.mp4"}) {
    SCOPED_TRACE(output.string());
    media::VideoTranscodeOptions video;
    video.source_path = source.string();
    video.output_path = output.string();
    const auto transcoded = media::transcode_video_job(env_, video);
    ASSERT_FALSE(transcoded.has_value());
    EXPECT_EQ(transcoded.error().message(), "Media processing error: Output path must differ from the source video path.");
    media::AudioExtractOptions audio;
    audio.source_path = source.string();
    audio.output_path = output.string();
    const auto extracted = media::extract_audio_job(env_, audio);
    ASSERT_FALSE(extracted.has_value());
    EXPECT_EQ(extracted.error().message(), "Media processing error: Output path must differ from the source file path.");
  }
  // ".." after a link to a file means what it means to the kernel: a path through a file,
  // which names nothing that can be written.
  {
    // Shortening the text would turn "soft.mp4/../in.mp4" into "in.mp4" and report the source as
    // its own output. The kernel instead follows the link to a regular file and cannot go on from
    // there, which is error 20, so the path must not be shortened by its text.
    media::VideoTranscodeOptions video;
    video.source_path = source.string();
    video.output_path = (dir_.path() / "soft.mp4" / ".." / "in.mp4").string();
    const auto transcoded = media::transcode_video_job(env_, video);
    ASSERT_FALSE(transcoded.has_value());
    EXPECT_EQ(transcoded.error().message(), "I/O error: Not a directory (os error 20)");
  }
  EXPECT_EQ(*starts, 0);
  EXPECT_EQ(qrv_test::read_file(source), bytes);
  // Neither newdir nor a is in the list, so the refused requests made no folders on their way.
  EXPECT_EQ(listing(dir_.path()), (std::vector<std::string>{"hard.mp4", "in.mp4", "soft.mp4"}));
}

// Restores the working folder when the test ends.
class WorkingFolder {
 public:
  // The old folder is saved in the initialiser, before the body changes it. The working folder
  // belongs to the whole process, so leaving it changed would affect the relative paths of the
  // tests that follow.
  explicit WorkingFolder(const fs::path& folder) : saved_(fs::current_path()) { fs::current_path(folder); }
  ~WorkingFolder() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

TEST_F(FfmpegJobs, NamesThatLookLikeOptionsOrProtocolsArePlainFiles) {
  fs::copy_file(clip(), dir_ / "-clip.mp4");
  // Declared inside the test, so it is destroyed before the fixture's `dir_`: the process leaves
  // the folder before it is removed.
  WorkingFolder here(dir_.path());
  media::AudioExtractOptions audio;
  audio.source_path = "-clip.mp4";
  // FFmpeg would read an unprefixed "concat:x|y.wav" as a list of files to join. Here it must
  // become one file with that literal name, which ffprobe then finds.
  audio.output_path = "concat:x|y.wav";
  audio.target_format = "wav";
  const auto extracted = media::extract_audio_job(env_, audio);
  ASSERT_TRUE(extracted.has_value()) << extracted.error().message();
  EXPECT_EQ(probe(dir_ / "concat:x|y.wav").streams, (std::vector<std::pair<std::string, std::string>>{{"audio", "pcm_s16le"}}));

  media::VideoTranscodeOptions video;
  video.source_path = "concat:x|y.wav";
  // Left bare, "pipe:1.mkv" would mean FFmpeg's standard output and no file would appear.
  video.output_path = "pipe:1.mkv";
  video.target_format = "mkv";
  video.video_codec = "copy";
  video.audio_codec = "copy";
  // Read as the plain file it is: a WAV, which has no picture to transcode.
  const auto refused = media::transcode_video_job(env_, video);
  ASSERT_FALSE(refused.has_value());
  // Reaching this error shows that the odd name was opened as a file and its streams were read;
  // the message repeats the path as the user wrote it, without the "file:" form.
  EXPECT_EQ(refused.error().message(), "Media processing error: No video stream found in source: concat:x|y.wav");
  video.source_path = "-clip.mp4";
  const auto transcoded = media::transcode_video_job(env_, video);
  ASSERT_TRUE(transcoded.has_value()) << transcoded.error().message();
  EXPECT_EQ(probe(dir_ / "pipe:1.mkv").streams,
            (std::vector<std::pair<std::string, std::string>>{{"video", "mpeg4"}, {"audio", "aac"}}));
}

TEST_F(FfmpegJobs, AFailedRunLeavesTheExistingOutputAlone) {
  const fs::path source = dir_ / "notes.mp4";
  // Plain text under an .mp4 name passes the checks on the path, so it is left to the real FFmpeg
  // to reject the content.
  qrv_test::write_file(source, "these are not the frames you are looking for\n");
  const fs::path output = dir_ / "keep.mp3";
  qrv_test::write_file(output, "the user's own file");
  media::AudioExtractOptions audio;
  audio.source_path = source.string();
  audio.output_path = output.string();
  const auto extracted = media::extract_audio_job(env_, audio);
  ASSERT_FALSE(extracted.has_value());
  const std::string text = extracted.error().message();
  // The real FFmpeg's wording around the cause differs between builds, so the test pins our own
  // lead-in as a prefix and then looks for the one well-known phrase.
  EXPECT_EQ(text.rfind("Media processing error: FFmpeg audio extraction failed (exit code 1): ", 0), 0U) << text;
  EXPECT_NE(text.find("Invalid data found when processing input"), std::string::npos) << text;
  EXPECT_EQ(qrv_test::read_file(output), "the user's own file");
  EXPECT_EQ(listing(dir_.path()), (std::vector<std::string>{"keep.mp3", "notes.mp4"}));
}

// A run that exits 0 is not proof of its output: a stand-in FFmpeg writes a prepared file and
// exits 0, and each unusable one is refused by what ffprobe reads of it before the user's file
// at the output is replaced.
TEST_F(FfmpegJobs, AFinishedOutputIsCheckedBeforeItReplacesAnything) {
  if (!env_.detect().ffprobe_path) GTEST_SKIP() << "ffprobe was not found (scripts/setup installs ffmpeg)";
  // Cuts a variant of the clip with the real FFmpeg; `middle` stands after the input, so its words
  // apply to the output. The lambda returns a value, which rules out the fatal assertions, so a
  // failed run is recorded and the path returned all the same.
  const auto make = [&](const std::string& name, std::vector<std::string> middle) {
    std::vector<std::string> argv{"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-i", clip().string()};
    argv.insert(argv.end(), middle.begin(), middle.end());
    argv.push_back((dir_ / name).string());
    const auto made = process::run(argv);
    EXPECT_TRUE(made.started && made.exit_code == 0) << name;
    return (dir_ / name).string();
  };
  const std::string whole = clip().string();
  const std::string short_clip = make("short.mp4", {"-t", "0.3", "-c", "copy"});
  const std::string silent = make("silent.mp4", {"-an", "-c", "copy"});
  const std::string short_wav = make("short.wav", {"-t", "0.3", "-vn"});
  const std::string whole_wav = make("whole.wav", {"-vn"});
  const std::string half = (dir_ / "half.mp4").string();
  {
    const std::string bytes = qrv_test::read_file(clip());
    qrv_test::write_file(half, bytes.substr(0, bytes.size() / 2));  // FFmpeg writes the index last
  }
  // Both lead-ins are followed by the reason found in the file, so each row names just the reason.
  const std::string unusable = "Media processing error: FFmpeg transcode wrote an unusable output: ";
  const std::string unusable_audio = "Media processing error: FFmpeg audio extraction wrote an unusable output: ";
  // The full-disk rows copy a complete, playable clip, print a write error and exit 0. Neither the
  // exit code nor the file gives them away, so the printed error alone has to fail the run, and
  // the message shows exit code 0. The other refused rows print nothing and are caught by what the
  // file holds: no index, too short, or a stream missing that the source has.
  const struct Case {
    std::string name;
    bool transcode;
    std::string body;   // the stand-in after "$out" is known
    std::string error;  // a prefix of the error text; empty: success
  } cases[] = {
      {"whole", true, "cp '" + whole + "' \"$out\"\n", ""},
      {"full-disk", true,
       "cp '" + whole + "' \"$out\"\necho 'av_interleaved_write_frame(): No space left on device' >&2\n",
       "Media processing error: FFmpeg transcode failed (exit code 0): av_interleaved_write_frame(): No space left on "
       "device"},
      {"no-index", true, "cp '" + half + "' \"$out\"\n", unusable + "ffprobe cannot read it ("},
      {"cut-short", true, "cp '" + short_clip + "' \"$out\"\n", unusable + "it lasts 0.3"},
      {"no-audio", true, "cp '" + silent + "' \"$out\"\n", unusable + "it holds 0 of the source's 1 audio stream(s)"},
      {"no-video", true, "cp '" + whole_wav + "' \"$out\"\n", unusable + "it holds no video stream"},
      {"wav-whole", false, "cp '" + whole_wav + "' \"$out\"\n", ""},
      {"wav-short", false, "cp '" + short_wav + "' \"$out\"\n", unusable_audio + "it lasts 0.3"},
      {"wav-full-disk", false, "cp '" + whole_wav + "' \"$out\"\necho 'Error writing trailer: No space left on device' >&2\n",
       "Media processing error: FFmpeg audio extraction failed (exit code 0): Error writing trailer: No space left on "
       "device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir_ / ("run-" + c.name);
    fs::create_directories(folder);
    const fs::path output = folder / (c.transcode ? "out.mp4" : "out.wav");
    qrv_test::write_file(output, "the user's file");
    media::FfmpegEnv env = env_;
    const std::string stand_in = script(dir_, c.name + ".sh", c.body + "exit 0\n");
    // Just the path of FFmpeg is swapped. The rest of the real answer stays, above all ffprobe's
    // path, since the check of the finished file needs the genuine ffprobe.
    env.detect = [found = env_.detect(), stand_in] {
      auto status = found;
      status.ffmpeg_path = stand_in;
      return status;
    };
    corvane::CoreResult<media::MediaOperationResult> done = std::unexpected(CoreError::Other("not run"));
    if (c.transcode) {
      media::VideoTranscodeOptions options;
      options.source_path = whole;
      options.output_path = output.string();
      options.video_codec = "mpeg4";  // a single encoder: no probe of the stand-in's listing
      done = media::transcode_video_job(env, options);
    } else {
      media::AudioExtractOptions options;
      options.source_path = whole;
      options.output_path = output.string();
      options.target_format = "wav";
      done = media::extract_audio_job(env, options);
    }
    if (c.error.empty()) {
      ASSERT_TRUE(done.has_value()) << done.error().message();
      EXPECT_NE(qrv_test::read_file(output), "the user's file");
    } else {
      ASSERT_FALSE(done.has_value());
      // The comparison ends where the expected text ends, as what follows depends on the machine:
      // ffprobe's own words, or further digits after "0.3".
      EXPECT_EQ(done.error().message().substr(0, c.error.size()), c.error) << done.error().message();
      // Read after the refusal: the unusable file must have been judged while it was still the
      // temporary, because afterwards the user's file could not be brought back.
      EXPECT_EQ(qrv_test::read_file(output), "the user's file");
    }
    EXPECT_EQ(listing(folder), std::vector<std::string>{output.filename().string()}) << "a temporary was left behind";
  }
}

// The real FFmpeg on a disk that fills: whatever its exit code, the answer is a failure and the
// user's file at the output stays.
TEST_F(FfmpegJobs, ADiskThatFillsFailsTheRunAndKeepsTheUsersFile) {
  const fs::path small = dir_ / "small";
  // 32 KiB is 32768 bytes, room for the small existing file but not for about 88000 bytes of
  // sound, so the write fails midway. Mounting needs rights the machine may not give, in which
  // case the test is skipped.
  auto mount = qrv_test::TestMount::tmpfs(small, "size=32k");
  if (!mount.ok()) GTEST_SKIP() << "cannot mount a tmpfs here (tests run as root with mount rights)";
  const fs::path output = small / "kept.wav";
  qrv_test::write_file(output, "the user's file");
  media::AudioExtractOptions options;
  options.source_path = clip().string();  // 1 s of 16-bit PCM at 44.1 kHz is about 88 KB
  options.output_path = output.string();
  options.target_format = "wav";
  const auto done = media::extract_audio_job(env_, options);
  ASSERT_FALSE(done.has_value()) << "a full disk was answered: " << done->message;
  // The failure must come as a media error, so it is FFmpeg's run that is reported as failed and
  // not some later step on the full disk.
  EXPECT_EQ(done.error().kind(), CoreError::Kind::Media) << done.error().message();
  EXPECT_EQ(qrv_test::read_file(output), "the user's file");
  // A leftover temporary would matter here more than elsewhere, as it would keep the user's disk
  // full.
  EXPECT_EQ(listing(small), std::vector<std::string>{"kept.wav"});
}

// What a source holds decides the arguments: every audio stream of an MKV kept, an odd size
// made even for the encoders that need it, H.263's sizes, and no video stream refused.
TEST_F(FfmpegJobs, TheSourcesStreamsShapeTheRun) {
  if (!env_.detect().ffprobe_path) GTEST_SKIP() << "ffprobe was not found (scripts/setup installs ffmpeg)";
  // Unlike the helper in the test before, this one gets its inputs in `args` as well, because the
  // sources are generated and not cut from the clip.
  const auto make = [&](const std::string& name, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back((dir_ / name).string());
    const auto made = process::run(argv);
    EXPECT_TRUE(made.started && made.exit_code == 0) << name << ": " << made.stderr_text;
    return (dir_ / name).string();
  };
  // Without the three -map options FFmpeg would pick one audio stream by itself and the second
  // tone would be missing from the source.
  const std::string two_tracks =
      make("two.mkv", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=1", "-f", "lavfi", "-i",
                       "sine=frequency=440:duration=1", "-f", "lavfi", "-i", "sine=frequency=880:duration=1", "-map",
                       "0", "-map", "1", "-map", "2", "-c:v", "mpeg4", "-c:a", "aac"});
  // FFV1 is used because it keeps the odd size of 161 by 121; an H.264 source could not serve for
  // this.
  const std::string odd = make("odd.mkv", {"-f", "lavfi", "-i", "testsrc2=size=161x121:rate=10:duration=1", "-f",
                                           "lavfi", "-i", "sine=duration=1", "-c:v", "ffv1", "-c:a", "aac"});
  // A subtitle file is a valid input that FFmpeg can read, so the refusal has to come from the
  // missing video stream and not from an unreadable file.
  const std::string subtitles_only = (dir_ / "subs.srt").string();
  qrv_test::write_file(subtitles_only, "1\n00:00:00,000 --> 00:00:01,000\nhello\n\n");
  struct Case {
    std::string source, output, format, video_codec, audio_codec;
    std::vector<std::pair<std::string, std::string>> streams;  // empty: the error below
    std::string error = {};
    // A width of 0 means that the size is not checked.
    std::pair<int, int> size = {0, 0};
  };
  // The odd rows expect 161 by 121 to become 160 by 120, one less on each side, for H.264 and WMV.
  // H.263 accepts a few fixed sizes only, so 3GP gets 176 by 144. The two-track rows keep both
  // audio streams in MKV and MP4, and FLV, which holds one, gets one.
  const Case cases[] = {
      {two_tracks, "copied.mkv", "mkv", "copy", "copy", {{"video", "mpeg4"}, {"audio", "aac"}, {"audio", "aac"}}},
      {two_tracks, "coded.mkv", "mkv", "h264", "aac", {{"video", "h264"}, {"audio", "aac"}, {"audio", "aac"}}},
      {two_tracks, "coded.mp4", "mp4", "h264", "aac", {{"video", "h264"}, {"audio", "aac"}, {"audio", "aac"}}},
      {two_tracks, "one.flv", "flv", "flv", "aac", {{"video", "flv1"}, {"audio", "aac"}}},  // FLV holds one
      {odd, "odd.mp4", "mp4", "h264", "aac", {{"video", "h264"}, {"audio", "aac"}}, "", {160, 120}},
      {odd, "odd.wmv", "wmv", "wmv2", "wmav2", {{"video", "wmv2"}, {"audio", "wmav2"}}, "", {160, 120}},
      {odd, "odd.3gp", "3gp", "h264", "aac", {{"video", "h263"}, {"audio", "aac"}}, "", {176, 144}},
      {subtitles_only, "subs.webm", "webm", "h264", "aac", {},
       "Media processing error: No video stream found in source: " + subtitles_only},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    media::VideoTranscodeOptions options;
    options.source_path = c.source;
    options.output_path = (dir_ / "out" / c.output).string();
    options.target_format = c.format;
    options.video_codec = c.video_codec;
    options.audio_codec = c.audio_codec;
    const auto done = media::transcode_video_job(env_, options);
    if (c.streams.empty()) {
      ASSERT_FALSE(done.has_value());
      EXPECT_EQ(done.error().message(), c.error);
      EXPECT_FALSE(fs::exists(options.output_path));
      continue;
    }
    ASSERT_TRUE(done.has_value()) << done.error().message();
    // Containers list their streams in their own order (FLV: as the first packets came).
    auto streams = probe(options.output_path).streams;
    auto expected = c.streams;
    // Both sides are sorted as pairs, which drops the order but keeps the count: a lost second
    // audio stream still makes the lists differ.
    std::sort(streams.begin(), streams.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(streams, expected);
    if (c.size.first != 0) {
      // The csv form with p=0 prints the two numbers without a section name, for instance
      // "160,120" and a line feed, so the text can be compared directly.
      const auto size = process::run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                      "stream=width,height", "-of", "csv=p=0", options.output_path});
      EXPECT_EQ(size.stdout_text, std::to_string(c.size.first) + "," + std::to_string(c.size.second) + "\n");
    }
  }
  // Extraction keeps both tracks where the container holds two, one where it holds one.
  for (const auto& [name, format, count] : {std::tuple{"both.ogg", "ogg", 2}, std::tuple{"one.mp3", "mp3", 1}}) {
    SCOPED_TRACE(name);
    media::AudioExtractOptions options;
    options.source_path = two_tracks;
    options.output_path = (dir_ / "out" / name).string();
    options.target_format = format;
    const auto done = media::extract_audio_job(env_, options);
    ASSERT_TRUE(done.has_value()) << done.error().message();
    EXPECT_EQ(probe(options.output_path).streams.size(), static_cast<std::size_t>(count));
  }
}

TEST(FfmpegJobGuards, RequestsRefusedBeforeFfmpegRuns) {
  qrv_test::TempDir dir;
  const fs::path source = dir / "in.mp4";
  qrv_test::write_file(source, "x");
  fs::create_directories(dir / "folder.mp4");
  std::stop_source stopped;
  stopped.request_stop();
  // The rows also fix the order of the checks. The folder and the cancelled row have no FFmpeg to
  // find and still report their own problem, so the source is looked at first, then the stop
  // token, and the search for FFmpeg comes last. An empty token, as in the other rows, can never
  // ask for a stop.
  const struct {
    std::string name, source, ffmpeg;
    std::stop_token cancel;
    std::string video_error, audio_error;
  } cases[] = {
      {"missing source", (dir / "none.mp4").string(), "/usr/bin/ffmpeg", {},
       "Resource not found: Source video not found: " + (dir / "none.mp4").string(),
       "Resource not found: Source file not found: " + (dir / "none.mp4").string()},
      {"folder as source", (dir / "folder.mp4").string(), "", {},
       "Resource not found: Source video not found: " + (dir / "folder.mp4").string(),
       "Resource not found: Source file not found: " + (dir / "folder.mp4").string()},
      {"cancelled", source.string(), "", stopped.get_token(), "Job 'Transcoding cancelled by operator' was cancelled by operator",
       "Job 'Audio extraction cancelled by operator' was cancelled by operator"},
      {"ffmpeg absent", source.string(), "", {},
       "Capability 'CAP-MED-02' is unavailable: FFmpeg (ffmpeg) was not found in the QRV installation (resources/bin) "
       "or on PATH. Install it with apt install ffmpeg to enable video transcoding.",
       "Capability 'CAP-MED-03' is unavailable: FFmpeg (ffmpeg) was not found in the QRV installation (resources/bin) "
       "or on PATH. Install it with apt install ffmpeg to enable audio extraction."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    media::FfmpegEnv env = env_finding(c.ffmpeg);
    int starts = 0;
    // A starter that counts and refuses: nothing can run by accident, and the count shows whether
    // it was tried.
    env.start = [&starts](const std::vector<std::string>&) -> std::expected<std::unique_ptr<media::FfmpegChild>, int> {
      ++starts;
      return std::unexpected(EPERM);
    };
    media::VideoTranscodeOptions video;
    video.source_path = c.source;
    // "sub" does not exist, so its absence at the end shows that preparing the output folder comes
    // after every one of these checks.
    video.output_path = (dir / "sub" / "out.mp4").string();
    const auto transcoded = media::transcode_video_job(env, video, c.cancel);
    ASSERT_FALSE(transcoded.has_value());
    EXPECT_EQ(transcoded.error().message(), c.video_error);
    media::AudioExtractOptions audio;
    audio.source_path = c.source;
    audio.output_path = (dir / "sub" / "out.mp3").string();
    const auto extracted = media::extract_audio_job(env, audio, c.cancel);
    ASSERT_FALSE(extracted.has_value());
    EXPECT_EQ(extracted.error().message(), c.audio_error);
    EXPECT_EQ(starts, 0);
    EXPECT_FALSE(fs::exists(dir / "sub")) << "the output folder was made for a refused request";
  }
}

TEST(FfmpegJobGuards, OutputsThatAreNoFileToWriteAreRefusedBeforeAnythingIsMade) {
  qrv_test::TempDir dir;
  const fs::path source = dir / "in.mp4";
  qrv_test::write_file(source, "x");
  const fs::path fifo = dir / "pipe.mp4";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(fifo, dir / "to-pipe.mp4");
  qrv_test::write_file(dir / "file", "x");
  // What sits at the path decides, after following a link: devices and FIFOs are refused as no
  // regular file. A trailing slash or a final "." names a folder, so those two give error 21
  // though nothing exists there yet. A regular file in the middle of the path gives error 20.
  const struct {
    std::string output, error;
  } cases[] = {
      {"/dev/null", "I/O error: Failed to create output file '/dev/null': not a regular file"},
      {fifo.string(), "I/O error: Failed to create output file '" + fifo.string() + "': not a regular file"},
      {(dir / "to-pipe.mp4").string(),
       "I/O error: Failed to create output file '" + (dir / "to-pipe.mp4").string() + "': not a regular file"},
      {(dir / "new" / "deeper").string() + "/",
       "I/O error: Failed to create output file '" + (dir / "new" / "deeper").string() + "/': Is a directory (os error 21)"},
      {(dir / "new" / "deeper" / ".").string(),
       "I/O error: Failed to create output file '" + (dir / "new" / "deeper" / ".").string() +
           "': Is a directory (os error 21)"},
      {(dir / "file" / "x.mp4").string(), "I/O error: Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    media::FfmpegEnv env = env_finding("/opt/ffmpeg");
    int starts = 0;
    env.start = [&starts](const std::vector<std::string>&) -> std::expected<std::unique_ptr<media::FfmpegChild>, int> {
      ++starts;
      return std::unexpected(EPERM);
    };
    media::VideoTranscodeOptions video;
    video.source_path = source.string();
    video.output_path = c.output;
    // Keeps the encoder query out of the way, as /opt/ffmpeg is not a program that could answer
    // it.
    video.video_codec = "copy";
    const auto transcoded = media::transcode_video_job(env, video);
    ASSERT_FALSE(transcoded.has_value());
    EXPECT_EQ(transcoded.error().message(), c.error);
    media::AudioExtractOptions audio;
    audio.source_path = source.string();
    audio.output_path = c.output;
    const auto extracted = media::extract_audio_job(env, audio);
    ASSERT_FALSE(extracted.has_value());
    EXPECT_EQ(extracted.error().message(), c.error);
    EXPECT_EQ(starts, 0);
    // The two rows under "new" would need folders to be made; the refusal has to come first or
    // this one would be left behind.
    EXPECT_FALSE(fs::exists(dir / "new")) << "a folder was made for a refused output";
  }
  struct stat left {};
  ASSERT_EQ(::lstat(fifo.c_str(), &left), 0);
  EXPECT_TRUE(S_ISFIFO(left.st_mode));
  // Run as root, a result moved over /dev/null would replace the device for the whole system, so
  // the test makes sure that it is still a character device.
  ASSERT_EQ(::stat("/dev/null", &left), 0);
  EXPECT_TRUE(S_ISCHR(left.st_mode));
}

TEST(FfmpegJobGuards, AWordHoldingANulNeverReachesFfmpegCut) {
  qrv_test::TempDir dir;
  const fs::path source = dir / "in.mp4";
  qrv_test::write_file(source, "x");
  const fs::path ran = dir / "ran";
  // The script records its arguments in `ran`, so the mere existence of that file tells that it
  // was started, and its content would show what it was given.
  const std::string program = script(dir, "ffmpeg", "echo \"$*\" > '" + ran.string() + "'\nprintf fresh > \"$out\"\n");
  media::VideoTranscodeOptions video;
  video.source_path = source.string();
  video.output_path = (dir / "out.mp4").string();
  // The length of 11 is given (5 letters, the NUL and 5 more characters), as a string built from
  // the literal alone would end at the NUL. Program arguments are passed as C strings, so this
  // word would arrive as "mpeg4", a valid encoder, and the run would succeed with something the
  // user did not ask for.
  video.video_codec = std::string("mpeg4\0-evil", 11);
  const auto transcoded = media::transcode_video_job(env_finding(program), video);
  ASSERT_FALSE(transcoded.has_value());
  // The refusal takes the form of a failed start with EINVAL, number 22, so callers see the same
  // kind of error as for a program that cannot be launched.
  EXPECT_EQ(transcoded.error().message(), "I/O error: Failed to spawn ffmpeg: Invalid argument (os error 22)");
  EXPECT_FALSE(fs::exists(ran)) << "FFmpeg ran with the word cut at its NUL";
  EXPECT_FALSE(fs::exists(dir / "out.mp4"));
}

}  // namespace
