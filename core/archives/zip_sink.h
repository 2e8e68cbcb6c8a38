// libzip's output onto an open file: the one writable libzip source of every engine that
// writes a ZIP (archive creation, the office package writers).
//
// libzip seeks back to complete local headers, so every write is positioned (pwrite); writes
// pass through a buffer of the owner's size. The first failed system call is kept and handed
// to the owner's hook; libzip then gives up and its close fails.
//
// Thread contract: a sink belongs to the thread that drives its libzip archive.
#pragma once

#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace corvane::archives {

struct ZipSinkOptions {
  std::size_t buffer_bytes = 64 * 1024;
  // libzip removes an archive that ends up without entries; true keeps an empty ZIP (its end
  // record alone) in place instead, false leaves the file empty.
  bool empty_archive_on_remove = false;
  // Called with the errno of each failed write, truncation or positioning.
  std::function<void(int errno_value)> on_write_error;
};

class ZipFileSink {
 public:
  // `fd` stays the caller's; the sink only writes to it.
  ZipFileSink(int fd, ZipSinkOptions options);
  ~ZipFileSink();
  ZipFileSink(const ZipFileSink&) = delete;
  ZipFileSink& operator=(const ZipFileSink&) = delete;

  // A libzip source writing here, for zip_open_from_source; nullptr with `error` set. The
  // sink must outlive the archive opened on it.
  zip_source_t* make_source(zip_error_t* error);
  // The errno of the first failed system call, 0 when none failed.
  int failed_errno() const { return failed_errno_; }

 private:
  static zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command);
  bool put(const char* data, std::size_t size, std::uint64_t at);
  bool flush();
  bool write(const char* data, std::size_t size);
  bool truncate();
  bool write_failed(int errno_value);

  int fd_;
  ZipSinkOptions options_;
  std::vector<char> buffer_;
  std::size_t filled_ = 0;
  std::uint64_t position_ = 0;  // file offset of buffer_[0]
  std::uint64_t length_ = 0;    // bytes in the file so far
  int failed_errno_ = 0;
  zip_error_t error_;
};

}  // namespace corvane::archives
