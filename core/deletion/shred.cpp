// The shredder. A run first checks the confirmation, then plans every target (links refused,
// only regular files and folders, no pseudo file system, every file writable, every folder
// listable) and only then overwrites anything. Each file is opened once, without following a
// link, and must still be the (device, inode) the plan saw; every pass is written in 64 KiB
// chunks (random passes from libsodium's XChaCha20 under a fresh random key per pass), made
// durable with fdatasync and, when verified, read back after its cached pages were dropped,
// so the comparison sees what the device holds.
#include <fcntl.h>
#include <linux/fiemap.h>
#include <signal.h>
#include <sys/statvfs.h>
#include <linux/fs.h>
#include <openssl/evp.h>
#include <sodium.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <tuple>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "core/deletion/deletion.h"
#include "core/deletion/deletion_internal.h"
#include "core/files/files.h"
#include "core/hashing/hashing.h"
#include "core/util/saturating.h"
#include "core/util/text.h"
#include "core/util/time.h"
#include "core/util/uuid.h"
#include "core/vaults/sodium_init.h"

namespace corvane::deletion {

namespace {

constexpr std::size_t kChunk = detail::kShredChunk;
using detail::PassRandom;
using detail::ShredPass;
using detail::pass_plan;

constexpr std::string_view kMagneticAdvisory =
    "MAGNETIC MEDIA SANITIZATION: Overwrite patterns successfully written and synced to rotational physical tracks.";
constexpr std::string_view kSsdAdvisory =
    "SSD SANITIZATION ADVISORY: Target storage is Solid State media. Logical overwriting leaves potential residual "
    "data in over-provisioned spare blocks and wear-leveled NAND cells. Hardware ATA Secure Erase or NVMe Sanitize "
    "required for high-assurance destruction.";

CoreError io_error(int error_number) { return CoreError::Io(os_error_text(error_number)); }

std::string link_refusal(const std::string& path) {
  return "Target '" + path + "' is a symbolic link; secure deletion never follows links.";
}
std::string changed_refusal(const std::string& path) {
  return "Target '" + path + "' changed since it was checked; it was left untouched.";
}
std::string cannot_open(const std::string& path, int error_number) {
  return "Cannot open '" + path + "' for overwriting (file locked or read-only?): " + os_error_text(error_number);
}
// `noun` is "Target" for a path named in the request, "File" for one found inside a folder.
std::string hard_link_refusal(std::string_view noun, const std::string& path, nlink_t links) {
  return std::string(noun) + " '" + path + "' has " + std::to_string(links) +
         " hard links; shredding it would destroy its content under its other names as well. Nothing was touched.";
}
std::string overlay_refusal(const std::string& path) {
  return "Target '" + path +
         "' is on an overlay file system, whose lower layer keeps the original bytes whatever is written above it; "
         "overwriting cannot destroy them. Nothing was touched.";
}
std::string flag_refusal(std::string_view noun, const std::string& path, int flags) {
  const std::string mark = (flags & FS_IMMUTABLE_FL) != 0 ? "immutable (chattr +i)" : "append-only (chattr +a)";
  if (noun == "Folder") {
    return "Folder '" + path + "' is marked " + mark +
           "; the files in it could be overwritten but never removed. Nothing was touched.";
  }
  return std::string(noun) + " '" + path + "' is marked " + mark +
         "; it can be neither overwritten nor removed. Nothing was touched.";
}

// The folder text and file name of a path; "." (and the bare name in messages) without one.
struct Split {
  std::string folder;  // as written, "" when the path has no folder part
  std::string name;
};
Split split_path(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {"", path};
  return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

// Reads exactly `size` bytes at `offset`; the file ending first is the error text of a short read.
std::expected<void, std::string> read_exact_at(int fd, unsigned char* data, std::size_t size, std::uint64_t offset) {
  auto got = files::read_full_at(fd, data, size, offset);
  if (!got) return std::unexpected(os_error_text(got.error()));
  if (*got < size) return std::unexpected(std::string("failed to fill whole buffer"));
  return {};
}

// fsync of a folder; file systems that cannot sync folders answer EINVAL, which is no fault.
files::Errno<void> sync_folder(int folder_fd) {
  if (::fsync(folder_fd) != 0 && errno != EINVAL) return std::unexpected(errno);
  return {};
}

// SHA-256 of what the descriptor holds from offset 0 to its end.
CoreResult<std::string> sha256_of_fd(int fd, std::vector<unsigned char>& buffer) {
  hashing::EvpHasher sha256(EVP_sha256());
  for (std::uint64_t offset = 0;;) {
    const auto got = files::read_full_at(fd, buffer.data(), buffer.size(), offset);
    if (!got) return std::unexpected(io_error(got.error()));
    sha256.update(buffer.data(), *got);
    offset += *got;
    if (*got < buffer.size()) break;
  }
  return sha256.hex();
}


std::string preview_changed_refusal(const std::string& target, const std::string& differs) {
  return "Target '" + target + "' changed since the preview: '" + differs +
         "' on its path is no longer what the preview saw (moved, replaced or made a link). Nothing of this target "
         "was touched.";
}
std::string moved_refusal(std::string_view noun, const std::string& path, const std::string& folder) {
  return std::string(noun) + " '" + path + "' was left untouched: the folder '" + folder +
         "' on its path is no longer the one the preview saw (moved, replaced or made a link).";
}
std::string open_elsewhere_refusal(std::string_view noun, const std::string& path) {
  return std::string(noun) + " '" + path +
         "' is open in another process, which may be writing to it; a file that is being written cannot be "
         "certified as destroyed. Nothing was touched.";
}
std::string opened_during_refusal(std::string_view noun, const std::string& path) {
  return std::string(noun) + " '" + path +
         "' was opened by another process while it was being overwritten; it was not certified and was left under "
         "its name.";
}
std::string no_space_refusal(std::string_view noun, const std::string& path, std::uint64_t needed,
                             std::uint64_t free_bytes) {
  return std::string(noun) + " '" + path + "' is on storage that writes every overwrite pass to new blocks: a pass "
         "needs " + std::to_string(needed) + " bytes of free space and only " + std::to_string(free_bytes) +
         " are free. Nothing was written.";
}

// A write lease on an open file for as long as the object lives: taken only while no other
// descriptor (of any process) has the file open; an open by another process then waits for
// the lease and marks it broken. The lease-break signal is one whose default is to be
// ignored, so that the notice can never end the program.
class WriteLease {
 public:
  explicit WriteLease(int fd) : fd_(fd) {
    (void)::fcntl(fd_, F_SETSIG, SIGURG);
    if (::fcntl(fd_, F_SETLEASE, F_WRLCK) == 0) {
      taken_ = true;
    } else {
      refused_ = errno == EAGAIN || errno == EBUSY;
    }
  }
  ~WriteLease() {
    if (taken_) (void)::fcntl(fd_, F_SETLEASE, F_UNLCK);
  }
  WriteLease(const WriteLease&) = delete;
  WriteLease& operator=(const WriteLease&) = delete;
  bool taken() const { return taken_; }
  // The lease was refused because someone else has the file open.
  bool refused() const { return refused_; }
  // An open by another process is waiting, or the kernel took the lease away.
  bool broken() const { return ::fcntl(fd_, F_GETLEASE) != F_WRLCK; }

 private:
  int fd_;
  bool taken_ = false;
  bool refused_ = false;
};

// Whether a descriptor other than `own_fd` (in any process that /proc shows) has the file
// open for writing: the check where the file system or the owner allows no lease.
bool open_for_writing_elsewhere(int own_fd) {
  struct stat own {};
  if (::fstat(own_fd, &own) != 0) return false;
  const std::string self = std::to_string(::getpid());
  std::error_code code;
  for (const auto& process : std::filesystem::directory_iterator("/proc", code)) {
    const std::string pid = process.path().filename();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code listing;
    for (const auto& entry : std::filesystem::directory_iterator(process.path() / "fd", listing)) {
      const std::string number = entry.path().filename();
      if (pid == self && number == std::to_string(own_fd)) continue;
      struct stat facts {};
      if (::stat(entry.path().c_str(), &facts) != 0 || facts.st_dev != own.st_dev || facts.st_ino != own.st_ino)
        continue;
      std::string info;
      if (FILE* stream = std::fopen((process.path() / "fdinfo" / number).c_str(), "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, stream) != nullptr) info += line;
        std::fclose(stream);
      }
      const std::size_t at = info.find("flags:");
      if (at == std::string::npos) return true;  // unreadable: counted as a writer
      const unsigned long flags = std::strtoul(info.c_str() + at + 6, nullptr, 8);
      if ((flags & O_ACCMODE) != O_RDONLY) return true;
    }
  }
  return false;
}

// The allocated ranges (start, length) of the first `size` bytes of a file, from SEEK_DATA and
// SEEK_HOLE; the whole file as one range where the file system does not tell.
files::Errno<std::vector<std::pair<std::uint64_t, std::uint64_t>>> data_ranges(int fd, std::uint64_t size) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  std::uint64_t offset = 0;
  while (offset < size) {
    const off_t data = ::lseek(fd, static_cast<off_t>(offset), SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // only a hole is left
      if (errno == EINVAL || errno == EOPNOTSUPP) return std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, size}};
      return std::unexpected(errno);
    }
    if (static_cast<std::uint64_t>(data) >= size) break;
    off_t hole = ::lseek(fd, data, SEEK_HOLE);
    if (hole < 0) return std::unexpected(errno);
    const std::uint64_t end = std::min<std::uint64_t>(static_cast<std::uint64_t>(hole), size);
    out.emplace_back(static_cast<std::uint64_t>(data), end - static_cast<std::uint64_t>(data));
    offset = end;
  }
  return out;
}

// The ranges cut to the first `limit` bytes.
std::vector<std::pair<std::uint64_t, std::uint64_t>> clipped(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges,
                                                             std::uint64_t limit) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  for (const auto& [start, length] : ranges) {
    if (start >= limit) break;
    out.emplace_back(start, std::min(length, limit - start));
  }
  return out;
}
std::uint64_t bytes_within(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges, std::uint64_t limit) {
  std::uint64_t total = 0;
  for (const auto& [start, length] : clipped(ranges, limit)) total += length;
  return total;
}

