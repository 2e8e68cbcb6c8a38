// The duplicate finder: a scan that groups byte-identical files under a folder, the disposal
// of the files an operator picked, and the audit report of a set of groups.
//
// The scan is staged so that expensive reads happen only where they can still matter: files
// are grouped by size, then by the BLAKE3 digest of their first 4096 bytes, and only the
// survivors are hashed whole. The walk records regular files only, never follows a link and
// never crosses into another mount, so one file cannot appear under two paths except as a
// true hard link (which does form a group: deleting one link loses no data). Files whose
// path is not valid UTF-8 are counted but never grouped: their path cannot travel as JSON
// text and come back naming the same file.
//
// Disposal acts only on the paths it is given, one after another; every failure is reported
// per path and never stops the others. It never removes a file it was not asked to remove:
// staging never replaces what is already in the staging folder. Staging onto another volume
// copies and then removes the source; the copy keeps what a rename would (permission bits,
// owner and group where allowed, access and modification times) and is on stable storage
// before the source goes.
//
// Thread contract: every function may be called from any thread; calls share nothing but
// the process-wide parallel work pool and the file system. The scan's stop token is only
// read, possibly from several pool workers at once.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/error/error.h"
#include "core/util/time.h"
#include "core/util/uuid.h"

namespace corvane::duplicates {

// ---------------------------------------------------------------------------------------
// Scan records.

struct DuplicateFileEntry {
  std::string path;
  std::uint64_t size_bytes = 0;
  util::Timestamp modified_at{};
  bool is_original = false;
  bool selected_for_disposal = false;

  friend bool operator==(const DuplicateFileEntry&, const DuplicateFileEntry&) = default;
};

struct DuplicateGroup {
  std::string group_id;     // fresh v4 UUID text per scan; read back as any text
  std::uint64_t file_size = 0;
  std::string blake3_hash;  // 64 lower-case hex digits
  std::vector<DuplicateFileEntry> files;  // oldest last-write time first
  std::uint64_t wasted_bytes = 0;         // (files - 1) x file_size, 0 below two files (saturating)

  friend bool operator==(const DuplicateGroup&, const DuplicateGroup&) = default;
};

struct DuplicateScanReport {
  std::uint64_t total_files_scanned = 0;
  std::uint64_t total_bytes_scanned = 0;
  std::vector<DuplicateGroup> duplicate_groups;
  std::uint64_t total_duplicate_files = 0;
  std::uint64_t total_wasted_bytes = 0;
  std::uint64_t scan_duration_ms = 0;
};

// One file found by the walk.
struct ScannedFile {
  std::string path;        // root text joined with the entry names by "/"; lossy when not UTF-8
  std::uint64_t size = 0;
  bool groupable = true;   // false when the path's bytes are not valid UTF-8
};

// Paths of one size, in walk order.
struct SizeGroup {
  std::uint64_t size = 0;
  std::vector<std::string> paths;
};

// Two or more paths of one size sharing their 4096-byte prefix digest, in walk order.
struct CandidateGroup {
  std::uint64_t size = 0;
  std::vector<std::string> paths;
  // The whole-file digest, known already when the prefix read took in each file whole.
  std::optional<std::string> whole_digest;
};

inline constexpr std::size_t kPrefixLength = 4096;
inline constexpr std::string_view kScanCancelledText = "Duplicate scan cancelled by user";

// Lists regular files under `root` (sub-folders only when `recursive`), depth first: the
// files of a folder in listing order, then its sub-folders, the one listed last first.
// Links are never followed or counted; FIFOs, sockets and devices are left out; a folder
// (or a bind-mounted file) on another mount than its parent folder is not entered. Below the
// root, whatever cannot be listed or read is skipped. The root itself must be a readable
// folder: CoreError::NotFound "Failed to read metadata: {}" when it does not exist,
// CoreError::Io "Failed to read metadata: {}" when its facts cannot be read, and
// CoreError::Io "Failed to read dir: {}" when it is not a folder or cannot be listed.
CoreResult<std::vector<ScannedFile>> walk_scan_folder(std::string_view root, bool recursive);

// The prefix stage for one size group: the candidate groups, in order of first appearance.
// Paths whose prefix cannot be read are dropped.
std::vector<CandidateGroup> hash_candidates_prefix(const SizeGroup& group);

// The full stage for one path: (whole-file BLAKE3 hex digest, path), or nothing when the
// file cannot be read as a regular file or the token is cancelled while hashing.
std::optional<std::pair<std::string, std::string>> hash_candidates_full(const std::string& path,
                                                                         std::stop_token token = {});

// One entry with both flags false, `modified_at` read again (following links), or nothing
// when the metadata cannot be read.
std::optional<DuplicateFileEntry> make_duplicate_entry(const std::string& path, std::uint64_t size);

// Orders the entries by last-write time (stable: equal times keep walk order), marks the
// first as the original and the rest for disposal, and sets `wasted_bytes`.
void select_original(DuplicateGroup& group);

// The whole scan. `min_size` 0 behaves as 1. Errors: the root's, from walk_scan_folder, and
// CoreError::JobCancelled with kScanCancelledText, tested before the walk, after it, before
// the prefix stage, before each candidate group and once the full stage is done.
CoreResult<DuplicateScanReport> run_duplicate_scan(std::string_view root, bool recursive, std::uint64_t min_size,
                                                   std::stop_token token = {});

// ---------------------------------------------------------------------------------------
// Disposal.

struct MoveToRecycleBin {
  friend bool operator==(const MoveToRecycleBin&, const MoveToRecycleBin&) = default;
};
struct MoveToStaging {
  std::string staging_dir;
  friend bool operator==(const MoveToStaging&, const MoveToStaging&) = default;
};
struct PermanentDelete {
  friend bool operator==(const PermanentDelete&, const PermanentDelete&) = default;
};
using DisposalAction = std::variant<MoveToRecycleBin, MoveToStaging, PermanentDelete>;

struct DisposalReport {
  DisposalAction action;
  std::uint64_t processed_count = 0;
  std::uint64_t freed_bytes = 0;
  std::vector<std::pair<std::string, std::string>> failed_files;  // (path as given, message)
  // Staging only: (path as given, where the file now is), for every file moved, so that a file
  // that arrived under a new name (a fresh UUID and "_" before its own) can be traced back.
  std::vector<std::pair<std::string, std::string>> staged_files;
  std::optional<util::Uuid> audit_event_id;
};

// The operating system's move-to-trash service: moves one item or answers its own message.
using RecycleBin = std::function<std::expected<void, std::string>(const std::filesystem::path&)>;

// What the scan saw of a file: a disposal acts on the file only while it still matches.
struct ExpectedFile {
  std::string path;
  std::uint64_t size_bytes = 0;
  std::string blake3_hash;  // hex digits, compared without regard to letter case

