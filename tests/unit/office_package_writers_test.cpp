// The package writers (DOCX, PPTX, XLSX, EPUB, ODT, ODS, ODP) and the Excel 2003 XML writer:
// the layouts their formats fix, every XML part well-formed, failures that leave the target as
// it was, and the outputs opened by other programs (pandoc, LibreOffice) with the text coming
// back.
#include <sys/resource.h>
#include <unistd.h>
#include <zip.h>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/documents/office.h"
#include "platform/process/process.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace doc = corvane::documents;
namespace block = corvane::documents::block;
using corvane::CoreResult;

using Writer = std::function<CoreResult<void>(const doc::DocumentModel&, const std::string&)>;

// One archive member as libzip reports it. The default method of -1 matches neither ZIP_CM_STORE
// (0) nor ZIP_CM_DEFLATE (8), so an entry whose method was never filled in cannot pass the method
// check.
struct Entry {
  std::string name;
  std::int32_t method = -1;
  std::string content;
};

// The entries of a ZIP file in their central-directory order.
std::vector<Entry> read_zip(const fs::path& path) {
  std::vector<Entry> entries;
  int error = 0;
  // ZIP_RDONLY without ZIP_CREATE makes an absent or damaged file an error and not a new empty
  // archive. The function returns a value, which rules out gtest's ASSERT macros, so the EXPECT
  // records the failure and the explicit return stops the work with an empty list.
  zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &error);
  EXPECT_NE(zip, nullptr) << "not a ZIP archive: " << path;
  if (!zip) return entries;
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t index = 0; index < count; ++index) {
    zip_stat_t st;
    zip_stat_index(zip, index, 0, &st);
    // The content is sized from the directory's uncompressed size before anything is read, so one
    // zip_fread can fill it. The name is copied into a std::string here because libzip owns the
    // original, which goes away with the archive.
    Entry entry{st.name, st.comp_method, std::string(st.size, '\0')};
    zip_file_t* file = zip_fopen_index(zip, index, 0);
    EXPECT_NE(file, nullptr);
    if (file) {
      // zip_fread answers the number of bytes read or -1, so comparing it with the recorded size
      // catches both a decompression error and a short entry.
      EXPECT_EQ(zip_fread(file, entry.content.data(), st.size), static_cast<zip_int64_t>(st.size));
      zip_fclose(file);
    }
    entries.push_back(std::move(entry));
  }
  // Closes the archive without writing to it; the file under test stays byte for byte as the
  // writer left it, which matters to the tests that read its raw bytes afterwards.
  zip_discard(zip);
  return entries;
}

// Answers a copy, so callers may pass the temporary vector that write() returns. An absent entry
// adds a failure and gives an empty string, and the test goes on to its next comparison. With
// duplicate names the first one wins.
std::string entry_content(const std::vector<Entry>& entries, const std::string& name) {
  for (const auto& entry : entries)
    if (entry.name == name) return entry.content;
  ADD_FAILURE() << "no entry " << name;
  return {};
}

// Makes the layouts of different tools comparable: each run of ASCII white space becomes one space
// and none is left at either end. The form feed counts too, since pdftotext ends pages with it.
// For example "  a \n b\f" becomes "a b": the leading spaces meet an empty result, the middle run
// adds one space, and the one from the form feed is popped at the end.
std::string collapse(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f') {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Reads a ZIP header field, which is little-endian whatever the host is. The casts to unsigned
// char keep a byte of 0x80 or more from being sign-extended and filling the upper bits. Bytes 0x34
// 0x12 give 0x34 | 0x1200 = 0x1234. The caller has to make sure that at + 1 is inside the string.
std::uint16_t le16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

// A model with every kind of block; `texts` are what a reader of the output must find.
doc::DocumentModel sample_model() {
  doc::DocumentModel model;
  model.title = "Quarterly Review";
  // The title stands here as a block as well as in model.title because the DOCX and slide writers
  // put only blocks into their text. The & and < in the paragraph exercise escaping. kSampleTexts
  // repeats these texts in this order, so a change here needs the same change there.
  model.blocks = {block::Title{"Quarterly Review"},
                  block::Heading{"Summary of Findings", 1},
                  block::Paragraph{"Revenue grew & costs fell < expected"},
                  block::PageBreak{},
                  block::Heading{"Regional Detail", 3},
                  block::Table{{"Region", "Units"}, {{"North", "42"}, {"South", "17"}}},
                  block::Paragraph{"Closing remark"}};
  return model;
}

// gtest builds a new fixture object for each test, so dir_ is constructed anew each time. Tests
// work through path() for names, write() for packages and listing() for what remains in the
// folder.
class OfficePackageWriters : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // Writes and answers the entries, with every XML part checked for well-formedness.
  std::vector<Entry> write(const Writer& writer, const doc::DocumentModel& model, const std::string& name) {
    auto written = writer(model, path(name));
    // gtest evaluates the streamed message only when the expectation fails, so error() is not
    // asked of a successful result. The check does not stop the helper: after a failed write,
    // read_zip() adds its own failure if there is no archive to open.
    EXPECT_TRUE(written) << written.error().message();
    auto entries = read_zip(dir_ / name);
    for (const auto& entry : entries) {
      // The media type entry is plain text by its format. All other entries are parsed, including
      // the .rels, .opf and .xhtml parts whose names do not end in .xml.
      if (entry.name == "mimetype") continue;
      pugi::xml_document xml;
      const auto parsed = xml.load_buffer(entry.content.data(), entry.content.size());
      EXPECT_TRUE(parsed) << name << " " << entry.name << ": " << parsed.description() << " at " << parsed.offset;
    }
    return entries;
  }
  // Every file in the test folder: a failed write leaves no temporary behind.
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(dir_.path())) names.push_back(item.path().filename().string());
    // directory_iterator gives no particular order, so the names are sorted to be comparable with
    // a literal list. Subfolders appear by their own name and are not descended into.
    std::sort(names.begin(), names.end());
    return names;
  }
  qrv_test::TempDir dir_;
};

// One package format and what its archive must look like. The entry list describes a model that
// fills one slide at most; the order test lengthens it for larger presentations.
struct PackageCase {
  const char* file;
  Writer writer;
  std::vector<std::string> entries;
  std::optional<std::string> stored_mimetype;  // the first entry's bytes, when it is stored
};

// The EPUB and OpenDocument rows begin with mimetype, and the order test relies on that by taking
// the first expected name for the first local header. The file names are keys too: the test
// recognises the presentation by "a.pptx" and reopens "a.odt" after the loop.
std::vector<PackageCase> package_cases() {
  return {
      {"a.docx", doc::write_docx,
       {"[Content_Types].xml", "_rels/.rels", "word/_rels/document.xml.rels", "word/settings.xml", "word/document.xml"},
       std::nullopt},
      {"a.pptx", doc::write_pptx,
       {"[Content_Types].xml", "_rels/.rels", "ppt/presentation.xml", "ppt/_rels/presentation.xml.rels",
        "ppt/slides/slide1.xml"},
       std::nullopt},
      {"a.xlsx", doc::write_xlsx,
       {"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml", "xl/_rels/workbook.xml.rels", "xl/worksheets/sheet1.xml"},
       std::nullopt},
      {"a.epub", doc::write_epub,
       {"mimetype", "META-INF/container.xml", "OEBPS/content.opf", "OEBPS/nav.xhtml", "OEBPS/chapter1.xhtml"},
       "application/epub+zip"},
      {"a.odt", doc::write_odt, {"mimetype", "META-INF/manifest.xml", "content.xml"},
       "application/vnd.oasis.opendocument.text"},
      {"a.ods", doc::write_ods, {"mimetype", "META-INF/manifest.xml", "content.xml"},
       "application/vnd.oasis.opendocument.spreadsheet"},
      {"a.odp", doc::write_odp, {"mimetype", "META-INF/manifest.xml", "content.xml"},
       "application/vnd.oasis.opendocument.presentation"},
  };
}

