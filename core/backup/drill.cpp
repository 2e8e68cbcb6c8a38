// The integrity drill: every distinct digest named by the repository's snapshots, checked
// against the blob store. Reads only.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/backup/backup.h"
#include "core/backup/repository_io.h"
#include "core/util/text.h"
#include "core/util/time.h"

namespace corvane::backup {
namespace {

namespace fs = std::filesystem;

bool reads_as_manifest(const fs::path& path) {
  auto text = detail::read_text_file(path);
  return text && parse_snapshot_manifest(*text).has_value();
}

// The number of snapshots/*.json entries that do not read as a manifest: the ones the listing
// passes over in silence. Manifests are placed complete under their names and never changed,
// so a failure here is damage, not a manifest still being written.
std::uint64_t unreadable_manifests(const fs::path& repository) {
  const fs::path folder = repository / "snapshots";
  struct stat facts {};
  if (::stat(folder.c_str(), &facts) != 0 || !S_ISDIR(facts.st_mode)) return 0;
  std::uint64_t unreadable = 0;
  std::error_code code;
  for (fs::directory_iterator it(folder, code), end; !code && it != end; it.increment(code)) {
    if (detail::has_json_extension(it->path().filename().native()) && !reads_as_manifest(it->path())) ++unreadable;
  }
  return unreadable;
}

}  // namespace

CoreResult<IntegrityDrillReport> verify_backup_integrity_job(const fs::path& repository) {
  const auto started = std::chrono::steady_clock::now();
  auto summaries = list_snapshots(repository);
  if (!summaries) return std::unexpected(std::move(summaries.error()));

  // Digest texts exactly as recorded: the same digits in two letter cases are two members.
  std::unordered_set<std::string> digests;
  for (const auto& summary : *summaries) {
    auto manifest = load_snapshot_manifest(repository, summary.snapshot_id);
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    for (auto& entry : manifest->entries) digests.insert(std::move(entry.blake3_hash));
  }

  IntegrityDrillReport report;
  report.repository_path = util::path_text(repository);
  report.verified_snapshots = summaries->size();
  report.total_blobs_checked = digests.size();
  for (const auto& digest : digests) {
    if (!is_valid_content_hash(digest)) {
      ++report.corrupted_blobs;
      continue;
    }
    struct stat facts {};
    const fs::path blob = blob_path(repository, digest);
    if (::stat(blob.c_str(), &facts) != 0 || !S_ISREG(facts.st_mode)) {
      ++report.missing_blobs;
      continue;
    }
    auto sound = verify_blob(repository, digest);  // hashed as a stream
    if (sound && *sound) {
      ++report.healthy_blobs;
    } else {
      ++report.corrupted_blobs;
    }
  }
  report.is_healthy =
      report.corrupted_blobs == 0 && report.missing_blobs == 0 && unreadable_manifests(repository) == 0;
  report.duration_ms = util::elapsed_ms(started);
  return report;
}

}  // namespace corvane::backup
