// The PPTX writer: a PresentationML package with one slide whose one text body holds every
// text of the model as a plain paragraph. No layout, master or theme part is written.
#include <string>
#include <type_traits>
#include <variant>

#include "core/documents/office.h"
#include "core/documents/office_zip_writer.h"

namespace corvane::documents {

namespace {

constexpr std::string_view kDrawingNamespace = "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr std::string_view kPresentationNamespace = "http://schemas.openxmlformats.org/presentationml/2006/main";

std::string join_cells(const std::vector<std::string>& cells) {
  std::string joined;
  for (std::size_t at = 0; at < cells.size(); ++at) {
    if (at > 0) joined += " | ";
    joined += cells[at];
  }
  return joined;
}

void append_paragraph(std::string& xml, std::string_view text) {
  xml += "<a:p><a:r><a:t>";
  xml += html_escape(text);
  xml += "</a:t></a:r></a:p>";
}

std::string slide_part(const DocumentModel& model) {
  std::string xml(kOpenXmlDeclaration);
  xml += "\n<p:sld xmlns:a=\"";
  xml += kDrawingNamespace;
  xml += "\" xmlns:p=\"";
  xml += kPresentationNamespace;
  // The group and shape properties are required by PresentationML; without a size the text
  // box is laid out one character wide. The shape covers the slide less half an inch around.
  xml += "\">\n  <p:cSld><p:spTree>"
         R"(<p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>)"
         R"(<p:sp><p:nvSpPr><p:cNvPr id="2" name="Text 1"/><p:cNvSpPr txBox="1"/><p:nvPr/></p:nvSpPr>)"
         R"(<p:spPr><a:xfrm><a:off x="457200" y="457200"/><a:ext cx="11277600" cy="5943600"/></a:xfrm>)"
         R"(<a:prstGeom prst="rect"><a:avLst/></a:prstGeom></p:spPr>)"
         "<p:txBody><a:bodyPr/><a:lstStyle/>";
  for (const auto& item : model.blocks) {
    std::visit(
        [&xml](const auto& block) {
          using Kind = std::decay_t<decltype(block)>;
          if constexpr (std::is_same_v<Kind, block::Table>) {
            // Joined before escaping, so the separator is written as it is.
            if (!block.headers.empty()) append_paragraph(xml, join_cells(block.headers));
            for (const auto& row : block.rows) append_paragraph(xml, join_cells(row));
          } else if constexpr (!std::is_same_v<Kind, block::PageBreak>) {
            append_paragraph(xml, block.text);
          }
        },
        item);
  }
  xml += "</p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
  return xml;
}

}  // namespace

CoreResult<void> write_pptx(const DocumentModel& model, const std::string& path) {
  std::vector<PackageEntry> entries;
  entries.push_back(
      {"[Content_Types].xml",
       open_xml_fixed_part(
           kContentTypesRoot,
           {R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)",
            R"(<Default Extension="xml" ContentType="application/xml"/>)",
            R"(<Override PartName="/ppt/presentation.xml" ContentType="application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml"/>)",
            R"(<Override PartName="/ppt/slides/slide1.xml" ContentType="application/vnd.openxmlformats-officedocument.presentationml.slide+xml"/>)"},
           "</Types>")});
  entries.push_back(
      {"_rels/.rels",
       open_xml_fixed_part(
           kRelationshipsRoot,
           {R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="ppt/presentation.xml"/>)"},
           "</Relationships>")});
  entries.push_back(
      {"ppt/presentation.xml",
       open_xml_fixed_part(R"(<p:presentation xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" )"
                           R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" )"
                           R"(xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main">)",
                           // A presentation without a slide size is one LibreOffice cannot
                           // open; 16:9 at 13.33 by 7.5 inches, in EMU.
                           {R"(<p:sldIdLst><p:sldId id="256" r:id="rId1"/></p:sldIdLst>)",
                            R"(<p:sldSz cx="12192000" cy="6858000"/>)", R"(<p:notesSz cx="6858000" cy="9144000"/>)"},
                           "</p:presentation>")});
  entries.push_back(
      {"ppt/_rels/presentation.xml.rels",
       open_xml_fixed_part(
           kRelationshipsRoot,
           {R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/slide" Target="slides/slide1.xml"/>)"},
           "</Relationships>")});
  entries.push_back({"ppt/slides/slide1.xml", slide_part(model)});
  return write_package(path, "Failed to create PPTX output: ", "", std::move(entries));
}

}  // namespace corvane::documents
