/*
 * Turns a file inspection and a hash report into JSON text, each through a field table that binds
 * key names to members. Each table sits in the namespace of its type, and json_text selects it
 * from the argument type. The tables have deduced return types, so they must stay above the
 * writers and the instantiations at the end.
 */
#include "core/records/inspection_records.h"

#include "core/records/record.h"

namespace corvane::inspection {

inline auto record_table(std::type_identity<FileInspection>) {
  using records::field;
  using R = FileInspection;
  // Keys follow the order of these calls: sha256 comes before blake3 here, while HashReport puts
  // blake3 first.
  return records::make_record("FileInspection", field("file_path", &R::file_path),
                              field("file_size", &R::file_size), field("sha256", &R::sha256),
                              field("blake3", &R::blake3), field("mime_type", &R::mime_type),
                              field("created_at", &R::created_at), field("modified_at", &R::modified_at),
                              field("is_read_only", &R::is_read_only));
}

}  // namespace corvane::inspection

namespace corvane::hashing {

inline auto record_table(std::type_identity<HashReport>) {
  using records::field;
  using R = HashReport;
  // The throughput is written as stored, not worked out here from file_size and duration_ms.
  return records::make_record("HashReport", field("file_path", &R::file_path), field("file_size", &R::file_size),
                              field("blake3", &R::blake3), field("sha256", &R::sha256),
                              field("sha512", &R::sha512), field("duration_ms", &R::duration_ms),
                              field("throughput_mbps", &R::throughput_mbps));
}

}  // namespace corvane::hashing

namespace corvane::records {

std::string file_inspection_to_json(const inspection::FileInspection& inspection) { return json_text(inspection); }

std::string hash_report_to_json(const hashing::HashReport& report) { return json_text(report); }

}  // namespace corvane::records

// The readers and writers declared in the header, built here where the tables are.
namespace corvane::records {

template std::string json_text<inspection::FileInspection>(const inspection::FileInspection&);
template std::string json_text<hashing::HashReport>(const hashing::HashReport&);

}  // namespace corvane::records
