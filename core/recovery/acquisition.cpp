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
#include <optional>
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

// A checkpoint read back, with the identity of the file it was read from.
struct ReadCheckpoint {
  DiskAcquisitionCheckpoint record;
  files::FileIdentity identity;
};

// The checkpoint at `path` when it is a regular file holding a whole, well-formed record.
std::optional<ReadCheckpoint> read_checkpoint(const std::string& path) {
  auto file = files::RegularFile::open(path, {.no_follow = true});
  if (!file) return std::nullopt;
  struct stat facts {};
  if (::fstat(file->fd(), &facts) != 0) return std::nullopt;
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
  return ReadCheckpoint{std::move(*read), files::FileIdentity{facts.st_dev, facts.st_ino}};
}

// Replaces the checkpoint by a temporary file and a rename, the guard looking at the name once
// more just before; failures are the caller's to ignore.
files::Errno<void> write_checkpoint(const files::OutputGuard& guard, const DiskAcquisitionCheckpoint& checkpoint) {
  const std::string text = records::json_text(checkpoint, {.indented = true});
  auto output = files::AtomicOutput::create(guard.path(), files::OutputOptions{.guard = &guard});
  if (!output) return std::unexpected(output.error());
  if (auto written = output->write(text.data(), text.size()); !written) return written;
  return output->commit(files::CommitOptions{.replace = true, .flush = files::Flush::Data});
}

// Removes the checkpoint beside a finished image, but only a file that reads as this image's
// checkpoint: never a source, never another image's (disk.img and disk.raw in one folder share
// the name), never a file of the user's that merely has the name.
void remove_checkpoint(const files::OutputGuard& guard, const std::string& destination) {
  if (!guard.check()) return;
  const auto ours = read_checkpoint(guard.path());
  if (!ours || ours->record.destination_path != destination) return;
  // What is unlinked is the file that was read, not one put at the name since.
  struct stat facts {};
  if (::lstat(guard.path().c_str(), &facts) != 0 || !S_ISREG(facts.st_mode)) return;
  if (files::FileIdentity{facts.st_dev, facts.st_ino} != ours->identity) return;
  (void)::unlink(guard.path().c_str());
}

// The rules on the path texts alone: equal as paths, or equal ignoring ASCII case. Every other
// way for an output to be a source (links, "..", a second name) is the output guard's.
bool same_path_text(const std::string& normalized_source, const std::string& output) {
  if (fs::path(normalized_source) == fs::path(output)) return true;
  return equal_ignoring_ascii_case(normalized_source, std::string(util::trim_unicode_space(output)));
}

