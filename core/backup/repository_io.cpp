#include "core/backup/repository_io.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "core/backup/backup.h"
#include "core/util/uuid.h"

namespace corvane::backup {

#ifdef QRV_TEST_HOOKS
namespace {
std::atomic<std::uint64_t> g_steps{0};
std::atomic<test_hooks::AfterWriteHook> g_hook{nullptr};
}  // namespace

void test_hooks::set_after_write(AfterWriteHook hook) { g_hook.store(hook); }

void detail::after_repository_write() {
  const std::uint64_t steps = g_steps.fetch_add(1) + 1;
  if (auto hook = g_hook.load()) hook(steps);
}
#endif

namespace detail {
namespace fs = std::filesystem;

std::string error_code_text(const std::error_code& code) {
  if (code.category() == std::system_category() || code.category() == std::generic_category()) {
    return os_error_text(code.value());
  }
  return code.message();
}

std::error_code make_folders(const fs::path& folder) {
  std::error_code code;
  const bool made = fs::create_directories(folder, code);
  if (code) return code;
  if (made) after_repository_write();
  return {};
}

std::expected<PendingFile, int> PendingFile::create(const fs::path& folder) {
  std::string nonce = util::Uuid::generate_v4().to_string();
  std::erase(nonce, '-');
  // A leading dot and the "tmp-" extension keep the name apart from every hash, manifest
  // ("*.json") and config.json, so no reader ever takes it for a finished file.
  fs::path path = folder / (std::string(kPendingPrefix) + nonce.substr(0, 8) + ".tmp-" + nonce);
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(errno);
  after_repository_write();
  return PendingFile(fd, std::move(path));
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)), placed_(other.placed_) {
  other.fd_ = -1;
  other.placed_ = true;  // nothing left for the moved-from object to remove
}

PendingFile::~PendingFile() { discard(); }

void PendingFile::discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!placed_) {
    ::unlink(path_.c_str());
    placed_ = true;
  }
}

int PendingFile::write_all(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t step = ::write(fd_, bytes, size);
    if (step < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes += step;
    size -= static_cast<std::size_t>(step);
    after_repository_write();
  }
  return 0;
}

int PendingFile::sync() {
  if (::fsync(fd_) != 0) return errno;
  after_repository_write();
  return 0;
}

int PendingFile::place(const fs::path& target) {
  if (::close(fd_) != 0) {
    fd_ = -1;
    return errno;
  }
  fd_ = -1;
  // Never replace: a name that exists already holds a complete file of its own.
  int result = ::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
  if (result == EINVAL || result == ENOSYS || result == ENOTSUP) {
    // File systems without RENAME_NOREPLACE: a hard link fails on an existing name too.
    result = ::link(path_.c_str(), target.c_str()) == 0 ? 0 : errno;
    if (result == 0) {
      after_repository_write();
      ::unlink(path_.c_str());
      placed_ = true;
      after_repository_write();
      return 0;
    }
  }
  if (result != 0) {
    discard();
    after_repository_write();
    return result;
  }
  placed_ = true;
  after_repository_write();
  return 0;
}

int write_new_file(const fs::path& target, std::string_view bytes) {
  auto pending = PendingFile::create(target.parent_path().empty() ? fs::path(".") : target.parent_path());
  if (!pending) return pending.error();
  if (int error = pending->write_all(bytes.data(), bytes.size())) return error;
  if (int error = pending->sync()) return error;
  return pending->place(target);
}

}  // namespace detail
}  // namespace corvane::backup
