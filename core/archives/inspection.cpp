// Archive listing: ZIP through libzip (central directory plus each entry's local header,
// never decompressing or decrypting), TAR and TAR.GZ through libarchive with only the TAR
// formats enabled and gzip forced exactly when the name asks for it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/archives/archive_io.h"
#include "core/archives/archives.h"
#include "core/files/files.h"
#include "core/util/text.h"

namespace corvane::archives {
namespace {

using namespace detail;

std::string_view strip_all(std::string_view text, char quote) {
  while (!text.empty() && text.front() == quote) text.remove_prefix(1);
  while (!text.empty() && text.back() == quote) text.remove_suffix(1);
  return text;
}

// The last component of a host path, lower-cased; empty when the path ends in "..", or is
// only a root. A trailing separator (and a trailing "." piece) is ignored. ASCII folding is
// enough: the suffixes tested are ASCII and no other character lower-cases to ASCII letters
// alone, so full Unicode lower-casing gives the same verdicts.
std::string lower_file_name(std::string_view path) {
  for (;;) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    if (path == ".") return {};
    if (path.ends_with("/.")) {
      path.remove_suffix(2);
      continue;
    }
    break;
  }
  const auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "..") return {};
  return util::ascii_lower(name);
}

float ratio_of(std::uint64_t uncompressed, std::uint64_t compressed) {
  if (compressed == 0) return 1.0f;
  return static_cast<float>(uncompressed) / static_cast<float>(compressed);
}

}  // namespace

std::string clean_archive_path(std::string_view text) {
  text = util::trim_unicode_space(text);
  text = strip_all(text, '"');
  text = strip_all(text, '\'');
  return std::string(util::trim_unicode_space(text));
}

bool is_tar_gz_name(std::string_view path) {
  const auto name = lower_file_name(path);
  return name.ends_with(".tar.gz") || name.ends_with(".tgz");
}

ArchiveFormat archive_format_for_name(std::string_view cleaned_path) {
  const auto name = lower_file_name(cleaned_path);
  if (name.ends_with(".zip")) return ArchiveFormat::Zip;
  if (name.ends_with(".tar.gz") || name.ends_with(".tgz") || name.ends_with(".tar")) return ArchiveFormat::Tar;
  return ArchiveFormat::Unknown;
}

CoreResult<ArchiveSummary> inspect_zip(const std::string& cleaned_path) {
  // Opened without blocking and checked to be a regular file: a FIFO would hang the open.
  auto file = files::RegularFile::open(cleaned_path);
  if (!file) return std::unexpected(CoreError::Io("Failed to open ZIP archive '" + cleaned_path + "': " + file.error()));
  const int fd = file->fd();
  // Read through our own source, which also passes over bytes in front of the archive that
  // its offsets do not count (a self-extractor's program).
  int code = ZIP_ER_OK;
  ZipHandle archive(open_zip_reader(fd, code));
  if (!archive) return std::unexpected(CoreError::Archive("Invalid or corrupted ZIP header: " + zip_error_text(code)));
  struct stat meta {};
  const auto offsets =
      ::fstat(fd, &meta) == 0 ? local_header_offsets(fd, static_cast<std::uint64_t>(meta.st_size)) : std::nullopt;

  ArchiveSummary summary;
  summary.archive_path = cleaned_path;
  summary.archive_type = "zip";
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t index = 0; index < count; ++index) {
    const auto i = static_cast<zip_uint64_t>(index);
    auto entry_failure = [&](std::string reason) {
      return std::unexpected(
          CoreError::Archive("Failed to read archive entry #" + std::to_string(index) + ": " + std::move(reason)));
    };
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive.get(), i, ZIP_FL_ENC_RAW, &stat) != 0) return entry_failure(zip_strerror(archive.get()));
    if (offsets && i < offsets->size()) {
      if (auto fault = local_header_fault(fd, (*offsets)[i]); !fault.empty()) return entry_failure(std::move(fault));
    }

    auto name = zip_entry_name(archive.get(), i);
    if (!name) return entry_failure(zip_strerror(archive.get()));

    ArchiveEntryInfo info;
    info.path = std::move(*name);
    info.uncompressed_size = (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
    info.compressed_size = (stat.valid & ZIP_STAT_COMP_SIZE) ? stat.comp_size : 0;
    info.is_directory = zip_entry_is_folder(archive.get(), i, info.path, info.uncompressed_size);
    info.crc32 = (stat.valid & ZIP_STAT_CRC) ? stat.crc : 0;
    info.is_encrypted = (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE;
    summary.total_uncompressed_bytes = add_capped(summary.total_uncompressed_bytes, info.uncompressed_size);
    summary.total_compressed_bytes = add_capped(summary.total_compressed_bytes, info.compressed_size);
    summary.entries.push_back(std::move(info));
  }
  summary.total_entries = summary.entries.size();
  summary.compression_ratio = ratio_of(summary.total_uncompressed_bytes, summary.total_compressed_bytes);
  return summary;
}

