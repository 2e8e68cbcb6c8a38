// The backup module: a content-addressed backup repository in an ordinary folder, and the
// snapshots taken into it.
//
// A repository holds `config.json`, a `snapshots` folder with one manifest per snapshot
// (<snapshot id>.json) and a `blobs` folder in which every distinct file content is stored once,
// as its plain bytes, under blobs/<h[0..2]>/<h[2..4]>/<h>, h being the 64 hex digits of its
// BLAKE3 digest. All state is the folder; nothing is cached between calls.
//
// Crash safety: every file the module writes into a repository (blob, manifest, config) is
// written as an unnamed file, flushed to stable storage, and only then linked under its final
// name, never replacing anything already there. A name therefore always holds complete content:
// a run killed at any moment leaves at most unreferenced blobs, and every snapshot whose
// manifest exists refers only to complete blobs. Where the file system has no unnamed files
// the file has a temporary name (one that starts with "." and can never be a hash, a manifest
// or "config.json") in the repository folder, snapshots or blobs itself; the next snapshot
// removes such temporaries once they are a day old. Before its manifest is placed a run flushes
// the folders it gave names in and the parents of the folders it created (each file's data is
// flushed before it gets its name); it never waits for the rest of the file system. An existing
// blob is trusted after one cheap check, that its size is the content's: one of another size
// was damaged from outside and is written again like a new one, replacing it in one step.
// Blobs are otherwise never read back or compared (the integrity drill does that).
//
// Memory: files and blobs are hashed and copied through 64 KiB buffers; no file is held whole,
// except by `read_blob`, whose contract is to answer the whole content (restore and the drill
// use `stream_blob` and `verify_blob` instead).
//
// Thread contract: every function is stateless and may be called from any thread at once. No
// lock guards a repository: two snapshots taken into one repository at the same time each get
// their own manifest and share blobs safely, because placing a blob under its name is atomic
// and never replaces an existing file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"
#include "core/files/files.h"
#include "core/util/time.h"

namespace corvane::backup {

// ---- Records -------------------------------------------------------------------------------

// One stored file of a snapshot.
struct BackupEntry {
  std::string relative_path;  // below the source folder, "/" between parts; a single file's name
  std::uint64_t file_size = 0;
  std::string modified_at;    // RFC 3339, offset +00:00, 0/3/6/9 fraction digits
  std::string blake3_hash;    // names the blob; 64 lower-case hex digits when written by us
  bool is_readonly = false;   // the file had no write permission bit

  friend bool operator==(const BackupEntry&, const BackupEntry&) = default;
};

// One snapshot: the manifest file's content.
struct SnapshotManifest {
  std::string snapshot_id;
  std::optional<std::string> parent_snapshot_id;
  std::string created_at;
  std::string title;
  std::string source_path;
  std::uint64_t total_files = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t unique_bytes = 0;
  std::uint64_t deduplicated_bytes = 0;
  std::vector<BackupEntry> entries;

  friend bool operator==(const SnapshotManifest&, const SnapshotManifest&) = default;
};

// A manifest without its entries, as listed.
struct SnapshotSummary {
  std::string snapshot_id;
  std::optional<std::string> parent_snapshot_id;
  std::string created_at;
  std::string title;
  std::string source_path;
  std::uint64_t total_files = 0;
  std::uint64_t total_bytes = 0;

