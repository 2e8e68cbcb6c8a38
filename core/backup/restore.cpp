// Restore and its dry-run conflict analysis: a snapshot's entries placed below a destination
// folder through the entry-path sandbox, never through a link already in the destination.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/archives/archives.h"
#include "core/backup/backup.h"
#include "core/backup/repository_io.h"
#include "core/files/files.h"
#include "core/hashing/hashing.h"
#include "core/util/log.h"
#include "core/util/text.h"
#include "core/util/time.h"

namespace corvane::backup {
namespace {

namespace fs = std::filesystem;

CoreError inside_repository() {
  return CoreError::SecurityValidation("Restoring directly inside the backup repository directory is forbidden.");
}
using detail::invalid_hash_text;
using files::DestinationTree;
using files::TargetFacts;

// Keep-both names tried for one file before giving up.
constexpr std::uint64_t kKeepBothAttempts = 10000;

using Blake3 = hashing::Blake3Hasher;
using util::equal_ignoring_ascii_case;

enum class Strategy { Skip, Overwrite, KeepBoth };

// Full Unicode lower-casing turns no character but A-Z and the Kelvin sign (U+212A, to "k")
// into an ASCII letter, and every strategy word is ASCII; so these two mappings decide alike.
std::optional<Strategy> parse_strategy(std::string_view word) {
  std::string lower;
  lower.reserve(word.size());
  for (std::size_t i = 0; i < word.size(); ++i) {
    const char c = word[i];
    if (word.substr(i, 3) == "\xE2\x84\xAA") {
      lower.push_back('k');
      i += 2;
    } else {
      lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
  }
  if (lower == "skip_existing" || lower == "skip") return Strategy::Skip;
  if (lower == "overwrite") return Strategy::Overwrite;
  if (lower == "keep_both" || lower == "rename") return Strategy::KeepBoth;
  return std::nullopt;
}

std::string utc_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &parts);
  return text;
}

// The folder that holds the target, as text, for messages.
std::string parent_text(const std::string& target) {
  const auto slash = target.rfind('/');
  return slash == std::string::npos ? std::string(".") : target.substr(0, slash);
}

std::vector<std::string> without_last(std::vector<std::string> components) {
  if (!components.empty()) components.pop_back();
  return components;
}

// The digest of an open file read to its end, or nothing when a read fails.
std::optional<std::string> digest_of(int fd) {
  Blake3 digest;
  std::vector<unsigned char> buffer(detail::kCopyChunk);
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    digest.update(buffer.data(), static_cast<std::size_t>(got));
  }
  return digest.hex();
}

// One restore run's state and its counters.
class Restorer {
 public:
  Restorer(const RestoreOptions& options, Strategy strategy, files::FileIdentity repository)
      : options_(options), strategy_(strategy), repository_(repository), tree_(options.destination_path) {}

  CoreResult<void> restore(const BackupEntry& entry) {
    auto target = archives::resolve_entry_path_in_sandbox(options_.destination_path, entry.relative_path);
    if (!target) return std::unexpected(std::move(target.error()));
    auto components = tree_.components_of(*target);
    if (components.empty()) {
      // The entry names the destination folder itself.
      if (strategy_ == Strategy::Skip) {
        ++result_.skipped_files_count;
        return {};
      }
      if (strategy_ == Strategy::Overwrite) return occupied_by_folder(entry);
      return std::unexpected(CoreError::SecurityValidation("Path resolution escaped destination sandbox for entry '" +
                                                           entry.relative_path + "'."));
    }
    if (auto outside = outside_repository(components); !outside) return std::unexpected(std::move(outside.error()));
    sweep(components);

    auto present = tree_.exists(components);
    if (!present) return std::unexpected(folder_error(*target, present.error()));
    bool replacing = false;
    if (*present) {
      switch (strategy_) {
        case Strategy::Skip:
          ++result_.skipped_files_count;
          return {};
        case Strategy::Overwrite:
          if (!replaceable(components)) return occupied_by_folder(entry);
          replacing = true;
          break;
        case Strategy::KeepBoth:
          return write_beside(entry, *target, std::move(components));
      }
    }
    auto written = write(entry, *target, components, replacing);
    if (!written) return std::unexpected(std::move(written.error()));
    if (*written) {
      if (replacing) ++result_.overwritten_files_count;
      return {};
    }
    // Something took the name after the existence test: treat it as having been there.
    switch (strategy_) {
      case Strategy::Skip:
        ++result_.skipped_files_count;
        return {};
      case Strategy::Overwrite: {
        if (!replaceable(components)) return occupied_by_folder(entry);
        auto again = write(entry, *target, components, true);
        if (!again) return std::unexpected(std::move(again.error()));
        ++result_.overwritten_files_count;
        return {};
      }
      case Strategy::KeepBoth:
        return write_beside(entry, *target, std::move(components));
    }
    return {};
  }

