// Internal to the backup module: writing a repository file so that its final name only ever
// holds complete content, the texts and name rules the module's files share, and the step
// counter behind the test builds' crash seam.
//
// Thread contract: a RepositoryOutput belongs to one thread; the step counter is atomic.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/backup/backup.h"
#include "core/error/error.h"
#include "core/files/files.h"

namespace corvane::backup::detail {

// The piece size of every stream copy into or out of the repository.
inline constexpr std::size_t kCopyChunk = 64 * 1024;

// Marks one completed step that changed the repository. Inert outside test builds.
#ifdef QRV_TEST_HOOKS
void after_repository_write();
#else
inline void after_repository_write() {}
#endif

// The folders a snapshot run changed, flushed together before its manifest is placed (one
// flush of the whole file system would wait for every other program's unwritten data): those
// that got new names and the parents of those the run created; it also counts the folders
// created, for the run's effects. Thread-safe.
class FlushList {
 public:
  void add(const std::filesystem::path& folder);
  // The parent of each folder in `made` (and so each of them but the last, which gets names of
  // its own).
  void add_parents(const std::vector<std::string>& made);
  // Flushes each folder once. A folder that cannot be flushed is passed over, as a file
  // system without folder flushes would make it.
  void flush() const;
  // How many folders add_parents was told of.
  std::uint64_t folders_made() const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string> folders_;
  std::uint64_t made_ = 0;
};

// Flushes one folder's names to stable storage (failures passed over).
void flush_folder(const std::filesystem::path& folder);

// Creates the folder with its missing parents; counts one step when it made anything, whose
// parents go to `flushes` when given.
std::error_code make_folders(const std::filesystem::path& folder, FlushList* flushes = nullptr);

// init_backup_repository, with what it creates noted in `flushes`; `config_written` (when
// given) tells whether this call wrote config.json.
CoreResult<void> init_repository(const std::filesystem::path& repository, FlushList* flushes,
                                 bool* config_written = nullptr);

// The prefix of the repository's temporary names. A run killed midway may leave such files;
// they are neither blobs nor manifests, and the statistics pass over them.
inline constexpr std::string_view kPendingPrefix = ".pending.";
inline bool is_pending_name(std::string_view file_name) { return file_name.starts_with(kPendingPrefix); }

// A repository file written as an unnamed file (O_TMPFILE) and linked under its final name only
// when complete and flushed to stable storage, replacing nothing but a damaged blob: a run
// killed at any moment leaves nothing behind. Where the file system has no unnamed files, and
// for the instant a repair replaces a blob, it has a temporary name instead
// (".pending.<8 hex>.tmp-<32 hex>": a leading dot and the "tmp-" extension keep it apart from
// every hash, manifest and config.json) in its staging folder: the repository folder, snapshots
// or blobs, never a fan-out folder. Dropped before place(), it leaves nothing. Every step is
// counted for the crash seam.
class RepositoryOutput {
 public:
  static files::Errno<RepositoryOutput> start(const std::filesystem::path& staging);

  // Writes all of `size` bytes.
  files::Errno<void> write(const void* data, std::size_t size);
  // Flushes data and metadata, then names the file `name` in `folder` (on the staging folder's
  // file system): EEXIST when the name was taken (the file is then discarded), or the errno of
  // the failed step. With `replace` a file under the name is replaced in one step (a damaged
  // blob being repaired).
  files::Errno<void> place(const std::filesystem::path& folder, std::string_view name, bool replace = false);

 private:
  explicit RepositoryOutput(files::AtomicOutput output) : output_(std::move(output)) {}
  files::AtomicOutput output_;
};

// Whether the name has the form of a RepositoryOutput's temporary name.
bool is_pending_temporary(std::string_view name);

// Removes the temporaries at least a day old from the staging folders (left by runs killed
// while a named temporary existed; a younger one may belong to a run still going): their
// number. Folders that cannot be listed are passed over.
std::uint64_t remove_stale_pending_files(const std::filesystem::path& repository);

// Writes `bytes` as a new file `target` through a RepositoryOutput staged in the target's
// folder: EEXIST when the name was taken, or the errno of the failed step.
files::Errno<void> write_new_file(const std::filesystem::path& target, std::string_view bytes);

// A source file opened for reading (links followed), also one whose path is longer than
// PATH_MAX: the longest leading part the system takes is opened, then one folder at a time.
// The error is RegularFile::open's cause text.
std::expected<files::RegularFile, std::string> open_source_file(const std::filesystem::path& path);

// store_file_blob for a file opened already (its errors but the open's); the folders it changes
// go to `flushes` when given.
CoreResult<StoredFile> store_open_file(const std::filesystem::path& repository, const files::RegularFile& file,
                                       FlushList* flushes = nullptr);

// "Invalid content hash '{}' in snapshot manifest (expected 64 hex characters)".
std::string invalid_hash_text(std::string_view hash);

// The listing's extension rule for manifests: the text after the last dot is "json", and the
// only dot does not open the name.
bool has_json_extension(std::string_view name);

// The whole file as valid UTF-8 text; the error is the cause for a message (the open's text,
// the read's system text, or "stream did not contain valid UTF-8").
std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path);

}  // namespace corvane::backup::detail
