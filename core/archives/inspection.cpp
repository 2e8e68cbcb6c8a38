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

#include "core/archives/archives.h"
#include "core/archives/cp437.h"
#include "core/hashing/unicode_space.h"
#include "core/util/text.h"

namespace qrv_core::archives {
namespace {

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
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

float ratio_of(std::uint64_t uncompressed, std::uint64_t compressed) {
  if (compressed == 0) return 1.0f;
  return static_cast<float>(uncompressed) / static_cast<float>(compressed);
}

std::string zip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ArchiveCloser {
  void operator()(archive* reader) const { archive_read_free(reader); }
};

std::string archive_error_text(archive* reader) {
  const char* text = archive_error_string(reader);
  // libarchive's TAR reader sets no text when a header's extension data runs out.
  return text ? text : "unexpected end of archive";
}

// The entry's path as text: the stored bytes when they are UTF-8, else libarchive's UTF-8 form
// (pax names), else the stored bytes with invalid sequences replaced.
std::optional<std::string> tar_entry_path(archive_entry* entry) {
  const char* raw = archive_entry_pathname(entry);
  if (raw && util::is_valid_utf8(raw)) return std::string(raw);
  if (const char* utf8 = archive_entry_pathname_utf8(entry)) return std::string(utf8);
  if (raw) return util::lossy_utf8(raw);
  return std::nullopt;
}


// libzip reads a local header only for its length fields and never checks it, so the
// central directory is walked once more here for the local-header offsets, each of which
// must hold a complete local header with its signature. libzip has already accepted the
// directory, so this walk only needs to find the offsets again.
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const unsigned char* p) { return le16(p) | (static_cast<std::uint32_t>(le16(p + 2)) << 16); }
std::uint64_t le64(const unsigned char* p) { return le32(p) | (static_cast<std::uint64_t>(le32(p + 4)) << 32); }

bool read_at(int fd, std::uint64_t offset, unsigned char* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The local-header offsets in central-directory order, or nullopt when the directory cannot
// be found again (then no entry is checked beyond what libzip did).
std::optional<std::vector<std::uint64_t>> local_header_offsets(int fd, std::uint64_t file_size) {
  const std::uint64_t tail_size = std::min<std::uint64_t>(file_size, 22 + 65535 + 20);
  std::vector<unsigned char> tail(tail_size);
  if (tail_size < 22 || !read_at(fd, file_size - tail_size, tail.data(), tail.size())) return std::nullopt;
  std::size_t eocd = tail.size() - 22 + 1;
  do {
    --eocd;
    if (le32(&tail[eocd]) == 0x06054b50u) break;
  } while (eocd > 0);
  if (le32(&tail[eocd]) != 0x06054b50u) return std::nullopt;
  std::uint64_t count = le16(&tail[eocd + 10]);
  std::uint64_t cd_offset = le32(&tail[eocd + 16]);
  const std::uint64_t eocd_at = file_size - tail_size + eocd;
  if (eocd_at >= 20) {
    unsigned char locator[20];
    if (read_at(fd, eocd_at - 20, locator, 20) && le32(locator) == 0x07064b50u) {
      unsigned char record[56];
      if (!read_at(fd, le64(locator + 8), record, 56) || le32(record) != 0x06064b50u) return std::nullopt;
      count = le64(record + 32);
      cd_offset = le64(record + 48);
    }
  }
  std::vector<std::uint64_t> offsets;
  std::uint64_t at = cd_offset;
  for (std::uint64_t i = 0; i < count; ++i) {
    unsigned char header[46];
    if (!read_at(fd, at, header, 46) || le32(header) != 0x02014b50u) return std::nullopt;
    const std::uint16_t name_length = le16(header + 28);
    const std::uint16_t extra_length = le16(header + 30);
    const std::uint16_t comment_length = le16(header + 32);
    std::uint64_t offset = le32(header + 42);
    if (offset == 0xFFFFFFFFu) {
      // ZIP64 extra field: the 64-bit values present are those whose 32-bit field is all ones,
      // in the order uncompressed size, compressed size, offset.
      std::vector<unsigned char> extra(extra_length);
      if (!read_at(fd, at + 46 + name_length, extra.data(), extra.size())) return std::nullopt;
      for (std::size_t p = 0; p + 4 <= extra.size();) {
        const std::uint16_t id = le16(&extra[p]);
        const std::uint16_t size = le16(&extra[p + 2]);
        if (id == 0x0001) {
          std::size_t field = p + 4;
          if (le32(header + 24) == 0xFFFFFFFFu) field += 8;
          if (le32(header + 20) == 0xFFFFFFFFu) field += 8;
          if (field + 8 > p + 4 + size || field + 8 > extra.size()) return std::nullopt;
          offset = le64(&extra[field]);
          break;
        }
        p += 4 + size;
      }
    }
    offsets.push_back(offset);
    at += 46u + name_length + extra_length + comment_length;
  }
  return offsets;
}

// Empty when a complete local header with its signature sits at `offset`.
std::string local_header_fault(int fd, std::uint64_t offset) {
  unsigned char header[30];
  if (!read_at(fd, offset, header, sizeof header)) return "Unexpected end of file in local file header";
  if (le32(header) != 0x04034b50u) return "Invalid local file header";
  return {};
}

// The TAR byte stream handed to libarchive: the file itself, or the file's gzip-decoded
// content (decoded by a second libarchive reader in raw mode, so the stream is decompressed
// once). The bytes handed over most recently stay in a window so that the header block
// libarchive has just consumed can be read back.
class TarStream {
 public:
  TarStream(int fd, archive* gunzip) : fd_(fd), gunzip_(gunzip), chunk_(kChunk) {}

  static la_ssize_t read(archive* tar, void* self, const void** out) {
    auto& stream = *static_cast<TarStream*>(self);
    *out = stream.chunk_.data();
    la_ssize_t n;
    if (stream.gunzip_) {
      n = archive_read_data(stream.gunzip_, stream.chunk_.data(), stream.chunk_.size());
      if (n < 0) {
        archive_set_error(tar, EIO, "%s", archive_error_text(stream.gunzip_).c_str());
        return -1;
      }
    } else {
      do n = ::read(stream.fd_, stream.chunk_.data(), 8192);
      while (n < 0 && errno == EINTR);
      if (n < 0) {
        const int error = errno;
        archive_set_error(tar, error, "%s", os_error_text(error).c_str());
        return -1;
      }
    }
    stream.window_.append(stream.chunk_.data(), static_cast<std::size_t>(n));
    stream.produced_ += static_cast<std::uint64_t>(n);
    if (stream.window_.size() > 2 * kWindow) stream.window_.erase(0, stream.window_.size() - kWindow);
    return n;
  }

  // The type flag of the 512-byte header that ends at stream offset `end`, when those bytes
  // are still in the window.
  std::optional<char> type_flag_before(std::uint64_t end) const {
    const std::uint64_t window_start = produced_ - window_.size();
    if (end < window_start + 512 || end > produced_) return std::nullopt;
    return window_[static_cast<std::size_t>(end - window_start - 512 + 156)];
  }

 private:
  static constexpr std::size_t kChunk = 64 * 1024;
  static constexpr std::size_t kWindow = 256 * 1024;
  int fd_;
  archive* gunzip_;
  std::vector<char> chunk_;
  std::string window_;
  std::uint64_t produced_ = 0;
};

}  // namespace

std::string clean_archive_path(std::string_view text) {
  text = hashing::trim_unicode_space(text);
  text = strip_all(text, '"');
  text = strip_all(text, '\'');
  return std::string(hashing::trim_unicode_space(text));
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
  const int fd = ::open(cleaned_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return std::unexpected(CoreError::Io("Failed to open ZIP archive '" + cleaned_path + "': " + os_error_text(errno)));
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  // libzip gets its own descriptor, which it closes once opened (and leaves open when it
  // fails); ours stays for the local-header checks.
  const int zip_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (zip_fd < 0)
    return std::unexpected(CoreError::Io("Failed to open ZIP archive '" + cleaned_path + "': " + os_error_text(errno)));
  int code = ZIP_ER_OK;
  std::unique_ptr<zip_t, ZipCloser> archive(zip_fdopen(zip_fd, ZIP_RDONLY, &code));
  if (!archive) {
    ::close(zip_fd);
    return std::unexpected(CoreError::Archive("Invalid or corrupted ZIP header: " + zip_error_text(code)));
  }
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

    // The strict lookup hands back the stored bytes themselves only for names known to be
    // UTF-8 (flag set) or plain ASCII; every other name is code page 437, decoded by our own
    // table (libzip's maps the control range to symbols).
    const char* raw = zip_get_name(archive.get(), i, ZIP_FL_ENC_RAW);
    const char* strict = zip_get_name(archive.get(), i, ZIP_FL_ENC_STRICT);
    if (!raw || !strict) return entry_failure(zip_strerror(archive.get()));

    ArchiveEntryInfo info;
    info.path = strict == raw ? std::string(raw) : cp437_to_utf8(raw);
    info.uncompressed_size = (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
    info.compressed_size = (stat.valid & ZIP_STAT_COMP_SIZE) ? stat.comp_size : 0;
    info.is_directory = info.path.ends_with('/') || info.path.ends_with('\\');
    info.crc32 = (stat.valid & ZIP_STAT_CRC) ? stat.crc : 0;
    info.is_encrypted = (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE;
    summary.total_uncompressed_bytes += info.uncompressed_size;
    summary.total_compressed_bytes += info.compressed_size;
    summary.entries.push_back(std::move(info));
  }
  summary.total_entries = summary.entries.size();
  summary.compression_ratio = ratio_of(summary.total_uncompressed_bytes, summary.total_compressed_bytes);
  return summary;
}

CoreResult<ArchiveSummary> inspect_tar_gz(const std::string& cleaned_path) {
  const int fd = ::open(cleaned_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(CoreError::Io("Failed to open TAR archive: " + os_error_text(errno)));
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};

  const bool gzip = is_tar_gz_name(cleaned_path);
  struct stat meta {};
  const std::uint64_t file_size = ::fstat(fd, &meta) == 0 ? static_cast<std::uint64_t>(meta.st_size) : 0;

  std::unique_ptr<archive, ArchiveCloser> gunzip;
  if (gzip) {
    // libarchive's gzip reader takes a stream without the gzip magic for an empty one, which
    // would list a mislabelled plain TAR (or any file) as an empty archive.
    unsigned char magic[2] = {0, 0};
    if (!read_at(fd, 0, magic, 2) || magic[0] != 0x1F || magic[1] != 0x8B)
      return std::unexpected(CoreError::Archive("Corrupted entry: invalid gzip header"));
    gunzip.reset(archive_read_new());
    if (!gunzip) return std::unexpected(CoreError::Archive("TAR error: out of memory"));
    archive_read_support_format_raw(gunzip.get());
    if (archive_read_append_filter(gunzip.get(), ARCHIVE_FILTER_GZIP) != ARCHIVE_OK)
      return std::unexpected(CoreError::Archive("TAR error: " + archive_error_text(gunzip.get())));
    // The raw reader needs the first decoded bytes at open; a gzip error there (a stream cut
    // or damaged early on) shows only as an unrecognised format, so it is named here. libarchive
    // cannot tell such a stream from one whose content is empty, which no TAR writer produces.
    if (archive_read_open_fd(gunzip.get(), fd, 8192) != ARCHIVE_OK)
      return std::unexpected(CoreError::Archive("Corrupted entry: truncated or damaged gzip stream"));
    archive_entry* whole = nullptr;
    if (archive_read_next_header(gunzip.get(), &whole) < ARCHIVE_WARN)
      return std::unexpected(CoreError::Archive("Corrupted entry: " + archive_error_text(gunzip.get())));
  }
  TarStream stream(fd, gunzip.get());

  std::unique_ptr<archive, ArchiveCloser> reader(archive_read_new());
  if (!reader) return std::unexpected(CoreError::Archive("TAR error: out of memory"));
  // Only TAR, plus "empty" so that a zero-length stream lists as an empty TAR; no filter
  // bidding: gzip was decided by the name above, and a ".tar" or an unnamed format never is.
  archive_read_support_format_tar(reader.get());
  archive_read_support_format_gnutar(reader.get());
  archive_read_support_format_empty(reader.get());
  if (archive_read_open(reader.get(), &stream, nullptr, &TarStream::read, nullptr) != ARCHIVE_OK)
    return std::unexpected(CoreError::Archive("TAR error: " + archive_error_text(reader.get())));

  ArchiveSummary summary;
  summary.archive_path = cleaned_path;
  summary.archive_type = gzip ? "tar.gz" : "tar";
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN)
      return std::unexpected(CoreError::Archive("Corrupted entry: " + archive_error_text(reader.get())));
    ArchiveEntryInfo info;
    const la_int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
    info.uncompressed_size = size > 0 ? static_cast<std::uint64_t>(size) : 0;
    auto path = tar_entry_path(entry);
    if (!path) return std::unexpected(CoreError::Archive("Invalid path: " + archive_error_text(reader.get())));
    info.path = std::move(*path);
    info.compressed_size = gzip ? 0 : info.uncompressed_size;
    // A folder is the folder type flag '5' only. libarchive also turns a regular entry whose
    // name ends in "/" (and GNU dump folders) into a folder; the flag byte of the header it
    // has just consumed settles it. Links, devices and the rest list as non-folders.
    info.is_directory = archive_entry_filetype(entry) == AE_IFDIR;
    if (info.is_directory) {
      const auto flag = stream.type_flag_before(static_cast<std::uint64_t>(archive_filter_bytes(reader.get(), 0)));
      if (flag) info.is_directory = *flag == '5';
    }
    summary.total_uncompressed_bytes += info.uncompressed_size;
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
  if (auto zip = inspect_zip(cleaned)) return zip;
  if (auto tar = inspect_tar_gz(cleaned)) return tar;
  return std::unexpected(CoreError::Archive("Unsupported or unrecognized archive format for '" + cleaned +
                                            "'. Supported: .zip, .tar, .tar.gz, .tgz"));
}

}  // namespace qrv_core::archives