  RestoreResult take() { return std::move(result_); }
  std::uint64_t removed_temporaries() const { return removed_; }

 private:
  // Removes from the folder that holds the target, once per folder and run, the temporaries
  // of restores killed at least a day ago (a younger one may belong to a restore still going).
  void sweep(const std::vector<std::string>& components) {
    const std::vector<std::string> folder = without_last(components);
    std::string key;
    for (const auto& component : folder) key += component + '/';
    if (!swept_.insert(std::move(key)).second) return;
    auto fd = tree_.open_folder(folder);
    if (!fd) return;  // missing: nothing to remove
    const auto ours = [this](std::string_view name) { return files::is_temporary_name(output_.naming, name); };
    if (auto removed = files::remove_stale_temporaries(fd->get(), ours, std::chrono::hours(24))) removed_ += *removed;
  }

  // A regular file or a link (replaced itself, never written through) may be overwritten.
  bool replaceable(const std::vector<std::string>& components) {
    const auto facts = tree_.look(components);
    return facts.kind == TargetFacts::Kind::File || facts.kind == TargetFacts::Kind::Link ||
           facts.kind == TargetFacts::Kind::Absent;
  }

  CoreResult<void> occupied_by_folder(const BackupEntry& entry) {
    return std::unexpected(
        CoreError::SecurityValidation("Cannot overwrite '" + entry.relative_path + "': a directory occupies that path."));
  }

  CoreError folder_error(const std::string& target, int error) {
    return CoreError::Io("Failed to create directory " + parent_text(target) + ": " + os_error_text(error));
  }

  // Writes the restored copy under the first free keep-both name in the target's folder.
  CoreResult<void> write_beside(const BackupEntry& entry, const std::string& target, std::vector<std::string> components) {
    const std::string name = components.back();
    const std::string stamp = utc_stamp();
    for (std::uint64_t n = 1; n <= kKeepBothAttempts; ++n) {
      components.back() = keep_both_name(name, stamp, n);
      auto taken = tree_.exists(components);
      if (!taken) return std::unexpected(folder_error(target, taken.error()));
      if (*taken) continue;
      const std::string beside = parent_text(target) + "/" + components.back();
      auto written = write(entry, beside, components, false);
      if (!written) return std::unexpected(std::move(written.error()));
      if (*written) return {};
    }
    return std::unexpected(CoreError::Io("Failed to write restored file: no free name beside '" + target + "' after " +
                                         std::to_string(kKeepBothAttempts) + " attempts"));
  }

