#include "core/archives/zip_sink.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace corvane::archives {

ZipFileSink::ZipFileSink(int fd, ZipSinkOptions options)
    : fd_(fd), options_(std::move(options)), buffer_(std::max<std::size_t>(options_.buffer_bytes, 1)) {
  zip_error_init(&error_);
}

ZipFileSink::~ZipFileSink() { zip_error_fini(&error_); }

zip_source_t* ZipFileSink::make_source(zip_error_t* error) { return zip_source_function_create(callback, this, error); }

bool ZipFileSink::write_failed(int errno_value) {
  if (failed_errno_ == 0) failed_errno_ = errno_value;
  if (options_.on_write_error) options_.on_write_error(errno_value);
  zip_error_set(&error_, ZIP_ER_WRITE, errno_value);
  return false;
}

bool ZipFileSink::put(const char* data, std::size_t size, std::uint64_t at) {
  while (size > 0) {
    const ssize_t done = ::pwrite(fd_, data, size, static_cast<off_t>(at));
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return write_failed(done < 0 ? errno : EIO);
    data += done;
    size -= static_cast<std::size_t>(done);
    at += static_cast<std::uint64_t>(done);
    length_ = std::max(length_, at);
  }
  return true;
}

bool ZipFileSink::flush() {
  if (filled_ == 0) return true;
  if (!put(buffer_.data(), filled_, position_)) return false;
  position_ += filled_;
  filled_ = 0;
  return true;
}

bool ZipFileSink::write(const char* data, std::size_t size) {
  if (filled_ + size > buffer_.size() && !flush()) return false;
  if (size >= buffer_.size()) {
    if (!put(data, size, position_)) return false;
    position_ += size;
    return true;
  }
  std::memcpy(buffer_.data() + filled_, data, size);
  filled_ += size;
  return true;
}

bool ZipFileSink::truncate() {
  filled_ = 0;
  position_ = length_ = 0;
  if (::ftruncate(fd_, 0) != 0) return write_failed(errno);
  return true;
}

zip_int64_t ZipFileSink::callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* sink = static_cast<ZipFileSink*>(state);
  switch (command) {
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_WRITABLE;
    case ZIP_SOURCE_STAT: {
      // An empty file: libzip starts a new archive on it.
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &sink->error_);
      if (!st) return -1;
      zip_stat_init(st);
      st->valid = ZIP_STAT_SIZE;
      st->size = 0;
      return sizeof(*st);
    }
    case ZIP_SOURCE_OPEN:
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_READ:
    case ZIP_SOURCE_TELL:
    case ZIP_SOURCE_FREE:
      return 0;
    case ZIP_SOURCE_SEEK:
      return zip_source_seek_compute_offset(0, 0, data, length, &sink->error_) < 0 ? -1 : 0;
    case ZIP_SOURCE_BEGIN_WRITE:
      return sink->truncate() ? 0 : -1;
    case ZIP_SOURCE_WRITE:
      if (!sink->write(static_cast<const char*>(data), length)) return -1;
      return static_cast<zip_int64_t>(length);
    case ZIP_SOURCE_SEEK_WRITE: {
      if (!sink->flush()) return -1;
      const zip_int64_t to =
          zip_source_seek_compute_offset(sink->position_, sink->length_, data, length, &sink->error_);
      if (to < 0) return -1;
      sink->position_ = static_cast<std::uint64_t>(to);
      return 0;
    }
    case ZIP_SOURCE_TELL_WRITE:
      return static_cast<zip_int64_t>(sink->position_ + sink->filled_);
    case ZIP_SOURCE_COMMIT_WRITE:
      return sink->flush() ? 0 : -1;
    case ZIP_SOURCE_ROLLBACK_WRITE:
      sink->filled_ = 0;
      return 0;
    case ZIP_SOURCE_REMOVE: {
      if (!sink->truncate()) return -1;
      if (!sink->options_.empty_archive_on_remove) return 0;
      static constexpr char kEmptyZip[22] = {'P', 'K', 5, 6};
      return sink->put(kEmptyZip, sizeof kEmptyZip, 0) ? 0 : -1;
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&sink->error_, data, length);
    default:
      zip_error_set(&sink->error_, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

}  // namespace corvane::archives
