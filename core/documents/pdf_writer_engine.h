// The built-in PDF writer's table, as the module qrv_engine_pdf_writer.so answers it (see
// core/util/engine_loader.h). It is a module of its own, apart from the PDF engine, because it
// alone needs HarfBuzz (and through it FreeType, GLib and their libraries): the split, merge and
// other qpdf jobs no longer map those at their first call. The callers use office.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/documents/office.h"
#include "core/util/engine_loader.h"

namespace corvane::documents {

inline constexpr std::uint32_t kPdfWriterEngineVersion = 1;

struct PdfWriterEngine {
  util::EngineTableHeader header;
  CoreResult<void> (*write_native_pdf)(const DocumentModel&, const std::string&);
  CoreResult<void> (*write_native_pdf_refusing)(const DocumentModel&, const std::string&, const std::vector<std::string>&);
};

}  // namespace corvane::documents
