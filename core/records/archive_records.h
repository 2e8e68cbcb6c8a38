// JSON records of the archive commands: the listing answered by `inspect_archive` (an
// ArchiveSummary with one ArchiveEntryInfo per entry), the option records of `extract_archive`
// and `create_archive` (read only, map or array form; null reads as absent for the optional
// fields) and the ArchiveResult both answer.
//
// Thread contract: tables are immutable; readers and writers are pure functions.
#pragma once

#include "core/archives/archives.h"
#include "core/records/record.h"

namespace corvane::archives {

// The string is the JSON key and the member pointer its target, so renaming a member leaves the
// JSON as it was, while changing a string breaks whoever reads that key.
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
  // The entries field nests records that have a table of their own, the ArchiveEntryInfo one
  // above, so a key changed there changes the summary's JSON as well.
  return records::make_record("ArchiveSummary", field("archive_path", &R::archive_path),
                              field("archive_type", &R::archive_type), field("total_entries", &R::total_entries),
                              field("total_uncompressed_bytes", &R::total_uncompressed_bytes),
                              field("total_compressed_bytes", &R::total_compressed_bytes),
                              field("compression_ratio", &R::compression_ratio), field("entries", &R::entries));
}

inline auto record_table(std::type_identity<ArchiveExtractionOptions>) {
  using records::field;
  using R = ArchiveExtractionOptions;
  // Field order is part of the format: the array form matches a value by its position, so
  // destination_dir is element 0 and password element 4. A field added in the middle would shift
  // the meaning of the elements after it; one added at the end leaves them alone.
  return records::make_record("ArchiveExtractionOptions", field("destination_dir", &R::destination_dir),
                              field("overwrite", &R::overwrite).or_default(true),
                              field("max_uncompressed_bytes", &R::max_uncompressed_bytes).may_be_left_off(),
                              field("max_compression_ratio", &R::max_compression_ratio).may_be_left_off(),
                              field("password", &R::password).may_be_left_off());
}

inline auto record_table(std::type_identity<ArchiveCreateOptions>) {
  using records::field;
  using R = ArchiveCreateOptions;
  // The first three fields have no fallback and must be given. A map with just archive_format,
  // source_paths and output_archive_path reads with compression_level 6 and no password; in the
  // array form a fourth element of 9 makes the level 9.
  return records::make_record("ArchiveCreateOptions", field("archive_format", &R::archive_format),
                              field("source_paths", &R::source_paths),
                              field("output_archive_path", &R::output_archive_path),
                              field("compression_level", &R::compression_level).or_default(6u),
                              field("password", &R::password).may_be_left_off());
}

inline auto record_table(std::type_identity<SkippedEntry>) {
  using records::field;
  using R = SkippedEntry;
  return records::make_record("SkippedEntry", field("path", &R::path), field("reason", &R::reason));
}

inline auto record_table(std::type_identity<ArchiveResult>) {
  using records::field;
  using R = ArchiveResult;
  // skipped_entries and skipped are separate members under separate keys, so neither can be
  // dropped as a copy of the other's name. With skipped last, the fields before it keep their
  // positions.
  return records::make_record("ArchiveResult", field("success", &R::success),
                              field("processed_entries", &R::processed_entries),
                              field("total_bytes", &R::total_bytes), field("duration_ms", &R::duration_ms),
                              field("output_path", &R::output_path), field("skipped_entries", &R::skipped_entries),
                              field("skipped", &R::skipped));
}

}  // namespace corvane::archives

namespace corvane::records {

// The answer is either the whole options record or the reader's error, never a partly filled
// record. Only the JSON value is looked at, so a successful read does not tell whether
// destination_dir exists.
inline ReadResult<archives::ArchiveExtractionOptions> deserialize_archive_extraction_options(const Json& value) {
  return read_value<archives::ArchiveExtractionOptions>(value);
}

inline ReadResult<archives::ArchiveCreateOptions> deserialize_archive_create_options(const Json& value) {
  return read_value<archives::ArchiveCreateOptions>(value);
}

}  // namespace corvane::records
