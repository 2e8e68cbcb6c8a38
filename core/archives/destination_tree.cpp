/*
 * Places files below a destination folder by walking from its open descriptor one name at a time,
 * so no link below the destination is followed. A target's text is first split into names;
 * start_file then opens or creates the parent folders and makes a temporary file beside the final
 * name. The caller writes to that PendingFile and commits it, which renames it into place;
 * dropping it uncommitted deletes the temporary file. Lookups share one cached folder descriptor,
 * so consecutive entries in the same folder skip the walk.
 */
#include "core/archives/destination_tree.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace corvane::archives {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string temp_name() {
  char text[32];
  // The text takes 5 + 16 + 5 = 26 characters plus the NUL, which fits the 32 bytes.
  std::snprintf(text, sizeof text, ".qrv-%08x%08x.part", arc4random(), arc4random());
  return text;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without this test, self-assignment would close the descriptor and then keep its dead number.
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

PendingFile::PendingFile(UniqueFd folder, UniqueFd file, std::string temp, std::string name)
    : folder_(std::move(folder)), file_(std::move(file)), temp_name_(std::move(temp)), name_(std::move(name)) {}

// The source is marked done, so its destructor does not unlink the temporary file that now belongs
// to the new object.
PendingFile::PendingFile(PendingFile&& other) noexcept
    : folder_(std::move(other.folder_)),
      file_(std::move(other.file_)),
      temp_name_(std::move(other.temp_name_)),
      name_(std::move(other.name_)),
      done_(std::exchange(other.done_, true)) {}

PendingFile::~PendingFile() {
  if (done_) return;
  file_ = UniqueFd();
  ::unlinkat(folder_.get(), temp_name_.c_str(), 0);
}

