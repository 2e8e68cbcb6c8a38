// The PDF reader of the document engine: qpdf loads the document and gives the title and the
// page list, poppler gives each page's text. A page's text is cut into blocks at blank lines;
// short upper-case pieces and pieces opening with "Chapter", "Section" or "Table of Contents"
// become level-2 headings, the rest paragraphs.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/uchar.h>

#include "core/documents/office.h"
#include "core/documents/office_text_internal.h"
#include "core/documents/pdf.h"
#include "core/documents/pdf_io.h"
#include "core/documents/pdf_page_text.h"

namespace corvane::documents {

namespace {

constexpr std::size_t kHeadingLimitBytes = 80;

// Every character with the Alphabetic property is also Uppercase; true for a text without
// letters ("2024", "- 3 -").
bool letters_all_upper_case(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = text_internal::next_code_point(text, pos);
    const auto code = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(code, UCHAR_ALPHABETIC) && !u_hasBinaryProperty(code, UCHAR_UPPERCASE)) return false;
  }
  return true;
}

bool is_heading_piece(std::string_view piece) {
  if (piece.size() >= kHeadingLimitBytes) return false;
  if (letters_all_upper_case(piece)) return true;
  if (piece.starts_with("Chapter") || piece.starts_with("Section")) return true;
  return piece.starts_with("Table of Contents");
}

void append_page_blocks(DocumentModel& model, std::string_view text) {
  if (trim_whitespace(text).empty()) return;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find("\n\n", start);
    std::string piece = collapse_whitespace(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (!piece.empty()) {
      if (is_heading_piece(piece)) {
        model.blocks.emplace_back(block::Heading{std::move(piece), 2});
      } else {
        model.blocks.emplace_back(block::Paragraph{std::move(piece)});
      }
    }
    if (end == std::string_view::npos) break;
    start = end + 2;
  }
}

}  // namespace

CoreResult<DocumentModel> read_pdf_for_conversion(const std::string& path) {
  const auto failure = [](const std::string& cause) {
    return std::unexpected(CoreError::Document("Failed to load PDF for conversion: " + cause));
  };
  auto source = pdf_io::read_source(path);
  if (!source) return failure(source.error().cause);
  auto document = pdf_io::parse(source->bytes, path);
  if (!document) return failure(document.error());

  DocumentModel model;
  std::size_t page_count = 0;
  try {
    // The page tree is walked without recursion; kids that name nothing are no pages.
    page_count = pdf_io::page_list(*document->pdf).pages.size();
    // The same decoding as the document's inspection: UTF-16 titles with their mark are
    // decoded, not read as bytes.
    std::optional<std::string> title;
    try {
      title = pdf_info_text(document->pdf->getTrailer().getKey("/Info"), "Title");
    } catch (const std::exception&) {
      // An information dictionary qpdf cannot read gives no title.
    }
    model.title = title ? std::move(*title) : file_stem_title(path, "Converted Document");
  } catch (const std::exception& error) {
    return failure(error.what());
  }
  model.blocks.emplace_back(block::Title{model.title});

  auto texts = pdf_page_texts(*source->bytes, page_count);
  if (!texts) return std::unexpected(std::move(texts.error()));
  for (std::size_t index = 0; index < page_count; ++index) {
    if (index > 0) model.blocks.emplace_back(block::PageBreak{});
    append_page_blocks(model, (*texts)[index]);
  }
  return model;
}

}  // namespace corvane::documents
