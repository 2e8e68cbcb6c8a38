#include "core/archives/parallel_deflate.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <new>
#include <system_error>
#include <utility>

namespace corvane::archives {
namespace {

// One raw deflate stream, made when first needed and reset for every block after that.
class DeflateStream {
 public:
  explicit DeflateStream(int level) : level_(std::clamp(level, 0, 9)) {}
  ~DeflateStream() {
    if (ready_) deflateEnd(&stream_);
  }
  DeflateStream(const DeflateStream&) = delete;
  DeflateStream& operator=(const DeflateStream&) = delete;

  // Fills `result` from `job`; never throws. The job's buffers are released once read.
  void compress(DeflateJob& job, DeflatedBlock& result) {
    result.tag = job.tag;
    result.last = job.last;
    if (job.failure) {
      result.failure = std::move(job.failure);
      return;
    }
    result.input_size = job.input.size();
    result.crc = static_cast<std::uint32_t>(crc32(0, job.input.data(), static_cast<uInt>(job.input.size())));
    try {
      result.compress_errno = run(job, result.output);
    } catch (const std::bad_alloc&) {
      result.compress_errno = ENOMEM;
    }
    if (result.compress_errno != 0) result.output.clear();
    job.input = {};
    job.dictionary = {};
  }

 private:
  // The errno of a failure, 0 on success. Blocks are at most a few hundred KiB, far below
  // zlib's 32-bit counts.
  int run(const DeflateJob& job, std::vector<unsigned char>& out) {
    if (!ready_) {
      // zlib's default memory level, as libarchive's single stream: level 9 costs time and gains
      // nothing measurable on archive data.
      if (deflateInit2(&stream_, level_, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return ENOMEM;
      ready_ = true;
    } else if (deflateReset(&stream_) != Z_OK) {
      return EINVAL;
    }
    if (!job.dictionary.empty() &&
        deflateSetDictionary(&stream_, job.dictionary.data(), static_cast<uInt>(job.dictionary.size())) != Z_OK)
      return EINVAL;
    // The bound covers a finished stream; a sync flush adds at most a few bytes more, and
    // the loop grows the buffer should it ever need to.
    out.resize(deflateBound(&stream_, static_cast<uLong>(job.input.size())) + 16);
    stream_.next_in = const_cast<unsigned char*>(job.input.data());
    stream_.avail_in = static_cast<uInt>(job.input.size());
    const int flush = job.last ? Z_FINISH : Z_SYNC_FLUSH;
    std::size_t produced = 0;
    for (;;) {
      stream_.next_out = out.data() + produced;
      stream_.avail_out = static_cast<uInt>(out.size() - produced);
      const int status = deflate(&stream_, flush);
      produced = out.size() - stream_.avail_out;
      if (status == Z_STREAM_ERROR) return EINVAL;
      if (job.last ? status == Z_STREAM_END : stream_.avail_out != 0) break;
      if (stream_.avail_out == 0) out.resize(out.size() * 2);
    }
    out.resize(produced);
    return 0;
  }

  int level_;
  bool ready_ = false;
  z_stream stream_{};
};

}  // namespace


// ---- DeflatePool -------------------------------------------------------------------------

DeflatePool::DeflatePool(int level, unsigned workers, std::size_t max_in_flight)
    : level_(level), max_in_flight_(std::max<std::size_t>(max_in_flight, 1)) {
  for (unsigned index = 0; index < workers; ++index) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;  // fewer workers; with none the taker compresses
    }
  }
}

DeflatePool::~DeflatePool() {
  close();
  for (auto& thread : threads_) thread.join();
}

void DeflatePool::close() {
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
  }
  work_ready_.notify_all();
  block_done_.notify_all();
  slot_free_.notify_all();
  slot_submitted_.notify_all();
}

bool DeflatePool::closed() const {
  const std::lock_guard lock(mutex_);
  return closed_;
}

std::size_t DeflatePool::in_flight() const {
  const std::lock_guard lock(mutex_);
  return slots_.size();
}

bool DeflatePool::full() const {
  const std::lock_guard lock(mutex_);
  return slots_.size() >= max_in_flight_;
}

bool DeflatePool::submit(DeflateJob job) {
  std::unique_lock lock(mutex_);
  slot_free_.wait(lock, [&] { return closed_ || slots_.size() < max_in_flight_; });
  if (closed_) return false;
  try {
    slots_.push_back(Slot{std::move(job), {}, false, false});
  } catch (const std::bad_alloc&) {
    return false;
  }
  lock.unlock();
  work_ready_.notify_one();
  slot_submitted_.notify_one();
  return true;
}

std::optional<DeflatedBlock> DeflatePool::pop_front(std::unique_lock<std::mutex>&) {
  DeflatedBlock block = std::move(slots_.front().result);
  slots_.pop_front();
  --next_unstarted_;  // the front had been started
  slot_free_.notify_one();
  return block;
}

