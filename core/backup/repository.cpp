// The repository skeleton, the blob store, path containment and the source walk.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "core/backup/backup.h"
#include "core/backup/repository_io.h"
#include "core/files/files.h"
#include "core/hashing/hashing.h"
#include "core/records/backup_records.h"
#include "core/util/text.h"

namespace corvane::backup {
namespace {

namespace fs = std::filesystem;
using detail::invalid_hash_text;


bool names_regular_file(const fs::path& path) {
  struct stat facts {};
  return ::stat(path.c_str(), &facts) == 0 && S_ISREG(facts.st_mode);
}

// What sits under a blob's name for content of `size` bytes. A stored blob is trusted only
// after this cheap check: a regular file of another size was truncated or overwritten, and a
// snapshot that relied on it could not be restored.
enum class StoredBlob { Absent, Sound, Damaged };

StoredBlob stored_blob(const fs::path& blob, std::uint64_t size) {
  struct stat facts {};
  if (::stat(blob.c_str(), &facts) != 0 || !S_ISREG(facts.st_mode)) return StoredBlob::Absent;
  return static_cast<std::uint64_t>(facts.st_size) == size ? StoredBlob::Sound : StoredBlob::Damaged;
}

using Blake3 = hashing::Blake3Hasher;
using util::equal_ignoring_ascii_case;

// The blob's fan-out folder, created when missing.
CoreResult<fs::path> blob_folder(const fs::path& blob, detail::FlushList* flushes) {
  fs::path folder = blob.parent_path();
  if (auto code = detail::make_folders(folder, flushes)) {
    return std::unexpected(CoreError::Io("Failed to create blob subfolder: " + os_error_text(code)));
  }
  return folder;
}

CoreError blob_write_error(const fs::path& blob, int error) {
  return CoreError::Io("Failed to write blob '" + util::path_text(blob) + "': " + os_error_text(error));
}

CoreError blob_data_error(int error) { return CoreError::Io("Failed to write blob data: " + os_error_text(error)); }

// Puts a complete pending blob under `blob` (its fan-out folder exists), replacing a damaged
// one when `repair`: true when placed, false when a regular file already had the name (a
// concurrent run stored the same content).
CoreResult<bool> place_blob(detail::RepositoryOutput& pending, const fs::path& blob, bool repair,
                            detail::FlushList* flushes) {
  auto placed = pending.place(blob.parent_path(), blob.filename().native(), repair);
  if (placed) {
    if (flushes != nullptr) flushes->add(blob.parent_path());
    return true;
  }
  if (placed.error() == EEXIST && names_regular_file(blob)) return false;
  return std::unexpected(blob_write_error(blob, placed.error()));
}

// A pending blob starts in blobs/ itself, whatever fan-out folder it ends in: that is the one
// folder where a named temporary can ever be left (see remove_stale_pending_files).
CoreResult<detail::RepositoryOutput> pending_blob(const fs::path& repository, const fs::path& blob) {
  auto pending = detail::RepositoryOutput::start(repository / "blobs");
  if (!pending) return std::unexpected(blob_write_error(blob, pending.error()));
  return std::move(*pending);
}

// The components that count in a comparison: "/" separates, empty and "." parts are dropped.
std::vector<std::string_view> compare_components(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find('/', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view part = text.substr(at, end - at);
    if (!part.empty() && part != ".") parts.push_back(part);
    at = end + 1;
  }
  return parts;
}

}  // namespace

// ---- Repository --------------------------------------------------------------------------

std::string repository_config_text(util::Timestamp created_at) {
  const records::RepositoryConfig config{util::format_stored_timestamp(created_at), "qrv-backup-cas", 1, "blake3"};
  return records::json_text(config, {.indented = true});
}

CoreResult<void> init_backup_repository(const fs::path& repository) {
  return detail::init_repository(repository, nullptr);
}

CoreResult<void> detail::init_repository(const fs::path& repository, FlushList* flushes, bool* config_written) {
  if (config_written != nullptr) *config_written = false;
  if (auto code = detail::make_folders(repository / "snapshots", flushes)) {
    return std::unexpected(CoreError::Io("Failed to create snapshots dir: " + os_error_text(code)));
  }
  if (auto code = detail::make_folders(repository / "blobs", flushes)) {
    return std::unexpected(CoreError::Io("Failed to create blobs dir: " + os_error_text(code)));
  }
  const fs::path config = repository / "config.json";
  struct stat facts {};
  if (::lstat(config.c_str(), &facts) == 0) return {};
  auto written = detail::write_new_file(config, repository_config_text(util::now_utc()));
  // EEXIST: a concurrent initialisation wrote it first, which is as good.
  if (!written && written.error() != EEXIST) {
    return std::unexpected(CoreError::Io("Failed to write repository config: " + os_error_text(written.error())));
  }
  if (written && flushes != nullptr) flushes->add(repository);
  if (written && config_written != nullptr) *config_written = true;
  return {};
}

// ---- Blob store --------------------------------------------------------------------------

bool is_valid_content_hash(std::string_view hash) {
  const std::string_view t = util::trim_unicode_space(hash);
  if (t.size() != 64) return false;
  for (char c : t) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

fs::path blob_path(const fs::path& repository, std::string_view hash) {
  const std::string h(util::trim_unicode_space(hash));
  const std::string first = h.size() >= 2 ? h.substr(0, 2) : "xx";
  const std::string second = h.size() >= 4 ? h.substr(2, 2) : "yy";
  return repository / "blobs" / first / second / h;
}

CoreResult<bool> store_blob(const fs::path& repository, std::string_view content, std::string_view hash) {
  if (!is_valid_content_hash(hash)) return std::unexpected(CoreError::SecurityValidation(invalid_hash_text(hash)));
  const fs::path blob = blob_path(repository, hash);
  const StoredBlob existing = stored_blob(blob, content.size());
  if (existing == StoredBlob::Sound) return false;
  auto folder = blob_folder(blob, nullptr);
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto pending = pending_blob(repository, blob);
  if (!pending) return std::unexpected(std::move(pending.error()));
  if (auto wrote = pending->write(content.data(), content.size()); !wrote) {
    return std::unexpected(blob_data_error(wrote.error()));
  }
  return place_blob(*pending, blob, existing == StoredBlob::Damaged, nullptr);
}

CoreResult<StoredFile> store_file_blob(const fs::path& repository, const fs::path& source) {
  auto file = detail::open_source_file(source);
  if (!file) return std::unexpected(CoreError::Io("Failed to open file: " + file.error()));
  return detail::store_open_file(repository, *file);
}

CoreResult<StoredFile> detail::store_open_file(const fs::path& repository, const files::RegularFile& file,
                                               FlushList* flushes) {
  std::vector<unsigned char> buffer(detail::kCopyChunk);

  // First pass: the digest only. Content that is stored already costs this one read.
  Blake3 first;
  std::uint64_t first_size = 0;
  std::size_t head = 0;  // bytes of the first read, kept for a file that fits in one buffer
  bool whole_in_buffer = true;
  for (;;) {
    const ssize_t got = file.read_some(buffer.data(), buffer.size());
    if (got < 0) return std::unexpected(CoreError::Io("Failed to read file: " + os_error_text(errno)));
    if (got == 0) break;
    if (first_size == 0) {
      head = static_cast<std::size_t>(got);
    } else {
      whole_in_buffer = false;
    }
    first.update(buffer.data(), static_cast<std::size_t>(got));
    first_size += static_cast<std::uint64_t>(got);
  }
  StoredFile stored{first.hex(), first_size, false};
  fs::path blob = blob_path(repository, stored.blake3_hash);
  StoredBlob existing = stored_blob(blob, stored.file_size);
  if (existing == StoredBlob::Sound) return stored;

  auto folder = blob_folder(blob, flushes);
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto pending = pending_blob(repository, blob);
  if (!pending) return std::unexpected(std::move(pending.error()));
  const auto write_chunk = [&](const unsigned char* data, std::size_t size) -> CoreResult<void> {
    if (auto wrote = pending->write(data, size); !wrote) return std::unexpected(blob_data_error(wrote.error()));
    return {};
  };

  if (whole_in_buffer) {
    // The whole content is still in the buffer from the one read that found it.
    if (auto wrote = write_chunk(buffer.data(), head); !wrote) return std::unexpected(std::move(wrote.error()));
  } else {
    // Second pass: copy into the pending blob, hashing what is actually written.
    Blake3 second;
    std::uint64_t second_size = 0;
    for (;;) {
      ssize_t got;
      do {
        got = ::pread(file.fd(), buffer.data(), buffer.size(), static_cast<off_t>(second_size));
      } while (got < 0 && errno == EINTR);
      if (got < 0) return std::unexpected(CoreError::Io("Failed to read file: " + os_error_text(errno)));
      if (got == 0) break;
      second.update(buffer.data(), static_cast<std::size_t>(got));
      second_size += static_cast<std::uint64_t>(got);
      if (auto wrote = write_chunk(buffer.data(), static_cast<std::size_t>(got)); !wrote) {
        return std::unexpected(std::move(wrote.error()));
      }
    }
    std::string second_hash = second.hex();
    if (second_hash != stored.blake3_hash) {
      // The file changed between the passes: what was copied is what gets stored.
      stored = {std::move(second_hash), second_size, false};
      blob = blob_path(repository, stored.blake3_hash);
      existing = stored_blob(blob, stored.file_size);
      if (existing == StoredBlob::Sound) return stored;  // the pending copy is removed with `pending`
      if (auto made = blob_folder(blob, flushes); !made) return std::unexpected(std::move(made.error()));
    }
  }
  auto placed = place_blob(*pending, blob, existing == StoredBlob::Damaged, flushes);
  if (!placed) return std::unexpected(std::move(placed.error()));
  stored.written = *placed;
  return stored;
}

CoreResult<std::string> read_blob(const fs::path& repository, std::string_view hash) {
  if (!is_valid_content_hash(hash)) return std::unexpected(CoreError::SecurityValidation(invalid_hash_text(hash)));
  const fs::path blob = blob_path(repository, hash);
  if (!names_regular_file(blob)) {
    return std::unexpected(CoreError::NotFound("Content blob not found in repository: " + std::string(hash)));
  }
  auto file = files::RegularFile::open(blob);
  if (!file) return std::unexpected(CoreError::Io("Failed to open blob: " + file.error()));
  std::string content;
  std::vector<char> buffer(detail::kCopyChunk);
  for (;;) {
    const ssize_t got = file->read_some(buffer.data(), buffer.size());
    if (got < 0) return std::unexpected(CoreError::Io("Failed to read blob: " + os_error_text(errno)));
    if (got == 0) break;
    content.append(buffer.data(), static_cast<std::size_t>(got));
  }
  return content;
}

CoreResult<bool> verify_blob(const fs::path& repository, std::string_view hash) {
  const fs::path blob = blob_path(repository, hash);
  if (!names_regular_file(blob)) return false;
  if (!is_valid_content_hash(hash)) return std::unexpected(CoreError::SecurityValidation(invalid_hash_text(hash)));
  auto file = files::RegularFile::open(blob);
  if (!file) return std::unexpected(CoreError::Io("Failed to open blob: " + file.error()));
  Blake3 digest;
  std::vector<unsigned char> buffer(detail::kCopyChunk);
  for (;;) {
    const ssize_t got = file->read_some(buffer.data(), buffer.size());
    if (got < 0) return std::unexpected(CoreError::Io("Failed to read blob: " + os_error_text(errno)));
    if (got == 0) break;
    digest.update(buffer.data(), static_cast<std::size_t>(got));
  }
  return equal_ignoring_ascii_case(digest.hex(), hash);
}

// ---- Paths ---------------------------------------------------------------------------------

fs::path normalize_path_for_compare(const fs::path& path) {
  if (path.empty()) return path;  // an empty base stays a prefix of every path
  // What exists is resolved as the kernel resolves it, a file included.
  if (char* resolved = ::realpath(path.c_str(), nullptr)) {
    fs::path out(resolved);
    ::free(resolved);
    return out;
  }
  if (auto normal = files::normalize_output_folder(path.native())) return fs::path(*normal);
  if (auto normal = files::normalize_output_path(path.native())) return fs::path(*normal);
  return path.lexically_normal();
}

bool lies_within(const fs::path& path, const files::FileIdentity& base) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return false;
  std::string at(resolved);
  ::free(resolved);
  // Each folder from the path up to the root, by identity: a bind mount or a second name of
  // the base is caught where its text differs.
  for (;;) {
    struct stat facts {};
    if (::stat(at.empty() ? "/" : at.c_str(), &facts) == 0 &&
        files::FileIdentity{facts.st_dev, facts.st_ino} == base)
      return true;
    if (at.empty() || at == "/") return false;
    at.resize(at.rfind('/'));
  }
}

bool path_is_inside(const fs::path& path, const fs::path& base) {
  const std::string a = normalize_path_for_compare(path).native();
  const std::string b = normalize_path_for_compare(base).native();
  const auto inner = compare_components(a);
  const auto outer = compare_components(b);
  if (outer.size() > inner.size()) return false;
  for (std::size_t i = 0; i < outer.size(); ++i) {
    if (inner[i] != outer[i]) return false;
  }
  return true;
}

// ---- Walk ----------------------------------------------------------------------------------

CoreResult<void> collect_backup_files(const fs::path& folder, const fs::path& root,
                                      const std::optional<fs::path>& excluded, std::vector<SourceFile>& out) {
  struct stat facts {};
  if (::stat(folder.c_str(), &facts) != 0 || !S_ISDIR(facts.st_mode)) return {};
  // The relative prefix of `folder` below `root`, by components.
  std::string prefix;
  {
    auto f = folder.lexically_normal();
    auto r = root.lexically_normal();
    auto fi = f.begin();
    for (auto ri = r.begin(); ri != r.end(); ++ri) {
      if (ri->empty()) continue;  // the empty name after a trailing separator
      if (fi == f.end() || *fi != *ri) return std::unexpected(CoreError::Io("Strip prefix error: prefix not found"));
      ++fi;
    }
    for (; fi != f.end(); ++fi) {
      if (fi->empty() || *fi == ".") continue;
      prefix = prefix.empty() ? fi->native() : prefix + "/" + fi->native();
    }
  }
  files::WalkPolicy policy;
  policy.follow_links = true;  // a link back to a folder being walked is left out: its files are listed already
  // The excluded folder is also known by identity, so that it is left out under any name (a
  // bind mount, a link) and nothing else is.
  const std::optional<files::FileIdentity> excluded_identity =
      excluded ? files::identity_of(excluded->native()) : std::nullopt;
  const auto visit = [&](const files::WalkEntry& entry) -> CoreResult<files::WalkAction> {
    if (entry.kind == files::EntryKind::Folder) {
      if (excluded_identity && files::FileIdentity{entry.facts.st_dev, entry.facts.st_ino} == *excluded_identity)
        return files::WalkAction::Prune;
      if (excluded && path_is_inside(fs::path(std::string(entry.path)), *excluded)) return files::WalkAction::Prune;
      return files::WalkAction::Continue;
    }
    if (entry.kind != files::EntryKind::File) return files::WalkAction::Continue;
    std::string relative = util::lossy_utf8(prefix.empty() ? std::string(entry.relative)
                                                           : prefix + "/" + std::string(entry.relative));
    for (char& c : relative) {
      if (c == '\\') c = '/';
    }
    out.push_back({std::move(relative), fs::path(std::string(entry.path))});
    return files::WalkAction::Continue;
  };
  // A file left out is a backup that is not what it claims: only a link that leads nowhere and
  // an entry removed since it was listed are passed over.
  const auto failed = [](const files::WalkFailure& failure) -> CoreResult<void> {
    const auto unreadable = [&](std::string_view folder) -> CoreResult<void> {
      return std::unexpected(
          CoreError::Io("Failed to read dir " + util::lossy_utf8(folder) + ": " + os_error_text(failure.error)));
    };
    switch (failure.step) {
      case files::WalkStep::OpenFolder:
        return unreadable(failure.path);
      case files::WalkStep::ListFolder:
        return std::unexpected(CoreError::Io("Directory entry error: " + os_error_text(failure.error)));
      case files::WalkStep::ReadEntry: {
        if (failure.error == ENOENT || failure.error == ENOTDIR || failure.error == ELOOP) return {};
        // The entry's facts could not be read in its folder (one the process may list but
        // not search, say): the folder is what cannot be read.
        const auto slash = failure.path.rfind('/');
        return unreadable(slash == std::string_view::npos ? failure.path : failure.path.substr(0, slash));
      }
      case files::WalkStep::Name:
        return {};
    }
    return {};
  };
  return files::walk_tree(folder.native(), policy, visit, failed);
}

}  // namespace corvane::backup
