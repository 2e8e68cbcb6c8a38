// AtomicOutput: an unnamed file (O_TMPFILE) linked into place, or a named temporary renamed.
#include <stdio.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "core/files/files.h"
#include "core/util/text.h"

namespace corvane::files {
namespace {

// Builds a file out of sight and gives it its target name only at commit. A start opens either an
// unnamed file or, where that is unsupported or not asked for, a temporary under a random name in
// the output folder; data goes to its descriptor, and place flushes it and links or renames it to
// the final name. temp_name_ tells the two forms apart: while it is empty, there is no name to
// unlink. Once done_ is set, by a finished commit or by discard, writes and flushes return EBADF
// and the destructor does nothing.
constexpr int kNameAttempts = 16;

// getrandom may be interrupted or deliver fewer bytes than asked, so the loop goes on from filled
// until the buffer is full. is_temporary_name counts on two hex digits per byte: 8 bytes have to
// give 16 digits.
Errno<std::string> random_hex(std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t filled = 0;
  while (filled < count) {
    const ssize_t got = ::getrandom(bytes.data() + filled, count - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    filled += static_cast<std::size_t>(got);
  }
  return util::hex_lower(bytes.data(), bytes.size());
}

// A custom make decides the whole name by itself. Otherwise the shape is prefix, hex, suffix,
// which is_temporary_name matches again when stale files are removed, so the two have to change
// together.
Errno<std::string> temp_name(const TempNaming& naming, std::string_view target_name) {
  auto hex = random_hex(naming.random_bytes);
  if (!hex) return std::unexpected(hex.error());
  if (naming.make) return naming.make(target_name, *hex);
  return naming.prefix + *hex + naming.suffix;
}

// A name that can stand in a folder: not empty, no "/", not "." or "..".
Errno<void> check_name(std::string_view name) {
  // A NUL byte has to be refused first: the system calls take c_str() and would stop at it, acting
  // on a shorter name than the one checked.
  if (auto valid = check_path(name); !valid) return valid;
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos)
    return std::unexpected(EINVAL);
  return {};
}

Errno<UniqueFd> open_folder(const std::string& folder) {
  int fd;
  do {
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(errno);
  return UniqueFd(fd);
}

// Gives the unnamed file `fd` the name `name` in `folder`; EEXIST when the name is taken.
Errno<void> link_unnamed(int fd, int folder, const std::string& name) {
  // The entry in /proc/self/fd leads to the open file, for descriptor 7 "/proc/self/fd/7".
  // AT_SYMLINK_FOLLOW is what makes linkat take the file behind that entry and not the entry
  // itself.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return {};
  // Saved at once, since access may overwrite errno. ENOENT can also come from the target folder,
  // so access settles whether /proc is what is missing.
  int error = errno;
  // Without /proc the descriptor itself can be linked (this needs CAP_DAC_READ_SEARCH).
  if (error == ENOENT && ::access("/proc/self/fd", F_OK) != 0) {
    if (::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0) return {};
    error = errno;
  }
  return std::unexpected(error);
}

}  // namespace

// Takes over both descriptors. An empty temp_name stands for an unnamed file, an empty name for an
// output whose name comes only at the commit.
AtomicOutput::AtomicOutput(UniqueFd folder, UniqueFd file, std::string name, std::string temp_name, TempNaming naming)
    : folder_(std::move(folder)),
      file_(std::move(file)),
      name_(std::move(name)),
      temp_name_(std::move(temp_name)),
      naming_(std::move(naming)) {}

// The source is marked done, so its destructor neither closes nor unlinks what now belongs to this
// object.
AtomicOutput::AtomicOutput(AtomicOutput&& other) noexcept
    : folder_(std::move(other.folder_)),
      file_(std::move(other.file_)),
      name_(std::move(other.name_)),
      temp_name_(std::move(other.temp_name_)),
      folder_text_(std::move(other.folder_text_)),
      naming_(std::move(other.naming_)),
      guard_(other.guard_),
      done_(std::exchange(other.done_, true)) {}

AtomicOutput::~AtomicOutput() {
  if (!done_) discard();
}

// An unnamed file vanishes when its last descriptor closes; a named one needs the unlink as well.
// The unlink goes through folder_, so it still finds the file if the folder was renamed meanwhile.
// Its failure is not reported.
void AtomicOutput::discard() {
  file_ = UniqueFd();
  if (!temp_name_.empty()) (void)::unlinkat(folder_.get(), temp_name_.c_str(), 0);
  temp_name_.clear();
  done_ = true;
}

Errno<AtomicOutput> AtomicOutput::create_at(int folder_fd, std::string_view name, const OutputOptions& options) {
  auto output = start_at(folder_fd, name, options);
  if (output) output->guard_ = options.guard;
  return output;
}

Errno<AtomicOutput> AtomicOutput::start_at(int folder_fd, std::string_view name, const OutputOptions& options) {
  if (auto valid = check_name(name); !valid) return std::unexpected(valid.error());
  if (options.guard != nullptr) {
    // An early refusal, before any file is made. place asks the guard again, because the target
    // can change while data is written.
    if (auto allowed = options.guard->check_at(folder_fd, name); !allowed) return std::unexpected(allowed.error());
  }
  const std::string own(name);
  // A folder at the target would only fail at the final rename, after all the data.
  struct stat facts {};
  // A failed look is no error here, as the target often does not exist yet. A link to a folder
  // passes, since the rename would replace the link itself.
  if (::fstatat(folder_fd, own.c_str(), &facts, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(facts.st_mode))
    return std::unexpected(EISDIR);
  // The output keeps a duplicate of its own, so the caller may close folder_fd before the commit.
  UniqueFd folder(::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0));
  if (!folder) return std::unexpected(errno);

  if (options.unnamed) {
    // O_TMPFILE goes without O_EXCL, which would forbid linking the file into a folder later.
    const int fd = ::openat(folder.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, options.mode);
    if (fd >= 0) return AtomicOutput(std::move(folder), UniqueFd(fd), own, {}, options.naming);
    // No unnamed files here (EISDIR: a kernel that predates them).
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return std::unexpected(errno);
  }
  // Only a taken name is worth another try, with fresh random digits. A custom make that ignores
  // the digits returns the same name each time and ends in EEXIST after 16 attempts.
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    auto temp = files::temp_name(options.naming, own);
    if (!temp) return std::unexpected(temp.error());
    int fd;
    do {
      // O_EXCL makes the open fail on anything already at that name, a link included, so an
      // existing file is never opened or truncated.
      fd = ::openat(folder.get(), temp->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options.mode);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return AtomicOutput(std::move(folder), UniqueFd(fd), own, std::move(*temp), options.naming);
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

Errno<AtomicOutput> AtomicOutput::create(const std::filesystem::path& target, const OutputOptions& options) {
  if (auto valid = check_path(target); !valid) return std::unexpected(valid.error());
  std::string text = target.native();
  if (text.empty()) return std::unexpected(ENOENT);
  if (options.guard != nullptr) {
    if (auto allowed = options.guard->check(); !allowed) return std::unexpected(allowed.error());
  }
  // With through_link the path becomes the one the link leads to, so the temporary is made beside
  // the real file and the link survives the rename. Without it, the rename replaces the link.
  if (options.through_link) {
    struct stat facts {};
    if (::lstat(text.c_str(), &facts) == 0 && S_ISLNK(facts.st_mode)) {
      // A dangling link stays the target: it is replaced, there being nothing to write through to.
      if (char* resolved = ::realpath(text.c_str(), nullptr)) {
        text = resolved;
        ::free(resolved);
      }
    }
  }
  const auto slash = text.rfind('/');
  const std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::unexpected(EISDIR);  // "folder/" names a folder
  struct stat facts {};
  // stat follows links, so a link to a folder is refused here, although the look in start_at would
  // let it pass.
  if (::stat(text.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode)) return std::unexpected(EISDIR);
  // The finished file is renamed over the name: a device node, FIFO or socket there would be
  // replaced by it (an output of /dev/null would replace the system's /dev/null).
  if (::lstat(text.c_str(), &facts) == 0 && !S_ISREG(facts.st_mode) && !S_ISLNK(facts.st_mode) &&
      !S_ISDIR(facts.st_mode)) {
    return std::unexpected(EEXIST);
  }
  // "/srv/out/a.txt" gives folder "/srv/out" and name "a.txt"; "a.txt" gives "."; "/a.txt" gives
  // "/", where cutting at the slash would leave an empty text.
  const std::string folder_text = slash == std::string::npos ? "." : slash == 0 ? "/" : text.substr(0, slash);
  auto folder = open_folder(folder_text);
  if (!folder) return std::unexpected(folder.error());
  auto output = create_at(folder->get(), name, options);
  if (output) output->folder_text_ = folder_text;
  return output;
}

// The output has no target name yet, so commit returns EINVAL and commit_as or commit_at has to
// supply one. For the same reason the guard is not asked at the start, only in place.
Errno<AtomicOutput> AtomicOutput::create_in(const std::filesystem::path& folder_path, const OutputOptions& options) {
  auto output = start_in(folder_path, options);
  if (output) output->guard_ = options.guard;
  return output;
}

Errno<AtomicOutput> AtomicOutput::start_in(const std::filesystem::path& folder_path, const OutputOptions& options) {
  if (auto valid = check_path(folder_path); !valid) return std::unexpected(valid.error());
  auto folder = open_folder(folder_path.empty() ? std::string(".") : folder_path.native());
  if (!folder) return std::unexpected(folder.error());
  if (options.unnamed) {
    const int fd = ::openat(folder->get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, options.mode);
    if (fd >= 0) return AtomicOutput(std::move(*folder), UniqueFd(fd), {}, {}, options.naming);
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return std::unexpected(errno);
  }
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    // With no target known, a custom make receives an empty target name.
    auto temp = files::temp_name(options.naming, {});
    if (!temp) return std::unexpected(temp.error());
    int fd;
    do {
      fd = ::openat(folder->get(), temp->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options.mode);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return AtomicOutput(std::move(*folder), UniqueFd(fd), {}, std::move(*temp), options.naming);
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

Errno<void> AtomicOutput::write(const void* data, std::size_t size) {
  if (done_) return std::unexpected(EBADF);
  return write_all(file_.get(), data, size);
}

// Leaves the file offset alone: after 100 bytes through write, a header can be rewritten at offset
// 0 and the next write still goes to byte 100.
Errno<void> AtomicOutput::write_at(const void* data, std::size_t size, std::uint64_t offset) {
  if (done_) return std::unexpected(EBADF);
  return write_all_at(file_.get(), data, size, offset);
}

// This is the end of the file, gaps included: 10 bytes written at offset 100 of an empty file give
// 110.
Errno<std::uint64_t> AtomicOutput::size() const {
  struct stat facts {};
  if (::fstat(file_.get(), &facts) != 0) return std::unexpected(errno);
  return static_cast<std::uint64_t>(facts.st_size);
}

Errno<void> AtomicOutput::flush(Flush how) {
  if (done_) return std::unexpected(EBADF);
  // Any value other than Data or All syncs nothing and counts as success.
  const int status = how == Flush::Data ? ::fdatasync(file_.get()) : how == Flush::All ? ::fsync(file_.get()) : 0;
  if (status != 0) return std::unexpected(errno);
  return {};
}

Errno<void> AtomicOutput::commit(const CommitOptions& options) {
  // Nothing is discarded here, so the data is kept and commit_as can still follow. A bad name in
  // commit_at, by contrast, ends the output.
  if (name_.empty()) return std::unexpected(EINVAL);  // started without a name: commit_as
  return place(folder_.get(), name_, options);
}

Errno<void> AtomicOutput::commit_as(std::string_view name, const CommitOptions& options) {
  return commit_at(folder_.get(), name, options);
}

// folder_fd may be another folder but has to be on the same file system, since neither a hard link
// nor a rename crosses to another one.
Errno<void> AtomicOutput::commit_at(int folder_fd, std::string_view name, const CommitOptions& options) {
  if (auto valid = check_name(name); !valid) {
    discard();
    return valid;
  }
  return place(folder_fd, std::string(name), options);
}

Errno<void> AtomicOutput::link_temp_name(const std::string& target_name) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    auto temp = files::temp_name(naming_, target_name);
    if (!temp) return std::unexpected(temp.error());
    auto linked = link_unnamed(file_.get(), folder_.get(), *temp);
    if (linked) {
      // Recorded so that discard can unlink the hidden name if the rename after it fails.
      temp_name_ = std::move(*temp);
      return {};
    }
    if (linked.error() != EEXIST) return linked;
  }
  return std::unexpected(EEXIST);
}

// The order matters: owner and mode, then the flush, then the guard, and the name last, so a file
// is complete before it can be seen. Any failure after the first check discards the output, and a
// second commit gets EBADF.
Errno<void> AtomicOutput::place(int target, const std::string& name, const CommitOptions& options) {
  if (done_) return std::unexpected(EBADF);
  // The error comes by value, so errno is read before the close and unlink in discard can change
  // it.
  const auto fail = [this](int error) -> Errno<void> {
    discard();
    return std::unexpected(error);
  };
  const int folder = folder_.get();
  if (options.keep_mode || options.keep_owner) {
    struct stat old {};
    // Only a regular file at the target passes on its owner and mode; with a link or nothing
    // there, the new file keeps its own.
    if (::fstatat(target, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode)) {
      // Owner first: a change of owner clears the set-user-ID and set-group-ID bits.
      if (options.keep_owner && ::fchown(file_.get(), old.st_uid, old.st_gid) != 0) {
        if (errno != EPERM) return fail(errno);
        // A process without the privilege cannot give a file away, so the group alone is tried; -1
        // leaves the owner as it is. EPERM here is accepted too.
        if (::fchown(file_.get(), static_cast<uid_t>(-1), old.st_gid) != 0 && errno != EPERM) return fail(errno);
      }
      // The mask drops the file type and keeps the permission, set-ID and sticky bits: 0100644
      // becomes 0644.
      if (options.keep_mode && ::fchmod(file_.get(), old.st_mode & 07777) != 0) return fail(errno);
    }
  }
  if (auto flushed = flush(options.flush); !flushed) return fail(flushed.error());
  // The last look at the node the rename replaces: what sits there now is what goes.
  if (guard_ != nullptr) {
    if (auto allowed = guard_->check_at(target, name); !allowed) return fail(allowed.error());
  }

  if (temp_name_.empty()) {
    // The unnamed file: linkat places it and never replaces anything; a replacement goes
    // through a hidden name and a rename.
    if (!options.replace) {
      if (auto linked = link_unnamed(file_.get(), target, name); !linked) return fail(linked.error());
    } else {
      if (auto linked = link_temp_name(name); !linked) return fail(linked.error());
      if (::renameat(folder, temp_name_.c_str(), target, name.c_str()) != 0) return fail(errno);
    }
  } else {
    // A named file is closed first: a write error the system reports late surfaces there.
    if (::close(file_.release()) != 0 && errno != EINTR) return fail(errno);
    if (!options.replace) {
      // The kernel checks for the existing name and renames in one step, so no other process can
      // slip a file in between.
      int status = ::renameat2(folder, temp_name_.c_str(), target, name.c_str(), RENAME_NOREPLACE);
      if (status != 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        // File systems without no-replace renames: a hard link fails on an existing name too.
        status = ::linkat(folder, temp_name_.c_str(), target, name.c_str(), 0);
        // After the link the file has two names for a moment; removing the temporary one completes
        // the move.
        if (status == 0) (void)::unlinkat(folder, temp_name_.c_str(), 0);
      }
      if (status != 0) return fail(errno);
    } else if (::renameat(folder, temp_name_.c_str(), target, name.c_str()) != 0) {
      return fail(errno);
    }
  }
  temp_name_.clear();  // the name is the target's now
  file_ = UniqueFd();
  done_ = true;
  // Syncing the folder makes the new name itself last through a crash. The file is already in
  // place, so a failure here does not fail the commit.
  if (options.sync_folder) (void)::fsync(target);
  return {};
}

}  // namespace corvane::files
