// The hashing routines. `hash_file_multi` reads the file once through 64 KiB reads; for
// files of a few MiB and more it feeds SHA-512 (the slowest of the three digests here) on a
// helper thread from the very buffers that the calling thread reads into and feeds to BLAKE3
// and SHA-256. The buffers form a small ring so that neither thread waits on the other for
// every chunk; a slot is only refilled after both threads are done with it.
#include "core/hashing/hashing.h"

#include <sys/stat.h>

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "blake3.h"
#include "core/files/files.h"
#include "core/util/text.h"
#include "core/util/time.h"

namespace corvane::hashing {
namespace {

constexpr std::size_t kChunkSize = 64 * 1024;
// Files at least this large (by their metadata) use the helper thread for SHA-512.
constexpr std::uint64_t kParallelThreshold = 4 * 1024 * 1024;
// 16 slots of 64 KiB: 1 MiB in flight, small enough to stay in the caches.
constexpr std::size_t kRingSlots = 16;

using Blake3 = Blake3Hasher;

bool cancelled(const std::stop_token& token) { return token.stop_requested(); }

CoreError cancelled_error() { return CoreError::JobCancelled(std::string(kHashingCancelled)); }

// Hands filled ring slots from the reading thread to the SHA-512 thread and the emptied
// slots back. The reader sleeps only when the ring is full, and is woken once half of it is
// free again, so the two threads do not wake each other for every chunk.
class SlotRing {
 public:
  SlotRing() : buffers_(kRingSlots * kChunkSize, 0) {}

  unsigned char* slot(std::size_t index) { return buffers_.data() + (index % kRingSlots) * kChunkSize; }
  std::size_t length(std::size_t index) const { return lengths_[index % kRingSlots]; }

  // Reader: waits until slot `index` may be refilled.
  void wait_free(std::size_t index) {
    if (index < kRingSlots) return;
    std::unique_lock lock(mutex_);
    if (index - released_ < kRingSlots) return;
    reader_waiting_ = true;
    reader_cv_.wait(lock, [&] { return index - released_ <= kRingSlots / 2; });
    reader_waiting_ = false;
  }
  // Reader: slot `index` holds `length` bytes.
  void publish(std::size_t index, std::size_t length) {
    lengths_[index % kRingSlots] = length;
    std::lock_guard lock(mutex_);
    published_ = index + 1;
    if (consumer_waiting_) consumer_cv_.notify_one();
  }
  // Reader: no slot follows (after the last publish, or to stop the consumer early).
  void finish() {
    std::lock_guard lock(mutex_);
    finished_ = true;
    consumer_cv_.notify_one();
  }

  // Consumer: waits for slot `index`; false when the reader finished before publishing it.
  bool wait_filled(std::size_t index) {
    std::unique_lock lock(mutex_);
    if (index < published_) return true;
    consumer_waiting_ = true;
    consumer_cv_.wait(lock, [&] { return index < published_ || finished_; });
    consumer_waiting_ = false;
    return index < published_;
  }
  // Consumer: done with slot `index`.
  void release(std::size_t index) {
    std::lock_guard lock(mutex_);
    released_ = index + 1;
    if (reader_waiting_ && published_ - released_ <= kRingSlots / 2) reader_cv_.notify_one();
  }

