// Disk acquisition: guards, fresh start or resume, the copy loop with its checkpoints.
#include "core/recovery/acquisition.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "core/files/files.h"
#include "core/hashing/hashing.h"
#include "core/records/recovery_records.h"
#include "core/storage/device_source.h"
#include "core/util/text.h"
#include "core/util/time.h"

namespace corvane::recovery {

namespace {

namespace fs = std::filesystem;

// A checkpoint file is a few hundred bytes; anything much larger is not one of ours.
constexpr std::size_t kCheckpointReadLimit = 64 * 1024;

using util::equal_ignoring_ascii_case;

// The checkpoint at `path` when it is a regular file holding a whole, well-formed record.
std::optional<DiskAcquisitionCheckpoint> read_checkpoint(const std::string& path) {
  auto file = files::RegularFile::open(path, {.no_follow = true});
  if (!file) return std::nullopt;
  std::string text;
  std::array<char, 4096> chunk{};
  for (;;) {
    const ssize_t n = file->read_some(chunk.data(), chunk.size());
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(chunk.data(), static_cast<std::size_t>(n));
    if (text.size() > kCheckpointReadLimit) return std::nullopt;
  }
  auto read = records::read_json_text<DiskAcquisitionCheckpoint>(text, {.reject_repeated_keys = true});
  if (!read) return std::nullopt;
  return std::move(*read);
}

// Replaces the checkpoint by a temporary file and a rename; failures are the caller's to ignore.
files::Errno<void> write_checkpoint(const std::string& path, const DiskAcquisitionCheckpoint& checkpoint) {
  const std::string text = records::json_text(checkpoint, {.indented = true});
  auto output = files::AtomicOutput::create(path);
  if (!output) return std::unexpected(output.error());
  if (auto written = output->write(text.data(), text.size()); !written) return written;
  return output->commit(files::CommitOptions{.replace = true, .flush = files::Flush::Data});
}

// Removes the checkpoint beside a finished image unless it belongs to another image (disk.img
// and disk.raw in one folder share the name).
void remove_checkpoint(const std::string& path, const std::string& destination) {
  struct stat facts {};
  if (::lstat(path.c_str(), &facts) != 0 || !S_ISREG(facts.st_mode)) return;
  if (auto other = read_checkpoint(path); other && other->destination_path != destination) return;
  (void)::unlink(path.c_str());
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat fa {}, fb {};
  if (::stat(a.c_str(), &fa) != 0 || ::stat(b.c_str(), &fb) != 0) return false;
  return fa.st_dev == fb.st_dev && fa.st_ino == fb.st_ino;
}

bool same_path(const std::string& normalized_source, const std::string& destination, const std::string& trimmed) {
  if (fs::path(normalized_source) == fs::path(destination)) return true;
  if (equal_ignoring_ascii_case(normalized_source, trimmed)) return true;
  std::error_code e1, e2;
  const fs::path a = fs::canonical(normalized_source, e1);
  const fs::path b = fs::canonical(destination, e2);
  if (!e1 && !e2 && a == b) return true;
  // A second name of the same file (a hard link) is the same image as well.
  return same_file(normalized_source, destination);
}

std::string device_destination_text(const std::string& destination) {
  return fmt::format(
      "Destination {} is a device or special file, not an image file. Choose an image file name with Save As... "
      "(e.g. evidence_disk.raw).",
      destination);
}

}  // namespace

std::string checkpoint_path_for(std::string_view destination) {
  const auto slash = destination.rfind('/');
  const std::size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
  const auto dot = destination.rfind('.');
  if (dot == std::string_view::npos || dot <= name_start) return std::string(destination) + ".raw.checkpoint.json";
  return std::string(destination.substr(0, dot)) + ".raw.checkpoint.json";
}

std::uint64_t effective_block_size(std::uint64_t requested, bool raw_device) {
  if (requested == 0) return kDefaultReadBlock;
  if (!raw_device) return requested;
  if (requested <= storage::kRawDeviceAlignment) return storage::kRawDeviceAlignment;
  return requested - requested % storage::kRawDeviceAlignment;
}

bool same_volume_letter(std::string_view normalized_source, std::string_view trimmed_destination) {
  if (normalized_source.size() != 6 || !normalized_source.starts_with("\\\\.\\") || normalized_source[5] != ':') {
    return false;
  }
  const char letter = normalized_source[4];
  const auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (!is_letter(letter) || trimmed_destination.size() < 2 || trimmed_destination[1] != ':') return false;
  return equal_ignoring_ascii_case(std::string_view(&letter, 1), trimmed_destination.substr(0, 1));
}

CoreResult<DiskAcquisitionResult> acquire_disk_image_job(const DiskAcquisitionOptions& options, std::stop_token token,
                                                         const AcquisitionProgress& progress) {
  const auto started = std::chrono::steady_clock::now();
  const std::string& destination = options.destination_path;
  const std::string trimmed(util::trim_unicode_space(destination));
  if (trimmed.empty()) return std::unexpected(CoreError::Validation("A destination image file path is required."));
  if (!files::check_path(destination) || !files::check_path(options.source_path)) {
    return std::unexpected(CoreError::from_errno(EINVAL));
  }
  if (std::error_code ignored; fs::is_directory(destination, ignored)) {
    return std::unexpected(CoreError::Validation(fmt::format(
        "Destination {} is a folder. Choose an image file name with Save As... (e.g. evidence_disk.raw).",
        destination)));
  }
  const std::string normalized_source = storage::normalize_device_path(options.source_path);
  if (same_path(normalized_source, destination, trimmed)) {
    return std::unexpected(CoreError::SecurityValidation("Source media and destination image cannot be the exact same path."));
  }
  if (same_volume_letter(normalized_source, trimmed)) {
    return std::unexpected(CoreError::SameDeviceForbidden(normalized_source, trimmed));
  }
  // Writing an image onto a device would overwrite that disk.
  if (storage::is_raw_device_path(trimmed)) return std::unexpected(CoreError::Validation(device_destination_text(destination)));
  if (struct stat facts {}; ::stat(destination.c_str(), &facts) == 0 && !S_ISREG(facts.st_mode)) {
    return std::unexpected(CoreError::Validation(device_destination_text(destination)));
  }
  if (options.block_size_bytes > kMaxBlockSize) {
    return std::unexpected(CoreError::Validation(fmt::format(
        "Block size {} bytes is too large: a read may be at most {} bytes (64 MiB).", options.block_size_bytes,
        kMaxBlockSize)));
  }

  auto opened = storage::open_source_read_only(options.source_path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const int source = opened->file.get();
  const std::uint64_t length = opened->length;
  const bool raw = opened->is_raw_device;
  if (auto refused = refuse_destination_on_source_disk(*opened, destination, normalized_source, trimmed); !refused) {
    return std::unexpected(std::move(refused.error()));
  }

  if (const fs::path parent = fs::path(destination).parent_path(); !parent.empty()) {
    std::error_code made;
    fs::create_directories(parent, made);
    if (made) return std::unexpected(CoreError::Io("Failed to create destination directory: " + os_error_text(made)));
  }

  const std::uint64_t block = effective_block_size(options.block_size_bytes, raw);
  const std::string checkpoint_path = checkpoint_path_for(destination);
  hashing::Blake3Hasher blake3;
  hashing::EvpHasher sha256(EVP_sha256());
  std::vector<std::uint8_t> buffer(block);
  std::uint64_t done = 0;
  files::UniqueFd image;

  // Resume only from a checkpoint of this very acquisition whose count the image still holds.
  std::optional<std::uint64_t> resume_at;
  if (options.enable_checkpointing) {
    if (auto checkpoint = read_checkpoint(checkpoint_path)) {
      struct stat facts {};
      const bool matches = storage::normalize_device_path(checkpoint->source_path) == normalized_source &&
                           checkpoint->destination_path == destination && checkpoint->total_bytes == length &&
                           (length == 0 || checkpoint->bytes_completed <= length);
      if (matches && ::lstat(destination.c_str(), &facts) == 0 && S_ISREG(facts.st_mode) &&
          static_cast<std::uint64_t>(facts.st_size) == checkpoint->bytes_completed) {
        resume_at = checkpoint->bytes_completed;
      }
    }
  }

  if (resume_at) {
    const std::uint64_t prefix = *resume_at;
    image = files::UniqueFd(::open(destination.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!image) return std::unexpected(CoreError::Io("Failed to reopen destination image for resuming: " + os_error_text(errno)));
    struct stat facts {};
    if (::fstat(image.get(), &facts) != 0 || !S_ISREG(facts.st_mode)) {
      return std::unexpected(CoreError::Validation(device_destination_text(destination)));
    }
    (void)files::clear_nonblocking(image.get());
    if (prefix > 0) {
      const files::UniqueFd existing(::open(destination.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      if (!existing) return std::unexpected(CoreError::Io("Failed to verify existing resumed image: " + os_error_text(errno)));
      std::uint64_t hashed = 0;
      while (hashed < prefix) {
        const std::size_t ask = static_cast<std::size_t>(std::min<std::uint64_t>(block, prefix - hashed));
        auto n = files::read_full_at(existing.get(), buffer.data(), ask, hashed);
        if (!n) return std::unexpected(CoreError::Io("Error hashing resumed prefix: " + os_error_text(n.error())));
        if (*n == 0) break;
        blake3.update(buffer.data(), *n);
        sha256.update(buffer.data(), *n);
        hashed += *n;
      }
    }
    done = prefix;
  } else {
    // Opened without truncating: only once it is known to be a regular file is it emptied.
    image = files::UniqueFd(::open(destination.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    if (!image) return std::unexpected(CoreError::Io("Failed to create destination image: " + os_error_text(errno)));
    struct stat facts {};
    if (::fstat(image.get(), &facts) != 0 || !S_ISREG(facts.st_mode)) {
      return std::unexpected(CoreError::Validation(device_destination_text(destination)));
    }
    if (::ftruncate(image.get(), 0) != 0) {
      return std::unexpected(CoreError::Io("Failed to create destination image: " + os_error_text(errno)));
    }
    (void)files::clear_nonblocking(image.get());
  }

  std::uint64_t mark = done;
  for (;;) {
    if (token.stop_requested()) return std::unexpected(CoreError::JobCancelled("Disk acquisition cancelled by user request"));
    std::uint64_t ask = block;
    if (raw && length > 0) {
      if (done >= length) break;
      ask = std::min(length - done, block);
    }
    // Positioned reads: a resumed run needs no seek, and `done` is always the source offset.
    auto n = files::read_full_at(source, buffer.data(), static_cast<std::size_t>(ask), done);
    if (!n) return std::unexpected(CoreError::Io("Error reading source media: " + os_error_text(n.error())));
    if (*n == 0) break;
    if (auto w = files::write_all(image.get(), buffer.data(), *n); !w) {
      return std::unexpected(CoreError::Io("Error writing raw disk image: " + os_error_text(w.error())));
    }
    blake3.update(buffer.data(), *n);
    sha256.update(buffer.data(), *n);
    done += *n;
    if (options.enable_checkpointing && done - mark >= kCheckpointInterval) {
      // The checkpoint may only count bytes that are on the disk already.
      if (::fdatasync(image.get()) == 0) {
        DiskAcquisitionCheckpoint checkpoint{options.source_path, destination,   done,
                                             length,              blake3.hex(), sha256.hex(),
                                             util::format_stored_timestamp(util::now_utc())};
        (void)write_checkpoint(checkpoint_path, checkpoint);
      }
      mark = done;
    }
    if (progress) progress(done);
  }

  if (::fsync(image.get()) != 0) {
    return std::unexpected(CoreError::Io("Error writing raw disk image: " + os_error_text(errno)));
  }
  if (::close(image.release()) != 0) {
    return std::unexpected(CoreError::Io("Error writing raw disk image: " + os_error_text(errno)));
  }
  remove_checkpoint(checkpoint_path, destination);

  DiskAcquisitionResult result;
  result.success = true;
  result.message = fmt::format("Successfully acquired {} bytes to verified raw image.", done);
  result.destination_path = destination;
  result.bytes_acquired = done;
  result.blake3_hash = blake3.hex();
  result.sha256_hash = sha256.hex();
  result.duration_ms = util::elapsed_ms(started);
  return result;
}

}  // namespace corvane::recovery
