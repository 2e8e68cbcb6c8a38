// Readers of plain text and Markdown, Word documents, EPUB books and Excel workbooks. The
// package readers parse the XML parts they find through the package's relationships (or its
// container and spine): a part that does not parse is damage, never an empty document.
#include <algorithm>
#include <charconv>
#include <optional>
#include <variant>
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

using detail::start_model;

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


using package::local_name;

bool named(const pugi::xml_node& node, std::string_view local) { return local_name(node.name()) == local; }

// ---- Word documents

// The paragraph style names that make a heading ("Heading1", "heading 2", "Title").
bool is_heading_style(std::string_view style) {
  for (std::string_view mark : {"Heading1", "Heading2", "Title", "heading 1", "heading 2"}) {
    if (style.find(mark) != std::string_view::npos) return true;
  }
  return false;
}

struct WordParagraph {
  std::string text;
  bool page_break_after = false;
};

// The visible text below `node` in document order: text runs (w:t) and equation text (m:t);
// a tab is a blank, a line break (w:br, w:cr) a line feed, a page break also marks the
// paragraph. Deleted text, field codes and nested paragraphs (text boxes) are not part of it;
// nested paragraphs are collected into `nested` to follow this one.
void word_runs(const pugi::xml_node& node, WordParagraph& out, std::vector<pugi::xml_node>& nested) {
  for (const pugi::xml_node child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    const std::string_view name = local_name(child.name());
    if (name == "t") {
      out.text += child.text().get();
    } else if (name == "tab" || name == "ptab") {
      out.text += ' ';
    } else if (name == "br" || name == "cr") {
      if (std::string_view(child.attribute("w:type").value()) == "page") out.page_break_after = true;
      out.text += '\n';
    } else if (name == "noBreakHyphen") {
      out.text += '-';
    } else if (name == "p") {
      nested.push_back(child);
    } else if (name == "delText" || name == "instrText" || name == "pPr" || name == "rPr" || name == "delInstrText" ||
               name == "Fallback") {
      // A drawing's fallback repeats the text of its first choice.
      continue;
    } else {
      word_runs(child, out, nested);
    }
  }
}

void add_word_paragraph(const pugi::xml_node& paragraph, DocumentModel& model) {
  const pugi::xml_node properties = paragraph.child("w:pPr");
  if (properties.child("w:pageBreakBefore") && !model.blocks.empty() &&
      !std::holds_alternative<block::PageBreak>(model.blocks.back())) {
    model.blocks.emplace_back(block::PageBreak{});
  }
  WordParagraph found;
  std::vector<pugi::xml_node> nested;
  word_runs(paragraph, found, nested);
  std::string text = trim_whitespace(found.text);
  if (!text.empty()) {
    if (is_heading_style(properties.child("w:pStyle").attribute("w:val").value())) {
      model.blocks.emplace_back(block::Heading{std::move(text), 2});
    } else {
      model.blocks.emplace_back(block::Paragraph{std::move(text)});
    }
  }
  if (found.page_break_after) model.blocks.emplace_back(block::PageBreak{});
  for (const pugi::xml_node& inner : nested) add_word_paragraph(inner, model);
}

// Every paragraph below `node` in document order (table cells and content controls included).
void scan_word_paragraphs(const pugi::xml_node& node, DocumentModel& model) {
  for (const pugi::xml_node child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    if (named(child, "p")) {
      add_word_paragraph(child, model);
    } else if (!named(child, "sectPr") && !named(child, "Fallback")) {
      scan_word_paragraphs(child, model);
    }
  }
}

// The notes of a footnotes or endnotes part, without the separator notes every part holds.
void scan_word_notes(const pugi::xml_node& root, DocumentModel& model) {
  for (const pugi::xml_node note : root.children()) {
    if (note.type() != pugi::node_element) continue;
    const std::string_view type = note.attribute("w:type").value();
    if (type == "separator" || type == "continuationSeparator" || type == "continuationNotice") continue;
    scan_word_paragraphs(note, model);
  }
}

// ---- Excel workbooks

// The text of a shared or inline string: its runs in order, phonetic guides left out.
void string_item_text(const pugi::xml_node& node, std::string& out) {
  for (const pugi::xml_node child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    const std::string_view name = local_name(child.name());
    if (name == "t") {
      out += child.text().get();
    } else if (name != "rPh" && name != "phoneticPr" && name != "rPr") {
      string_item_text(child, out);
    }
  }
}

std::vector<std::string> shared_strings(const pugi::xml_node& root) {
  std::vector<std::string> strings;
  for (const pugi::xml_node item : root.children()) {
    if (!named(item, "si")) continue;
    std::string text;
    string_item_text(item, text);
    strings.push_back(trim_whitespace(text));
  }
  return strings;
}

