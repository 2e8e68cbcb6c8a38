/*
 * Opens a path as a read-only descriptor known to be a regular file, and reads from it. The type
 * test runs fstat on the open descriptor, not on the path, so it describes the very file that
 * later reads use.
 */
#include "core/hashing/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/error/error.h"

namespace corvane::hashing {

std::expected<RegularFile, std::string> RegularFile::open(const std::filesystem::path& path) {
  if (has_nul_byte(path)) return std::unexpected(os_error_text(EINVAL));
  int fd;
  do {
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; it is cleared below once
    // the type test has passed.
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  // From here the destructor closes the descriptor on each early return.
  RegularFile file(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(os_error_text(errno));
  if (S_ISDIR(info.st_mode)) return std::unexpected(os_error_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::string("not a regular file"));
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(os_error_text(errno));
  return file;
}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

ssize_t RegularFile::read_some(void* buffer, std::size_t size) const {
  ssize_t got;
  do {
    got = ::read(fd_, buffer, size);
  } while (got < 0 && errno == EINTR);
  return got;
}

}  // namespace corvane::hashing