// Whether two block maps place every byte at the same physical address.
bool same_placement(const std::vector<FileExtent>& before, const std::vector<FileExtent>& after) {
  const auto placement = [](const std::vector<FileExtent>& extents) {
    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> out;
    for (const FileExtent& extent : extents) {
      // Adjacent extents that continue one another are one placement, however they are split.
      if (!out.empty()) {
        auto& [logical, physical, length] = out.back();
        if (logical + length == extent.logical && physical + length == extent.physical) {
          length += extent.length;
          continue;
        }
      }
      out.emplace_back(extent.logical, extent.physical, extent.length);
    }
    return out;
  };
  return placement(before) == placement(after);
}

// One planned file: where it is and what it was when the plan looked at it.
struct PlannedFile {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  std::string_view noun = "Target";  // "File" when found inside a folder target
  detail::FolderChain folder;        // the folder that holds it, as reached from "/"
  std::string name;                  // its name there
  std::string copy_on_write_fs;      // the file system's type when it writes every pass elsewhere
};

// A folder to remove once emptied: its parent as reached from "/" and its name there.
struct PlannedFolder {
  std::string path;
  detail::FolderChain parent;
  std::string name;
};

struct PlannedTarget {
  std::string path;
  bool is_folder = false;
  dev_t device = 0;
  ino_t inode = 0;
  detail::ResolvedTarget resolved;
  std::vector<PlannedFile> files;        // the target itself for a file
  std::vector<PlannedFolder> folders;    // sub-folders in collection order, then the target itself
};

