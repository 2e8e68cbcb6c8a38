// RegularFile: a read-only descriptor that is known to name a regular file. Opening never
// blocks: the file is opened with O_NONBLOCK (a FIFO without a writer would otherwise hang
// the caller), its type is checked with fstat on the open descriptor (so a file swapped
// between a check and the open cannot slip through), and O_NONBLOCK is cleared again before
// any read. Used by the hashing routines and by content-type detection.
//
// Thread contract: one object belongs to one thread; distinct objects are independent.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace corvane::hashing {

// A path holding a NUL byte cannot be passed to the system whole: cut at the NUL it would name
// another file. Such paths fail as an invalid argument (EINVAL) wherever a path is used.
inline bool has_nul_byte(const std::filesystem::path& path) {
  return path.native().find('\0') != std::string::npos;
}

class RegularFile {
 public:
  // The descriptor, or the cause text for an error message: the system's text
  // ("No such file or directory (os error 2)"), "Is a directory (os error 21)" for a folder,
  // or "not a regular file" for a FIFO, socket or device node.
  static std::expected<RegularFile, std::string> open(const std::filesystem::path& path);

  RegularFile(RegularFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  RegularFile& operator=(RegularFile&& other) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();

  // One read of up to `size` bytes (an interrupted call is resumed, a short read is not
  // continued): the byte count, 0 at the end, or -1 with errno set.
  ssize_t read_some(void* buffer, std::size_t size) const;

  int fd() const { return fd_; }
  // Gives the descriptor away (for a reader that takes ownership); the object is then empty.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  explicit RegularFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace corvane::hashing
