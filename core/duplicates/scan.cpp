// The duplicate scan: folder walk, size groups, prefix digests, whole-file digests, originals.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string_view>
#include <unordered_map>

#include <tbb/parallel_for.h>

#include "core/duplicates/duplicates.h"
#include "core/duplicates/file_digest.h"
#include "core/hashing/hashing.h"
#include "core/util/text.h"

namespace qrv_core::duplicates {
namespace {

// Which mount an entry lives on. The mount id tells bind mounts of one file system apart,
// which the device number cannot; the device number is the fall-back for kernels without it.
struct MountKey {
  bool has_mount_id = false;
  std::uint64_t mount_id = 0;
  std::uint64_t device = 0;

  bool same_mount(const MountKey& other) const {
    if (has_mount_id && other.has_mount_id) return mount_id == other.mount_id;
    return device == other.device;
  }
};

MountKey mount_key(const struct statx& facts) {
  MountKey key;
  key.has_mount_id = (facts.stx_mask & STATX_MNT_ID) != 0;
  key.mount_id = facts.stx_mnt_id;
  key.device = makedev(facts.stx_dev_major, facts.stx_dev_minor);
  return key;
}

constexpr unsigned kWalkMask = STATX_TYPE | STATX_SIZE | STATX_MNT_ID;
// Never follow a link, never trigger an automount, report what is there.
constexpr int kWalkFlags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_SYNC_AS_STAT;

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t extra = 0;
    std::uint32_t code = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      code = c & 0x07;
    } else {
      return false;
    }
    if (i + extra >= n) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(bytes[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      code = (code << 6) | (cc & 0x3F);
    }
    if ((extra == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
        (extra == 3 && (code < 0x10000 || code > 0x10FFFF))) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

std::string join_path(const std::string& folder, std::string_view name) {
  std::string out;
  out.reserve(folder.size() + 1 + name.size());
  out = folder;
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

struct PendingFolder {
  std::string path;  // the operating system's bytes
  MountKey mount;
  bool expect_mount = false;  // false for the root: it defines the scan's first mount
};

CoreError cancelled() { return CoreError::JobCancelled(std::string(kScanCancelledText)); }

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace

std::vector<ScannedFile> walk_scan_folder(std::string_view root, bool recursive) {
  std::vector<ScannedFile> found;
  std::vector<PendingFolder> stack;
  stack.push_back(PendingFolder{std::string(root), {}, false});
  while (!stack.empty()) {
    PendingFolder folder = std::move(stack.back());
    stack.pop_back();
    // The root may itself be reached through a link; folders below it never are.
    const int open_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (folder.expect_mount ? O_NOFOLLOW : 0);
    const int fd = ::open(folder.path.c_str(), open_flags);
    if (fd < 0) continue;
    struct statx own {};
    if (::statx(fd, "", AT_EMPTY_PATH, kWalkMask, &own) != 0) {
      ::close(fd);
      continue;
    }
    const MountKey here = mount_key(own);
    // A folder swapped for a mount point between listing and opening is not entered.
    if (folder.expect_mount && !here.same_mount(folder.mount)) {
      ::close(fd);
      continue;
    }
    DIR* listing = ::fdopendir(fd);
    if (listing == nullptr) {
      ::close(fd);
      continue;
    }
    const bool folder_is_text = is_valid_utf8(folder.path);
    while (const dirent* entry = ::readdir(listing)) {
      const std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      struct statx facts {};
      if (::statx(::dirfd(listing), entry->d_name, kWalkFlags, kWalkMask, &facts) != 0) continue;
      const auto type = facts.stx_mode & S_IFMT;
      if (type == S_IFDIR) {
        if (recursive && here.same_mount(mount_key(facts))) {
          stack.push_back(PendingFolder{join_path(folder.path, name), here, true});
        }
        continue;
      }
      // Links, FIFOs, sockets and devices are not files to compare; a regular file on
      // another mount than its folder is a bind mount of a file that lives elsewhere.
      if (type != S_IFREG || !here.same_mount(mount_key(facts))) continue;
      ScannedFile file;
      file.path = join_path(folder.path, name);
      file.size = facts.stx_size;
      file.groupable = folder_is_text && is_valid_utf8(name);
      if (!file.groupable) file.path = util::lossy_utf8(file.path);
      found.push_back(std::move(file));
    }
    ::closedir(listing);
  }
  return found;
}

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
    auto [it, inserted] = index_of.try_emplace(prefix->hex, ordered.size());
    if (inserted) ordered.push_back(ByDigest{std::move(prefix->hex), {}, true});
    auto& bucket = ordered[it->second];
    bucket.paths.push_back(path);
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

std::optional<std::pair<std::string, std::string>> hash_candidates_full(const std::string& path,
                                                                         std::stop_token token) {
  auto digest = hashing::hash_file_blake3(path, std::move(token));
  if (!digest) return std::nullopt;
  return std::pair<std::string, std::string>(std::move(*digest), path);
}

std::optional<DuplicateFileEntry> make_duplicate_entry(const std::string& path, std::uint64_t size) {
  struct stat facts {};
  if (::stat(path.c_str(), &facts) != 0) return std::nullopt;
  DuplicateFileEntry entry;
  entry.path = path;
  entry.size_bytes = size;
  entry.modified_at = util::Timestamp(std::chrono::seconds(facts.st_mtim.tv_sec)) +
                      std::chrono::nanoseconds(facts.st_mtim.tv_nsec);
  return entry;
}

void select_original(DuplicateGroup& group) {
  std::stable_sort(group.files.begin(), group.files.end(),
                   [](const DuplicateFileEntry& a, const DuplicateFileEntry& b) { return a.modified_at < b.modified_at; });
  for (std::size_t position = 0; position < group.files.size(); ++position) {
    group.files[position].is_original = position == 0;
    group.files[position].selected_for_disposal = position != 0;
  }
  group.wasted_bytes = group.files.size() >= 2 ? (group.files.size() - 1) * group.file_size : 0;
}

CoreResult<DuplicateScanReport> run_duplicate_scan(std::string_view root, bool recursive, std::uint64_t min_size,
                                                   std::stop_token token) {
  const auto start = std::chrono::steady_clock::now();
  if (token.stop_requested()) return std::unexpected(cancelled());

  DuplicateScanReport report;
  std::vector<ScannedFile> walked = walk_scan_folder(root, recursive);
  report.total_files_scanned = walked.size();
  for (const auto& file : walked) report.total_bytes_scanned += file.size;
  if (token.stop_requested()) return std::unexpected(cancelled());

  // Size groups in order of first appearance; empty files never take part.
  const std::uint64_t threshold = std::max<std::uint64_t>(min_size, 1);
  std::vector<SizeGroup> by_size;
  {
    std::unordered_map<std::uint64_t, std::size_t> index_of;
    for (auto& file : walked) {
      if (file.size < threshold || !file.groupable) continue;
      auto [it, inserted] = index_of.try_emplace(file.size, by_size.size());
      if (inserted) by_size.push_back(SizeGroup{file.size, {}});
      by_size[it->second].paths.push_back(std::move(file.path));
    }
  }
  walked = {};
  std::erase_if(by_size, [](const SizeGroup& group) { return group.paths.size() < 2; });
  if (by_size.empty()) {
    report.scan_duration_ms = elapsed_ms(start);
    return report;
  }
  if (token.stop_requested()) return std::unexpected(cancelled());

  // Prefix stage: one size group per work item, gathered in size-group order.
  std::vector<std::vector<CandidateGroup>> per_size(by_size.size());
  tbb::parallel_for(std::size_t{0}, by_size.size(),
                    [&](std::size_t position) { per_size[position] = hash_candidates_prefix(by_size[position]); });
  by_size = {};
  std::vector<CandidateGroup> candidates;
  for (auto& groups : per_size) {
    for (auto& group : groups) candidates.push_back(std::move(group));
  }
  per_size = {};
  if (candidates.empty()) {
    report.scan_duration_ms = elapsed_ms(start);
    return report;
  }

  // Full stage: one candidate group at a time, its files hashed in parallel.
  for (const auto& candidate : candidates) {
    if (token.stop_requested()) return std::unexpected(cancelled());
    std::vector<std::optional<std::string>> digests(candidate.paths.size());
    if (candidate.whole_digest) {
      std::fill(digests.begin(), digests.end(), candidate.whole_digest);
    } else {
      tbb::parallel_for(std::size_t{0}, candidate.paths.size(), [&](std::size_t position) {
        auto hashed = hash_candidates_full(candidate.paths[position], token);
        if (hashed) digests[position] = std::move(hashed->first);
      });
    }
    std::vector<std::pair<std::string, std::vector<const std::string*>>> by_digest;  // first appearance
    std::unordered_map<std::string, std::size_t> index_of;
    for (std::size_t position = 0; position < digests.size(); ++position) {
      if (!digests[position]) continue;
      auto [it, inserted] = index_of.try_emplace(*digests[position], by_digest.size());
      if (inserted) by_digest.emplace_back(*digests[position], std::vector<const std::string*>{});
      by_digest[it->second].second.push_back(&candidate.paths[position]);
    }
    for (auto& [digest, paths] : by_digest) {
      if (paths.size() < 2) continue;
      DuplicateGroup group;
      group.file_size = candidate.size;
      group.blake3_hash = digest;
      for (const std::string* path : paths) {
        if (auto entry = make_duplicate_entry(*path, candidate.size)) group.files.push_back(std::move(*entry));
      }
      select_original(group);
      group.group_id = util::Uuid::generate_v4().to_string();
      report.duplicate_groups.push_back(std::move(group));
    }
  }
  // A cancellation during the last group's hashing must not pass for a complete answer.
  if (token.stop_requested()) return std::unexpected(cancelled());

  for (const auto& group : report.duplicate_groups) {
    for (const auto& entry : group.files) {
      if (!entry.is_original) ++report.total_duplicate_files;
    }
    report.total_wasted_bytes += group.wasted_bytes;
  }
  report.scan_duration_ms = elapsed_ms(start);
  return report;
}

}  // namespace qrv_core::duplicates
