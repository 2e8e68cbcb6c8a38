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

void append_paragraph(std::string& xml, std::string_view text) {
  xml += "<a:p><a:r><a:t>";
  xml += html_escape(text);
  xml += "</a:t></a:r></a:p>";
}

std::string slide_part(const std::vector<std::string>& paragraphs) {
  std::string xml(kOpenXmlDeclaration);
  xml += "\n<p:sld xmlns:a=\"";
  xml += kDrawingNamespace;
  xml += "\" xmlns:p=\"";
  xml += kPresentationNamespace;
  // The group and shape properties are required by PresentationML; without a size the text
  // box is laid out one character wide. The shape covers the slide less half an inch around;
  // at the default 18 points slide_texts fills it to its height.
  xml += "\">\n  <p:cSld><p:spTree>"
         R"(<p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>)"
         R"(<p:sp><p:nvSpPr><p:cNvPr id="2" name="Text 1"/><p:cNvSpPr txBox="1"/><p:nvPr/></p:nvSpPr>)"
         R"(<p:spPr><a:xfrm><a:off x="457200" y="457200"/><a:ext cx="11277600" cy="5943600"/></a:xfrm>)"
         R"(<a:prstGeom prst="rect"><a:avLst/></a:prstGeom></p:spPr>)"
         "<p:txBody><a:bodyPr/><a:lstStyle/>";
  for (const auto& text : paragraphs) append_paragraph(xml, text);
  xml += "</p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
  return xml;
}

// An Open XML part of one root element whose children each stand on a line of their own.
std::string open_xml_part(std::string_view root_start, const std::vector<std::string>& children, std::string_view root_end) {
  std::string part(kOpenXmlDeclaration);
  part += '\n';
  part += root_start;
  part += '\n';
  for (const std::string& child : children) {
    part += "  ";
    part += child;
    part += '\n';
  }
  part += root_end;
  return part;
}

}  // namespace

CoreResult<void> write_pptx(const DocumentModel& model, const std::string& path) {
  const auto slides = slide_texts(model);
  std::vector<std::string> content_types{
      R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)",
      R"(<Default Extension="xml" ContentType="application/xml"/>)",
      R"(<Override PartName="/ppt/presentation.xml" ContentType="application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml"/>)"};
  std::string slide_ids = "<p:sldIdLst>";
  std::vector<std::string> slide_rels;
  for (std::size_t number = 1; number <= slides.size(); ++number) {
    const std::string n = std::to_string(number);
    content_types.push_back(R"(<Override PartName="/ppt/slides/slide)" + n +
                            R"(.xml" ContentType="application/vnd.openxmlformats-officedocument.presentationml.slide+xml"/>)");
    slide_ids += R"(<p:sldId id=")" + std::to_string(255 + number) + R"(" r:id="rId)" + n + R"("/>)";
    slide_rels.push_back(R"(<Relationship Id="rId)" + n +
                         R"(" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/slide" Target="slides/slide)" +
                         n + R"(.xml"/>)");
  }
  slide_ids += "</p:sldIdLst>";

  std::vector<PackageEntry> entries;
  entries.push_back({"[Content_Types].xml", open_xml_part(kContentTypesRoot, content_types, "</Types>")});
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
                           {slide_ids, R"(<p:sldSz cx="12192000" cy="6858000"/>)",
                            R"(<p:notesSz cx="6858000" cy="9144000"/>)"},
                           "</p:presentation>")});
  entries.push_back({"ppt/_rels/presentation.xml.rels", open_xml_part(kRelationshipsRoot, slide_rels, "</Relationships>")});
  for (std::size_t number = 1; number <= slides.size(); ++number) {
    entries.push_back({"ppt/slides/slide" + std::to_string(number) + ".xml", slide_part(slides[number - 1])});
  }
  return write_package(path, "Failed to create PPTX output: ", "", std::move(entries));
}

}  // namespace corvane::documents