  friend bool operator==(const SnapshotSummary&, const SnapshotSummary&) = default;
};

struct BackupStats {
  std::string repository_path;
  std::uint64_t total_snapshots = 0;
  std::uint64_t total_logical_bytes = 0;   // sum of the listed snapshots' total_bytes
  std::uint64_t total_physical_bytes = 0;  // sum of the sizes of every regular file below blobs
  double deduplication_ratio = 0.0;        // 1 - physical / logical; 0 when logical is 0
  std::vector<SnapshotSummary> snapshots;  // newest first
};

struct BackupCreateOptions {
  std::string repository_path;
  std::string source_path;
  std::string title;
};

struct BackupCreateResult {
  bool success = true;
  std::string snapshot_id;
  std::uint64_t total_files = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t unique_bytes = 0;
  std::uint64_t deduplicated_bytes = 0;
  double deduplication_ratio = 0.0;  // 1 - unique / total; 0 when total is 0
  std::uint64_t duration_ms = 0;
};

// The `options` argument of restore_backup.
struct RestoreOptions {
  std::string repository_path;
  std::string snapshot_id;
  std::string destination_path;
  std::string conflict_strategy = "skip_existing";
  // Absent: every entry. Present: only entries whose relative_path equals one of these texts
  // byte for byte (so an empty list restores nothing).
  std::optional<std::vector<std::string>> selected_files;
};

struct RestoreResult {
  bool success = true;
  std::string message;  // "Successfully restored {} files ({} bytes)"
  std::string destination_path;
  std::uint64_t restored_files_count = 0;     // overwrites and keep-both copies included
  std::uint64_t skipped_files_count = 0;      // selected entries whose target existed and was left
  std::uint64_t overwritten_files_count = 0;  // also counted in restored_files_count
  std::uint64_t total_bytes_restored = 0;
  std::uint64_t duration_ms = 0;
};

enum class RestoreConflictType { NewFile, Identical, ConflictModified };

struct RestoreConflictItem {
  std::string relative_path;
  RestoreConflictType conflict_type = RestoreConflictType::NewFile;
  std::uint64_t snapshot_size = 0;
  std::optional<std::uint64_t> target_size;  // only for a regular file at the target

