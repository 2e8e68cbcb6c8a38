// JSON records of the duplicate finder: the scan report with its groups and entries, the
// disposal action (read as an argument and written back) and the disposal report. Each
// record has one field table (core/records/record.h) from which reader and writer follow.
//
// Thread contract: tables are immutable; readers and writers are pure functions.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/duplicates/duplicates.h"
#include "core/records/record.h"

namespace corvane::records {

// Compact JSON writers, keys in declared order.
std::string duplicate_scan_report_to_json(const duplicates::DuplicateScanReport& report);
std::string serialize_duplicate_group(const duplicates::DuplicateGroup& group);
std::string serialize_duplicate_file_entry(const duplicates::DuplicateFileEntry& entry);
std::string serialize_disposal_action(const duplicates::DisposalAction& action);
std::string serialize_disposal_report(const duplicates::DisposalReport& report);

// Readers (inner reason text on failure).
ReadResult<duplicates::DisposalAction> deserialize_disposal_action(const Json& value);
// The `groups` argument: an array of groups, all group and entry fields required; the first
// faulty group or entry fails the whole array.
ReadResult<std::vector<duplicates::DuplicateGroup>> deserialize_duplicate_groups(const Json& value);

// The readers and writers the commands use through read_value / json_text; each is built in
// duplicate_records.cpp, where its table is, so callers need not see the table.
extern template ReadResult<duplicates::DisposalAction> read_value<duplicates::DisposalAction>(const Json&);
extern template ReadResult<std::vector<duplicates::DuplicateGroup>> read_value<std::vector<duplicates::DuplicateGroup>>(const Json&);
extern template std::string json_text<duplicates::DuplicateScanReport>(const duplicates::DuplicateScanReport&);
extern template std::string json_text<duplicates::DisposalReport>(const duplicates::DisposalReport&);

}  // namespace corvane::records