TEST_F(OfficePackageWriters, EntriesInTheirFixedOrderWithTheirMethodsAndTheUtcTime) {
  // In a POSIX zone string the sign is reversed, so this zone is five and a half hours ahead of
  // UTC. A writer that stamped local time would be off by 19800 seconds, far outside the window of
  // about two seconds allowed below, even on a machine whose own zone is UTC.
  const qrv_test::ScopedTimeZone zone("QRV-5:30");

  for (const auto& item : package_cases()) {
    SCOPED_TRACE(item.file);
    // The empty model shows that the set of parts does not depend on content. Both models go to
    // the same file name, so the second write also has to replace an existing package completely.
    for (const auto& model : {sample_model(), doc::DocumentModel{}}) {
      // The two clock readings bracket the write, so the stamp can be checked without knowing the
      // exact moment it was taken.
      const std::time_t before = std::time(nullptr);
      const auto entries = write(item.writer, model, item.file);
      const std::time_t after = std::time(nullptr);
      std::vector<std::string> names;
      for (const auto& entry : entries) {
        names.push_back(entry.name);
        const bool stored = entry.name == "mimetype";
        EXPECT_EQ(entry.method, stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE) << entry.name;
      }
      // A presentation has one slide part per slide of its model.
      std::vector<std::string> expected = item.entries;
      if (std::string_view(item.file) == "a.pptx") {
        // Counting starts at 2 because the table already lists slide1. By the splitting rules that
        // the slide tests pin, sample_model() fills three slides: the title, the level-1 heading
        // with its paragraph, and what follows the page break. So slide2 and slide3 are appended
        // here.
        for (std::size_t number = 2; number <= doc::slide_texts(model).size(); ++number) {
          expected.push_back("ppt/slides/slide" + std::to_string(number) + ".xml");
        }
      }
      // Comparing whole vectors fixes the names, their order and their count at once, so an
      // additional part fails as well.
      EXPECT_EQ(names, expected);

      // The first local header: the media type stored uncompressed right after the name, so
      // that the container is told by its leading bytes.
      const std::string bytes = qrv_test::read_file(dir_ / item.file);
      // The fixed portion of a local file header is 30 bytes and the reads below go up to offset
      // 29. A fatal assertion is needed here, because a shorter file would be indexed past its
      // end.
      ASSERT_GT(bytes.size(), 30u);
      ASSERT_EQ(bytes.substr(0, 4), std::string("PK\3\4"));
      // Offsets 26 and 28 of a local header hold the lengths of the name and of the extra field,
      // both of which lie between the fixed 30 bytes and the data.
      const std::size_t name_length = le16(bytes, 26);
      const std::size_t extra_length = le16(bytes, 28);
      EXPECT_EQ(bytes.substr(30, name_length), item.entries.front());
      if (item.stored_mimetype) {
        EXPECT_EQ(le16(bytes, 8), 0) << "compression method";
        // With no extra field the data starts at 30 + 8 = 38, right after the eight letters of
        // "mimetype". Readers that sniff the type at a fixed offset depend on this. Extra data
        // from a ZIP library would shift it, even though the archive would stay valid.
        EXPECT_EQ(extra_length, 0u);
        EXPECT_EQ(bytes.substr(30 + name_length + extra_length, item.stored_mimetype->size()), *item.stored_mimetype);
        EXPECT_EQ(entries.front().content, *item.stored_mimetype);
      }
      // Modification time in DOS fields, as UTC.
      const std::uint16_t time = le16(bytes, 10);
      const std::uint16_t date = le16(bytes, 12);
      std::tm fields{};
      // The DOS year counts from 1980 and tm_year from 1900, hence the 80: a field value of 20
      // becomes 100. The month below is 1 to 12 in the field and 0 to 11 in std::tm.
      fields.tm_year = (date >> 9) + 80;
      fields.tm_mon = ((date >> 5) & 15) - 1;
      fields.tm_mday = date & 31;
      // The time packs hours in 5 bits, minutes in 6 and halved seconds in 5. The value 27549
      // gives 27549 >> 11 = 13 hours, 860 & 63 = 28 minutes and 29 * 2 = 58 seconds.
      fields.tm_hour = time >> 11;
      fields.tm_min = (time >> 5) & 63;
      fields.tm_sec = (time & 31) * 2;
      // timegm reads the fields as UTC whatever the zone is. mktime would apply the test's zone,
      // and a stamp wrongly written in local time would then come out right.
      const std::time_t stamped = ::timegm(&fields);
      // Seconds are stored in steps of two, so an odd second such as 59 comes back as 58 and the
      // stamp may lie slightly before the write began. There is no such margin at the upper end: a
      // stamp must not lie in the future.
      EXPECT_GE(stamped, before - 2);
      EXPECT_LE(stamped, after);
    }
  }
  // The media type of an ODT is exactly 39 characters long, so this length rules out a trailing
  // newline. The file is the one from the loop's last pass over that format, written from the
  // empty model.
  EXPECT_EQ(entry_content(read_zip(dir_ / "a.odt"), "mimetype").size(), 39u);
}

TEST_F(OfficePackageWriters, FixedPartsOfTheOpenXmlPackages) {
  // The declaration ends in a newline that belongs to the expected bytes. The comparisons below
  // are exact, so indentation and line breaks of the parts count as much as their elements.
  const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
  const auto docx = write(doc::write_docx, {}, "fixed.docx");
  // The Default entries cover files by extension and the Override entries give the two main parts
  // their specific types. Without an override, document.xml would be plain application/xml and a
  // consumer would not recognise the main document.
  EXPECT_EQ(entry_content(docx, "[Content_Types].xml"),
            declaration +
                "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n"
                "  <Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n"
                "  <Default Extension=\"xml\" ContentType=\"application/xml\"/>\n"
                "  <Override PartName=\"/word/document.xml\" "
                "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>\n"
                "  <Override PartName=\"/word/settings.xml\" "
                "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml\"/>\n"
                "</Types>");
  // Targets in this part are resolved against the package root, hence the "word/" prefix. In the
  // document's own relationships, checked next, they are resolved against the folder of
  // document.xml, so "settings.xml" there means word/settings.xml.
  EXPECT_EQ(entry_content(docx, "_rels/.rels"),
            declaration +
                "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"
                "  <Relationship Id=\"rId1\" "
                "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
                "Target=\"word/document.xml\"/>\n"
                "</Relationships>");
  EXPECT_EQ(entry_content(docx, "word/_rels/document.xml.rels"),
            declaration +
                "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"
                "  <Relationship Id=\"rId1\" "
                "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/settings\" "
                "Target=\"settings.xml\"/>\n"
                "</Relationships>");
  EXPECT_EQ(entry_content(docx, "word/settings.xml"),
            declaration +
                "<w:settings xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">\n"
                "  <w:zoom w:percent=\"100\"/>\n"
                "</w:settings>");

  const auto pptx = write(doc::write_pptx, {}, "fixed.pptx");
  // A model without blocks still gets one slide, since the list names rId1. Slide ids in
  // PresentationML start at 256. The slide size is in EMU, 914400 to the inch: 12192000 by 6858000
  // is about 13.33 by 7.5 inches, a ratio of 16 to 9.
  EXPECT_EQ(entry_content(pptx, "ppt/presentation.xml"),
            declaration +
                "<p:presentation xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
                "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
                "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\">\n"
                "  <p:sldIdLst><p:sldId id=\"256\" r:id=\"rId1\"/></p:sldIdLst>\n"
                "  <p:sldSz cx=\"12192000\" cy=\"6858000\"/>\n"
                "  <p:notesSz cx=\"6858000\" cy=\"9144000\"/>\n"
                "</p:presentation>");
  // The Id here has to equal the r:id in the slide list of presentation.xml, because that is the
  // only link from the list to the slide's file.
  EXPECT_EQ(entry_content(pptx, "ppt/_rels/presentation.xml.rels"),
            declaration +
                "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"
                "  <Relationship Id=\"rId1\" "
                "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/slide\" "
                "Target=\"slides/slide1.xml\"/>\n"
                "</Relationships>");
  // The closing tag is part of the searched text, so the slide's override must be the last one in
  // the list. The rest of this part is left unchecked.
  EXPECT_NE(entry_content(pptx, "[Content_Types].xml")
                .find("<Override PartName=\"/ppt/slides/slide1.xml\" "
                      "ContentType=\"application/vnd.openxmlformats-officedocument.presentationml.slide+xml\"/>\n</Types>"),
            std::string::npos);

  const auto xlsx = write(doc::write_xlsx, {}, "fixed.xlsx");
  // The sheet is joined to its file the same way as a slide: r:id="rId1" is looked up in the
  // workbook's relationships, whose target is relative to the xl folder.
  EXPECT_EQ(entry_content(xlsx, "xl/workbook.xml"),
            declaration +
                "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">\n"
                "  <sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/></sheets>\n"
                "</workbook>");
  EXPECT_NE(entry_content(xlsx, "xl/_rels/workbook.xml.rels")
                .find("Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
                      "Target=\"worksheets/sheet1.xml\"/>"),
            std::string::npos);
}

