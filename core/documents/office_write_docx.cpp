// The DOCX writer: a WordprocessingML package of four fixed parts and the document part. Every
// run carries its own formatting, so the package needs no styles, numbering, fonts or theme.
#include <algorithm>
#include <string>
#include <type_traits>
#include <variant>

#include "core/documents/office.h"
#include "core/documents/office_zip_writer.h"

namespace corvane::documents {

namespace {

// Builds a DOCX package in memory and hands it to write_package as a list of named parts.
// document_part walks the model's blocks in order and appends each one's markup to a single
// string: text blocks through append_text_paragraph with one of the fixed looks, tables through
// append_table. Both end their runs in append_text_run, which escapes the text and closes the run
// and paragraph its caller opened. The other parts are fixed text that ties the package together,
// so part names, content types and relationship targets must agree with one another.
constexpr std::string_view kWordNamespace = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// Part names here start with a slash, while the entry names in write_docx do not. The xml default
// gives only the generic type, so a further part with a type of its own needs its own Override
// here as well as an entry and a relationship.
std::string content_types_part() {
  return open_xml_fixed_part(
      kContentTypesRoot,
      {R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)",
       R"(<Default Extension="xml" ContentType="application/xml"/>)",
       R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)",
       R"(<Override PartName="/word/settings.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml"/>)"},
      "</Types>");
}

// Takes one complete Relationship element and serves both the package and the document. Ids need
// to be unique only within one part, so both callers can use rId1. Targets are relative to the
// folder of the source: word/document.xml from the package root, but plain settings.xml from
// word/document.xml.
std::string relationships_part(std::string_view relationship) {
  return open_xml_fixed_part(kRelationshipsRoot,
                             {relationship}, "</Relationships>");
}

std::string settings_part() {
  return open_xml_fixed_part(R"(<w:settings xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)",
                             {R"(<w:zoom w:percent="100"/>)"}, "</w:settings>");
}

// How a text block looks: paragraph spacing, then the run's boldness, size and colour.
struct TextLook {
  // Raw attributes, pasted unescaped into the w:spacing element, so they must be well-formed
  // markup.
  std::string_view spacing;
  bool bold;
  // In half-points, as w:sz counts: "44" is 22 pt and "22" is 11 pt.
  std::string_view size;
  std::string_view color;
};

constexpr TextLook kTitleLook{R"(w:before="240" w:after="240")", true, "44", "0F172A"};
constexpr TextLook kTopHeadingLook{R"(w:before="280" w:after="120")", true, "32", "0284C7"};
constexpr TextLook kHeadingLook{R"(w:before="280" w:after="120")", true, "26", "334155"};
// Spacing is in twentieths of a point, so 160 leaves 8 pt after the paragraph. With the auto rule,
// w:line counts in 240ths of a line: 276 / 240 gives 1.15 lines.
constexpr TextLook kParagraphLook{R"(w:after="160" w:line="276" w:lineRule="auto")", false, "22", "1E293B"};

// The page's width less its margins, in twentieths of a point (8.5 in less 2 x 1 in).
constexpr std::size_t kTextWidth = 12240 - 2 * 1440;

constexpr std::string_view kFonts = R"(<w:rFonts w:ascii="Segoe UI" w:hAnsi="Segoe UI"/>)";

// Closes more than it opens: the caller must already have opened w:p and w:r and finished w:rPr.
// The text is escaped here, so callers pass it raw. Without xml:space="preserve", blanks at the
// ends of the text could be dropped.
void append_text_run(std::string& xml, std::string_view text) {
  xml += R"(<w:t xml:space="preserve">)";
  xml += html_escape(text);
  xml += "</w:t></w:r></w:p>";
}

void append_text_paragraph(std::string& xml, const TextLook& look, std::string_view text) {
  xml += "    <w:p><w:pPr><w:spacing ";
  xml += look.spacing;
  xml += "/></w:pPr><w:r><w:rPr>";
  xml += kFonts;
  if (look.bold) xml += "<w:b/>";
  xml += "<w:sz w:val=\"";
  xml += look.size;
  // w:sz does not apply to complex scripts such as Arabic or Hebrew; w:szCs gives them the same
  // size.
  xml += "\"/><w:szCs w:val=\"";
  xml += look.size;
  xml += "\"/><w:color w:val=\"";
  xml += look.color;
  xml += "\"/></w:rPr>";
  append_text_run(xml, text);
  xml += '\n';
}

