// JSON records of the backup commands: the options of create_backup and restore_backup (read),
// and the answers of the seven commands (written compact, keys in declared order). The manifest reader here is also what reads manifest files.
//
// Thread contract: tables are immutable; readers and writers are pure functions.
#pragma once

#include <span>
#include <string>

#include "core/backup/backup.h"
#include "core/records/args.h"
#include "core/records/record.h"

namespace corvane::records {

// The `options` argument of create_backup: repository_path, source_path and title, all
// required; other keys ignored.
ReadResult<backup::BackupCreateOptions> deserialize_backup_create_options(const Json& value);

// A SnapshotManifest in map form (unknown keys skipped, parent_snapshot_id may be missing or
// null) or as the array of its ten field values; entries likewise with five. Repeated keys are
// caught by the caller's parse (the object model keeps only one).
ReadResult<backup::SnapshotManifest> deserialize_snapshot_manifest(const Json& value);

std::string serialize_backup_create_result(const backup::BackupCreateResult& result);
std::string serialize_snapshot_summary(const backup::SnapshotSummary& summary);
std::string snapshot_summaries_to_json(std::span<const backup::SnapshotSummary> summaries);
std::string serialize_backup_entry(const backup::BackupEntry& entry);
std::string snapshot_manifest_to_json(const backup::SnapshotManifest& manifest);
std::string backup_stats_to_json(const backup::BackupStats& stats);

// The `options` argument of restore_backup: repository_path, snapshot_id and destination_path
// required; conflict_strategy "skip_existing" when missing (null fails); selected_files absent
// when missing or null. The array form takes 3 to 5 values.
ReadResult<backup::RestoreOptions> deserialize_restore_options(const Json& value);

std::string serialize_restore_result(const backup::RestoreResult& result);
std::string serialize_restore_conflict_type(backup::RestoreConflictType type);
std::string serialize_restore_conflict_item(const backup::RestoreConflictItem& item);
std::string restore_conflict_report_to_json(const backup::RestoreConflictReport& report);
std::string serialize_integrity_drill_report(const backup::IntegrityDrillReport& report);

// The readers and writers the commands use through read_value / json_text; each is built in
// backup_records.cpp, where its table is, so callers need not see the table.
extern template ReadResult<backup::BackupCreateOptions> read_value<backup::BackupCreateOptions>(const Json&);
extern template ReadResult<backup::RestoreOptions> read_value<backup::RestoreOptions>(const Json&);
extern template std::string json_text<backup::BackupCreateResult>(const backup::BackupCreateResult&);
extern template std::string json_text<std::vector<backup::SnapshotSummary>>(const std::vector<backup::SnapshotSummary>&);
extern template std::string json_text<backup::SnapshotManifest>(const backup::SnapshotManifest&);
extern template std::string json_text<backup::BackupStats>(const backup::BackupStats&);
extern template std::string json_text<backup::RestoreConflictReport>(const backup::RestoreConflictReport&);
extern template std::string json_text<backup::RestoreResult>(const backup::RestoreResult&);
extern template std::string json_text<backup::IntegrityDrillReport>(const backup::IntegrityDrillReport&);

}  // namespace corvane::records
