// JSON records of the PDF commands: the option records of split_pdf, merge_pdfs, rotate_pdf
// and scrub_pdf_metadata (read only, map or array form), the PdfInspection answered by
// inspect_pdf, and the DocumentOperationResult the four changing commands answer and write as
// their audit details.
//
// Array forms: `output_prefix` and `pages` may be left off an array's end (then absent),
// `rotation_degrees` takes 90 there; a null element is absent for those two optional fields and
// refused for every other one, the defaulted angle included.
//
// Thread contract: tables are immutable; readers and writers are pure functions.
#pragma once

#include <string>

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

// The answer of the changing PDF commands, and the details text of their audit events.
inline std::string serialize_document_operation_result(const documents::DocumentOperationResult& result) {
  return json_text(result);
}

}  // namespace corvane::records
