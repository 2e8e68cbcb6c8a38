// The archives module: the one entry-path sandbox every engine that writes stored entries
// below a folder uses, and the read-only listing of ZIP, TAR and gzip-compressed TAR archives.
//
// Thread contract: every function here is stateless; any number of threads may call them at
// once. The listing functions block on file reads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"

namespace qrv_core::archives {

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

}  // namespace qrv_core::archives
