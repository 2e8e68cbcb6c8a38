// Folder synchronisation: the two tree walks, the plan, and its execution below the target
// through link-refusing folder descriptors with atomic copies.
#include "core/productivity/folder_sync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <future>
#include <iterator>
#include <map>
#include <set>

#include <fmt/format.h>

#include "core/files/files.h"
#include "core/productivity/shown_text.h"
#include "core/util/memory.h"
#include "core/util/text.h"
#include "core/util/time.h"

namespace corvane::productivity {
namespace {

namespace fs = std::filesystem;

// One walked file: its path below the root and the facts the plan compares. The time stays
// a number until an item needs its text: two times have the same text exactly when they are
// the same number.
struct TreeFile {
  std::string relative;
  std::uint64_t size = 0;
  struct timespec mtime {};
  dev_t device = 0;
  ino_t inode = 0;
};
// A walked tree, in byte order of the relative paths once the walk is done; looked up by
// binary search, so no lookup costs more than a few comparisons however large the tree.
// Held in blocks that never move as the walk adds to them: a growing array would copy
// every entry again at each doubling and touch twice the memory (fresh pages are a large
// part of a big plan's cost).
using Table = std::deque<TreeFile>;

void sort_table(Table& table) {
  std::sort(table.begin(), table.end(), [](const TreeFile& a, const TreeFile& b) { return a.relative < b.relative; });
}

const TreeFile* find_in(const Table& table, std::string_view relative) {
  const auto at = std::lower_bound(table.begin(), table.end(), relative,
                                   [](const TreeFile& file, std::string_view key) { return file.relative < key; });
  return at != table.end() && at->relative == relative ? &*at : nullptr;
}

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

std::string time_text(const struct timespec& time) {
  return util::format_stored_time(time.tv_sec, static_cast<std::uint32_t>(time.tv_nsec));
}

TreeFile tree_file(const files::WalkEntry& entry) {
  return TreeFile{std::string(entry.relative), static_cast<std::uint64_t>(entry.facts.st_size), entry.facts.st_mtim,
                  entry.facts.st_dev, entry.facts.st_ino};
}

constexpr std::size_t kBufferSize = 64 * 1024;

std::string mtime_text(const struct stat& facts) {
  return util::format_stored_time(facts.st_mtim.tv_sec, static_cast<std::uint32_t>(facts.st_mtim.tv_nsec));
}

bool is_folder(const std::string& path) {
  struct stat facts {};
  return ::stat(path.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode);
}

// The failures both walks share: a folder or entry that cannot be read stops the plan (its
// files would otherwise be planned as missing, and mirror deletes those); an entry that
// vanished, a link that leads nowhere and a loop of links are passed over; a name that is not
// UTF-8 cannot be carried as text.
files::WalkFailureHandler walk_failures(std::string_view side) {
  return [side](const files::WalkFailure& failure) -> CoreResult<void> {
    switch (failure.step) {
      case files::WalkStep::ReadEntry:
        if (failure.error == ENOENT || failure.error == ELOOP) return {};
        break;
      case files::WalkStep::Name:
        return std::unexpected(CoreError::Validation(
            fmt::format("File name is not valid UTF-8 in the {} folder: '{}'", side, util::lossy_utf8(failure.path))));
      case files::WalkStep::OpenFolder:
        if (failure.depth > 0 && failure.error == ENOENT) return {};  // removed since it was listed
        [[fallthrough]];
      case files::WalkStep::ListFolder:
        break;
    }
    return std::unexpected(CoreError::from_errno(
        failure.error,
        fmt::format("Failed to read {} {} '{}': ", side,
                    failure.step == files::WalkStep::ReadEntry ? "entry" : "folder", util::lossy_utf8(failure.path))));
  };
}

struct FolderId {
  dev_t device = 0;
  ino_t inode = 0;
};

// Files of the source, links followed; a folder that is the target itself (reached through a
// link) is not entered, or each run would copy the target into itself.
CoreResult<Table> walk_source(const std::string& root, std::optional<FolderId> target) {
  Table table;
  files::WalkPolicy policy;
  policy.follow_links = true;
  policy.detect_cycles = true;
  policy.non_utf8 = files::WalkPolicy::NonUtf8::Report;
  auto walked = files::walk_tree(
      root, policy,
      [&](const files::WalkEntry& entry) -> CoreResult<files::WalkAction> {
        if (entry.kind == files::EntryKind::Folder) {
          if (target && entry.facts.st_dev == target->device && entry.facts.st_ino == target->inode)
            return files::WalkAction::Prune;
          return files::WalkAction::Continue;
        }
        table.push_back(tree_file(entry));
        return files::WalkAction::Continue;
      },
      walk_failures("source"));
  if (!walked) return std::unexpected(std::move(walked.error()));
  sort_table(table);
  return table;
}

// Everything in the target that is not a folder, links included as entries of their own. The
// walk stays on the target's own file system: a file system mounted inside it (a bind mount of
// the source among them) is not part of the target, and a folder that is the source root
// itself is never entered, or mirror would plan the source's own files for deletion.
CoreResult<Table> walk_target(const std::string& root, std::optional<FolderId> source) {
  Table table;
  files::WalkPolicy policy;
  policy.follow_links = false;
  policy.one_mount = true;
  policy.kinds = files::WalkPolicy::Kinds::All;
  policy.non_utf8 = files::WalkPolicy::NonUtf8::Report;
  auto walked = files::walk_tree(
      root, policy,
      [&](const files::WalkEntry& entry) -> CoreResult<files::WalkAction> {
        if (entry.kind == files::EntryKind::Folder) {
          if (source && entry.facts.st_dev == source->device && entry.facts.st_ino == source->inode)
            return files::WalkAction::Prune;
          return files::WalkAction::Continue;
        }
        table.push_back(tree_file(entry));
        return files::WalkAction::Continue;
      },
      walk_failures("target"));
  if (!walked) return std::unexpected(std::move(walked.error()));
  sort_table(table);
  return table;
}

// Whether the two files hold the same bytes; a file that cannot be read counts as different.
// The target file is opened without following any link below the target.
bool same_content(const std::string& source_path, files::DestinationTree& target, const std::string& relative,
                  std::uint64_t size) {
  auto source = files::RegularFile::open(source_path);
  if (!source) return false;
  files::TargetFacts facts = target.look(files::path_components(relative), size);
  if (!facts.file) return false;
  std::vector<char> left(kBufferSize);
  std::vector<char> right(kBufferSize);
  for (std::uint64_t offset = 0;;) {
    const auto got_left = files::read_full_at(source->fd(), left.data(), left.size(), offset);
    const auto got_right = files::read_full_at(facts.file.get(), right.data(), right.size(), offset);
    if (!got_left || !got_right) return false;
    if (*got_left != *got_right || std::memcmp(left.data(), right.data(), *got_left) != 0) return false;
    if (*got_left < left.size()) return true;
    offset += *got_left;
  }
}

fs::path resolved(const std::string& text) {
  std::error_code ignored;
  fs::path path = fs::absolute(text, ignored);
  path = fs::weakly_canonical(path, ignored).lexically_normal();
  if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  return path;
}

bool inside(const fs::path& outer, const fs::path& inner) {
  auto [end_outer, end_inner] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  (void)end_inner;
  return end_outer == outer.end();
}

// Why an item was left alone: a plan is a snapshot, and the target is checked against it
// again just before anything there is replaced, removed or created.
constexpr std::string_view kChanged = "changed in the target since the plan was made";
constexpr std::string_view kAppeared = "created in the target since the plan was made";
constexpr std::string_view kOtherMount = "on another file system mounted inside the target";

constexpr std::string_view kSameFile = "the same file on the target as a name this run wrote";

struct Skipped {
  std::string relative_path;
  std::string why;
  std::size_t item = 0;  // its place in the plan
};

// Where a folder lives: its identity and its mount (the mount id where the kernel gives one,
// else the device).
struct FolderPlace {
  FolderId id;
  bool has_mount_id = false;
  std::uint64_t mount_id = 0;
};

std::optional<FolderPlace> place_of(int fd) {
  struct statx facts {};
  if (::statx(fd, "", AT_EMPTY_PATH | AT_NO_AUTOMOUNT, STATX_INO | STATX_MNT_ID, &facts) == 0) {
    FolderPlace place;
    place.id = FolderId{makedev(facts.stx_dev_major, facts.stx_dev_minor), facts.stx_ino};
    place.has_mount_id = (facts.stx_mask & STATX_MNT_ID) != 0;
    place.mount_id = facts.stx_mnt_id;
    return place;
  }
  struct stat plain {};
  if (::fstat(fd, &plain) != 0) return std::nullopt;
  return FolderPlace{FolderId{plain.st_dev, plain.st_ino}, false, 0};
}

bool same_mount(const FolderPlace& a, const FolderPlace& b) {
  if (a.has_mount_id && b.has_mount_id) return a.mount_id == b.mount_id;
  return a.id.device == b.id.device;
}

// The first `count` names joined with "/".
std::string joined(const std::vector<std::string>& names, std::size_t count) {
  std::string out;
  for (std::size_t at = 0; at < count; ++at) {
    if (at > 0) out.push_back('/');
    out += names[at];
  }
  return out;
}

// The folders of the target, opened one component at a time from the target root without
// following a link, each checked to be on the target's own mount and not to be the source
// root: a bind mount of the source (or of anything else) inside the target is never written
// to or deleted from, whenever it was mounted.
class TargetFolders {
 public:
  TargetFolders(const std::string& target_dir, std::optional<FolderId> source_root)
      : target_dir_(target_dir), source_root_(source_root) {
    root_ = files::UniqueFd(::open(target_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root_) {
      root_error_ = errno;
      return;
    }
    root_place_ = place_of(root_.get());
  }

  enum class Found { Open, Missing, OtherMount };
  struct Folder {
    Found found = Found::Missing;
    int fd = -1;  // Open: owned by this object until the next call
  };

  // The folder holding `components`' last name; with `create`, missing folders are made.
  // Errors are the system's, worded with the folder that failed.
  CoreResult<Folder> parent_of(const std::vector<std::string>& components, bool create) {
    if (!root_) return std::unexpected(open_error(target_dir_, root_error_, create));
    const std::vector<std::string> parents(components.begin(), components.end() - 1);
    if (cached_ && cached_path_ == parents) return Folder{Found::Open, cached_.get()};
    files::UniqueFd current(::fcntl(root_.get(), F_DUPFD_CLOEXEC, 0));
    if (!current) return std::unexpected(CoreError::from_errno(errno));
    std::string text = target_dir_;
    for (std::size_t depth = 0; depth < parents.size(); ++depth) {
      const std::string& name = parents[depth];
      text = util::join(text, name);
      constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
      int next = ::openat(current.get(), name.c_str(), kFlags);
      if (next < 0 && errno == ENOENT) {
        if (!create) return Folder{};
        if (::mkdirat(current.get(), name.c_str(), 0777) == 0) {
          if (folders_made_) folders_made_->push_back(joined(parents, depth + 1));
        } else if (errno != EEXIST) {
          return std::unexpected(open_error(text, errno, true));
        }
        next = ::openat(current.get(), name.c_str(), kFlags);
      }
      if (next < 0) {
        // A link or a file where a folder belongs: the item cannot go there.
        if (!create && (errno == ELOOP || errno == ENOTDIR)) return Folder{};
        return std::unexpected(open_error(text, errno == ELOOP ? ENOTDIR : errno, create));
      }
      current = files::UniqueFd(next);
      if (!inside_target(current.get())) return Folder{Found::OtherMount, -1};
    }
    cached_ = std::move(current);
    cached_path_ = parents;
    return Folder{Found::Open, cached_.get()};
  }

  // Whether a new file can take a name without ever replacing one (a no-replace rename, or a
  // hard link where the kernel has no such rename). exFAT through FUSE has neither; there a
  // new file is placed by a rename made right after the check that the name is still free.
  // Tried once per run on two hidden files in the target root.
  bool places_without_replace() {
    if (!no_replace_) no_replace_ = probe_no_replace();
    return *no_replace_;
  }

  // Where to note the folders this object makes and the files it could not remove again.
  void keep_journal(std::vector<std::string>* folders_made, std::vector<std::string>* left_behind) {
    folders_made_ = folders_made;
    left_behind_ = left_behind;
  }

 private:
  bool probe_no_replace() const {
    if (!root_) return true;
    const files::TempNaming naming;
    const auto temp_name = [&] {
      unsigned char bytes[8];
      if (::getentropy(bytes, sizeof bytes) != 0) return std::string();
      return naming.prefix + util::hex_lower(bytes, sizeof bytes) + naming.suffix;
    };
    const std::string first = temp_name();
    const std::string second = temp_name();
    if (first.empty() || second.empty()) return true;
    files::UniqueFd made(::openat(root_.get(), first.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!made) return true;  // the placement itself will say what fails
    bool works = ::renameat2(root_.get(), first.c_str(), root_.get(), second.c_str(), RENAME_NOREPLACE) == 0;
    if (!works && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
      works = ::linkat(root_.get(), first.c_str(), root_.get(), second.c_str(), 0) == 0;
    }
    for (const std::string& name : {first, second}) {
      if (::unlinkat(root_.get(), name.c_str(), 0) != 0 && errno != ENOENT && left_behind_) left_behind_->push_back(name);
    }
    return works;
  }

  bool inside_target(int fd) const {
    const auto place = place_of(fd);
    if (!place || !root_place_ || !same_mount(*place, *root_place_)) return false;
    return !(source_root_ && place->id.device == source_root_->device && place->id.inode == source_root_->inode);
  }

  static CoreError open_error(const std::string& folder, int error, bool create) {
    return CoreError::Io(fmt::format("Failed to {} folder '{}': {}", create ? "create" : "open", shown_text(folder),
                                     os_error_text(error)));
  }

  std::string target_dir_;
  std::optional<FolderId> source_root_;
  files::UniqueFd root_;
  int root_error_ = 0;
  std::optional<FolderPlace> root_place_;
  files::UniqueFd cached_;
  std::vector<std::string> cached_path_;
  std::optional<bool> no_replace_;
  std::vector<std::string>* folders_made_ = nullptr;
  std::vector<std::string>* left_behind_ = nullptr;
};

// What sits at `name` in the folder, not followed: nothing when there is nothing.
std::optional<struct stat> node_at(int folder_fd, const std::string& name) {
  struct stat facts {};
  if (::fstatat(folder_fd, name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return facts;
}

// Whether the target node is still what the plan saw: the size and modification time it
// recorded. A plan that recorded neither cannot vouch for anything there.
bool as_planned(const std::optional<struct stat>& node, const SyncConflictItem& item) {
  return node && item.target_size && item.target_mtime && !S_ISDIR(node->st_mode) &&
         static_cast<std::uint64_t>(node->st_size) == *item.target_size && mtime_text(*node) == *item.target_mtime;
}

// Whether `error` says the target is out of room.
bool out_of_space(int error) { return error == ENOSPC || error == EDQUOT; }

constexpr unsigned long kFuseMagic = 0x65735546;  // FUSE_SUPER_MAGIC
// A batch of written copies waits at most this long (in files and bytes) for its one flush.
constexpr std::size_t kBatchFiles = 65536;
constexpr std::uint64_t kBatchBytes = std::uint64_t{1} << 30;

// Carries out one plan below the target. Copies are written in plan order under hidden
// temporary names in their target folders; a batch of them is flushed to disk together (one
// flush of the target's file system), then each takes its name in plan order after the last
// checks, and the names are flushed once more. So every file's data is on disk before it
// appears under its name, without a round trip to the disk per file. A batch is placed before
// anything else changes the target (a removal), before a failure is answered (what was done
// before it stays done), and when the target runs out of room (the replaced versions then
// free theirs, and the copy that did not fit is tried once more).
class SyncRun {
 public:
  SyncRun(const SyncPlan& plan, const std::string& mode, std::optional<FolderId> source_root)
      : plan_(plan), mirror_(mode == "mirror"), target_(plan.target_dir, source_root) {
    target_.keep_journal(&folders_made_, &left_behind_);
    root_ = files::UniqueFd(::open(plan.target_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct statfs facts {};
    // A FUSE file system's flush of the whole file system may not reach its storage: there
    // each file and folder is flushed on its own.
    per_file_flush_ = root_ && ::fstatfs(root_.get(), &facts) == 0 && static_cast<unsigned long>(facts.f_type) == kFuseMagic;
    unsigned char bytes[8] = {};
    if (::getentropy(bytes, sizeof bytes) == 0) std::memcpy(&temp_counter_, bytes, sizeof bytes);
    for (std::size_t index = 0; index < plan.items.size(); ++index) {
      if (plan.items[index].action == SyncItemAction::DeleteFromTarget)
        deletions_.emplace(util::unicode_lower(plan.items[index].relative_path), index);
    }
    track_written_ = mirror_ && !deletions_.empty();
  }

  CoreResult<void> run() {
    for (std::size_t index = 0; index < plan_.items.size(); ++index) {
      const SyncConflictItem& item = plan_.items[index];
      switch (item.action) {
        case SyncItemAction::CopySourceToTarget:
        case SyncItemAction::OverwriteTarget: {
          auto staged = stage(index);
          if (!staged && staged.error().error != 0 && out_of_space(staged.error().error) && !staged_.empty()) {
            if (auto placed = place_staged(); !placed) return placed;
            staged = stage(index);
          }
          if (!staged) {
            if (auto placed = place_staged(); !placed) return placed;
            return std::unexpected(std::move(staged.error().failure));
          }
          if (staged_.size() >= kBatchFiles || staged_bytes_ >= kBatchBytes) {
            if (auto placed = place_staged(); !placed) return placed;
          }
          break;
        }
        case SyncItemAction::DeleteFromTarget:
          if (!mirror_) break;
          // The copies before it first: one of them may be this file's replace under another spelling.
          if (auto placed = place_staged(); !placed) return placed;
          if (!replaced_.contains(index)) remove(index);
          break;
        case SyncItemAction::SkipIdentical:
        case SyncItemAction::ConflictRequiresReview:
          break;
      }
    }
    if (auto placed = place_staged(); !placed) return placed;
    if (removed_any_ && root_ && !per_file_flush_) (void)::syncfs(root_.get());  // the removals' folders
    return {};
  }

  SyncExecutionResult& result() { return result_; }

  // What the run has changed below the target so far, by name.
  void report_changes(SyncRunReport& report) const {
    const auto names = [&](const std::vector<std::size_t>& items) {
      std::vector<std::string> out;
      out.reserve(items.size());
      for (const std::size_t index : items) {
        const auto components = files::path_components(plan_.items[index].relative_path);
        out.push_back(joined(components, components.size()));
      }
      std::sort(out.begin(), out.end());
      out.erase(std::unique(out.begin(), out.end()), out.end());
      return out;
    };
    std::vector<std::string> written = names(written_items_);
    written.insert(written.end(), left_behind_.begin(), left_behind_.end());
    std::sort(written.begin(), written.end());
    written.erase(std::unique(written.begin(), written.end()), written.end());
    std::vector<std::string> replaced = names(replaced_items_);
    std::vector<std::string> removed = names(removed_items_);
    // A name removed and then written again holds another file than before: it was replaced.
    std::vector<std::string> both;
    std::set_intersection(removed.begin(), removed.end(), written.begin(), written.end(), std::back_inserter(both));
    const auto without = [](std::vector<std::string>& from, const std::vector<std::string>& gone) {
      std::vector<std::string> kept;
      std::set_difference(from.begin(), from.end(), gone.begin(), gone.end(), std::back_inserter(kept));
      from = std::move(kept);
    };
    without(written, both);
    without(removed, both);
    replaced.insert(replaced.end(), both.begin(), both.end());
    std::sort(replaced.begin(), replaced.end());
    replaced.erase(std::unique(replaced.begin(), replaced.end()), replaced.end());
    report.files_written = std::move(written);
    report.files_replaced = std::move(replaced);
    report.files_removed = std::move(removed);
    report.folders_created = folders_made_;
    std::sort(report.folders_created.begin(), report.folders_created.end());
  }
  // In plan order: a copy left alone when its batch is placed is found after later items.
  const std::vector<Skipped>& skipped() {
    std::stable_sort(skipped_.begin(), skipped_.end(), [](const Skipped& a, const Skipped& b) { return a.item < b.item; });
    return skipped_;
  }

 private:
  // A copy written under its temporary name, waiting for its batch's flush.
  struct Staged {
    std::size_t index = 0;
    SyncItemAction action = SyncItemAction::CopySourceToTarget;  // a copy that meets a planned deletion replaces
    std::optional<std::size_t> paired;                            // that deletion
    bool no_replace = true;
    std::string temp_name;
    files::FileIdentity source;
    std::optional<files::OutputGuard> guard;
    files::FileIdentity written;
    std::uint64_t bytes = 0;
  };
  struct StageFailure {
    CoreError failure;
    int error = 0;  // the system's errno where one caused it
  };

  std::string source_path(const SyncConflictItem& item) const { return util::join(plan_.source_dir, item.relative_path); }
  std::string target_path(const SyncConflictItem& item) const { return util::join(plan_.target_dir, item.relative_path); }
  CoreError copy_error(const SyncConflictItem& item, std::string_view cause) const {
    return CoreError::Io(fmt::format("Failed to copy '{}' to '{}': {}", shown_text(source_path(item)),
                                     shown_text(target_path(item)), cause));
  }

  // The item whose size and time vouch for the node a copy replaces: the item itself, or the
  // deletion it was paired with.
  const SyncConflictItem& planned(std::size_t index, const std::optional<std::size_t>& paired) const {
    return plan_.items[paired ? *paired : index];
  }

  // Why the node at `name` does not take this copy now, or nothing when it does: a
  // replacement goes only over the file the plan saw, a new file only where nothing is.
  std::optional<std::string_view> not_ready(const std::optional<struct stat>& node, SyncItemAction action,
                                            const SyncConflictItem& vouching) const {
    if (action == SyncItemAction::OverwriteTarget) return as_planned(node, vouching) ? std::nullopt : std::optional(kChanged);
    return node ? std::optional(kAppeared) : std::nullopt;
  }

  // The deletion a new file's name meets on the target: the listed file it opens, as planned.
  std::optional<std::size_t> deletion_met(const SyncConflictItem& item, int folder_fd, const std::string& name) const {
    if (deletions_.empty()) return std::nullopt;
    const auto node = node_at(folder_fd, name);
    if (!node) return std::nullopt;
    const auto [first, last] = deletions_.equal_range(util::unicode_lower(item.relative_path));
    for (auto at = first; at != last; ++at) {
      if (!replaced_.contains(at->second) && as_planned(node, plan_.items[at->second])) return at->second;
    }
    return std::nullopt;
  }

  std::string next_temp_name() {
    const files::TempNaming naming;
    const std::uint64_t value = temp_counter_++;
    unsigned char bytes[8];
    for (int at = 0; at < 8; ++at) bytes[at] = static_cast<unsigned char>(value >> (56 - 8 * at));
    return naming.prefix + util::hex_lower(bytes, sizeof bytes) + naming.suffix;
  }

  // Writes the item's source under a temporary name in its target folder, with the source's
  // mode and modification time. Skipped items are named and answer success.
  std::expected<void, StageFailure> stage(std::size_t index) {
    const SyncConflictItem& item = plan_.items[index];
    const auto fail = [&](int error) { return std::unexpected(StageFailure{copy_error(item, os_error_text(error)), error}); };
    const std::vector<std::string> components = files::path_components(item.relative_path);
    const std::string& name = components.back();
    // A replacement needs the folder the plan saw; only a new file makes folders.
    auto folder = target_.parent_of(components, item.action == SyncItemAction::CopySourceToTarget);
    if (!folder) return std::unexpected(StageFailure{std::move(folder.error()), 0});
    if (folder->found != TargetFolders::Found::Open) {
      skipped_.push_back({item.relative_path, std::string(folder->found == TargetFolders::Found::OtherMount ? kOtherMount : kChanged), index});
      return {};
    }
    Staged staged;
    staged.index = index;
    staged.action = item.action;
    if (item.action == SyncItemAction::CopySourceToTarget) {
      staged.paired = deletion_met(item, folder->fd, name);
      if (staged.paired) staged.action = SyncItemAction::OverwriteTarget;
    }
    staged.no_replace = staged.action == SyncItemAction::OverwriteTarget || target_.places_without_replace();
    const auto node = node_at(folder->fd, name);
    if (auto why = not_ready(node, staged.action, planned(index, staged.paired))) {
      skipped_.push_back({item.relative_path, std::string(*why), index});
      return {};
    }

    auto source = files::RegularFile::open(source_path(item));
    if (!source) return std::unexpected(StageFailure{copy_error(item, source.error()), 0});
    const struct stat& facts = source->facts();
    staged.source = files::FileIdentity{facts.st_dev, facts.st_ino};
    // The guard holds the source's identity: a target node that is the source file itself (a
    // hard link, a link to it) is never replaced. It looks at the entry in the folder opened
    // here, so it needs no path of its own; where nothing is, there is nothing to look at yet
    // (the placement looks again).
    staged.guard.emplace(files::OutputGuard::for_entries());
    staged.guard->add_source(staged.source);
    if (node) {
      if (auto allowed = staged.guard->check_at(folder->fd, name); !allowed) return fail(allowed.error());
    }

    files::UniqueFd output;
    for (int attempt = 0; attempt < 16 && !output; ++attempt) {
      staged.temp_name = next_temp_name();
      int fd;
      do {
        fd = ::openat(folder->fd, staged.temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      facts.st_mode & 07777);
      } while (fd < 0 && errno == EINTR);
      if (fd < 0 && errno != EEXIST) return fail(errno);
      output = files::UniqueFd(fd);
    }
    if (!output) return fail(EEXIST);
    const int folder_fd = folder->fd;
    const auto discard = [&](int error) {
      output = files::UniqueFd();
      discard_temp(folder_fd, item, staged.temp_name);
      return fail(error);
    };
    auto copied = files::copy_rest(source->fd(), output.get());
    if (!copied) return discard(copied.error());
    // Mode and time last: the writes would move the time again.
    if (::fchmod(output.get(), facts.st_mode & 07777) != 0) return discard(errno);
    const struct timespec times[2] = {{0, UTIME_OMIT}, facts.st_mtim};
    if (::futimens(output.get(), times) != 0) return discard(errno);
    if (per_file_flush_ && ::fdatasync(output.get()) != 0) return discard(errno);
    if (track_written_) {
      struct stat written {};
      if (::fstat(output.get(), &written) != 0) return discard(errno);
      staged.written = files::FileIdentity{written.st_dev, written.st_ino};
    }
    // A write error the system reports late surfaces at the close.
    if (::close(output.release()) != 0 && errno != EINTR) return discard(errno);
    staged.bytes = *copied;
    staged_bytes_ += *copied;
    staged_.push_back(std::move(staged));
    return {};
  }

  // Removes a temporary; one that stays (its removal failed) is a file the run left in the target.
  void discard_temp(int folder_fd, const SyncConflictItem& item, const std::string& temp_name) {
    if (::unlinkat(folder_fd, temp_name.c_str(), 0) == 0 || errno == ENOENT) return;
    auto components = files::path_components(item.relative_path);
    components.back() = temp_name;
    left_behind_.push_back(joined(components, components.size()));
  }

  // Removes the temporaries of the staged copies from `from` on.
  void discard_staged(std::size_t from) {
    for (std::size_t at = from; at < staged_.size(); ++at) {
      const auto components = files::path_components(plan_.items[staged_[at].index].relative_path);
      auto folder = target_.parent_of(components, false);
      if (folder && folder->found == TargetFolders::Found::Open)
        discard_temp(folder->fd, plan_.items[staged_[at].index], staged_[at].temp_name);
    }
    staged_.clear();
    staged_bytes_ = 0;
  }

  // Flushes the staged copies and gives each its name, in plan order, after the last look at
  // what it replaces. A failure ends the placement: the copies not placed are removed.
  CoreResult<void> place_staged() {
    if (staged_.empty()) return {};
    if (!per_file_flush_ && ::syncfs(root_.get()) != 0) {
      const int error = errno;
      discard_staged(0);
      return std::unexpected(CoreError::Io(
          fmt::format("Failed to flush the copies in '{}': {}", shown_text(plan_.target_dir), os_error_text(error))));
    }
    for (std::size_t at = 0; at < staged_.size(); ++at) {
      const Staged& staged = staged_[at];
      const SyncConflictItem& item = plan_.items[staged.index];
      const auto components = files::path_components(item.relative_path);
      const std::string& name = components.back();
      auto folder = target_.parent_of(components, false);
      if (!folder) {
        discard_staged(at);
        return std::unexpected(std::move(folder.error()));
      }
      if (folder->found != TargetFolders::Found::Open) {
        // The folder the copy was written in is no longer reached from the target.
        skipped_.push_back({item.relative_path, std::string(folder->found == TargetFolders::Found::OtherMount ? kOtherMount : kChanged), staged.index});
        continue;
      }
      const auto drop = [&](std::string_view why) {
        discard_temp(folder->fd, item, staged.temp_name);
        skipped_.push_back({item.relative_path, std::string(why), staged.index});
      };
      const auto node = node_at(folder->fd, name);
      if (auto why = not_ready(node, staged.action, planned(staged.index, staged.paired))) {
        drop(*why);
        continue;
      }
      const auto fail = [&](int error) -> CoreResult<void> {
        discard_staged(at);
        return std::unexpected(copy_error(item, os_error_text(error)));
      };
      if (node) {
        if (auto allowed = staged.guard->check_at(folder->fd, name); !allowed) return fail(allowed.error());
      }
      // Without a no-replace placement, the look just taken is the guard against a file that
      // appeared at the name: the rename follows it at once.
      const bool replace = staged.action == SyncItemAction::OverwriteTarget || !staged.no_replace;
      int status;
      if (replace) {
        status = ::renameat(folder->fd, staged.temp_name.c_str(), folder->fd, name.c_str());
      } else {
        status = ::renameat2(folder->fd, staged.temp_name.c_str(), folder->fd, name.c_str(), RENAME_NOREPLACE);
        if (status != 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
          // File systems without no-replace renames: a hard link fails on an existing name too.
          status = ::linkat(folder->fd, staged.temp_name.c_str(), folder->fd, name.c_str(), 0);
          if (status == 0) discard_temp(folder->fd, item, staged.temp_name);
        }
      }
      if (status != 0) {
        const int error = errno;
        if (!replace && error == EEXIST) {
          drop(kAppeared);
          continue;
        }
        discard_temp(folder->fd, item, staged.temp_name);
        return fail(error);
      }
      if (per_file_flush_) (void)::fsync(folder->fd);
      (staged.action == SyncItemAction::OverwriteTarget ? replaced_items_ : written_items_).push_back(staged.index);
      if (staged.paired) replaced_.insert(*staged.paired);
      if (track_written_) written_.insert({staged.written.device, staged.written.inode});
      ++(staged.action == SyncItemAction::OverwriteTarget ? result_.files_overwritten : result_.files_copied);
      result_.total_bytes_transferred += staged.bytes;
    }
    staged_.clear();
    staged_bytes_ = 0;
    // The new names on disk too (a failure here leaves every file whole, under one name or the other).
    if (!per_file_flush_) (void)::syncfs(root_.get());
    return {};
  }

  // A removal the plan cannot vouch for, or one that fails, is named in the answer; a file
  // that is gone already needs no removal.
  void remove(std::size_t index) {
    const SyncConflictItem& item = plan_.items[index];
    const auto components = files::path_components(item.relative_path);
    const std::string& name = components.back();
    auto folder = target_.parent_of(components, false);
    if (!folder) {
      skipped_.push_back({item.relative_path, "could not be removed: " + folder.error().message(), index});
      return;
    }
    if (folder->found == TargetFolders::Found::Missing) return;
    if (folder->found == TargetFolders::Found::OtherMount) {
      skipped_.push_back({item.relative_path, std::string(kOtherMount), index});
      return;
    }
    const auto node = node_at(folder->fd, name);
    if (!node) return;
    if (written_.contains({node->st_dev, node->st_ino})) {
      skipped_.push_back({item.relative_path, std::string(kSameFile), index});
      return;
    }
    if (S_ISDIR(node->st_mode) || !as_planned(node, item)) {
      skipped_.push_back({item.relative_path, std::string(kChanged), index});
      return;
    }
    if (::unlinkat(folder->fd, name.c_str(), 0) == 0) {
      ++result_.files_deleted;
      removed_items_.push_back(index);
      removed_any_ = true;
      if (per_file_flush_) (void)::fsync(folder->fd);
    } else {
      skipped_.push_back({item.relative_path, "could not be removed: " + os_error_text(errno), index});
    }
  }

  const SyncPlan& plan_;
  const bool mirror_;
  TargetFolders target_;
  files::UniqueFd root_;
  bool per_file_flush_ = false;
  std::uint64_t temp_counter_ = 0;
  SyncExecutionResult result_;
  std::vector<Skipped> skipped_;
  // Deletions by the folded form of their path: a plan made without knowing that the target
  // folds letter case pairs a copy of "a.txt" with a deletion of "A.TXT", which are one file
  // there. Such a pair is carried out as one replace of that file.
  std::multimap<std::string, std::size_t> deletions_;
  std::set<std::size_t> replaced_;  // deletions carried out as a replace
  // The files this run wrote, by identity, so that no removal takes one of them under another
  // spelling; kept only where the run removes anything.
  bool track_written_ = false;
  std::set<std::pair<dev_t, ino_t>> written_;
  std::vector<Staged> staged_;
  std::uint64_t staged_bytes_ = 0;
  bool removed_any_ = false;
  // What changed below the target, for the report of a run that fails: items by their place
  // in the plan (named only when asked), the rest as text.
  std::vector<std::size_t> written_items_, replaced_items_, removed_items_;
  std::vector<std::string> folders_made_, left_behind_;
};

// A folder text holding NUL would name another folder once cut there.
CoreResult<void> refuse_nul(const std::string& source_dir, const std::string& target_dir) {
  for (const auto& [side, folder] : {std::pair{"source", &source_dir}, std::pair{"target", &target_dir}}) {
    if (!files::check_path(*folder)) {
      return std::unexpected(CoreError::Io(
          fmt::format("Failed to read {} folder '{}': {}", side, shown_text(*folder), os_error_text(EINVAL))));
    }
  }
  return {};
}

}  // namespace

namespace sync_detail {

bool is_plain_relative_path(const std::string& relative) {
  if (relative.empty() || relative.front() == '/' || !files::check_path(relative)) return false;
  // path_components drops "." pieces, so they are looked for in the text itself.
  const std::string_view text = relative;
  if (text == "." || text.starts_with("./") || text.ends_with("/.") || text.find("/./") != std::string_view::npos)
    return false;
  const auto pieces = files::path_components(relative);
  if (pieces.empty()) return false;
  return std::none_of(pieces.begin(), pieces.end(), [](const std::string& piece) { return piece == ".."; });
}

CoreResult<void> check_folders_apart(const std::string& source_dir, const std::string& target_dir) {
  const fs::path source = resolved(source_dir);
  const fs::path target = resolved(target_dir);
  struct stat source_facts {};
  struct stat target_facts {};
  const bool same_folder = ::stat(source_dir.c_str(), &source_facts) == 0 &&
                           ::stat(target_dir.c_str(), &target_facts) == 0 &&
                           source_facts.st_dev == target_facts.st_dev && source_facts.st_ino == target_facts.st_ino;
  if (same_folder || inside(source, target) || inside(target, source)) {
    return std::unexpected(CoreError::Validation(
        fmt::format("Source and target folders must be different and neither inside the other: '{}' and '{}'",
                    source_dir, target_dir)));
  }
  return {};
}

}  // namespace sync_detail

CoreResult<SyncPlan> create_sync_plan_job(const std::string& source_dir, const std::string& target_dir) {
  if (auto refused = refuse_nul(source_dir, target_dir); !refused) return std::unexpected(std::move(refused.error()));
  if (!is_folder(source_dir))
    return std::unexpected(CoreError::NotFound(fmt::format("Source directory not found: {}", source_dir)));
  if (auto apart = sync_detail::check_folders_apart(source_dir, target_dir); !apart)
    return std::unexpected(std::move(apart.error()));

  // The two trees are walked at the same time: each walk waits mostly on the file system.
  std::optional<FolderId> target_id;
  std::optional<FolderId> source_id;
  if (struct stat facts{}; ::stat(source_dir.c_str(), &facts) == 0) source_id = FolderId{facts.st_dev, facts.st_ino};
  std::future<CoreResult<Table>> target_walk;
  if (struct stat facts{}; ::stat(target_dir.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode)) {
    target_id = FolderId{facts.st_dev, facts.st_ino};
    target_walk = std::async(std::launch::async, [&target_dir, source_id] { return walk_target(target_dir, source_id); });
  }
  auto source_files = walk_source(source_dir, target_id);
  Table target_files;
  if (target_walk.valid()) {
    auto walked = target_walk.get();
    if (!walked) return std::unexpected(std::move(walked.error()));
    target_files = std::move(*walked);
  }
  if (!source_files) return std::unexpected(std::move(source_files.error()));

  SyncPlan plan;
  plan.source_dir = source_dir;
  plan.target_dir = target_dir;
  plan.total_files_source = source_files->size();
  plan.total_files_target = target_files.size();
  plan.items.reserve(source_files->size() + target_files.size());
  util::advise_large_buffer(plan.items.data(), plan.items.capacity() * sizeof(SyncConflictItem));
  files::DestinationTree target_tree(target_dir, files::DestinationTree::Mode::ReadOnly);
  // On a target that folds letter case (exFAT, FAT, a case-folding ext4 folder) a source name
  // can name a target file listed under another spelling: "a.txt" opens "A.TXT". The two are
  // one file, so the pair is one replace of it, never a copy and a deletion of the same file.
  TargetFolders lookup(target_dir, source_id);
  // Target files a source name replaces (its own spelling or another): never deleted.
  std::vector<bool> matched(target_files.size(), false);
  std::set<std::size_t> taken_by_other_spelling;
  // Made only once a source name opens a target file it is not listed as: spellings by their
  // folded form, for file systems whose inode numbers differ per spelling (exFAT through FUSE:
  // there the listed file with the folded name and the node's facts is it), and the listed
  // files by identity.
  std::optional<std::multimap<std::string, std::size_t>> by_folded;
  std::optional<std::map<std::pair<dev_t, ino_t>, std::size_t>> by_identity;
  // The index of the target file a source name opens there, when it is listed under another.
  const auto other_spelling = [&](const std::string& relative) -> std::optional<std::size_t> {
    if (target_files.empty()) return std::nullopt;
    const auto components = files::path_components(relative);
    auto folder = lookup.parent_of(components, false);
    if (!folder || folder->found != TargetFolders::Found::Open) return std::nullopt;
    const auto node = node_at(folder->fd, components.back());
    if (!node) return std::nullopt;
    if (!by_identity) {
      by_identity.emplace();
      for (std::size_t index = 0; index < target_files.size(); ++index)
        by_identity->emplace(std::pair{target_files[index].device, target_files[index].inode}, index);
    }
    if (const auto named = by_identity->find({node->st_dev, node->st_ino});
        named != by_identity->end() && target_files[named->second].relative != relative)
      return named->second;
    if (!by_folded) {
      by_folded.emplace();
      for (std::size_t index = 0; index < target_files.size(); ++index)
        by_folded->emplace(util::unicode_lower(target_files[index].relative), index);
    }
    std::optional<std::size_t> match;
    const auto [first, last] = by_folded->equal_range(util::unicode_lower(relative));
    for (auto at = first; at != last; ++at) {
      const TreeFile& listed = target_files[at->second];
      if (listed.relative == relative || listed.size != static_cast<std::uint64_t>(node->st_size) ||
          !same_time(listed.mtime, node->st_mtim))
        continue;
      if (match) return std::nullopt;  // two candidates: no guess
      match = at->second;
    }
    return match;
  };
  // Both tables are in path order: one pass finds each source file's namesake in the target.
  std::size_t cursor = 0;
  for (const TreeFile& source : *source_files) {
    const std::string& relative = source.relative;
    while (cursor < target_files.size() && target_files[cursor].relative < relative) ++cursor;
    std::optional<std::size_t> found;
    if (cursor < target_files.size() && target_files[cursor].relative == relative) found = cursor;
    // The item's path is moved in from the source table once the table is looked up no more.
    SyncConflictItem& item = plan.items.emplace_back();
    item.source_size = source.size;
    item.source_mtime = time_text(source.mtime);
    if (!found) {
      if (auto spelling = other_spelling(relative)) {
        // Two source names for one target file ("a.txt" and "A.TXT" from a case-sensitive
        // source) cannot both be placed: the user settles which one goes there.
        if (find_in(*source_files, target_files[*spelling].relative) ||
            taken_by_other_spelling.contains(*spelling)) {
          item.action = SyncItemAction::ConflictRequiresReview;
          continue;
        }
        found = spelling;
        taken_by_other_spelling.insert(*spelling);
      }
    }
    if (!found) {
      item.action = SyncItemAction::CopySourceToTarget;
      ++plan.copy_count;
    } else {
      const TreeFile& target = target_files[*found];
      matched[*found] = true;
      item.target_size = target.size;
      bool identical = false;
      if (source.size == target.size) {
        identical = same_time(source.mtime, target.mtime) ||
                    same_content(util::join(source_dir, relative), target_tree, relative, source.size);
      }
      item.action = identical ? SyncItemAction::SkipIdentical : SyncItemAction::OverwriteTarget;
      ++(identical ? plan.skip_count : plan.overwrite_count);
      item.target_mtime = time_text(target.mtime);
    }
  }
  // One item per source file, in the table's order: each takes its path rather than a copy.
  for (std::size_t index = 0; index < source_files->size(); ++index)
    plan.items[index].relative_path = std::move((*source_files)[index].relative);
  for (std::size_t index = 0; index < target_files.size(); ++index) {
    if (matched[index]) continue;
    TreeFile& target = target_files[index];
    SyncConflictItem& item = plan.items.emplace_back();
    item.relative_path = std::move(target.relative);
    item.target_size = target.size;
    item.target_mtime = time_text(target.mtime);
    item.action = SyncItemAction::DeleteFromTarget;
    ++plan.delete_count;
  }
  return plan;
}

CoreResult<SyncExecutionResult> execute_folder_sync_job(const SyncPlan& plan, const std::string& mode,
                                                        SyncRunReport* report) {
  const auto started = std::chrono::steady_clock::now();
  for (const SyncConflictItem& item : plan.items) {
    if (!sync_detail::is_plain_relative_path(item.relative_path))
      return std::unexpected(CoreError::PathTraversalDetected(shown_text(item.relative_path)));
  }
  if (auto refused = refuse_nul(plan.source_dir, plan.target_dir); !refused)
    return std::unexpected(std::move(refused.error()));
  if (auto apart = sync_detail::check_folders_apart(plan.source_dir, plan.target_dir); !apart)
    return std::unexpected(std::move(apart.error()));
  if (struct stat facts{}; ::stat(plan.target_dir.c_str(), &facts) != 0) {
    auto made = files::make_folders(plan.target_dir);
    if (!made) {
      return std::unexpected(CoreError::Io(
          fmt::format("Failed to create folder '{}': {}", shown_text(plan.target_dir), os_error_text(made.error()))));
    }
    made->keep();
  }

  std::optional<FolderId> source_root;
  if (struct stat facts{}; ::stat(plan.source_dir.c_str(), &facts) == 0) source_root = FolderId{facts.st_dev, facts.st_ino};
  SyncRun run(plan, mode, source_root);
  if (auto ran = run.run(); !ran) {
    if (report) run.report_changes(*report);
    return std::unexpected(std::move(ran.error()));
  }
  SyncExecutionResult& result = run.result();
  const std::vector<Skipped>& skipped = run.skipped();
  result.success = true;
  result.message = fmt::format("Sync executed ({}): {} copied, {} updated, {} deleted", mode, result.files_copied,
                               result.files_overwritten, result.files_deleted);
  // The result record has no list of its own for what was left alone: the summary names it.
  if (!skipped.empty()) {
    result.message += fmt::format("; {} skipped:", skipped.size());
    for (std::size_t index = 0; index < skipped.size(); ++index) {
      result.message += fmt::format("{} '{}' ({})", index == 0 ? "" : ",", shown_text(skipped[index].relative_path),
                                    skipped[index].why);
    }
  }
  result.duration_ms = util::elapsed_ms(started);
  return result;
}

}  // namespace corvane::productivity
