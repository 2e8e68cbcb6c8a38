/*
 * Maps the backup structs to JSON and back by giving each struct one table that pairs key names
 * with pointers to members. The generic read_value and json_text find these tables through the
 * type and do the walking, so the named functions below are thin wrappers that fix the type. A
 * read goes from a parsed Json value through the table into a struct or an inner reason, and a
 * write goes from the struct to compact text in table order. Tables come first because their
 * return types are deduced, so they must be defined before the wrappers and the explicit
 * instantiations at the end use them.
 */
#include "core/records/backup_records.h"

#include "core/records/record.h"

namespace corvane::backup {

// The std::type_identity argument makes corvane::backup an associated namespace, so an unqualified
// call from the records templates can find this overload. Moving a table to another namespace
// would hide it from that lookup.
inline auto record_table(std::type_identity<BackupCreateOptions>) {
  using records::field;
  using R = BackupCreateOptions;
  // No field carries a default or a may_be_left_off mark, which is what makes all three keys
  // required.
  return records::make_record("BackupCreateOptions", field("repository_path", &R::repository_path),
                              field("source_path", &R::source_path), field("title", &R::title));
}

// Used for writing only. The ratio and byte counts go out as stored; the table derives none of
// them from the others.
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

// These seven keys are the first seven of SnapshotManifest, in the same order, so a change to a
// shared key usually belongs in both tables.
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
  // Position matters as well as name: in the array form an entry is five values, with file_size
  // second and is_readonly fifth. Swapping two lines here would change how such entries are read.
  return records::make_record("BackupEntry", field("relative_path", &R::relative_path),
                              field("file_size", &R::file_size), field("modified_at", &R::modified_at),
                              field("blake3_hash", &R::blake3_hash), field("is_readonly", &R::is_readonly));
}

// This table serves both directions, and manifest files are read through it, so the keys are a
// storage format. If title were renamed, an existing file's title would be skipped as unknown and
// the new key reported missing.
inline auto record_table(std::type_identity<SnapshotManifest>) {
  using records::field;
  using R = SnapshotManifest;
  // The table states no relation between total_files and the length of entries; each is carried as
  // its own value.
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
  // The two fields that may be missing stand last so that the array form can stop early. Three
  // values give conflict_strategy "skip_existing" and no selected_files; a fourth value is always
  // conflict_strategy, so selected_files can be given by position only as the fifth. The default
  // is a view of a string literal, which lives as long as the program.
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
  // Names are given without their enumerators, so they pair by order alone. A change to the order
  // in the enum needs the same change here, or the page receives the wrong name.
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
  // The three counts and items are written as found in the report; agreement between them is up to
  // the code that fills it.
  return records::make_record("RestoreConflictReport", field("snapshot_id", &R::snapshot_id),
                              field("target_dir", &R::target_dir), field("total_files", &R::total_files),
                              field("new_files_count", &R::new_files_count),
                              field("identical_files_count", &R::identical_files_count),
                              field("conflict_files_count", &R::conflict_files_count), field("items", &R::items));
}

inline auto record_table(std::type_identity<IntegrityDrillReport>) {
  using records::field;
  using R = IntegrityDrillReport;
  // is_healthy is a stored flag, not computed here from corrupted_blobs and missing_blobs.
  return records::make_record("IntegrityDrillReport", field("repository_path", &R::repository_path),
                              field("verified_snapshots", &R::verified_snapshots),
                              field("total_blobs_checked", &R::total_blobs_checked),
                              field("healthy_blobs", &R::healthy_blobs), field("corrupted_blobs", &R::corrupted_blobs),
                              field("missing_blobs", &R::missing_blobs), field("is_healthy", &R::is_healthy),
                              field("duration_ms", &R::duration_ms));
}

}  // namespace corvane::backup

namespace corvane::records {

// The error is the inner reason only. The result type fits the reader parameter of take_required,
// which adds the key and command around it.
ReadResult<backup::BackupCreateOptions> deserialize_backup_create_options(const Json& value) {
  return read_value<backup::BackupCreateOptions>(value);
}

// read_value for the manifest has no explicit instantiation below, so callers elsewhere reach it
// through this function.
ReadResult<backup::SnapshotManifest> deserialize_snapshot_manifest(const Json& value) {
  return read_value<backup::SnapshotManifest>(value);
}

std::string serialize_backup_create_result(const backup::BackupCreateResult& result) { return json_text(result); }
std::string serialize_snapshot_summary(const backup::SnapshotSummary& summary) { return json_text(summary); }

std::string snapshot_summaries_to_json(std::span<const backup::SnapshotSummary> summaries) {
  // Writes the array by hand because a span is not the vector that json_text is built for. Each
  // element uses the SnapshotSummary table, and an empty span gives [].
  JsonWriter out;
  out.begin_array();
  for (const auto& summary : summaries) write_value(out, summary);
  out.end_array();
  return out.take();
}

std::string serialize_backup_entry(const backup::BackupEntry& entry) { return json_text(entry); }
std::string snapshot_manifest_to_json(const backup::SnapshotManifest& manifest) { return json_text(manifest); }
std::string backup_stats_to_json(const backup::BackupStats& stats) { return json_text(stats); }

ReadResult<backup::RestoreOptions> deserialize_restore_options(const Json& value) {
  return read_value<backup::RestoreOptions>(value);
}

std::string serialize_restore_result(const backup::RestoreResult& result) { return json_text(result); }
std::string serialize_restore_conflict_type(backup::RestoreConflictType type) { return json_text(type); }
std::string serialize_restore_conflict_item(const backup::RestoreConflictItem& item) { return json_text(item); }
std::string restore_conflict_report_to_json(const backup::RestoreConflictReport& report) { return json_text(report); }
std::string serialize_integrity_drill_report(const backup::IntegrityDrillReport& report) { return json_text(report); }

}  // namespace corvane::records

// The readers and writers declared in the header, built here where the tables are.
namespace corvane::records {

// Each line here answers an extern template declaration in the header, which stops other files
// from building the template without the table. The two lists must match: a declaration without
// its line here leaves callers with an unresolved symbol at link time.
template ReadResult<backup::BackupCreateOptions> read_value<backup::BackupCreateOptions>(const Json&);
template ReadResult<backup::RestoreOptions> read_value<backup::RestoreOptions>(const Json&);
template std::string json_text<backup::BackupCreateResult>(const backup::BackupCreateResult&);
// Built for the whole vector, so a command can answer with a list of summaries directly.
template std::string json_text<std::vector<backup::SnapshotSummary>>(const std::vector<backup::SnapshotSummary>&);
template std::string json_text<backup::SnapshotManifest>(const backup::SnapshotManifest&);
template std::string json_text<backup::BackupStats>(const backup::BackupStats&);
template std::string json_text<backup::RestoreConflictReport>(const backup::RestoreConflictReport&);
template std::string json_text<backup::RestoreResult>(const backup::RestoreResult&);
template std::string json_text<backup::IntegrityDrillReport>(const backup::IntegrityDrillReport&);

}  // namespace corvane::records