// Most of the part is compared as one exact string put together from small builders. The last
// tables are checked by searching, where only their column grid is of interest.
TEST_F(OfficePackageWriters, DocxDocumentPart) {
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">\n"
      "  <w:body>\n";
  // Page measures are in twentieths of a point, 1440 to the inch: a page of 8.5 by 11 inches with
  // margins of one inch. That leaves 12240 - 2 * 1440 = 9360 for text, the width the table grids
  // below share out among their columns.
  const std::string tail =
      "    <w:sectPr><w:pgSz w:w=\"12240\" w:h=\"15840\"/><w:pgMar w:top=\"1440\" w:right=\"1440\" "
      "w:bottom=\"1440\" w:left=\"1440\"/></w:sectPr>\n"
      "  </w:body>\n"
      "</w:document>\n";
  // No blocks: the section properties alone, and no title stored anywhere.
  doc::DocumentModel untitled_blocks;
  // A title with no blocks must give the same bytes as an empty document, because the DOCX body is
  // made from blocks alone.
  untitled_blocks.title = "Only the title";
  EXPECT_EQ(entry_content(write(doc::write_docx, untitled_blocks, "empty.docx"), "word/document.xml"), head + tail);

  const std::string fonts = "<w:rFonts w:ascii=\"Segoe UI\" w:hAnsi=\"Segoe UI\"/>";
  // Builds the one line a text block becomes; title, headings and paragraphs differ only in these
  // arguments. Sizes are in half-points, so "44" is 22 points and "22" is 11, and the size is
  // written a second time for complex scripts. The order of the elements inside w:rPr counts,
  // since the result is compared byte by byte.
  auto text_line = [&](const std::string& spacing, bool bold, const std::string& size, const std::string& color,
                       const std::string& text) {
    return "    <w:p><w:pPr><w:spacing " + spacing + "/></w:pPr><w:r><w:rPr>" + fonts + (bold ? "<w:b/>" : "") +
           "<w:sz w:val=\"" + size + "\"/><w:szCs w:val=\"" + size + "\"/><w:color w:val=\"" + color +
           "\"/></w:rPr><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>\n";
  };
  const std::string heading_spacing = "w:before=\"280\" w:after=\"120\"";
  doc::DocumentModel model;
  // Chosen for their edges: levels 0 and 1 share the larger heading style while 2 and 255 share
  // the smaller one; the paragraph has markup characters, a tab that becomes four spaces and a
  // newline that stays; two page breaks stand side by side. The tables have no header, only a
  // header, a row wider than the header, and a row with no cells.
  model.blocks = {block::Title{"T"},
                  block::Heading{"h0", 0},
                  block::Heading{"h1", 1},
                  block::Heading{"h2", 2},
                  block::Heading{"h255", 255},
                  block::Paragraph{"a & b < c\td\ne"},
                  block::PageBreak{},
                  block::PageBreak{},
                  block::Table{{}, {{"x&y"}, {}}},
                  block::Table{{"H"}, {}},
                  block::Table{{"a", "b"}, {{"1", "2", "3"}}},
                  block::Table{{}, {{}}}};
  // Ends at the equals sign on purpose: each use appends its own quoted colour, one for the four
  // outer edges and a lighter one for the inner lines.
  const std::string border = " w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=";
  const std::string table_properties =
      "      <w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/><w:tblBorders><w:top" + border + "\"CBD5E1\"/><w:left" +
      border + "\"CBD5E1\"/><w:bottom" + border + "\"CBD5E1\"/><w:right" + border + "\"CBD5E1\"/><w:insideH" +
      border + "\"E2E8F0\"/><w:insideV" + border + "\"E2E8F0\"/></w:tblBorders></w:tblPr>\n";
  // Each page break is a paragraph of its own. The expected text has it twice in a row, so
  // neighbouring breaks must not be merged.
  const std::string page_break = "    <w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>\n";
  const std::string expected =
      head + text_line("w:before=\"240\" w:after=\"240\"", true, "44", "0F172A", "T") +
      text_line(heading_spacing, true, "32", "0284C7", "h0") + text_line(heading_spacing, true, "32", "0284C7", "h1") +
      text_line(heading_spacing, true, "26", "334155", "h2") + text_line(heading_spacing, true, "26", "334155", "h255") +
      text_line("w:after=\"160\" w:line=\"276\" w:lineRule=\"auto\"", false, "22", "1E293B",
                "a &amp; b &lt; c    d\ne") +
      page_break + page_break +
      // Rows without a header row; a row without cells is a row without cells.
      "    <w:tbl>\n" + table_properties + "      <w:tblGrid><w:gridCol w:w=\"9360\"/></w:tblGrid>\n" +
      "      <w:tr>\n        <w:tc><w:p><w:r><w:rPr>" + fonts +
      "<w:sz w:val=\"20\"/><w:color w:val=\"334155\"/></w:rPr><w:t xml:space=\"preserve\">x&amp;y</w:t></w:r></w:p></w:tc>\n"
      "      </w:tr>\n      <w:tr>\n      </w:tr>\n    </w:tbl>\n" +
      "    <w:tbl>\n" + table_properties + "      <w:tblGrid><w:gridCol w:w=\"9360\"/></w:tblGrid>\n" +
      "      <w:tr>\n        <w:tc><w:tcPr><w:shd w:val=\"clear\" w:color=\"auto\" "
      "w:fill=\"F1F5F9\"/></w:tcPr><w:p><w:r><w:rPr>" + fonts +
      "<w:b/><w:sz w:val=\"20\"/><w:color w:val=\"0F172A\"/></w:rPr><w:t xml:space=\"preserve\">H</w:t></w:r></w:p></w:tc>\n"
      "      </w:tr>\n    </w:tbl>\n";
  // The grid follows the widest row; a table without cells has an empty grid.
  const auto document = entry_content(write(doc::write_docx, model, "blocks.docx"), "word/document.xml");
  // Only the beginning is compared, up to the end of the second table. If the document were
  // shorter, substr would give what there is and the comparison would fail without an exception.
  EXPECT_EQ(document.substr(0, expected.size()), expected);
  // The third table has two headers but a row of three cells, so there are three columns of 9360 /
  // 3 = 3120 each. Taking the count from the header would give two columns of 4680.
  EXPECT_NE(document.find("      <w:tblGrid><w:gridCol w:w=\"3120\"/><w:gridCol w:w=\"3120\"/><w:gridCol w:w=\"3120\"/>"
                          "</w:tblGrid>\n"),
            std::string::npos);
  // The tail is included in the search, which pins this to the last table of the document.
  // Dividing the width by a column count of zero is what the empty grid avoids, and the row
  // without cells is still written.
  EXPECT_NE(document.find("      <w:tblGrid/>\n      <w:tr>\n      </w:tr>\n    </w:tbl>\n" + tail), std::string::npos);
}

