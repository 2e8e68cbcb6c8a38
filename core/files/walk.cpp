// The tree walker: folders opened relative to their parent's descriptor, facts read with
// statx (the mount id tells bind mounts of one file system apart), the policy applied in one
// place, and every failure shown to the caller.
#include <dirent.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

#include "core/files/files.h"
#include "core/util/text.h"

namespace corvane::files {
namespace {

// Which mount an entry lives on. The device number is the fall-back for kernels without
// mount ids.
struct MountKey {
  bool has_mount_id = false;
  std::uint64_t mount_id = 0;
  dev_t device = 0;

  bool same_mount(const MountKey& other) const {
    if (has_mount_id && other.has_mount_id) return mount_id == other.mount_id;
    return device == other.device;
  }
};

struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId&) const = default;
};

struct Facts {
  struct stat st {};
  MountKey mount;
  FileId id() const { return {st.st_dev, st.st_ino}; }
};

constexpr unsigned kMask = STATX_BASIC_STATS | STATX_MNT_ID;

timespec time_of(const struct statx_timestamp& t) {
  timespec out{};
  out.tv_sec = static_cast<time_t>(t.tv_sec);
  out.tv_nsec = static_cast<long>(t.tv_nsec);
  return out;
}

// The facts of `name` in `folder` ("" with AT_EMPTY_PATH: the folder itself); errno on failure.
// Automount points are reported as they are, never triggered.
Errno<Facts> read_facts(int folder, const char* name, int flags) {
  flags |= AT_NO_AUTOMOUNT;
  struct statx x {};
  Facts facts;
  if (::statx(folder, name, flags | AT_STATX_SYNC_AS_STAT, kMask, &x) == 0) {
    struct stat& st = facts.st;
    st.st_dev = makedev(x.stx_dev_major, x.stx_dev_minor);
    st.st_ino = x.stx_ino;
    st.st_mode = x.stx_mode;
    st.st_nlink = x.stx_nlink;
    st.st_uid = x.stx_uid;
    st.st_gid = x.stx_gid;
    st.st_rdev = makedev(x.stx_rdev_major, x.stx_rdev_minor);
    st.st_size = static_cast<off_t>(x.stx_size);
    st.st_blksize = static_cast<blksize_t>(x.stx_blksize);
    st.st_blocks = static_cast<blkcnt_t>(x.stx_blocks);
    st.st_atim = time_of(x.stx_atime);
    st.st_mtim = time_of(x.stx_mtime);
    st.st_ctim = time_of(x.stx_ctime);
    facts.mount = {(x.stx_mask & STATX_MNT_ID) != 0, x.stx_mnt_id, st.st_dev};
    return facts;
  }
  if (errno != ENOSYS) return std::unexpected(errno);
  if (::fstatat(folder, name, &facts.st, flags) != 0) return std::unexpected(errno);
  facts.mount = {false, 0, facts.st.st_dev};
  return facts;
}

EntryKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::File;
  if (S_ISDIR(mode)) return EntryKind::Folder;
  if (S_ISLNK(mode)) return EntryKind::Link;
  return EntryKind::Other;
}

// An open folder of the walk, linked to the one holding it: the chain is the walk path.
struct Folder {
  UniqueFd fd;
  std::string path;
  bool utf8 = true;
  FileId id;
  std::size_t depth = 0;
  std::shared_ptr<const Folder> parent;
};

bool on_walk_path(const Folder* folder, FileId id) {
  for (; folder != nullptr; folder = folder->parent.get())
    if (folder->id == id) return true;
  return false;
}

// A folder entry still to be entered.
struct Child {
  std::shared_ptr<const Folder> parent;
  std::string name;
  std::string path;
  bool utf8 = true;
  std::size_t depth = 0;
};

class Walker {
 public:
  Walker(const WalkPolicy& policy, const WalkVisitor& visit, const WalkFailureHandler& failed)
      : policy_(policy), visit_(visit), failed_(failed) {}

  CoreResult<void> run(std::string_view root_text) {
    auto root = open_root(root_text);
    if (!root) return std::unexpected(std::move(root.error()));
    if (!*root) return {};
    if (policy_.order == WalkOrder::PreOrder) return pre_order(std::move(*root));
    return folder_by_folder(std::move(*root));
  }