// The zero-based column of a cell reference ("C7" gives 2); nothing without letters.
std::optional<std::size_t> reference_column(std::string_view reference) {
  std::size_t column = 0;
  std::size_t letters = 0;
  for (const char c : reference) {
    const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    if (upper < 'A' || upper > 'Z') break;
    column = column * 26 + static_cast<std::size_t>(upper - 'A' + 1);
    if (++letters > 3) return std::nullopt;  // past XFD: no real column
  }
  if (letters == 0) return std::nullopt;
  return column - 1;
}

// One worksheet as a table: each row's cells at their own columns (a cell left out, or empty,
// is an empty text there), rows without any cell left out.
block::Table sheet_table(const pugi::xml_node& root, const std::vector<std::string>& strings) {
  constexpr std::size_t kMaxColumns = 16384;
  std::vector<std::vector<std::string>> rows;
  // Rows wherever they stand (below sheetData in a well-made sheet).
  for (const pugi::xpath_node found : root.select_nodes("descendant-or-self::*[local-name()='row']")) {
    const pugi::xml_node row_node = found.node();
    std::vector<std::string> row;
    for (const pugi::xml_node cell : row_node.children()) {
      if (!named(cell, "c")) continue;
      const auto column = reference_column(cell.attribute("r").value());
      std::size_t at = column && *column < kMaxColumns ? *column : row.size();
      if (at < row.size()) at = row.size();  // a reference that goes back keeps the cell anyway
      const std::string_view type = cell.attribute("t").value();
      std::string text;
      if (type == "inlineStr") {
        string_item_text(cell.child("is"), text);
      } else {
        text = cell.child("v").text().get();
        if (type == "s") {
          std::size_t index = 0;
          std::string_view trimmed = util::trim_unicode_space(text);
          if (trimmed.starts_with('+')) trimmed.remove_prefix(1);
          const auto [stop, error] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), index);
          if (!trimmed.empty() && error == std::errc() && stop == trimmed.data() + trimmed.size() && index < strings.size()) {
            text = strings[index];
          }
        } else if (type == "b") {
          text = trim_whitespace(text) == "1" ? "TRUE" : "FALSE";
        }
      }
      row.resize(at);
      row.push_back(trim_whitespace(text));
    }
    while (!row.empty() && row.back().empty()) row.pop_back();
    if (!row.empty()) rows.push_back(std::move(row));
  }
  // A sheet is a rectangle: every row as wide as its widest, so its columns stay in line.
  std::size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.size());
  for (auto& row : rows) row.resize(width);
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

  // The workbook part through the package relationships, its sheets in workbook order through
  // its own relationships; a package without them is read by the usual part names.
  auto package_rels = package::relationships(*archive, "");
  if (!package_rels) return std::unexpected(std::move(package_rels.error()));
  const auto* main = package::find_relationship(*package_rels, "officeDocument");
  const std::string workbook_name = main ? main->target : std::string("xl/workbook.xml");
  auto workbook_rels = package::relationships(*archive, workbook_name);
  if (!workbook_rels) return std::unexpected(std::move(workbook_rels.error()));

  std::vector<std::string> strings;
  const auto* strings_rel = package::find_relationship(*workbook_rels, "sharedStrings");
  auto strings_xml = archive->read_xml(strings_rel ? strings_rel->target : std::string("xl/sharedStrings.xml"));
  if (!strings_xml) return std::unexpected(std::move(strings_xml.error()));
  if (*strings_xml) strings = shared_strings((*strings_xml)->document_element());

  struct Sheet {
    std::string name;
    std::string part;
  };
  std::vector<Sheet> sheets;
  auto workbook = archive->read_xml(workbook_name);
  if (!workbook) return std::unexpected(std::move(workbook.error()));
  if (*workbook) {
    for (const pugi::xml_node sheet : (*workbook)->document_element().child("sheets").children()) {
      if (!named(sheet, "sheet")) continue;
      const std::string_view id = sheet.attribute("r:id").value();
      for (const auto& rel : *workbook_rels) {
        if (rel.id == id && !rel.target.empty()) sheets.push_back({sheet.attribute("name").value(), rel.target});
      }
    }
  }
  if (sheets.empty()) sheets.push_back({"", "xl/worksheets/sheet1.xml"});

  for (const Sheet& sheet : sheets) {
    auto sheet_xml = archive->read_xml(sheet.part);
    if (!sheet_xml) return std::unexpected(std::move(sheet_xml.error()));
    if (!*sheet_xml) {
      if (sheets.size() == 1 && sheet.name.empty()) break;  // an archive with no sheet at all
      return std::unexpected(CoreError::Document("Damaged document part: " + sheet.part));
    }
    // With more than one sheet each is named before its table.
    if (sheets.size() > 1 && !trim_whitespace(sheet.name).empty()) {
      model.blocks.emplace_back(block::Heading{trim_whitespace(sheet.name), 2});
    }
    model.blocks.emplace_back(sheet_table((*sheet_xml)->document_element(), strings));
  }
  if (sheets.size() == 1 && model.blocks.size() == 1) model.blocks.emplace_back(block::Table{});
  // All sheets share the widest sheet's width, so that the workbook goes to one CSV file,
  // whose records must all be as wide.
  std::size_t width = 0;
  for (const auto& entry : model.blocks) {
    if (const auto* table = std::get_if<block::Table>(&entry)) width = std::max(width, table->headers.size());
  }
  for (auto& entry : model.blocks) {
    if (auto* table = std::get_if<block::Table>(&entry); table != nullptr && !table->headers.empty()) {
      table->headers.resize(width);
      for (auto& row : table->rows) row.resize(width);
    }
  }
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
  // The main part is the one the package relationships name; a package without them is read
  // by the usual name.
  auto package_rels = package::relationships(*archive, "");
  if (!package_rels) return std::unexpected(std::move(package_rels.error()));
  const auto* main = package::find_relationship(*package_rels, "officeDocument");
  const std::string main_name = main ? main->target : std::string("word/document.xml");
  auto xml = archive->read_xml(main_name);
  if (!xml) return std::unexpected(std::move(xml.error()));
  if (!*xml) return std::unexpected(CoreError::Document("Invalid DOCX: missing " + main_name));
  DocumentModel model;
  start_model(model, file_stem_title(path, "Word Document"));
  scan_word_paragraphs((*xml)->document_element().child("w:body"), model);
  // Footnotes, then endnotes, after the body, as a reader of the printed page meets them.
  auto main_rels = package::relationships(*archive, main_name);
  if (!main_rels) return std::unexpected(std::move(main_rels.error()));
  for (std::string_view kind : {"footnotes", "endnotes"}) {
    const auto* rel = package::find_relationship(*main_rels, kind);
    if (!rel) continue;
    auto notes = archive->read_xml(rel->target);
    if (!notes) return std::unexpected(std::move(notes.error()));
    if (*notes) scan_word_notes((*notes)->document_element(), model);
  }
  while (model.blocks.size() > 1 && std::holds_alternative<block::PageBreak>(model.blocks.back())) model.blocks.pop_back();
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
  // Chapters in reading order: the package document's spine, through its manifest. A book
  // without a container or package document is read in stored order.
  std::vector<std::uint64_t> chapters;
  auto container = archive->read_xml("META-INF/container.xml");
  if (!container) return std::unexpected(std::move(container.error()));
  std::string opf_name;
  if (*container) {
    for (const pugi::xpath_node found : (*container)->select_nodes("//*[local-name()='rootfile']")) {
      const std::string_view media = found.node().attribute("media-type").value();
      if (media.empty() || media == "application/oebps-package+xml") {
        opf_name = package::resolve_part_name("", found.node().attribute("full-path").value());
        break;
      }
    }
  }
  if (!opf_name.empty()) {
    auto opf = archive->read_xml(opf_name);
    if (!opf) return std::unexpected(std::move(opf.error()));
    if (!*opf) return std::unexpected(CoreError::Document("Damaged document part: " + opf_name));
    std::vector<std::pair<std::string, std::string>> manifest;
    for (const pugi::xpath_node item : (*opf)->select_nodes("//*[local-name()='manifest']/*[local-name()='item']")) {
      manifest.emplace_back(item.node().attribute("id").value(),
                            package::resolve_part_name(opf_name, item.node().attribute("href").value()));
    }
    for (const pugi::xpath_node ref : (*opf)->select_nodes("//*[local-name()='spine']/*[local-name()='itemref']")) {
      const std::string_view idref = ref.node().attribute("idref").value();
      for (const auto& [id, href] : manifest) {
        if (id != idref) continue;
        const auto index = archive->locate(href);
        if (!index) return std::unexpected(CoreError::Document("Damaged document part: " + href));
        chapters.push_back(*index);
        break;
      }
    }
  }
  if (chapters.empty()) {
    const std::uint64_t count = archive->entry_count();
    for (std::uint64_t index = 0; index < count; ++index) {
      auto name = archive->entry_name(index);
      if (!name) continue;
      *name = util::ascii_lower(*name);
      if (name->ends_with(".xhtml") || name->ends_with(".html") || name->ends_with(".htm")) chapters.push_back(index);
    }
  }
  for (const std::uint64_t index : chapters) {
    auto text = archive->read_text(index, Package::NotText::Keep);
    if (!text) return std::unexpected(std::move(text.error()));
    if (!*text) continue;
    // A chapter that is not UTF-8 is read as Windows-1252, as an HTML page would be.
    if (!util::is_valid_utf8(**text)) **text = text_internal::decode_code_page(**text, 1252);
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
