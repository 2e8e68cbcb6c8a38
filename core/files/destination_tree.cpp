// DestinationTree: folders opened one component at a time with O_NOFOLLOW below a destination.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "core/files/files.h"

namespace corvane::files {
namespace {

// Reaches files and folders below one destination by descriptor, so that a symbolic link met on
// the way down is refused and not followed. Paths are split into components, open_path opens them
// one by one from root_, and the other methods apply the last component to the folder it returns.
// That descriptor belongs to the cache and is closed when a walk to another folder succeeds, so
// callers use it at once or duplicate it. In ReadOnly mode nothing is created.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Asked separately because an open with both O_DIRECTORY and O_NOFOLLOW can report a link as
// ENOTDIR, the same as a plain file.
bool is_link(int folder, const std::string& name) {
  struct stat facts {};
  return ::fstatat(folder, name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(facts.st_mode);
}

}  // namespace

// A constructor cannot return an error, so it is kept in root_error_ and open_path hands it out on
// each call. The destination has to exist already and may itself be a link, as O_NOFOLLOW is not
// used here.
DestinationTree::DestinationTree(const std::string& destination, Mode mode) : destination_(destination), mode_(mode) {
  if (auto valid = check_path(destination); !valid) {
    root_error_ = valid.error();
    return;
  }
  const int fd = ::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    root_error_ = errno;
  else
    root_ = UniqueFd(fd);
}

std::vector<std::string> DestinationTree::components_of(std::string_view target) const {
  // The sandbox joined the entry to the destination text with one "/" (none when the
  // destination already ended with one).
  std::size_t skip = destination_.size();
  if (!destination_.empty() && !destination_.ends_with('/')) ++skip;
  return path_components(target.size() >= skip ? target.substr(skip) : std::string_view{});
}

// Empty pieces and "." are dropped, so "a//./b/" gives "a" and "b". The strings are copies and may
// outlive the input.
std::vector<std::string> path_components(std::string_view relative) {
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

// Works on the text alone and never looks at the disk. ".." takes away the part before it and is
// dropped at the start: "a/../../b" gives "b". The views point into the caller's path and must not
// outlive it.
std::vector<std::string_view> lexical_components(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  return parts;
}

// The folder at the first `count` components. Without `create`, a missing component is
// ENOENT and a link ELOOP; with it, missing folders are made and a link is ENOTDIR.
Errno<int> DestinationTree::open_path(const std::vector<std::string>& components, std::size_t count, bool create) {
  if (!root_) return std::unexpected(root_error_);
  // Entries that share a folder reuse the last walk. The sizes are compared first, so equal never
  // reads past the first count components.
  if (cached_fd_ && cached_path_.size() == count &&
      std::equal(cached_path_.begin(), cached_path_.end(), components.begin()))
    return cached_fd_.get();
  // A duplicate of the root, since current is closed at each step down and root_ has to stay open.
  // With a count of 0 the duplicate itself is cached.
  UniqueFd current(::fcntl(root_.get(), F_DUPFD_CLOEXEC, 0));
  if (!current) return std::unexpected(errno);
  for (std::size_t i = 0; i < count; ++i) {
    if (auto valid = check_path(components[i]); !valid) return std::unexpected(valid.error());
    const char* name = components[i].c_str();
    int next = ::openat(current.get(), name, kFolderFlags);
    if (next < 0 && errno == ENOENT && create) {
      // EEXIST means the folder appeared after the first open. The second open uses the same
      // flags, so a link put there is still refused.
      if (::mkdirat(current.get(), name, 0777) != 0 && errno != EEXIST) return std::unexpected(errno);
      next = ::openat(current.get(), name, kFolderFlags);
    }
    if (next < 0) {
      // Saved before is_link, whose own system call may overwrite errno.
      const int error = errno;
      if (!create) return std::unexpected(is_link(current.get(), components[i]) ? ELOOP : error);
      return std::unexpected(error == ELOOP ? ENOTDIR : error);
    }
    current = UniqueFd(next);
  }
  // Reached only after a whole walk, so a failed one leaves the earlier cache valid. Path and
  // descriptor have to change together.
  cached_path_.assign(components.begin(), components.begin() + static_cast<std::ptrdiff_t>(count));
  cached_fd_ = std::move(current);
  return cached_fd_.get();
}

Errno<void> DestinationTree::make_folders(const std::vector<std::string>& components) {
  if (mode_ == Mode::ReadOnly) return std::unexpected(EROFS);
  auto fd = open_path(components, components.size(), true);
  if (!fd) return std::unexpected(fd.error());
  return {};
}

Errno<int> DestinationTree::parent_folder(const std::vector<std::string>& file_components) {
  // A file entry always has a name: an entry that names the destination itself is a folder.
  if (file_components.empty()) return std::unexpected(EISDIR);
  // For "a/b/c" this opens "a/b". In Write mode missing parents are made, even when the caller is
  // only asking through exists or is_folder.
  return open_path(file_components, file_components.size() - 1, mode_ == Mode::Write);
}

Errno<bool> DestinationTree::exists(const std::vector<std::string>& file_components) {
  auto parent = parent_folder(file_components);
  if (!parent) {
    // Without creation a missing parent simply means the file is missing. A link on the way
    // becomes ENOTDIR, the error Write mode gives for it.
    if (mode_ == Mode::ReadOnly && parent.error() == ENOENT) return false;
    return std::unexpected(mode_ == Mode::ReadOnly && parent.error() == ELOOP ? ENOTDIR : parent.error());
  }
  if (auto valid = check_path(file_components.back()); !valid) return std::unexpected(valid.error());
  struct stat meta {};
  // A link counts as existing, even a dangling one; any failure of the look counts as absent.
  return ::fstatat(*parent, file_components.back().c_str(), &meta, AT_SYMLINK_NOFOLLOW) == 0;
}

// Every failure reads as false, and so does a link to a folder. An empty list is the destination
// itself.
bool DestinationTree::is_folder(const std::vector<std::string>& file_components) {
  if (file_components.empty()) return true;
  auto parent = parent_folder(file_components);
  struct stat meta {};
  return parent && check_path(file_components.back()) &&
         ::fstatat(*parent, file_components.back().c_str(), &meta, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(meta.st_mode);
}

Errno<AtomicOutput> DestinationTree::start_file(const std::vector<std::string>& file_components,
                                                const OutputOptions& options) {
  if (mode_ == Mode::ReadOnly) return std::unexpected(EROFS);
  auto parent = parent_folder(file_components);
  if (!parent) return std::unexpected(parent.error());
  // create_at duplicates the folder, so the output stays usable after the cache moves on. An empty
  // list was already refused by parent_folder, which keeps back() valid.
  return AtomicOutput::create_at(*parent, file_components.back(), options);
}

Errno<UniqueFd> DestinationTree::open_folder(const std::vector<std::string>& components) {
  auto fd = open_path(components, components.size(), false);
  if (!fd) return std::unexpected(fd.error());
  // The caller's copy outlives the cache, but it shares the file offset with the cached
  // descriptor.
  UniqueFd own(::fcntl(*fd, F_DUPFD_CLOEXEC, 0));
  if (!own) return std::unexpected(errno);
  return own;
}

// Creates nothing in either mode, and returns no errors: a missing target or a failed look leaves
// the default facts.
TargetFacts DestinationTree::look(const std::vector<std::string>& components, std::optional<std::uint64_t> open_if_size) {
  TargetFacts facts;
  if (!root_) return facts;
  if (components.empty()) {
    facts.kind = TargetFacts::Kind::Folder;  // the entry names the destination itself
    return facts;
  }
  auto parent = open_path(components, components.size() - 1, false);
  if (!parent) {
    if (parent.error() == ELOOP) facts.kind = TargetFacts::Kind::Link;  // a restore would not go through it
    return facts;
  }
  const std::string& name = components.back();
  struct stat meta {};
  if (!check_path(name) || ::fstatat(*parent, name.c_str(), &meta, AT_SYMLINK_NOFOLLOW) != 0) return facts;
  if (S_ISLNK(meta.st_mode)) {
    facts.kind = TargetFacts::Kind::Link;
  } else if (S_ISDIR(meta.st_mode)) {
    facts.kind = TargetFacts::Kind::Folder;
  } else if (S_ISREG(meta.st_mode)) {
    facts.kind = TargetFacts::Kind::File;
    facts.size = static_cast<std::uint64_t>(meta.st_size);
    // The file is opened only when its size is the one asked for. If the open fails, kind and size
    // still stand and file stays empty.
    if (open_if_size && *open_if_size == facts.size) {
      if (auto file = RegularFile::open(name, OpenOptions{.folder = *parent, .no_follow = true}))
        facts.file = UniqueFd(file->release());
    }
  } else {
    facts.kind = TargetFacts::Kind::Other;
  }
  return facts;
}

}  // namespace corvane::files
