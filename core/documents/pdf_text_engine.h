// The page-text engine's table (poppler), as the module qrv_engine_pdf_text.so answers it (see
// core/util/engine_loader.h). The callers use pdf_page_text.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/documents/pdf_page_text.h"
#include "core/util/engine_loader.h"

namespace corvane::documents {

inline constexpr std::uint32_t kPdfTextEngineVersion = 1;

struct PdfTextEngine {
  util::EngineTableHeader header;
  CoreResult<std::vector<std::string>> (*pdf_page_texts)(const std::string&, std::size_t);
  CoreResult<std::string> (*pdf_first_pages_text)(const std::string&, std::size_t, bool&);
};

}  // namespace corvane::documents
