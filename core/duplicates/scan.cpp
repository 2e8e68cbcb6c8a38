// The duplicate scan: folder walk, size groups, prefix digests, whole-file digests, originals.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string_view>
#include <unordered_map>

#include <tbb/parallel_for.h>

#include "core/duplicates/duplicates.h"
#include "core/duplicates/file_digest.h"
#include "core/files/files.h"
#include "core/hashing/hashing.h"
#include "core/util/saturating.h"
#include "core/util/text.h"
#include "core/util/time.h"

namespace corvane::duplicates {
namespace {

// The text lands inside the quotes of the JobCancelled display template, so it takes the place of
// a job name there.
CoreError cancelled() { return CoreError::JobCancelled(std::string(kScanCancelledText)); }

// Regular files only, never a link followed, never another mount entered (a bind mount would
// show one file under two paths); a folder's files before its sub-folders.
files::WalkPolicy scan_policy(bool recursive) {
  files::WalkPolicy policy;
  policy.follow_links = false;
  policy.one_mount = true;
  policy.kinds = files::WalkPolicy::Kinds::FilesAndFolders;
  // Names that are not UTF-8 are still delivered, so that they count in the scan totals;
  // walk_scan_folder marks them as not groupable.
  policy.non_utf8 = files::WalkPolicy::NonUtf8::Keep;
  policy.order = files::WalkOrder::FolderByFolder;
  policy.recursive = recursive;
  return policy;
}

// A root that cannot be walked: missing (as a missing file is for hashing), or there but not
// readable as a folder.
CoreError root_error(std::string_view root, int walk_error) {
  // The walk reports only an error number, so the root is examined again here to choose the kind
  // of error. The path check comes before stat, which would read the text only up to its first
  // NUL.
  struct stat facts {};
  const std::string text(root);
  if (!files::check_path(text)) return CoreError::from_errno(EINVAL, "Failed to read metadata: ");
  if (::stat(text.c_str(), &facts) != 0) {
    // Saved at once, because building the message text may change errno.
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return CoreError::NotFound("Failed to read metadata: " + os_error_text(error));
    return CoreError::from_errno(error, "Failed to read metadata: ");
  }
  // stat succeeded, so the root exists and the walk's own error is the one that explains the
  // failure.
  return CoreError::from_errno(walk_error, "Failed to read dir: ");
}

}  // namespace

// Collects files through two callbacks: one takes each entry, the other decides whether a failure
// ends the walk. An error returned from the second comes back through `walked`, so a bad root
// fails the scan while an unreadable sub-folder only makes the list shorter.
CoreResult<std::vector<ScannedFile>> walk_scan_folder(std::string_view root, bool recursive) {
  std::vector<ScannedFile> found;
  auto walked = files::walk_tree(
      root, scan_policy(recursive),
      [&](const files::WalkEntry& entry) -> CoreResult<files::WalkAction> {
        if (entry.kind != files::EntryKind::File) return files::WalkAction::Continue;
        ScannedFile file;
        // A lossy path has replacement characters in it and no longer names the file on disk, so
        // it serves as text only. `groupable` keeps such a file away from the stages that open
        // paths.
        file.path = entry.utf8_path ? std::string(entry.path) : util::lossy_utf8(entry.path);
        file.size = static_cast<std::uint64_t>(entry.facts.st_size);
        file.groupable = entry.utf8_path;
        found.push_back(std::move(file));
        return files::WalkAction::Continue;
      },
      [&](const files::WalkFailure& failure) -> CoreResult<void> {
        // Below the root, whatever cannot be listed or read is left out of the scan.
        if (failure.depth > 0) return {};
        return std::unexpected(root_error(root, failure.error));
      });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return found;
}

// Splits one size group by prefix digest and keeps the buckets with at least two files. A file
// that cannot be opened or read is dropped without an error. The function touches no shared state,
// which lets run_duplicate_scan call it for many groups at once.
std::vector<CandidateGroup> hash_candidates_prefix(const SizeGroup& group) {
  struct ByDigest {
    std::string digest;
    std::vector<std::string> paths;
    bool read_whole = true;
  };
  std::vector<ByDigest> ordered;  // order of first appearance
  std::unordered_map<std::string, std::size_t> index_of;
  for (const auto& path : group.paths) {
    auto prefix = file_prefix_digest(path, kPrefixLength);
    if (!prefix) continue;
    // The key is copied into the map, so `prefix->hex` is still intact to be moved into the bucket
    // on the next line. ordered.size() is taken before the push and is thus the index of the
    // bucket about to be added.
    auto [it, inserted] = index_of.try_emplace(prefix->hex, ordered.size());
    if (inserted) ordered.push_back(ByDigest{std::move(prefix->hex), {}, true});
    auto& bucket = ordered[it->second];
    bucket.paths.push_back(path);
    // One file that fails the test sends the whole bucket to the full stage. With a listed size of
    // 100, a file cut to 60 bytes since the walk gives bytes_read 60, and its prefix digest is not
    // accepted as the digest of a 100-byte file.
    bucket.read_whole = bucket.read_whole && group.size <= kPrefixLength && prefix->bytes_read == group.size;
  }
  std::vector<CandidateGroup> out;
  for (auto& bucket : ordered) {
    if (bucket.paths.size() < 2) continue;
    CandidateGroup candidate;
    candidate.size = group.size;
    candidate.paths = std::move(bucket.paths);
    // Each file was taken in whole by the prefix read: its prefix digest is its digest.
    if (bucket.read_whole) candidate.whole_digest = std::move(bucket.digest);
    out.push_back(std::move(candidate));
  }
  return out;
}

// Every failure becomes an empty result and its reason is lost, so the caller has to ask the token
// itself whether the work was cancelled.
std::optional<std::pair<std::string, std::string>> hash_candidates_full(const std::string& path,
                                                                         std::stop_token token) {
  auto digest = hashing::hash_file_blake3(path, std::move(token));
  if (!digest) return std::nullopt;
  return std::pair<std::string, std::string>(std::move(*digest), path);
}

// The size is the one found by the walk, not the one stat reports now, so every entry agrees with
// the file_size of its group. A file that has vanished since hashing gives nothing and is left
// out.
std::optional<DuplicateFileEntry> make_duplicate_entry(const std::string& path, std::uint64_t size) {
  struct stat facts {};
  if (::stat(path.c_str(), &facts) != 0) return std::nullopt;
  DuplicateFileEntry entry;
  entry.path = path;
  entry.size_bytes = size;
  // The nanosecond part is kept so that files written within the same second still sort by age in
  // select_original.
  entry.modified_at = util::Timestamp(std::chrono::seconds(facts.st_mtim.tv_sec)) +
                      std::chrono::nanoseconds(facts.st_mtim.tv_nsec);
  return entry;
}

// The oldest file becomes the original and all others are marked for disposal. The sort is stable,
// so files with equal times keep the order they came in and the choice does not depend on the
// sort's internals. Three files of 10 bytes give 2 * 10 = 20 wasted bytes; fewer than two files
// give 0.
void select_original(DuplicateGroup& group) {
  std::stable_sort(group.files.begin(), group.files.end(),
                   [](const DuplicateFileEntry& a, const DuplicateFileEntry& b) { return a.modified_at < b.modified_at; });
  for (std::size_t position = 0; position < group.files.size(); ++position) {
    group.files[position].is_original = position == 0;
    group.files[position].selected_for_disposal = position != 0;
  }
  group.wasted_bytes = group.files.size() >= 2 ? util::saturating_mul(group.files.size() - 1, group.file_size) : 0;
}

// Narrows the files in stages, each reading more data from fewer files: equal size, equal prefix
// digest, equal whole digest. The parallel loops write into slots fixed beforehand and the results
// are gathered in slot order, so thread timing does not affect the order of groups. Between stages
// a stop request turns the scan into an error; no partial report is returned for it.
CoreResult<DuplicateScanReport> run_duplicate_scan(std::string_view root, bool recursive, std::uint64_t min_size,
                                                   std::stop_token token) {
  const auto start = std::chrono::steady_clock::now();
  if (token.stop_requested()) return std::unexpected(cancelled());

  DuplicateScanReport report;
  auto listed = walk_scan_folder(root, recursive);
  if (!listed) return std::unexpected(std::move(listed.error()));
  std::vector<ScannedFile> walked = std::move(*listed);
  // The totals are taken before any filtering, so they include files that are too small or not
  // groupable.
  report.total_files_scanned = walked.size();
  for (const auto& file : walked) report.total_bytes_scanned = util::saturating_add(report.total_bytes_scanned, file.size);
  if (token.stop_requested()) return std::unexpected(cancelled());

  // Size groups in order of first appearance; empty files never take part.
  const std::uint64_t threshold = std::max<std::uint64_t>(min_size, 1);
  std::vector<SizeGroup> by_size;
  {
    std::unordered_map<std::uint64_t, std::size_t> index_of;
    for (auto& file : walked) {
      if (file.size < threshold || !file.groupable) continue;
      // The same index scheme as in hash_candidates_prefix: the map holds positions in `by_size`,
      // which stay right when the vector grows, where references would not.
      auto [it, inserted] = index_of.try_emplace(file.size, by_size.size());
      if (inserted) by_size.push_back(SizeGroup{file.size, {}});
      by_size[it->second].paths.push_back(std::move(file.path));
    }
  }
  walked = {};
  // A size that occurs once cannot have a duplicate, so its file is never opened.
  std::erase_if(by_size, [](const SizeGroup& group) { return group.paths.size() < 2; });
  if (by_size.empty()) {
    report.scan_duration_ms = util::elapsed_ms(start);
    return report;
  }
  if (token.stop_requested()) return std::unexpected(cancelled());

  // Prefix stage: one size group per work item, gathered in size-group order.
  std::vector<std::vector<CandidateGroup>> per_size(by_size.size());
  // Each item writes only its own element of `per_size`, which was sized beforehand, so no lock is
  // needed.
  tbb::parallel_for(std::size_t{0}, by_size.size(),
                    [&](std::size_t position) { per_size[position] = hash_candidates_prefix(by_size[position]); });
  // The prefix stage copied the paths it kept, so the size groups' own strings can go before the
  // long full stage.
  by_size = {};
  std::vector<CandidateGroup> candidates;
  for (auto& groups : per_size) {
    for (auto& group : groups) candidates.push_back(std::move(group));
  }
  per_size = {};
  if (candidates.empty()) {
    report.scan_duration_ms = util::elapsed_ms(start);
    return report;
  }

  // Full stage: every file of every candidate group in one parallel loop (most groups hold
  // two files, so a loop per group would leave the pool idle), digests kept in input order.
  std::vector<std::size_t> first_digest(candidates.size() + 1, 0);
  // Running sums give every file a slot in one flat array. Candidates of 2 and 3 files give
  // offsets 0, 2, 5: file 1 of the second candidate uses slot 2 + 1 = 3, and the last offset is
  // the array length.
  for (std::size_t position = 0; position < candidates.size(); ++position)
    first_digest[position + 1] = first_digest[position] + candidates[position].paths.size();
  std::vector<std::optional<std::string>> digests(first_digest.back());
  std::vector<std::pair<std::size_t, std::size_t>> to_hash;  // (candidate, file) still to read
  for (std::size_t position = 0; position < candidates.size(); ++position) {
    const auto& candidate = candidates[position];
    for (std::size_t file = 0; file < candidate.paths.size(); ++file) {
      if (candidate.whole_digest) {
        // A digest known from the prefix stage is filled in for each file of the candidate, so the
        // regrouping below treats both cases alike.
        digests[first_digest[position] + file] = candidate.whole_digest;
      } else {
        to_hash.emplace_back(position, file);
      }
    }
  }
  if (token.stop_requested()) return std::unexpected(cancelled());
  tbb::parallel_for(std::size_t{0}, to_hash.size(), [&](std::size_t item) {
    // After a stop request the remaining items end at once and leave their slots empty. The check
    // after the loop then discards the result, so these gaps are not taken for unreadable files.
    if (token.stop_requested()) return;
    const auto [position, file] = to_hash[item];
    auto hashed = hash_candidates_full(candidates[position].paths[file], token);
    if (hashed) digests[first_digest[position] + file] = std::move(hashed->first);
  });
  if (token.stop_requested()) return std::unexpected(cancelled());

  // Files with equal prefixes may differ further on, so each candidate is split again by whole
  // digest. One candidate can yield several groups or none. The path pointers stay valid because
  // `candidates` is not changed during this loop.
  for (std::size_t position = 0; position < candidates.size(); ++position) {
    const auto& candidate = candidates[position];
    std::vector<std::pair<std::string, std::vector<const std::string*>>> by_digest;  // first appearance
    std::unordered_map<std::string, std::size_t> index_of;
    for (std::size_t file = 0; file < candidate.paths.size(); ++file) {
      const auto& digest = digests[first_digest[position] + file];
      // An empty slot here means the file could not be hashed; it is left out and the others are
      // still compared.
      if (!digest) continue;
      auto [it, inserted] = index_of.try_emplace(*digest, by_digest.size());
      if (inserted) by_digest.emplace_back(*digest, std::vector<const std::string*>{});
      by_digest[it->second].second.push_back(&candidate.paths[file]);
    }
    for (auto& [digest, paths] : by_digest) {
      if (paths.size() < 2) continue;
      DuplicateGroup group;
      group.file_size = candidate.size;
      group.blake3_hash = digest;
      for (const std::string* path : paths) {
        if (auto entry = make_duplicate_entry(*path, candidate.size)) group.files.push_back(std::move(*entry));
      }
      // Must follow the collection of entries, as it sorts them and derives the wasted bytes from
      // their number.
      select_original(group);
      group.group_id = util::Uuid::generate_v4().to_string();
      report.duplicate_groups.push_back(std::move(group));
    }
  }
  // A cancellation during the last group's hashing must not pass for a complete answer.
  if (token.stop_requested()) return std::unexpected(cancelled());

  for (const auto& group : report.duplicate_groups) {
    for (const auto& entry : group.files) {
      // The original is not counted: a group of three files adds 2.
      if (!entry.is_original) ++report.total_duplicate_files;
    }
    report.total_wasted_bytes = util::saturating_add(report.total_wasted_bytes, group.wasted_bytes);
  }
  report.scan_duration_ms = util::elapsed_ms(start);
  return report;
}

}  // namespace corvane::duplicates