CoreResult<ArchiveSummary> inspect_tar_gz(const std::string& cleaned_path) {
  auto file = files::RegularFile::open(cleaned_path);
  if (!file) return std::unexpected(CoreError::Io("Failed to open TAR archive: " + file.error()));
  const int fd = file->fd();

  const bool gzip = is_tar_gz_name(cleaned_path);
  struct stat meta {};
  const std::uint64_t file_size = ::fstat(fd, &meta) == 0 ? static_cast<std::uint64_t>(meta.st_size) : 0;

  auto tar = TarReader::open(fd, gzip);
  if (!tar) return std::unexpected(std::move(tar.error()));
  archive* reader = (*tar)->get();

  ArchiveSummary summary;
  summary.archive_path = cleaned_path;
  summary.archive_type = gzip ? "tar.gz" : "tar";
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader, &entry);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN)
      return std::unexpected(CoreError::Archive("Corrupted entry: " + archive_error_text(reader)));
    ArchiveEntryInfo info;
    const la_int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
    info.uncompressed_size = size > 0 ? static_cast<std::uint64_t>(size) : 0;
    auto path = tar_entry_path(entry);
    if (!path) return std::unexpected(CoreError::Archive("Invalid path: " + archive_error_text(reader)));
    info.path = std::move(*path);
    info.compressed_size = gzip ? 0 : info.uncompressed_size;
    // What the entry is comes from the one rule extraction follows too: a regular entry
    // whose name merely ends in "/" stays a file; links, devices and the rest are no folders.
    info.is_directory = tar_entry_type(**tar, entry).kind == TarEntryKind::Folder;
    summary.total_uncompressed_bytes = add_capped(summary.total_uncompressed_bytes, info.uncompressed_size);
    summary.entries.push_back(std::move(info));
  }
  summary.total_entries = summary.entries.size();
  summary.total_compressed_bytes = file_size;
  summary.compression_ratio = ratio_of(summary.total_uncompressed_bytes, summary.total_compressed_bytes);
  return summary;
}

CoreResult<ArchiveSummary> inspect_archive_by_format(std::string_view path) {
  const std::string cleaned = clean_archive_path(path);
  switch (archive_format_for_name(cleaned)) {
    case ArchiveFormat::Zip:
      return inspect_zip(cleaned);
    case ArchiveFormat::Tar:
      return inspect_tar_gz(cleaned);
    case ArchiveFormat::Unknown:
      break;
  }
  // A text holding NUL names no file: refused by the first reader tried, not tried in turn.
  if (!files::check_path(cleaned)) return inspect_zip(cleaned);
  if (auto zip = inspect_zip(cleaned)) return zip;
  if (auto tar = inspect_tar_gz(cleaned)) return tar;
  return std::unexpected(CoreError::Archive("Unsupported or unrecognized archive format for '" + cleaned +
                                            "'. Supported: .zip, .tar, .tar.gz, .tgz"));
}

}  // namespace corvane::archives
