// File inspection: metadata through links with statx, so that the creation time is the
// file system's birth time where it keeps one. File systems without birth times (and
// kernels without statx) give the modification time instead; that is never an error, or
// every file there would fail to inspect.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>

#include "core/files/files.h"
#include "core/inspection/inspection.h"
#include "core/util/text.h"

namespace corvane::inspection {
namespace {

struct Metadata {
  std::uint64_t size = 0;
  util::Timestamp created{};
  util::Timestamp modified{};
  bool read_only = false;
};

util::Timestamp to_timestamp(std::int64_t seconds, std::int64_t nanoseconds) {
  return util::Timestamp(std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds));
}

// errno of the failed call on failure.
std::expected<Metadata, int> read_metadata(const std::filesystem::path& path) {
  if (!files::check_path(path)) return std::unexpected(EINVAL);
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &info) == 0) {
    Metadata out;
    out.size = info.stx_size;
    out.modified = to_timestamp(info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec);
    out.created = (info.stx_mask & STATX_BTIME) != 0 ? to_timestamp(info.stx_btime.tv_sec, info.stx_btime.tv_nsec)
                                                     : out.modified;
    out.read_only = (info.stx_mode & 0222) == 0;
    return out;
  }
  if (errno != ENOSYS) return std::unexpected(errno);
  struct stat plain {};
  if (::stat(path.c_str(), &plain) != 0) return std::unexpected(errno);
  Metadata out;
  out.size = static_cast<std::uint64_t>(plain.st_size);
  out.modified = to_timestamp(plain.st_mtim.tv_sec, plain.st_mtim.tv_nsec);
  out.created = out.modified;
  out.read_only = (plain.st_mode & 0222) == 0;
  return out;
}

}  // namespace

CoreResult<FileInspection> inspect_file_job(const std::filesystem::path& path) {
  auto metadata = read_metadata(path);
  const std::string shown = util::path_text(path);
  if (!metadata) {
    return std::unexpected(
        CoreError::Io("Failed to read metadata for '" + shown + "': " + os_error_text(metadata.error())));
  }
  FileInspection out;
  out.file_path = shown;
  out.file_size = metadata->size;
  out.mime_type = detect_file_type(path);
  out.created_at = metadata->created;
  out.modified_at = metadata->modified;
  out.is_read_only = metadata->read_only;
  return out;
}

}  // namespace corvane::inspection