  friend bool operator==(const RestoreConflictItem&, const RestoreConflictItem&) = default;
};

struct RestoreConflictReport {
  std::string snapshot_id;  // trimmed
  std::string target_dir;
  std::uint64_t total_files = 0;
  std::uint64_t new_files_count = 0;
  std::uint64_t identical_files_count = 0;
  std::uint64_t conflict_files_count = 0;
  std::vector<RestoreConflictItem> items;  // one per entry, manifest order
};

struct IntegrityDrillReport {
  std::string repository_path;
  std::uint64_t verified_snapshots = 0;
  std::uint64_t total_blobs_checked = 0;  // distinct digest texts, compared exactly
  std::uint64_t healthy_blobs = 0;
  std::uint64_t corrupted_blobs = 0;  // malformed digest, unreadable blob, or content that differs
  std::uint64_t missing_blobs = 0;
  // False when any digest is corrupted or missing, and also when a snapshots/*.json file could
  // not be read as a manifest: such a snapshot cannot be restored.
  bool is_healthy = true;
  std::uint64_t duration_ms = 0;
};

// A regular file found by the walk.
struct SourceFile {
  std::string relative_path;  // lossy UTF-8 text, "/" between parts
  std::filesystem::path full_path;
};

// ---- Repository and blob store --------------------------------------------------------------

// The text of config.json written at `created_at`: four keys in byte order, indented by two
// spaces, no final line break.
std::string repository_config_text(util::Timestamp created_at);

// Creates snapshots/ and blobs/ (with missing parents) and, when nothing has that name yet,
// config.json. An existing config.json, whatever it is, is left untouched and never read.
// Errors: CoreError::Io "Failed to create snapshots dir: {}", "Failed to create blobs dir: {}",
// "Failed to write repository config: {}".
CoreResult<void> init_backup_repository(const std::filesystem::path& repository);

// Whether the hash text, trimmed of Unicode white space, is 64 characters of 0-9, a-f, A-F.
bool is_valid_content_hash(std::string_view hash);

// repository/blobs/<first two>/<next two>/<trimmed hash>; "xx" and "yy" stand in for fan-out
// names a short text cannot supply. Never fails and touches nothing.
std::filesystem::path blob_path(const std::filesystem::path& repository, std::string_view hash);

// Stores `content` under `hash` (computed by the caller and trusted): true when written now (a
// damaged blob of that name, one of another size, is replaced), false when a regular file of
// the content's size already has the blob's name (it is left exactly as it is).
// Errors: CoreError::SecurityValidation "Invalid content hash '{}' in snapshot manifest (expected
// 64 hex characters)"; CoreError::Io "Failed to create blob subfolder: {}", "Failed to write blob
// '{}': {}", "Failed to write blob data: {}".
CoreResult<bool> store_blob(const std::filesystem::path& repository, std::string_view content, std::string_view hash);

// The blob of one file, hashed and stored through 64 KiB buffers. `file_size` is the number of
// bytes read; `written` tells whether this call put the blob in place.
struct StoredFile {
  std::string blake3_hash;
  std::uint64_t file_size = 0;
  bool written = false;
};

// Reads `source` once to hash it; only when no sound blob of that hash exists (see store_blob)
// is it read a second time into a temporary blob, hashed again on the way (a file changed in
// between is stored as read the second time), and placed under its name.
// Errors: CoreError::Io "Failed to open file: {}", "Failed to read file: {}", and those of
// store_blob.
CoreResult<StoredFile> store_file_blob(const std::filesystem::path& repository, const std::filesystem::path& source);

// The whole content of a blob.
// Errors: the SecurityValidation text of store_blob; CoreError::NotFound "Content blob not found
// in repository: {}" (the hash as passed); CoreError::Io "Failed to open blob: {}", "Failed to read
// blob: {}".
CoreResult<std::string> read_blob(const std::filesystem::path& repository, std::string_view hash);

// True when the blob is a regular file whose BLAKE3 digest equals the hash text as passed
// (untrimmed, ASCII case ignored); false when there is no such file. The blob is hashed as a
// stream. Errors: those of read_blob for an existing file.
CoreResult<bool> verify_blob(const std::filesystem::path& repository, std::string_view hash);

// The path as comparisons see it: an existing path resolved whole (links followed, absolute),
// else the folder form above, so that "." and ".." through folders that do not exist yet
// cannot hide where a path leads. An empty path stays empty. Serves comparison only.
std::filesystem::path normalize_path_for_compare(const std::filesystem::path& path);

// True when the existing `path`, or any folder above it, has the identity `base`: the path lies
// in that folder under any name (a link, a bind mount). False for a path that does not exist.
bool lies_within(const std::filesystem::path& path, const files::FileIdentity& base);

// True when `path` equals `base` or lies below it. Both are normalised, then compared component
// by component, byte for byte ("/" separates; empty and "." components do not count): on this
// host letter case is significant, so /data/Backup is not inside /data/backup.
bool path_is_inside(const std::filesystem::path& path, const std::filesystem::path& base);

// Appends every regular file below `folder` (links followed) in depth-first pre-order of the
// directory listings, with its path relative to `root` ("\" in a name becomes "/", invalid UTF-8
// becomes U+FFFD). A folder for which path_is_inside(folder, *excluded) holds is skipped with
// everything below it; so is a folder already on the current walk path (a link back to an
// ancestor), compared by device and inode. Anything neither folder nor regular file is passed
// over, and so are a link that leads nowhere and an entry removed meanwhile. Folders are
// opened relative to their parents, so a tree deeper than PATH_MAX is walked whole (its
// full paths are then longer than PATH_MAX: store_file_blob opens such paths). A missing
// `folder` appends nothing.
// Errors: CoreError::Io "Failed to read dir {}: {}" for a folder that cannot be opened or
// listed, or whose entries cannot be looked at (one the process may list but not search),
// "Directory entry error: {}", "Strip prefix error: {}"; what was appended before stays in
// `out`. No file is ever left out in silence.
CoreResult<void> collect_backup_files(const std::filesystem::path& folder, const std::filesystem::path& root,
                                      const std::optional<std::filesystem::path>& excluded,
                                      std::vector<SourceFile>& out);

// Streams a blob's content to `sink` in 64 KiB pieces and answers its lower-case BLAKE3 digest
// (of exactly the bytes passed on). The sink's error ends the stream and is returned.
// Errors: those of read_blob, with the same texts.
using BlobSink = std::function<CoreResult<void>(const unsigned char* data, std::size_t size)>;
CoreResult<std::string> stream_blob(const std::filesystem::path& repository, std::string_view hash,
                                    const BlobSink& sink);

// ---- Manifests, listing and statistics ------------------------------------------------------

// A manifest file holds records::json_text(manifest, {.indented = true}) (the record table in
// core/records/backup_records.h: two spaces per level, fields in declared order).
// Reads manifest text: one JSON object (or the array form of its field values); every field
// required except parent_snapshot_id; unknown keys skipped; a field given twice is an error.
// Errors: CoreError::Serialization with the reader's text.
CoreResult<SnapshotManifest> parse_snapshot_manifest(std::string_view text);

// Loads snapshots/<trimmed id>.json.
// Errors: CoreError::SecurityValidation "Invalid snapshot ID '{}'. Expected a UUID such as
// 3f2b6c1e-...-..." (id as passed); CoreError::NotFound "Snapshot not found: {}" (trimmed id);
// CoreError::Io "Failed to read snapshot manifest: {}" (also "Invalid argument (os error 22)"
// for a repository path holding a NUL byte); CoreError::Serialization.
CoreResult<SnapshotManifest> load_snapshot_manifest(const std::filesystem::path& repository,
                                                    std::string_view snapshot_id);

// Summaries of every readable, valid snapshots/*.json, newest created_at text first (stable).
// A missing repository or snapshots folder gives an empty list; unreadable or invalid manifests
// are passed over.
// Errors: CoreError::Io "Failed to read snapshots directory: {}" (also "Invalid argument (os
// error 22)" for a repository path holding a NUL byte), "Snapshot dir entry error: {}".
CoreResult<std::vector<SnapshotSummary>> list_snapshots(const std::filesystem::path& repository);

// Repository totals from the listing and a walk of blobs/.
CoreResult<BackupStats> get_backup_stats_job(const std::filesystem::path& repository);

// ---- Snapshot creation ---------------------------------------------------------------------

// Takes a snapshot of a file or folder tree into the repository, creating the repository when
// missing; the newest listed snapshot becomes the parent. The manifest is placed last, so a
// snapshot exists exactly when its run completed.
// Beside the manifest, snapshots/<id>.facts records each entry's device, inode, size and
// modification and change times in nanoseconds. A later run of the same source path does not
// read a file whose facts all equal those recorded for its path in the newest snapshot of that
// source (and whose blob is still a file of the recorded size): the old entry is carried over,
// so the manifest is the one reading would have written. A missing or unreadable facts file
// means every file is read. Facts are recorded only for a file that did not change while it
// was read and whose change time lies before the run began by more than a tick of the file
// system's timestamps (0.1 s on local file systems with nanosecond times, else 2 s; never on a
// network file system, whose times come from the server's clock): a change within one tick would
// otherwise leave the same facts.
// Errors in the order checked: CoreError::SecurityValidation "Repository path is required";
// CoreError::Io "Failed to create snapshots dir: {}" / "Failed to open file: {}" with "Invalid
// argument (os error 22)" for a repository / source path holding a NUL byte;
// CoreError::NotFound "Source path not found: {}"; CoreError::SecurityValidation "The source
// directory cannot be the backup repository or lie inside it."; the errors of
// init_backup_repository and collect_backup_files; CoreError::Validation when two source files
// would share one relative path; those of store_file_blob and list_snapshots; CoreError::Io
// "Failed to save snapshot manifest: {}".
CoreResult<BackupCreateResult> create_backup_job(const BackupCreateOptions& options);

// What a snapshot run has changed in and for the repository before its manifest, noted as the
// run goes (files are stored in parallel: every blob any of them placed counts, also those of
// files after the one whose error is answered). A run that fails leaves all of it in place:
// its blobs are named by no manifest and are reused by the next run that meets their content.
// Costs nothing beyond counting; nothing is listed.
struct SnapshotEffects {
  bool repository_created = false;       // no node had the repository's name before the run
  bool config_written = false;           // config.json was written by this run
  std::uint64_t folders_created = 0;     // the repository, its missing parents, snapshots, blobs, fan-out folders
  std::uint64_t blobs_stored = 0;        // blobs put in place (a damaged one replaced included)
  std::uint64_t blob_bytes_stored = 0;   // their sizes
  std::uint64_t temporaries_removed = 0; // day-old temporaries of killed runs, removed

