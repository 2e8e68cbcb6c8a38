#include "core/records/backup_records.h"

#include "core/records/record.h"

namespace qrv_core::backup {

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

}  // namespace qrv_core::backup

namespace qrv_core::records {

ReadResult<backup::BackupCreateOptions> deserialize_backup_create_options(const Json& value) {
  return read_value<backup::BackupCreateOptions>(value);
}

ReadResult<backup::SnapshotManifest> deserialize_snapshot_manifest(const Json& value) {
  return read_value<backup::SnapshotManifest>(value);
}

std::string serialize_backup_create_result(const backup::BackupCreateResult& result) { return json_text(result); }
std::string serialize_snapshot_summary(const backup::SnapshotSummary& summary) { return json_text(summary); }

std::string snapshot_summaries_to_json(std::span<const backup::SnapshotSummary> summaries) {
  JsonWriter out;
  out.begin_array();
  for (const auto& summary : summaries) write_value(out, summary);
  out.end_array();
  return out.take();
}

std::string serialize_backup_entry(const backup::BackupEntry& entry) { return json_text(entry); }
std::string snapshot_manifest_to_json(const backup::SnapshotManifest& manifest) { return json_text(manifest); }
std::string backup_stats_to_json(const backup::BackupStats& stats) { return json_text(stats); }

}  // namespace qrv_core::records
