// Disposal of the files an operator picked: trash, staging folder or permanent deletion.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "core/duplicates/duplicates.h"
#include "core/files/files.h"
#include "core/hashing/hashing.h"
#include "core/util/text.h"

namespace corvane::duplicates {
namespace {

namespace fs = std::filesystem;

// How often a staging move retries under a fresh name when its target appeared meanwhile.
constexpr int kStagingNameAttempts = 4;

// The last component of a path text, as the path's own bytes ("" when there is none).
std::string last_component(const std::string& path) {
  std::string_view text(path);
  while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  const auto slash = text.rfind('/');
  std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
  if (name == "." || name == ".." || name == "/") return {};
  return std::string(name);
}

bool something_exists(const fs::path& target) {
  struct stat facts {};
  return ::lstat(target.c_str(), &facts) == 0 || errno != ENOENT;
}

// The whole-file copy of the staging fall-back, made as a rename would leave the file: its
// permission bits, owner and group (where the process may set them) and its access and
// modification times come along. The copy appears at `target` only complete and never
// replaces anything there, and it is on stable storage before the caller removes the
// source. Answers the errno of the failed step, 0 on success; nothing is left behind on
// failure.
int copy_whole_file(const std::string& source, const fs::path& target) {
  files::UniqueFd in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!in) return errno;
  struct stat facts {};
  if (::fstat(in.get(), &facts) != 0) return errno;
  if (!S_ISREG(facts.st_mode)) return S_ISDIR(facts.st_mode) ? EISDIR : EINVAL;
  if (auto blocking = files::clear_nonblocking(in.get()); !blocking) return blocking.error();
  files::OutputOptions options;
  options.mode = facts.st_mode & 07777;
  auto out = files::AtomicOutput::create(target, options);
  if (!out) return out.error();
  if (auto copied = files::copy_rest(in.get(), out->fd()); !copied) return copied.error();
  // Owner first: a change of owner clears the set-user-ID and set-group-ID bits.
  if (::fchown(out->fd(), facts.st_uid, facts.st_gid) != 0 && errno != EPERM) return errno;
  if (::fchmod(out->fd(), facts.st_mode & 07777) != 0) return errno;
  // Last: every write before it moves the modification time.
  const timespec times[2] = {facts.st_atim, facts.st_mtim};
  if (::futimens(out->fd(), times) != 0) return errno;
  if (auto placed = out->commit(files::CommitOptions{.replace = false, .flush = files::Flush::All, .sync_folder = true});
      !placed)
    return placed.error();
  return 0;
}

fs::path uuid_target(const fs::path& staging, const std::string& name) {
  return staging / (util::Uuid::generate_v4().to_string() + "_" + util::lossy_utf8(name));
}

std::optional<std::string> stage_file_into(const std::string& source, const fs::path& staging, fs::path& placed) {
  std::error_code code;
  fs::create_directories(staging, code);
  if (code) return "Failed to create staging directory: " + os_error_text(code);

  const std::string name = last_component(source);
  fs::path target = staging / name;
  if (name.empty() || something_exists(target)) target = uuid_target(staging, name);

  for (int attempt = 0;; ++attempt) {
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      placed = target;
      return std::nullopt;
    }
    if (errno != EEXIST || attempt + 1 >= kStagingNameAttempts) break;
    target = uuid_target(staging, name);
  }

  // Another volume (or a file system without no-replace renames): copy, then remove the source.
  if (something_exists(target)) target = uuid_target(staging, name);
  if (const int error = copy_whole_file(source, target); error != 0) {
    return "Failed to stage file: " + os_error_text(error);
  }
  if (::unlink(source.c_str()) != 0) {
    // The copy stays in the staging folder; the source is still in place, so nothing was freed.
    return "Failed to remove source after staging copy: " + os_error_text(errno);
  }
  placed = target;
  return std::nullopt;
}


// The staging folder as it is made and written: the file layer's normal form of an output
// path (no NUL, "." and ".." resolved, the nearest existing folder canonical), so that a ".."
// after a folder that does not exist yet neither leaves that folder behind nor points the
// moves somewhere the text does not show. The errno of a text that cannot be normalised.
files::Errno<fs::path> normal_staging_folder(const std::string& staging_dir) {
  if (auto checked = files::check_path(staging_dir); !checked) return std::unexpected(checked.error());
  // A placeholder last component: the folder itself may be written "x/" or "x/..".
  auto normal = files::normalize_output_path(staging_dir + "/staged");
  if (!normal) return std::unexpected(normal.error());
  return fs::path(*normal).parent_path();
}