TEST_F(OfficePackageWriters, PptxSlideHoldsOneParagraphPerText) {
  // The text box keeps half an inch, 457200 EMU, free on every side of the slide: 12192000 - 2 *
  // 457200 = 11277600 wide and 6858000 - 2 * 457200 = 5943600 high. A change of slide size in
  // presentation.xml would call for new numbers here.
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<p:sld xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
      "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\">\n"
      "  <p:cSld><p:spTree><p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>"
      "<p:grpSpPr/><p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"Text 1\"/><p:cNvSpPr txBox=\"1\"/><p:nvPr/></p:nvSpPr>"
      "<p:spPr><a:xfrm><a:off x=\"457200\" y=\"457200\"/><a:ext cx=\"11277600\" cy=\"5943600\"/></a:xfrm>"
      "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></p:spPr><p:txBody><a:bodyPr/><a:lstStyle/>";
  const std::string tail = "</p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
  auto paragraph = [](const std::string& text) { return "<a:p><a:r><a:t>" + text + "</a:t></a:r></a:p>"; };

  // Page breaks carry no text, so slide 1 exists with a text body that has no paragraphs.
  doc::DocumentModel breaks;
  breaks.blocks = {block::PageBreak{}, block::PageBreak{}};
  EXPECT_EQ(entry_content(write(doc::write_pptx, breaks, "breaks.pptx"), "ppt/slides/slide1.xml"), head + tail);

  // The same text in three kinds of block shows that repeated texts are kept and not taken for
  // duplicates. The title field differs from them all, so it would show up in the exact comparison
  // if it were written.
  doc::DocumentModel model;
  model.title = "not stored";
  model.blocks = {block::Title{"Same"},     block::Heading{"Same", 1},
                  block::Paragraph{"Same"}, block::Table{{"A", "B"}, {{"1", "2"}, {"only"}, {}, {"R&D", "x\ty"}}},
                  block::Table{{}, {{"no", "header"}}}};
  // A level-1 heading starts a slide of its own.
  const auto pptx = write(doc::write_pptx, model, "model.pptx");
  EXPECT_EQ(entry_content(pptx, "ppt/slides/slide1.xml"), head + paragraph("Same") + tail);
  // A table contributes one paragraph per row with its cells joined by " | ", the header row
  // first. The short row is not padded, the empty one becomes an empty paragraph so that no row is
  // lost, and the tab inside a cell turns into four spaces. The table without headers starts
  // straight with its data.
  EXPECT_EQ(entry_content(pptx, "ppt/slides/slide2.xml"),
            head + paragraph("Same") + paragraph("Same") + paragraph("A | B") + paragraph("1 | 2") +
                paragraph("only") + paragraph("") + paragraph("R&amp;D | x    y") + paragraph("no | header") + tail);
}

// The three spreadsheet writers take the same rows from a model, so each case lists its rows once
// and the builders below wrap them in the markup of each format.
TEST_F(OfficePackageWriters, SpreadsheetsHoldTheFirstTableOrTheTexts) {
  const std::string sheet_head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
  const std::string sheet_tail = "</sheetData></worksheet>";
  // Row numbers start at 1 in SpreadsheetML. The cells are inline strings, which is why the
  // package needs no shared-strings part, and a text such as "42" stays text.
  auto xlsx_row = [](int number, const std::vector<std::string>& cells) {
    std::string row = "<row r=\"" + std::to_string(number) + "\">";
    for (const auto& cell : cells) row += "<c t=\"inlineStr\"><is><t>" + cell + "</t></is></c>";
    return row + "</row>";
  };
  // The processing instruction is what tells Windows and Excel that a plain XML file is a
  // workbook. The same namespace is declared twice because an attribute without a prefix belongs
  // to no namespace, so ss:Name and ss:Type need one.
  const std::string book_head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<?mso-application progid=\"Excel.Sheet\"?>\n"
      "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" "
      "xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">\n  <Worksheet ss:Name=\"Sheet1\"><Table>";
  const std::string book_tail = "</Table></Worksheet></Workbook>";
  auto book_row = [](const std::vector<std::string>& cells) {
    std::string row = "<Row>";
    for (const auto& cell : cells) row += "<Cell><Data ss:Type=\"String\">" + cell + "</Data></Cell>";
    return row + "</Row>";
  };
  auto ods_row = [](const std::vector<std::string>& cells) {
    std::string row = "<table:table-row>";
    for (const auto& cell : cells)
      row += "<table:table-cell office:value-type=\"string\"><text:p>" + cell + "</text:p></table:table-cell>";
    return row + "</table:table-row>";
  };
  const std::string ods_head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content "
      "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
      "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" office:version=\"1.2\">\n"
      "  <office:body><office:spreadsheet><table:table table:name=\"Sheet1\">";
  const std::string ods_tail = "</table:table></office:spreadsheet></office:body></office:document-content>";

  struct Case {
    const char* what;
    doc::DocumentModel model;
    std::vector<std::vector<std::string>> rows;  // as written, escaped, header row first
  };
  // With no table, each text becomes a row of its kind and its text under a fixed header, page
  // breaks giving no row and heading levels being dropped. With a table, the first one is all that
  // is written, even when text stands before it. In the cell "<&>\t\x01x" the markup is escaped,
  // the tab becomes four spaces and the control character, which XML 1.0 forbids, disappears. Rows
  // keep their own lengths.
  const std::vector<Case> cases = {
      {"no blocks", {}, {{"Section", "Content"}}},
      {"texts only",
       {"T", {block::Title{"T"}, block::Heading{"Sub", 2}, block::PageBreak{}, block::Paragraph{"42"}}},
       {{"Section", "Content"}, {"Title", "T"}, {"Heading", "Sub"}, {"Paragraph", "42"}}},
      {"first table only",
       {"T",
        {block::Paragraph{"before"}, block::Table{{"A", "B"}, {{"1", "2", "3"}, {"<&>\t\x01x"}}},
         block::Table{{"Other"}, {{"left out"}}}}},
       {{"A", "B"}, {"1", "2", "3"}, {"&lt;&amp;&gt;    x"}}},
      {"no headers", {"T", {block::Table{{}, {{"r1"}, {"r2"}}}}}, {{"r1"}, {"r2"}}},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.what);
    std::string sheet = sheet_head, book = book_head, ods = ods_head;
    int number = 0;
    for (const auto& row : item.rows) {
      // The increment comes before the call, so the first row is number 1 whether it is a header
      // or, in the case without headers, already data.
      sheet += xlsx_row(++number, row);
      book += book_row(row);
      ods += ods_row(row);
    }
    EXPECT_EQ(entry_content(write(doc::write_xlsx, item.model, "s.xlsx"), "xl/worksheets/sheet1.xml"),
              sheet + sheet_tail);
    EXPECT_EQ(entry_content(write(doc::write_ods, item.model, "s.ods"), "content.xml"), ods + ods_tail);
    // This output is a single XML file and not a ZIP archive, so it cannot go through write(). The
    // success check and the parse that write() would do are repeated here by hand.
    auto written = doc::write_xls_2003_xml(item.model, path("s.xls"));
    ASSERT_TRUE(written) << written.error().message();
    const std::string xls = qrv_test::read_file(dir_ / "s.xls");
    EXPECT_EQ(xls, book + book_tail);
    pugi::xml_document parsed;
    EXPECT_TRUE(parsed.load_string(xls.c_str()));
  }
}

