// Snapshot creation: walk the source, store each file's content once, write the manifest last.
#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <unordered_map>

#include <tbb/parallel_for.h>

#include "core/backup/backup.h"
#include "core/backup/repository_io.h"
#include "core/files/files.h"
#include "core/records/backup_records.h"
#include "core/util/log.h"
#include "core/util/text.h"
#include "core/util/time.h"
#include "core/util/uuid.h"

namespace corvane::backup {
namespace {

namespace fs = std::filesystem;

// Names that are not valid UTF-8 are recorded with U+FFFD, and "\" is recorded as "/": two
// different files can thus end on one relative path, and a restore would write one over the
// other. Such a snapshot is refused rather than taken.
CoreResult<void> check_unique_paths(const std::vector<SourceFile>& files) {
  std::unordered_map<std::string_view, const SourceFile*> seen;
  seen.reserve(files.size());
  for (const auto& file : files) {
    auto [it, fresh] = seen.emplace(file.relative_path, &file);
    if (!fresh) {
      return std::unexpected(CoreError::Validation(
          "Two source files would be stored under the same snapshot path '" + file.relative_path + "': '" +
          util::path_text(it->second->full_path) + "' and '" + util::path_text(file.full_path) +
          "' (a name that is not valid UTF-8 or holds a backslash cannot be told apart)"));
    }
  }
  return {};
}

// One stored source file and the facts of the file read, taken from its descriptor after
// reading (so also for a path longer than PATH_MAX).
struct StoredSource {
  StoredFile stored;
  struct stat facts {};
  bool have_facts = false;
};

CoreResult<StoredSource> store_source(const fs::path& repository, const fs::path& path, detail::FlushList& flushes) {
  auto file = detail::open_source_file(path);
  if (!file) return std::unexpected(CoreError::Io("Failed to open file: " + file.error()));
  auto stored = detail::store_open_file(repository, *file, &flushes);
  if (!stored) return std::unexpected(std::move(stored.error()));
  StoredSource out{std::move(*stored)};
  out.have_facts = ::fstat(file->fd(), &out.facts) == 0;
  return out;
}

}  // namespace

CoreResult<BackupCreateResult> create_backup_job(const BackupCreateOptions& options) {
  const auto started = std::chrono::steady_clock::now();
  if (util::trim_unicode_space(options.repository_path).empty()) {
    return std::unexpected(CoreError::SecurityValidation("Repository path is required"));
  }
  // Cut at a NUL byte, a path would name another folder or file: refused before anything is
  // touched.
  if (auto valid = files::check_path(options.repository_path); !valid) {
    return std::unexpected(CoreError::from_errno(valid.error(), "Failed to create snapshots dir: "));
  }
  if (auto valid = files::check_path(options.source_path); !valid) {
    return std::unexpected(CoreError::from_errno(valid.error(), "Failed to open file: "));
  }
  const fs::path source(options.source_path);
  struct stat source_facts {};
  if (::stat(source.c_str(), &source_facts) != 0) {
    return std::unexpected(CoreError::NotFound("Source path not found: " + options.source_path));
  }
  // The repository is made and written where its normalised path says, so that what was
  // compared with the source is what is written: "SRC/newdir/../.." is SRC's parent, which
  // holds the source, and no newdir is made on the way.
  auto repository_text = normalized_folder(options.repository_path);
  if (!repository_text) {
    return std::unexpected(CoreError::from_errno(repository_text.error(), "Failed to create snapshots dir: "));
  }
  const fs::path repository(*repository_text);
  const auto source_in_repository = [] {
    return CoreError::SecurityValidation("The source directory cannot be the backup repository or lie inside it.");
  };
  if (path_is_inside(source, repository)) return std::unexpected(source_in_repository());
  if (auto existing = files::identity_of(repository.native()); existing && lies_within(source, *existing)) {
    return std::unexpected(source_in_repository());
  }
  // What this run writes is flushed before the manifest names it: the blobs' and config's data
  // when each is placed, the folders that got names here.
  detail::FlushList flushes;
  if (auto made = detail::init_repository(repository, &flushes); !made) return std::unexpected(std::move(made.error()));
  // Compared again now that the folders exist: a name made meanwhile cannot carry the
  // repository around the source.
  if (auto made = files::identity_of(repository.native()); !made || lies_within(source, *made)) {
    return std::unexpected(source_in_repository());
  }
  if (const std::uint64_t removed = detail::remove_stale_pending_files(repository); removed > 0) {
    log::get("corvane::backup")
        ->info("Removed {} stale temporary files from {}", removed, util::path_text(repository));
  }

  std::vector<SourceFile> files;
  if (S_ISREG(source_facts.st_mode)) {
    const std::string name = source.filename().native();
    files.push_back({!name.empty() && util::is_valid_utf8(name) ? name : std::string("file"), source});
  } else if (S_ISDIR(source_facts.st_mode)) {
    if (auto walked = collect_backup_files(source, source, repository, files); !walked) {
      return std::unexpected(std::move(walked.error()));
    }
    if (auto unique = check_unique_paths(files); !unique) return std::unexpected(std::move(unique.error()));
  }

  // Files are hashed and stored in parallel, each result in its own slot, and then taken in
  // walk order: the manifest and the first error reported are those of a sequential run. Two
  // files of one content racing for one blob are settled by the no-replace placement.
  std::vector<std::optional<CoreResult<StoredSource>>> results(files.size());
  tbb::parallel_for(std::size_t{0}, files.size(), [&](std::size_t i) {
    results[i].emplace(store_source(repository, files[i].full_path, flushes));
  });

  SnapshotManifest manifest;
  manifest.entries.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& file = files[i];
    auto& result = *results[i];
    if (!result) return std::unexpected(std::move(result.error()));
    StoredFile& stored = result->stored;
    const struct stat& facts = result->facts;
    const bool have_facts = result->have_facts;
    BackupEntry entry;
    entry.relative_path = file.relative_path;
    entry.file_size = stored.file_size;
    // Seconds and nanoseconds kept apart: any time the file system holds, 2300 included.
    entry.modified_at = have_facts ? util::format_stored_time(facts.st_mtim.tv_sec,
                                                              static_cast<std::uint32_t>(facts.st_mtim.tv_nsec))
                                   : util::format_stored_timestamp(util::now_utc());
    entry.blake3_hash = std::move(stored.blake3_hash);
    // No write permission bit for anyone is this host's read-only attribute.
    entry.is_readonly = have_facts && (facts.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    manifest.total_bytes += entry.file_size;
    (stored.written ? manifest.unique_bytes : manifest.deduplicated_bytes) += entry.file_size;
    manifest.entries.push_back(std::move(entry));
  }

  auto summaries = list_snapshots(repository);
  if (!summaries) return std::unexpected(std::move(summaries.error()));
  if (!summaries->empty()) manifest.parent_snapshot_id = summaries->front().snapshot_id;
  manifest.snapshot_id = util::Uuid::generate_v4().to_string();
  manifest.created_at = util::format_stored_timestamp(util::now_utc());
  manifest.title = std::string(util::trim_unicode_space(options.title));
  manifest.source_path = util::path_text(source);
  manifest.total_files = manifest.entries.size();

  const std::string text = records::json_text(manifest, {.indented = true});
  flushes.flush();
  const fs::path target = repository / "snapshots" / (manifest.snapshot_id + ".json");
  if (auto written = detail::write_new_file(target, text); !written) {
    return std::unexpected(CoreError::Io("Failed to save snapshot manifest: " + os_error_text(written.error())));
  }
  detail::flush_folder(target.parent_path());

  BackupCreateResult result;
  result.snapshot_id = manifest.snapshot_id;
  result.total_files = manifest.total_files;
  result.total_bytes = manifest.total_bytes;
  result.unique_bytes = manifest.unique_bytes;
  result.deduplicated_bytes = manifest.deduplicated_bytes;
  result.deduplication_ratio =
      manifest.total_bytes > 0
          ? 1.0 - static_cast<double>(manifest.unique_bytes) / static_cast<double>(manifest.total_bytes)
          : 0.0;
  result.duration_ms = util::elapsed_ms(started);
  return result;
}

}  // namespace corvane::backup
