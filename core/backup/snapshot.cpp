// Snapshot creation: walk the source, store each file's content once, write the manifest last.
#include <sys/stat.h>
#include <sys/vfs.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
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

// How long before a run's start a file's last change must lie for its facts to be trusted by
// a later run: longer than one tick of the file system's timestamps, so that a write after the
// run began cannot leave the same change time. Local file systems with nanosecond fields take
// the kernel's coarse clock (a tick of at most 10 ms); others may count in seconds (FAT in two).
// On a network file system the server's clock sets the times, and nothing is recorded.
std::optional<std::int64_t> settle_margin_ns(int fd) {
  struct statfs info {};
  if (::fstatfs(fd, &info) != 0) return std::nullopt;
  switch (static_cast<std::uint64_t>(info.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0x01021994:  // tmpfs
    case 0xF2F52010:  // f2fs
      return 100'000'000;
    case 0x6969:      // nfs
    case 0xFE534D42:  // smb2
    case 0xFF534D42:  // cifs
    case 0x65735546:  // fuse (sshfs and the like among them)
    case 0x517B:      // smb
    case 0x564C:      // ncp
    case 0x73757245:  // coda
    case 0x01161970:  // gfs2
    case 0x47504653:  // gpfs
    case 0x00C36400:  // ceph
      return std::nullopt;
    default:
      return 2'000'000'000;
  }
}

// What tells a later run that a file is the one stored: where it lives and when it last
// changed. Kept apart from the manifest, so manifests stay as they always were.
struct FileFacts {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;
  std::int64_t ctime_sec = 0;
  std::int64_t ctime_nsec = 0;

  friend bool operator==(const FileFacts&, const FileFacts&) = default;
};

FileFacts facts_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
          st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

// The facts file: a header line "corvane-backup-facts 1 <snapshot id> <entries>", then one line
// per manifest entry in manifest order, "-" for an entry without facts or its seven numbers,
// then "end". Anything else reads as no facts at all.
constexpr std::string_view kFactsMagic = "corvane-backup-facts";

fs::path facts_path(const fs::path& repository, std::string_view snapshot_id) {
  return repository / "snapshots" / (std::string(snapshot_id) + ".facts");
}

std::string facts_text(std::string_view snapshot_id, const std::vector<std::optional<FileFacts>>& facts) {
  std::string out;
  out.reserve(32 + facts.size() * 64);
  out += kFactsMagic;
  out += " 1 ";
  out += snapshot_id;
  out += ' ';
  out += std::to_string(facts.size());
  out += '\n';
  char line[160];
  for (const auto& f : facts) {
    if (!f) {
      out += "-\n";
      continue;
    }
    const int n = std::snprintf(line, sizeof line, "%llu %llu %llu %lld %lld %lld %lld\n",
                                static_cast<unsigned long long>(f->device), static_cast<unsigned long long>(f->inode),
                                static_cast<unsigned long long>(f->size), static_cast<long long>(f->mtime_sec),
                                static_cast<long long>(f->mtime_nsec), static_cast<long long>(f->ctime_sec),
                                static_cast<long long>(f->ctime_nsec));
    out.append(line, static_cast<std::size_t>(n));
  }
  out += "end\n";
  return out;
}

template <class T>
bool take_number(std::string_view& text, T& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end == text.data()) return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  if (!text.empty()) {
    if (text.front() != ' ') return false;
    text.remove_prefix(1);
  }
  return true;
}

// The facts recorded for a snapshot of `entries` entries; empty when there are none to trust.
std::vector<std::optional<FileFacts>> read_facts(const fs::path& repository, std::string_view snapshot_id,
                                                 std::size_t entries) {
  auto text = detail::read_text_file(facts_path(repository, snapshot_id));
  if (!text) return {};
  std::string_view rest = *text;
  const auto next_line = [&rest](std::string_view& line) {
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) return false;
    line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    return true;
  };
  std::string_view line;
  const std::string header =
      std::string(kFactsMagic) + " 1 " + std::string(snapshot_id) + " " + std::to_string(entries);
  if (!next_line(line) || line != header) return {};
  std::vector<std::optional<FileFacts>> out(entries);
  for (auto& slot : out) {
    if (!next_line(line)) return {};
    if (line == "-") continue;
    FileFacts f;
    if (!take_number(line, f.device) || !take_number(line, f.inode) || !take_number(line, f.size) ||
        !take_number(line, f.mtime_sec) || !take_number(line, f.mtime_nsec) || !take_number(line, f.ctime_sec) ||
        !take_number(line, f.ctime_nsec) || !line.empty()) {
      return {};
    }
    slot = f;
  }
  if (!next_line(line) || line != "end" || !rest.empty()) return {};
  return out;
}