 private:
  std::vector<unsigned char> buffers_;
  std::array<std::size_t, kRingSlots> lengths_{};
  std::mutex mutex_;
  std::condition_variable reader_cv_;
  std::condition_variable consumer_cv_;
  std::size_t published_ = 0;
  std::size_t released_ = 0;
  bool finished_ = false;
  bool reader_waiting_ = false;
  bool consumer_waiting_ = false;
};

struct Digests {
  std::string blake3, sha256, sha512;
};

// One thread: every chunk goes through the one buffer into all three digests.
CoreResult<std::uint64_t> hash_inline(const files::RegularFile& file, const std::stop_token& token, Digests& out) {
  Blake3 blake3;
  EvpHasher sha256(EVP_sha256());
  EvpHasher sha512(EVP_sha512());
  std::vector<unsigned char> buffer(kChunkSize, 0);
  std::uint64_t total = 0;
  for (;;) {
    if (cancelled(token)) return std::unexpected(cancelled_error());
    const ssize_t got = file.read_some(buffer.data(), buffer.size());
    if (got < 0) return std::unexpected(CoreError::Io("Error reading file chunk: " + os_error_text(errno)));
    if (got == 0) break;
    const auto size = static_cast<std::size_t>(got);
    blake3.update(buffer.data(), size);
    sha256.update(buffer.data(), size);
    sha512.update(buffer.data(), size);
    total += size;
  }
  out = {blake3.hex(), sha256.hex(), sha512.hex()};
  return total;
}

// Two threads: this one reads and feeds BLAKE3 and SHA-256, a helper feeds SHA-512 from the
// same slots.
CoreResult<std::uint64_t> hash_pipelined(const files::RegularFile& file, const std::stop_token& token, Digests& out) {
  SlotRing ring;
  std::string sha512_hex;
  std::jthread sha512_thread;
  try {
    sha512_thread = std::jthread([&ring, &sha512_hex] {
      EvpHasher sha512(EVP_sha512());
      for (std::size_t index = 0; ring.wait_filled(index); ++index) {
        sha512.update(ring.slot(index), ring.length(index));
        ring.release(index);
      }
      sha512_hex = sha512.hex();
    });
  } catch (const std::system_error&) {
    return hash_inline(file, token, out);  // no thread to be had: nothing was read yet
  }

  Blake3 blake3;
  EvpHasher sha256(EVP_sha256());
  std::uint64_t total = 0;
  CoreResult<std::uint64_t> result = 0;
  for (std::size_t index = 0;; ++index) {
    if (cancelled(token)) {
      result = std::unexpected(cancelled_error());
      break;
    }
    ring.wait_free(index);
    unsigned char* slot = ring.slot(index);
    const ssize_t got = file.read_some(slot, kChunkSize);
    if (got < 0) {
      result = std::unexpected(CoreError::Io("Error reading file chunk: " + os_error_text(errno)));
      break;
    }
    if (got == 0) break;
    const auto size = static_cast<std::size_t>(got);
    ring.publish(index, size);
    blake3.update(slot, size);
    sha256.update(slot, size);
    total += size;
  }
  ring.finish();
  sha512_thread.join();
  if (!result) return result;
  out = {blake3.hex(), sha256.hex(), std::move(sha512_hex)};
  return total;
}

}  // namespace

CoreResult<HashReport> hash_file_multi(const std::filesystem::path& path, std::stop_token token) {
  const auto started = std::chrono::steady_clock::now();
  struct stat info {};
  const bool valid = files::check_path(path).has_value();
  if (!valid || ::stat(path.c_str(), &info) != 0) {
    const int cause = valid ? errno : EINVAL;
    return std::unexpected(CoreError::Io("Failed to read metadata: " + os_error_text(cause)));
  }
  auto file = files::RegularFile::open(path);
  if (!file) return std::unexpected(CoreError::Io("Failed to open file: " + file.error()));

  const auto file_size = static_cast<std::uint64_t>(info.st_size);
  Digests digests;
  auto hashed = file_size >= kParallelThreshold ? hash_pipelined(*file, token, digests)
                                                : hash_inline(*file, token, digests);
  if (!hashed) return std::unexpected(std::move(hashed.error()));

  const auto elapsed = std::chrono::steady_clock::now() - started;
  const auto elapsed_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  const auto whole_seconds = elapsed_ns / 1'000'000'000;
  const auto nanos = elapsed_ns % 1'000'000'000;
  const double seconds = static_cast<double>(whole_seconds) + static_cast<double>(nanos) / 1e9;

  HashReport report;
  report.file_path = util::path_text(path);
  report.file_size = file_size;
  report.blake3 = std::move(digests.blake3);
  report.sha256 = std::move(digests.sha256);
  report.sha512 = std::move(digests.sha512);
  report.duration_ms = util::whole_milliseconds(elapsed);
  report.throughput_mbps = seconds > 0 ? (static_cast<double>(*hashed) / 1048576.0) / seconds : 0.0;
  return report;
}

CoreResult<std::string> hash_file_blake3(const std::filesystem::path& path, std::stop_token token) {
  auto file = files::RegularFile::open(path);
  if (!file) return std::unexpected(CoreError::Io("Failed to open file for BLAKE3 hash: " + file.error()));
  Blake3 blake3;
  std::vector<unsigned char> buffer(kChunkSize, 0);
  for (;;) {
    if (cancelled(token)) return std::unexpected(cancelled_error());
    const ssize_t got = file->read_some(buffer.data(), buffer.size());
    if (got < 0) return std::unexpected(CoreError::Io("Failed to stream file: " + os_error_text(errno)));
    if (got == 0) break;
    blake3.update(buffer.data(), static_cast<std::size_t>(got));
  }
  return blake3.hex();
}

CoreResult<std::string> hash_file_prefix(const std::filesystem::path& path, std::size_t length) {
  auto file = files::RegularFile::open(path);
  if (!file) return std::unexpected(CoreError::Io("Failed to open file for prefix hash: " + file.error()));
  std::vector<unsigned char> buffer(length, 0);
  const ssize_t got = length == 0 ? 0 : file->read_some(buffer.data(), buffer.size());
  if (got < 0) return std::unexpected(CoreError::Io("Failed to read file prefix: " + os_error_text(errno)));
  Blake3 blake3;
  blake3.update(buffer.data(), static_cast<std::size_t>(got));
  return blake3.hex();
}

EvpHasher::EvpHasher(const EVP_MD* md) : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr || EVP_DigestInit_ex(ctx_, md, nullptr) != 1) std::abort();  // out of memory
}

EvpHasher::~EvpHasher() { EVP_MD_CTX_free(ctx_); }

void EvpHasher::update(const void* data, std::size_t size) { EVP_DigestUpdate(ctx_, data, size); }

std::string EvpHasher::hex() const {
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  if (copy == nullptr || EVP_MD_CTX_copy_ex(copy, ctx_) != 1) std::abort();  // out of memory
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(copy, out.data(), &length);
  EVP_MD_CTX_free(copy);
  return util::hex_lower(out.data(), length);
}

std::string Blake3Hasher::hex() const {
  std::array<unsigned char, BLAKE3_OUT_LEN> out{};
  blake3_hasher_finalize(&state_, out.data(), out.size());
  return util::hex_lower(out.data(), out.size());
}

}  // namespace corvane::hashing
