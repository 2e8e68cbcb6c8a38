// The path check, owned descriptors, whole writes, regular files, stale temporaries and folder
// creation.
#include "core/files/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <utility>
#include <vector>

namespace corvane::files {

// Holds the basic file operations the output and tree code rest on, beginning with the refusal of
// paths that contain a NUL byte, which c_str() would cut short. UniqueFd and RegularFile each own
// one descriptor, with -1 for none, and close it when destroyed. The read, write and copy loops
// retry after signals and carry on after partial steps, so callers see a whole result or an error.
// make_folders returns a MadeFolders that removes the new folders again when it is destroyed with
// them still listed.
Errno<void> check_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::unexpected(EINVAL);
  return {};
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without this test a self-assignment would close the descriptor and then keep its dead number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

// The -1 left behind keeps the destructor from closing a descriptor that is now the caller's to
// close.
int UniqueFd::release() { return std::exchange(fd_, -1); }

// ---- RegularFile ----------------------------------------------------------------------------

std::expected<RegularFile, std::string> RegularFile::open(const std::filesystem::path& path, const OpenOptions& options) {
  if (!check_path(path)) return std::unexpected(os_error_text(EINVAL));
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer, and O_NOCTTY keeps a
  // terminal from becoming the controlling one. O_NOFOLLOW covers only the last component of the
  // path.
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (options.no_follow ? O_NOFOLLOW : 0);
  int fd;
  do {
    fd = ::openat(options.folder, path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  // From here file owns the descriptor, so each early return below closes it.
  RegularFile file(fd);
  struct stat& info = file.facts_;
  if (::fstat(fd, &info) != 0) return std::unexpected(os_error_text(errno));
  if (S_ISDIR(info.st_mode)) return std::unexpected(os_error_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::string("not a regular file"));
  // The flag was needed only for the open; reads are to block as usual.
  if (auto blocking = clear_nonblocking(fd); !blocking) return std::unexpected(os_error_text(blocking.error()));
  return file;
}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    facts_ = other.facts_;
  }
  return *this;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

// May return fewer bytes than asked; 0 is the end of the file, and -1 leaves the reason in errno.
ssize_t RegularFile::read_some(void* buffer, std::size_t size) const {
  ssize_t got;
  do {
    got = ::read(fd_, buffer, size);
  } while (got < 0 && errno == EINTR);
  return got;
}

// ---- Stale temporaries ------------------------------------------------------------------------

bool is_temporary_name(const TempNaming& naming, std::string_view name) {
  // Names from a custom make have no known shape, so none is claimed as temporary.
  if (naming.make) return false;
  const std::size_t digits = 2 * naming.random_bytes;
  // The exact length keeps prefix and suffix from overlapping and the substr below in range. A
  // prefix of 5, 8 random bytes and a suffix of 5 need 5 + 16 + 5 = 26 characters.
  if (name.size() != naming.prefix.size() + digits + naming.suffix.size()) return false;
  if (!name.starts_with(naming.prefix) || !name.ends_with(naming.suffix)) return false;
  for (const char c : name.substr(naming.prefix.size(), digits)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

Errno<std::uint64_t> remove_stale_temporaries(int folder_fd, const std::function<bool(std::string_view)>& is_temporary,
                                              std::chrono::seconds min_age) {
  // The listing reads a descriptor of its own, from the start (a duplicate shares the offset).
  const int fd = ::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(errno);
  // On success the listing owns fd and closedir closes it; on failure it has to be closed by hand.
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(error);
  }
  ::rewinddir(listing);
  // Names are collected first and removed after the listing is closed, since deleting entries
  // while readdir runs can affect what it returns.
  std::vector<std::string> names;
  int error = 0;
  for (;;) {
    // readdir returns null both at the end and on an error; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    const dirent* item = ::readdir(listing);
    if (item == nullptr) {
      error = errno;
      break;
    }
    if (is_temporary(item->d_name)) names.emplace_back(item->d_name);
  }
  ::closedir(listing);
  if (error != 0) return std::unexpected(error);
  const std::time_t now = std::time(nullptr);
  std::uint64_t removed = 0;
  for (const std::string& name : names) {
    struct stat facts {};
    if (::fstatat(folder_fd, name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(facts.st_mode)) continue;
    // A young file may still be in use by a running writer. With a min_age of 3600, one modified
    // 600 seconds ago stays.
    if (now - facts.st_mtime < min_age.count()) continue;
    // A file that cannot be removed is left out of the count and does not stop the others.
    if (::unlinkat(folder_fd, name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

// ---- Folders --------------------------------------------------------------------------------

MadeFolders::~MadeFolders() {
  // Goes from the innermost folder outwards, as a parent cannot be removed before its child. rmdir
  // takes only empty folders, so one that has received files stays.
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
  // For "/a//b" the ends are 2 and 5, giving "/a" and "/a//b"; the empty pieces add no prefix.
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
      // A non-folder at the full path is EEXIST; one further up, which cannot hold the rest, is
      // ENOTDIR.
      return std::unexpected(last ? EEXIST : ENOTDIR);
    }
    if (errno != ENOENT) return std::unexpected(errno);
    if (::mkdir(prefix.c_str(), 0777) == 0) {
      // Only folders made here are listed, so existing ones are never removed. If a later step
      // fails, made is destroyed and takes these away again.
      made.made_.push_back(prefix);
      continue;
    }
    // Saved before the stat below can change it. A dangling link ends here as EEXIST: stat finds
    // nothing and mkdir finds the name taken.
    const int error = errno;
    // Made by someone else meanwhile: fine when it is a folder.
    if (error == EEXIST && ::stat(prefix.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode)) continue;
    return std::unexpected(error);
  }
  return made;
}

Errno<void> write_all(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t step = ::write(fd, bytes, size);
    if (step < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    // A write that takes nothing and reports no error would otherwise loop forever.
    if (step == 0) return std::unexpected(EIO);
    bytes += step;
    size -= static_cast<std::size_t>(step);
  }
  return {};
}

Errno<void> write_all_at(int fd, const void* data, std::size_t size, std::uint64_t offset) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    // pwrite does not move the file offset, so offset has to advance by hand with each partial
    // step.
    const ssize_t step = ::pwrite(fd, bytes, size, static_cast<off_t>(offset));
    if (step < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (step == 0) return std::unexpected(EIO);
    bytes += step;
    size -= static_cast<std::size_t>(step);
    offset += static_cast<std::uint64_t>(step);
  }
  return {};
}

// Fewer bytes than asked mean the end of the file: 100 bytes at offset 950 of a 1000-byte file
// return 50.
Errno<std::size_t> read_full_at(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
  auto* bytes = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    const std::uint64_t at = offset + done;
    // The first test catches a sum that wrapped around, the second one that would turn negative as
    // off_t.
    if (at < offset || at > static_cast<std::uint64_t>(INT64_MAX)) return std::unexpected(EINVAL);
    const ssize_t step = ::pread(fd, bytes + done, size - done, static_cast<off_t>(at));
    if (step < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (step == 0) break;
    done += static_cast<std::size_t>(step);
  }
  return done;
}

// Copies from the current offset of in to the current offset of out until in ends, and returns the
// bytes copied both ways together.
Errno<std::uint64_t> copy_rest(int in, int out) {
  std::uint64_t copied = 0;
  bool kernel_copy = true;
  std::vector<char> buffer;
  for (;;) {
    if (kernel_copy) {
      // Null offset pointers make the kernel move the files' own offsets, so the read loop can
      // take over exactly where this stopped. Each call asks for at most 1 GiB.
      const ssize_t step = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
      if (step > 0) {
        copied += static_cast<std::uint64_t>(step);
        continue;
      }
      if (step == 0) return copied;
      if (errno == EINTR) continue;
      // Another file system, or one that cannot copy in the kernel: the offsets moved with
      // what it did copy.
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EPERM)
        return std::unexpected(errno);
      // The switch is made once and for good, and the buffer is allocated only when it is needed.
      kernel_copy = false;
      buffer.resize(64 * 1024);
    }
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (got == 0) return copied;
    if (auto written = write_all(out, buffer.data(), static_cast<std::size_t>(got)); !written)
      return std::unexpected(written.error());
    copied += static_cast<std::uint64_t>(got);
  }
}

// F_SETFL replaces all the status flags, so the current ones are read first and only O_NONBLOCK is
// taken out.
Errno<void> clear_nonblocking(int fd) {
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) return std::unexpected(errno);
  return {};
}

}  // namespace corvane::files