 private:
  CoreResult<std::shared_ptr<const Folder>> open_root(std::string_view text) {
    auto folder = std::make_shared<Folder>();
    folder->path = std::string(text);
    folder->utf8 = util::is_valid_utf8(text);
    relative_start_ = util::join(text, "").size();
    const auto failure = [&](int error) -> CoreResult<std::shared_ptr<const Folder>> {
      if (auto handled = failed_(WalkFailure{folder->path, WalkStep::OpenFolder, error, 0}); !handled)
        return std::unexpected(std::move(handled.error()));
      return nullptr;
    };
    if (!check_path(text)) return failure(EINVAL);
    int fd;
    do {
      fd = ::open(folder->path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return failure(errno);
    folder->fd = UniqueFd(fd);
    auto facts = read_facts(fd, "", AT_EMPTY_PATH);
    if (!facts) return failure(facts.error());
    folder->id = facts->id();
    root_mount_ = facts->mount;
    return std::shared_ptr<const Folder>(std::move(folder));
  }

  // Opens a folder entry below its parent; nullptr when it is left out (or its failure was
  // passed over by the caller).
  CoreResult<std::shared_ptr<const Folder>> open_child(Child child) {
    const auto failure = [&](int error) -> CoreResult<std::shared_ptr<const Folder>> {
      if (auto handled = failed_(WalkFailure{child.path, WalkStep::OpenFolder, error, child.depth}); !handled)
        return std::unexpected(std::move(handled.error()));
      return nullptr;
    };
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (policy_.follow_links ? 0 : O_NOFOLLOW);
    int fd;
    do {
      fd = ::openat(child.parent->fd.get(), child.name.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return failure(errno);
    UniqueFd owned(fd);
    auto facts = read_facts(fd, "", AT_EMPTY_PATH);
    if (!facts) return failure(facts.error());
    // Swapped for a mount point or for a folder on the walk path since it was listed.
    if (policy_.one_mount && !facts->mount.same_mount(root_mount_)) return nullptr;
    if (policy_.detect_cycles && on_walk_path(child.parent.get(), facts->id())) return nullptr;
    auto folder = std::make_shared<Folder>();
    folder->fd = std::move(owned);
    folder->path = std::move(child.path);
    folder->utf8 = child.utf8;
    folder->id = facts->id();
    folder->depth = child.depth;
    folder->parent = std::move(child.parent);
    return std::shared_ptr<const Folder>(std::move(folder));
  }

  // The names of a folder, "." and ".." left out, sorted when the policy says so.
  CoreResult<std::vector<std::string>> list(const Folder& folder) {
    std::vector<std::string> names;
    const auto failure = [&](int error) -> CoreResult<std::vector<std::string>> {
      if (auto handled = failed_(WalkFailure{folder.path, WalkStep::ListFolder, error, folder.depth}); !handled)
        return std::unexpected(std::move(handled.error()));
      return std::move(names);
    };
    // The listing reads a descriptor of its own; the folder's stays open for the entries.
    const int fd = ::fcntl(folder.fd.get(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return failure(errno);
    DIR* listing = ::fdopendir(fd);
    if (listing == nullptr) {
      const int error = errno;
      ::close(fd);
      return failure(error);
    }
    int error = 0;
    for (;;) {
      errno = 0;
      const dirent* item = ::readdir(listing);
      if (item == nullptr) {
        error = errno;
        break;
      }
      const std::string_view name = item->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(listing);
    if (policy_.sorted) std::sort(names.begin(), names.end());
    if (error != 0) return failure(error);
    return names;
  }

  // Looks at one name of `folder`, applies the policy and shows the entry to the visitor.
  // Answers the folder to enter, if any.
  CoreResult<std::optional<Child>> visit(const std::shared_ptr<const Folder>& folder, const std::string& name) {
    const std::size_t depth = folder->depth + 1;
    // The entry's path is laid out in one buffer kept for the whole walk: a copy of it is
    // made only for a folder to enter.
    path_.assign(folder->path);
    if (!path_.empty() && path_.back() != '/') path_.push_back('/');
    path_.append(name);
    const std::string& path = path_;
    const auto failure = [&](WalkStep step, int error) -> CoreResult<std::optional<Child>> {
      if (auto handled = failed_(WalkFailure{path, step, error, depth}); !handled)
        return std::unexpected(std::move(handled.error()));
      return std::nullopt;
    };
    auto facts = read_facts(folder->fd.get(), name.c_str(), policy_.follow_links ? 0 : AT_SYMLINK_NOFOLLOW);
    if (!facts) return failure(WalkStep::ReadEntry, facts.error());
    const EntryKind kind = kind_of(facts->st.st_mode);
    if (policy_.kinds == WalkPolicy::Kinds::FilesAndFolders && kind != EntryKind::File && kind != EntryKind::Folder)
      return std::nullopt;
    // A file or folder on another mount than the root is a mount (or a bind mount of
    // something that lives elsewhere), not part of this tree.
    const bool on_root_mount = facts->mount.same_mount(root_mount_);
    if (policy_.one_mount && !on_root_mount) return std::nullopt;
    if (kind == EntryKind::Folder && policy_.detect_cycles && on_walk_path(folder.get(), facts->id()))
      return std::nullopt;
    const bool name_utf8 = util::is_valid_utf8(name);
    if (!name_utf8 && policy_.non_utf8 == WalkPolicy::NonUtf8::Report) return failure(WalkStep::Name, EILSEQ);

    WalkEntry entry;
    entry.path = path;
    // Every path is the root text joined with the names below it: the names are its tail.
    entry.relative = std::string_view(path).substr(relative_start_);
    entry.name = name;
    entry.folder_fd = folder->fd.get();
    entry.kind = kind;
    entry.facts = facts->st;
    entry.depth = depth;
    entry.utf8_path = folder->utf8 && name_utf8;
    entry.on_root_mount = on_root_mount;
    auto action = visit_(entry);
    if (!action) return std::unexpected(std::move(action.error()));
    if (kind != EntryKind::Folder || !policy_.recursive || *action == WalkAction::Prune) return std::nullopt;
    return Child{folder, name, path_, entry.utf8_path, depth};
  }

  CoreResult<void> pre_order(std::shared_ptr<const Folder> root) {
    struct Frame {
      std::shared_ptr<const Folder> folder;
      std::vector<std::string> names;
      std::size_t next = 0;
    };
    auto names = list(*root);
    if (!names) return std::unexpected(std::move(names.error()));
    std::vector<Frame> frames;
    frames.push_back({std::move(root), std::move(*names)});
    while (!frames.empty()) {
      Frame& frame = frames.back();
      if (frame.next == frame.names.size()) {
        frames.pop_back();
        continue;
      }
      const std::string name = std::move(frame.names[frame.next++]);
      const std::shared_ptr<const Folder> folder = frame.folder;  // `frame` is stale once a frame is pushed
      auto child = visit(folder, name);
      if (!child) return std::unexpected(std::move(child.error()));
      if (!*child) continue;
      auto opened = open_child(std::move(**child));
      if (!opened) return std::unexpected(std::move(opened.error()));
      if (!*opened) continue;
      auto listed = list(**opened);
      if (!listed) return std::unexpected(std::move(listed.error()));
      frames.push_back({std::move(*opened), std::move(*listed)});
    }
    return {};
  }

  CoreResult<void> folder_by_folder(std::shared_ptr<const Folder> root) {
    std::vector<Child> pending;
    std::shared_ptr<const Folder> folder = std::move(root);
    for (;;) {
      auto names = list(*folder);
      if (!names) return std::unexpected(std::move(names.error()));
      for (const std::string& name : *names) {
        auto child = visit(folder, name);
        if (!child) return std::unexpected(std::move(child.error()));
        if (*child) pending.push_back(std::move(**child));
      }
      folder.reset();
      // The sub-folder listed last is entered first.
      while (!folder && !pending.empty()) {
        Child next = std::move(pending.back());
        pending.pop_back();
        auto opened = open_child(std::move(next));
        if (!opened) return std::unexpected(std::move(opened.error()));
        folder = std::move(*opened);
      }
      if (!folder) return {};
    }
  }

  const WalkPolicy& policy_;
  const WalkVisitor& visit_;
  const WalkFailureHandler& failed_;
  MountKey root_mount_;
  std::size_t relative_start_ = 0;  // where the names below the root start in a path
  std::string path_;                // the path of the entry being looked at
};

}  // namespace

CoreResult<void> walk_tree(std::string_view root, const WalkPolicy& policy, const WalkVisitor& visit,
                           const WalkFailureHandler& failed) {
  return Walker(policy, visit, failed).run(root);
}

}  // namespace corvane::files
