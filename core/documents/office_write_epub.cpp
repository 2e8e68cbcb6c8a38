// The EPUB writer: an OCF container with the stored "mimetype" first, the container document,
// a package document carrying the title and one XHTML chapter holding every block.
#include <string>
#include <type_traits>
#include <variant>

#include "core/documents/office.h"
#include "core/documents/office_zip_writer.h"

namespace corvane::documents {

namespace {

constexpr std::string_view kContainer =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
    "  <rootfiles><rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/></rootfiles>\n"
    "</container>";

// Every publication carries the same identifier: the package has nothing stable to derive
// one from, and a random one would make equal conversions differ.
std::string package_document(const std::string& escaped_title) {
  std::string opf =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" unique-identifier=\"bookid\">\n"
      "  <metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
      "    <dc:identifier id=\"bookid\">urn:uuid:qrv-epub-1</dc:identifier>\n"
      "    <dc:title>";
  opf += escaped_title;
  opf +=
      "</dc:title>\n"
      "    <dc:language>en</dc:language>\n"
      "  </metadata>\n"
      "  <manifest>\n"
      "    <item id=\"chapter1\" href=\"chapter1.xhtml\" media-type=\"application/xhtml+xml\"/>\n"
      "  </manifest>\n"
      "  <spine><itemref idref=\"chapter1\"/></spine>\n"
      "</package>";
  return opf;
}

void append_element(std::string& xml, std::string_view tag, std::string_view text) {
  xml += '<';
  xml += tag;
  xml += '>';
  xml += html_escape(text);
  xml += "</";
  xml += tag;
  xml += '>';
}

std::string chapter_document(const DocumentModel& model) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE html>\n"
      "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>";
  xml += html_escape(model.title);
  xml += "</title></head><body>\n";
  for (const auto& item : model.blocks) {
    std::visit(
        [&xml](const auto& block) {
          using Kind = std::decay_t<decltype(block)>;
          if constexpr (std::is_same_v<Kind, block::Title>) {
            append_element(xml, "h1", block.text);
          } else if constexpr (std::is_same_v<Kind, block::Heading>) {
            append_element(xml, "h2", block.text);  // one level below the title, whatever the level
          } else if constexpr (std::is_same_v<Kind, block::Paragraph>) {
            append_element(xml, "p", block.text);
          } else if constexpr (std::is_same_v<Kind, block::PageBreak>) {
            xml += "<hr/>";
          } else {
            xml += "<table>";
            if (!block.headers.empty()) {
              xml += "<tr>";
              for (const auto& header : block.headers) append_element(xml, "th", header);
              xml += "</tr>";
            }
            for (const auto& row : block.rows) {
              xml += "<tr>";
              for (const auto& cell : row) append_element(xml, "td", cell);
              xml += "</tr>";
            }
            xml += "</table>";
          }
          xml += '\n';
        },
        item);
  }
  xml += "</body></html>";
  return xml;
}

}  // namespace

CoreResult<void> write_epub(const DocumentModel& model, const std::string& path) {
  std::vector<PackageEntry> entries;
  // Stored and first, so that readers can tell the container by its leading bytes.
  entries.push_back({"mimetype", "application/epub+zip", EntryMethod::Stored});
  entries.push_back({"META-INF/container.xml", std::string(kContainer)});
  entries.push_back({"OEBPS/content.opf", package_document(html_escape(model.title))});
  entries.push_back({"OEBPS/chapter1.xhtml", chapter_document(model)});
  return write_package(path, "Failed to create EPUB output: ", "", std::move(entries));
}

}  // namespace corvane::documents
