#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/audit/audit.h"
#include "core/db/db.h"
#include "core/records/core_records.h"

namespace corvane::audit {
namespace {

// Closes the descriptor and removes the temporary file unless the write was handed over.
class TempFile {
 public:
  TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  TempFile(TempFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
    other.fd_ = -1;
    other.path_.clear();
  }
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // Closes the descriptor, reporting the error a delayed write may surface there.
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }
  void release() { path_.clear(); }

 private:
  int fd_;
  std::string path_;
};

CoreResult<TempFile> create_temp_beside(const std::filesystem::path& destination) {
  std::filesystem::path folder = destination.parent_path();
  if (folder.empty()) folder = ".";
  for (int attempt = 0;; ++attempt) {
    const auto name = folder / (".qrv-audit-export-" + util::Uuid::generate_v4().to_string() + ".tmp");
    // 0666 before the umask: the mode an ordinary new file of this user gets.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return TempFile(fd, name.string());
    if (errno != EEXIST || attempt >= 8) return std::unexpected(CoreError::from_errno(errno));
  }
}

CoreResult<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(CoreError::from_errno(errno));
    }
    if (written == 0) return std::unexpected(CoreError::Io("failed to write whole buffer"));
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Writes the whole text beside the target and renames it over the target, so that the
// target holds either its old content or the complete new text. A link to an existing file
// is written through, as opening it would have done, rather than replaced by a plain file.
CoreResult<void> replace_file(const std::filesystem::path& requested, std::string_view text) {
  std::filesystem::path destination = requested;
  std::error_code ec;
  if (std::filesystem::is_symlink(requested, ec)) {
    if (auto resolved = std::filesystem::canonical(requested, ec); !ec) destination = resolved;
  }
  auto temp = create_temp_beside(destination);
  if (!temp) return std::unexpected(std::move(temp.error()));
  // A replaced export keeps the permissions the user gave the old one.
  struct stat existing {};
  if (::stat(destination.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    (void)::fchmod(temp->fd(), existing.st_mode & 07777);
  }
  if (auto written = write_all(temp->fd(), text); !written) return written;
  // Without this a crash soon after the rename could leave an empty file in the old one's place.
  if (::fsync(temp->fd()) != 0) return std::unexpected(CoreError::from_errno(errno));
  if (temp->close() != 0) return std::unexpected(CoreError::from_errno(errno));
  if (::rename(temp->path().c_str(), destination.c_str()) != 0) {
    return std::unexpected(CoreError::from_errno(errno));
  }
  temp->release();
  return {};
}

}  // namespace

CoreResult<std::size_t> export_audit_log(const db::Database& database, const std::filesystem::path& destination) {
  auto events = database.get_audit_events(kExportLimit);
  if (!events) return std::unexpected(std::move(events.error()));
  if (auto written = replace_file(destination, records::json_text(*events, {.indented = true})); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return events->size();
}

}  // namespace corvane::audit