// Writes borders, grid, header row and body rows in that order. Rows shorter than the widest one
// are written as they are, without filler cells.
void append_table(std::string& xml, const block::Table& table) {
  // Border widths are in eighths of a point, so 4 is a line of half a point.
  constexpr std::string_view kOuter = R"(w:val="single" w:sz="4" w:space="0" w:color="CBD5E1")";
  constexpr std::string_view kInner = R"(w:val="single" w:sz="4" w:space="0" w:color="E2E8F0")";
  xml += "    <w:tbl>\n";
  xml += R"(      <w:tblPr><w:tblW w:w="0" w:type="auto"/><w:tblBorders>)";
  // The schema fixes the order of the border elements: top, left, bottom, right, then the two
  // inside ones. Keep both loops in this sequence.
  for (std::string_view side : {"top", "left", "bottom", "right"}) {
    xml += "<w:";
    xml += side;
    xml += ' ';
    xml += kOuter;
    xml += "/>";
  }
  for (std::string_view side : {"insideH", "insideV"}) {
    xml += "<w:";
    xml += side;
    xml += ' ';
    xml += kInner;
    xml += "/>";
  }
  xml += "</w:tblBorders></w:tblPr>\n";
  // The grid is required by WordprocessingML, and readers that lay a table out by it (pandoc)
  // drop every cell without it: one column per cell of the widest row, sharing the text width.
  std::size_t columns = table.headers.size();
  for (const auto& row : table.rows) columns = std::max(columns, row.size());
  // Reached when there are no headers and no row has a cell; it also keeps the division below from
  // dividing by zero.
  if (columns == 0) {
    xml += "      <w:tblGrid/>\n";
  } else {
    // Whole-number division: 3 columns get 9360 / 3 = 3120 each, while 7 get 1337 and leave 1
    // unused. The lower bound of 1 matters only beyond 9360 columns, where the quotient would be
    // 0.
    const std::string width = std::to_string(std::max<std::size_t>(kTextWidth / columns, 1));
    xml += "      <w:tblGrid>";
    for (std::size_t column = 0; column < columns; ++column) xml += "<w:gridCol w:w=\"" + width + "\"/>";
    xml += "</w:tblGrid>\n";
  }
  if (!table.headers.empty()) {
    xml += "      <w:tr>\n";
    for (const auto& header : table.headers) {
      xml += R"(        <w:tc><w:tcPr><w:shd w:val="clear" w:color="auto" w:fill="F1F5F9"/></w:tcPr><w:p><w:r><w:rPr>)";
      xml += kFonts;
      xml += R"(<w:b/><w:sz w:val="20"/><w:color w:val="0F172A"/></w:rPr>)";
      append_text_run(xml, header);
      xml += "</w:tc>\n";
    }
    xml += "      </w:tr>\n";
  }
  for (const auto& row : table.rows) {
    xml += "      <w:tr>\n";
    for (const auto& cell : row) {
      // A table cell must hold at least one paragraph, so an empty cell text still yields a w:p.
      xml += "        <w:tc><w:p><w:r><w:rPr>";
      xml += kFonts;
      xml += R"(<w:sz w:val="20"/><w:color w:val="334155"/></w:rPr>)";
      append_text_run(xml, cell);
      xml += "</w:tc>\n";
    }
    xml += "      </w:tr>\n";
  }
  xml += "    </w:tbl>\n";
}

std::string document_part(const DocumentModel& model) {
  std::string xml(kOpenXmlDeclaration);
  xml += "\n<w:document xmlns:w=\"";
  xml += kWordNamespace;
  xml += "\" xmlns:r=\"";
  xml += kOfficeRelationshipsNamespace;
  xml += "\">\n  <w:body>\n";
  for (const auto& item : model.blocks) {
    // The last branch takes whatever the earlier ones do not, which is meant for tables: a new
    // block kind without a branch of its own would be passed to append_table.
    std::visit(
        [&xml](const auto& block) {
          using Kind = std::decay_t<decltype(block)>;
          if constexpr (std::is_same_v<Kind, block::Title>) {
            append_text_paragraph(xml, kTitleLook, block.text);
          } else if constexpr (std::is_same_v<Kind, block::Heading>) {
            // Level 1 and anything below it, 0 included, take the larger blue look; level 2 and
            // deeper all share the smaller one.
            append_text_paragraph(xml, block.level <= 1 ? kTopHeadingLook : kHeadingLook, block.text);
          } else if constexpr (std::is_same_v<Kind, block::Paragraph>) {
            append_text_paragraph(xml, kParagraphLook, block.text);
          } else if constexpr (std::is_same_v<Kind, block::PageBreak>) {
            xml += R"(    <w:p><w:r><w:br w:type="page"/></w:r></w:p>)";
            xml += '\n';
          } else {
            append_table(xml, block);
          }
        },
        item);
  }
  // US Letter with one-inch margins, in twentieths of a point.
  xml += R"(    <w:sectPr><w:pgSz w:w="12240" w:h="15840"/><w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440"/></w:sectPr>)";
  // Section properties must be the last child of w:body, so no block may be appended after them.
  xml += "\n  </w:body>\n</w:document>\n";
  return xml;
}

}  // namespace

CoreResult<void> write_docx(const DocumentModel& model, const std::string& path) {
  std::vector<PackageEntry> entries;
  entries.push_back({"[Content_Types].xml", content_types_part()});
  entries.push_back(
      {"_rels/.rels",
       relationships_part(
           R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)")});
  entries.push_back(
      {"word/_rels/document.xml.rels",
       relationships_part(
           R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/settings" Target="settings.xml"/>)")});
  entries.push_back({"word/settings.xml", settings_part()});
  entries.push_back({"word/document.xml", document_part(model)});
  return write_package(path, "Failed to create DOCX output file: ", "Failed to finalize DOCX zip archive: ",
                       std::move(entries));
}

}  // namespace corvane::documents
