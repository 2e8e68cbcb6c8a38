// Carved-file extraction: candidates copied from the read-only source into new files of the
// destination folder, in 1 MiB pieces.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <vector>

#include "core/files/files.h"
#include "core/recovery/acquisition.h"
#include "core/recovery/carver.h"
#include "core/storage/device_source.h"
#include "core/util/saturating.h"
#include "core/util/text.h"
#include "core/util/time.h"

namespace corvane::recovery {

namespace {

// Names tried for one candidate before its write is reported as failed.
constexpr std::uint64_t kMaxNameAttempts = 100'000;

std::string trimmed(std::string_view text) { return std::string(util::trim_unicode_space(text)); }

std::string target_text(const std::string& folder, std::string_view name) {
  return (std::filesystem::path(folder) / std::string(name)).string();
}

// Creates a new file in the folder, never replacing or following anything: the proposed
// name, else its numbered alternatives. Each name goes through the output guard against the
// source first; a name that is the source, or a node that is not a regular file, counts as
// taken like any other. The descriptor and the name used.
struct CreatedFile {
  files::UniqueFd fd;
  std::string name;
};
// The guard turns down known bad targets and the exclusive open settles the rest, so a name that
// appears between the two is still not overwritten. The error is an errno value, and it is EEXIST
// when the attempts run out.
files::Errno<CreatedFile> create_exclusive(int folder, const std::string& folder_text, const std::string& name,
                                           const std::vector<std::string>& sources, files::FileIdentity source) {
  for (std::uint64_t attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    std::string candidate = attempt == 0 ? name : numbered_file_name(name, attempt);
    auto guard = files::OutputGuard::make(target_text(folder_text, candidate), sources);
    if (guard) {
      // The identity comes from the open source descriptor, so the guard can compare device and
      // inode besides the path texts.
      guard->add_source(source);
      // A refusal found here is moved into `guard`, so it takes the same branch below as a failure
      // of make().
      if (auto checked = guard->check_at(folder, candidate); !checked) guard = std::unexpected(checked.error());
    }
    if (!guard) {
      if (guard.error() == kOutputIsSource || guard.error() == kOutputNotRegularFile) continue;
      return std::unexpected(guard.error());
    }
    // O_EXCL makes the test for existence and the creation one step. Opening relative to `folder`
    // keeps the file in the directory opened at the start, even if its path is renamed meanwhile.
    const int fd = ::openat(folder, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return CreatedFile{files::UniqueFd(fd), std::move(candidate)};
    // Only a taken name is worth another attempt; an error such as a full disk would meet the next
    // name too.
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

}  // namespace

std::string extraction_file_name(std::string_view predicted_filename, std::uint64_t offset) {
  // Both separators count on every platform: "a/b\c.jpg" gives "c.jpg", while "dir/" leaves an
  // empty name and takes the fallback below.
  const auto cut = predicted_filename.find_last_of("/\\");
  const std::string_view last = cut == std::string_view::npos ? predicted_filename : predicted_filename.substr(cut + 1);
  // A NUL would end the name early once it is passed to openat() as a C string.
  if (last.empty() || last == "." || last == ".." || last.find('\0') != std::string_view::npos) {
    return carved_file_name(offset, "bin");
  }
  return std::string(last);
}

std::string numbered_file_name(std::string_view name, std::uint64_t n) {
  // Only the last dot counts: "archive.tar.gz" with 1 becomes "archive.tar_1.gz", and ".hidden"
  // becomes ".hidden_1".
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return fmt::format("{}_{}", name, n);
  return fmt::format("{}_{}{}", name.substr(0, dot), n, name.substr(dot));
}

// The first read or write error ends the whole run. Files finished for earlier candidates stay in
// the folder and remain listed in `effects`, although the call returns only an error.
CoreResult<CarveExtractionResult> extract_carved_job(const ExtractCarvedOptions& options,
                                                     CarveExtractionEffects* effects) {
  const auto started = std::chrono::steady_clock::now();
  CarveExtractionEffects unused;
  CarveExtractionEffects& changed = effects ? *effects : unused;
  // Cleared before the first return, so a run refused early does not show what an earlier run left
  // in the caller's object.
  changed = {};
  // The trimmed text serves only the empty check and the volume letter comparison; the folder is
  // created and opened under the text as given.
  const std::string destination = trimmed(options.destination_dir);
  if (destination.empty()) return std::unexpected(CoreError::Validation("A destination recovery folder is required."));
  if (options.candidates.empty()) {
    return std::unexpected(CoreError::Validation("Select at least one carved candidate to extract."));
  }
  if (!files::check_path(options.source_path) || !files::check_path(options.destination_dir)) {
    return std::unexpected(CoreError::from_errno(EINVAL));
  }
  auto opened = storage::open_source_read_only(options.source_path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const std::uint64_t length = opened->length;
  const bool raw = opened->is_raw_device;
  // Borrowed: `opened` keeps ownership and must outlive the copy loop.
  const int source = opened->file.get();
  struct stat source_facts {};
  if (::fstat(source, &source_facts) != 0) {
    return std::unexpected(CoreError::Io("Failed to open source in read-only mode: " + os_error_text(errno)));
  }
  const files::FileIdentity source_identity{source_facts.st_dev, source_facts.st_ino};
  const std::vector<std::string> sources{options.source_path, opened->path};

  // This refusal and the next come before the folder is created, so a forbidden destination leaves
  // nothing on disk.
  if (same_volume_letter(opened->path, destination)) {
    return std::unexpected(CoreError::SameDeviceForbidden(opened->path, options.destination_dir));
  }
  if (auto refused = refuse_destination_on_source_storage(*opened, options.destination_dir, opened->path,
                                                          options.destination_dir);
      !refused) {
    return std::unexpected(std::move(refused.error()));
  }

  std::error_code made_error;
  // Must be asked before create_directories(), after which the folder exists either way.
  const bool folder_existed = std::filesystem::exists(options.destination_dir, made_error);
  std::filesystem::create_directories(options.destination_dir, made_error);
  changed.folder_created = !folder_existed && !made_error;
  if (made_error) return std::unexpected(CoreError::Io("Failed to create destination dir: " + os_error_text(made_error)));
  const int folder_fd = ::open(options.destination_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0) return std::unexpected(CoreError::Io("Failed to create destination dir: " + os_error_text(errno)));
  const files::UniqueFd folder(folder_fd);

  CarveExtractionResult result;
  std::uint64_t total = 0;
  std::vector<std::uint8_t> buffer(kExtractChunkBytes);
  for (const RecoveryCandidate& candidate : options.candidates) {
    const std::uint64_t offset = candidate.offset_bytes;
    // The subtraction in the next statement relies on this test, as it would wrap for an offset
    // past the end. With a source of 10,000 bytes, a candidate at 9,000 claiming 5,000 is cut to
    // 1,000.
    if (offset >= length) continue;
    const std::uint64_t wanted = std::min(candidate.length_bytes, length - offset);
    if (wanted == 0) continue;

    // A raw device is read in whole 4,096-byte blocks; the candidate's bytes are cut out of them.
    const std::uint64_t read_start = raw ? offset - offset % storage::kRawDeviceAlignment : offset;
    // For a raw device and offset 5,000 the read starts at 4,096 and the first 904 bytes are
    // dropped.
    const std::uint64_t skip_first = offset - read_start;
    const auto read_error = [&](int error) {
      return CoreError::Io(fmt::format("Read error for candidate {}: {}", candidate.id.to_string(), os_error_text(error)));
    };

    // Stays empty until the first usable bytes arrive, so a candidate that yields none creates no
    // file.
    std::optional<CreatedFile> target;
    std::uint64_t written = 0;
    std::uint64_t position = read_start;
    std::uint64_t skip = skip_first;
    bool failed_write = false;
    int failure = 0;
    while (written < wanted) {
      std::uint64_t need = skip + (wanted - written);
      constexpr std::uint64_t block = storage::kRawDeviceAlignment;
      // Rounded up to whole blocks: 904 skipped plus 3,000 wanted is 3,904, so 4,096 are asked
      // for. The buffer holds exactly 256 blocks, so a full read leaves `position` aligned for the
      // next one.
      if (raw) need = util::saturating_add(need, block - 1) / block * block;
      const std::size_t ask = static_cast<std::size_t>(std::min({need, std::uint64_t{buffer.size()}, length - position}));
      auto read = files::read_full_at(source, buffer.data(), ask, position);
      if (!read) {
        failure = read.error();
        break;
      }
      const std::size_t got = *read;
      if (got <= skip) break;  // nothing of the candidate came back: the source ended
      const std::uint64_t usable = std::min<std::uint64_t>(got - skip, wanted - written);
      if (!target) {
        const std::string name = extraction_file_name(candidate.predicted_filename, offset);
        auto created = create_exclusive(folder.get(), options.destination_dir, name, sources, source_identity);
        if (!created) {
          failed_write = true;
          failure = created.error();
          // Holds the name for the error message only; its empty descriptor keeps the cleanup
          // below from unlinking a file this run did not create.
          target.emplace(CreatedFile{files::UniqueFd(), name});
          break;
        }
        target.emplace(std::move(*created));
      }
      if (auto w = files::write_all(target->fd.get(), buffer.data() + skip, static_cast<std::size_t>(usable)); !w) {
        failed_write = true;
        failure = w.error();
        break;
      }
      written += usable;
      position += got;
      // Only the first piece has leading bytes to drop.
      skip = 0;
      if (got < ask) break;  // the source ended early
    }
    // An early end of the source leaves `failure` at 0, so the shorter file is kept.
    if (failure != 0) {
      if (target && target->fd) ::unlinkat(folder.get(), target->name.c_str(), 0);  // no half-written file stays
      if (failed_write) {
        return std::unexpected(CoreError::Io(fmt::format("Failed to write carved file {}: {}",
                                                         target_text(options.destination_dir, target->name),
                                                         os_error_text(failure))));
      }
      return std::unexpected(read_error(failure));
    }
    if (!target) continue;  // no byte of the candidate could be read
    // Closed by hand because a delayed write error may surface only here; release() prevents a
    // second close by the destructor.
    if (::close(target->fd.release()) != 0) {
      // Saved first, since unlinkat() may overwrite errno.
      const int error = errno;
      ::unlinkat(folder.get(), target->name.c_str(), 0);
      return std::unexpected(CoreError::Io(fmt::format("Failed to write carved file {}: {}",
                                                       target_text(options.destination_dir, target->name),
                                                       os_error_text(error))));
    }
    result.extracted_files.push_back(target_text(options.destination_dir, target->name));
    // Recorded only after a successful close, so a removed file is never listed.
    changed.files_written.push_back(result.extracted_files.back());
    changed.bytes_written = util::saturating_add(changed.bytes_written, written);
    total = util::saturating_add(total, written);
  }

  result.success = true;
  result.message = fmt::format("Successfully recovered {} files ({} bytes).", result.extracted_files.size(), total);
  result.destination_dir = options.destination_dir;
  result.extracted_count = result.extracted_files.size();
  result.total_bytes_extracted = total;
  result.duration_ms = util::elapsed_ms(started);
  return result;
}

}  // namespace corvane::recovery
