// Image driver: one optimisation through the core per source file, the sources converted one
// after another in this process, without the command layer (bench/image_bench.sh times the
// command itself; this is for profiling the engine alone, e.g. under perf):
//   qrv_image_driver WORD QUALITY OUTPUT_DIR SOURCE...
// writes OUTPUT_DIR/<source name>.<word> and prints "files=N bytes=N ms=N" (files written,
// their total size, the sum of the jobs' own durations). Not a benchmark on its own (bench/run
// runs only qrv_bench_* programs).
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "core/media/image.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::cerr << "usage: qrv_image_driver WORD QUALITY OUTPUT_DIR SOURCE...\n";
    return 2;
  }
  const std::string word = argv[1];
  const int quality = std::stoi(argv[2]);
  const std::filesystem::path out_dir = argv[3];
  unsigned long long bytes = 0, ms = 0;
  int files = 0;
  for (int i = 4; i < argc; ++i) {
    corvane::media::ImageOptimizeOptions options;
    options.source_path = argv[i];
    options.output_path = (out_dir / (std::filesystem::path(argv[i]).stem().string() + "." + word)).string();
    options.target_format = word;
    options.quality = static_cast<std::uint8_t>(quality);
    auto result = corvane::media::optimize_image_job(options);
    if (!result) {
      std::cerr << result.error().message() << "\n";
      return 1;
    }
    bytes += result->output_size_bytes;
    ms += result->duration_ms;
    ++files;
  }
  std::printf("files=%d bytes=%llu ms=%llu\n", files, bytes, ms);
  return 0;
}