  friend bool operator==(const ExpectedFile&, const ExpectedFile&) = default;
};

inline constexpr std::string_view kFileChangedText = "File changed since the scan";

// Applies `action` to every path in order; per-path failures land in `failed_files`.
// `audit_event_id` is left empty. A path with entries in `expected` (matched by its exact
// text) is checked right before it is acted on: its size, then its BLAKE3 digest, against
// every entry; a mismatch fails the path with kFileChangedText and leaves the file as it is
// (a digest that cannot be computed fails it with the hashing error's own text).
DisposalReport dispose_duplicate_files(std::span<const std::string> paths, const DisposalAction& action,
                                       const RecycleBin& recycle_bin, std::span<const ExpectedFile> expected = {});

// "SUCCESS" without failures, else "FAILED" when nothing succeeded, else "PARTIAL".
std::string_view disposal_outcome(const DisposalReport& report);

// ---------------------------------------------------------------------------------------
// Audit report.

// The report file's whole text (indented, keys in byte order, no final line break). Its
// total of wasted bytes stops at 2^64 - 1 rather than wrapping.
std::string duplicate_report_text(std::span<const DuplicateGroup> groups, const std::optional<std::string>& scan_root,
                                  util::Timestamp generated_at);

// The name the report has before it takes the destination's, where the file system has no
// unnamed files or while it replaces an old report: the destination with its extension
// replaced by "tmp-" + 32 hex digits of `nonce` (a name without extension gets one).
std::filesystem::path report_temp_path(const std::filesystem::path& destination, const util::Uuid& nonce);

// Writes the report for `destination` (trimmed of white space) through an atomic output in
// the same folder (core/files); returns the number of bytes written. Failures:
// CoreError::Validation "Export destination path is empty",
// CoreError::Validation "Export destination '{}' is a directory; choose a .json file name",
// CoreError::Io "Cannot create export directory: {}", "Failed to write report: {}",
// "Failed to finalise report '{}': {}" (also for a destination ending in "/", which names no
// file). On failure the destination keeps its old content and nothing is created: folders
// made for the report are removed again.
CoreResult<std::uint64_t> export_duplicate_report_file(std::string_view destination,
                                                       const std::optional<std::string>& scan_root,
                                                       std::span<const DuplicateGroup> groups);

}  // namespace corvane::duplicates