TEST_F(OfficePackageWriters, EpubPackageAndChapter) {
  doc::DocumentModel model;
  model.title = "Tom & Jerry";
  // Level 1 and level 6 both have to come out as h2, because h1 is kept for the title block. The
  // two tables differ in having a header row, which decides whether th cells appear.
  model.blocks = {block::Title{"Tom & Jerry"}, block::Heading{"Top", 1},     block::Heading{"Deep", 6},
                  block::Paragraph{"a<b"},     block::PageBreak{},          block::Table{{"H"}, {{"c1", "c2"}}},
                  block::Table{{}, {{"bare"}}}};
  const auto entries = write(doc::write_epub, model, "book.epub");
  EXPECT_EQ(entry_content(entries, "META-INF/container.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
            "  <rootfiles><rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/></rootfiles>\n"
            "</container>");
  // The expected package with the words UUID and TIME in the two places that change from one write
  // to the next. The title is inserted as given, so callers pass it already escaped.
  auto opf = [](const std::string& title) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" unique-identifier=\"bookid\">\n"
           "  <metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
           "    <dc:identifier id=\"bookid\">urn:uuid:UUID</dc:identifier>\n"
           "    <dc:title>" + title + "</dc:title>\n"
           "    <dc:language>en</dc:language>\n"
           "    <meta property=\"dcterms:modified\">TIME</meta>\n"
           "  </metadata>\n"
           "  <manifest>\n"
           "    <item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>\n"
           "    <item id=\"chapter1\" href=\"chapter1.xhtml\" media-type=\"application/xhtml+xml\"/>\n"
           "  </manifest>\n"
           "  <spine><itemref idref=\"chapter1\"/></spine>\n"
           "</package>";
  };
  // A fresh identifier per book and the time of writing, in the forms EPUB fixes.
  const std::regex variable("urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}<|"
                            "dcterms:modified\">[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z<");
  // Puts the same two words into a real package so that it can be compared exactly. The patterns
  // are loose and go by length: 36 characters are 32 hex digits and 4 hyphens, and 20 are a UTC
  // time to the second with its T and Z. The strict form is the business of the pattern above.
  const auto fixed = [&](const std::string& text) {
    std::string out = std::regex_replace(text, std::regex("urn:uuid:[0-9a-f-]{36}<"), "urn:uuid:UUID<");
    return std::regex_replace(out, std::regex("modified\">[0-9TZ:-]{20}<"), "modified\">TIME<");
  };
  const std::string package = entry_content(entries, "OEBPS/content.opf");
  // One match is due to the identifier, with its version digit 4 and variant digit, and one to the
  // modification time. If either were malformed the count would be 1, even though the loose
  // patterns might still accept it.
  EXPECT_EQ(std::distance(std::sregex_iterator(package.begin(), package.end(), variable), std::sregex_iterator()), 2);
  EXPECT_EQ(fixed(package), opf("Tom &amp; Jerry"));
  // Two books may be written within the same second, so the modification time cannot be relied on
  // to tell them apart. The identifier has to be new for each write, even when the model is the
  // same.
  EXPECT_NE(package, entry_content(write(doc::write_epub, model, "again.epub"), "OEBPS/content.opf"));
  EXPECT_EQ(entry_content(entries, "OEBPS/nav.xhtml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n"
            "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\"><head><title>"
            "Tom &amp; Jerry</title></head><body>\n<nav epub:type=\"toc\" id=\"toc\"><ol><li><a href=\"chapter1.xhtml\">"
            "Tom &amp; Jerry</a></li></ol></nav>\n</body></html>");
  const std::string chapter_head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n"
      "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>";
  // A page break becomes a horizontal rule, and a table without headers has no header row at all,
  // not an empty one.
  EXPECT_EQ(entry_content(entries, "OEBPS/chapter1.xhtml"),
            chapter_head +
                "Tom &amp; Jerry</title></head><body>\n"
                "<h1>Tom &amp; Jerry</h1>\n<h2>Top</h2>\n<h2>Deep</h2>\n<p>a&lt;b</p>\n<hr/>\n"
                "<table><tr><th>H</th></tr><tr><td>c1</td><td>c2</td></tr></table>\n"
                "<table><tr><td>bare</td></tr></table>\n"
                "</body></html>");

  // An empty title and no blocks: the package and the navigation need a title.
  const auto empty = write(doc::write_epub, {}, "empty.epub");
  // An empty title is replaced by "Untitled" in the metadata and in the head of the chapter. The
  // body stays empty, so the substitute does not become visible text.
  EXPECT_EQ(fixed(entry_content(empty, "OEBPS/content.opf")), opf("Untitled"));
  EXPECT_EQ(entry_content(empty, "OEBPS/chapter1.xhtml"), chapter_head + "Untitled</title></head><body>\n</body></html>");
}

TEST_F(OfficePackageWriters, OpenDocumentTextAndPresentation) {
  const std::string manifest_head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" manifest:version=\"1.2\">\n"
      "  <manifest:file-entry manifest:full-path=\"/\" manifest:media-type=\"";
  const std::string manifest_tail =
      "\"/>\n  <manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>\n"
      "</manifest:manifest>";
  doc::DocumentModel model;
  model.title = "T";
  // Level 0 is written as outline level 2, leaving level 1 to the title, while 2 and 9 are kept.
  // The paragraph has a form feed, which XML forbids and which must vanish, followed by the four
  // UTF-8 bytes of U+1F600, which must not. The page break leaves no trace in the text document
  // but splits the presentation.
  model.blocks = {block::Title{"T&T"},  block::Heading{"h0", 0},   block::Heading{"h2", 2},
                  block::Heading{"h9", 9}, block::Paragraph{"p\x0c\xF0\x9F\x98\x80!"}, block::PageBreak{},
                  block::Table{{"A", "B"}, {{"1"}, {}}}, block::Table{{}, {{"x", "y"}}}};

  const auto odt = write(doc::write_odt, model, "t.odt");
  EXPECT_EQ(entry_content(odt, "META-INF/manifest.xml"),
            manifest_head + "application/vnd.oasis.opendocument.text" + manifest_tail);
  const std::string cell_a = "<table:table-cell><text:p>A</text:p></table:table-cell>";
  // The number of columns is that of the widest row, two for both tables. The rows themselves are
  // not filled up: the one with a single cell keeps one and the empty one is written without any.
  // The emoji is given by its code point here and by its bytes in the model; both are the same in
  // UTF-8.
  EXPECT_EQ(entry_content(odt, "content.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content "
            "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
            "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
            "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" office:version=\"1.2\">\n"
            "  <office:body><office:text>"
            "<text:h text:outline-level=\"1\">T&amp;T</text:h><text:h text:outline-level=\"2\">h0</text:h>"
            "<text:h text:outline-level=\"2\">h2</text:h><text:h text:outline-level=\"9\">h9</text:h>"
            "<text:p>p\U0001F600!</text:p>"
            "<table:table><table:table-column table:number-columns-repeated=\"2\"/><table:table-row>" + cell_a +
            "<table:table-cell><text:p>B</text:p></table:table-cell></table:table-row>"
            "<table:table-row><table:table-cell><text:p>1</text:p></table:table-cell></table:table-row>"
            "<table:table-row></table:table-row></table:table>"
            "<table:table><table:table-column table:number-columns-repeated=\"2\"/>"
            "<table:table-row><table:table-cell><text:p>x</text:p></table:table-cell>"
            "<table:table-cell><text:p>y</text:p></table:table-cell></table:table-row></table:table>"
            "</office:text></office:body></office:document-content>");

  // One page per slide: a level-0 or level-1 heading and a page break start one.
  const auto odp_page = [](int number, const std::string& texts) {
    return "<draw:page draw:name=\"Slide" + std::to_string(number) +
           "\"><draw:frame svg:x=\"1cm\" svg:y=\"1cm\" svg:width=\"26cm\" svg:height=\"13.75cm\"><draw:text-box>" +
           texts + "</draw:text-box></draw:frame></draw:page>";
  };
  const auto odp = write(doc::write_odp, model, "p.odp");
  EXPECT_EQ(entry_content(odp, "META-INF/manifest.xml"),
            manifest_head + "application/vnd.oasis.opendocument.presentation" + manifest_tail);
  // The title stands alone on page 1 because the level-0 heading starts page 2. Levels 2 and 9
  // stay on that page, and the page break starts page 3 with both tables. As in the PPTX, cells
  // are joined by " | " and an empty row leaves an empty paragraph.
  EXPECT_EQ(entry_content(odp, "content.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content "
            "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
            "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
            "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
            "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" office:version=\"1.2\">\n"
            "  <office:body><office:presentation>" +
                odp_page(1, "<text:p>T&amp;T</text:p>") +
                odp_page(2, "<text:p>h0</text:p><text:p>h2</text:p><text:p>h9</text:p><text:p>p\U0001F600!</text:p>") +
                odp_page(3, "<text:p>A | B</text:p><text:p>1</text:p><text:p></text:p><text:p>x | y</text:p>") +
                "</office:presentation></office:body></office:document-content>");
  EXPECT_EQ(entry_content(write(doc::write_ods, {}, "s.ods"), "META-INF/manifest.xml"),
            manifest_head + "application/vnd.oasis.opendocument.spreadsheet" + manifest_tail);
}

// One writer and the beginning of its message when the output cannot be created. Both failure
// tests go through this list, so a new writer added to it is covered by both.
struct FailureCase {
  const char* file;
  Writer writer;
  const char* create_failed;
};

// The wording is not uniform: DOCX says "output file" and the XLS writer says "write" where the
// others say "create". The messages are compared whole, so these differences are part of what is
// pinned.
std::vector<FailureCase> failure_cases() {
  return {{"o.docx", doc::write_docx, "Failed to create DOCX output file: "},
          {"o.pptx", doc::write_pptx, "Failed to create PPTX output: "},
          {"o.xlsx", doc::write_xlsx, "Failed to create XLSX output: "},
          {"o.xls", doc::write_xls_2003_xml, "Failed to write XLS output: "},
          {"o.epub", doc::write_epub, "Failed to create EPUB output: "},
          {"o.odt", doc::write_odt, "Failed to create ODT output: "},
          {"o.ods", doc::write_ods, "Failed to create ODS output: "},
          {"o.odp", doc::write_odp, "Failed to create ODP output: "}};
}

TEST_F(OfficePackageWriters, AnOutputThatCannotBeCreatedIsNamedInTheError) {
  // An ordinary file, so that a path going through it as if it were a folder fails with a
  // different cause than a folder that does not exist.
  qrv_test::write_file(dir_ / "plain", "a file");
  for (const auto& item : failure_cases()) {
    SCOPED_TRACE(item.file);
    // The third path has a NUL inside. The length of 5 is needed because a std::string made from
    // the bare literal would end at that first character. A system call would see the path only up
    // to "with" and create a file of that name, so the writer has to refuse it; the listing at the
    // end would reveal such a file.
    for (const auto& [where, cause] :
         {std::pair{path("missing/") + item.file, "No such file or directory (os error 2)"},
          std::pair{path("plain/") + item.file, "Not a directory (os error 20)"},
          std::pair{path("with") + std::string("\0nul/", 5) + item.file, "Invalid argument (os error 22)"}}) {
      auto written = item.writer(sample_model(), where);
      // Fatal, because the lines below ask for the error, which a successful result does not have.
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error().kind(), corvane::CoreError::Kind::Io);
      EXPECT_EQ(written.error().text(), std::string(item.create_failed) + cause);
    }
  }
  // After all formats and causes the folder holds just the file this test made itself: no partial
  // output and no temporary.
  EXPECT_EQ(listing(), std::vector<std::string>{"plain"});
}

TEST_F(OfficePackageWriters, AFailedWriteLeavesThePreviousFileAndNothingElse) {
  // Text that deflate cannot shrink much, so the package outgrows the file-size limit.
  std::string noise;
  // A fixed seed gives the same text in every run, so the sizes do not vary. A random letter out
  // of 26 carries about 4.7 bits, so 400000 of them cannot shrink much below 235000 bytes, well
  // above the limit of 65536 set later.
  std::uint32_t state = 12345;
  for (int at = 0; at < 400000; ++at) {
    state = state * 1103515245u + 12345u;
    // The letter is taken from the upper half of the state, because the low bits of such a
    // generator repeat after short periods and would give deflate a pattern to use. The
    // multiplication above may overflow freely, as unsigned arithmetic wraps.
    noise += static_cast<char>('a' + (state >> 16) % 26);
  }
  doc::DocumentModel big;
  big.title = "big";
  big.blocks = {block::Paragraph{noise}};
  // Holds the lowered file-size limit for one scope. The limit applies to the whole process, so it
  // has to be lifted again before the test or gtest writes anything else of size.
  struct Limit {
    rlimit saved{};
    // Member initializers run before the constructor's body, so the signal is already ignored when
    // the limit drops. By default SIGXFSZ would end the process; once ignored, a write past the
    // limit fails with EFBIG, and that is the error the writers have to report.
    void (*handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    Limit() {
      ::getrlimit(RLIMIT_FSIZE, &saved);
      // Starting from a copy keeps the hard limit as it was. Only the soft limit is lowered, which
      // an unprivileged process may raise again up to the hard one; a lowered hard limit could not
      // be undone.
      rlimit small = saved;
      small.rlim_cur = 64 * 1024;
      ::setrlimit(RLIMIT_FSIZE, &small);
    }
    // Undoes things in the opposite order: the limit is lifted first and the old handler comes
    // back after it, so the signal is not deadly while the small limit still holds.
    ~Limit() {
      ::setrlimit(RLIMIT_FSIZE, &saved);
      std::signal(SIGXFSZ, handler);
    }
  };
  for (const auto& item : failure_cases()) {
    SCOPED_TRACE(item.file);
    qrv_test::write_file(dir_ / item.file, "the previous file");
    // Declared outside the block so that the result outlives the limit: only the write runs under
    // it, and the checks and file reads happen after it is gone.
    std::optional<CoreResult<void>> written;
    {
      const Limit limit;
      written = item.writer(big, path(item.file));
    }
    ASSERT_FALSE(*written);
    const std::string cause = "File too large (os error 27)";
    // When writing fails after the output was opened, the package writers report the bare cause,
    // while the XLS writer puts its usual prefix before it. 27 is the number of EFBIG on Linux.
    EXPECT_EQ(written->error().text(), std::string(item.file) == "o.xls" ? "Failed to write XLS output: " + cause : cause);
    EXPECT_EQ(qrv_test::read_file(dir_ / item.file), "the previous file");
    fs::remove(dir_ / item.file);
    // Each format starts from an empty folder, so once its target is removed, anything left would
    // be a temporary of this very writer.
    EXPECT_TRUE(listing().empty());
  }
  // Without the limit the same model replaces the previous file.
  qrv_test::write_file(dir_ / "o.docx", "the previous file");
  // Shows that the limit caused the failures above and not the model. The noise consists of
  // lower-case letters, so it needs no escaping and can be found unchanged in the XML.
  ASSERT_TRUE(doc::write_docx(big, path("o.docx")));
  EXPECT_NE(entry_content(read_zip(dir_ / "o.docx"), "word/document.xml").find(noise), std::string::npos);
}

// ---- Other programs open what we write

corvane::platform::process::RunResult run_tool(const std::vector<std::string>& argv,
                                               const std::optional<std::string>& home = std::nullopt) {
  corvane::platform::process::RunOptions options;
  // A ceiling for a tool that hangs, set high because starting LibreOffice or Java can be slow.
  options.time_limit = std::chrono::minutes(4);
  // A UTF-8 locale, so that the tools write characters beyond ASCII as UTF-8, the encoding the
  // expected texts have. Their messages also stay untranslated.
  options.environment = {{"LC_ALL", "C.UTF-8"}};
  if (home) options.environment.push_back({"HOME", *home});
  return corvane::platform::process::run(argv, options);
}

// Looks through PATH as a shell would, so that a test can be skipped before it tries to start
// something. If PATH is not set, two usual folders are searched.
bool have_program(const std::string& name) {
  const char* search = std::getenv("PATH");
  std::string folders = search ? search : "/usr/bin:/bin";
  // The comparison includes the end of the string so that an empty last element is visited too.
  // For "/a:" the first pass takes "/a" and moves to position 3, equal to the size; the second
  // takes an empty folder, which leaves the bare name and so the current directory, as POSIX reads
  // it. Then the position is 4 and the loop ends.
  for (std::size_t from = 0; from <= folders.size();) {
    std::size_t end = folders.find(':', from);
    if (end == std::string::npos) end = folders.size();
    const fs::path candidate = fs::path(folders.substr(from, end - from)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    from = end + 1;
  }
  return false;
}

// The texts of sample_model() as a reader shows them.
const std::vector<std::string> kSampleTexts = {"Quarterly Review", "Summary of Findings",
                                               "Revenue grew & costs fell < expected", "Regional Detail",
                                               "Region", "Units", "North", "42", "South", "17", "Closing remark"};

// The white space of the output is collapsed first, so a text matches even where the tool broke
// the line. For the same reason the expected texts must have single spaces only.
void expect_in_order(const std::string& shown, const std::vector<std::string>& texts) {
  const std::string collapsed = collapse(shown);
  std::size_t from = 0;
  for (const auto& text : texts) {
    const std::size_t at = collapsed.find(text, from);
    EXPECT_NE(at, std::string::npos) << "\"" << text << "\" missing or out of order in: " << collapsed;
    // The search goes on behind the last match, which enforces the order and makes a text listed
    // twice need two occurrences. When a text is not found the position stays, so the later ones
    // are still looked for and each gap is reported by itself.
    if (at != std::string::npos) from = at + text.size();
  }
}

TEST_F(OfficePackageWriters, PandocReadsDocxAndEpubBack) {
  if (!have_program("pandoc")) GTEST_SKIP() << "pandoc is not installed (scripts/setup installs it)";
  for (const auto& [file, writer, format] : {std::tuple{"r.docx", Writer(doc::write_docx), "docx"},
                                             std::tuple{"r.epub", Writer(doc::write_epub), "epub"}}) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(writer(sample_model(), path(file)));
    // Wrapping is turned off so that pandoc does not fold lines at a width of its own; its plain
    // output leaves little besides the text and the drawing of tables.
    const auto shown = run_tool({"pandoc", "-f", format, "-t", "plain", "--wrap=none", path(file)});
    // Whether the program could be started is asked before its exit code, since the two failures
    // have different explanations to print.
    ASSERT_TRUE(shown.started) << shown.error;
    ASSERT_EQ(shown.exit_code, 0) << shown.stderr_text;
    expect_in_order(shown.stdout_text, kSampleTexts);
  }
}

// Characters beyond U+FFFF (an emoji, a Gothic letter) are valid XML characters: every XML
// output keeps them. pandoc reads DOCX and EPUB; python's XML parser reads the text of every
// part of the others (and refuses a part that is not well-formed; pandoc needs an ODT's
// styles.xml, which ours has not).
TEST_F(OfficePackageWriters, EveryXmlOutputKeepsCharactersBeyondTheBasicPlane) {
  if (!have_program("pandoc") || !have_program("python3"))
    GTEST_SKIP() << "pandoc or python3 is not installed (scripts/setup installs them)";
  // Both characters take four bytes in UTF-8 and a surrogate pair in UTF-16, the cases that a
  // filter for forbidden characters easily drops. The apostrophe has to come back as itself,
  // whether or not the writer escapes it.
  const std::string smile = "Smile \U0001F600 and \U00010348, it's kept";
  doc::DocumentModel model;
  model.title = smile;
  model.blocks = {block::Title{smile}, block::Heading{"Heading \U0001F680", 1}, block::Paragraph{smile},
                  block::Table{{"Emoji \U0001F600"}, {{"cell \U0001F4C4"}}}};
  for (const auto& [file, writer, format] : {std::tuple{"x.docx", Writer(doc::write_docx), "docx"},
                                             std::tuple{"x.epub", Writer(doc::write_epub), "epub"}}) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(writer(model, path(file)));
    const auto shown = run_tool({"pandoc", "-f", format, "-t", "plain", "--wrap=none", path(file)});
    ASSERT_EQ(shown.exit_code, 0) << shown.stderr_text;
    expect_in_order(shown.stdout_text, {smile, "Heading \U0001F680", "Emoji \U0001F600", "cell \U0001F4C4"});
  }
  // Prints the text of every .xml part on a line of its own. A file that is no ZIP archive, here
  // the XLS output, is read as one part. ET.fromstring raises on malformed XML, which ends python
  // with a non-zero exit code and so fails the assertion below.
  constexpr const char* kXmlText =
      "import sys, zipfile, xml.etree.ElementTree as ET\n"
      "path = sys.argv[1]\n"
      "parts = []\n"
      "if zipfile.is_zipfile(path):\n"
      "    with zipfile.ZipFile(path) as z:\n"
      "        parts = [z.read(n) for n in z.namelist() if n.endswith('.xml')]\n"
      "else:\n"
      "    parts = [open(path, 'rb').read()]\n"
      "for part in parts:\n"
      "    sys.stdout.write(' '.join(ET.fromstring(part).itertext()) + '\\n')\n";
  // Spreadsheets hold the first table and nothing around it, so the title, the heading and the
  // paragraph are not expected there.
  const std::vector<std::string> sheet = {"Emoji \U0001F600", "cell \U0001F4C4"};
  // The long text is listed twice, once for the title block and once for the paragraph, and has to
  // be found twice with the heading between them.
  const std::vector<std::string> slides = {smile, "Heading \U0001F680", smile, "Emoji \U0001F600", "cell \U0001F4C4"};
  for (const auto& [file, writer, texts] : {std::tuple{"x.pptx", Writer(doc::write_pptx), slides},
                                            std::tuple{"x.odt", Writer(doc::write_odt), slides},
                                            std::tuple{"x.odp", Writer(doc::write_odp), slides},
                                            std::tuple{"x.xlsx", Writer(doc::write_xlsx), sheet},
                                            std::tuple{"x.ods", Writer(doc::write_ods), sheet},
                                            std::tuple{"x.xls", Writer(doc::write_xls_2003_xml), sheet}}) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(writer(model, path(file)));
    const auto shown = run_tool({"python3", "-c", kXmlText, path(file)});
    ASSERT_EQ(shown.exit_code, 0) << shown.stderr_text;
    expect_in_order(shown.stdout_text, texts);
  }
}

// Every EPUB we write passes epubcheck without errors or warnings: an empty book, and one with
// every kind of block whose texts hold markup characters, emoji and right-to-left scripts.
// (Each epubcheck run starts a Java machine: two books only.)
TEST_F(OfficePackageWriters, EpubcheckAcceptsEveryBook) {
  // Debian's epubcheck is a JAR file, run through java.
  const std::string jar = "/usr/share/java/epubcheck.jar";
  // Here java is looked up in PATH, but the JAR is a data file and needs only to exist.
  if (!have_program("java") || !fs::exists(jar)) GTEST_SKIP() << "epubcheck is not installed (scripts/setup installs it)";
  doc::DocumentModel mixed;
  // The title goes into the metadata, the navigation and the chapter's head, so its quotes, angle
  // brackets, emoji and Hebrew letters are tried in each of these places. Adding it as a block
  // below puts it into the body as well.
  mixed.title = "Tom & \"Jerry\" <\U0001F600> \u05E9\u05DC\u05D5\u05DD";
  mixed.blocks = sample_model().blocks;
  mixed.blocks.insert(mixed.blocks.end(), {block::Title{mixed.title}, block::Heading{"\u0645\u0631\u062D\u0628\u0627", 2},
                                           block::Paragraph{"\u4E2D\u6587 it's"}, block::PageBreak{},
                                           block::Table{{}, {{"a", "b"}}}});
  // The empty book covers the substitute title and a chapter without content, the smallest output
  // the writer can give.
  const std::vector<std::pair<std::string, doc::DocumentModel>> books{{"empty.epub", {}}, {"mixed.epub", mixed}};
  for (const auto& [file, model] : books) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(doc::write_epub(model, path(file)));
    // By default epubcheck succeeds when it has only warnings; with this option they too lead to a
    // non-zero exit code.
    const auto checked = run_tool({"java", "-jar", jar, "--failonwarnings", path(file)});
    ASSERT_TRUE(checked.started) << checked.error;
    EXPECT_EQ(checked.exit_code, 0) << checked.stdout_text << checked.stderr_text;
  }
}

