// The PDF engine's functions in a program that loads qrv_engine_pdf.so on first use.
#include "core/documents/pdf_engine.h"

namespace corvane::documents {
namespace {

// Forwards each PDF function through one shared module object, passing the argument on with a
// pointer to the table member to call. The version given here is the same constant that fills the
// table's header, so caller and module are compared on one number. These functions carry the names
// of the real jobs, so linking both into one binary would define them twice.
constinit util::EngineModule<PdfEngine> pdf_engine("PDF", "qrv_engine_pdf.so", "qrv_engine_pdf_v1", kPdfEngineVersion);

}  // namespace

CoreResult<PdfInspection> read_pdf_info(const std::string& path) {
  return pdf_engine.call(&PdfEngine::read_pdf_info, path);
}
CoreResult<DocumentOperationResult> split_pdf_job(const PdfSplitOptions& options) {
  return pdf_engine.call(&PdfEngine::split_pdf_job, options);
}
CoreResult<DocumentOperationResult> merge_pdfs_job(const PdfMergeOptions& options) {
  return pdf_engine.call(&PdfEngine::merge_pdfs_job, options);
}
CoreResult<DocumentOperationResult> rotate_pdf_job(const PdfRotateOptions& options) {
  return pdf_engine.call(&PdfEngine::rotate_pdf_job, options);
}
CoreResult<DocumentOperationResult> scrub_pdf_metadata_job(const PdfScrubOptions& options) {
  return pdf_engine.call(&PdfEngine::scrub_pdf_metadata_job, options);
}
CoreResult<DocumentModel> read_pdf_for_conversion(const std::string& path) {
  return pdf_engine.call(&PdfEngine::read_pdf_for_conversion, path);
}

}  // namespace corvane::documents
