// The one exported symbol of qrv_engine_pdf.so.
#include "core/documents/pdf_engine.h"

namespace corvane::documents {
namespace {

// Binds each slot of the engine's table to the function of the same name at compile time, puts the
// version and the table's byte size in its header, and hands it to the entry macro.
constexpr PdfEngine kPdfEngine{
    .header = {kPdfEngineVersion, sizeof(PdfEngine)},
    .read_pdf_info = &read_pdf_info,
    .split_pdf_job = &split_pdf_job,
    .merge_pdfs_job = &merge_pdfs_job,
    .rotate_pdf_job = &rotate_pdf_job,
    .scrub_pdf_metadata_job = &scrub_pdf_metadata_job,
    .read_pdf_for_conversion = &read_pdf_for_conversion,
};

}  // namespace
}  // namespace corvane::documents

QRV_ENGINE_ENTRY(qrv_engine_pdf_v1, corvane::documents::kPdfEngine)
