// JSON records of the archive commands: the listing answered by `inspect_archive` (an
// ArchiveSummary with one ArchiveEntryInfo per entry), the option records of `extract_archive`
// and `create_archive` (read only, map or array form) and the ArchiveResult both answer.
//
// Thread contract: pure readers and writers.
#pragma once

#include <string>

#include "core/archives/archives.h"
#include "core/records/args.h"
#include "core/records/record.h"

namespace corvane::records {

// {"archive_path":..,"archive_type":..,"total_entries":..,"total_uncompressed_bytes":..,
//  "total_compressed_bytes":..,"compression_ratio":..,"entries":[{"path":..,
//  "uncompressed_size":..,"compressed_size":..,"is_directory":..,"crc32":..,"is_encrypted":..}]}
std::string archive_summary_to_json(const archives::ArchiveSummary& summary);
// {"success":..,"processed_entries":..,"total_bytes":..,"duration_ms":..,"output_path":..,
//  "skipped_entries":..}
std::string archive_result_to_json(const archives::ArchiveResult& result);

// Readers (inner reason text on failure). Null reads as absent for the optional fields.
ReadResult<archives::ArchiveExtractionOptions> read_archive_extraction_options(const Json& value);
ReadResult<archives::ArchiveCreateOptions> read_archive_create_options(const Json& value);

// The readers and writers the commands use through read_value / json_text; each is built in
// archive_records.cpp, where its table is, so callers need not see the table.
extern template ReadResult<archives::ArchiveExtractionOptions> read_value<archives::ArchiveExtractionOptions>(const Json&);
extern template ReadResult<archives::ArchiveCreateOptions> read_value<archives::ArchiveCreateOptions>(const Json&);
extern template std::string json_text<archives::ArchiveSummary>(const archives::ArchiveSummary&);
extern template std::string json_text<archives::ArchiveResult>(const archives::ArchiveResult&);

}  // namespace corvane::records
