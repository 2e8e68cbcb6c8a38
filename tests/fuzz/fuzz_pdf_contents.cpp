// Fuzz target: arbitrary bytes as a page's decoded content stream. The plain scan that spares
// qpdf's content parser must never show sound what qpdf's parser throws or warns about: such a
// page would pass the check of a written PDF unread.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "core/documents/pdf_content_scan.h"

namespace {

class Discard final : public QPDFObjectHandle::ParserCallbacks {
 public:
  void handleObject(QPDFObjectHandle) override {}
  void handleEOF() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string content(reinterpret_cast<const char*>(data), size);
  if (!corvane::documents::pdf_io::plainly_sound_contents(content)) return 0;
  QPDF pdf;
  pdf.emptyPDF();
  pdf.setSuppressWarnings(true);
  try {
    Discard discard;
    QPDFObjectHandle::parseContentStream(QPDFObjectHandle::newStream(&pdf, content), &discard);
  } catch (const std::exception&) {
    std::abort();
  }
  if (!pdf.getWarnings().empty()) std::abort();
  return 0;
}
