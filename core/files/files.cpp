// The path check, owned descriptors, regular files and folder creation.
#include "core/files/files.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace corvane::files {

Errno<void> check_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::unexpected(EINVAL);
  return {};
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::release() { return std::exchange(fd_, -1); }

// ---- RegularFile ----------------------------------------------------------------------------

std::expected<RegularFile, std::string> RegularFile::open(const std::filesystem::path& path, const OpenOptions& options) {
  if (!check_path(path)) return std::unexpected(os_error_text(EINVAL));
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (options.no_follow ? O_NOFOLLOW : 0);
  int fd;
  do {
    fd = ::openat(options.folder, path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  RegularFile file(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(os_error_text(errno));
  if (S_ISDIR(info.st_mode)) return std::unexpected(os_error_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::string("not a regular file"));
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) return std::unexpected(os_error_text(errno));
  return file;
}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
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

// ---- Folders --------------------------------------------------------------------------------

MadeFolders::~MadeFolders() {
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) (void)::rmdir(it->c_str());
}

Errno<MadeFolders> make_folders(const std::filesystem::path& folder) {
  if (auto valid = check_path(folder); !valid) return std::unexpected(valid.error());
  MadeFolders made;
  const std::string& text = folder.native();
  struct stat facts {};
  if (text.empty() || (::stat(text.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode))) return made;
  // Every prefix that ends with a component, outermost first: "a", "a/b", "a/b/c".
  std::vector<std::size_t> ends;
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = text.find('/', at);
    if (end == std::string::npos) end = text.size();
    const std::string_view piece(text.data() + at, end - at);
    if (!piece.empty() && piece != ".") ends.push_back(end);
    at = end + 1;
  }
  for (std::size_t index = 0; index < ends.size(); ++index) {
    const std::string prefix = text.substr(0, ends[index]);
    const bool last = index + 1 == ends.size();
    if (::stat(prefix.c_str(), &facts) == 0) {
      if (S_ISDIR(facts.st_mode)) continue;
      return std::unexpected(last ? EEXIST : ENOTDIR);
    }
    if (errno != ENOENT) return std::unexpected(errno);
    if (::mkdir(prefix.c_str(), 0777) == 0) {
      made.made_.push_back(prefix);
      continue;
    }
    const int error = errno;
    // Made by someone else meanwhile: fine when it is a folder.
    if (error == EEXIST && ::stat(prefix.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode)) continue;
    return std::unexpected(error);
  }
  return made;
}

}  // namespace corvane::files
