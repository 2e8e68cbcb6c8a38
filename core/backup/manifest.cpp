// Snapshot manifests: reading, listing and the repository statistics.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "core/backup/backup.h"
#include "core/backup/repository_io.h"
#include "core/files/files.h"
#include "core/records/backup_records.h"
#include "core/util/text.h"

namespace corvane::backup {
namespace {

namespace fs = std::filesystem;
using detail::has_json_extension;
using detail::read_text_file;

// ASCII letters, digits and '-' only. With '/' and '.' ruled out, an accepted ID cannot climb out
// of snapshots/ or name a subfolder when it is joined into a path.
bool is_snapshot_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

// A failed read, which includes a key given twice, comes back as a Serialization error carrying
// the reader's own message. The listing and the drill both decide through this function whether a
// file counts as a manifest.
CoreResult<SnapshotManifest> parse_snapshot_manifest(std::string_view text) {
  auto manifest = records::read_json_text<SnapshotManifest>(text, {.reject_repeated_keys = true});
  if (!manifest) return std::unexpected(CoreError::Serialization(std::move(manifest.error())));
  return std::move(*manifest);
}

CoreResult<SnapshotManifest> load_snapshot_manifest(const fs::path& repository, std::string_view snapshot_id) {
  const std::string_view t = util::trim_unicode_space(snapshot_id);
  // Checks the character set and length, not the UUID shape: "abc-1" passes, "../x" does not. This
  // has to come before the path is built from the ID.
  if (t.empty() || t.size() > 64 || !std::all_of(t.begin(), t.end(), is_snapshot_id_char)) {
    return std::unexpected(CoreError::SecurityValidation("Invalid snapshot ID '" + std::string(snapshot_id) +
                                                         "'. Expected a UUID such as 3f2b6c1e-...-..."));
  }
  if (auto valid = files::check_path(repository); !valid) {
    return std::unexpected(CoreError::from_errno(valid.error(), "Failed to read snapshot manifest: "));
  }
  const fs::path path = repository / "snapshots" / (std::string(t) + ".json");
  struct stat facts {};
  // stat follows links, so a link to a regular file is accepted. Every stat failure, not just a
  // missing name, is reported as NotFound.
  if (::stat(path.c_str(), &facts) != 0 || !S_ISREG(facts.st_mode)) {
    return std::unexpected(CoreError::NotFound("Snapshot not found: " + std::string(t)));
  }
  auto text = read_text_file(path);
  if (!text) return std::unexpected(CoreError::Io("Failed to read snapshot manifest: " + text.error()));
  return parse_snapshot_manifest(*text);
}

// Builds the list from the manifests themselves, with no index. A missing snapshots folder gives
// an empty list, not an error, so statistics on such a repository report zero snapshots.
CoreResult<std::vector<SnapshotSummary>> list_snapshots(const fs::path& repository) {
  if (auto valid = files::check_path(repository); !valid) {
    return std::unexpected(CoreError::from_errno(valid.error(), "Failed to read snapshots directory: "));
  }
  const fs::path folder = repository / "snapshots";
  std::vector<SnapshotSummary> out;
  struct stat facts {};
  if (::stat(folder.c_str(), &facts) != 0 || !S_ISDIR(facts.st_mode)) return out;
  std::error_code code;
  fs::directory_iterator it(folder, code);
  if (code) {
    return std::unexpected(CoreError::Io("Failed to read snapshots directory: " + os_error_text(code)));
  }
  // A failed increment turns the iterator into the end iterator, so the loop can finish without
  // reaching the break below. The check of the code after the loop is what tells a failure from a
  // normal end.
  for (; it != fs::directory_iterator(); it.increment(code)) {
    if (code) break;
    if (!has_json_extension(it->path().filename().native())) continue;
    auto text = read_text_file(it->path());
    if (!text) continue;
    auto manifest = parse_snapshot_manifest(*text);
    // One bad manifest does not hide the others. The integrity drill counts these skipped files
    // separately.
    if (!manifest) continue;
    // The ID comes from the manifest's content, not from its file name. Passing it to
    // load_snapshot_manifest finds the same file only while the two agree.
    out.push_back({std::move(manifest->snapshot_id), std::move(manifest->parent_snapshot_id),
                   std::move(manifest->created_at), std::move(manifest->title), std::move(manifest->source_path),
                   manifest->total_files, manifest->total_bytes});
  }
  if (code) return std::unexpected(CoreError::Io("Snapshot dir entry error: " + os_error_text(code)));
  // Newest first. Equal times keep the order in which the directory returned them, which is
  // unspecified.
  std::stable_sort(out.begin(), out.end(),
                   [](const SnapshotSummary& a, const SnapshotSummary& b) { return a.created_at > b.created_at; });
  return out;
}

CoreResult<BackupStats> get_backup_stats_job(const fs::path& repository) {
  auto summaries = list_snapshots(repository);
  if (!summaries) return std::unexpected(std::move(summaries.error()));
  std::uint64_t logical = 0;
  // Each snapshot adds its full size, so content shared by three snapshots counts three times here
  // but once in the blob store.
  for (const auto& summary : *summaries) logical += summary.total_bytes;
  std::uint64_t physical = 0;
  const fs::path blobs = repository / "blobs";
  struct stat facts {};
  if (::stat(blobs.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode)) {
    // Every regular file below blobs (links followed) but the temporaries of unfinished runs.
    files::WalkPolicy policy;
    policy.follow_links = true;
    const auto visit = [&](const files::WalkEntry& entry) -> CoreResult<files::WalkAction> {
      if (entry.kind == files::EntryKind::File && !detail::is_pending_name(entry.name)) {
        // Adds the file's length, not its allocated disk blocks, and includes blobs that no
        // snapshot names.
        physical += static_cast<std::uint64_t>(entry.facts.st_size);
      }
      return files::WalkAction::Continue;
    };
    // Folders that cannot be opened or listed end the job with an error, since the total would be
    // too low. Single entries that fail are passed over.
    const auto failed = [](const files::WalkFailure& failure) -> CoreResult<void> {
      switch (failure.step) {
        case files::WalkStep::OpenFolder:
          return std::unexpected(CoreError::Io("Failed to read dir " + util::lossy_utf8(failure.path) + ": " +
                                               os_error_text(failure.error)));
        case files::WalkStep::ListFolder:
          return std::unexpected(CoreError::Io("Directory entry error: " + os_error_text(failure.error)));
        case files::WalkStep::ReadEntry:  // a dangling link or a vanished entry
        case files::WalkStep::Name:
          return {};
      }
      return {};
    };
    if (auto walked = files::walk_tree(blobs.native(), policy, visit, failed); !walked) {
      return std::unexpected(std::move(walked.error()));
    }
  }
  BackupStats stats;
  stats.repository_path = util::path_text(repository);
  stats.total_snapshots = summaries->size();
  stats.total_logical_bytes = logical;
  stats.total_physical_bytes = physical;
  // The share of logical bytes saved: 1000 logical and 250 physical give 0.75. It goes negative
  // when the store is larger, as 100 and 150 give -0.5. The test for zero avoids a division by
  // zero.
  stats.deduplication_ratio =
      logical > 0 ? 1.0 - static_cast<double>(physical) / static_cast<double>(logical) : 0.0;
  // Moved last, because the snapshot count above is read from the same vector.
  stats.snapshots = std::move(*summaries);
  return stats;
}

}  // namespace corvane::backup
