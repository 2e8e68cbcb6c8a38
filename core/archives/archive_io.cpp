// Shared ZIP and TAR reading pieces of the archives module.
#include "core/archives/archive_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/archives/archives.h"
#include "core/archives/cp437.h"
#include "core/files/files.h"
#include "core/util/byte_order.h"
#include "core/util/text.h"

namespace corvane::archives::detail {
namespace {

using util::load_le16;
using util::load_le32;
using util::load_le64;

// The read source behind open_zip_reader.
class ZipReadSource {
 public:
  // The archive as the `size` bytes of the file that start at `base`.
  ZipReadSource(int fd, std::uint64_t base, std::uint64_t size) : fd_(fd), base_(base), size_(size) {}

  static zip_int64_t callback(void* self, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    return static_cast<ZipReadSource*>(self)->handle(data, length, command);
  }

 private:
  static constexpr std::size_t kReadAhead = 1 << 20;

  zip_int64_t handle(void* data, zip_uint64_t length, zip_source_cmd_t command) {
    switch (command) {
      case ZIP_SOURCE_OPEN:
        position_ = 0;
        return 0;
      case ZIP_SOURCE_READ:
        return read(static_cast<unsigned char*>(data), length);
      case ZIP_SOURCE_CLOSE:
        return 0;
      case ZIP_SOURCE_STAT: {
        auto* stat = static_cast<zip_stat_t*>(data);
        zip_stat_init(stat);
        stat->size = size_;
        stat->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error_, data, length);
      case ZIP_SOURCE_FREE:
        zip_error_fini(&error_);
        delete this;
        return 0;
      case ZIP_SOURCE_SEEK: {
        const zip_int64_t at = zip_source_seek_compute_offset(position_, size_, data, length, &error_);
        if (at < 0) return -1;
        position_ = static_cast<std::uint64_t>(at);
        return 0;
      }
      case ZIP_SOURCE_TELL:
        return static_cast<zip_int64_t>(position_);
      case ZIP_SOURCE_ACCEPT_EMPTY:
        // An empty file is no archive (libzip would otherwise open it as a new, empty one),
        // as libzip's own file source and the listing say.
        return 0;
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                              ZIP_SOURCE_ACCEPT_EMPTY, ZIP_SOURCE_SUPPORTS, -1);
      default:
        zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }

  zip_int64_t read(unsigned char* out, zip_uint64_t length) {
    zip_uint64_t done = 0;
    while (done < length && position_ < size_) {
      if (position_ < buffer_start_ || position_ >= buffer_start_ + buffer_.size()) {
        buffer_.resize(kReadAhead);
        ssize_t n;
        do n = ::pread(fd_, buffer_.data(), buffer_.size(), static_cast<off_t>(base_ + position_));
        while (n < 0 && errno == EINTR);
        if (n < 0) {
          zip_error_set(&error_, ZIP_ER_READ, errno);
          return -1;
        }
        buffer_.resize(static_cast<std::size_t>(n));
        buffer_start_ = position_;
        if (n == 0) break;  // the file is shorter than it was
      }
      const std::size_t at = static_cast<std::size_t>(position_ - buffer_start_);
      const std::size_t take =
          static_cast<std::size_t>(std::min<std::uint64_t>(length - done, buffer_.size() - at));
      std::copy_n(buffer_.data() + at, take, out + done);
      done += take;
      position_ += take;
    }
    return static_cast<zip_int64_t>(done);
  }

