// Tables and named writers/readers of the duplicate finder's records.
#include "core/records/duplicate_records.h"

namespace corvane::duplicates {

inline auto record_table(std::type_identity<DuplicateFileEntry>) {
  using R = DuplicateFileEntry;
  using records::field;
  // The two flags are plain independent fields: the table does not stop an entry from being both
  // the original and selected for disposal.
  return records::make_record("DuplicateFileEntry", field("path", &R::path), field("size_bytes", &R::size_bytes),
                              field("modified_at", &R::modified_at), field("is_original", &R::is_original),
                              field("selected_for_disposal", &R::selected_for_disposal));
}

inline auto record_table(std::type_identity<DuplicateGroup>) {
  using R = DuplicateGroup;
  using records::field;
  // The size key is file_size on a group but size_bytes on an entry, so the two records cannot
  // share key names. The files key nests the entry records, each written through the table above.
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

// Supplies the body of the move_to_staging variant below, which names no fields of its own.
inline auto record_table(std::type_identity<MoveToStaging>) {
  using R = MoveToStaging;
  return records::make_record("MoveToStaging", records::field("staging_dir", &R::staging_dir));
}

inline auto enum_table(std::type_identity<DisposalAction>) {
  // Entries are matched to the variant's alternatives by position, so reordering them would attach
  // a disposal name to the wrong action. That matters here because permanent_delete stands in the
  // same list as the recoverable choices.
  return records::make_variant_enum<DisposalAction>(records::unit_variant("move_to_recycle_bin"),
                                                    records::struct_variant("move_to_staging"),
                                                    records::unit_variant("permanent_delete"));
}

inline auto record_table(std::type_identity<DisposalReport>) {
  using R = DisposalReport;
  using records::field;
  // The action is written through its variant table rather than as a plain name, so a report of a
  // move to staging also carries the staging_dir that was used.
  return records::make_record("DisposalReport", field("action", &R::action),
                              field("processed_count", &R::processed_count), field("freed_bytes", &R::freed_bytes),
                              field("failed_files", &R::failed_files), field("audit_event_id", &R::audit_event_id));
}

}  // namespace corvane::duplicates

namespace corvane::records {

// This writer and the four after it differ only in argument type, which selects the table at
// compile time. The tables have deduced return types and so must stay above them.
std::string duplicate_scan_report_to_json(const duplicates::DuplicateScanReport& report) { return json_text(report); }
std::string serialize_duplicate_group(const duplicates::DuplicateGroup& group) { return json_text(group); }
std::string serialize_duplicate_file_entry(const duplicates::DuplicateFileEntry& entry) { return json_text(entry); }
std::string serialize_disposal_action(const duplicates::DisposalAction& action) { return json_text(action); }
std::string serialize_disposal_report(const duplicates::DisposalReport& report) { return json_text(report); }

// Reads what serialize_disposal_action writes, since both use the one variant table. A failed read
// is handed back in the ReadResult for the caller to check.
ReadResult<duplicates::DisposalAction> deserialize_disposal_action(const Json& value) {
  return read_value<duplicates::DisposalAction>(value);
}

// No loop is needed: reading the vector applies the group table to each element, and that table
// leads on to the entries in files.
ReadResult<std::vector<duplicates::DuplicateGroup>> deserialize_duplicate_groups(const Json& value) {
  return read_value<std::vector<duplicates::DuplicateGroup>>(value);
}

}  // namespace corvane::records

// The readers and writers declared in the header, built here where the tables are.
namespace corvane::records {

// Each line emits one specialisation in this object file, where its table is visible. Single
// groups, entries and actions have no json_text line here; the named writers above cause those to
// be built.
template ReadResult<duplicates::DisposalAction> read_value<duplicates::DisposalAction>(const Json&);
template ReadResult<std::vector<duplicates::DuplicateGroup>> read_value<std::vector<duplicates::DuplicateGroup>>(const Json&);
template std::string json_text<duplicates::DuplicateScanReport>(const duplicates::DuplicateScanReport&);
template std::string json_text<duplicates::DisposalReport>(const duplicates::DisposalReport&);

}  // namespace corvane::records
