// The page-text engine's functions in a program that loads qrv_engine_pdf_text.so on first use.
#include "core/documents/pdf_text_engine.h"

namespace corvane::documents {
namespace {

constinit util::EngineModule<PdfTextEngine> pdf_text_engine("PDF text", "qrv_engine_pdf_text.so",
                                                            "qrv_engine_pdf_text_v1", kPdfTextEngineVersion);

}  // namespace

CoreResult<std::vector<std::string>> pdf_page_texts(const std::string& bytes, std::size_t page_count) {
  return pdf_text_engine.call(&PdfTextEngine::pdf_page_texts, bytes, page_count);
}
CoreResult<std::string> pdf_first_pages_text(const std::string& path, std::size_t page_limit, bool& truncated) {
  return pdf_text_engine.call(&PdfTextEngine::pdf_first_pages_text, path, page_limit, truncated);
}

}  // namespace corvane::documents
