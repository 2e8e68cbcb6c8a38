// JSON records of the duplicate finder: the scan report with its groups and entries, the
// disposal action (read as an argument and written back), the expected facts of the files to
// dispose of (read only), the disposal report, and the audit report file (indented, keys in byte
// order). Each record has one field table (core/records/record.h) from which reader and writer follow.
//
// Thread contract: tables are immutable; readers and writers are pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/duplicates/duplicates.h"
#include "core/records/record.h"

namespace corvane::duplicates {

inline auto record_table(std::type_identity<DuplicateFileEntry>) {
  using R = DuplicateFileEntry;
  using records::field;
  return records::make_record("DuplicateFileEntry", field("path", &R::path), field("size_bytes", &R::size_bytes),
                              field("modified_at", &R::modified_at), field("is_original", &R::is_original),
                              field("selected_for_disposal", &R::selected_for_disposal));
}

inline auto record_table(std::type_identity<DuplicateGroup>) {
  using R = DuplicateGroup;
  using records::field;
  return records::make_record("DuplicateGroup", field("group_id", &R::group_id), field("file_size", &R::file_size),
                              field("blake3_hash", &R::blake3_hash), field("files", &R::files),
                              field("wasted_bytes", &R::wasted_bytes));
}

inline auto record_table(std::type_identity<DuplicateScanReport>) {
  using R = DuplicateScanReport;
  using records::field;
  return records::make_record(
      "DuplicateScanReport", field("total_files_scanned", &R::total_files_scanned),
      field("total_bytes_scanned", &R::total_bytes_scanned), field("duplicate_groups", &R::duplicate_groups),
      field("total_duplicate_files", &R::total_duplicate_files),
      field("total_wasted_bytes", &R::total_wasted_bytes), field("scan_duration_ms", &R::scan_duration_ms));
}

inline auto record_table(std::type_identity<ExpectedFile>) {
  using R = ExpectedFile;
  using records::field;
  return records::make_record("ExpectedFile", field("path", &R::path), field("size_bytes", &R::size_bytes),
                              field("blake3_hash", &R::blake3_hash));
}

inline auto record_table(std::type_identity<MoveToStaging>) {
  using R = MoveToStaging;
  return records::make_record("MoveToStaging", records::field("staging_dir", &R::staging_dir));
}

inline auto enum_table(std::type_identity<DisposalAction>) {
  return records::make_variant_enum<DisposalAction>(records::unit_variant("move_to_recycle_bin"),
                                                    records::struct_variant("move_to_staging"),
                                                    records::unit_variant("permanent_delete"));
}

inline auto record_table(std::type_identity<DisposalReport>) {
  using R = DisposalReport;
  using records::field;
  return records::make_record("DisposalReport", field("action", &R::action),
                              field("processed_count", &R::processed_count), field("freed_bytes", &R::freed_bytes),
                              field("failed_files", &R::failed_files), field("staged_files", &R::staged_files),
                              field("audit_event_id", &R::audit_event_id));
}

}  // namespace corvane::duplicates

namespace corvane::records {

// The duplicate audit report file (written with keys in byte order).
struct DuplicateAuditReport {
  std::string generated_at;  // the stored timestamp form
  std::vector<duplicates::DuplicateGroup> groups;
  std::string hash_algorithm;
  std::string report_type;
  std::optional<std::string> scan_root;
  std::uint64_t selected_for_disposal = 0;
  std::uint64_t total_files = 0;
  std::uint64_t total_groups = 0;
  std::uint64_t total_wasted_bytes = 0;
};

inline auto record_table(std::type_identity<DuplicateAuditReport>) {
  using R = DuplicateAuditReport;
  return make_record("DuplicateAuditReport", field("generated_at", &R::generated_at), field("groups", &R::groups),
                     field("hash_algorithm", &R::hash_algorithm), field("report_type", &R::report_type),
                     field("scan_root", &R::scan_root), field("selected_for_disposal", &R::selected_for_disposal),
                     field("total_files", &R::total_files), field("total_groups", &R::total_groups),
                     field("total_wasted_bytes", &R::total_wasted_bytes));
}

// The `action` argument of dispose_duplicates.
inline ReadResult<duplicates::DisposalAction> deserialize_disposal_action(const Json& value) {
  return read_value<duplicates::DisposalAction>(value);
}

// The `groups` argument: an array of groups, all group and entry fields required; the first
// faulty group or entry fails the whole array.
inline ReadResult<std::vector<duplicates::DuplicateGroup>> deserialize_duplicate_groups(const Json& value) {
  return read_value<std::vector<duplicates::DuplicateGroup>>(value);
}

// The `expectedFiles` argument: an array of {"path", "size_bytes", "blake3_hash"} objects (the
// scan's keys), all required; the first faulty entry fails the whole array.
inline ReadResult<std::vector<duplicates::ExpectedFile>> deserialize_expected_files(const Json& value) {
  return read_value<std::vector<duplicates::ExpectedFile>>(value);
}

}  // namespace corvane::records
