// Transcoding driver for bench/ffmpeg_bench.sh: in one process, RUNS rounds of
//   - ours: transcode_video_job with the default options (MP4, H.264, AAC) from SOURCE to
//     OUTPUT_DIR/ours.mp4, through the machine's FFmpeg environment (discovery, encoder choice,
//     output guard, temporary file and its rename all count);
//   - ffmpeg: FFMPEG_ARG... run directly (started here with posix_spawnp and waited for), the
//     same argument list the transcode builds, writing OUTPUT_DIR/direct.mp4;
// each output removed before its run, the two sides taking turns (and going first in turn) so
// that a change in the machine's load hits both. Prints one line per round and then
//   "ours_ms=N ffmpeg_ms=N" : the best wall times of the rounds after the first (the first pays
//   for this process's encoder probe, and warms the caches for both).
// Usage: qrv_ffmpeg_driver RUNS SOURCE OUTPUT_DIR -- FFMPEG_ARG...
// Not a benchmark on its own (bench/run runs only qrv_bench_* programs).
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "core/media/ffmpeg.h"
#include "platform/media/system_ffmpeg.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs argv to its end; false when it could not start or did not exit 0.
bool run_direct(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& argument : argv) args.push_back(const_cast<char*>(argument.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6 || std::string(argv[4]) != "--") {
    std::cerr << "usage: qrv_ffmpeg_driver RUNS SOURCE OUTPUT_DIR -- FFMPEG_ARG...\n";
    return 2;
  }
  const int runs = std::stoi(argv[1]);
  if (runs < 2) {
    std::cerr << "qrv_ffmpeg_driver: RUNS must be 2 or more (the first round is not counted)\n";
    return 2;
  }
  const std::filesystem::path out_dir = argv[3];
  const std::vector<std::string> direct(argv + 5, argv + argc);
  const auto env = corvane::platform::media::system_ffmpeg_env();
  corvane::media::VideoTranscodeOptions options;
  options.source_path = argv[2];
  options.output_path = (out_dir / "ours.mp4").string();

  double best_ours = 0, best_direct = 0;
  const auto time_ours = [&]() -> double {
    std::filesystem::remove(options.output_path);
    const auto start = Clock::now();
    const auto done = corvane::media::transcode_video_job(env, options);
    const double took = ms_since(start);
    if (!done) {
      std::cerr << "qrv_ffmpeg_driver: " << done.error().message() << "\n";
      std::exit(1);
    }
    return took;
  };
  const auto time_direct = [&]() -> double {
    std::filesystem::remove(out_dir / "direct.mp4");
    const auto start = Clock::now();
    if (!run_direct(direct)) {
      std::cerr << "qrv_ffmpeg_driver: ffmpeg failed\n";
      std::exit(1);
    }
    return ms_since(start);
  };
  for (int round = 0; round < runs; ++round) {
    // Who goes first alternates, so that neither side always follows the other's writes.
    double ours = 0, peer = 0;
    if (round % 2 == 0) {
      ours = time_ours();
      peer = time_direct();
    } else {
      peer = time_direct();
      ours = time_ours();
    }
    std::printf("round %d: ours %.1f ms, ffmpeg %.1f ms\n", round + 1, ours, peer);
    if (round == 0) continue;
    if (round == 1 || ours < best_ours) best_ours = ours;
    if (round == 1 || peer < best_direct) best_direct = peer;
  }
  std::printf("ours_ms=%.1f ffmpeg_ms=%.1f\n", best_ours, best_direct);
  return 0;
}
