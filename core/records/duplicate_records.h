// JSON records of the duplicate finder: the scan report with its groups and entries, the
// disposal action (read as an argument and written back), the expected facts of the files to
// dispose of (read only) and the disposal report. Each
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
// The `expectedFiles` argument: an array of {"path", "size_bytes", "blake3_hash"} objects (the
// scan's keys), all required; the first faulty entry fails the whole array.
ReadResult<std::vector<duplicates::ExpectedFile>> deserialize_expected_files(const Json& value);

}  // namespace corvane::records