// Moves `source` into `staging`. Nothing already in the staging folder is ever replaced: the
// rename refuses an existing target and the copy creates its target exclusively. Answers the
// failure message, or nothing on success; `placed` is where the file went.
std::optional<std::string> stage_file(const std::string& source, const std::string& staging_dir, fs::path& placed) {
  auto staging = normal_staging_folder(staging_dir);
  if (!staging) return "Failed to create staging directory: " + os_error_text(staging.error());
  return stage_file_into(source, *staging, placed);
}

// Whether the file at `path` (of `size` bytes now) is still what the scan saw: the failure
// message when it is not, or nothing. Sizes are compared first, so that a changed file is
// mostly caught without reading it.
std::optional<std::string> changed_since_scan(const std::string& path, std::uint64_t size,
                                              const std::vector<const ExpectedFile*>& expected) {
  for (const ExpectedFile* entry : expected) {
    if (entry->size_bytes != size) return std::string(kFileChangedText);
  }
  auto digest = hashing::hash_file_blake3(path);
  if (!digest) return digest.error().text();
  for (const ExpectedFile* entry : expected) {
    if (!util::equal_ignoring_ascii_case(*digest, entry->blake3_hash)) return std::string(kFileChangedText);
  }
  return std::nullopt;
}

}  // namespace

DisposalReport dispose_duplicate_files(std::span<const std::string> paths, const DisposalAction& action,
                                       const RecycleBin& recycle_bin, std::span<const ExpectedFile> expected) {
  std::unordered_map<std::string_view, std::vector<const ExpectedFile*>> expected_by_path;
  for (const auto& entry : expected) expected_by_path[entry.path].push_back(&entry);
  DisposalReport report;
  report.action = action;
  for (const auto& path : paths) {
    // Cut at a NUL by the system call, the text would name another file.
    if (auto checked = files::check_path(path); !checked) {
      report.failed_files.emplace_back(path, os_error_text(checked.error()));
      continue;
    }
    struct stat facts {};
    if (::stat(path.c_str(), &facts) != 0) {
      report.failed_files.emplace_back(path, "File does not exist");
      continue;
    }
    if (::stat(path.c_str(), &facts) != 0) {
      report.failed_files.emplace_back(path, "Cannot read metadata: " + os_error_text(errno));
      continue;
    }
    const auto size = static_cast<std::uint64_t>(facts.st_size);
    if (const auto found = expected_by_path.find(path); found != expected_by_path.end()) {
      if (auto changed = changed_since_scan(path, size, found->second)) {
        report.failed_files.emplace_back(path, std::move(*changed));
        continue;
      }
    }

    std::optional<std::string> failure;
    fs::path staged;
    if (std::holds_alternative<MoveToRecycleBin>(action)) {
      if (!recycle_bin) {
        failure = "Recycle bin error: no trash service is available";
      } else if (auto moved = recycle_bin(fs::path(path)); !moved) {
        failure = "Recycle bin error: " + moved.error();
      }
    } else if (std::holds_alternative<PermanentDelete>(action)) {
      // unlink, not a recursive removal: a folder handed in fails instead of losing its tree.
      if (::unlink(path.c_str()) != 0) failure = "Failed to permanently delete: " + os_error_text(errno);
    } else {
      failure = stage_file(path, std::get<MoveToStaging>(action).staging_dir, staged);
      if (!failure) report.staged_files.emplace_back(path, util::lossy_utf8(staged.native()));
    }

    if (failure) {
      report.failed_files.emplace_back(path, std::move(*failure));
      continue;
    }
    ++report.processed_count;
    report.freed_bytes += size;
  }
  return report;
}

std::string_view disposal_outcome(const DisposalReport& report) {
  if (report.failed_files.empty()) return "SUCCESS";
  return report.processed_count == 0 ? "FAILED" : "PARTIAL";
}

}  // namespace corvane::duplicates