  // Copies the entry's blob into a temporary file beside the target, hashing on the way, and
  // names it only when the digest matched. True when written; false when `replace` is false
  // and the name was taken meanwhile (nothing is left behind then).
  CoreResult<bool> write(const BackupEntry& entry, const std::string& target, const std::vector<std::string>& components,
                         bool replace) {
    if (auto made = tree_.make_folders(without_last(components)); !made) {
      return std::unexpected(folder_error(target, made.error()));
    }
    const std::string& hash = entry.blake3_hash;
    if (!is_valid_content_hash(hash)) return std::unexpected(CoreError::SecurityValidation(invalid_hash_text(hash)));
    const fs::path blob = blob_path(options_.repository_path, hash);
    struct stat facts {};
    if (::stat(blob.c_str(), &facts) != 0 || !S_ISREG(facts.st_mode)) {
      return std::unexpected(CoreError::NotFound("Content blob not found in repository: " + hash));
    }
    auto file = tree_.start_file(components, output_);
    if (!file) return std::unexpected(CoreError::Io("Failed to write restored file: " + os_error_text(file.error())));
    std::uint64_t size = 0;
    auto digest = stream_blob(options_.repository_path, hash, [&](const unsigned char* data, std::size_t n) -> CoreResult<void> {
      if (auto wrote = file->write(data, n); !wrote) {
        return std::unexpected(CoreError::Io("Failed to write file data: " + os_error_text(wrote.error())));
      }
      size += n;
      return {};
    });
    if (!digest) return std::unexpected(std::move(digest.error()));
    if (!equal_ignoring_ascii_case(*digest, hash)) {
      return std::unexpected(CoreError::AuthenticationFailed("Blob corruption detected for file '" + entry.relative_path +
                                                             "': expected hash " + hash + ", got " + *digest));
    }
    // A file that replaces another is made durable first, so a crash cannot lose both, and
    // takes over its permission bits, owner and (where the process may set it) group.
    const files::CommitOptions placement{.replace = replace,
                                         .flush = replace ? files::Flush::All : files::Flush::None,
                                         .keep_mode = replace,
                                         .keep_owner = replace};
    if (auto committed = file->commit(placement); !committed) {
      if (!replace && committed.error() == EEXIST) return false;
      return std::unexpected(CoreError::Io("Failed to write restored file: " + os_error_text(committed.error())));
    }
    result_.total_bytes_restored += size;
    ++result_.restored_files_count;
    return true;
  }

  // A destination may hold the repository (restoring into its parent folder): no entry is ever
  // written into it. Each folder on the target's way is compared by identity once per run.
  CoreResult<bool> outside_repository(const std::vector<std::string>& components) {
    std::vector<std::string> folder;
    std::string key;
    for (std::size_t count = 0; count + 1 < components.size(); ++count) {
      folder.push_back(components[count]);
      key += components[count] + '/';
      if (checked_.contains(key)) continue;
      auto fd = tree_.open_folder(folder);
      struct stat facts {};
      if (fd && ::fstat(fd->get(), &facts) == 0 && files::FileIdentity{facts.st_dev, facts.st_ino} == repository_) {
        return std::unexpected(inside_repository());
      }
      checked_.insert(key);
    }
    return true;
  }

  const RestoreOptions& options_;
  Strategy strategy_;
  files::FileIdentity repository_;
  std::unordered_set<std::string> checked_;
  DestinationTree tree_;
  const files::OutputOptions output_{};  // the temporaries' names are those of its naming
  RestoreResult result_;
  std::unordered_set<std::string> swept_;
  std::uint64_t removed_ = 0;
};

}  // namespace

CoreResult<std::string> stream_blob(const fs::path& repository, std::string_view hash, const BlobSink& sink) {
  if (!is_valid_content_hash(hash)) return std::unexpected(CoreError::SecurityValidation(invalid_hash_text(hash)));
  const fs::path blob = blob_path(repository, hash);
  struct stat facts {};
  if (::stat(blob.c_str(), &facts) != 0 || !S_ISREG(facts.st_mode)) {
    return std::unexpected(CoreError::NotFound("Content blob not found in repository: " + std::string(hash)));
  }
  auto file = files::RegularFile::open(blob);
  if (!file) return std::unexpected(CoreError::Io("Failed to open blob: " + file.error()));
  Blake3 digest;
  std::vector<unsigned char> buffer(detail::kCopyChunk);
  for (;;) {
    const ssize_t got = file->read_some(buffer.data(), buffer.size());
    if (got < 0) return std::unexpected(CoreError::Io("Failed to read blob: " + os_error_text(errno)));
    if (got == 0) break;
    digest.update(buffer.data(), static_cast<std::size_t>(got));
    if (auto taken = sink(buffer.data(), static_cast<std::size_t>(got)); !taken) {
      return std::unexpected(std::move(taken.error()));
    }
  }
  return digest.hex();
}

