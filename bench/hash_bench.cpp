// hash_file against the usual command-line tools, on one 1 GiB file with a warm page cache.
//
// Ours is `hash_file_multi` (BLAKE3, SHA-256 and SHA-512 in one pass), called in process.
// The peers are b3sum --num-threads 1, sha256sum and sha512sum, each run as a child
// process on the same file; together they compute what our one pass computes. OpenSSL's
// SHA-512 (`openssl dgst -sha512`, one core) is timed too: the slowest single digest at its
// fastest, and the goal is at most 1.1 times its time. The runs are interleaved (ours, then
// each peer, then again) and the median of each is reported, with the ratios ours / (sum of
// the three coreutils-style peers), ours / sha512sum and ours / OpenSSL.
//
// The file lives in a fresh folder under $TMPDIR (or /tmp) and is deleted at the end.
// QRV_BENCH_HASH_RUNS sets the number of rounds (default 3), QRV_BENCH_HASH_MIB the size.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/hashing/hashing.h"
#include "platform/process/process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct TempFolder {
  TempFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = (fs::path(base && *base ? base : "/tmp") / "qrv-hash-bench-XXXXXX").string();
    if (char* made = mkdtemp(pattern.data())) path = made;
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
  fs::path path;
};

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  const auto value = std::strtoull(text, nullptr, 10);
  return value == 0 ? fallback : value;
}

bool write_test_file(const fs::path& path, std::uint64_t mib) {
  std::mt19937_64 generator(20240601);
  std::vector<std::uint64_t> block((1 << 20) / sizeof(std::uint64_t));
  std::ofstream out(path, std::ios::binary);
  for (std::uint64_t i = 0; i < mib && out; ++i) {
    for (auto& word : block) word = generator();
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * sizeof(std::uint64_t)));
  }
  return static_cast<bool>(out);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Peer {
  std::string label;
  std::vector<std::string> argv;
  std::vector<double> seconds;
  std::string digest;
  bool available = true;
};

// Wall time of one run of a peer, or nullopt when it could not run.
std::optional<double> time_peer(Peer& peer, const fs::path& file) {
  auto argv = peer.argv;
  argv.push_back(file.string());
  const auto start = Clock::now();
  const auto result = corvane::platform::process::run(argv);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!result.started || result.exit_code != 0) return std::nullopt;
  peer.digest = result.stdout_text.substr(0, result.stdout_text.find(' '));
  return seconds;
}

}  // namespace

int main() {
  const std::uint64_t mib = env_number("QRV_BENCH_HASH_MIB", 1024);
  const std::uint64_t runs = env_number("QRV_BENCH_HASH_RUNS", 3);

  TempFolder folder;
  if (folder.path.empty()) {
    std::fprintf(stderr, "hash bench: cannot make a temporary folder\n");
    return 1;
  }
  const fs::path file = folder.path / "data.bin";
  std::printf("writing a %llu MiB file in %s ...\n", static_cast<unsigned long long>(mib), folder.path.c_str());
  std::fflush(stdout);
  if (!write_test_file(file, mib)) {
    std::fprintf(stderr, "hash bench: cannot write %s\n", file.c_str());
    return 1;
  }

  std::vector<Peer> peers{{"b3sum --num-threads 1", {"b3sum", "--num-threads", "1"}, {}, {}},
                          {"sha256sum", {"sha256sum"}, {}, {}},
                          {"sha512sum", {"sha512sum"}, {}, {}},
                          {"openssl dgst -sha512", {"openssl", "dgst", "-sha512", "-r"}, {}, {}}};

  // Warm the page cache (and check that every digest agrees) before timing anything.
  auto warm = corvane::hashing::hash_file_multi(file);
  if (!warm) {
    std::fprintf(stderr, "hash bench: %s\n", warm.error().message().c_str());
    return 1;
  }

  std::vector<double> ours;
  for (std::uint64_t round = 0; round < runs; ++round) {
    const auto start = Clock::now();
    auto report = corvane::hashing::hash_file_multi(file);
    ours.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    if (!report) {
      std::fprintf(stderr, "hash bench: %s\n", report.error().message().c_str());
      return 1;
    }
    for (auto& peer : peers) {
      if (!peer.available) continue;
      if (auto seconds = time_peer(peer, file)) {
        peer.seconds.push_back(*seconds);
      } else {
        peer.available = false;
        std::printf("peer %s is not installed or failed; left out\n", peer.label.c_str());
      }
    }
  }

  const std::string expected[] = {warm->blake3, warm->sha256, warm->sha512, warm->sha512};
  for (std::size_t i = 0; i < peers.size(); ++i) {
    if (peers[i].available && peers[i].digest != expected[i]) {
      std::printf("WARNING: %s disagrees with our digest\n", peers[i].label.c_str());
    }
  }

  const double ours_s = median(ours);
  std::printf("\nfile: %llu MiB, warm cache, median of %llu rounds\n", static_cast<unsigned long long>(mib),
              static_cast<unsigned long long>(runs));
  std::printf("  %-28s %8.3f s  (%.0f MiB/s)\n", "hash_file (ours, 3 digests)", ours_s,
              static_cast<double>(mib) / ours_s);
  double sum = 0;
  bool all = true;
  for (std::size_t i = 0; i < peers.size(); ++i) {
    const auto& peer = peers[i];
    if (!peer.available) {
      if (i < 3) all = false;
      continue;
    }
    const double s = median(peer.seconds);
    if (i < 3) sum += s;
    std::printf("  %-28s %8.3f s  (%.0f MiB/s)\n", peer.label.c_str(), s, static_cast<double>(mib) / s);
  }
  if (all) {
    const double sha512 = median(peers[2].seconds);
    std::printf("  %-28s %8.3f s\n", "sum of the three peers", sum);
    std::printf("  ratio ours / sum of peers:   %.3f\n", ours_s / sum);
    std::printf("  ratio ours / sha512sum:      %.3f\n", ours_s / sha512);
  }
  if (peers[3].available) {
    const double openssl = median(peers[3].seconds);
    std::printf("  ratio ours / openssl sha512: %.3f  (goal <= 1.100: %s)\n", ours_s / openssl,
                ours_s <= 1.1 * openssl ? "met" : "NOT met");
  }
  return 0;
}
