// File-system kinds and the walk below a folder target, shared by the preview (which counts
// and names what it leaves out) and the shredder (which collects its plan with it).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

#include "core/deletion/deletion_internal.h"
#include "core/files/files.h"
#include "core/util/saturating.h"

namespace corvane::deletion::detail {

namespace {

// The names of the statfs magic numbers the rules care about; devtmpfs shares tmpfs's.
std::string type_of_magic(long magic) {
  switch (static_cast<unsigned long>(magic) & 0xFFFFFFFFUL) {
    case 0x01021994UL:
      return "tmpfs";
    case 0x9123683EUL:
      return "btrfs";
    case 0x2FC12FC1UL:
      return "zfs";
    case 0xF2F52010UL:
      return "f2fs";
    case 0xCA451A4EUL:
      return "bcachefs";
    case 0x9FA0UL:
      return "proc";
    case 0x62656572UL:
      return "sysfs";
    case 0x27E0EBUL:
      return "cgroup";
    case 0x63677270UL:
      return "cgroup2";
    case 0x794C7630UL:
      return "overlay";
    default:
      return "";
  }
}

}  // namespace

int look_no_follow(const std::string& path, struct stat& facts) {
  std::string stripped = path;
  while (stripped.size() > 1 && stripped.back() == '/') stripped.pop_back();
  if (::lstat(stripped.c_str(), &facts) != 0) return errno;
  if (S_ISLNK(facts.st_mode)) return 0;
  if (stripped.size() != path.size() && !S_ISDIR(facts.st_mode)) return ENOTDIR;
  return 0;
}

FsKind fs_kind_of(std::string_view type) {
  if (type == "tmpfs") return FsKind::Memory;
  if (type == "btrfs" || type == "zfs" || type == "f2fs" || type == "bcachefs") return FsKind::CopyOnWrite;
  if (type == "proc" || type == "sysfs" || type == "devtmpfs" || type == "cgroup" || type == "cgroup2")
    return FsKind::Pseudo;
  if (type == "overlay") return FsKind::Overlay;
  return FsKind::Ordinary;
}

FsFacts fs_facts_at(int folder, const char* name, const std::vector<storage::MountEntry>& mounts,
                    bool ask_the_file_system) {
  FsFacts out;
  const auto statfs_type = [&]() -> std::string {
    const int fd = ::openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return "";
    struct statfs facts {};
    const std::string type = ::fstatfs(fd, &facts) == 0 ? type_of_magic(facts.f_type) : "";
    ::close(fd);
    return type;
  };
  // An overlay may report a file's device as that of the layer holding it, so the device
  // alone would name the layer's file system; the overlay answers statfs itself.
  if (ask_the_file_system) {
    if (std::string type = statfs_type(); type == "overlay") out.type = std::move(type);
  }
  if (out.type.empty()) {
    struct stat facts {};
    if (::fstatat(folder, name, &facts, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) == 0) {
      // The last mount of that device wins: it is the one that covers the others.
      for (const storage::MountEntry& mount : mounts) {
        if (mount.device == facts.st_dev) out.type = mount.file_system_type;
      }
    }
  }
  if (out.type.empty()) out.type = statfs_type();
  out.kind = fs_kind_of(out.type);
  return out;
}

TreeScan scan_tree(const std::string& root, const std::vector<storage::MountEntry>& mounts,
                   std::optional<std::string>& root_error) {
  TreeScan scan;
  root_error.reset();

  files::WalkPolicy policy;
  policy.follow_links = false;
  policy.one_mount = false;  // mounts are found below, so that each is named rather than dropped
  policy.kinds = files::WalkPolicy::Kinds::All;
  policy.order = files::WalkOrder::PreOrder;

  const auto visit = [&](const files::WalkEntry& entry) -> CoreResult<files::WalkAction> {
    const std::string path(entry.path);
    if (entry.kind == files::EntryKind::Link) {
      scan.skipped.push_back({SkippedEntry::Why::Link, path, ""});
      return files::WalkAction::Continue;
    }
    if (entry.kind == files::EntryKind::Other) {
      scan.skipped.push_back({SkippedEntry::Why::NotRegular, path, ""});
      return files::WalkAction::Continue;
    }
    if (!entry.on_root_mount) {
      const std::string name(entry.name);
      // Named from the mount table alone: asking a dead network mount would hang the walk.
      const FsFacts facts = fs_facts_at(entry.folder_fd, name.c_str(), mounts, false);
      scan.skipped.push_back({SkippedEntry::Why::OtherMount, path, facts.type});
      return files::WalkAction::Prune;
    }
    if (entry.kind == files::EntryKind::Folder) {
      scan.folders.push_back(path);
      return files::WalkAction::Continue;
    }
    const auto size = static_cast<std::uint64_t>(entry.facts.st_size);
    scan.files.push_back({path, entry.facts.st_dev, entry.facts.st_ino, entry.facts.st_nlink, size});
    scan.total_bytes = util::saturating_add(scan.total_bytes, size);
    return files::WalkAction::Continue;
  };
  const auto failed = [&](const files::WalkFailure& failure) -> CoreResult<void> {
    const std::string cause = os_error_text(failure.error);
    if (failure.depth == 0 && failure.step == files::WalkStep::OpenFolder) {
      root_error = cause;
    } else {
      // A folder that cannot be opened or listed, or an entry that vanished while listed.
      scan.skipped.push_back({SkippedEntry::Why::Unreadable, std::string(failure.path), cause,
                              failure.step != files::WalkStep::ReadEntry});
    }
    return {};
  };
  (void)files::walk_tree(root, policy, visit, failed);
  return scan;
}

std::string skipped_warning(const SkippedEntry& entry) {
  switch (entry.why) {
    case SkippedEntry::Why::Link:
      return "LINK LEFT IN PLACE: '" + entry.path +
             "' is a symbolic link; it is never followed, and neither it nor what it points to is shredded.";
    case SkippedEntry::Why::OtherMount:
      return "OTHER FILE SYSTEM SKIPPED: '" + entry.path + "' is a mount point (" +
             (entry.cause.empty() ? std::string("unknown") : entry.cause) +
             "); the walk never crosses into another file system and leaves it untouched.";
    case SkippedEntry::Why::NotRegular:
      return "NOT A REGULAR FILE: '" + entry.path + "' is a device, FIFO or socket; it is left in place.";
    case SkippedEntry::Why::Unreadable:
      break;
  }
  return "UNREADABLE: '" + entry.path + "' could not be read (" + entry.cause + "); it is not counted.";
}

}  // namespace corvane::deletion::detail