std::string keep_both_name(std::string_view final_name, std::string_view stamp, std::uint64_t n) {
  std::string_view stem = final_name;
  std::optional<std::string_view> extension;
  const auto dot = final_name.rfind('.');
  if (dot != std::string_view::npos && dot != 0) {
    stem = final_name.substr(0, dot);
    extension = final_name.substr(dot + 1);
  }
  std::string out = stem.empty() || !util::is_valid_utf8(stem) ? std::string("file") : std::string(stem);
  out += "_restored_";
  out += stamp;
  if (n > 1) out += "_" + std::to_string(n);
  if (extension && util::is_valid_utf8(*extension)) {
    out += ".";
    out += *extension;
  }
  return out;
}

CoreResult<void> validate_restore_destination(const fs::path& repository, const std::string& destination) {
  if (destination.empty()) {
    return std::unexpected(CoreError::SecurityValidation("Restore destination path is required."));
  }
  if (auto valid = files::check_path(destination); !valid) {
    return std::unexpected(CoreError::from_errno(valid.error(), "Failed to create restore destination dir: "));
  }
  if (path_is_inside(destination, repository)) return std::unexpected(inside_repository());
  // By identity too where the destination exists: a link or a bind mount of the repository is
  // the repository under another name.
  if (auto base = files::identity_of(repository.native()); base && lies_within(destination, *base)) {
    return std::unexpected(inside_repository());
  }
  return {};
}

