// The EPUB writer: an OCF container with the stored "mimetype" first, the container document,
// a package document carrying the title, a fresh identifier and the time of writing, the
// navigation document and one XHTML chapter holding every block.
#include <ctime>
#include <string>
#include <type_traits>
#include <variant>

#include "core/documents/office.h"
#include "core/documents/office_zip_writer.h"
#include "core/util/uuid.h"

namespace corvane::documents {

namespace {

constexpr std::string_view kContainer =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
    "  <rootfiles><rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/></rootfiles>\n"
    "</container>";

// Each book gets an identifier of its own (a random UUID) and the time it was made, as EPUB
// readers and validators require, and a navigation document that leads to the one chapter.
std::string package_document(const std::string& escaped_title, const std::string& identifier,
                             const std::string& modified) {
  std::string opf =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" unique-identifier=\"bookid\">\n"
      "  <metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
      "    <dc:identifier id=\"bookid\">urn:uuid:";
  opf += identifier;
  opf += "</dc:identifier>\n    <dc:title>";
  opf += escaped_title;
  opf +=
      "</dc:title>\n"
      "    <dc:language>en</dc:language>\n"
      "    <meta property=\"dcterms:modified\">";
  opf += modified;
  opf +=
      "</meta>\n"
      "  </metadata>\n"
      "  <manifest>\n"
      "    <item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>\n"
      "    <item id=\"chapter1\" href=\"chapter1.xhtml\" media-type=\"application/xhtml+xml\"/>\n"
      "  </manifest>\n"
      "  <spine><itemref idref=\"chapter1\"/></spine>\n"
      "</package>";
  return opf;
}

std::string navigation_document(const std::string& escaped_title) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE html>\n"
      "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\"><head><title>";
  xml += escaped_title;
  xml += "</title></head><body>\n<nav epub:type=\"toc\" id=\"toc\"><ol><li><a href=\"chapter1.xhtml\">";
  xml += escaped_title;
  xml += "</a></li></ol></nav>\n</body></html>";
  return xml;
}

// The time in the form dcterms:modified requires: CCYY-MM-DDThh:mm:ssZ.
std::string modified_now() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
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

std::string chapter_document(const DocumentModel& model, const std::string& escaped_title) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE html>\n"
      "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>";
  xml += escaped_title;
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
  // EPUB allows no empty title element: a book without a title is called "Untitled".
  const std::string shown_title = html_escape(model.title).empty() ? "Untitled" : html_escape(model.title);
  entries.push_back({"OEBPS/content.opf", package_document(shown_title, util::Uuid::generate_v4().to_string(), modified_now())});
  entries.push_back({"OEBPS/nav.xhtml", navigation_document(shown_title)});
  entries.push_back({"OEBPS/chapter1.xhtml", chapter_document(model, shown_title)});
  return write_package(path, "Failed to create EPUB output: ", "", std::move(entries));
}

}  // namespace corvane::documents
