// The PDF engine's table: the qpdf-based jobs (inspection, split, merge, rotate, metadata
// scrub) and the converter's PDF reader, as the module qrv_engine_pdf.so answers them (see
// core/util/engine_loader.h; the built-in PDF writer is a module of its own,
// pdf_writer_engine.h). The callers use pdf.h and office.h; only the entry and the forwarding
// file see this table.
#pragma once

#include <cstdint>
#include <string>

#include "core/documents/office.h"
#include "core/documents/pdf.h"
#include "core/util/engine_loader.h"

namespace corvane::documents {

inline constexpr std::uint32_t kPdfEngineVersion = 2;

struct PdfEngine {
  util::EngineTableHeader header;
  CoreResult<PdfInspection> (*read_pdf_info)(const std::string&);
  CoreResult<DocumentOperationResult> (*split_pdf_job)(const PdfSplitOptions&);
  CoreResult<DocumentOperationResult> (*merge_pdfs_job)(const PdfMergeOptions&);
  CoreResult<DocumentOperationResult> (*rotate_pdf_job)(const PdfRotateOptions&);
  CoreResult<DocumentOperationResult> (*scrub_pdf_metadata_job)(const PdfScrubOptions&);
  CoreResult<DocumentModel> (*read_pdf_for_conversion)(const std::string&);
};

}  // namespace corvane::documents