CoreResult<RestoreConflictReport> analyze_restore_conflicts_job(const fs::path& repository, std::string_view snapshot_id,
                                                                const std::string& destination) {
  auto manifest = load_snapshot_manifest(repository, snapshot_id);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  if (auto valid = validate_restore_destination(repository, destination); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  // Looked at where the normalised path leads, as a restore would write there.
  // A path that cannot be normalised (below a file, say) is looked at as given: every
  // target then counts as new, as the analysis has always answered.
  auto normal = files::normalize_output_folder(destination);
  if (!normal) normal = destination;
  RestoreConflictReport report;
  report.snapshot_id = std::string(util::trim_unicode_space(snapshot_id));
  report.target_dir = util::lossy_utf8(destination);
  report.total_files = manifest->entries.size();
  report.items.reserve(manifest->entries.size());
  DestinationTree reader(*normal, DestinationTree::Mode::ReadOnly);
  for (const auto& entry : manifest->entries) {
    auto target = archives::resolve_entry_path_in_sandbox(*normal, entry.relative_path);
    if (!target) return std::unexpected(std::move(target.error()));
    auto facts = reader.look(reader.components_of(*target), entry.file_size);
    RestoreConflictItem item{entry.relative_path, RestoreConflictType::ConflictModified, entry.file_size, std::nullopt};
    switch (facts.kind) {
      case TargetFacts::Kind::Absent:
        item.conflict_type = RestoreConflictType::NewFile;
        break;
      case TargetFacts::Kind::File:
        item.target_size = facts.size;
        if (facts.size == entry.file_size && facts.file) {
          const auto digest = digest_of(facts.file.get());
          if (digest && equal_ignoring_ascii_case(*digest, entry.blake3_hash)) {
            item.conflict_type = RestoreConflictType::Identical;
          }
        }
        break;
      default:  // a folder, a link or anything else: something a restore would not write over
        break;
    }
    switch (item.conflict_type) {
      case RestoreConflictType::NewFile:
        ++report.new_files_count;
        break;
      case RestoreConflictType::Identical:
        ++report.identical_files_count;
        break;
      case RestoreConflictType::ConflictModified:
        ++report.conflict_files_count;
        break;
    }
    report.items.push_back(std::move(item));
  }
  return report;
}

namespace {

// Two selected entries that land on one target ("a\b" and "a/b" of a hand-made manifest; the
// snapshots we write never hold such a pair) would have one overwrite the other: refused
// before anything is written. Entries the sandbox refuses are left for the restore to report
// at their turn.
CoreResult<void> check_distinct_targets(const SnapshotManifest& manifest, const RestoreOptions& options,
                                        const std::unordered_set<std::string_view>& chosen) {
  const DestinationTree splitter(options.destination_path, DestinationTree::Mode::ReadOnly);
  std::unordered_map<std::string, const std::string*> seen;
  for (const auto& entry : manifest.entries) {
    if (options.selected_files && !chosen.contains(entry.relative_path)) continue;
    auto target = archives::resolve_entry_path_in_sandbox(options.destination_path, entry.relative_path);
    if (!target) continue;
    std::string key;
    for (const auto& component : splitter.components_of(*target)) key += component + '/';
    auto [at, fresh] = seen.emplace(std::move(key), &entry.relative_path);
    if (!fresh) {
      return std::unexpected(CoreError::Validation("Two snapshot entries would be restored to the same path: '" +
                                                   *at->second + "' and '" + entry.relative_path + "'"));
    }
  }
  return {};
}

}  // namespace

CoreResult<RestoreResult> restore_backup_job(const RestoreOptions& given) {
  const auto started = std::chrono::steady_clock::now();
  // Everything below works on the destination's normalised path: the folders are made where
  // the containment test looked, and no folder on the way of a ".." is made at all.
  RestoreOptions options = given;
  if (!given.destination_path.empty() && files::check_path(given.destination_path)) {
    // A path that cannot be normalised (below a file) fails where its folder is made.
    if (auto normal = files::normalize_output_folder(given.destination_path)) {
      options.destination_path = std::move(*normal);
    }
  }
  // Checked before the containment test, which would look at the path cut at the NUL.
  if (auto valid = files::check_path(options.repository_path); !valid) {
    return std::unexpected(CoreError::from_errno(valid.error(), "Failed to read snapshot manifest: "));
  }
  if (auto valid = validate_restore_destination(options.repository_path, options.destination_path); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  const auto strategy = parse_strategy(options.conflict_strategy);
  if (!strategy) {
    return std::unexpected(CoreError::SecurityValidation("Unknown conflict resolution strategy '" +
                                                         options.conflict_strategy +
                                                         "'. Expected 'skip_existing', 'overwrite', or 'keep_both'."));
  }
  auto manifest = load_snapshot_manifest(options.repository_path, options.snapshot_id);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  std::unordered_set<std::string_view> chosen;
  if (options.selected_files) chosen.insert(options.selected_files->begin(), options.selected_files->end());
  if (auto distinct = check_distinct_targets(*manifest, options, chosen); !distinct) {
    return std::unexpected(std::move(distinct.error()));
  }
  auto made = files::make_folders(options.destination_path);
  if (!made) {
    return std::unexpected(CoreError::Io("Failed to create restore destination dir: " + os_error_text(made.error())));
  }
  // Compared again once the folders exist; a refused destination leaves no folder behind.
  const auto repository = files::identity_of(options.repository_path);
  if (!repository) return std::unexpected(CoreError::Io("Failed to read snapshot manifest: " + os_error_text(ENOENT)));
  if (lies_within(options.destination_path, *repository)) return std::unexpected(inside_repository());
  made->keep();

  Restorer restorer(options, *strategy, *repository);
  CoreResult<void> outcome;
  for (const auto& entry : manifest->entries) {
    if (options.selected_files && !chosen.contains(entry.relative_path)) continue;
    if (outcome = restorer.restore(entry); !outcome) break;
  }
  if (restorer.removed_temporaries() > 0) {
    log::get("corvane::backup")
        ->info("Removed {} stale temporary files from {}", restorer.removed_temporaries(),
               util::lossy_utf8(given.destination_path));
  }
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  RestoreResult result = restorer.take();
  result.success = true;
  result.destination_path = util::lossy_utf8(given.destination_path);
  result.message = "Successfully restored " + std::to_string(result.restored_files_count) + " files (" +
                   std::to_string(result.total_bytes_restored) + " bytes)";
  result.duration_ms = util::elapsed_ms(started);
  return result;
}

}  // namespace corvane::backup
