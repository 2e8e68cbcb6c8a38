// The OpenDocument writers (text, spreadsheet, presentation): a stored "mimetype" first, the
// manifest, and one content part; no styles, meta or settings part.
#include <algorithm>
#include <string>
#include <type_traits>
#include <variant>

#include "core/documents/office.h"
#include "core/documents/office_zip_writer.h"

namespace corvane::documents {

namespace {

// Writes a document model as an ODT, ODS or ODP package. Each public writer turns the model into
// body markup as one string, then passes it with its OdfKind constant to write_odf, which wraps it
// in the content root and assembles the three package entries. Text enters the markup through
// append_element, which escapes it, so the body must not be escaped again further on.
constexpr std::string_view kXmlDeclaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";
// Each namespace constant starts with a blank, so the declarations can be appended one after
// another straight behind the element name.
constexpr std::string_view kOfficeNs = R"( xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0")";
constexpr std::string_view kTextNs = R"( xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0")";
constexpr std::string_view kTableNs = R"( xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0")";
constexpr std::string_view kDrawNs = R"( xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0")";
constexpr std::string_view kSvgNs = R"( xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0")";

// What sets one OpenDocument package apart from the others.
struct OdfKind {
  // Written both to the mimetype entry and to the manifest's root entry, which have to agree.
  std::string_view media_type;
  // Slots left out of an initializer are empty views and add nothing: the text and spreadsheet
  // kinds name two namespaces and leave the third empty. A prefix used in the body must be
  // declared here, or content.xml is not well-formed for namespace-aware parsers.
  std::string_view namespaces[3];  // after xmlns:office, in the order written
  // Start and end are a pair: the end closes, in reverse order, what the start opened, and then
  // the office:document-content element that write_odf opens itself.
  std::string_view body_start;
  std::string_view body_end;
  std::string_view create_failed;
};

// The entry for "/" states the type of the package as a whole. A further part in write_odf would
// need its own file-entry here.
std::string manifest(std::string_view media_type) {
  std::string xml(kXmlDeclaration);
  xml += "\n"
         R"(<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.2">)"
         "\n"
         R"(  <manifest:file-entry manifest:full-path="/" manifest:media-type=")";
  xml += media_type;
  xml += "\"/>\n"
         R"(  <manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>)"
         "\n</manifest:manifest>";
  return xml;
}

// Expects the body as finished markup and inserts it unchanged between the start and end of the
// kind.
CoreResult<void> write_odf(const OdfKind& kind, std::string_view body, const std::string& path) {
  std::string content(kXmlDeclaration);
  content += "\n<office:document-content";
  content += kOfficeNs;
  for (std::string_view declaration : kind.namespaces) content += declaration;
  content += " office:version=\"1.2\">\n  ";
  content += kind.body_start;
  content += body;
  content += kind.body_end;
  std::vector<PackageEntry> entries;
  // Must stay first and uncompressed: the type can then be read as plain bytes near the start of
  // the file, without unpacking anything.
  entries.push_back({"mimetype", std::string(kind.media_type), EntryMethod::Stored});
  entries.push_back({"META-INF/manifest.xml", manifest(kind.media_type)});
  entries.push_back({"content.xml", std::move(content)});
  return write_package(path, kind.create_failed, "", std::move(entries));
}

// Only the text is escaped; start and end go out as written and must be matching markup.
void append_element(std::string& xml, std::string_view start, std::string_view text, std::string_view end) {
  xml += start;
  xml += html_escape(text);
  xml += end;
}

}  // namespace

