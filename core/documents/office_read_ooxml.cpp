// Readers of plain text and Markdown, Word documents, EPUB books and Excel workbooks. The
// package readers are text scanners over the XML parts: they look for fixed tag texts and take
// what lies between them, so what they keep follows the bytes of the part, not its XML tree.
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "core/documents/office.h"
#include "core/documents/office_package.h"
#include "core/documents/office_text_internal.h"
#include "core/util/text.h"

namespace corvane::documents {

namespace {

using package::Package;

void start_model(DocumentModel& model, std::string title) {
  model.title = std::move(title);
  model.blocks.emplace_back(block::Title{model.title});
}

// Splits `text` at every occurrence of `separator`; the first piece is the text before the
// first separator (empty when the text starts with one).
std::vector<std::string_view> split_at(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) break;
    pieces.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// ---- Word documents

bool is_heading_paragraph(std::string_view content) {
  for (std::string_view mark : {"Heading1", "Heading2", "Title", "heading 1", "heading 2"}) {
    if (content.find(mark) != std::string_view::npos) return true;
  }
  return false;
}

// The texts of the paragraph's w:t elements, decoded and joined with nothing between them.
std::string paragraph_text(std::string_view content) {
  std::string text;
  std::size_t at = 0;
  for (;;) {
    std::size_t start = content.find("<w:t", at);
    // Only the element w:t itself: w:tab, w:tabs, w:tbl and the like do not count.
    while (start != std::string_view::npos && start + 4 < content.size() && content[start + 4] != '>' &&
           !is_xml_space(content[start + 4])) {
      start = content.find("<w:t", start + 4);
    }
    if (start == std::string_view::npos || start + 4 >= content.size()) break;
    const std::size_t open_end = content.find('>', start + 4);
    if (open_end == std::string_view::npos) break;
    const std::size_t close = content.find("</w:t>", open_end + 1);
    if (close == std::string_view::npos) break;
    text += xml_unescape(content.substr(open_end + 1, close - open_end - 1));
    at = close + 6;
  }
  return text;
}

void scan_docx_paragraphs(std::string_view xml, DocumentModel& model) {
  std::size_t at = 0;
  for (;;) {
    const std::size_t start = xml.find("<w:p", at);
    if (start == std::string_view::npos) return;
    const std::size_t open_end = xml.find('>', start + 4);
    if (open_end == std::string_view::npos) return;
    const std::size_t close = xml.find("</w:p>", open_end + 1);
    if (close == std::string_view::npos) return;
    const std::string_view content = xml.substr(open_end + 1, close - open_end - 1);
    at = close + 6;
    std::string text = trim_whitespace(paragraph_text(content));
    if (text.empty()) continue;
    if (is_heading_paragraph(content)) {
      model.blocks.emplace_back(block::Heading{std::move(text), 2});
    } else {
      model.blocks.emplace_back(block::Paragraph{std::move(text)});
    }
  }
}

// ---- Excel workbooks

std::vector<std::string> shared_strings(std::string_view xml) {
  std::vector<std::string> strings;
  const auto pieces = split_at(xml, "<si");
  for (std::size_t index = 1; index < pieces.size(); ++index) {
    const std::size_t end = pieces[index].find("</si>");
    if (end == std::string_view::npos) continue;
    strings.push_back(trim_whitespace(strip_markup_tags(pieces[index].substr(0, end))));
  }
  return strings;
}

// The shared-string index a cell text starts with: its first word as an unsigned decimal
// number, a leading "+" allowed.
std::optional<std::size_t> shared_index(std::string_view cell_text) {
  std::size_t start = 0;
  while (start < cell_text.size() && is_xml_space(cell_text[start])) ++start;
  std::size_t end = start;
  while (end < cell_text.size() && !is_xml_space(cell_text[end])) ++end;
  std::string_view word = cell_text.substr(start, end - start);
  if (word.starts_with('+')) word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  std::size_t value = 0;
  const auto [stop, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc() || stop != word.data() + word.size()) return std::nullopt;
  return value;
}

bool is_shared_string_cell(std::string_view piece) {
  std::string_view first_line = piece.substr(0, piece.find('\n'));
  if (first_line.ends_with('\r') && first_line.size() < piece.size()) first_line.remove_suffix(1);
  return first_line.find("t=\"s\"") != std::string_view::npos;
}

block::Table sheet_table(std::string_view sheet, const std::vector<std::string>& strings) {
  std::vector<std::vector<std::string>> rows;
  const auto row_pieces = split_at(sheet, "<row");
  for (std::size_t row_index = 1; row_index < row_pieces.size(); ++row_index) {
    const std::size_t row_end = row_pieces[row_index].find("</row>");
    if (row_end == std::string_view::npos) continue;
    const auto cell_pieces = split_at(row_pieces[row_index].substr(0, row_end), "<c ");
    std::vector<std::string> row;
    for (std::size_t cell_index = 1; cell_index < cell_pieces.size(); ++cell_index) {
      const std::string_view piece = cell_pieces[cell_index];
      const std::size_t tag_end = piece.find('>');
      std::string text =
          tag_end == std::string_view::npos ? std::string() : trim_whitespace(strip_markup_tags(piece.substr(tag_end + 1)));
      if (is_shared_string_cell(piece)) {
        const auto index = shared_index(text);
        if (index && *index < strings.size()) text = strings[*index];
      }
      row.push_back(std::move(text));
    }
    if (!row.empty()) rows.push_back(std::move(row));
  }
  block::Table table;
  if (!rows.empty()) {
    table.headers = std::move(rows.front());
    table.rows.assign(std::make_move_iterator(rows.begin() + 1), std::make_move_iterator(rows.end()));
  }
  return table;
}

enum class NoContainer { HandToGeneric, Fail };

CoreResult<DocumentModel> read_xlsx(const std::string& path, NoContainer no_container) {
  auto archive = Package::open(path);
  if (!archive) {
    if (archive.error().kind == package::OpenError::Kind::Unopenable) {
      return std::unexpected(CoreError::Io("Failed to open XLSX file: " + archive.error().cause));
    }
    if (no_container == NoContainer::Fail) return std::unexpected(CoreError::Document("Not a workbook container"));
    return read_generic_document(path);
  }
  if (no_container == NoContainer::Fail && !archive->locate("xl/workbook.xml") &&
      !archive->locate("xl/worksheets/sheet1.xml")) {
    return std::unexpected(CoreError::Document("Not a workbook container"));
  }
  DocumentModel model;
  start_model(model, file_stem_title(path, "Spreadsheet"));

  auto strings_xml = archive->read_text("xl/sharedStrings.xml");
  if (!strings_xml) return std::unexpected(std::move(strings_xml.error()));
  const std::vector<std::string> strings = shared_strings(strings_xml->value_or(std::string()));
  auto sheet_xml = archive->read_text("xl/worksheets/sheet1.xml");
  if (!sheet_xml) return std::unexpected(std::move(sheet_xml.error()));

  model.blocks.emplace_back(sheet_table(sheet_xml->value_or(std::string()), strings));
  return model;
}

}  // namespace

CoreResult<DocumentModel> read_text_document(const std::string& path) {
  auto text = package::read_whole_file(path, true);
  if (!text) return std::unexpected(CoreError::Io("Failed to read text file: " + text.error()));
  DocumentModel model;
  start_model(model, file_stem_title(path, "Text Document"));
  // Carriage returns are not line ends here: a CR LF file has no blank-line separators.
  for (std::string_view raw : split_at(*text, "\n\n")) {
    const std::string piece = trim_whitespace(raw);
    if (piece.empty()) continue;
    if (piece == "---" || piece == "***") {
      model.blocks.emplace_back(block::PageBreak{});
    } else if (piece.starts_with("# ")) {
      model.blocks.emplace_back(block::Heading{trim_whitespace(std::string_view(piece).substr(2)), 1});
    } else if (piece.starts_with("## ")) {
      model.blocks.emplace_back(block::Heading{trim_whitespace(std::string_view(piece).substr(3)), 2});
    } else if (piece.starts_with("### ")) {
      model.blocks.emplace_back(block::Heading{trim_whitespace(std::string_view(piece).substr(4)), 3});
    } else {
      model.blocks.emplace_back(block::Paragraph{collapse_whitespace(piece)});
    }
  }
  return model;
}

CoreResult<DocumentModel> read_docx_document(const std::string& path) {
  auto archive = Package::open(path);
  if (!archive) {
    if (archive.error().kind == package::OpenError::Kind::Unopenable) {
      return std::unexpected(CoreError::Io("Failed to open DOCX file: " + archive.error().cause));
    }
    return std::unexpected(CoreError::Document("Failed to parse DOCX container: " + archive.error().cause));
  }
  const auto index = archive->locate("word/document.xml");
  if (!index) return std::unexpected(CoreError::Document("Invalid DOCX: missing word/document.xml"));
  // An unreadable main part leaves the model with its title only.
  auto xml = archive->read_text(*index);
  if (!xml) return std::unexpected(std::move(xml.error()));
  DocumentModel model;
  start_model(model, file_stem_title(path, "Word Document"));
  scan_docx_paragraphs(xml->value_or(std::string()), model);
  return model;
}

CoreResult<DocumentModel> read_epub_document(const std::string& path) {
  auto archive = Package::open(path);
  if (!archive) {
    if (archive.error().kind == package::OpenError::Kind::Unopenable) {
      return std::unexpected(CoreError::Io("Failed to open EPUB file: " + archive.error().cause));
    }
    return read_generic_document(path);
  }
  DocumentModel model;
  start_model(model, file_stem_title(path, "eBook"));
  // Entries in stored order: the spine and the navigation document are not consulted.
  const std::uint64_t count = archive->entry_count();
  for (std::uint64_t index = 0; index < count; ++index) {
    auto name = archive->entry_name(index);
    if (!name) continue;
    *name = util::ascii_lower(*name);
    if (!name->ends_with(".xhtml") && !name->ends_with(".html") && !name->ends_with(".htm")) continue;
    auto text = archive->read_text(index);
    if (!text) return std::unexpected(std::move(text.error()));
    if (!*text) continue;
    // Style sheets and scripts are no text; tags become blanks; references are decoded once.
    std::string stripped;
    bool in_tag = false;
    for (const char c : text_internal::drop_html_code(**text)) {
      if (c == '<') {
        stripped += ' ';
        in_tag = true;
      } else if (c == '>') {
        in_tag = false;
      } else if (!in_tag) {
        stripped += c;
      }
    }
    std::string paragraph = collapse_whitespace(text_internal::decode_html_references(stripped));
    if (!paragraph.empty()) model.blocks.emplace_back(block::Paragraph{std::move(paragraph)});
  }
  return model;
}

CoreResult<DocumentModel> read_xlsx_document(const std::string& path) { return read_xlsx(path, NoContainer::HandToGeneric); }

CoreResult<DocumentModel> detail::read_xlsx_without_fallback(const std::string& path) {
  return read_xlsx(path, NoContainer::Fail);
}

}  // namespace corvane::documents
