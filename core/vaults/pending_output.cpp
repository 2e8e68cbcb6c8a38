/*
 * Fills a temporary file in the target's folder and swaps it in by rename, reporting failures as
 * errno values. create() yields an open descriptor and a name; an empty name marks an unnamed
 * file, which commit() must link before it can rename. Writes go straight to the descriptor, and
 * commit() comes after the last of them. Until committed_ is set, destruction closes the
 * descriptor and unlinks a temporary name that is still recorded.
 */
#include "core/vaults/pending_output.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/vaults/sodium_init.h"
#include "core/vaults/vaults.h"

namespace corvane::vaults {
namespace {

namespace fs = std::filesystem;

// A bare "a.txt" has an empty parent, which open() would reject, so it maps to the current folder.
fs::path folder_of(const fs::path& target) {
  const fs::path parent = target.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// A hidden name beside the target that no other call picks: ".<name>.qrv-<random hex>".
fs::path temporary_name(const fs::path& target) {
  ensure_sodium();
  std::array<std::uint8_t, 8> random{};
  randombytes_buf(random.data(), random.size());
  // Cut long names so that the temporary one stays within the 255-byte name limit.
  const std::string name = target.filename().native().substr(0, 200);
  // At most 1 + 200 + 5 + 16 = 222 bytes, as 8 random bytes become 16 hex digits.
  return folder_of(target) / ("." + name + ".qrv-" + hex_encode(random));
}

}  // namespace

std::expected<PendingOutput, int> PendingOutput::create(const fs::path& target) {
  if (target.empty()) return std::unexpected(ENOENT);
  // c_str() would stop at an embedded NUL, so the system calls would act on a shorter path.
  if (target.native().find('\0') != std::string::npos) return std::unexpected(EINVAL);
  if (target.filename().empty()) return std::unexpected(EISDIR);  // "folder/" names a folder
  struct stat facts {};
  if (::stat(target.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode)) return std::unexpected(EISDIR);
  const fs::path folder = folder_of(target);
  int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd >= 0) return PendingOutput(fd, target, {});
  // These errors can mean that O_TMPFILE is not supported here; others, such as EACCES, are final.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return std::unexpected(errno);
  for (int attempt = 0; attempt < 8; ++attempt) {
    fs::path name = temporary_name(target);
    // O_EXCL turns a name already taken into EEXIST, so no existing file is opened and the next
    // attempt draws a new name.
    fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return PendingOutput(fd, target, std::move(name));
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

PendingOutput::PendingOutput(PendingOutput&& other) noexcept
    : fd_(other.fd_), target_(std::move(other.target_)), named_temp_(std::move(other.named_temp_)),
      committed_(other.committed_) {
  // Leaves the moved-from object nothing to close or unlink.
  other.fd_ = -1;
  other.named_temp_.clear();
}

PendingOutput::~PendingOutput() { discard(); }

void PendingOutput::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!committed_ && !named_temp_.empty()) (void)::unlink(named_temp_.c_str());
  named_temp_.clear();
}

int PendingOutput::write_all(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write() may take fewer bytes than asked: if 60 of 100 go out, the next round sends the 40
    // from offset 60.
    const ssize_t step = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (step < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(step);
  }
  return 0;
}

int PendingOutput::write_at(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // pwrite() leaves the file offset alone, so a later write_all() continues where the previous
    // one ended.
    const ssize_t step = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (step < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(step);
  }
  return 0;
}

std::uint64_t PendingOutput::size() const {
  struct stat facts {};
  if (::fstat(fd_, &facts) != 0) return 0;
  return static_cast<std::uint64_t>(facts.st_size);
}

int PendingOutput::commit() {
  // The data must reach the disk before the rename, or a crash could leave the target's name on
  // incomplete contents.
  if (::fsync(fd_) != 0) return errno;
  if (named_temp_.empty()) {
    // Give the unnamed file a hidden name first: linkat cannot replace an existing target.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    int linked = -1;
    for (int attempt = 0; attempt < 8 && linked != 0; ++attempt) {
      named_temp_ = temporary_name(target_);
      // AT_SYMLINK_FOLLOW links the open file behind the /proc entry, not the symlink itself.
      linked = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, named_temp_.c_str(), AT_SYMLINK_FOLLOW);
      if (linked != 0 && errno != EEXIST) {
        const int error = errno;
        // The name was not linked by this call, so discard() must not unlink it.
        named_temp_.clear();
        return error;
      }
    }
    if (linked != 0) {
      named_temp_.clear();
      return EEXIST;
    }
  }
  if (::rename(named_temp_.c_str(), target_.c_str()) != 0) {
    const int error = errno;
    (void)::unlink(named_temp_.c_str());
    named_temp_.clear();
    return error;
  }
  committed_ = true;
  // Make the rename itself durable; a failure here no longer changes what the target holds.
  if (const int folder = ::open(folder_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folder >= 0) {
    (void)::fsync(folder);
    ::close(folder);
  }
  return 0;
}

}  // namespace corvane::vaults