std::optional<DeflatedBlock> DeflatePool::take() {
  std::unique_lock lock(mutex_);
  slot_submitted_.wait(lock, [&] { return closed_ || !slots_.empty(); });
  if (closed_) return std::nullopt;
  Slot& front = slots_.front();
  if (!front.started) {
    // No worker has it (there are none, or none could start): compress it here.
    front.started = true;
    ++next_unstarted_;
    lock.unlock();
    DeflateStream stream(level_);
    stream.compress(front.job, front.result);
    lock.lock();
    front.done = true;
  }
  block_done_.wait(lock, [&] { return closed_ || front.done; });
  if (!front.done) return std::nullopt;
  return pop_front(lock);
}

std::optional<DeflatedBlock> DeflatePool::try_take() {
  std::unique_lock lock(mutex_);
  if (closed_ || slots_.empty() || !slots_.front().done) return std::nullopt;
  return pop_front(lock);
}

void DeflatePool::work() {
  DeflateStream stream(level_);
  std::unique_lock lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [&] { return closed_ || next_unstarted_ < slots_.size(); });
    if (closed_) return;
    Slot& slot = slots_[next_unstarted_++];
    slot.started = true;
    lock.unlock();
    stream.compress(slot.job, slot.result);
    lock.lock();
    slot.done = true;
    block_done_.notify_all();
  }
}

// ---- GzipBlockWriter ---------------------------------------------------------------------

GzipBlockWriter::GzipBlockWriter(int fd, int level, unsigned workers)
    : fd_(fd), level_(std::clamp(level, 0, 9)), pool_(level_, workers, std::max(4u, 4 * workers)) {
  current_.reserve(kDeflateBlockBytes);
}

bool GzipBlockWriter::fail(int errno_value) {
  if (errno_ == 0) errno_ = errno_value != 0 ? errno_value : EIO;
  pool_.close();
  return false;
}

bool GzipBlockWriter::write_all(const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t done = ::write(fd_, data, size);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return fail(done < 0 ? errno : EIO);
    data += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

bool GzipBlockWriter::put(const DeflatedBlock& block) {
  if (block.compress_errno != 0) return fail(block.compress_errno);
  if (!header_written_) {
    const std::time_t now = std::time(nullptr);
    const auto mtime = now > 0 && now <= 0xFFFFFFFF ? static_cast<std::uint32_t>(now) : 0u;
    const unsigned char header[10] = {0x1f,
                                      0x8b,
                                      8,  // deflate
                                      0,  // no flags: no name, no comment
                                      static_cast<unsigned char>(mtime),
                                      static_cast<unsigned char>(mtime >> 8),
                                      static_cast<unsigned char>(mtime >> 16),
                                      static_cast<unsigned char>(mtime >> 24),
                                      static_cast<unsigned char>(level_ == 9 ? 2 : level_ == 1 ? 4 : 0),
                                      3};  // Unix
    if (!write_all(header, sizeof header)) return false;
    header_written_ = true;
  }
  if (!write_all(block.output.data(), block.output.size())) return false;
  crc_ = static_cast<std::uint32_t>(crc32_combine(crc_, block.crc, static_cast<z_off_t>(block.input_size)));
  length_ += block.input_size;
  return true;
}

bool GzipBlockWriter::submit(bool last) {
  DeflateJob job;
  try {
    job.dictionary = std::move(dictionary_);
    dictionary_ = {};
    if (!last) {
      const std::size_t keep = std::min(kDeflateWindowBytes, current_.size());
      dictionary_.assign(current_.end() - static_cast<std::ptrdiff_t>(keep), current_.end());
    }
    job.input = std::move(current_);
    job.last = last;
    current_ = {};
    if (!last) current_.reserve(kDeflateBlockBytes);
  } catch (const std::bad_alloc&) {
    return fail(ENOMEM);
  }
  // Write out what is done; when the pool is full, wait for its oldest block.
  while (auto block = pool_.try_take())
    if (!put(*block)) return false;
  if (pool_.full()) {
    auto block = pool_.take();
    if (!block) return fail(EIO);
    if (!put(*block)) return false;
  }
  if (!pool_.submit(std::move(job))) return fail(ENOMEM);
  return true;
}

bool GzipBlockWriter::write(const void* data, std::size_t size) {
  if (errno_ != 0) return false;
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const std::size_t room = kDeflateBlockBytes - current_.size();
    const std::size_t part = std::min(room, size);
    try {
      current_.insert(current_.end(), bytes, bytes + part);
    } catch (const std::bad_alloc&) {
      return fail(ENOMEM);
    }
    bytes += part;
    size -= part;
    if (current_.size() == kDeflateBlockBytes && !submit(false)) return false;
  }
  return true;
}

bool GzipBlockWriter::finish() {
  if (errno_ != 0) return false;
  if (!submit(true)) return false;
  while (pool_.in_flight() > 0) {
    auto block = pool_.take();
    if (!block) return fail(EIO);
    if (!put(*block)) return false;
  }
  const unsigned char trailer[8] = {
      static_cast<unsigned char>(crc_),          static_cast<unsigned char>(crc_ >> 8),
      static_cast<unsigned char>(crc_ >> 16),    static_cast<unsigned char>(crc_ >> 24),
      static_cast<unsigned char>(length_),       static_cast<unsigned char>(length_ >> 8),
      static_cast<unsigned char>(length_ >> 16), static_cast<unsigned char>(length_ >> 24)};
  return write_all(trailer, sizeof trailer);
}

}  // namespace corvane::archives
