// The archives module: the one entry-path sandbox every engine that writes stored entries
// below a folder uses, the listing and the safe extraction of ZIP, TAR and gzip-compressed TAR
// archives, and the creation of new ones.
//
// Thread contract: every function here is stateless; any number of threads may call them at
// once. Listing, extraction and creation block on file I/O; the optional std::stop_token (a
// default-constructed one means "no token") is the only thing they share with other threads.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"

namespace corvane::archives {

// ---- Entry-path sandbox ------------------------------------------------------------------

// The host path at which an entry of an archive (or vault, or snapshot) lands below
// `destination`. Entry names are parsed with the Windows path grammar whatever their origin:
// absolute names, drive or network prefixes, a root and any ".." component are refused with
// CoreError::SecurityValidation. On acceptance the entry is joined to the destination text with
// "/" and its back-slashes become "/" (on this host "\" would otherwise be part of a name).
// Purely lexical: nothing is opened, created or resolved.
CoreResult<std::string> resolve_entry_path_in_sandbox(std::string_view destination, std::string_view entry);

// ---- Inspection ---------------------------------------------------------------------------

struct ArchiveEntryInfo {
  std::string path;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t compressed_size = 0;
  bool is_directory = false;
  std::uint32_t crc32 = 0;
  bool is_encrypted = false;
};

struct ArchiveSummary {
  std::string archive_path;
  std::string archive_type;  // "zip", "tar" or "tar.gz"
  std::uint64_t total_entries = 0;
  std::uint64_t total_uncompressed_bytes = 0;
  std::uint64_t total_compressed_bytes = 0;
  float compression_ratio = 1.0f;
  std::vector<ArchiveEntryInfo> entries;
};

enum class ArchiveFormat : std::uint8_t { Zip, Tar, Unknown };

// The path text as pasted by a user: blanks, then double quotes, then single quotes, then
// blanks again removed from both ends.
std::string clean_archive_path(std::string_view text);
// The format a (cleaned) path's file name selects: ".zip" -> Zip; ".tar", ".tar.gz", ".tgz" ->
// Tar; anything else -> Unknown (try ZIP, then plain TAR). Letter case is ignored.
ArchiveFormat archive_format_for_name(std::string_view cleaned_path);
// True when the file name ends with ".tar.gz" or ".tgz" in any letter case.
bool is_tar_gz_name(std::string_view path);

// Lists a ZIP archive from its central directory; no entry is decompressed or decrypted.
CoreResult<ArchiveSummary> inspect_zip(const std::string& cleaned_path);
// Lists a TAR archive, read through gzip exactly when is_tar_gz_name says so.
CoreResult<ArchiveSummary> inspect_tar_gz(const std::string& cleaned_path);
// Cleans the path, chooses the format by name and lists the archive.
CoreResult<ArchiveSummary> inspect_archive_by_format(std::string_view path);

// ---- Extraction ---------------------------------------------------------------------------

inline constexpr std::uint64_t kDefaultExtractionQuota = 10737418240ull;  // 10 GiB
inline constexpr float kDefaultCompressionRatioLimit = 100.0f;
// Entries below this declared size are never ratio-tested.
inline constexpr std::uint64_t kRatioTestThreshold = 1048576;

struct ArchiveExtractionOptions {
  std::string destination_dir;
  bool overwrite = true;
  std::optional<std::uint64_t> max_uncompressed_bytes;  // absent: kDefaultExtractionQuota
  std::optional<float> max_compression_ratio;           // absent: kDefaultCompressionRatioLimit
  std::optional<std::string> password;                  // empty text counts as absent
};

// An entry an extraction left out: its path as the archive names it (as listed by inspection)
// and why it was left out (one of the kSkip* texts, or "entry type 'X'" for a TAR type flag
// the extractor does not know).
struct SkippedEntry {
  std::string path;
  std::string reason;
};

inline constexpr std::string_view kSkipExisting = "already exists (overwrite is off)";
inline constexpr std::string_view kSkipSymbolicLink = "symbolic link";
inline constexpr std::string_view kSkipHardLink = "hard link";
inline constexpr std::string_view kSkipCharacterDevice = "character device";
inline constexpr std::string_view kSkipBlockDevice = "block device";
inline constexpr std::string_view kSkipFifo = "FIFO";
inline constexpr std::string_view kSkipSocket = "socket";

// The answer of extraction and of creation.
struct ArchiveResult {
  bool success = true;
  std::uint64_t processed_entries = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t duration_ms = 0;
  std::string output_path;
  std::uint64_t skipped_entries = 0;
  // Every entry counted in skipped_entries, in archive order, with its reason.
  std::vector<SkippedEntry> skipped;
};

// Fails with SecurityValidation when an entry of at least kRatioTestThreshold declared bytes
// and a non-zero compressed size inflates by more than `limit` (ratio in 32-bit floats).
CoreResult<void> check_compression_ratio(std::uint64_t uncompressed, std::uint64_t compressed, float limit);
// Fails with SecurityValidation when `total` is above `quota`.
CoreResult<void> check_decompressed_total(std::uint64_t total, std::uint64_t quota);

// Both take a cleaned archive path and options whose destination is cleaned. Every target is
// placed by resolve_entry_path_in_sandbox and then opened relative to the destination folder
// without following a link at any component; a file is written to a temporary name beside its
// target and renamed over it only when complete, so a failure never leaves a partial file
// and never truncates the file that was there. The quota holds the sum of the declared sizes
// (summed without wrapping), and an entry's data may not run past its declared size, so the
// bytes written never pass the quota; `total_bytes` is the bytes written. A ZIP whose
// compressed sizes claim more bytes than the file holds is ratio-tested as a whole (all
// declared sizes against the file's size) before anything is written.
// `written`, when given, receives the target path of each entry placed (file written or
// folder made), also when the extraction then fails: what a failure left on disk.
CoreResult<ArchiveResult> extract_zip(const std::string& cleaned_path, const ArchiveExtractionOptions& options,
                                      std::stop_token token = {}, std::vector<std::string>* written = nullptr);
CoreResult<ArchiveResult> extract_tar_gz(const std::string& cleaned_path, const ArchiveExtractionOptions& options,
                                         std::stop_token token = {}, std::vector<std::string>* written = nullptr);
// Cleans the archive path and the destination, chooses the format by name (ZIP, then plain TAR,
// for an unknown name) and extracts.
CoreResult<ArchiveResult> extract_archive_by_format(std::string_view path, ArchiveExtractionOptions options,
                                                    std::stop_token token = {},
                                                    std::vector<std::string>* written = nullptr);

// ---- Creation -----------------------------------------------------------------------------

struct ArchiveCreateOptions {
  std::string archive_format;  // contains "tar" (any case): TAR, gzip'd when it also has "gz"
  std::vector<std::string> source_paths;
  std::string output_archive_path;
  std::uint32_t compression_level = 6;  // values above 9 act as 9
  std::optional<std::string> password;  // must be absent or empty
};

struct FolderMeasure {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

// The archive is written to an atomic output beside the output path (files::AtomicOutput)
// and placed at the output only after success; a failure leaves nothing of its own behind. An output that is
// the same file as a source is refused before anything is written, and the output is left out
// of every folder walk. Folder walks follow links to folders and skip a folder that is already
// on the current walk path (a link cycle).
CoreResult<ArchiveResult> create_zip_archive(const ArchiveCreateOptions& options, std::stop_token token = {});
CoreResult<ArchiveResult> create_tar_archive(const ArchiveCreateOptions& options, std::stop_token token = {});
CoreResult<ArchiveResult> create_archive_by_format(const ArchiveCreateOptions& options, std::stop_token token = {});
// Files below `folder` (links followed, cycles skipped) and the sum of their sizes. Never fails:
// what cannot be listed or read is passed over.
FolderMeasure measure_folder(const std::string& folder);

}  // namespace corvane::archives
