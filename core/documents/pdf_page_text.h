// The pages' text of a PDF, as poppler lays it out: the text engine of the document converter
// and of the document analysis. It lives in an engine module of its own (see
// core/util/engine_loader.h), so a process loads poppler only when it reads a page's text.
//
// Thread contract: stateless functions; calls are independent.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/error/error.h"

namespace corvane::documents {

// Exactly `page_count` texts, one per page of the PDF held in `bytes`, in UTF-8; a page poppler
// has not, or cannot extract, gives an empty text, and so does every page of a document poppler
// cannot load, that is locked, or that is longer than poppler's int length. The error is only
// the engine's failure to load.
CoreResult<std::vector<std::string>> pdf_page_texts(const std::string& bytes, std::size_t page_count);

// The text of the first `page_limit` pages of the PDF at `path` (an open file's
// /proc/self/fd name, so that the file read is the one checked), in the physical-layout-free
// order, each page followed by one blank; empty when poppler cannot load the file or it is
// locked. `truncated` is set when the document has more pages than that. The error is only
// the engine's failure to load.
CoreResult<std::string> pdf_first_pages_text(const std::string& path, std::size_t page_limit, bool& truncated);

}  // namespace corvane::documents
