// Drives the recovery engines for the peer comparison (bench/recovery_bench.sh):
//   qrv_recovery_driver acquire SOURCE IMAGE   -> "ms=<n> bytes=<n> blake3=<hex> sha256=<hex>"
//   qrv_recovery_driver carve IMAGE FOLDER     -> "carve_ms=<n> extract_ms=<n> candidates=<n> files=<n>"
//   qrv_recovery_driver scan IMAGE             -> "scan_ms=<n> candidates=<n>"
// carve scans the whole image for every type and extracts every candidate into FOLDER; scan
// only scans (the header-dense against zeros comparison).
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "core/recovery/acquisition.h"
#include "core/recovery/carver.h"

namespace {

long long ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// The carve of the scan and carve modes; nullopt (its error printed) when it failed.
std::optional<corvane::recovery::CarveReport> carve(const char* image) {
  corvane::recovery::CarveOptions options;
  options.source_path = image;
  auto report = corvane::recovery::carve_image_job(options);
  if (!report) {
    std::fprintf(stderr, "%s\n", report.error().message().c_str());
    return std::nullopt;
  }
  return std::move(*report);
}

}  // namespace

int main(int argc, char** argv) {
  namespace recovery = corvane::recovery;
  if (argc == 3 && std::string(argv[1]) == "scan") {
    const auto start = std::chrono::steady_clock::now();
    auto report = carve(argv[2]);
    if (!report) return 1;
    std::printf("scan_ms=%lld candidates=%llu\n", ms_since(start),
                static_cast<unsigned long long>(report->candidates_found));
    return 0;
  }
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s acquire SOURCE IMAGE | carve IMAGE FOLDER | scan IMAGE\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  if (mode == "acquire") {
    const auto start = std::chrono::steady_clock::now();
    auto result = recovery::acquire_disk_image_job({argv[2], argv[3], 1'048'576, false});
    if (!result) {
      std::fprintf(stderr, "%s\n", result.error().message().c_str());
      return 1;
    }
    std::printf("ms=%lld bytes=%llu blake3=%s sha256=%s\n", ms_since(start),
                static_cast<unsigned long long>(result->bytes_acquired), result->blake3_hash.c_str(),
                result->sha256_hash.c_str());
    return 0;
  }
  if (mode == "carve") {
    const auto start = std::chrono::steady_clock::now();
    auto report = carve(argv[2]);
    if (!report) return 1;
    const long long carve_ms = ms_since(start);
    const auto extract_start = std::chrono::steady_clock::now();
    auto extracted = recovery::extract_carved_job({argv[2], argv[3], report->candidates});
    if (!extracted) {
      std::fprintf(stderr, "%s\n", extracted.error().message().c_str());
      return 1;
    }
    std::printf("carve_ms=%lld extract_ms=%lld candidates=%llu files=%llu\n", carve_ms, ms_since(extract_start),
                static_cast<unsigned long long>(report->candidates_found),
                static_cast<unsigned long long>(extracted->extracted_count));
    return 0;
  }
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