Errno<void> PendingFile::write(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  // write may accept only part of the data, so the loop continues from the first unwritten byte; a
  // zero size writes nothing and succeeds.
  while (size > 0) {
    const ssize_t n = ::write(file_.get(), bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

Errno<void> PendingFile::commit(bool replace, bool durable) {
  if (durable && ::fsync(file_.get()) != 0) return std::unexpected(errno);
  // Ownership is given up before closing, so the destructor cannot close the same number again. On
  // any failure from here done_ stays false and the temporary file is still removed.
  const int fd = file_.release();
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(errno);
  // Without replace, the kernel checks and renames in one step: a target that appeared since an
  // earlier exists() gives EEXIST and is left untouched.
  const int status = replace ? ::renameat(folder_.get(), temp_name_.c_str(), folder_.get(), name_.c_str())
                             : ::renameat2(folder_.get(), temp_name_.c_str(), folder_.get(), name_.c_str(),
                                         RENAME_NOREPLACE);
  if (status != 0) return std::unexpected(errno);
  done_ = true;
  return {};
}

DestinationTree::DestinationTree(const std::string& destination) : destination_(destination) {
  // The destination itself may be a link, as O_NOFOLLOW is absent here. A failure is kept in
  // root_error_ and returned by the first open_path call.
  const int fd = ::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    root_error_ = errno;
  else
    root_ = UniqueFd(fd);
}

// For destination "/out" and target "/out/a//./b.txt", skip is 4 + 1 = 5 and the result is {"a",
// "b.txt"}. A target equal to the destination gives an empty list.
std::vector<std::string> DestinationTree::components_of(std::string_view target) const {
  // The sandbox joined the entry to the destination text with one "/" (none when the
  // destination already ended with one).
  std::size_t skip = destination_.size();
  if (!destination_.empty() && !destination_.ends_with('/')) ++skip;
  std::string_view relative = target.size() >= skip ? target.substr(skip) : std::string_view{};
  std::vector<std::string> out;
  while (!relative.empty()) {
    const auto slash = relative.find('/');
    const auto piece = relative.substr(0, slash);
    if (!piece.empty() && piece != ".") out.emplace_back(piece);
    if (slash == std::string_view::npos) break;
    relative.remove_prefix(slash + 1);
  }
  return out;
}

// Opens the first count components, creating missing folders. The returned descriptor stays owned
// by the cache: callers must not close it, and a later call for another path invalidates it.
Errno<int> DestinationTree::open_path(const std::vector<std::string>& components, std::size_t count) {
  if (!root_) return std::unexpected(root_error_);
  if (cached_fd_ && cached_path_.size() == count &&
      std::equal(cached_path_.begin(), cached_path_.end(), components.begin()))
    return cached_fd_.get();
  // The walk closes each level as it descends, so it starts from a duplicate to keep root_ open.
  UniqueFd current(::fcntl(root_.get(), F_DUPFD_CLOEXEC, 0));
  if (!current) return std::unexpected(errno);
  for (std::size_t i = 0; i < count; ++i) {
    const char* name = components[i].c_str();
    int next = ::openat(current.get(), name, kFolderFlags);
    if (next < 0 && errno == ENOENT) {
      // EEXIST means someone else made the name first; the second openat decides whether it is a
      // usable folder.
      if (::mkdirat(current.get(), name, 0777) != 0 && errno != EEXIST) return std::unexpected(errno);
      next = ::openat(current.get(), name, kFolderFlags);
    }
    if (next < 0) return std::unexpected(errno == ELOOP ? ENOTDIR : errno);
    current = UniqueFd(next);
  }
  // The cache changes only after the whole walk succeeded, so path and descriptor always match.
  cached_path_.assign(components.begin(), components.begin() + static_cast<std::ptrdiff_t>(count));
  cached_fd_ = std::move(current);
  return cached_fd_.get();
}

Errno<void> DestinationTree::make_folders(const std::vector<std::string>& components) {
  auto fd = open_path(components, components.size());
  if (!fd) return std::unexpected(fd.error());
  return {};
}

Errno<int> DestinationTree::parent_folder(const std::vector<std::string>& file_components) {
  // A file entry always has a name: an entry that names the destination itself is a folder.
  if (file_components.empty()) return std::unexpected(EISDIR);
  return open_path(file_components, file_components.size() - 1);
}

// Looking up the parent creates its missing folders. A link counts as existing, even a dangling
// one, and any fstatat failure reads as false.
Errno<bool> DestinationTree::exists(const std::vector<std::string>& file_components) {
  auto parent = parent_folder(file_components);
  if (!parent) return std::unexpected(parent.error());
  struct stat meta {};
  return ::fstatat(*parent, file_components.back().c_str(), &meta, AT_SYMLINK_NOFOLLOW) == 0;
}

bool DestinationTree::is_folder(const std::vector<std::string>& file_components) {
  if (file_components.empty()) return true;
  auto parent = parent_folder(file_components);
  struct stat meta {};
  return parent && ::fstatat(*parent, file_components.back().c_str(), &meta, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(meta.st_mode);
}

Errno<PendingFile> DestinationTree::start_file(const std::vector<std::string>& file_components) {
  auto parent = parent_folder(file_components);
  if (!parent) return std::unexpected(parent.error());
  // A folder at the target would only fail at the final rename, after all the data.
  if (is_folder(file_components)) return std::unexpected(EISDIR);
  for (int attempt = 0;; ++attempt) {
    std::string temp = temp_name();
    const int fd = ::openat(*parent, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      // The pending file gets its own folder descriptor, because the cached one may be replaced
      // before commit.
      UniqueFd folder(::fcntl(*parent, F_DUPFD_CLOEXEC, 0));
      if (!folder) {
        // Saved first, since the cleanup calls may overwrite errno.
        const int error = errno;
        ::close(fd);
        ::unlinkat(*parent, temp.c_str(), 0);
        return std::unexpected(error);
      }
      return PendingFile(std::move(folder), UniqueFd(fd), std::move(temp), file_components.back());
    }
    // Only a name collision is retried, with a fresh name; the ninth collision (attempt 8) returns
    // EEXIST.
    if (errno != EEXIST || attempt == 8) return std::unexpected(errno);
  }
}

}  // namespace corvane::archives