// LibreOffice starts slowly, so every file goes through one run of it, all to PDF (one run
// converts to one format only), and pdftotext shows what it laid out.
TEST_F(OfficePackageWriters, LibreOfficeOpensEveryPackage) {
  if (!have_program("soffice") || !have_program("pdftotext"))
    GTEST_SKIP() << "soffice or pdftotext is not installed (scripts/setup installs them)";
  struct Opened {
    const char* file;
    Writer writer;
    std::vector<std::string> texts;
  };
  // Spreadsheets hold the first table only; an Excel 2003 XML file comes along too.
  const std::vector<std::string> sheet = {"Region", "Units", "North", "42", "South", "17"};
  // The part of each name before the dot has to be unique. Every result lands in one folder with
  // the extension replaced, so "lo-odt.odt" becomes "lo-odt.pdf", and two files sharing a stem
  // would overwrite each other's PDF.
  const std::vector<Opened> files = {{"lo-odt.odt", doc::write_odt, kSampleTexts},
                                     {"lo-odp.odp", doc::write_odp, kSampleTexts},
                                     {"lo-pptx.pptx", doc::write_pptx, kSampleTexts},
                                     {"lo-docx.docx", doc::write_docx, kSampleTexts},
                                     {"lo-ods.ods", doc::write_ods, sheet},
                                     {"lo-xlsx.xlsx", doc::write_xlsx, sheet},
                                     {"lo-xls.xls", doc::write_xls_2003_xml, sheet}};
  // The profile is placed in the test's own folder. With the user's profile, a LibreOffice that is
  // already running could take over the request, and its settings would influence the result.
  std::vector<std::string> argv = {"soffice",
                                   "-env:UserInstallation=file://" + (dir_ / "profile").string(),
                                   "--headless",
                                   "--norestore",
                                   "--convert-to",
                                   "pdf",
                                   "--outdir",
                                   (dir_ / "pdf").string()};
  for (const auto& item : files) {
    auto written = item.writer(sample_model(), path(item.file));
    ASSERT_TRUE(written) << item.file << ": " << written.error().message();
    // The inputs follow the options, all in one command line. A writer that fails stops the test
    // before the slow conversion is started.
    argv.push_back(path(item.file));
  }
  // HOME points into the test folder too, so that anything LibreOffice or its libraries keep there
  // does not touch the user's own.
  const auto converted = run_tool(argv, dir_.path().string());
  ASSERT_TRUE(converted.started) << converted.error;
  ASSERT_EQ(converted.exit_code, 0) << converted.stdout_text << converted.stderr_text;
  for (const auto& item : files) {
    SCOPED_TRACE(item.file);
    const fs::path pdf = dir_ / "pdf" / fs::path(item.file).replace_extension(".pdf").filename();
    // The exit code speaks for the run as a whole, so each PDF is looked for separately; the
    // converter's output is printed because it names the files it handled.
    ASSERT_TRUE(fs::exists(pdf)) << converted.stdout_text << converted.stderr_text;
    // The -layout option keeps the cells of a table row on one line, which gives the row-by-row
    // order that the expected texts have. The dash sends the text to standard output.
    const auto shown = run_tool({"pdftotext", "-layout", pdf.string(), "-"});
    ASSERT_EQ(shown.exit_code, 0) << shown.stderr_text;
    expect_in_order(shown.stdout_text, item.texts);
  }
}

