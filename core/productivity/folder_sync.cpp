// Folder synchronisation: the two tree walks, the plan, and its execution below the target
// through link-refusing folder descriptors with atomic copies.
#include "core/productivity/folder_sync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <set>

#include <fmt/format.h>

#include "core/files/files.h"
#include "core/productivity/shown_text.h"
#include "core/util/text.h"
#include "core/util/time.h"

namespace corvane::productivity {
namespace {

namespace fs = std::filesystem;
using Table = std::map<std::string, SyncFileFacts, std::less<>>;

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
        table.emplace(std::string(entry.relative),
                      SyncFileFacts{static_cast<std::uint64_t>(entry.facts.st_size), mtime_text(entry.facts)});
        return files::WalkAction::Continue;
      },
      walk_failures("source"));
  if (!walked) return std::unexpected(std::move(walked.error()));
  return table;
}

// Everything in the target that is not a folder, links included as entries of their own. The
// walk stays on the target's own file system: a file system mounted inside it (a bind mount of
// the source among them) is not part of the target, and a folder that is the source root
// itself is never entered, or mirror would plan the source's own files for deletion.
using Identities = std::map<std::pair<dev_t, ino_t>, std::string>;

CoreResult<Table> walk_target(const std::string& root, std::optional<FolderId> source, Identities& identities) {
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
        table.emplace(std::string(entry.relative),
                      SyncFileFacts{static_cast<std::uint64_t>(entry.facts.st_size), mtime_text(entry.facts)});
        identities.emplace(std::pair{entry.facts.st_dev, entry.facts.st_ino}, std::string(entry.relative));
        return files::WalkAction::Continue;
      },
      walk_failures("target"));
  if (!walked) return std::unexpected(std::move(walked.error()));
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
    for (const std::string& name : parents) {
      text = util::join(text, name);
      constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
      int next = ::openat(current.get(), name.c_str(), kFlags);
      if (next < 0 && errno == ENOENT) {
        if (!create) return Folder{};
        if (::mkdirat(current.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
          return std::unexpected(open_error(text, errno, true));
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
    (void)::unlinkat(root_.get(), first.c_str(), 0);
    (void)::unlinkat(root_.get(), second.c_str(), 0);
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

// The outcome of one copy: the bytes copied, or why it was left alone.
struct CopyOutcome {
  std::uint64_t bytes = 0;
  std::optional<std::string_view> skipped;
  std::optional<files::FileIdentity> placed;  // the file now at the target's name
};

// Copies the source file to `name` in the target folder through a temporary there, which
// takes the source's mode and modification time and is placed through the output guard (the
// source file as its source). Just before it is placed, the target is checked again: a new
// file takes a name that is still free (never replacing what appeared meanwhile), and a
// replacement goes only over the file the plan saw.
CoreResult<CopyOutcome> copy_into(const std::string& source_path, const std::string& target_path, int folder_fd,
                                  const std::string& name, const SyncConflictItem& item, bool no_replace_placement) {
  const bool overwrite = item.action == SyncItemAction::OverwriteTarget;
  const auto failed = [&](std::string_view cause) {
    return CoreError::Io(
        fmt::format("Failed to copy '{}' to '{}': {}", shown_text(source_path), shown_text(target_path), cause));
  };
  const auto ready = [&]() -> std::optional<std::string_view> {
    const auto node = node_at(folder_fd, name);
    if (overwrite) return as_planned(node, item) ? std::nullopt : std::optional(kChanged);
    return node ? std::optional(kAppeared) : std::nullopt;
  };
  if (auto why = ready()) return CopyOutcome{0, why, std::nullopt};

  auto source = files::RegularFile::open(source_path);
  if (!source) return std::unexpected(failed(source.error()));
  struct stat facts {};
  if (::fstat(source->fd(), &facts) != 0) return std::unexpected(failed(os_error_text(errno)));
  auto guard = files::OutputGuard::make(target_path, {source_path});
  if (!guard) return std::unexpected(failed(os_error_text(guard.error())));
  guard->add_source(files::FileIdentity{facts.st_dev, facts.st_ino});
  files::OutputOptions options;
  options.mode = facts.st_mode & 07777;
  options.guard = &*guard;
  auto output = files::AtomicOutput::create_at(folder_fd, name, options);
  if (!output) return std::unexpected(failed(os_error_text(output.error())));

  auto copied = files::copy_rest(source->fd(), output->fd());
  if (!copied) return std::unexpected(failed(os_error_text(copied.error())));
  // Mode and time last: the writes would move the time again.
  if (::fchmod(output->fd(), facts.st_mode & 07777) != 0) return std::unexpected(failed(os_error_text(errno)));
  const struct timespec times[2] = {{0, UTIME_OMIT}, facts.st_mtim};
  if (::futimens(output->fd(), times) != 0) return std::unexpected(failed(os_error_text(errno)));
  if (auto why = ready()) return CopyOutcome{0, why, std::nullopt};  // the output is discarded
  std::optional<files::FileIdentity> identity;
  if (struct stat written {}; ::fstat(output->fd(), &written) == 0) identity = files::FileIdentity{written.st_dev, written.st_ino};
  // Without a no-replace placement, the check just made is the guard against a file that
  // appeared at the name: the rename follows it at once.
  const bool replace = overwrite || !no_replace_placement;
  if (auto placed = output->commit(files::CommitOptions{.replace = replace}); !placed) {
    if (!replace && placed.error() == EEXIST) return CopyOutcome{0, kAppeared, std::nullopt};
    return std::unexpected(failed(os_error_text(placed.error())));
  }
  return CopyOutcome{*copied, std::nullopt, identity};
}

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
  Identities target_identities;
  if (struct stat facts{}; ::stat(target_dir.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode)) {
    target_id = FolderId{facts.st_dev, facts.st_ino};
    target_walk = std::async(std::launch::async, [&target_dir, source_id, &target_identities] {
      return walk_target(target_dir, source_id, target_identities);
    });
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
  files::DestinationTree target_tree(target_dir, files::DestinationTree::Mode::ReadOnly);
  // On a target that folds letter case (exFAT, FAT, a case-folding ext4 folder) a source name
  // can name a target file listed under another spelling: "a.txt" opens "A.TXT". The two are
  // one file, so the pair is one replace of it, never a copy and a deletion of the same file.
  TargetFolders lookup(target_dir, source_id);
  std::set<std::string, std::less<>> taken_by_source;  // target names a source file replaces
  // Spellings by their folded form, for file systems whose inode numbers differ per spelling
  // (exFAT through FUSE): there the listed file with the folded name and the node's facts is it.
  std::multimap<std::string, std::string> by_folded;
  for (const auto& [relative, facts] : target_files) by_folded.emplace(util::unicode_lower(relative), relative);
  // The target spelling of the file a source name opens there, when it is listed under another.
  const auto other_spelling = [&](const std::string& relative) -> std::optional<std::string> {
    if (target_files.empty()) return std::nullopt;
    const auto components = files::path_components(relative);
    auto folder = lookup.parent_of(components, false);
    if (!folder || folder->found != TargetFolders::Found::Open) return std::nullopt;
    const auto node = node_at(folder->fd, components.back());
    if (!node) return std::nullopt;
    if (const auto named = target_identities.find({node->st_dev, node->st_ino});
        named != target_identities.end() && named->second != relative)
      return named->second;
    std::optional<std::string> match;
    const auto [first, last] = by_folded.equal_range(util::unicode_lower(relative));
    for (auto at = first; at != last; ++at) {
      const SyncFileFacts& facts = target_files.find(at->second)->second;
      if (at->second == relative || facts.size != static_cast<std::uint64_t>(node->st_size) ||
          facts.mtime != mtime_text(*node))
        continue;
      if (match) return std::nullopt;  // two candidates: no guess
      match = at->second;
    }
    return match;
  };
  for (auto& [relative, source] : *source_files) {
    SyncConflictItem item;
    item.relative_path = relative;
    item.source_size = source.size;
    auto found = target_files.find(relative);
    if (found == target_files.end()) {
      if (auto spelling = other_spelling(relative)) {
        // Two source names for one target file ("a.txt" and "A.TXT" from a case-sensitive
        // source) cannot both be placed: the user settles which one goes there.
        if (source_files->contains(*spelling) || taken_by_source.contains(*spelling)) {
          item.action = SyncItemAction::ConflictRequiresReview;
          item.source_mtime = std::move(source.mtime);
          plan.items.push_back(std::move(item));
          continue;
        }
        found = target_files.find(*spelling);
        if (found != target_files.end()) taken_by_source.insert(found->first);
      }
    }
    if (found == target_files.end()) {
      item.action = SyncItemAction::CopySourceToTarget;
      ++plan.copy_count;
    } else {
      SyncFileFacts& target = found->second;
      item.target_size = target.size;
      bool identical = false;
      if (source.size == target.size) {
        identical = source.mtime == target.mtime ||
                    same_content(util::join(source_dir, relative), target_tree, relative, source.size);
      }
      item.action = identical ? SyncItemAction::SkipIdentical : SyncItemAction::OverwriteTarget;
      ++(identical ? plan.skip_count : plan.overwrite_count);
      item.target_mtime = std::move(target.mtime);
    }
    item.source_mtime = std::move(source.mtime);
    plan.items.push_back(std::move(item));
  }
  for (auto& [relative, target] : target_files) {
    if (source_files->contains(relative) || taken_by_source.contains(relative)) continue;
    SyncConflictItem item;
    item.relative_path = relative;
    item.target_size = target.size;
    item.target_mtime = std::move(target.mtime);
    item.action = SyncItemAction::DeleteFromTarget;
    ++plan.delete_count;
    plan.items.push_back(std::move(item));
  }
  return plan;
}

CoreResult<SyncExecutionResult> execute_folder_sync_job(const SyncPlan& plan, const std::string& mode) {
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

  const bool mirror = mode == "mirror";
  SyncExecutionResult result;
  std::optional<FolderId> source_root;
  if (struct stat facts{}; ::stat(plan.source_dir.c_str(), &facts) == 0) source_root = FolderId{facts.st_dev, facts.st_ino};
  TargetFolders target(plan.target_dir, source_root);
  std::vector<Skipped> skipped;
  // Deletions by the folded form of their path: a plan made without knowing that the target
  // folds letter case pairs a copy of "a.txt" with a deletion of "A.TXT", which are one file
  // there. Such a pair is carried out as one replace of that file.
  std::multimap<std::string, std::size_t> deletions;
  for (std::size_t index = 0; index < plan.items.size(); ++index) {
    if (plan.items[index].action == SyncItemAction::DeleteFromTarget)
      deletions.emplace(util::unicode_lower(plan.items[index].relative_path), index);
  }
  std::set<std::size_t> replaced;  // deletions carried out as a replace
  std::set<std::pair<dev_t, ino_t>> written;
  // The deletion a new file's name meets on the target: the listed file it opens, as planned.
  const auto deletion_met = [&](const SyncConflictItem& item, int folder_fd, const std::string& name) -> std::optional<std::size_t> {
    const auto node = node_at(folder_fd, name);
    if (!node) return std::nullopt;
    const auto [first, last] = deletions.equal_range(util::unicode_lower(item.relative_path));
    for (auto at = first; at != last; ++at) {
      if (!replaced.contains(at->second) && as_planned(node, plan.items[at->second])) return at->second;
    }
    return std::nullopt;
  };
  for (std::size_t index = 0; index < plan.items.size(); ++index) {
    const SyncConflictItem& item = plan.items[index];
    const std::vector<std::string> components = files::path_components(item.relative_path);
    const std::string& name = components.back();
    switch (item.action) {
      case SyncItemAction::CopySourceToTarget:
      case SyncItemAction::OverwriteTarget: {
        // A replacement needs the folder the plan saw; only a new file makes folders.
        auto folder = target.parent_of(components, item.action == SyncItemAction::CopySourceToTarget);
        if (!folder) return std::unexpected(std::move(folder.error()));
        if (folder->found != TargetFolders::Found::Open) {
          skipped.push_back({item.relative_path, std::string(folder->found == TargetFolders::Found::OtherMount ? kOtherMount : kChanged)});
          break;
        }
        SyncConflictItem step = item;
        std::optional<std::size_t> paired;
        if (item.action == SyncItemAction::CopySourceToTarget) {
          paired = deletion_met(item, folder->fd, name);
          if (paired) {
            step.action = SyncItemAction::OverwriteTarget;
            step.target_size = plan.items[*paired].target_size;
            step.target_mtime = plan.items[*paired].target_mtime;
          }
        }
        const bool no_replace = step.action == SyncItemAction::OverwriteTarget || target.places_without_replace();
        auto copied = copy_into(util::join(plan.source_dir, item.relative_path),
                                util::join(plan.target_dir, item.relative_path), folder->fd, name, step, no_replace);
        if (!copied) return std::unexpected(std::move(copied.error()));
        if (copied->skipped) {
          skipped.push_back({item.relative_path, std::string(*copied->skipped)});
          break;
        }
        if (paired) replaced.insert(*paired);
        if (copied->placed) written.insert({copied->placed->device, copied->placed->inode});
        ++(step.action == SyncItemAction::OverwriteTarget ? result.files_overwritten : result.files_copied);
        result.total_bytes_transferred += copied->bytes;
        break;
      }
      case SyncItemAction::DeleteFromTarget: {
        if (!mirror || replaced.contains(index)) break;
        // A removal the plan cannot vouch for, or one that fails, is named in the answer; a
        // file that is gone already needs no removal.
        auto folder = target.parent_of(components, false);
        if (!folder) {
          skipped.push_back({item.relative_path, "could not be removed: " + folder.error().message()});
          break;
        }
        if (folder->found == TargetFolders::Found::Missing) break;
        if (folder->found == TargetFolders::Found::OtherMount) {
          skipped.push_back({item.relative_path, std::string(kOtherMount)});
          break;
        }
        const auto node = node_at(folder->fd, name);
        if (!node) break;
        if (written.contains({node->st_dev, node->st_ino})) {
          skipped.push_back({item.relative_path, std::string(kSameFile)});
          break;
        }
        if (S_ISDIR(node->st_mode) || !as_planned(node, item)) {
          skipped.push_back({item.relative_path, std::string(kChanged)});
          break;
        }
        if (::unlinkat(folder->fd, name.c_str(), 0) == 0) {
          ++result.files_deleted;
        } else {
          skipped.push_back({item.relative_path, "could not be removed: " + os_error_text(errno)});
        }
        break;
      }
      case SyncItemAction::SkipIdentical:
      case SyncItemAction::ConflictRequiresReview:
        break;
    }
  }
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
