// Deflate spread over a few worker threads, for the archive writers.
//
// A byte stream is cut into blocks that are compressed independently and joined again in
// their order. Each block is a raw deflate stream primed with the 32 KiB of input before it
// as its dictionary (so it loses almost nothing against one long stream); a block that does
// not end its stream closes with a sync flush, an empty stored block that leaves the output
// byte-aligned and not final, and the last block of a stream is finished. Joined in order the
// blocks are one standard deflate stream that every inflater reads. Each block carries the
// CRC-32 of its input, for the caller to combine (crc32_combine).
//
// Thread contract: a DeflatePool is driven by one submitting thread and one taking thread,
// which may be the same; the workers are its own. `close` may be called from either. A
// GzipBlockWriter belongs to one thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/error/error.h"

namespace corvane::archives {

inline constexpr std::size_t kDeflateBlockBytes = 128 * 1024;
inline constexpr std::size_t kDeflateWindowBytes = 32 * 1024;

struct DeflateJob {
  std::vector<unsigned char> input;
  std::vector<unsigned char> dictionary;  // the (at most 32 KiB of) input before this block
  bool last = false;                      // ends its stream: finished instead of sync-flushed
  // Passed through to the taker untouched. A job with a failure is not compressed: it marks
  // the point in the order where the submitter met that failure.
  std::uint64_t tag = 0;
  std::optional<CoreError> failure;
};

struct DeflatedBlock {
  std::vector<unsigned char> output;
  std::uint32_t crc = 0;  // CRC-32 of the input
  std::size_t input_size = 0;
  bool last = false;
  std::uint64_t tag = 0;
  std::optional<CoreError> failure;  // the job's
  int compress_errno = 0;            // ENOMEM when zlib could not get its memory
};

// Blocks in flight (submitted, not yet taken) are at most `max_in_flight`: that bounds the
// memory whatever the speed of either side.
class DeflatePool {
 public:
  // `level` 0 to 9. With `workers` 0 (or when no thread can be started) the taking thread
  // compresses each block itself.
  DeflatePool(int level, unsigned workers, std::size_t max_in_flight);
  ~DeflatePool();
  DeflatePool(const DeflatePool&) = delete;
  DeflatePool& operator=(const DeflatePool&) = delete;

  // Queues the next block, waiting while the pool is full. False (the job dropped) once the
  // pool is closed.
  bool submit(DeflateJob job);
  // The oldest block not yet taken, once compressed. Waits for it, and for its submission
  // when none is in flight (a taker that also submits checks in_flight() first); nullopt once
  // the pool is closed.
  std::optional<DeflatedBlock> take();
  // The oldest block when it is already compressed, without waiting.
  std::optional<DeflatedBlock> try_take();
  std::size_t in_flight() const;
  bool full() const;
  // Wakes every waiter; later submits and takes fail at once. The destructor closes too.
  void close();
  bool closed() const;
  unsigned workers() const { return static_cast<unsigned>(threads_.size()); }

 private:
  struct Slot {
    DeflateJob job;
    DeflatedBlock result;
    bool started = false;
    bool done = false;
  };
  void work();
  std::optional<DeflatedBlock> pop_front(std::unique_lock<std::mutex>& lock);

  int level_;
  std::size_t max_in_flight_;
  mutable std::mutex mutex_;
  std::condition_variable work_ready_;  // a job waits for a worker, or closed
  std::condition_variable block_done_;  // a block is compressed, or closed
  std::condition_variable slot_free_;   // a block was taken, or closed
  std::condition_variable slot_submitted_;  // a block was queued, or closed
  std::deque<Slot> slots_;              // in submission order; references stay valid
  std::size_t next_unstarted_ = 0;      // index into slots_ of the first job no worker has
  bool closed_ = false;
  std::vector<std::thread> threads_;
};

// A gzip file (one member: header, deflate stream, CRC-32 and length) written from a byte
// stream onto `fd`, its deflate spread over a DeflatePool. The header is the one a single
// stream writer gives: no name, the current time, the level's XFL byte, Unix.
class GzipBlockWriter {
 public:
  GzipBlockWriter(int fd, int level, unsigned workers);
  // Both false after a failure; error() then holds its errno.
  bool write(const void* data, std::size_t size);
  // Compresses what is left, writes it and the trailer.
  bool finish();
  int error() const { return errno_; }

 private:
  bool submit(bool last);
  bool put(const DeflatedBlock& block);
  bool write_all(const unsigned char* data, std::size_t size);
  bool fail(int errno_value);

  int fd_;
  int level_;
  DeflatePool pool_;
  std::vector<unsigned char> current_;
  std::vector<unsigned char> dictionary_;
  bool header_written_ = false;
  std::uint32_t crc_ = 0;
  std::uint64_t length_ = 0;
  int errno_ = 0;
};

}  // namespace corvane::archives