CoreResult<void> write_odt(const DocumentModel& model, const std::string& path) {
  static constexpr OdfKind kText{"application/vnd.oasis.opendocument.text",
                                 {kTextNs, kTableNs},
                                 "<office:body><office:text>", "</office:text></office:body></office:document-content>",
                                 "Failed to create ODT output: "};
  std::string body;
  constexpr std::string_view kCellStart = "<table:table-cell><text:p>";
  constexpr std::string_view kCellEnd = "</text:p></table:table-cell>";
  for (const auto& item : model.blocks) {
    // The chain has no final else, so a block kind without a branch, such as block::PageBreak,
    // adds nothing to the body.
    std::visit(
        [&body, kCellStart, kCellEnd](const auto& block) {
          using Kind = std::decay_t<decltype(block)>;
          if constexpr (std::is_same_v<Kind, block::Title>) {
            append_element(body, R"(<text:h text:outline-level="1">)", block.text, "</text:h>");
          } else if constexpr (std::is_same_v<Kind, block::Heading>) {
            // Level 1 belongs to the title.
            const int level = std::max<int>(block.level, 2);
            // Heading levels 1 and 2 both come out as 2, and 3 stays 3. The start tag built here
            // is a temporary that lives until the call returns, which is long enough for the view
            // parameter.
            append_element(body, "<text:h text:outline-level=\"" + std::to_string(level) + "\">", block.text,
                           "</text:h>");
          } else if constexpr (std::is_same_v<Kind, block::Paragraph>) {
            append_element(body, "<text:p>", block.text, "</text:p>");
          } else if constexpr (std::is_same_v<Kind, block::Table>) {
            // Without column declarations LibreOffice shows the first column only.
            std::size_t columns = std::max<std::size_t>(block.headers.size(), 1);
            // The count starts from at least 1 because the repeat attribute must be positive, even
            // for a table with no cells. With 2 headers and rows of 3 and 4 cells it ends at 4.
            for (const auto& row : block.rows) columns = std::max(columns, row.size());
            body += "<table:table><table:table-column table:number-columns-repeated=\"" + std::to_string(columns) +
                    "\"/>";
            if (!block.headers.empty()) {
              body += "<table:table-row>";
              for (const auto& header : block.headers) append_element(body, kCellStart, header, kCellEnd);
              body += "</table:table-row>";
            }
            for (const auto& row : block.rows) {
              body += "<table:table-row>";
              for (const auto& cell : row) append_element(body, kCellStart, cell, kCellEnd);
              body += "</table:table-row>";
            }
            body += "</table:table>";
          }
        },
        item);
  }
  return write_odf(kText, body, path);
}

// The sheet's table element is part of the kind's start and end, so the body holds rows only, and
// everything goes to the one sheet, Sheet1.
CoreResult<void> write_ods(const DocumentModel& model, const std::string& path) {
  static constexpr OdfKind kSpreadsheet{
      "application/vnd.oasis.opendocument.spreadsheet",
      {kTextNs, kTableNs},
      R"(<office:body><office:spreadsheet><table:table table:name="Sheet1">)",
      "</table:table></office:spreadsheet></office:body></office:document-content>", "Failed to create ODS output: "};
  const block::Table table = extract_sheet_table(model);
  std::string body;
  // Shared by headers and data, so the header row becomes an ordinary first row of the sheet.
  auto append_row = [&body](const std::vector<std::string>& cells) {
    body += "<table:table-row>";
    // Every cell is typed as a string: "42" is stored as text, not as a number a formula could
    // count on.
    for (const auto& cell : cells)
      append_element(body, R"(<table:table-cell office:value-type="string"><text:p>)", cell,
                     "</text:p></table:table-cell>");
    body += "</table:table-row>";
  };
  // Without this test, a table without headers would start with an empty row and push its data
  // down by one.
  if (!table.headers.empty()) append_row(table.headers);
  for (const auto& row : table.rows) append_row(row);
  return write_odf(kSpreadsheet, body, path);
}

CoreResult<void> write_odp(const DocumentModel& model, const std::string& path) {
  static constexpr OdfKind kPresentation{
      "application/vnd.oasis.opendocument.presentation",
      {kDrawNs, kTextNs, kSvgNs},
      R"(<office:body><office:presentation>)",
      "</office:presentation></office:body></office:document-content>",
      "Failed to create ODP output: "};
  // One page per slide of slide_texts, each with one text box sized to the default slide (28
  // by 15.75 cm) less 1 cm around: a frame without a size is laid out one character wide.
  std::string body;
  const auto slides = slide_texts(model);
  // Counts from 1 for the page names, Slide1 onwards, hence the index number - 1 below.
  for (std::size_t number = 1; number <= slides.size(); ++number) {
    body += R"(<draw:page draw:name="Slide)" + std::to_string(number) + R"(">)"
            R"(<draw:frame svg:x="1cm" svg:y="1cm" svg:width="26cm" svg:height="13.75cm"><draw:text-box>)";
    // Each text of the slide becomes a paragraph of its own in the single text box, in the order
    // slide_texts gives.
    for (const auto& text : slides[number - 1]) append_element(body, "<text:p>", text, "</text:p>");
    body += "</draw:text-box></draw:frame></draw:page>";
  }
  return write_odf(kPresentation, body, path);
}

}  // namespace corvane::documents
