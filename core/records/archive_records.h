// JSON records of the archive commands. So far the listing answered by `inspect_archive`: an
// ArchiveSummary with one ArchiveEntryInfo per entry, written only, keys in declared order.
//
// Thread contract: pure writers.
#pragma once

#include <string>

#include "core/archives/archives.h"

namespace qrv_core::records {

// {"archive_path":..,"archive_type":..,"total_entries":..,"total_uncompressed_bytes":..,
//  "total_compressed_bytes":..,"compression_ratio":..,"entries":[{"path":..,
//  "uncompressed_size":..,"compressed_size":..,"is_directory":..,"crc32":..,"is_encrypted":..}]}
std::string archive_summary_to_json(const archives::ArchiveSummary& summary);

}  // namespace qrv_core::records
