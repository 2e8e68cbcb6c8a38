// The one exported symbol of qrv_engine_pdf_text.so.
#include "core/documents/pdf_text_engine.h"

namespace corvane::documents {
namespace {

constexpr PdfTextEngine kPdfTextEngine{
    .header = {kPdfTextEngineVersion, sizeof(PdfTextEngine)},
    .pdf_page_texts = &pdf_page_texts,
    .pdf_first_pages_text = &pdf_first_pages_text,
};

}  // namespace
}  // namespace corvane::documents

QRV_ENGINE_ENTRY(qrv_engine_pdf_text_v1, corvane::documents::kPdfTextEngine)