// The newest snapshot of the same source, with the facts recorded for each of its paths.
struct PreviousRun {
  SnapshotManifest manifest;
  std::vector<std::optional<FileFacts>> facts;
  std::unordered_map<std::string_view, std::size_t> by_path;
};

std::optional<PreviousRun> previous_run(const fs::path& repository, const std::string& source_text) {
  auto summaries = list_snapshots(repository);
  if (!summaries) return std::nullopt;
  for (const auto& summary : *summaries) {
    if (summary.source_path != source_text) continue;
    auto manifest = load_snapshot_manifest(repository, summary.snapshot_id);
    if (!manifest) return std::nullopt;
    PreviousRun run{std::move(*manifest), {}, {}};
    run.facts = read_facts(repository, run.manifest.snapshot_id, run.manifest.entries.size());
    if (run.facts.empty()) return std::nullopt;
    run.by_path.reserve(run.manifest.entries.size());
    for (std::size_t i = 0; i < run.manifest.entries.size(); ++i) {
      run.by_path.emplace(run.manifest.entries[i].relative_path, i);
    }
    return run;
  }
  return std::nullopt;
}

bool is_lower_hex_digest(std::string_view hash) {
  return hash.size() == 64 &&
         std::all_of(hash.begin(), hash.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// One stored source file and the facts of the file read, taken from its descriptor after
// reading (so also for a path longer than PATH_MAX). `recorded` holds the facts a later run may
// trust.
struct StoredSource {
  StoredFile stored;
  struct stat facts {};
  bool have_facts = false;
  std::optional<FileFacts> recorded;
};

// The previous entry when the file is, by its facts, the one it describes and its blob is still
// in place as a file of that size; a damaged or missing blob is mended by reading again.
const BackupEntry* unchanged_entry(const fs::path& repository, const PreviousRun* previous,
                                   const std::string& relative_path, const FileFacts& now) {
  if (previous == nullptr) return nullptr;
  const auto found = previous->by_path.find(relative_path);
  if (found == previous->by_path.end()) return nullptr;
  const auto& recorded = previous->facts[found->second];
  if (!recorded || *recorded != now) return nullptr;
  const BackupEntry& entry = previous->manifest.entries[found->second];
  if (entry.file_size != now.size || !is_lower_hex_digest(entry.blake3_hash)) return nullptr;
  struct stat blob {};
  if (::stat(blob_path(repository, entry.blake3_hash).c_str(), &blob) != 0 || !S_ISREG(blob.st_mode) ||
      static_cast<std::uint64_t>(blob.st_size) != entry.file_size) {
    return nullptr;
  }
  return &entry;
}

CoreResult<StoredSource> store_source(const fs::path& repository, const SourceFile& source, detail::FlushList& flushes,
                                      const PreviousRun* previous, std::int64_t run_start_ns) {
  auto file = detail::open_source_file(source.full_path);
  if (!file) return std::unexpected(CoreError::Io("Failed to open file: " + file.error()));
  struct stat before {};
  const bool have_before = ::fstat(file->fd(), &before) == 0;
  if (have_before) {
    if (const BackupEntry* entry = unchanged_entry(repository, previous, source.relative_path, facts_of(before))) {
      StoredSource out{StoredFile{entry->blake3_hash, entry->file_size, false}, before, true, facts_of(before)};
      return out;
    }
  }
  auto stored = detail::store_open_file(repository, *file, &flushes);
  if (!stored) return std::unexpected(std::move(stored.error()));
  StoredSource out{std::move(*stored), {}, false, std::nullopt};
  out.have_facts = ::fstat(file->fd(), &out.facts) == 0;
  // Trusted later only when nothing changed while it was read and its last change lies before
  // the run began by more than a timestamp tick: a write in the same tick would keep the facts.
  const std::optional<std::int64_t> margin = settle_margin_ns(file->fd());
  if (have_before && out.have_facts && margin) {
    const FileFacts read_from = facts_of(before);
    const std::int64_t settled_before_ns = run_start_ns - *margin;
    const std::int64_t settled_sec = settled_before_ns / 1'000'000'000LL;
    const bool settled = before.st_ctim.tv_sec < settled_sec ||
                         (before.st_ctim.tv_sec == settled_sec &&
                          before.st_ctim.tv_nsec <= settled_before_ns % 1'000'000'000LL);
    if (read_from == facts_of(out.facts) && read_from.size == out.stored.file_size && settled) {
      out.recorded = read_from;
    }
  }
  return out;
}

}  // namespace

CoreResult<BackupCreateResult> create_backup_job(const BackupCreateOptions& options) {
  SnapshotEffects ignored;
  return create_backup_job(options, ignored);
}

CoreResult<BackupCreateResult> create_backup_job(const BackupCreateOptions& options, SnapshotEffects& effects) {
  const auto started = std::chrono::steady_clock::now();
  effects = {};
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
  auto repository_text = files::normalize_output_folder(options.repository_path);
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
  // Whatever ends the run, the folders it made are counted in its effects.
  struct FoldersNoted {
    const fs::path& repository;
    const detail::FlushList& flushes;
    SnapshotEffects& effects;
    bool existed = node_exists(repository);
    ~FoldersNoted() {
      effects.folders_created = flushes.folders_made();
      effects.repository_created = !existed && node_exists(repository);
    }
    static bool node_exists(const fs::path& path) {
      struct stat facts {};
      return ::lstat(path.c_str(), &facts) == 0;
    }
  } folders_noted{repository, flushes, effects};
  if (auto made = detail::init_repository(repository, &flushes, &effects.config_written); !made) {
    return std::unexpected(std::move(made.error()));
  }
  // Compared again now that the folders exist: a name made meanwhile cannot carry the
  // repository around the source.
  if (auto made = files::identity_of(repository.native()); !made || lies_within(source, *made)) {
    return std::unexpected(source_in_repository());
  }
  effects.temporaries_removed = detail::remove_stale_pending_files(repository);
  if (const std::uint64_t removed = effects.temporaries_removed; removed > 0) {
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
  const std::int64_t run_start_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(util::now_utc().time_since_epoch()).count();
  const std::optional<PreviousRun> previous = previous_run(repository, util::path_text(source));
  const PreviousRun* previous_ptr = previous ? &*previous : nullptr;
  std::vector<std::optional<CoreResult<StoredSource>>> results(files.size());
  tbb::parallel_for(std::size_t{0}, files.size(), [&](std::size_t i) {
    results[i].emplace(store_source(repository, files[i], flushes, previous_ptr, run_start_ns));
  });
  // Every blob placed counts, also those of files after the first failure in walk order.
  for (const auto& result : results) {
    if (*result && (*result)->stored.written) {
      ++effects.blobs_stored;
      effects.blob_bytes_stored += (*result)->stored.file_size;
    }
  }

  SnapshotManifest manifest;
  manifest.entries.reserve(files.size());
  std::vector<std::optional<FileFacts>> recorded;
  recorded.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& file = files[i];
    auto& result = *results[i];
    if (!result) return std::unexpected(std::move(result.error()));
    recorded.push_back(result->recorded);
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
  // The snapshot is complete; its facts only spare a later run reading, so failing to record
  // them costs that and nothing else.
  if (auto noted = detail::write_new_file(facts_path(repository, manifest.snapshot_id),
                                          facts_text(manifest.snapshot_id, recorded));
      !noted) {
    log::get("corvane::backup")
        ->warn("Could not record file facts of snapshot {}: {}", manifest.snapshot_id, os_error_text(noted.error()));
  }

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
