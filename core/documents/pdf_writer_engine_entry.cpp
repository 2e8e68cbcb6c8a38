// The one exported symbol of qrv_engine_pdf_writer.so.
#include "core/documents/pdf_writer_engine.h"

namespace corvane::documents {
namespace {

constexpr PdfWriterEngine kPdfWriterEngine{
    .header = {kPdfWriterEngineVersion, sizeof(PdfWriterEngine)},
    .write_native_pdf = &write_native_pdf,
    .write_native_pdf_refusing = &write_native_pdf,
};

}  // namespace
}  // namespace corvane::documents

QRV_ENGINE_ENTRY(qrv_engine_pdf_writer_v1, corvane::documents::kPdfWriterEngine)