  bool changed_anything() const {
    return repository_created || config_written || folders_created > 0 || blobs_stored > 0 ||
           temporaries_removed > 0;
  }
};

// create_backup_job, noting its effects in `effects` (reset first) on success and failure alike.
CoreResult<BackupCreateResult> create_backup_job(const BackupCreateOptions& options, SnapshotEffects& effects);

// ---- Restore and conflict analysis --------------------------------------------------------
//
// Every target is placed by resolve_entry_path_in_sandbox and then reached one component at a
// time below the destination without following a link (a link already in the destination is
// something that exists, never a way through). Files are written as unnamed files in their
// target's folder, with the blob hashed as it is copied, and given their name only when the
// digest matched: a damaged blob or a failed write leaves neither a partial file nor a truncated
// old one. Where a hidden temporary name is needed (a file system without unnamed files, and the
// instant a replacement takes), one a killed restore left is removed by a later restore into
// that folder once it is a day old. Where the target must be new ("skip_existing", "keep_both",
// a missing target) the name is taken without replacing anything; a file that appears meanwhile
// is treated as existing. A file
// that replaces another ("overwrite") gets the replaced file's permission bits, owner and group
// (owner and group where the process may set them).

// Errors: CoreError::SecurityValidation "Restore destination path is required." (empty text);
// CoreError::Io "Failed to create restore destination dir: Invalid argument (os error 22)" for
// a text holding a NUL byte; SecurityValidation "Restoring directly inside the backup repository
// directory is forbidden.".
CoreResult<void> validate_restore_destination(const std::filesystem::path& repository,
                                              const std::string& destination);

// Dry run: what a restore into `destination` would meet for every entry. Creates nothing.
// Errors: those of load_snapshot_manifest, validate_restore_destination and the sandbox.
CoreResult<RestoreConflictReport> analyze_restore_conflicts_job(const std::filesystem::path& repository,
                                                                std::string_view snapshot_id,
                                                                const std::string& destination);

// Errors: CoreError::Io "Failed to read snapshot manifest: Invalid argument (os error 22)" for a
// repository path holding a NUL byte; those of validate_restore_destination; SecurityValidation
// "Unknown conflict resolution
// strategy '{}'. Expected 'skip_existing', 'overwrite', or 'keep_both'.", "Cannot overwrite '{}':
// a directory occupies that path."; those of load_snapshot_manifest, the sandbox and
// stream_blob; CoreError::Io "Failed to create restore destination dir: {}", "Failed to create
// directory {}: {}", "Failed to write restored file: {}", "Failed to write file data: {}";
// CoreError::AuthenticationFailed "Blob corruption detected for file '{}': expected hash {},
// got {}". Files restored before a failure stay; the failing one leaves nothing.
CoreResult<RestoreResult> restore_backup_job(const RestoreOptions& options);

// The keep-both name of `final_name` for the time text `stamp` ("%Y%m%d_%H%M%S") and attempt n
// (1 for the first name, then 2, 3, ...): S_restored_T.E, then S_restored_T_n.E.
std::string keep_both_name(std::string_view final_name, std::string_view stamp, std::uint64_t n);

// ---- Integrity drill -----------------------------------------------------------------------

// Checks every distinct digest named by a listed snapshot against the blob store, hashing each
// blob as a stream. Only reads.
// Errors: those of list_snapshots and load_snapshot_manifest.
CoreResult<IntegrityDrillReport> verify_backup_integrity_job(const std::filesystem::path& repository);

#ifdef QRV_TEST_HOOKS
namespace test_hooks {
// Called after every step that changes a repository (a folder made, a temporary file created,
// one write, one flush, one rename or removal), with the number of such steps so far in this
// process. Test builds only: the crash-safety test kills a backup at each step.
using AfterWriteHook = void (*)(std::uint64_t steps);
void set_after_write(AfterWriteHook hook);
}  // namespace test_hooks
#endif

}  // namespace corvane::backup