  int fd_;
  std::uint64_t base_;
  std::uint64_t size_;
  std::uint64_t position_ = 0;
  std::uint64_t buffer_start_ = 0;
  std::vector<unsigned char> buffer_;
  zip_error_t error_{};
};

// The position of the end-of-central-directory record in the file's last 64 KiB, if any.
std::optional<std::uint64_t> find_end_record(int fd, std::uint64_t file_size, std::vector<unsigned char>& tail) {
  const std::uint64_t tail_size = std::min<std::uint64_t>(file_size, 22 + 65535 + 20);
  tail.assign(tail_size, 0);
  if (tail_size < 22 || !read_at(fd, file_size - tail_size, tail.data(), tail.size())) return std::nullopt;
  std::size_t eocd = tail.size() - 22 + 1;
  do {
    --eocd;
    if (load_le32(&tail[eocd]) == 0x06054b50u) return file_size - tail_size + eocd;
  } while (eocd > 0);
  return std::nullopt;
}

}  // namespace

std::uint64_t zip_prefix_length(int fd, std::uint64_t file_size) {
  std::vector<unsigned char> tail;
  const auto eocd_at = find_end_record(fd, file_size, tail);
  if (!eocd_at) return 0;
  const unsigned char* record = &tail[static_cast<std::size_t>(*eocd_at - (file_size - tail.size()))];
  std::uint64_t count = load_le16(record + 10);
  std::uint64_t cd_size = load_le32(record + 12);
  std::uint64_t cd_offset = load_le32(record + 16);
  // Where the central directory ends: at the end record, or, for ZIP64, at the ZIP64 end
  // record that sits right before the locator. The locator's own offset of that record falls
  // short by the prefix like every other offset, so the record is looked for where it is.
  std::uint64_t cd_end_at = *eocd_at;
  if (*eocd_at >= 20) {
    unsigned char locator[20];
    if (read_at(fd, *eocd_at - 20, locator, 20) && load_le32(locator) == 0x07064b50u) {
      const std::uint64_t locator_at = *eocd_at - 20;
      if (locator_at < 56) return 0;
      unsigned char zip64[56];
      const std::uint64_t zip64_at = locator_at - 56;
      if (!read_at(fd, zip64_at, zip64, sizeof zip64) || load_le32(zip64) != 0x06064b50u ||
          load_le64(zip64 + 4) != 44)
        return 0;  // no ZIP64 end record without extensible data right before the locator
      if (load_le64(locator + 8) == zip64_at) return 0;  // the offsets are right
      count = load_le64(zip64 + 32);
      cd_size = load_le64(zip64 + 40);
      cd_offset = load_le64(zip64 + 48);
      cd_end_at = zip64_at;
    }
  }
  if (count == 0) return 0;
  if (cd_size > cd_end_at || cd_offset > cd_end_at - cd_size) return 0;
  const std::uint64_t shift = cd_end_at - cd_size - cd_offset;
  if (shift == 0) return 0;
  unsigned char signature[4];
  if (read_at(fd, cd_offset, signature, 4) && load_le32(signature) == 0x02014b50u) return 0;
  if (!read_at(fd, cd_offset + shift, signature, 4) || load_le32(signature) != 0x02014b50u) return 0;
  return shift;
}

zip_t* open_zip_reader(int fd, int& code) {
  code = ZIP_ER_OK;
  struct stat meta {};
  if (::fstat(fd, &meta) != 0) {
    code = ZIP_ER_READ;
    return nullptr;
  }
  const auto file_size = static_cast<std::uint64_t>(meta.st_size);
  const std::uint64_t prefix = zip_prefix_length(fd, file_size);
  auto* state = new ZipReadSource(fd, prefix, file_size - prefix);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_function_create(&ZipReadSource::callback, state, &error);
  if (!source) {
    delete state;
    code = zip_error_code_zip(&error);
    zip_error_fini(&error);
    return nullptr;
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!archive) {
    zip_source_free(source);  // frees the state through ZIP_SOURCE_FREE
    code = zip_error_code_zip(&error);
  }
  zip_error_fini(&error);
  return archive;
}

bool read_at(int fd, std::uint64_t offset, unsigned char* out, std::size_t size) {
  auto got = files::read_full_at(fd, out, size, offset);
  return got && *got == size;
}

// The local-header offsets in central-directory order, or nullopt when the directory cannot
// be found again (then no entry is checked beyond what libzip did).
std::optional<std::vector<std::uint64_t>> local_header_offsets(int fd, std::uint64_t file_size) {
  std::vector<unsigned char> tail;
  const auto end_record = find_end_record(fd, file_size, tail);
  if (!end_record) return std::nullopt;
  const auto eocd = static_cast<std::size_t>(*end_record - (file_size - tail.size()));
  const std::uint64_t prefix = zip_prefix_length(fd, file_size);
  std::uint64_t count = load_le16(&tail[eocd + 10]);
  std::uint64_t cd_offset = load_le32(&tail[eocd + 16]) + prefix;
  const std::uint64_t eocd_at = *end_record;
  if (eocd_at >= 20) {
    unsigned char locator[20];
    if (read_at(fd, eocd_at - 20, locator, 20) && load_le32(locator) == 0x07064b50u) {
      unsigned char record[56];
      const std::uint64_t record_at = add_capped(load_le64(locator + 8), prefix);
      if (!read_at(fd, record_at, record, 56) || load_le32(record) != 0x06064b50u) return std::nullopt;
      count = load_le64(record + 32);
      cd_offset = add_capped(load_le64(record + 48), prefix);
    }
  }
  std::vector<std::uint64_t> offsets;
  std::uint64_t at = cd_offset;
  for (std::uint64_t i = 0; i < count; ++i) {
    unsigned char header[46];
    if (!read_at(fd, at, header, 46) || load_le32(header) != 0x02014b50u) return std::nullopt;
    const std::uint16_t name_length = load_le16(header + 28);
    const std::uint16_t extra_length = load_le16(header + 30);
    const std::uint16_t comment_length = load_le16(header + 32);
    std::uint64_t offset = load_le32(header + 42);
    if (offset == 0xFFFFFFFFu) {
      // ZIP64 extra field: the 64-bit values present are those whose 32-bit field is all ones,
      // in the order uncompressed size, compressed size, offset.
      std::vector<unsigned char> extra(extra_length);
      if (!read_at(fd, at + 46 + name_length, extra.data(), extra.size())) return std::nullopt;
      for (std::size_t p = 0; p + 4 <= extra.size();) {
        const std::uint16_t id = load_le16(&extra[p]);
        const std::uint16_t size = load_le16(&extra[p + 2]);
        if (id == 0x0001) {
          std::size_t field = p + 4;
          if (load_le32(header + 24) == 0xFFFFFFFFu) field += 8;
          if (load_le32(header + 20) == 0xFFFFFFFFu) field += 8;
          if (field + 8 > p + 4 + size || field + 8 > extra.size()) return std::nullopt;
          offset = load_le64(&extra[field]);
          break;
        }
        p += 4 + size;
      }
    }
    offsets.push_back(offset + prefix);
    at += 46u + name_length + extra_length + comment_length;
  }
  return offsets;
}

// Empty when a complete local header with its signature sits at `offset`.
std::string local_header_fault(int fd, std::uint64_t offset) {
  unsigned char header[30];
  if (!read_at(fd, offset, header, sizeof header)) return "Unexpected end of file in local file header";
  if (load_le32(header) != 0x04034b50u) return "Invalid local file header";
  return {};
}

std::string zip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

std::string archive_error_text(archive* reader) {
  const char* text = archive_error_string(reader);
  // libarchive's TAR reader sets no text when a header's extension data runs out.
  return text ? text : "unexpected end of archive";
}

std::optional<std::string> tar_entry_path(archive_entry* entry) {
  const char* raw = archive_entry_pathname(entry);
  if (raw && util::is_valid_utf8(raw)) return std::string(raw);
  if (const char* utf8 = archive_entry_pathname_utf8(entry)) return std::string(utf8);
  if (raw) return util::lossy_utf8(raw);
  return std::nullopt;
}


std::optional<std::string> zip_entry_name(zip_t* archive, zip_uint64_t index) {
  // The strict lookup hands back the stored bytes themselves only for names known to be
  // UTF-8 (flag set) or plain ASCII; every other name is code page 437, decoded by our own
  // table (libzip's maps the control range to symbols).
  const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
  const char* strict = zip_get_name(archive, index, ZIP_FL_ENC_STRICT);
  if (!raw || !strict) return std::nullopt;
  return strict == raw ? std::string(raw) : cp437_to_utf8(raw);
}

// A TAR header's checksum: the sum of its bytes with the checksum field itself counted as
// blanks, as unsigned bytes (or as signed ones, which some old writers used), in octal.
static bool header_checksum_holds(const char* header) {
  std::uint64_t stored = 0;
  bool digits = false;
  for (int at = 148; at < 156; ++at) {
    const char c = header[at];
    if (c >= '0' && c <= '7') {
      stored = stored * 8 + static_cast<std::uint64_t>(c - '0');
      digits = true;
    } else if (c == ' ' && !digits) {
      continue;
    } else {
      break;
    }
  }
  if (!digits) return false;
  std::int64_t unsigned_sum = 0;
  std::int64_t signed_sum = 0;
  for (int at = 0; at < 512; ++at) {
    const char c = at >= 148 && at < 156 ? ' ' : header[at];
    unsigned_sum += static_cast<unsigned char>(c);
    signed_sum += static_cast<signed char>(c);
  }
  return static_cast<std::int64_t>(stored) == unsigned_sum || static_cast<std::int64_t>(stored) == signed_sum;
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
  // are still in the window and are a header (its checksum holds): after an old GNU sparse
  // header the reader has also consumed the blocks that extend its map, which are no header.
  std::optional<char> type_flag_before(std::uint64_t end) const {
    const std::uint64_t window_start = produced_ - window_.size();
    if (end < window_start + 512 || end > produced_) return std::nullopt;
    const char* header = window_.data() + (end - window_start - 512);
    if (!header_checksum_holds(header)) return std::nullopt;
    return header[156];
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


CoreResult<std::unique_ptr<TarReader>> TarReader::open(int fd, bool gzip) {
  std::unique_ptr<TarReader> self(new TarReader);
  if (gzip) {
    // libarchive's gzip reader takes a stream without the gzip magic for an empty one, which
    // would read a mislabelled plain TAR (or any file) as an empty archive.
    unsigned char magic[2] = {0, 0};
    if (!read_at(fd, 0, magic, 2) || magic[0] != 0x1F || magic[1] != 0x8B)
      return std::unexpected(CoreError::Archive("Corrupted entry: invalid gzip header"));
    self->gunzip_.reset(archive_read_new());
    if (!self->gunzip_) return std::unexpected(CoreError::Archive("TAR error: out of memory"));
    archive_read_support_format_raw(self->gunzip_.get());
    if (archive_read_append_filter(self->gunzip_.get(), ARCHIVE_FILTER_GZIP) != ARCHIVE_OK)
      return std::unexpected(CoreError::Archive("TAR error: " + archive_error_text(self->gunzip_.get())));
    // The raw reader needs the first decoded bytes at open; a gzip error there (a stream cut
    // or damaged early on) shows only as an unrecognised format, so it is named here. libarchive
    // cannot tell such a stream from one whose content is empty, which no TAR writer produces.
    if (archive_read_open_fd(self->gunzip_.get(), fd, 8192) != ARCHIVE_OK)
      return std::unexpected(CoreError::Archive("Corrupted entry: truncated or damaged gzip stream"));
    archive_entry* whole = nullptr;
    if (archive_read_next_header(self->gunzip_.get(), &whole) < ARCHIVE_WARN)
      return std::unexpected(CoreError::Archive("Corrupted entry: " + archive_error_text(self->gunzip_.get())));
  }
  if (!gzip) {
    // An ISO 9660 image starts with 32 KiB of zeros, which the TAR reader takes for the end of
    // an empty archive: "extracting" it would answer success with nothing. Its volume
    // descriptor names it; a TAR that starts with a zero block holds nothing after it.
    unsigned char volume[5] = {0, 0, 0, 0, 0};
    if (read_at(fd, 32769, volume, sizeof volume) && std::memcmp(volume, "CD001", sizeof volume) == 0) {
      unsigned char start[512];
      if (read_at(fd, 0, start, sizeof start) &&
          std::all_of(std::begin(start), std::end(start), [](unsigned char c) { return c == 0; }))
        return std::unexpected(CoreError::Archive("TAR error: Unrecognized archive format"));
    }
  }
  self->stream_ = std::make_unique<TarStream>(fd, self->gunzip_.get());

  self->reader_.reset(archive_read_new());
  if (!self->reader_) return std::unexpected(CoreError::Archive("TAR error: out of memory"));
  // Only TAR, plus "empty" so that a zero-length stream reads as an empty TAR; no filter
  // bidding: gzip was decided by the caller, and a ".tar" or an unnamed format never is.
  archive_read_support_format_tar(self->reader_.get());
  archive_read_support_format_gnutar(self->reader_.get());
  archive_read_support_format_empty(self->reader_.get());
  if (archive_read_open(self->reader_.get(), self->stream_.get(), nullptr, &TarStream::read, nullptr) != ARCHIVE_OK)
    return std::unexpected(CoreError::Archive("TAR error: " + archive_error_text(self->reader_.get())));
  return self;
}

// The reader goes first: it still points at the stream.
TarReader::~TarReader() { reader_.reset(); }

std::optional<char> TarReader::type_flag() const {
  return stream_->type_flag_before(static_cast<std::uint64_t>(archive_filter_bytes(reader_.get(), 0)));
}

TarEntryType tar_entry_type(const TarReader& reader, archive_entry* entry) {
  TarEntryType type;
  type.flag = reader.type_flag();
  const auto filetype = archive_entry_filetype(entry);
  if (type.flag) {
    switch (*type.flag) {
      case '\0':
        type.kind = filetype == AE_IFDIR ? TarEntryKind::Folder : TarEntryKind::File;
        return type;
      case '0':
        type.kind = TarEntryKind::File;
        return type;
      case '1':
        type.kind = TarEntryKind::HardLink;
        return type;
      case '2':
        type.kind = TarEntryKind::SymbolicLink;
        return type;
      case '3':
        type.kind = TarEntryKind::CharacterDevice;
        return type;
      case '4':
        type.kind = TarEntryKind::BlockDevice;
        return type;
      case '5':
        type.kind = TarEntryKind::Folder;
        return type;
      case '6':
        type.kind = TarEntryKind::Fifo;
        return type;
      default:
        break;
    }
  }
  if (archive_entry_hardlink(entry)) type.kind = TarEntryKind::HardLink;
  else if (filetype == AE_IFLNK) type.kind = TarEntryKind::SymbolicLink;
  else if (filetype == AE_IFDIR) type.kind = TarEntryKind::Folder;
  else if (filetype == AE_IFREG) type.kind = TarEntryKind::File;
  else if (filetype == AE_IFCHR) type.kind = TarEntryKind::CharacterDevice;
  else if (filetype == AE_IFBLK) type.kind = TarEntryKind::BlockDevice;
  else if (filetype == AE_IFIFO) type.kind = TarEntryKind::Fifo;
  else if (filetype == AE_IFSOCK) type.kind = TarEntryKind::Socket;
  else type.kind = TarEntryKind::Other;
  return type;
}

std::string tar_skip_reason(const TarEntryType& type) {
  switch (type.kind) {
    case TarEntryKind::File:
    case TarEntryKind::Folder:
      return {};
    case TarEntryKind::HardLink:
      return std::string(kSkipHardLink);
    case TarEntryKind::SymbolicLink:
      return std::string(kSkipSymbolicLink);
    case TarEntryKind::CharacterDevice:
      return std::string(kSkipCharacterDevice);
    case TarEntryKind::BlockDevice:
      return std::string(kSkipBlockDevice);
    case TarEntryKind::Fifo:
      return std::string(kSkipFifo);
    case TarEntryKind::Socket:
      return std::string(kSkipSocket);
    case TarEntryKind::Other:
      break;
  }
  const auto flag = static_cast<unsigned char>(type.flag.value_or('?'));
  if (flag > 0x20 && flag < 0x7F) return "entry type '" + std::string(1, static_cast<char>(flag)) + "'";
  char code[8];
  std::snprintf(code, sizeof code, "0x%02X", flag);
  return std::string("entry type ") + code;
}

bool zip_entry_is_folder(zip_t* archive, zip_uint64_t index, std::string_view name, std::uint64_t size) {
  if (name.ends_with('/') || name.ends_with('\\')) return true;
  if (size != 0) return false;
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
  constexpr zip_uint32_t kDosFolder = 0x10;
  switch (system) {
    case ZIP_OPSYS_DOS:
    case ZIP_OPSYS_WINDOWS_NTFS:
    case ZIP_OPSYS_VFAT:
      return (attributes & kDosFolder) != 0;
    case ZIP_OPSYS_UNIX:
      return ((attributes >> 16) & S_IFMT) == S_IFDIR;
    default:
      return false;
  }
}

}  // namespace corvane::archives::detail
