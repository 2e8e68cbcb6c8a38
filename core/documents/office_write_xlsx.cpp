// The spreadsheet writers: a SpreadsheetML package (XLSX) and an XML Spreadsheet 2003 file,
// each one sheet "Sheet1" holding the table extract_sheet_table gives, every cell a text cell.
#include <string>

#include "core/documents/document_output.h"
#include "core/documents/office.h"
#include "core/documents/office_zip_writer.h"

namespace corvane::documents {

namespace {

// Both writers turn the model into one table and build their whole output in memory before any
// file is opened. write_xlsx makes five parts, four of them fixed and one holding the rows, and
// hands them to write_package. The parts refer to each other by path and relationship id, so
// renaming one means changing the parts that point to it. write_xls_2003_xml needs no package: its
// workbook is a single XML text.
constexpr std::string_view kSpreadsheetNamespace = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// Inline-string cells carry their text themselves: no shared-strings part is needed.
void append_xlsx_row(std::string& xml, std::size_t number, const std::vector<std::string>& cells) {
  xml += "<row r=\"";
  xml += std::to_string(number);
  xml += "\">";
  // The cells carry no reference of their own, so a reader places them by order. An empty cell
  // must still be written, or the cells after it would move one column to the left.
  for (const auto& cell : cells) {
    xml += R"(<c t="inlineStr"><is><t>)";
    xml += html_escape(cell);
    xml += "</t></is></c>";
  }
  xml += "</row>";
}

std::string worksheet_part(const block::Table& table) {
  std::string xml(kOpenXmlDeclaration);
  xml += "\n<worksheet xmlns=\"";
  xml += kSpreadsheetNamespace;
  xml += "\"><sheetData>";
  // Raised before each use, so rows count from 1 without a gap: headers and two rows get 1, 2 and
  // 3, while two rows without headers get 1 and 2.
  std::size_t number = 0;
  if (!table.headers.empty()) append_xlsx_row(xml, ++number, table.headers);
  for (const auto& row : table.rows) append_xlsx_row(xml, ++number, row);
  xml += "</sheetData></worksheet>";
  return xml;
}

void append_2003_row(std::string& xml, const std::vector<std::string>& cells) {
  xml += "<Row>";
  for (const auto& cell : cells) {
    // The String type keeps a cell such as "007" as text instead of the number 7.
    xml += R"(<Cell><Data ss:Type="String">)";
    xml += html_escape(cell);
    xml += "</Data></Cell>";
  }
  xml += "</Row>";
}

std::string spreadsheet_2003(const block::Table& table) {
  // The same namespace is bound twice because a default namespace covers elements but not
  // attributes: ss:Name and ss:Type need the prefix.
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<?mso-application progid=\"Excel.Sheet\"?>\n"
      "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" "
      "xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">\n"
      "  <Worksheet ss:Name=\"Sheet1\"><Table>";
  if (!table.headers.empty()) append_2003_row(xml, table.headers);
  for (const auto& row : table.rows) append_2003_row(xml, row);
  xml += "</Table></Worksheet></Workbook>";
  return xml;
}

}  // namespace

CoreResult<void> write_xlsx(const DocumentModel& model, const std::string& path) {
  const block::Table table = extract_sheet_table(model);
  std::vector<PackageEntry> entries;
  // The two overrides are needed because the xml default would type the workbook and the sheet as
  // plain application/xml.
  entries.push_back(
      {"[Content_Types].xml",
       open_xml_fixed_part(
           kContentTypesRoot,
           {R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)",
            R"(<Default Extension="xml" ContentType="application/xml"/>)",
            R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)",
            R"(<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)"},
           "</Types>")});
  entries.push_back(
      {"_rels/.rels",
       open_xml_fixed_part(
           kRelationshipsRoot,
           {R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>)"},
           "</Relationships>")});
  entries.push_back({"xl/workbook.xml",
                     open_xml_fixed_part(R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
                                         R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)",
                                         {R"(<sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets>)"},
                                         "</workbook>")});
  // Relationship ids are scoped to their own .rels part, so this rId1 is the one the sheet element
  // names and does not clash with the rId1 in _rels/.rels. The target is relative to xl/, the
  // folder of the workbook.
  entries.push_back(
      {"xl/_rels/workbook.xml.rels",
       open_xml_fixed_part(
           kRelationshipsRoot,
           {R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"},
           "</Relationships>")});
  entries.push_back({"xl/worksheets/sheet1.xml", worksheet_part(table)});
  return write_package(path, "Failed to create XLSX output: ", "", std::move(entries));
}

CoreResult<void> write_xls_2003_xml(const DocumentModel& model, const std::string& path) {
  if (auto written = write_whole_file(path, spreadsheet_2003(extract_sheet_table(model))); !written)
    return std::unexpected(CoreError::Io("Failed to write XLS output: " + os_error_text(written.error())));
  return {};
}

}  // namespace corvane::documents
