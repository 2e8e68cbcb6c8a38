// Folder synchronisation: a plan that compares a source tree with a target tree file by file,
// and the execution of such a plan in mode "mirror" (target-only files are deleted) or any
// other mode (they are kept). Nothing is kept between the two calls: the plan travels through
// the page and comes back, so the execution checks what it is given before changing anything.
//
// Safety rules the two steps keep:
// - source and target must be different folders, neither inside the other (checked on their
//   resolved paths in both steps);
// - the source walk follows links (a loop is entered once); the target walk never does: a link
//   in the target is a file of its own, replaced or removed itself, never written or deleted
//   through, never entered; nor does it enter another file system mounted inside the target,
//   or a folder that is the source root itself (a bind mount of the source);
// - every write and removal below the target goes through folders opened one component at a
//   time without following links, each on the target's own mount and none the source root, so
//   neither a planted link nor a later mount can carry a change outside the target;
// - the plan is checked against the disk once more just before each change: a file is replaced
//   or removed only while it has the size and modification time the plan recorded, and a new
//   file is placed only where nothing is yet; any other item is left alone and named, with
//   the reason, in the result's message;
// - a copy is written to a temporary file in the target folder, given the source's mode and
//   modification time, and placed through the output guard (the source file as its source)
//   only when complete and on disk: a failed copy leaves the old version, and the next plan
//   finds the copied file identical without reading it. Copies are flushed in batches (one
//   flush of the target's file system for many files, then one for their new names; file by
//   file on FUSE, whose whole-file-system flush may not reach its storage).
//
// Cost: both steps are linear in the number of files, apart from sorting each walked tree once.
//
// Thread contract: the functions keep no state and may run on several threads at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error/error.h"

namespace corvane::productivity {

enum class SyncItemAction {
  CopySourceToTarget,
  OverwriteTarget,
  DeleteFromTarget,
  SkipIdentical,
  ConflictRequiresReview
};

struct SyncConflictItem {
  std::string relative_path;  // names below both roots joined with "/"
  std::optional<std::uint64_t> source_size;
  std::optional<std::uint64_t> target_size;
  std::optional<std::string> source_mtime;  // RFC 3339 with +00:00
  std::optional<std::string> target_mtime;
  SyncItemAction action = SyncItemAction::SkipIdentical;
};

struct SyncPlan {
  std::string source_dir;
  std::string target_dir;
  std::uint64_t total_files_source = 0;
  std::uint64_t total_files_target = 0;
  std::uint64_t copy_count = 0;
  std::uint64_t overwrite_count = 0;
  std::uint64_t delete_count = 0;
  std::uint64_t skip_count = 0;
  std::vector<SyncConflictItem> items;  // source-side items by path, then deletions by path
};

struct SyncExecutionResult {
  bool success = true;
  std::string message;
  std::uint64_t files_copied = 0;
  std::uint64_t files_overwritten = 0;
  std::uint64_t files_deleted = 0;
  std::uint64_t total_bytes_transferred = 0;
  std::uint64_t duration_ms = 0;
};

// What a run changed below the target, kept as it goes (so a failed run can say it without a
// look at the whole target before and after): paths relative to the target, joined with "/",
// each list in byte order. Filled only when the run fails.
struct SyncRunReport {
  std::vector<std::string> files_written;   // names that held nothing before
  std::vector<std::string> files_replaced;  // names whose file was replaced
  std::vector<std::string> files_removed;
  std::vector<std::string> folders_created;
  bool empty() const {
    return files_written.empty() && files_replaced.empty() && files_removed.empty() && folders_created.empty();
  }
};

// Compares the two trees. A source file whose name opens a target file listed under another
// spelling (a target that folds letter case) is compared with that file: an update or a skip,
// never a copy beside a deletion; two source names for one such file are a
// ConflictRequiresReview item. NotFound when the source is not a folder; Validation when the two
// folders are the same or nested, or a name is not UTF-8 (its text could not name it again);
// Io when a folder of either tree cannot be listed (leaving its files out would plan their
// deletion). A missing target plans every source file as a copy.
CoreResult<SyncPlan> create_sync_plan_job(const std::string& source_dir, const std::string& target_dir);

// Carries the plan out. PathTraversalDetected for an item whose relative path is not made of
// plain names, and Validation for nested folders, before anything changes; Io for a failed
// folder creation or copy, naming the folder or the two files ("Failed to copy '<source>' to
// '<target>': ..."), which ends the run (what was done stays done). Items the target no longer
// matches, and removals that fail, are skipped: the message then ends with
// "; N skipped: '<relative path>' (<why>), ...". On a target that folds letter case, a copy
// whose name opens a file the plan deletes under another spelling ("a.txt" and "A.TXT") is one
// replace of that file. Where the target can place a new file only by a plain rename (exFAT
// through FUSE has no no-replace rename and no hard links), the name is checked to be free
// right before the rename.
//
// With `report`, a run that fails says there what it had changed below the target by then.
CoreResult<SyncExecutionResult> execute_folder_sync_job(const SyncPlan& plan, const std::string& mode,
                                                        SyncRunReport* report = nullptr);

// Exposed for their tests.
namespace sync_detail {
// Non-empty, relative, made only of names (no "." or ".." component, no NUL).
bool is_plain_relative_path(const std::string& relative);
// Validation when the two folders resolve to the same folder or one lies inside the other.
CoreResult<void> check_folders_apart(const std::string& source_dir, const std::string& target_dir);
}  // namespace sync_detail

}  // namespace corvane::productivity
