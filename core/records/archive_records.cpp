#include "core/records/archive_records.h"

#include "core/records/record.h"

namespace qrv_core::archives {

inline auto record_table(std::type_identity<ArchiveEntryInfo>) {
  using records::field;
  using R = ArchiveEntryInfo;
  return records::make_record("ArchiveEntryInfo", field("path", &R::path),
                              field("uncompressed_size", &R::uncompressed_size),
                              field("compressed_size", &R::compressed_size), field("is_directory", &R::is_directory),
                              field("crc32", &R::crc32), field("is_encrypted", &R::is_encrypted));
}

inline auto record_table(std::type_identity<ArchiveSummary>) {
  using records::field;
  using R = ArchiveSummary;
  return records::make_record("ArchiveSummary", field("archive_path", &R::archive_path),
                              field("archive_type", &R::archive_type), field("total_entries", &R::total_entries),
                              field("total_uncompressed_bytes", &R::total_uncompressed_bytes),
                              field("total_compressed_bytes", &R::total_compressed_bytes),
                              field("compression_ratio", &R::compression_ratio), field("entries", &R::entries));
}

}  // namespace qrv_core::archives

namespace qrv_core::records {

std::string archive_summary_to_json(const archives::ArchiveSummary& summary) { return json_text(summary); }

}  // namespace qrv_core::records