struct ShredSettings {
  ShreddingAlgorithm algorithm;
  SanitizationMediaType medium;
  bool verify;
  bool rename;
};

// Overwrites, cuts, renames, unlinks and certifies one planned file.
CoreResult<DeletionCertificate> shred_planned_file(const PlannedFile& file, const ShredSettings& settings,
                                                   const DeletionEnvironment& environment, ShredProgress& progress) {
  const std::string& path = file.path;
  const Split split{split_path(path).folder, file.name};
  // Reached from "/" again, folder by folder, never through a link: a folder on the way that
  // was moved, replaced or made a link since the plan stops this file before it is opened.
  auto reached = detail::open_chain(file.folder);
  if (!reached) return std::unexpected(CoreError::Validation(moved_refusal(file.noun, path, reached.error().folder)));
  const files::UniqueFd folder = std::move(*reached);
  struct stat facts {};
  if (::fstatat(folder.get(), split.name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(CoreError::NotFound("File to shred not found: " + path));
  if (S_ISLNK(facts.st_mode)) return std::unexpected(CoreError::Validation(link_refusal(path)));
  if (S_ISDIR(facts.st_mode)) return std::unexpected(CoreError::Validation("Target is a directory: " + path));

  int raw = ::openat(folder.get(), split.name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (raw < 0) {
    if (errno == ELOOP) return std::unexpected(CoreError::Validation(link_refusal(path)));
    if (errno == ENOENT) return std::unexpected(CoreError::NotFound("File to shred not found: " + path));
    return std::unexpected(CoreError::Io(cannot_open(path, errno)));
  }
  const files::UniqueFd fd(raw);
  if (::fstat(fd.get(), &facts) != 0) return std::unexpected(io_error(errno));
  if (!S_ISREG(facts.st_mode) || facts.st_dev != file.device || facts.st_ino != file.inode)
    return std::unexpected(CoreError::Validation(changed_refusal(path)));
  // A name added since the plan looked: overwriting would destroy the content under it too.
  if (facts.st_nlink > 1) return std::unexpected(CoreError::Validation(hard_link_refusal(file.noun, path, facts.st_nlink)));
  if (auto blocking = files::clear_nonblocking(fd.get()); !blocking) return std::unexpected(io_error(blocking.error()));

  // No other process may hold the file open while it is overwritten: a writer's bytes could
  // land after a pass and survive the run. The write lease is refused while anyone else has
  // the file open, and opens by others wait for it to be released.
  WriteLease lease(fd.get());
  if (!lease.taken() && open_for_writing_elsewhere(fd.get()))
    return std::unexpected(CoreError::Validation(open_elsewhere_refusal(file.noun, path)));

  std::vector<unsigned char> buffer(kChunk, 0);
  auto sha256 = sha256_of_fd(fd.get(), buffer);
  if (!sha256) return std::unexpected(std::move(sha256.error()));
  if (::fstat(fd.get(), &facts) != 0) return std::unexpected(io_error(errno));
  const auto size = static_cast<std::uint64_t>(facts.st_size);

  OverwriteFacts storage;
  storage.copy_on_write_fs = file.copy_on_write_fs;
  const std::optional<std::vector<FileExtent>> extents_before =
      environment.extents ? environment.extents(fd.get()) : std::nullopt;
  if (extents_before) {
    for (const FileExtent& extent : *extents_before) {
      if ((extent.flags & FIEMAP_EXTENT_SHARED) != 0) storage.shared_extents = true;
      // Compressed or unplaced data is not where a pass will write: not overwritten in place.
      if ((extent.flags & (FIEMAP_EXTENT_ENCODED | FIEMAP_EXTENT_UNKNOWN)) != 0) storage.moved_extents = true;
    }
  }
  // Holes hold no data: only the allocated ranges are overwritten, so a sparse file never
  // makes the storage allocate (and run out of) space for bytes it never held.
  auto ranges = data_ranges(fd.get(), size);
  if (!ranges) return std::unexpected(io_error(ranges.error()));
  std::uint64_t data_bytes = 0;
  for (const auto& [start, length] : *ranges) data_bytes += length;
  storage.hole_bytes = size - data_bytes;

  const std::vector<ShredPass> plan = pass_plan(settings.algorithm, size);
  // Where every pass is written to new blocks, each needs free space for the file's data
  // before it starts; refused up front rather than leaving the storage full.
  if (!storage.copy_on_write_fs.empty() || storage.shared_extents) {
    std::uint64_t widest = 0;
    for (const ShredPass& pass : plan) widest = std::max(widest, bytes_within(*ranges, pass.length));
    struct statvfs space {};
    if (widest > 0 && ::fstatvfs(fd.get(), &space) == 0) {
      const std::uint64_t free_bytes = util::saturating_mul(static_cast<std::uint64_t>(space.f_bavail),
                                                            static_cast<std::uint64_t>(space.f_frsize));
      if (free_bytes < widest)
        return std::unexpected(CoreError::Io(no_space_refusal(file.noun, path, widest, free_bytes)));
    }
  }

  const bool verified = settings.verify && data_bytes > 0;
  std::vector<unsigned char> readback(settings.verify ? kChunk : 0);
  progress.destruction_started = true;
  std::size_t pass_number = 0;
  for (const ShredPass& pass : plan) {
    ++pass_number;
    hashing::Blake3Hasher written;
    std::optional<PassRandom> random;
    if (pass.random) random.emplace();
    if (!pass.random) std::memset(buffer.data(), pass.fill, buffer.size());
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> pass_ranges = clipped(*ranges, pass.length);
    for (const auto& [start, length] : pass_ranges) {
      for (std::uint64_t offset = start; offset < start + length;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(start + length - offset, kChunk));
        if (random) random->fill(buffer.data(), n);
        if (auto wrote = files::write_all_at(fd.get(), buffer.data(), n, offset); !wrote)
          return std::unexpected(io_error(wrote.error()));
        if (settings.verify) written.update(buffer.data(), n);
        offset += n;
      }
    }
    if (::fdatasync(fd.get()) != 0) return std::unexpected(io_error(errno));
    if (settings.verify && !pass_ranges.empty()) {
      // The pass's pages are clean after fdatasync; dropping them makes the reads go to the
      // device instead of answering from the cache that was just written.
      (void)::posix_fadvise(fd.get(), 0, static_cast<off_t>(pass.length), POSIX_FADV_DONTNEED);
      hashing::Blake3Hasher read_back;
      for (const auto& [start, length] : pass_ranges) {
        for (std::uint64_t offset = start; offset < start + length;) {
          const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(start + length - offset, kChunk));
          if (auto got = read_exact_at(fd.get(), readback.data(), n, offset); !got)
            return std::unexpected(CoreError::Io(got.error()));
          read_back.update(readback.data(), n);
          offset += n;
        }
      }
      if (read_back.hex() != written.hex()) {
        return std::unexpected(CoreError::Io("Verification read-back failed on pass " + std::to_string(pass_number) +
                                             " for '" + path +
                                             "': on-disk bytes do not match the written pattern. The file was NOT "
                                             "deleted."));
      }
    }
  }
  sodium_memzero(buffer.data(), buffer.size());
  // Another process that opened the file meanwhile may have written after a pass: the file
  // stays (overwritten, under its name) and is not certified.
  if (lease.taken() ? lease.broken() : open_for_writing_elsewhere(fd.get()))
    return std::unexpected(CoreError::Io(opened_during_refusal(file.noun, path)));
  if (extents_before && !storage.moved_extents && environment.extents) {
    // The block map after the passes: blocks that moved were written elsewhere, not over.
    const auto extents_after = environment.extents(fd.get());
    if (extents_after && !same_placement(*extents_before, *extents_after)) storage.moved_extents = true;
  }
  if (::ftruncate(fd.get(), 0) != 0) return std::unexpected(io_error(errno));
  if (::fsync(fd.get()) != 0) return std::unexpected(io_error(errno));

  std::string current = split.name;
  if (settings.rename) {
    const std::string temporary = shred_temporary_name();
    // The new name is placed as every output is, through the output guard (nothing but an
    // absent node or another regular file may sit there, never the file itself), and the
    // rename never replaces anything; a failed rename leaves the file under its own name.
    bool free_name = false;
    if (auto guard = files::OutputGuard::make(util::join(file.folder.text(), temporary))) {
      struct stat own {};
      if (::fstat(fd.get(), &own) == 0) guard->add_source(files::FileIdentity{own.st_dev, own.st_ino});
      free_name = guard->check_at(folder.get(), temporary).has_value();
    }
    if (free_name &&
        ::renameat2(folder.get(), split.name.c_str(), folder.get(), temporary.c_str(), RENAME_NOREPLACE) == 0) {
      current = temporary;
      if (auto synced = sync_folder(folder.get()); !synced) return std::unexpected(io_error(synced.error()));
    }
  }
  const std::string current_path = split.folder.empty() ? current : util::join(split.folder, current);
  if (::unlinkat(folder.get(), current.c_str(), 0) != 0) {
    return std::unexpected(CoreError::Io("Overwrite completed but unlinking '" + current_path +
                                         "' failed: " + os_error_text(errno)));
  }
  if (auto synced = sync_folder(folder.get()); !synced) return std::unexpected(io_error(synced.error()));
  struct stat left {};
  if (::fstatat(folder.get(), current.c_str(), &left, AT_SYMLINK_NOFOLLOW) == 0 ||
      ::fstatat(folder.get(), split.name.c_str(), &left, AT_SYMLINK_NOFOLLOW) == 0) {
    return std::unexpected(CoreError::Io("File '" + path + "' still exists after unlink"));
  }
  return build_deletion_certificate(path, size, *sha256, settings.algorithm, static_cast<std::uint32_t>(plan.size()),
                                    settings.medium, std::string(kCertificateOperator), verified, storage);
}

// Emptied folders go deepest first (a stable sort keeps collection order among equals), the
// root last, each removed through its parent reached from "/" as planned; a folder that is not
// empty, cannot be removed or is no longer reached the planned way stays, without a word.
void remove_emptied_directories(std::vector<PlannedFolder> folders) {
  if (folders.empty()) return;
  PlannedFolder root = std::move(folders.back());
  folders.pop_back();
  std::stable_sort(folders.begin(), folders.end(), [](const PlannedFolder& a, const PlannedFolder& b) {
    return a.parent.names.size() > b.parent.names.size();
  });
  folders.push_back(std::move(root));
  for (const PlannedFolder& folder : folders) {
    auto parent = detail::open_chain(folder.parent);
    if (!parent) continue;
    (void)::unlinkat(parent->get(), folder.name.c_str(), AT_REMOVEDIR);
    if (&folder == &folders.back()) (void)sync_folder(parent->get());
  }
}

// Write access as the system would judge an open for writing (a read-only mount, an immutable
// file), without opening anything.
std::optional<int> not_writable(const std::string& path) {
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0) return std::nullopt;
  return errno;
}

