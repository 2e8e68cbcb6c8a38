// JSON records of the backup commands and files: the options of create_backup and
// restore_backup (read), the answers of the seven commands, the snapshot manifest (the file's
// indented form and the answer's compact form come from one table; the file reader rejects a
// field given twice) and the repository's config.json.
//
// Thread contract: tables are immutable; readers and writers are pure functions.
#pragma once

#include <cstdint>
#include <string>

#include "core/backup/backup.h"
#include "core/records/record.h"

namespace corvane::backup {

inline auto record_table(std::type_identity<BackupCreateOptions>) {
  using records::field;
  using R = BackupCreateOptions;
  return records::make_record("BackupCreateOptions", field("repository_path", &R::repository_path),
                              field("source_path", &R::source_path), field("title", &R::title));
}

inline auto record_table(std::type_identity<BackupCreateResult>) {
  using records::field;
  using R = BackupCreateResult;
  return records::make_record("BackupCreateResult", field("success", &R::success),
                              field("snapshot_id", &R::snapshot_id), field("total_files", &R::total_files),
                              field("total_bytes", &R::total_bytes), field("unique_bytes", &R::unique_bytes),
                              field("deduplicated_bytes", &R::deduplicated_bytes),
                              field("deduplication_ratio", &R::deduplication_ratio),
                              field("duration_ms", &R::duration_ms));
}

inline auto record_table(std::type_identity<SnapshotSummary>) {
  using records::field;
  using R = SnapshotSummary;
  return records::make_record("SnapshotSummary", field("snapshot_id", &R::snapshot_id),
                              field("parent_snapshot_id", &R::parent_snapshot_id),
                              field("created_at", &R::created_at), field("title", &R::title),
                              field("source_path", &R::source_path), field("total_files", &R::total_files),
                              field("total_bytes", &R::total_bytes));
}

inline auto record_table(std::type_identity<BackupEntry>) {
  using records::field;
  using R = BackupEntry;
  return records::make_record("BackupEntry", field("relative_path", &R::relative_path),
                              field("file_size", &R::file_size), field("modified_at", &R::modified_at),
                              field("blake3_hash", &R::blake3_hash), field("is_readonly", &R::is_readonly));
}

// Read in map form (unknown keys skipped, parent_snapshot_id may be missing or null) or as the
// array of its ten field values; entries likewise with five.
inline auto record_table(std::type_identity<SnapshotManifest>) {
  using records::field;
  using R = SnapshotManifest;
  return records::make_record("SnapshotManifest", field("snapshot_id", &R::snapshot_id),
                              field("parent_snapshot_id", &R::parent_snapshot_id),
                              field("created_at", &R::created_at), field("title", &R::title),
                              field("source_path", &R::source_path), field("total_files", &R::total_files),
                              field("total_bytes", &R::total_bytes), field("unique_bytes", &R::unique_bytes),
                              field("deduplicated_bytes", &R::deduplicated_bytes), field("entries", &R::entries));
}

inline auto record_table(std::type_identity<BackupStats>) {
  using records::field;
  using R = BackupStats;
  return records::make_record("BackupStats", field("repository_path", &R::repository_path),
                              field("total_snapshots", &R::total_snapshots),
                              field("total_logical_bytes", &R::total_logical_bytes),
                              field("total_physical_bytes", &R::total_physical_bytes),
                              field("deduplication_ratio", &R::deduplication_ratio), field("snapshots", &R::snapshots));
}

inline auto record_table(std::type_identity<RestoreOptions>) {
  using records::field;
  using R = RestoreOptions;
  return records::make_record("RestoreOptions", field("repository_path", &R::repository_path),
                              field("snapshot_id", &R::snapshot_id), field("destination_path", &R::destination_path),
                              field("conflict_strategy", &R::conflict_strategy).or_default(std::string_view("skip_existing")),
                              field("selected_files", &R::selected_files).may_be_left_off());
}

inline auto record_table(std::type_identity<RestoreResult>) {
  using records::field;
  using R = RestoreResult;
  return records::make_record("RestoreResult", field("success", &R::success), field("message", &R::message),
                              field("destination_path", &R::destination_path),
                              field("restored_files_count", &R::restored_files_count),
                              field("skipped_files_count", &R::skipped_files_count),
                              field("overwritten_files_count", &R::overwritten_files_count),
                              field("total_bytes_restored", &R::total_bytes_restored),
                              field("duration_ms", &R::duration_ms));
}

inline auto enum_table(std::type_identity<RestoreConflictType>) {
  return records::make_enum<RestoreConflictType>("NewFile", "Identical", "ConflictModified");
}

inline auto record_table(std::type_identity<RestoreConflictItem>) {
  using records::field;
  using R = RestoreConflictItem;
  return records::make_record("RestoreConflictItem", field("relative_path", &R::relative_path),
                              field("conflict_type", &R::conflict_type), field("snapshot_size", &R::snapshot_size),
                              field("target_size", &R::target_size));
}

inline auto record_table(std::type_identity<RestoreConflictReport>) {
  using records::field;
  using R = RestoreConflictReport;
  return records::make_record("RestoreConflictReport", field("snapshot_id", &R::snapshot_id),
                              field("target_dir", &R::target_dir), field("total_files", &R::total_files),
                              field("new_files_count", &R::new_files_count),
                              field("identical_files_count", &R::identical_files_count),
                              field("conflict_files_count", &R::conflict_files_count), field("items", &R::items));
}

inline auto record_table(std::type_identity<IntegrityDrillReport>) {
  using records::field;
  using R = IntegrityDrillReport;
  return records::make_record("IntegrityDrillReport", field("repository_path", &R::repository_path),
                              field("verified_snapshots", &R::verified_snapshots),
                              field("total_blobs_checked", &R::total_blobs_checked),
                              field("healthy_blobs", &R::healthy_blobs), field("corrupted_blobs", &R::corrupted_blobs),
                              field("missing_blobs", &R::missing_blobs), field("is_healthy", &R::is_healthy),
                              field("duration_ms", &R::duration_ms));
}

}  // namespace corvane::backup

namespace corvane::records {

// The content of a repository's config.json (written once, never read back).
struct RepositoryConfig {
  std::string created_at;  // the stored timestamp form
  std::string engine;
  std::uint32_t format_version = 0;
  std::string hash_algorithm;
};

inline auto record_table(std::type_identity<RepositoryConfig>) {
  using R = RepositoryConfig;
  return make_record("RepositoryConfig", field("created_at", &R::created_at), field("engine", &R::engine),
                     field("format_version", &R::format_version), field("hash_algorithm", &R::hash_algorithm));
}

// The `options` argument of create_backup: repository_path, source_path and title, all
// required; other keys ignored.
inline ReadResult<backup::BackupCreateOptions> deserialize_backup_create_options(const Json& value) {
  return read_value<backup::BackupCreateOptions>(value);
}

// The `options` argument of restore_backup: repository_path, snapshot_id and destination_path
// required; conflict_strategy "skip_existing" when missing (null fails); selected_files absent
// when missing or null. The array form takes 3 to 5 values.
inline ReadResult<backup::RestoreOptions> deserialize_restore_options(const Json& value) {
  return read_value<backup::RestoreOptions>(value);
}

}  // namespace corvane::records