CoreError same_path_error() {
  return CoreError::SecurityValidation("Source media and destination image cannot be the exact same path.");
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
                                                         const AcquisitionProgress& progress,
                                                         AcquisitionEffects* effects) {
  const auto started = std::chrono::steady_clock::now();
  AcquisitionEffects unused;
  AcquisitionEffects& changed = effects ? *effects : unused;
  changed = {};
  const std::string& destination = options.destination_path;
  const std::string trimmed(util::trim_unicode_space(destination));
  if (trimmed.empty()) return std::unexpected(CoreError::Validation("A destination image file path is required."));
  if (!files::check_path(destination) || !files::check_path(options.source_path)) {
    return std::unexpected(CoreError::from_errno(EINVAL));
  }
  const auto folder_error = [&] {
    return CoreError::Validation(fmt::format(
        "Destination {} is a folder. Choose an image file name with Save As... (e.g. evidence_disk.raw).", destination));
  };
  if (std::error_code ignored; fs::is_directory(destination, ignored)) return std::unexpected(folder_error());
  const std::string normalized_source = storage::normalize_device_path(options.source_path);
  // The checkpoint is written and removed beside the image: it must not be the source either.
  const std::string checkpoint_path = checkpoint_path_for(destination);
  if (same_path_text(normalized_source, destination) || same_path_text(normalized_source, checkpoint_path)) {
    return std::unexpected(same_path_error());
  }
  if (same_volume_letter(normalized_source, trimmed)) {
    return std::unexpected(CoreError::SameDeviceForbidden(normalized_source, trimmed));
  }
  // Writing an image onto a device would overwrite that disk.
  if (storage::is_raw_device_path(trimmed)) return std::unexpected(CoreError::Validation(device_destination_text(destination)));
  if (options.block_size_bytes > kMaxBlockSize) {
    return std::unexpected(CoreError::Validation(fmt::format(
        "Block size {} bytes is too large: a read may be at most {} bytes (64 MiB).", options.block_size_bytes,
        kMaxBlockSize)));
  }

  // A refusal of the image's guard in this command's words; `io_text` words other causes.
  const auto image_refusal = [&](int error, std::string_view io_text) {
    if (error == kOutputIsSource) return same_path_error();
    if (error == kOutputNotRegularFile) return CoreError::Validation(device_destination_text(destination));
    if (error == EISDIR) return folder_error();
    return CoreError::Io(std::string(io_text) + os_error_text(error));
  };
  const std::vector<std::string> sources{options.source_path, normalized_source};
  auto image_guard = files::OutputGuard::make(destination, sources);
  if (!image_guard) return std::unexpected(image_refusal(image_guard.error(), "Failed to create destination directory: "));
  // A checkpoint name taken by something that is not a file only costs the checkpoints.
  std::optional<files::OutputGuard> checkpoint_guard;
  if (auto made_guard = files::OutputGuard::make(checkpoint_path, sources)) {
    checkpoint_guard.emplace(std::move(*made_guard));
  } else if (made_guard.error() == kOutputIsSource) {
    return std::unexpected(same_path_error());
  }

  auto opened = storage::open_source_read_only(options.source_path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const int source = opened->file.get();
  const std::uint64_t length = opened->length;
  const bool raw = opened->is_raw_device;
  struct stat source_facts {};
  if (::fstat(source, &source_facts) != 0) {
    return std::unexpected(CoreError::Io("Error reading source media: " + os_error_text(errno)));
  }
  // The file opened is a source whatever name it was reached by.
  const files::FileIdentity source_identity{source_facts.st_dev, source_facts.st_ino};
  image_guard->add_source(source_identity);
  if (auto checked = image_guard->check(); !checked) {
    return std::unexpected(image_refusal(checked.error(), "Failed to create destination image: "));
  }
  if (checkpoint_guard) {
    checkpoint_guard->add_source(source_identity);
    if (auto checked = checkpoint_guard->check(); !checked) {
      if (checked.error() == kOutputIsSource) return std::unexpected(same_path_error());
      checkpoint_guard.reset();
    }
  }
  // A file at the checkpoint's name that does not read as a checkpoint is the user's, and one
  // that names another destination (disk.img and disk.raw share the name) is that image's:
  // neither is replaced by checkpoints nor removed (this run then writes none).
  if (struct stat facts {}; checkpoint_guard && ::lstat(checkpoint_guard->path().c_str(), &facts) == 0) {
    const auto present = read_checkpoint(checkpoint_guard->path());
    if (!present || present->record.destination_path != destination) checkpoint_guard.reset();
  }
  const std::string& image_path = image_guard->path();
  if (auto refused = refuse_destination_on_source_storage(*opened, image_path, normalized_source, trimmed); !refused) {
    return std::unexpected(std::move(refused.error()));
  }

  auto made = image_guard->make_parent_folders();
  if (!made) return std::unexpected(image_refusal(made.error(), "Failed to create destination directory: "));

  const std::uint64_t block = effective_block_size(options.block_size_bytes, raw);
  std::optional<hashing::Blake3Hasher> blake3(std::in_place);
  std::optional<hashing::EvpHasher> sha256(std::in_place, EVP_sha256());
  std::vector<std::uint8_t> buffer(block);
  std::uint64_t done = 0;
  files::UniqueFd image;

  // Opens the image for writing without truncating it or following a link, and makes sure it
  // is a regular file that is not the source itself (whatever was put at the name meanwhile).
  const auto open_image = [&](int flags, std::string_view io_text) -> CoreResult<void> {
    if (auto checked = image_guard->check(); !checked) return std::unexpected(image_refusal(checked.error(), io_text));
    struct stat before {};
    const bool existed = ::lstat(image_path.c_str(), &before) == 0;
    image = files::UniqueFd(::open(image_path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    if (!image) return std::unexpected(CoreError::Io(std::string(io_text) + os_error_text(errno)));
    if (!existed) changed.image_created = true;
    struct stat facts {};
    if (::fstat(image.get(), &facts) != 0 || !S_ISREG(facts.st_mode)) {
      return std::unexpected(CoreError::Validation(device_destination_text(destination)));
    }
    if (files::FileIdentity{facts.st_dev, facts.st_ino} == source_identity) return std::unexpected(same_path_error());
    (void)files::clear_nonblocking(image.get());
    return {};
  };

  // A checkpoint of this very acquisition (same source, destination and source length) whose
  // count the image still holds; bytes written after it are cut off below.
  std::optional<DiskAcquisitionCheckpoint> checkpoint;
  if (options.enable_checkpointing && checkpoint_guard) {
    if (auto read = read_checkpoint(checkpoint_guard->path())) {
      const DiskAcquisitionCheckpoint& saved = read->record;
      struct stat facts {};
      const bool matches = storage::normalize_device_path(saved.source_path) == normalized_source &&
                           saved.destination_path == destination && saved.total_bytes == length &&
                           (length == 0 || saved.bytes_completed <= length);
      if (matches && ::lstat(image_path.c_str(), &facts) == 0 && S_ISREG(facts.st_mode) &&
          static_cast<std::uint64_t>(facts.st_size) >= saved.bytes_completed) {
        checkpoint = saved;
      }
    }
  }

  bool resumed = false;
  if (checkpoint) {
    const std::uint64_t prefix = checkpoint->bytes_completed;
    if (auto ready = open_image(O_RDWR, "Failed to reopen destination image for resuming: "); !ready) {
      return std::unexpected(std::move(ready.error()));
    }
    // The prefix is hashed from the image itself and must give the checkpoint's digests: an
    // image edited since (or written by another run) is never continued.
    std::uint64_t hashed = 0;
    while (hashed < prefix) {
      const std::size_t ask = static_cast<std::size_t>(std::min<std::uint64_t>(block, prefix - hashed));
      auto n = files::read_full_at(image.get(), buffer.data(), ask, hashed);
      if (!n) return std::unexpected(CoreError::Io("Error hashing resumed prefix: " + os_error_text(n.error())));
      if (*n == 0) break;
      blake3->update(buffer.data(), *n);
      sha256->update(buffer.data(), *n);
      hashed += *n;
    }
    resumed = hashed == prefix && blake3->hex() == checkpoint->blake3_rolling_hash &&
              sha256->hex() == checkpoint->sha256_rolling_hash;
    if (resumed) {
      // The image still holds what the checkpoint counted; the source must too, or the image
      // would join two states of the source under digests that match neither. Its prefix is
      // read again and must give the same digests; otherwise the copy starts over.
      hashing::Blake3Hasher source_blake3;
      hashing::EvpHasher source_sha256(EVP_sha256());
      std::uint64_t reread = 0;
      while (reread < prefix) {
        if (token.stop_requested()) {
          return std::unexpected(CoreError::JobCancelled("Disk acquisition cancelled by user request"));
        }
        const std::size_t ask = static_cast<std::size_t>(std::min<std::uint64_t>(block, prefix - reread));
        auto n = files::read_full_at(source, buffer.data(), ask, reread);
        if (!n) return std::unexpected(CoreError::Io("Error reading source media: " + os_error_text(n.error())));
        if (*n == 0) break;
        source_blake3.update(buffer.data(), *n);
        source_sha256.update(buffer.data(), *n);
        reread += *n;
      }
      resumed = reread == prefix && source_blake3.hex() == checkpoint->blake3_rolling_hash &&
                source_sha256.hex() == checkpoint->sha256_rolling_hash;
      changed.restarted = !resumed;
    } else {
      changed.restarted = true;
    }
    if (resumed) {
      changed.resumed = true;
      // Bytes past the checkpoint were never vouched for: they are copied again.
      struct stat now {};
      if (::fstat(image.get(), &now) == 0 && static_cast<std::uint64_t>(now.st_size) > prefix) changed.image_truncated = true;
      if (::ftruncate(image.get(), static_cast<off_t>(prefix)) != 0 ||
          ::lseek(image.get(), static_cast<off_t>(prefix), SEEK_SET) < 0) {
        return std::unexpected(CoreError::Io("Failed to reopen destination image for resuming: " + os_error_text(errno)));
      }
      done = prefix;
    } else {
      blake3.emplace();
      sha256.emplace(EVP_sha256());
    }
  } else if (auto ready = open_image(O_WRONLY | O_CREAT, "Failed to create destination image: "); !ready) {
    return std::unexpected(std::move(ready.error()));
  }
  made->keep();
  if (!resumed) {
    struct stat now {};
    if (::fstat(image.get(), &now) == 0 && now.st_size > 0) changed.image_truncated = true;
    if (::ftruncate(image.get(), 0) != 0 || ::lseek(image.get(), 0, SEEK_SET) < 0) {
      return std::unexpected(CoreError::Io("Failed to create destination image: " + os_error_text(errno)));
    }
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
      // Part of the block may be in the image: what reached it is not known, so the whole
      // block is counted as written.
      changed.bytes_written += *n;
      return std::unexpected(CoreError::Io("Error writing raw disk image: " + os_error_text(w.error())));
    }
    changed.bytes_written += *n;
    blake3->update(buffer.data(), *n);
    sha256->update(buffer.data(), *n);
    done += *n;
    if (options.enable_checkpointing && checkpoint_guard && done - mark >= kCheckpointInterval) {
      // The checkpoint may only count bytes that are on the disk already, in the image that
      // is still at its name.
      if (::fdatasync(image.get()) == 0 && image_guard->check()) {
        DiskAcquisitionCheckpoint saved{options.source_path, destination,    done,
                                        length,              blake3->hex(), sha256->hex(),
                                        util::format_stored_timestamp(util::now_utc())};
        (void)write_checkpoint(*checkpoint_guard, saved);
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
  if (checkpoint_guard) remove_checkpoint(*checkpoint_guard, destination);

  DiskAcquisitionResult result;
  result.success = true;
  result.message = fmt::format("Successfully acquired {} bytes to verified raw image.", done);
  result.destination_path = destination;
  result.bytes_acquired = done;
  result.blake3_hash = blake3->hex();
  result.sha256_hash = sha256->hex();
  result.duration_ms = util::elapsed_ms(started);
  return result;
}

}  // namespace corvane::recovery