// The inode flags that make an overwrite or an unlink fail (append-only, immutable), 0 where
// the file system keeps none; the errno when the file or folder cannot even be opened to read.
files::Errno<int> blocking_flags(const std::string& path, bool folder) {
  const int raw = ::open(path.c_str(),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
  if (raw < 0) return std::unexpected(errno);
  const files::UniqueFd fd(raw);
  int flags = 0;
  if (::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return 0;
  return flags & (FS_APPEND_FL | FS_IMMUTABLE_FL);
}

// One file the plan would overwrite: not another name for a protected entry, no other hard
// link, no flag that stops the overwrite or the unlink, writable.
CoreResult<void> check_planned_file(std::string_view noun, const std::string& path, const struct stat& facts,
                                    const ProtectedIdentities& identities) {
  if (auto match = identities.find(facts.st_dev, facts.st_ino))
    return std::unexpected(CoreError::Validation(protected_alias_refusal(noun, path, *match)));
  if (facts.st_nlink > 1) return std::unexpected(CoreError::Validation(hard_link_refusal(noun, path, facts.st_nlink)));
  auto flags = blocking_flags(path, false);
  if (!flags) return std::unexpected(CoreError::Io(cannot_open(path, flags.error())));
  if (*flags != 0) return std::unexpected(CoreError::Validation(flag_refusal(noun, path, *flags)));
  if (auto error = not_writable(path)) return std::unexpected(CoreError::Io(cannot_open(path, *error)));
  return {};
}

// A folder the plan would unlink files from (and remove once empty): no append-only or
// immutable flag, which would let the files be overwritten and then keep them.
CoreResult<void> check_planned_folder(const std::string& path, std::set<std::string>& checked) {
  if (!checked.insert(detail::absolute_normal(path)).second) return {};
  auto flags = blocking_flags(path, true);
  if (!flags) return std::unexpected(CoreError::Io("Cannot read directory '" + path + "': " + os_error_text(flags.error())));
  if (*flags != 0) return std::unexpected(CoreError::Validation(flag_refusal("Folder", path, *flags)));
  return {};
}

// Every target looked at, nothing touched. A target whose metadata cannot be read is left
// out in silence (it still counts in the phrase).
CoreResult<std::vector<PlannedTarget>> plan_targets(const std::vector<std::string>& targets,
                                                    const DeletionEnvironment& environment) {
  std::vector<PlannedTarget> plan;
  // A file named twice (as a target and inside a folder target) is shredded once.
  std::set<std::string> seen;
  std::set<std::string> folders_checked;
  const std::vector<storage::MountEntry> mounts = storage::read_mountinfo();
  const ProtectedIdentities identities = ProtectedIdentities::of(environment.protected_paths);
  for (const std::string& target : targets) {
    if (auto checked = files::check_path(target); !checked) return std::unexpected(CoreError::from_errno(checked.error()));
    struct stat facts {};
    if (detail::look_no_follow(target, facts) != 0) continue;
    if (S_ISLNK(facts.st_mode)) return std::unexpected(CoreError::Validation(link_refusal(target)));
    if (!S_ISREG(facts.st_mode) && !S_ISDIR(facts.st_mode)) {
      return std::unexpected(CoreError::Validation("Target '" + target +
                                                   "' is not a regular file or folder; only regular files are "
                                                   "shredded."));
    }
    const detail::FsFacts fs = detail::fs_facts_at(AT_FDCWD, target.c_str(), mounts);
    if (fs.kind == detail::FsKind::Pseudo) {
      return std::unexpected(CoreError::Validation("Target '" + target + "' is on a " + fs.type +
                                                   " file system, whose files are kernel state; it is never "
                                                   "shredded."));
    }
    if (fs.kind == detail::FsKind::Overlay) return std::unexpected(CoreError::Validation(overlay_refusal(target)));
    // Resolved once; what the preview resolved for the same text must still be what this
    // resolution reaches, folder by folder from "/", and the object itself.
    auto resolved = detail::resolve_target(target);
    if (!resolved) continue;  // gone since it was looked at: as a missing target
    if (environment.previews) {
      if (auto previewed = environment.previews->recalled(target)) {
        if (auto differs = detail::first_difference(*previewed, *resolved))
          return std::unexpected(CoreError::Validation(preview_changed_refusal(target, *differs)));
      }
    }
    const std::string copy_on_write = fs.kind == detail::FsKind::CopyOnWrite ? fs.type : std::string();
    PlannedTarget planned;
    planned.path = target;
    planned.is_folder = S_ISDIR(facts.st_mode);
    planned.device = facts.st_dev;
    planned.inode = facts.st_ino;
    planned.resolved = *resolved;
    if (!planned.is_folder) {
      if (auto checked = check_planned_file("Target", target, facts, identities); !checked)
        return std::unexpected(std::move(checked.error()));
      const std::string folder = split_path(target).folder;
      if (auto checked = check_planned_folder(folder.empty() ? "." : folder, folders_checked); !checked)
        return std::unexpected(std::move(checked.error()));
      if (seen.insert(detail::absolute_normal(target)).second)
        planned.files.push_back(
            {target, facts.st_dev, facts.st_ino, "Target", resolved->folder, resolved->name, copy_on_write});
    } else {
      if (auto inner = protected_folder_inside(target, environment.protected_paths)) {
        return std::unexpected(CoreError::Validation("CRITICAL REFUSAL: Target '" + *inner +
                                                     "' is a protected system directory. Refusing destructive "
                                                     "deletion."));
      }
      std::optional<std::string> root_error;
      detail::TreeScan scan = detail::scan_tree(target, mounts, root_error);
      if (root_error) return std::unexpected(CoreError::Io("Cannot read directory '" + target + "': " + *root_error));
      for (const detail::SkippedEntry& skipped : scan.skipped) {
        if (skipped.why == detail::SkippedEntry::Why::Unreadable && skipped.folder)
          return std::unexpected(CoreError::Io("Cannot read directory '" + skipped.path + "': " + skipped.cause));
      }
      if (auto checked = check_planned_folder(target, folders_checked); !checked)
        return std::unexpected(std::move(checked.error()));
      for (const std::string& folder : scan.folders) {
        if (auto checked = check_planned_folder(folder, folders_checked); !checked)
          return std::unexpected(std::move(checked.error()));
      }
      // Every folder below the target as reached from "/" through the resolved target, each
      // walked once and kept by its path below the target.
      detail::FolderChain root = resolved->folder;
      root.names.push_back(resolved->name);
      root.identities.push_back(resolved->identity);
      std::map<std::vector<std::string>, detail::FolderChain> chains{{{}, root}};
      const auto chain_of = [&](const std::vector<std::string>& below,
                                const std::string& shown) -> CoreResult<detail::FolderChain> {
        if (auto known = chains.find(below); known != chains.end()) return known->second;
        auto extended = detail::extend_chain(root, below);
        if (!extended) return std::unexpected(CoreError::Validation(moved_refusal("File", shown, extended.error().folder)));
        chains.emplace(below, *extended);
        return *extended;
      };
      const auto below_target = [&](const std::string& path) {
        std::vector<std::string> names;
        std::string_view rest = std::string_view(path).substr(std::min(path.size(), target.size()));
        while (!rest.empty()) {
          const std::size_t slash = rest.find('/');
          const std::string_view piece = rest.substr(0, slash);
          if (!piece.empty()) names.emplace_back(piece);
          if (slash == std::string_view::npos) break;
          rest.remove_prefix(slash + 1);
        }
        return names;
      };
      for (detail::TreeFile& file : scan.files) {
        struct stat file_facts {};
        file_facts.st_dev = file.device;
        file_facts.st_ino = file.inode;
        file_facts.st_nlink = file.links;
        if (auto checked = check_planned_file("File", file.path, file_facts, identities); !checked)
          return std::unexpected(std::move(checked.error()));
        if (!seen.insert(detail::absolute_normal(file.path)).second) continue;
        std::vector<std::string> names = below_target(file.path);
        if (names.empty()) continue;
        std::string name = std::move(names.back());
        names.pop_back();
        auto folder = chain_of(names, file.path);
        if (!folder) return std::unexpected(std::move(folder.error()));
        planned.files.push_back({std::move(file.path), file.device, file.inode, "File", std::move(*folder),
                                 std::move(name), copy_on_write});
      }
      for (std::string& folder_path : scan.folders) {
        std::vector<std::string> names = below_target(folder_path);
        if (names.empty()) continue;
        std::string name = std::move(names.back());
        names.pop_back();
        auto parent = chain_of(names, folder_path);
        if (!parent) return std::unexpected(std::move(parent.error()));
        planned.folders.push_back({std::move(folder_path), std::move(*parent), std::move(name)});
      }
      planned.folders.push_back({target, resolved->folder, resolved->name});
    }
    plan.push_back(std::move(planned));
  }
  return plan;
}

}  // namespace

namespace detail {

std::vector<ShredPass> pass_plan(ShreddingAlgorithm algorithm, std::uint64_t size) {
  const auto fixed = [size](unsigned char byte) { return ShredPass{false, byte, size}; };
  const ShredPass random{true, 0, size};
  switch (algorithm) {
    case ShreddingAlgorithm::ZeroOverwrite:
      return {fixed(0x00)};
    case ShreddingAlgorithm::Nist80088Clear:
      return {random};
    case ShreddingAlgorithm::Dod522022M:
      return {fixed(0x00), fixed(0xFF), random};
    case ShreddingAlgorithm::GutmannLite:
      return {random, fixed(0x55), fixed(0xAA), fixed(0x92), fixed(0x49), fixed(0x24), random};
    case ShreddingAlgorithm::CryptographicErasure:
      break;
  }
  return {ShredPass{true, 0, std::min<std::uint64_t>(size, kShredChunk)}};
}

static_assert(crypto_stream_xchacha20_KEYBYTES == 32);

PassRandom::PassRandom() {
  vaults::ensure_sodium();  // no secure random source ends the process: nothing random can be written
  randombytes_buf(key_.data(), key_.size());
}

PassRandom::~PassRandom() { sodium_memzero(key_.data(), key_.size()); }

void PassRandom::fill(unsigned char* out, std::size_t size) {
  std::array<unsigned char, crypto_stream_xchacha20_NONCEBYTES> nonce{};
  const std::uint64_t number = chunk_++;
  for (std::size_t i = 0; i < 8; ++i) nonce[i] = static_cast<unsigned char>(number >> (8 * i));
  crypto_stream_xchacha20(out, size, nonce.data(), key_.data());
}

}  // namespace detail

std::string shred_temporary_name() {
  const std::string id = util::Uuid::generate_v4().to_string();
  std::string hex;
  for (char c : id) {
    if (c != '-') hex.push_back(c);
  }
  return "qrv_shred_" + hex + ".tmp";
}

CoreResult<std::string> sha256_file_hex(const std::string& path) {
  auto file = files::RegularFile::open(path, files::OpenOptions{.no_follow = true});
  if (!file) return std::unexpected(CoreError::Io(file.error()));
  std::vector<unsigned char> buffer(kChunk);
  return sha256_of_fd(file->fd(), buffer);
}

CoreResult<void> check_shred_confirmation(const SecureDeletionOptions& options, const ProtectedPaths& protected_paths) {
  if (!options.two_stage_confirmed) {
    return std::unexpected(
        CoreError::Validation("Execution safety violation: Two-stage confirmation is required before shredding data"));
  }
  if (options.targets.empty()) return std::unexpected(CoreError::Validation("No targets specified for deletion"));
  const ProtectedIdentities identities = ProtectedIdentities::of(protected_paths);
  for (const std::string& target : options.targets) {
    // By its text first; another name for a protected entry says which one it is.
    if (is_protected_system_path(target, protected_paths, ProtectedIdentities{})) {
      return std::unexpected(CoreError::Validation("CRITICAL REFUSAL: Target '" + util::lossy_utf8(target) +
                                                   "' is a protected system directory. Refusing destructive "
                                                   "deletion."));
    }
    if (auto match = identities.alias_of(target))
      return std::unexpected(CoreError::Validation(protected_alias_refusal("Target", target, *match)));
  }
  const std::string expected = confirmation_phrase(options.targets.size());
  std::string normalised;
  for (std::string_view piece : util::split_unicode_space(options.confirmation_token)) {
    if (!normalised.empty()) normalised += ' ';
    normalised += piece;
  }
  const std::string folded = util::ascii_lower(normalised);
  if (folded == util::ascii_lower(expected) || folded == "confirmed") return {};
  return std::unexpected(CoreError::Validation("Confirmation phrase mismatch: type exactly \"" + expected +
                                               "\" to authorise shredding " + std::to_string(options.targets.size()) +
                                               " target(s)."));
}

CoreResult<SecureDeletionResult> execute_secure_deletion_job(const SecureDeletionOptions& options,
                                                             const DeletionEnvironment& environment,
                                                             ShredProgress& progress) {
  const auto started = std::chrono::steady_clock::now();
  progress = ShredProgress{};
  if (auto confirmed = check_shred_confirmation(options, environment.protected_paths); !confirmed)
    return std::unexpected(std::move(confirmed.error()));
  auto plan = plan_targets(options.targets, environment);
  if (!plan) return std::unexpected(std::move(plan.error()));

  const ShredSettings settings{options.algorithm, options.media_type, options.verify_passes,
                               options.rename_before_delete};
  for (const PlannedTarget& target : *plan) {
    // Looked at again just before it is touched: still the same kind, still not a link.
    struct stat facts {};
    if (detail::look_no_follow(target.path, facts) != 0) {
      if (target.is_folder) return std::unexpected(CoreError::NotFound("File to shred not found: " + target.path));
    } else if (S_ISLNK(facts.st_mode)) {
      return std::unexpected(CoreError::Validation(link_refusal(target.path)));
    } else if (S_ISDIR(facts.st_mode) != target.is_folder || facts.st_dev != target.device ||
               facts.st_ino != target.inode) {
      return std::unexpected(CoreError::Validation(changed_refusal(target.path)));
    }
    for (const PlannedFile& file : target.files) {
      auto certificate = shred_planned_file(file, settings, environment, progress);
      if (!certificate) return std::unexpected(std::move(certificate.error()));
      progress.bytes_shredded = util::saturating_add(progress.bytes_shredded, certificate->file_size_bytes);
      progress.certificates.push_back(std::move(*certificate));
    }
    if (target.is_folder) remove_emptied_directories(target.folders);
  }

  SecureDeletionResult result;
  result.success = true;
  result.certificates = progress.certificates;
  result.files_shredded = result.certificates.size();
  result.total_bytes_shredded = progress.bytes_shredded;
  result.message = "Successfully shredded " + std::to_string(result.files_shredded) + " files (" +
                   std::to_string(progress.bytes_shredded) + " bytes)";
  if (options.media_type == SanitizationMediaType::MagneticHdd) result.media_advisories.emplace_back(kMagneticAdvisory);
  if (options.media_type == SanitizationMediaType::SolidStateDriveSsd) result.media_advisories.emplace_back(kSsdAdvisory);
  result.duration_ms = util::elapsed_ms(started);
  return result;
}

}  // namespace corvane::deletion