// A long document spreads over slides that each hold what fits the text box: no slide has
// more than kSlideLines lines of kSlideLineChars characters, and every word comes through in
// order, in the PPTX and in the ODP.
TEST_F(OfficePackageWriters, PresentationsSpreadTheDocumentOverSlides) {
  doc::DocumentModel model;
  model.title = "Long";
  model.blocks.emplace_back(block::Title{"Long"});
  std::vector<std::string> words;
  // 30 paragraphs of 40 words make 1200 different words, from "w0x0" to "w29x39". As none is
  // repeated, a word that is lost, doubled or moved changes the joined text.
  for (int paragraph = 0; paragraph < 30; ++paragraph) {
    std::string text;
    for (int word = 0; word < 40; ++word) {
      words.push_back("w" + std::to_string(paragraph) + "x" + std::to_string(word));
      text += (word ? " " : "") + words.back();
    }
    model.blocks.emplace_back(block::Paragraph{text});
  }
  // The same split that the writers are expected to follow, computed directly. The rules are
  // checked on it first, and the packages are then compared with it.
  const auto slides = doc::slide_texts(model);
  // Makes sure that the text really needs many slides. On one or two, the limit on lines would
  // prove little.
  ASSERT_GT(slides.size(), 5u);
  std::string joined;
  for (const auto& slide : slides) {
    std::size_t lines = 0;
    for (const auto& text : slide) {
      // Lines are counted after wrapping, so a paragraph of several lines takes that many from the
      // slide's allowance, not one.
      lines += doc::wrap_text_lines(text, doc::kSlideLineChars).size();
      // One space after each text stands for the place where a paragraph was divided between
      // slides, so the joined text is the same wherever the divisions fall.
      joined += text + " ";
    }
    EXPECT_LE(lines, doc::kSlideLines);
  }
  std::string expected;
  for (const auto& word : words) expected += word + " ";
  EXPECT_EQ(joined, "Long " + expected);

  const auto pptx = write(doc::write_pptx, model, "long.pptx");
  const auto odp = write(doc::write_odp, model, "long.odp");
  for (std::size_t number = 1; number <= slides.size(); ++number) {
    const std::string part = entry_content(pptx, "ppt/slides/slide" + std::to_string(number) + ".xml");
    // Slide numbers start at 1 and the vector at 0. The first text of each slide is enough to show
    // that the parts follow the same division, and the words have no characters that would be
    // escaped.
    EXPECT_NE(part.find(slides[number - 1].front()), std::string::npos) << number;
  }
  EXPECT_NE(entry_content(pptx, "ppt/presentation.xml").find("r:id=\"rId" + std::to_string(slides.size()) + "\""),
            std::string::npos);
  const std::string content = entry_content(odp, "content.xml");
  EXPECT_NE(content.find("draw:name=\"Slide" + std::to_string(slides.size()) + "\""), std::string::npos);
  // The name for one page more must be absent, so together with the line above the number of pages
  // is exact. The closing quote in the pattern keeps "Slide1" from matching "Slide12".
  EXPECT_EQ(content.find("draw:name=\"Slide" + std::to_string(slides.size() + 1) + "\""), std::string::npos);
  // Our own reader finds every word again, slide after slide.
  auto back = doc::read_pptx_document(path("long.pptx"));
  ASSERT_TRUE(back) << back.error().message();
  std::string read;
  for (const auto& item : back->blocks) {
    // Slides do not record what kind of block a text was, so the title is expected back as a
    // paragraph like the rest. The spaces are added just as for the joined text above, which
    // allows the same comparison.
    if (const auto* paragraph = std::get_if<block::Paragraph>(&item)) read += paragraph->text + " ";
  }
  EXPECT_EQ(read, "Long " + expected);
}

}  // namespace
