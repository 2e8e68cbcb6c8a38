// JSON records of the file-inspection commands: the FileInspection answered by
// `inspect_file` and the HashReport answered by `hash_file`. Both are written only (never
// read back); fields in declared order, absent optional values as null, times in their
// RFC 3339 "Z" form.
//
// Thread contract: pure writers.
#pragma once

#include <string>

#include "core/hashing/hashing.h"
#include "core/inspection/inspection.h"
#include "core/records/record.h"

namespace corvane::records {

// {"file_path":..,"file_size":..,"sha256":..,"blake3":..,"mime_type":..,"created_at":..,
//  "modified_at":..,"is_read_only":..}
std::string file_inspection_to_json(const inspection::FileInspection& inspection);
// {"file_path":..,"file_size":..,"blake3":..,"sha256":..,"sha512":..,"duration_ms":..,
//  "throughput_mbps":..}
std::string hash_report_to_json(const hashing::HashReport& report);

// The readers and writers the commands use through read_value / json_text; each is built in
// inspection_records.cpp, where its table is, so callers need not see the table.
extern template std::string json_text<inspection::FileInspection>(const inspection::FileInspection&);
extern template std::string json_text<hashing::HashReport>(const hashing::HashReport&);

}  // namespace corvane::records
