/*
 * Maps the archive types to JSON and back through field tables. Each record_table overload ties
 * JSON key names to the members of one type, and the generic read_value and json_text work from
 * those tables. The option types are only read here, the summary and the result only written. The
 * named functions are thin calls to the templates, and the explicit instantiations at the end emit
 * the four specializations in this unit. The tables stand first because a function with a deduced
 * return type has to be defined before it is used.
 */
#include "core/records/archive_records.h"

#include "core/records/record.h"

namespace corvane::archives {

// The type_identity argument holds no data: it selects the overload by type, so no
// ArchiveEntryInfo has to be built to get its table. Having the entry type as template argument
// also lets argument-dependent lookup find this function from another namespace.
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

inline auto record_table(std::type_identity<ArchiveExtractionOptions>) {
  using records::field;
  using R = ArchiveExtractionOptions;
  // A missing overwrite reads as true, so a caller has to send false to turn it off. The three
  // fields that may be left off get no substitute value in this table, so code using the options
  // has to handle their absence.
  return records::make_record("ArchiveExtractionOptions", field("destination_dir", &R::destination_dir),
                              field("overwrite", &R::overwrite).or_default(true),
                              field("max_uncompressed_bytes", &R::max_uncompressed_bytes).may_be_left_off(),
                              field("max_compression_ratio", &R::max_compression_ratio).may_be_left_off(),
                              field("password", &R::password).may_be_left_off());
}

inline auto record_table(std::type_identity<ArchiveCreateOptions>) {
  using records::field;
  using R = ArchiveCreateOptions;
  return records::make_record("ArchiveCreateOptions", field("archive_format", &R::archive_format),
                              field("source_paths", &R::source_paths),
                              field("output_archive_path", &R::output_archive_path),
                              field("compression_level", &R::compression_level).or_default(6u),
                              field("password", &R::password).may_be_left_off());
}

inline auto record_table(std::type_identity<ArchiveResult>) {
  using records::field;
  using R = ArchiveResult;
  return records::make_record("ArchiveResult", field("success", &R::success),
                              field("processed_entries", &R::processed_entries),
                              field("total_bytes", &R::total_bytes), field("duration_ms", &R::duration_ms),
                              field("output_path", &R::output_path), field("skipped_entries", &R::skipped_entries));
}

}  // namespace corvane::archives

namespace corvane::records {

std::string archive_summary_to_json(const archives::ArchiveSummary& summary) { return json_text(summary); }

std::string archive_result_to_json(const archives::ArchiveResult& result) { return json_text(result); }

// A failed read goes back to the caller with the error read_value made; no check is added here.
ReadResult<archives::ArchiveExtractionOptions> read_archive_extraction_options(const Json& value) {
  return read_value<archives::ArchiveExtractionOptions>(value);
}

ReadResult<archives::ArchiveCreateOptions> read_archive_create_options(const Json& value) {
  return read_value<archives::ArchiveCreateOptions>(value);
}

}  // namespace corvane::records

// The readers and writers declared in the header, built here where the tables are.
namespace corvane::records {

// Reading is instantiated for the options, writing for the summary and the result. A further type
// used from a unit that sees only the template's declaration needs its own line here, or the link
// fails.
template ReadResult<archives::ArchiveExtractionOptions> read_value<archives::ArchiveExtractionOptions>(const Json&);
template ReadResult<archives::ArchiveCreateOptions> read_value<archives::ArchiveCreateOptions>(const Json&);
template std::string json_text<archives::ArchiveSummary>(const archives::ArchiveSummary&);
template std::string json_text<archives::ArchiveResult>(const archives::ArchiveResult&);

}  // namespace corvane::records
