// The built-in PDF writer's functions in a program that loads qrv_engine_pdf_writer.so on first use.
#include "core/documents/pdf_writer_engine.h"

namespace corvane::documents {
namespace {

constinit util::EngineModule<PdfWriterEngine> pdf_writer_engine("PDF writer", "qrv_engine_pdf_writer.so",
                                                                "qrv_engine_pdf_writer_v1", kPdfWriterEngineVersion);

}  // namespace

CoreResult<void> write_native_pdf(const DocumentModel& model, const std::string& path) {
  return pdf_writer_engine.call(&PdfWriterEngine::write_native_pdf, model, path);
}
CoreResult<void> write_native_pdf(const DocumentModel& model, const std::string& path,
                                  const std::vector<std::string>& sources) {
  return pdf_writer_engine.call(&PdfWriterEngine::write_native_pdf_refusing, model, path, sources);
}

}  // namespace corvane::documents
