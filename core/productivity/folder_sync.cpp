// Folder synchronisation: the two tree walks, the plan, and its execution below the target
// through link-refusing folder descriptors with atomic copies.
#include "core/productivity/folder_sync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>

#include <fmt/format.h>

#include "core/files/files.h"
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

// Everything in the target that is not a folder, links included as entries of their own.
CoreResult<Table> walk_target(const std::string& root) {
  Table table;
  files::WalkPolicy policy;
  policy.follow_links = false;
  policy.kinds = files::WalkPolicy::Kinds::All;
  policy.non_utf8 = files::WalkPolicy::NonUtf8::Report;
  auto walked = files::walk_tree(
      root, policy,
      [&](const files::WalkEntry& entry) -> CoreResult<files::WalkAction> {
        if (entry.kind != files::EntryKind::Folder) {
          table.emplace(std::string(entry.relative),
                        SyncFileFacts{static_cast<std::uint64_t>(entry.facts.st_size), mtime_text(entry.facts)});
        }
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

// Copies the open source file to the target through a temporary in the target's folder,
// which takes the source's mode and modification time and then replaces what is there.
// The bytes copied.
CoreResult<std::uint64_t> copy_into(const std::string& source_path, files::DestinationTree& target,
                                    const std::vector<std::string>& components) {
  auto source = files::RegularFile::open(source_path);
  if (!source) return std::unexpected(CoreError::Io(source.error()));
  struct stat facts {};
  if (::fstat(source->fd(), &facts) != 0) return std::unexpected(CoreError::from_errno(errno));
  files::OutputOptions options;
  options.mode = facts.st_mode & 07777;
  auto output = target.start_file(components, options);
  if (!output) return std::unexpected(CoreError::from_errno(output.error()));

  auto copied = files::copy_rest(source->fd(), output->fd());
  if (!copied) return std::unexpected(CoreError::from_errno(copied.error()));
  // Mode and time last: the writes would move the time again.
  if (::fchmod(output->fd(), facts.st_mode & 07777) != 0) return std::unexpected(CoreError::from_errno(errno));
  const struct timespec times[2] = {{0, UTIME_OMIT}, facts.st_mtim};
  if (::futimens(output->fd(), times) != 0) return std::unexpected(CoreError::from_errno(errno));
  if (auto placed = output->commit(files::CommitOptions{.replace = true}); !placed)
    return std::unexpected(CoreError::from_errno(placed.error()));
  return *copied;
}

// Removes the file (or link) at the target path itself; false when there is nothing there or
// it cannot be removed. A link among the folders on the way stops it.
bool remove_below(files::DestinationTree& target, std::vector<std::string> components) {
  if (components.empty()) return false;
  const std::string name = std::move(components.back());
  components.pop_back();
  auto folder = target.open_folder(components);
  if (!folder) return false;
  struct stat facts {};
  if (::fstatat(folder->get(), name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(facts.st_mode)) return false;
  return ::unlinkat(folder->get(), name.c_str(), 0) == 0;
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
  if (!files::check_path(source_dir) || !files::check_path(target_dir))
    return std::unexpected(CoreError::from_errno(EINVAL));
  if (!is_folder(source_dir))
    return std::unexpected(CoreError::NotFound(fmt::format("Source directory not found: {}", source_dir)));
  if (auto apart = sync_detail::check_folders_apart(source_dir, target_dir); !apart)
    return std::unexpected(std::move(apart.error()));

  // The two trees are walked at the same time: each walk waits mostly on the file system.
  std::optional<FolderId> target_id;
  std::future<CoreResult<Table>> target_walk;
  if (struct stat facts{}; ::stat(target_dir.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode)) {
    target_id = FolderId{facts.st_dev, facts.st_ino};
    target_walk = std::async(std::launch::async, [&target_dir] { return walk_target(target_dir); });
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
  for (auto& [relative, source] : *source_files) {
    SyncConflictItem item;
    item.relative_path = relative;
    item.source_size = source.size;
    const auto found = target_files.find(relative);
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
    if (source_files->contains(relative)) continue;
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
      return std::unexpected(CoreError::PathTraversalDetected(item.relative_path));
  }
  if (!files::check_path(plan.source_dir) || !files::check_path(plan.target_dir))
    return std::unexpected(CoreError::from_errno(EINVAL));
  if (auto apart = sync_detail::check_folders_apart(plan.source_dir, plan.target_dir); !apart)
    return std::unexpected(std::move(apart.error()));
  if (struct stat facts{}; ::stat(plan.target_dir.c_str(), &facts) != 0) {
    auto made = files::make_folders(plan.target_dir);
    if (!made) return std::unexpected(CoreError::from_errno(made.error()));
    made->keep();
  }

  const bool mirror = mode == "mirror";
  SyncExecutionResult result;
  files::DestinationTree target(plan.target_dir);
  for (const SyncConflictItem& item : plan.items) {
    switch (item.action) {
      case SyncItemAction::CopySourceToTarget:
      case SyncItemAction::OverwriteTarget: {
        const bool overwrite = item.action == SyncItemAction::OverwriteTarget;
        auto copied = copy_into(util::join(plan.source_dir, item.relative_path), target,
                                files::path_components(item.relative_path));
        if (!copied) return std::unexpected(std::move(copied.error()));
        ++(overwrite ? result.files_overwritten : result.files_copied);
        result.total_bytes_transferred += *copied;
        break;
      }
      case SyncItemAction::DeleteFromTarget:
        if (mirror && remove_below(target, files::path_components(item.relative_path))) ++result.files_deleted;
        break;
      case SyncItemAction::SkipIdentical:
      case SyncItemAction::ConflictRequiresReview:
        break;
    }
  }
  result.success = true;
  result.message = fmt::format("Sync executed ({}): {} copied, {} updated, {} deleted", mode, result.files_copied,
                               result.files_overwritten, result.files_deleted);
  result.duration_ms = util::elapsed_ms(started);
  return result;
}

}  // namespace corvane::productivity
