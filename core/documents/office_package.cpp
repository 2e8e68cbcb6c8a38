// The package reader of the document readers: libzip over a regular file, every entry held to
// the decompression caps by its declared size and again by the bytes it really inflates to.
#include "core/documents/office_package.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "core/files/files.h"
#include "core/util/saturating.h"
#include "core/util/text.h"

namespace corvane::documents::package {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

std::string zip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

struct FileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

}  // namespace

CoreError part_too_large(std::string_view entry_name) {
  return CoreError::Document(fmt::format("Document part too large: {}", entry_name));
}

std::expected<Package, OpenError> Package::open(const std::string& path, const PackageLimits& limits) {
  if (!files::check_path(path)) return std::unexpected(OpenError{OpenError::Kind::Unopenable, os_error_text(EINVAL)});
  auto file = files::RegularFile::open(path);
  if (!file) return std::unexpected(OpenError{OpenError::Kind::Unopenable, std::move(file.error())});
  struct stat facts {};
  if (::fstat(file->fd(), &facts) != 0) return std::unexpected(OpenError{OpenError::Kind::Unopenable, os_error_text(errno)});
  // libzip takes a file of no bytes for an empty archive; it holds no container at all.
  if (facts.st_size == 0) return std::unexpected(OpenError{OpenError::Kind::NotZip, zip_error_text(ZIP_ER_NOZIP)});
  int code = 0;
  zip_t* archive = zip_fdopen(file->fd(), ZIP_RDONLY, &code);
  if (archive == nullptr) return std::unexpected(OpenError{OpenError::Kind::NotZip, zip_error_text(code)});
  file->release();  // the archive owns the descriptor now and closes it
  return Package(archive, limits);
}

std::uint64_t Package::entry_count() const {
  const zip_int64_t count = zip_get_num_entries(archive_.get(), 0);
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

std::optional<std::string> Package::entry_name(std::uint64_t index) const {
  const char* name = zip_get_name(archive_.get(), index, ZIP_FL_ENC_RAW);
  if (name == nullptr) return std::nullopt;
  return std::string(name);
}

std::optional<std::uint64_t> Package::locate(std::string_view name) const {
  const std::string wanted(name);
  // Names are compared as stored: the readers look for fixed ASCII part names.
  const zip_int64_t index = zip_name_locate(archive_.get(), wanted.c_str(), ZIP_FL_ENC_RAW);
  if (index < 0) return std::nullopt;
  return static_cast<std::uint64_t>(index);
}

bool Package::opens(std::uint64_t index) const {
  std::unique_ptr<zip_file_t, FileCloser> entry(zip_fopen_index(archive_.get(), index, 0));
  return entry != nullptr;
}

CoreResult<std::optional<std::string>> Package::read_text(std::uint64_t index) {
  zip_stat_t facts;
  zip_stat_init(&facts);
  if (zip_stat_index(archive_.get(), index, 0, &facts) != 0) return std::optional<std::string>();
  const std::string name = (facts.valid & ZIP_STAT_NAME) && facts.name ? facts.name : std::string();
  const std::uint64_t declared = (facts.valid & ZIP_STAT_SIZE) ? facts.size : 0;
  if (declared > limits_.part_bytes || util::saturating_add(counted_, declared) > limits_.total_bytes) {
    return std::unexpected(part_too_large(name));
  }

  std::unique_ptr<zip_file_t, FileCloser> entry(zip_fopen_index(archive_.get(), index, 0));
  if (!entry) return std::optional<std::string>();
  // The entry is charged its declared size up front and whatever it inflates to beyond that.
  const std::uint64_t before = counted_;
  counted_ += declared;

  std::string text;
  // The declared size is only a hint for the allocation: it may be a lie in either direction.
  text.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(declared, 16u << 20)));
  std::vector<char> chunk(kReadChunk);
  for (;;) {
    const zip_int64_t got = zip_fread(entry.get(), chunk.data(), chunk.size());
    if (got < 0) return std::optional<std::string>();
    if (got == 0) break;
    const std::uint64_t size = text.size() + static_cast<std::uint64_t>(got);
    if (size > limits_.part_bytes) return std::unexpected(part_too_large(name));
    if (size > declared) {
      counted_ = util::saturating_add(before, size);
      if (counted_ > limits_.total_bytes) return std::unexpected(part_too_large(name));
    }
    text.append(chunk.data(), static_cast<std::size_t>(got));
  }
  if (!util::is_valid_utf8(text)) return std::optional<std::string>();
  return std::optional<std::string>(std::move(text));
}

CoreResult<std::optional<std::string>> Package::read_text(std::string_view name) {
  const auto index = locate(name);
  if (!index) return std::optional<std::string>();
  return read_text(*index);
}

std::expected<std::string, std::string> read_whole_file(const std::string& path, bool require_utf8) {
  if (!files::check_path(path)) return std::unexpected(os_error_text(EINVAL));
  auto file = files::RegularFile::open(path);
  if (!file) return std::unexpected(std::move(file.error()));
  struct stat facts {};
  if (::fstat(file->fd(), &facts) != 0) return std::unexpected(os_error_text(errno));
  std::string bytes;
  // The size is a hint only (the file may change while it is read).
  if (facts.st_size > 0 && static_cast<std::uint64_t>(facts.st_size) < bytes.max_size()) {
    bytes.reserve(static_cast<std::size_t>(facts.st_size));
  }
  std::vector<char> chunk(kReadChunk);
  for (;;) {
    const ssize_t got = file->read_some(chunk.data(), chunk.size());
    if (got < 0) return std::unexpected(os_error_text(errno));
    if (got == 0) break;
    if (static_cast<std::size_t>(got) > bytes.max_size() - bytes.size()) return std::unexpected(os_error_text(EFBIG));
    bytes.append(chunk.data(), static_cast<std::size_t>(got));
  }
  if (require_utf8 && !util::is_valid_utf8(bytes)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return bytes;
}

}  // namespace corvane::documents::package
