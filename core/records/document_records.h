// JSON records of the document commands: the option records of split_pdf, merge_pdfs,
// rotate_pdf, scrub_pdf_metadata, deduplicate_csv and convert_office_doc (read only, map or
// array form), the PdfInspection answered by inspect_pdf, the CsvInspection and
// CsvDeduplicateResult of the CSV commands, and the DocumentOperationResult the changing
// commands answer and write as their audit details.
//
// Array forms: `output_prefix`, `pages` and `key_columns` may be left off an array's end (then
// absent), `rotation_degrees` takes 90 there and the CSV flags their defaults; a null element is absent for those two optional fields and
// refused for every other one, the defaulted angle included.
//
// Thread contract: tables are immutable; readers and writers are pure functions.
#pragma once

#include <string>

#include "core/documents/csv.h"
#include "core/documents/office_convert.h"
#include "core/documents/pdf.h"
#include "core/records/record.h"

namespace corvane::documents {

inline auto record_table(std::type_identity<PdfSplitOptions>) {
  using records::field;
  using R = PdfSplitOptions;
  return records::make_record("PdfSplitOptions", field("source_pdf", &R::source_pdf),
                              field("output_dir", &R::output_dir), field("page_ranges", &R::page_ranges),
                              field("output_prefix", &R::output_prefix).may_be_left_off());
}

inline auto record_table(std::type_identity<PdfMergeOptions>) {
  using records::field;
  using R = PdfMergeOptions;
  return records::make_record("PdfMergeOptions", field("source_pdfs", &R::source_pdfs),
                              field("output_pdf", &R::output_pdf));
}

inline auto record_table(std::type_identity<PdfRotateOptions>) {
  using records::field;
  using R = PdfRotateOptions;
  return records::make_record("PdfRotateOptions", field("source_pdf", &R::source_pdf),
                              field("output_pdf", &R::output_pdf),
                              field("rotation_degrees", &R::rotation_degrees).or_default(std::int32_t{90}),
                              field("pages", &R::pages).may_be_left_off());
}

inline auto record_table(std::type_identity<PdfScrubOptions>) {
  using records::field;
  using R = PdfScrubOptions;
  return records::make_record("PdfScrubOptions", field("source_pdf", &R::source_pdf),
                              field("output_pdf", &R::output_pdf));
}

inline auto record_table(std::type_identity<PdfInspection>) {
  using records::field;
  using R = PdfInspection;
  return records::make_record("PdfInspection", field("page_count", &R::page_count), field("title", &R::title),
                              field("author", &R::author), field("subject", &R::subject),
                              field("keywords", &R::keywords), field("creator", &R::creator),
                              field("producer", &R::producer), field("creation_date", &R::creation_date),
                              field("modification_date", &R::modification_date),
                              field("is_encrypted", &R::is_encrypted), field("version", &R::version));
}

inline auto record_table(std::type_identity<DocumentOperationResult>) {
  using records::field;
  using R = DocumentOperationResult;
  return records::make_record("DocumentOperationResult", field("success", &R::success),
                              field("message", &R::message), field("output_files", &R::output_files),
                              field("duration_ms", &R::duration_ms));
}

inline auto record_table(std::type_identity<CsvDeduplicateOptions>) {
  using records::field;
  using R = CsvDeduplicateOptions;
  return records::make_record("CsvDeduplicateOptions", field("source_csv", &R::source_csv),
                              field("output_csv", &R::output_csv),
                              field("key_columns", &R::key_columns).may_be_left_off(),
                              field("trim_whitespace", &R::trim_whitespace).or_default(true),
                              field("case_sensitive", &R::case_sensitive).or_default(false));
}

inline auto record_table(std::type_identity<OfficeConvertOptions>) {
  using records::field;
  using R = OfficeConvertOptions;
  return records::make_record("OfficeConvertOptions", field("source_path", &R::source_path),
                              field("output_path", &R::output_path), field("target_format", &R::target_format));
}

inline auto record_table(std::type_identity<CsvInspection>) {
  using records::field;
  using R = CsvInspection;
  return records::make_record("CsvInspection", field("total_rows", &R::total_rows),
                              field("total_columns", &R::total_columns), field("headers", &R::headers),
                              field("preview_rows", &R::preview_rows));
}

inline auto record_table(std::type_identity<CsvDeduplicateResult>) {
  using records::field;
  using R = CsvDeduplicateResult;
  return records::make_record("CsvDeduplicateResult", field("total_rows_input", &R::total_rows_input),
                              field("total_rows_output", &R::total_rows_output),
                              field("duplicates_removed", &R::duplicates_removed),
                              field("output_csv", &R::output_csv));
}

}  // namespace corvane::documents

namespace corvane::records {

inline ReadResult<documents::PdfSplitOptions> deserialize_pdf_split_options(const Json& value) {
  return read_value<documents::PdfSplitOptions>(value);
}

inline ReadResult<documents::PdfMergeOptions> deserialize_pdf_merge_options(const Json& value) {
  return read_value<documents::PdfMergeOptions>(value);
}

inline ReadResult<documents::PdfRotateOptions> deserialize_pdf_rotate_options(const Json& value) {
  return read_value<documents::PdfRotateOptions>(value);
}

inline ReadResult<documents::PdfScrubOptions> deserialize_pdf_scrub_options(const Json& value) {
  return read_value<documents::PdfScrubOptions>(value);
}

inline ReadResult<documents::CsvDeduplicateOptions> deserialize_csv_deduplicate_options(const Json& value) {
  return read_value<documents::CsvDeduplicateOptions>(value);
}

inline ReadResult<documents::OfficeConvertOptions> deserialize_office_convert_options(const Json& value) {
  return read_value<documents::OfficeConvertOptions>(value);
}

// The answer of deduplicate_csv, and the details text of its audit event.
inline std::string serialize_csv_deduplicate_result(const documents::CsvDeduplicateResult& result) {
  return json_text(result);
}

// The answer of the changing PDF commands, and the details text of their audit events.
inline std::string serialize_document_operation_result(const documents::DocumentOperationResult& result) {
  return json_text(result);
}

}  // namespace corvane::records
