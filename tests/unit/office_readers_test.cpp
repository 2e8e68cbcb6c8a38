// The document readers on small files made in the test: packages zipped with libzip (sizes in
// their headers patched where a test needs a lying package), texts written directly, and a few
// realistic files made by pandoc and soffice, whose readings must match what was written.
#include <sys/stat.h>
#include <zip.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "core/documents/office.h"
#include "core/documents/office_package.h"
#include "platform/process/process.h"
#include "tests/unit/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace documents = corvane::documents;
namespace block = corvane::documents::block;
using corvane::CoreError;
using documents::DocumentModel;

// ---- Fixtures

struct Entry {
  // Entry names and contents go into the archive exactly as given. Contents may hold NUL bytes or
  // invalid UTF-8, since std::string carries its own length.
  std::string name;
  std::string content;
  // A stored entry keeps its bytes readable in the file itself, which matters for the tests that
  // check that a damaged or unopenable package is not mined for its raw text.
  bool stored = false;
  int level = 9;  // for deflated entries; 1 makes a large fixture quickly
};

// Builds the archive in the order of `entries`, which some tests rely on because it becomes the
// stored order. The ASSERT macros return from this helper alone: the test is marked failed, but
// the caller goes on, so a fixture method still hands out its path after a failure here.
void make_zip(const fs::path& path, const std::vector<Entry>& entries) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(archive, nullptr) << code;
  for (const Entry& entry : entries) {
    // The last argument 0 tells libzip not to free the buffer. It keeps a pointer to the entry's
    // content and reads it during zip_close, so `entries` must stay alive and unchanged until
    // then.
    zip_source_t* source = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
    ASSERT_NE(source, nullptr);
    // On success the archive takes over the source, so it is not freed here. The returned index is
    // what the compression call below needs, and a negative value means failure.
    const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(index, 0);
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), entry.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                             static_cast<zip_uint32_t>(entry.level));
  }
  // libzip compresses and writes at this point; until it succeeds there is no finished archive on
  // disk for a reader or a patching helper to open.
  ASSERT_EQ(zip_close(archive), 0);
}

// Writes `size` as the uncompressed size of the entry `name` in its central-directory record
// and in its local header: the package then declares whatever the test wants it to.
void set_declared_size(const fs::path& path, const std::string& name, std::uint32_t size) {
  // The whole archive is edited in memory and written back. Fields are overwritten in place with
  // values of the same width, so no offset moves and the central directory stays correct.
  std::string bytes = qrv_test::read_file(path);
  bool patched = false;
  // Walks the central directory records by their four-byte signature. A match inside compressed
  // data would be harmless unless the entry's name also stood 46 bytes further on, which is
  // checked below.
  for (std::size_t at = bytes.find("PK\x01\x02"); at != std::string::npos; at = bytes.find("PK\x01\x02", at + 4)) {
    // In a central directory record the name length stands at offset 28 as two bytes. The integers
    // are copied as they lie in memory, which fits ZIP's little-endian fields on a little-endian
    // host.
    std::uint16_t name_length = 0;
    std::memcpy(&name_length, bytes.data() + at + 28, 2);
    // The name follows the 46 fixed bytes of the record. Comparing exactly name_length bytes with
    // the whole of `name` makes this a full match, so "a" does not select an entry called "ab".
    if (bytes.compare(at + 46, name_length, name) != 0) continue;
    // Offset 24 holds the uncompressed size, four bytes wide, hence the 32-bit parameter. The
    // compressed size at offset 20 is left alone so the data can still be found and inflated.
    std::memcpy(bytes.data() + at + 24, &size, 4);
    // Offset 42 of the central record gives the position of the entry's local header, where the
    // uncompressed size is repeated at offset 22.
    std::uint32_t local = 0;
    std::memcpy(&local, bytes.data() + at + 42, 4);
    std::memcpy(bytes.data() + local + 22, &size, 4);
    patched = true;
  }
  // Without this check a misspelt entry name would leave the package honest, and the test would
  // then examine something other than what it claims.
  ASSERT_TRUE(patched) << name;
  qrv_test::write_file(path, bytes);
}

// Writes `method` as the compression method of the entry `name` in both its headers: with a
// method libzip does not know, the entry is listed but cannot be opened.
void set_method(const fs::path& path, const std::string& name, std::uint16_t method) {
  // Same walk as in set_declared_size, with the same offsets for the name length (28), the name
  // (46) and the local header's position (42).
  std::string bytes = qrv_test::read_file(path);
  bool patched = false;
  for (std::size_t at = bytes.find("PK\x01\x02"); at != std::string::npos; at = bytes.find("PK\x01\x02", at + 4)) {
    std::uint16_t name_length = 0;
    std::memcpy(&name_length, bytes.data() + at + 28, 2);
    if (bytes.compare(at + 46, name_length, name) != 0) continue;
    // The compression method is a two-byte field, at offset 10 in the central record and at offset
    // 8 in the local header. The data itself is not touched.
    std::memcpy(bytes.data() + at + 10, &method, 2);
    std::uint32_t local = 0;
    std::memcpy(&local, bytes.data() + at + 42, 4);
    std::memcpy(bytes.data() + local + 8, &method, 2);
    patched = true;
  }
  ASSERT_TRUE(patched) << name;
  qrv_test::write_file(path, bytes);
}

// Wraps `paragraphs` as they are, without escaping or checking, so a test can pass broken XML or
// bytes that are not UTF-8. With an element left open, the closing tags added here no longer match
// and the part is not well-formed. The section properties after the paragraphs must not show up as
// a block in any reading.
std::string docx_body(const std::string& paragraphs) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
         paragraphs + "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/></w:sectPr></w:body></w:document>";
}

// The ODF counterpart of docx_body, also without escaping. It declares the office and text
// prefixes alone; the table case further down uses a table prefix that is not declared, so the
// reader is also expected to cope with that.
std::string odf_content(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content "
         "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
         "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body><office:text>" +
         body + "</office:text></office:body></office:document-content>";
}

// ---- What a model holds, as one comparable text per block

std::string describe(const documents::DocumentBlock& item) {
  // Turns one block into a text with a prefix for its kind, so that whole documents can be
  // compared as lists of strings and a mismatch prints readably. The prefix also keeps a heading
  // and a paragraph with the same words apart.
  return std::visit(
      [](const auto& value) -> std::string {
        using T = std::decay_t<decltype(value)>;
        // The chain is resolved at compile time for each alternative of the variant. The last
        // branch has no test of its own, so a new block type without `headers` and `rows` fails to
        // compile here until it gets a branch.
        if constexpr (std::is_same_v<T, block::Title>) {
          return "T:" + value.text;
        } else if constexpr (std::is_same_v<T, block::Heading>) {
          return "H" + std::to_string(value.level) + ":" + value.text;
        } else if constexpr (std::is_same_v<T, block::Paragraph>) {
          return "P:" + value.text;
        } else if constexpr (std::is_same_v<T, block::PageBreak>) {
          return "BREAK";
        } else {
          // A bar follows each cell instead of standing between cells, so empty cells can be
          // counted: three empty cells read "[|||]", a row with one cell reads "[2|]", and a table
          // with no columns reads "TABLE[]". The first bracket holds the headers and each further
          // one a row.
          std::string out = "TABLE[";
          for (const auto& header : value.headers) out += header + "|";
          out += "]";
          for (const auto& row : value.rows) {
            out += "[";
            for (const auto& cell : row) out += cell + "|";
            out += "]";
          }
          return out;
        }
      },
      item);
}

std::vector<std::string> blocks_of(const corvane::CoreResult<DocumentModel>& model) {
  // A failure becomes a one-element list, so a table of cases can hold expected errors beside
  // expected blocks and an unexpected error shows its message in the diff.
  if (!model) return {"ERROR " + model.error().message()};
  std::vector<std::string> out;
  for (const auto& item : model->blocks) out.push_back(describe(item));
  return out;
}

// Returns a fixed text for a success, so comparing with an expected message fails readably when a
// reader accepts what it should refuse.
std::string error_of(const corvane::CoreResult<DocumentModel>& model) {
  return model ? std::string("(success)") : model.error().message();
}

// Returns the first table, or nullptr when there is none. The pointer leads into `model`, which
// must outlive it; the callers therefore keep the result in a named variable.
const block::Table* table_of(const DocumentModel& model) {
  for (const auto& item : model.blocks) {
    if (const auto* table = std::get_if<block::Table>(&item)) return table;
  }
  return nullptr;
}

// GoogleTest makes a new fixture object for each test, so each has its own dir_. Within one test
// the same file name may be used again and the later file replaces the earlier one. Names matter,
// because the readers take the document's title from the file name without its extension.
class OfficeReaders : public ::testing::Test {
 protected:
  // Writes the bytes as they are, under any extension, so content and name can disagree on
  // purpose.
  fs::path file(const std::string& name, const std::string& bytes) {
    const fs::path path = dir_ / name;
    qrv_test::write_file(path, bytes);
    return path;
  }
  // Returns the path even if make_zip failed, in which case the reader under test meets a missing
  // or unfinished file and the first failure reported is the one to look at.
  fs::path zip(const std::string& name, const std::vector<Entry>& entries) {
    const fs::path path = dir_ / name;
    make_zip(path, entries);
    return path;
  }
  qrv_test::TempDir dir_;
};

// ---- Plain text and Markdown

TEST_F(OfficeReaders, TextPiecesBecomeHeadingsParagraphsAndBreaks) {
  struct Case {
    std::string content;
    std::vector<std::string> blocks;
  };
  // Pieces are split at blank lines, meaning two line feeds in a row. A paragraph has its white
  // space collapsed, while a heading keeps the text after its marks. One to three marks followed
  // by a blank make a heading, so "#### Deep" and "#NoBlank" stay paragraphs with their marks.
  // "--- " counts as a break after trimming, but "----" is ordinary text. Even an empty file
  // yields the title, here "notes".
  const std::vector<Case> cases = {
      {"# Report\n\nFirst line\nand   second    line\n\n---\n\n## Part two",
       {"T:notes", "H1:Report", "P:First line and second line", "BREAK", "H2:Part two"}},
      // Carriage returns are no line ends for the split: one piece, one heading with its breaks.
      {"# A\r\nB\r\n\r\nC", {"T:notes", "H1:A\r\nB\r\n\r\nC"}},
      {"Plain\r\n\r\nStill one piece", {"T:notes", "P:Plain Still one piece"}},
      {"#### Deep\n\n#NoBlank\n\n### Third\n\n***", {"T:notes", "P:#### Deep", "P:#NoBlank", "H3:Third", "BREAK"}},
      // A byte-order mark is no white space: the first heading line becomes a paragraph.
      {"\xEF\xBB\xBF# Title\n\nBody", {"T:notes", "P:\xEF\xBB\xBF# Title", "P:Body"}},
      {"", {"T:notes"}},
      {"\n\n\n\n  \n\n", {"T:notes"}},
      {"--- \n\n----", {"T:notes", "BREAK", "P:----"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(blocks_of(documents::read_text_document(file("notes.md", c.content))), c.blocks) << c.content;
  }
}

TEST_F(OfficeReaders, TextReaderFailures) {
  // 0xFF and 0xFE cannot occur in UTF-8, so the file is refused whole instead of being read in
  // another encoding, unlike the HTML and CSV readers.
  const auto invalid = documents::read_text_document(file("bad.txt", "ok \xFF\xFE here"));
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().kind(), CoreError::Kind::Io);
  // text() is the bare description; message(), used by error_of, puts the kind before it, as in
  // "I/O error: ".
  EXPECT_EQ(invalid.error().text(), "Failed to read text file: stream did not contain valid UTF-8");
  const auto missing = documents::read_text_document((dir_ / "absent.txt").string());
  EXPECT_EQ(error_of(missing), "I/O error: Failed to read text file: No such file or directory (os error 2)");
  // A directory can be opened for reading on Linux but not read, so this covers a failure that
  // comes after the open.
  EXPECT_EQ(error_of(documents::read_text_document(dir_.path().string())),
            "I/O error: Failed to read text file: Is a directory (os error 21)");
  // The explicit length 7 keeps the NUL and what follows it. Handed to a C call unchecked, the
  // name would end at "a" and a different file could be opened, so the path is refused as an
  // invalid argument.
  EXPECT_EQ(error_of(documents::read_text_document(std::string("a\0b.txt", 7))),
            "I/O error: Failed to read text file: Invalid argument (os error 22)");
}

// Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody does
// here. A reader that opened it in the plain way would hang the test instead of failing it.
TEST_F(OfficeReaders, AFifoIsRefusedWithoutHanging) {
  const fs::path fifo = dir_ / "pipe.docx";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(error_of(documents::read_docx_document(fifo)), "I/O error: Failed to open DOCX file: not a regular file");
  EXPECT_EQ(error_of(documents::read_text_document(fifo)), "I/O error: Failed to read text file: not a regular file");
  EXPECT_EQ(error_of(documents::read_generic_document(fifo)), "I/O error: Failed to read document: not a regular file");
  // The CSV reader reports an open failure as a document error, where the other three report an
  // I/O error. The exact prefix is part of what is checked.
  EXPECT_EQ(error_of(documents::read_csv_document(fifo)), "Document processing error: Failed to open CSV: not a regular file");
}

// ---- Word documents

// A page tree nested 20,000 levels deep, and one page beside 20,000 kids that name missing
// objects: the conversion's reader counts the one page of each (a recursive walk crashed on
// the first, and the dangling kids counted as pages).
TEST_F(OfficeReaders, HostilePdfPageTreesAreReadAsTheirOnePage) {
  // The files come from the fuzzing corpus, found relative to the fixtures directory set at build
  // time, so the same inputs serve both uses.
  const fs::path corpus = fs::path(QRV_FIXTURES_DIR) / ".." / "fuzz" / "corpus" / "pdf";
  for (const char* name : {"page-tree-deep.pdf", "page-tree-missing-kids.pdf"}) {
    SCOPED_TRACE(name);
    auto model = documents::read_pdf_for_conversion((corpus / name).string());
    ASSERT_TRUE(model) << model.error().message();
    // The parameter called `block` does not get in the way of `block::PageBreak`: a name in front
    // of `::` is looked up among namespaces and types, so the alias is still found.
    const auto breaks = std::count_if(model->blocks.begin(), model->blocks.end(), [](const auto& block) {
      return std::holds_alternative<block::PageBreak>(block);
    });
    // Either no break or one fits a single page. Treating the 20,000 missing kids as pages would
    // push the count far beyond that.
    EXPECT_LE(breaks, 1);
  }
}

TEST_F(OfficeReaders, DocxParagraphsAndHeadings) {
  // Heading1 and Title both become level 2, leaving level 1 unused, and Heading3 becomes a
  // paragraph. Runs join without a blank ("hal" and "ves" give "halves"), while a tab element
  // gives one. "&amp;lt;" is decoded once, to "&lt;", not twice. The last paragraph has a tabs
  // element, whose name merely begins like tab and must not be taken for one.
  const std::string paragraphs =
      "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:r><w:t>Intro</w:t></w:r></w:p>"
      "<w:p><w:pPr><w:pStyle w:val=\"Heading3\"/></w:pPr><w:r><w:t>Minor</w:t></w:r></w:p>"
      "<w:p w:rsidR=\"00AB\"><w:r><w:t>hal</w:t></w:r><w:r><w:t>ves</w:t></w:r></w:p>"
      "<w:p><w:r><w:t xml:space=\"preserve\"> a &amp; b </w:t></w:r></w:p>"
      "<w:p><w:r><w:t>left</w:t></w:r><w:r><w:tab/></w:r><w:r><w:t>right</w:t></w:r></w:p>"
      "<w:p><w:r><w:t>&amp;lt;</w:t></w:r></w:p>"
      "<w:p><w:pPr><w:pStyle w:val=\"Title\"/></w:pPr><w:r><w:t>Big</w:t></w:r></w:p>"
      "<w:p><w:r><w:t>   </w:t></w:r></w:p>"
      "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>cell</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
      "<w:p><w:r><w:tabs/><w:t>after tabs</w:t></w:r></w:p>";
  // There is no relationships part here, so the main part is found under its usual name,
  // word/document.xml.
  const auto path = zip("report.docx", {{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", docx_body(paragraphs)}});
  EXPECT_EQ(blocks_of(documents::read_docx_document(path)),
            (std::vector<std::string>{"T:report", "H2:Intro", "P:Minor", "P:halves", "P:a & b", "P:left right",
                                      "P:&lt;", "H2:Big", "P:cell", "P:after tabs"}));
}

TEST_F(OfficeReaders, DocxDamagedPackages) {
  struct Case {
    std::string label;
    fs::path path;
    std::string outcome;
  };
  // The last paragraph is left open, so this text is not well-formed. That does not matter for the
  // "missing part" case, where the part's name is what fails, and it is the point of the
  // "broken.docx" check below.
  const std::string good = docx_body("<w:p><w:r><w:t>kept</w:t></w:r></w:p><w:p><w:r><w:t>lost");
  make_zip(dir_ / "whole.docx", {{"word/document.xml", docx_body("<w:p><w:r><w:t>x</w:t></w:r></w:p>")}});
  // Half of this archive is used for the truncated case. A ZIP is opened from the record at its
  // end, so losing the tail makes it unreadable as a container even though the entry's first bytes
  // are still there.
  const std::string whole = qrv_test::read_file(dir_ / "whole.docx");
  const std::vector<Case> cases = {
      {"missing part", zip("a.docx", {{"word/other.xml", good}}),
       "Document processing error: Invalid DOCX: missing word/document.xml"},
      {"not a zip", file("b.docx", "just text"), "Document processing error: Failed to parse DOCX container: Not a zip archive"},
      {"empty file", file("c.docx", ""), "Document processing error: Failed to parse DOCX container: Not a zip archive"},
      {"truncated", file("d.docx", whole.substr(0, whole.size() / 2)),
       "Document processing error: Failed to parse DOCX container: Not a zip archive"},
      {"missing file", dir_ / "absent.docx",
       "I/O error: Failed to open DOCX file: No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(documents::read_docx_document(c.path)), c.outcome) << c.label;

  // Broken XML and a part that is no UTF-8 are damage, refused; a document of images only has
  // no text.
  EXPECT_EQ(error_of(documents::read_docx_document(zip("broken.docx", {{"word/document.xml", good}}))),
            "Document processing error: Damaged document part: word/document.xml");
  // The byte 0xE9 followed by "<" is not valid UTF-8, which is also what the part's XML
  // declaration promises. The error names the part, so the user can tell an encoding problem from
  // broken markup.
  EXPECT_EQ(error_of(documents::read_docx_document(zip("latin1.docx", {{"word/document.xml", docx_body("<w:p><w:r><w:t>caf\xE9</w:t></w:r></w:p>")}}))),
            "Document processing error: Document part is not valid text: word/document.xml");
  // A paragraph that holds a picture and no text element. It produces no block, and the document
  // still counts as read, with its title alone.
  const std::string drawing =
      "<w:p><w:r><w:drawing><wp:inline><a:graphic><pic:pic><pic:blipFill><a:blip r:embed=\"rId5\"/>"
      "</pic:blipFill></pic:pic></a:graphic></wp:inline></w:drawing></w:r></w:p>";
  EXPECT_EQ(blocks_of(documents::read_docx_document(
                zip("images.docx", {{"word/document.xml", docx_body(drawing)}, {"word/media/image1.png", std::string(4096, '\x89'), true}}))),
            (std::vector<std::string>{"T:images"}));
}

// ---- EPUB books

TEST_F(OfficeReaders, EpubEntriesInStoredOrder) {
  // The container part names no package document, so the reader falls back to the entries with an
  // HTML extension, in any letter case, in the order they are stored: ch2 comes before CH1. Each
  // file becomes one paragraph with its tags dropped, the title element's text included. The style
  // sheet is passed over, the empty body gives nothing, and the part that is not UTF-8 is read as
  // Windows-1252.
  const auto path = zip("book.epub", {{"mimetype", "application/epub+zip", true},
                                      {"META-INF/container.xml", "<container>ignored</container>"},
                                      {"OEBPS/ch2.xhtml", "<html><head><title>T2</title></head><body><p>Second</p>\n<p>chapter</p></body></html>"},
                                      {"OEBPS/style.css", "p { color: red }"},
                                      {"OEBPS/CH1.XHTML", "<html><body><p>First &amp; foremost</p></body></html>"},
                                      {"OEBPS/empty.html", "<html><body>  </body></html>"},
                                      {"OEBPS/latin1.htm", "<p>caf\xE9</p>"},
                                      {"OEBPS/notes.htm", "<p>Notes</p>"}});
  EXPECT_EQ(blocks_of(documents::read_epub_document(path)),
            (std::vector<std::string>{"T:book", "P:T2 Second chapter", "P:First & foremost", "P:caf\u00E9", "P:Notes"}));
  // No ZIP container: the generic reader reads it (here: markup).
  EXPECT_EQ(blocks_of(documents::read_epub_document(file("plain.epub", "<p>Hello</p>\n<p>World</p>"))),
            (std::vector<std::string>{"T:plain", "P:Hello", "P:World"}));
  EXPECT_EQ(error_of(documents::read_epub_document(dir_ / "absent.epub")),
            "I/O error: Failed to open EPUB file: No such file or directory (os error 2)");
}

// ---- Excel workbooks

TEST_F(OfficeReaders, XlsxSharedStringsAndRows) {
  // Three entries: index 0 is "name", index 1 is "age" joined from two runs, and index 2 is " ann
  // & bob ", whose outer blanks are gone in the expected table.
  const std::string strings =
      "<sst count=\"3\"><si><t>name</t></si><si><r><t>ag</t></r><r><t>e</t></r></si><si><t> ann &amp; bob </t></si></sst>";
  // The empty first row is dropped, so row 2 supplies the headers. F3 is the rightmost cell, which
  // makes all rows six wide. In row 3 the index 9 lies outside the three strings, so the cell
  // keeps "9". In row 4 "+1" is accepted as index 1 and gives "age", while "x1" is no number and
  // stays as it is.
  const std::string sheet =
      "<worksheet><sheetData>"
      "<row r=\"1\"></row>"
      "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>0</v></c><c r=\"B2\" t=\"s\"><v>1</v></c></row>"
      "<row r=\"3\"><c r=\"A3\" t=\"s\"><v>2</v></c><c r=\"B3\"><v>7</v></c><c r=\"C3\" t=\"s\"><v>9</v></c>"
      "<c r=\"D3\" t=\"inlineStr\"><is><t>inline</t></is></c><c r=\"E3\"><f>SUM(B3)</f><v>7</v></c><c r=\"F3\" s=\"1\"/></row>"
      "<row r=\"4\"><c r=\"A4\" t=\"s\"><v>+1</v></c><c r=\"B4\" t=\"s\"><v>x1</v></c></row>"
      "</sheetData></worksheet>";
  const auto path = zip("book.xlsx", {{"xl/sharedStrings.xml", strings}, {"xl/worksheets/sheet1.xml", sheet}});
  // The runs of a rich string join as written; a formula cell is its value; every row is as
  // wide as the widest, so the columns stay in line.
  EXPECT_EQ(blocks_of(documents::read_xlsx_document(path)),
            (std::vector<std::string>{"T:book", "TABLE[name|age||||][ann & bob|7|9|inline|7|][age|x1||||]"}));
  // A sheet that is not well-formed is damage.
  const auto open = zip("open.xlsx", {{"xl/worksheets/sheet1.xml", "<worksheet><sheetData><row r=\"5\"><c r=\"A5\"><v>open"}});
  EXPECT_EQ(error_of(documents::read_xlsx_document(open)),
            "Document processing error: Damaged document part: xl/worksheets/sheet1.xml");

  // Only two shared strings: index 2 is out of range and the cell keeps its text.
  const auto two = zip("two.xlsx", {{"xl/sharedStrings.xml", "<sst><si><t>a</t></si><si><t>b</t></si></sst>"},
                                    {"xl/worksheets/sheet1.xml", "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>2</v></c></row>"}});
  // Valid indices are 0 and 1. The lone row also shows that the first row is always taken as
  // headers, even when nothing follows it.
  EXPECT_EQ(blocks_of(documents::read_xlsx_document(two)), (std::vector<std::string>{"T:two", "TABLE[2|]"}));
}

TEST_F(OfficeReaders, XlsxMissingPartsAndNoContainer) {
  // With no workbook part to name the sheets, the reader looks for the usual sheet1.xml and does
  // not search the folder. It finds none and gives an empty table, not an error.
  const auto renamed = zip("named.xlsx", {{"xl/worksheets/Data.xml", "<row><c r=\"A1\"><v>1</v></c></row>"}});
  EXPECT_EQ(blocks_of(documents::read_xlsx_document(renamed)), (std::vector<std::string>{"T:named", "TABLE[]"}));
  // Without a shared string part the index cannot be resolved, so its digits remain as the cell's
  // text.
  const auto no_strings = zip("bare.xlsx", {{"xl/worksheets/sheet1.xml", "<row><c r=\"A1\" t=\"s\"><v>0</v></c></row>"}});
  EXPECT_EQ(blocks_of(documents::read_xlsx_document(no_strings)), (std::vector<std::string>{"T:bare", "TABLE[0|]"}));
  // A file that is no ZIP goes to the generic reader; a damaged one with the signature is
  // refused, never harvested for the compressed bytes.
  EXPECT_EQ(blocks_of(documents::read_xlsx_document(file("text.xlsx", "a,b\n\nc"))),
            (std::vector<std::string>{"T:text", "P:a,b", "P:c"}));
  make_zip(dir_ / "whole.xlsx", {{"xl/worksheets/sheet1.xml", std::string(2000, 'x')}});
  const std::string whole = qrv_test::read_file(dir_ / "whole.xlsx");
  // Cutting 30 bytes removes the 22-byte record that ends a ZIP, but the signature at the front
  // stays. That combination must count as a damaged container, not as text for the generic reader.
  EXPECT_EQ(error_of(documents::read_xlsx_document(file("cut.xlsx", whole.substr(0, whole.size() - 30) + "\xFF"))),
            "Document processing error: Failed to parse document container: Not a zip archive");
  EXPECT_EQ(error_of(documents::read_xlsx_document(dir_ / "absent.xlsx")),
            "I/O error: Failed to open XLSX file: No such file or directory (os error 2)");
}

TEST_F(OfficeReaders, HugeCellsSurviveWhole) {
  // 8,388,608 equal letters deflate to a very small part, so the reading also depends on the check
  // against over-expanding parts letting this size through.
  const std::string huge(8 << 20, 'z');
  const auto xlsx = zip("huge.xlsx", {{"xl/worksheets/sheet1.xml", "<row><c r=\"A1\" t=\"inlineStr\"><is><t>" + huge + "</t></is></c></row>"}});
  const auto model = documents::read_xlsx_document(xlsx);
  ASSERT_TRUE(model) << model.error().message();
  ASSERT_NE(table_of(*model), nullptr);
  // The sheet has a single row, which becomes the headers, so the long text is looked for there.
  // The CSV below has a header line of its own, which moves the text to the first row.
  ASSERT_EQ(table_of(*model)->headers.size(), 1u);
  EXPECT_EQ(table_of(*model)->headers[0].size(), huge.size());

  const auto csv = documents::read_csv_document(file("huge.csv", "h\n\"" + huge + "\"\n"));
  ASSERT_TRUE(csv) << csv.error().message();
  ASSERT_EQ(table_of(*csv)->rows.size(), 1u);
  EXPECT_EQ(table_of(*csv)->rows[0][0].size(), huge.size());
}

// ---- The decompression caps

TEST_F(OfficeReaders, PackageCapsByDeclaredSize) {
  // An entry that declares more than the part cap is refused before anything is inflated.
  const auto docx = zip("bomb.docx", {{"word/document.xml", docx_body("<w:p><w:r><w:t>x</w:t></w:r></w:p>")}});
  // The declared size is set to 268,435,457 bytes, one above the cap. The real content is a few
  // hundred bytes, so nothing but the declaration can cause the refusal.
  set_declared_size(docx, "word/document.xml", (256u << 20) + 1);
  EXPECT_EQ(error_of(documents::read_docx_document(docx)),
            "Document processing error: Document part too large: word/document.xml");
  // Exactly the cap is allowed.
  set_declared_size(docx, "word/document.xml", 256u << 20);
  // A part that holds far fewer bytes than it declares is still read. The declared size is used
  // for the limits and not to check the length.
  EXPECT_EQ(blocks_of(documents::read_docx_document(docx)), (std::vector<std::string>{"T:bomb", "P:x"}));

  // Parts under the cap that together declare more than the package total.
  std::vector<Entry> chapters;
  for (int index = 1; index <= 5; ++index) chapters.push_back({"ch" + std::to_string(index) + ".xhtml", "<p>c</p>"});
  const auto epub = zip("many.epub", chapters);
  // Each chapter declares 250 MiB, which is below the cap for one part. Four add up to 1000 MiB
  // and pass; the fifth would make 1250 MiB and is the one named in the error, although each
  // really holds eight bytes.
  for (int index = 1; index <= 5; ++index) set_declared_size(epub, "ch" + std::to_string(index) + ".xhtml", 250u << 20);
  EXPECT_EQ(error_of(documents::read_epub_document(epub)), "Document processing error: Document part too large: ch5.xhtml");

  // Every reader that opens a package passes the cap on; the generic reader does not drop it.
  const auto odt = zip("bomb.odt", {{"content.xml", odf_content("<text:p>x</text:p>")}});
  set_declared_size(odt, "content.xml", 300u << 20);
  EXPECT_EQ(error_of(documents::read_odf_document(odt)), "Document processing error: Document part too large: content.xml");
  // The copy takes over the size declared last, exactly the cap, which would be accepted, so it
  // has to be patched again. The legacy extension sends the package through the generic reader,
  // which tries the Word reader and must return this error as it is.
  fs::copy_file(docx, dir_ / "bomb.doc");
  set_declared_size(dir_ / "bomb.doc", "word/document.xml", 300u << 20);
  EXPECT_EQ(error_of(documents::read_generic_document(dir_ / "bomb.doc")),
            "Document processing error: Document part too large: word/document.xml");
  const auto xlsx = zip("bomb.xlsx", {{"xl/sharedStrings.xml", "<sst/>"}, {"xl/worksheets/sheet1.xml", "<row/>"}});
  // A value close to the largest a 32-bit field can hold. 0xFFFFFFFF itself is avoided because it
  // has a special meaning in ZIP: the real size then stands in a ZIP64 field.
  set_declared_size(xlsx, "xl/sharedStrings.xml", 0xFFFFFFF0u);
  EXPECT_EQ(error_of(documents::read_xlsx_document(xlsx)),
            "Document processing error: Document part too large: xl/sharedStrings.xml");
}

TEST_F(OfficeReaders, PackageCapsByCountingWhileReading) {
  // Declares 10 bytes, inflates past the part cap: counted while reading, stopped at the cap.
  const auto docx = zip("liar.docx", {{"word/document.xml", std::string((256u << 20) + 1, ' '), false, 1}});
  // With 10 declared, the check made before reading passes, so the refusal has to come while the
  // data is inflated.
  set_declared_size(docx, "word/document.xml", 10);
  EXPECT_EQ(error_of(documents::read_docx_document(docx)),
            "Document processing error: Document part too large: word/document.xml");
}

TEST(OfficePackage, BudgetCountsDeclaredAndInflatedBytes) {
  qrv_test::TempDir dir;
  const fs::path path = dir / "p.zip";
  // Each entry has one role: "a" and "e" will declare less than they hold, "c" more, "b" is
  // honest, and "d" is a byte that is not UTF-8.
  make_zip(path, {{"a", std::string(800, 'a')}, {"b", std::string(800, 'b')}, {"c", std::string(100, 'c')}, {"d", "\xFF"}, {"e", std::string(800, 'e')}});
  set_declared_size(path, "a", 10);  // lies low
  set_declared_size(path, "c", 900);  // lies high
  set_declared_size(path, "e", 10);
  // Small limits make the sums easy to follow: any of these parts fits 1000 bytes, but two of the
  // 800-byte ones exceed the total of 1500.
  const documents::package::PackageLimits limits{.part_bytes = 1000, .total_bytes = 1500};
  {
    auto archive = documents::package::Package::open(path.string(), limits);
    ASSERT_TRUE(archive);
    auto a = archive->read_text(std::string_view("a"));
    // read_text has two layers: the outer one says whether reading succeeded, the inner one
    // whether the entry exists. Both must hold before the text is used.
    ASSERT_TRUE(a && *a);
    EXPECT_EQ((*a)->size(), 800u);
    EXPECT_EQ(archive->bytes_counted(), 800u);
    // What "a" really inflated to counts: "b" no longer fits the total.
    auto b = archive->read_text(std::string_view("b"));
    ASSERT_FALSE(b);
    // 800 bytes are already counted and "b" declares 800 more. 1600 is over 1500, so it is refused
    // although the part alone is within its own limit.
    EXPECT_EQ(b.error().text(), "Document part too large: b");
  }
  {
    // The count belongs to the Package object, so opening the same file again starts from zero.
    auto archive = documents::package::Package::open(path.string(), limits);
    ASSERT_TRUE(archive);
    // A part is charged at least what it declares.
    auto c = archive->read_text(std::string_view("c"));
    ASSERT_TRUE(c && *c);
    // "c" inflates to 100 bytes but declares 900, and the larger number is charged. With "b" that
    // would come to 1700, over the total.
    EXPECT_EQ(archive->bytes_counted(), 900u);
    EXPECT_EQ(archive->read_text(std::string_view("b")).error().text(), "Document part too large: b");
    // Not UTF-8: an error; absent: nothing, and no error.
    EXPECT_EQ(archive->read_text(std::string_view("d")).error().text(), "Document part is not valid text: d");
    // A missing entry is a success with nothing in it, which lets a reader treat optional parts
    // differently from damaged ones.
    auto absent = archive->read_text(std::string_view("zzz"));
    ASSERT_TRUE(absent);
    EXPECT_FALSE(*absent);
  }
  {
    // Both lie low: the total is overrun while "e" is read.
    auto archive = documents::package::Package::open(path.string(), limits);
    ASSERT_TRUE(archive);
    // After "a" 800 bytes are counted. "e" declares 10, so the check beforehand sees 810 and lets
    // it start; the total is passed once 700 of its 800 bytes are out.
    ASSERT_TRUE(archive->read_text(std::string_view("a")));
    EXPECT_EQ(archive->read_text(std::string_view("e")).error().text(), "Document part too large: e");
  }
  // Here the limit for one part is the smaller one. "a" declares 10 and is stopped at 500 while it
  // is read, well before the total matters.
  const documents::package::PackageLimits tiny{.part_bytes = 500, .total_bytes = 1500};
  auto archive = documents::package::Package::open(path.string(), tiny);
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->read_text(std::string_view("a")).error().text(), "Document part too large: a");
}

// ---- The generic reader

TEST_F(OfficeReaders, GenericReaderDecidesByContent) {
  struct Case {
    std::string label;
    std::string name;
    std::string bytes;
    std::vector<std::string> blocks;
  };
  using namespace std::string_literals;
  // Content is judged by its first bytes, and a file with invalid UTF-8 is searched for runs of
  // readable characters. "ABCDE" is too short. "a    b" is long enough with six characters but
  // collapses to "a b", three, and is dropped. The run that reaches the end of the file is neither
  // collapsed nor trimmed. The `s` suffix is needed where the bytes include NUL, since a plain
  // literal would end there.
  const std::vector<Case> cases = {
      {"empty file: the text reader", "empty.doc", "", {"T:empty"}},
      {"the bare signature: a cut-off container", "sig.doc", "PK\x03\x04",
       {"ERROR Document processing error: Failed to parse document container: Not a zip archive"}},
      {"markup after blanks", "page.doc", "  \n<html><body><p>Hello</p>\n<p>World</p>\n<br/></body></html>",
       {"T:page", "P:Hello", "P:World"}},
      {"a byte-order mark before markup is text", "bom.doc", "\xEF\xBB\xBF<p>x</p>", {"T:bom", "P:\xEF\xBB\xBF<p>x</p>"}},
      {"a run of five is dropped", "r1.doc", "\0ABCDE\0\xFF"s, {"T:r1"}},
      {"a run of six or more is collapsed", "r2.doc", "\0Hello   world\0\xFF"s, {"T:r2", "P:Hello world"}},
      {"blanks only collapse to nothing", "r3.doc", "\0      \0\xFF"s, {"T:r3"}},
      {"three characters after collapsing are not enough", "r4.doc", "\0a    b\0\xFF"s, {"T:r4"}},
      {"the last run is kept as it stands", "r5.doc", "\xFF\0  Hi  there"s, {"T:r5", "P:  Hi  there"}},
      {"plain text", "plain.xls", "a\n\nb", {"T:plain", "P:a", "P:b"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(blocks_of(documents::read_generic_document(file(c.name, c.bytes))), c.blocks) << c.label;
  }
  EXPECT_EQ(error_of(documents::read_generic_document(dir_ / "absent.doc")),
            "I/O error: Failed to read document: No such file or directory (os error 2)");
}

TEST_F(OfficeReaders, GenericReaderContainersAndRtf) {
  // A Word document, a workbook and an OpenDocument text under legacy names.
  const auto doc = zip("report.doc", {{"word/document.xml", docx_body("<w:p><w:r><w:t>Word</w:t></w:r></w:p>")}});
  EXPECT_EQ(blocks_of(documents::read_generic_document(doc)), (std::vector<std::string>{"T:report", "P:Word"}));
  const auto xls = zip("sheet.xls", {{"xl/workbook.xml", "<workbook/>"}, {"xl/worksheets/sheet1.xml", "<row><c r=\"A1\"><v>5</v></c></row>"}});
  EXPECT_EQ(blocks_of(documents::read_generic_document(xls)), (std::vector<std::string>{"T:sheet", "TABLE[5|]"}));
  const auto odt = zip("letter.doc", {{"mimetype", "application/vnd.oasis.opendocument.text", true},
                                      {"content.xml", odf_content("<text:p>Dear reader</text:p>")}});
  EXPECT_EQ(blocks_of(documents::read_generic_document(odt)), (std::vector<std::string>{"T:letter", "P:Dear reader"}));

  // A damaged ZIP is tried by all three, then refused: its bytes are not the text; a ZIP none
  // of the office containers takes is refused too; a presentation goes to its reader.
  make_zip(dir_ / "whole.zip", {{"word/document.xml", docx_body("<w:p><w:r><w:t>Recovered text here</w:t></w:r></w:p>"), true}});
  const std::string whole = qrv_test::read_file(dir_ / "whole.zip");
  // 40 bytes off the end take away the closing record, and the added 0xFF makes the file invalid
  // as UTF-8 text too.
  EXPECT_EQ(error_of(documents::read_generic_document(file("damaged.doc", whole.substr(0, whole.size() - 40) + "\xFF"))),
            "Document processing error: Failed to parse document container: Not a zip archive");
  // A sound archive with no part that any of the readers knows gets a message of its own,
  // different from the one for a container that cannot be opened.
  EXPECT_EQ(error_of(documents::read_generic_document(zip("photos.doc", {{"bin", "\xFF\xFE", true}}))),
            "Document processing error: Failed to parse document container: no document part in the archive");
  const auto other = zip("other.ppt", {{"ppt/slides/slide1.xml", "<a:t>Slide text</a:t>", true}, {"bin", "\xFF\xFE", true}});
  EXPECT_EQ(blocks_of(documents::read_generic_document(other)),
            (std::vector<std::string>{"T:other", "H1:Slide 1", "P:Slide text"}));

  // RTF by its signature, whatever the extension; its failure is the answer.
  EXPECT_EQ(blocks_of(documents::read_generic_document(file("memo.doc", "{\\rtf1\\ansi Hello\\par \nWorld}"))),
            (std::vector<std::string>{"T:memo", "P:Hello", "P:World"}));
  // Bytes in the ANSI code page (here a raw one): text, not a failure.
  EXPECT_EQ(blocks_of(documents::read_generic_document(file("bad.doc", "{\\rtf1 caf\xE9}"))),
            (std::vector<std::string>{"T:bad", "P:caf\u00E9"}));
}

// ---- OpenDocument

TEST_F(OfficeReaders, OdfParagraphsWhereverTheyStand) {
  struct Case {
    std::string body;
    std::vector<std::string> blocks;
  };
  // A heading takes its level from the outline-level attribute and defaults to 1 without it. Empty
  // and blank paragraphs or headings give no block. Text inside fields such as the page number is
  // kept. Paragraphs in lists and table cells come out as ordinary paragraphs in document order,
  // so no table block is built here. The last case leaves an element open and is refused as
  // damaged.
  const std::vector<Case> cases = {
      {"<text:p text:style-name=\"P1\">Hello <text:span>World</text:span></text:p>", {"T:doc", "P:Hello World"}},
      {"<text:h text:outline-level=\"1\">Only a heading</text:h>", {"T:doc", "H1:Only a heading"}},
      {"<text:h text:style-name=\"H\" text:outline-level=\"3\">Deep</text:h><text:h>No level</text:h>"
       "<text:p>Body</text:p><text:h text:outline-level=\"2\"></text:h>",
       {"T:doc", "H3:Deep", "H1:No level", "P:Body"}},
      {"<text:p>Page <text:page-number>3</text:page-number> of <text:page-count>9</text:page-count></text:p>"
       "<text:hidden-paragraph/><text:p>next</text:p>",
       {"T:doc", "P:Page 3 of 9", "P:next"}},
      {"<text:list><text:list-item><text:p>item &amp; more</text:p></text:list-item></text:list><text:p/><text:p>  </text:p>",
       {"T:doc", "P:item & more"}},
      {"<table:table-row><table:table-cell><text:p>a1</text:p></table:table-cell><table:table-cell><text:p>b1</text:p>"
       "</table:table-cell></table:table-row><table:table-row><table:table-cell><text:p>a2</text:p></table:table-cell></table:table-row>",
       {"T:doc", "P:a1", "P:b1", "P:a2"}},
      {"<text:p>unclosed", {"ERROR Document processing error: Damaged document part: content.xml"}},
  };
  for (const Case& c : cases) {
    const auto path = zip("doc.odt", {{"mimetype", "application/vnd.oasis.opendocument.text", true}, {"content.xml", odf_content(c.body)}});
    EXPECT_EQ(blocks_of(documents::read_odf_document(path)), c.blocks) << c.body;
  }
}

TEST_F(OfficeReaders, OdfWithoutContentGoesToTheGenericReader) {
  // The count 22 covers four leading bytes, a NUL, the 16 letters of the text and a closing NUL.
  // It is no ZIP, so the generic reader looks for readable runs and finds the one of 16
  // characters.
  EXPECT_EQ(blocks_of(documents::read_odf_document(file("legacy.odt", std::string("\xD0\xCF\x11\xE0\0Some legacy text\0", 22)))),
            (std::vector<std::string>{"T:legacy", "P:Some legacy text"}));
  const auto no_content = zip("notes.odt", {{"mimetype", "application/vnd.oasis.opendocument.text", true}, {"styles.xml", "<x/>", true}});
  // A package without its content, or whose content cannot be opened, or is no UTF-8, is
  // refused, never read for its stored bytes.
  EXPECT_EQ(error_of(documents::read_odf_document(no_content)),
            "Document processing error: Failed to parse document container: no document part in the archive");
  // The content is stored, so the word "hidden" can be found in the raw file. The reader must
  // report the part as damaged and not fall back to those bytes.
  const auto unopenable = zip("locked.odt", {{"content.xml", "<text:p>hidden</text:p>", true}});
  set_method(unopenable, "content.xml", 7);
  EXPECT_EQ(error_of(documents::read_odf_document(unopenable)), "Document processing error: Damaged document part: content.xml");
  EXPECT_EQ(error_of(documents::read_odf_document(zip("latin1.odt", {{"content.xml", odf_content("<text:p>caf\xE9</text:p>")}}))),
            "Document processing error: Document part is not valid text: content.xml");
  EXPECT_EQ(error_of(documents::read_odf_document(dir_ / "absent.odt")),
            "I/O error: Failed to open OpenDocument file: No such file or directory (os error 2)");
}

// ---- CSV

TEST_F(OfficeReaders, CsvTables) {
  struct Case {
    std::string label;
    std::string name;
    std::string bytes;
    std::string table;
  };
  // The first record gives the headers, and later rows keep their own length: "a", "b,c" and "d"
  // stand under two headers without padding or error. A line break inside quotes belongs to the
  // field. The choice of encoding is made record by record, so one bad line is read as
  // Windows-1252 while its neighbours stay UTF-8. Just the comma separates, even in a .tsv file.
  // An empty file still has a table, with no columns.
  const std::vector<Case> cases = {
      {"header only", "h.csv", "name,age\n", "TABLE[name|age|]"},
      {"quoted fields and ragged rows", "q.csv", "x,y\na,\"b,c\",d\n\"say \"\"hi\"\"\",\" keep \"\n",
       "TABLE[x|y|][a|b,c|d|][say \"hi\"| keep |]"},
      {"line ends of every kind, empty lines skipped", "e.csv", "h\r\n1\r2\n\n3\r\n\r\n\"multi\nline\"", "TABLE[h|][1|][2|][3|][multi\nline|]"},
      {"fields are not trimmed, empty fields kept", "t.csv", " a , b ,\n,,", "TABLE[ a | b ||][|||]"},
      {"tabs are no separator", "tabs.tsv", "name\tage\nann\t7\n", "TABLE[name\tage|][ann\t7|]"},
      {"a record that is no UTF-8 is read as Windows-1252", "u.csv", "h\nok\nbad\xFF \x80\nok2",
       "TABLE[h|][ok|][bad\u00FF \u20AC|][ok2|]"},
      {"so is a header", "uh.csv", "caf\xE9\nrow", "TABLE[caf\u00E9|][row|]"},
      {"a byte-order mark is not part of the header", "bom.csv", "\xEF\xBB\xBFid\n1", "TABLE[id|][1|]"},
      {"empty file", "empty.csv", "", "TABLE[]"},
  };
  for (const Case& c : cases) {
    const auto model = documents::read_csv_document(file(c.name, c.bytes));
    // The title is expected to be the file name without its extension, so each case needs nothing
    // more than its table.
    const std::string stem = fs::path(c.name).stem().string();
    EXPECT_EQ(blocks_of(model), (std::vector<std::string>{"T:" + stem, c.table})) << c.label;
  }
  EXPECT_EQ(error_of(documents::read_csv_document(dir_ / "absent.csv")),
            "Document processing error: Failed to open CSV: No such file or directory (os error 2)");
}

// Declared ahead of its definition further down, because the next test already needs it.
bool have_program(const std::string& name);

TEST_F(OfficeReaders, CsvKeepsEveryRecord) {
  std::string bytes = "n,text\n";
  for (int index = 1; index <= 100000; ++index) {
    // Record 10 holds a byte that is not UTF-8, far from both ends, so a reader that stopped there
    // or skipped the record would be caught by the count or by the row itself.
    bytes += std::to_string(index) + (index == 10 ? ",caf\xE9\n" : ",row\n");
  }
  const auto model = documents::read_csv_document(file("big.csv", bytes));
  ASSERT_TRUE(model) << model.error().message();
  const auto* table = table_of(*model);
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->rows.size(), 100000u);
  EXPECT_EQ(table->rows.front(), (std::vector<std::string>{"1", "row"}));
  // Index 9 is record 10, because the header line is kept apart from the rows.
  EXPECT_EQ(table->rows[9], (std::vector<std::string>{"10", "caf\u00E9"}));
  EXPECT_EQ(table->rows.back(), (std::vector<std::string>{"100000", "row"}));

  // Converted to XLSX, every row is there for another reader (python's zipfile and XML parser).
  if (!have_program("python3")) GTEST_SKIP() << "python3 is not installed (scripts/setup installs it)";
  // The last two arguments are the format to write followed by the format to read. On success the
  // result holds the path of the written file, which is passed to the script below.
  const auto written = documents::write_native_document((dir_ / "big.csv").string(), (dir_ / "big.xlsx").string(), "xlsx", "csv");
  ASSERT_TRUE(written) << written.error().message();
  const auto counted = corvane::platform::process::run(
      {"python3", "-c",
       "import sys, zipfile, xml.etree.ElementTree as ET\n"
       "sheet = ET.fromstring(zipfile.ZipFile(sys.argv[1]).read('xl/worksheets/sheet1.xml'))\n"
       "rows = [r for r in sheet.iter() if r.tag.endswith('}row') or r.tag == 'row']\n"
       "print(len(rows), ' '.join(rows[-1].itertext()))\n",
       *written});
  ASSERT_EQ(counted.exit_code, 0) << counted.stderr_text;
  // 100,000 records and the header row make 100,001. The script prints the texts found within the
  // last row, so this also relies on the writer putting strings directly into the sheet and not
  // into a shared table.
  EXPECT_EQ(counted.stdout_text, "100001 100000 row\n");
}

// ---- RTF

TEST_F(OfficeReaders, RtfControlWordsAndParagraphs) {
  struct Case {
    std::string content;
    std::vector<std::string> blocks;
  };
  const std::vector<Case> cases = {
      // A control word takes one blank as its delimiter, and only that.
      {"{\\rtf1\\ansi Hello\\par World}", {"T:memo", "P:Hello", "P:World"}},
      {"Hello\\par \nWorld", {"T:memo", "P:Hello", "P:World"}},
      {"Hello\\par\nWorld", {"T:memo", "P:Hello", "P:World"}},
      {"{\\rtf1 \\b bold\\b0  done\\i1x\\i0}", {"T:memo", "P:bold donex"}},
      // Tables of fonts, colours and styles, metadata and \* destinations are no text.
      {"{\\rtf1{\\fonttbl{\\f0 Arial;}{\\f1\\fswiss Helvetica;}}{\\colortbl;\\red0\\green0\\blue255;}"
       "{\\stylesheet{\\s1 heading 1;}}{\\info{\\title Secret title}{\\author Ann}}{\\*\\generator Writer;}"
       "{\\*\\unknowndest hidden}\n\\f0\\fs24 Body text\r\n}",
       {"T:memo", "P:Body text"}},
      // Symbols, escapes and special characters.
      {"{\\rtf1 a\\{b\\}c\\\\d\\~e\\emdash f\\ldblquote g\\rdblquote\\tab h\\line i}",
       {"T:memo", "P:a{b}c\\d\u00A0e\u2014f\u201Cg\u201D\th\ni"}},
      // \'hh in the document's code page: 1252 by default, 1251 declared.
      {"{\\rtf1\\ansi caf\\'e9 \\'80}", {"T:memo", "P:caf\u00E9 \u20AC"}},
      {"{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2}", {"T:memo", "P:\u041F\u0440\u0438\u0432\u0435\u0442"}},
      // A font's charset decides over the document's: GBK (134) and Hebrew (177).
      {"{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Arial;}{\\f1\\fcharset134 SimSun;}{\\f2\\fcharset177 David;}}"
       "\\f1\\'d6\\'d0\\'ce\\'c4\\f0  and \\f2\\'f9\\'ec\\'e5\\'ed\\par}",
       {"T:memo", "P:\u4E2D\u6587 and \u05E9\u05DC\u05D5\u05DD"}},
      // \uN with its fallback skipped (\ucN of them), negative values and surrogate pairs.
      {"{\\rtf1 caf\\u233?s \\uc2\\u8364\\'80\\'80!\\uc1 \\u-10179?\\u-8704?}", {"T:memo", "P:caf\u00E9s \u20AC!\U0001F600"}},
      {"{\\rtf1 \\u1488\\'3f\\u1489?}", {"T:memo", "P:\u05D0\u05D1"}},
      // Raw UTF-8 in a file that is valid UTF-8.
      {"caf\xC3\xA9 \\u233?x", {"T:memo", "P:caf\u00E9 \u00E9x"}},
      // Broken groups: a stray closing brace, groups never closed, a cut control word.
      {"{\\rtf1 one}} two{{{\\b three\\par four\\", {"T:memo", "P:one twothree", "P:four"}},
      {"{\\rtf1 \\bin4 {}\\x tail}", {"T:memo", "P:tail"}},
      {"{\\rtf1 \\'zz bad\\'4", {"T:memo", "P:zz bad4"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(blocks_of(documents::read_rtf_document(file("memo.rtf", c.content))), c.blocks) << c.content;
  }
  // A file that is not UTF-8 is read in its code page, never refused.
  EXPECT_EQ(blocks_of(documents::read_rtf_document(file("raw.rtf", "{\\rtf1 caf\xE9}"))),
            (std::vector<std::string>{"T:raw", "P:caf\u00E9"}));
  // Deep nesting is bounded and still gives the text.
  EXPECT_EQ(blocks_of(documents::read_rtf_document(file("deep.rtf", "{\\rtf1 " + std::string(100000, '{') + "deep" +
                                                                     std::string(100000, '}') + "}"))),
            (std::vector<std::string>{"T:deep", "P:deep"}));
}

// ---- Presentations and HTML

TEST_F(OfficeReaders, PptxSlidesByNumber) {
  // All the text of a slide goes into one paragraph with its white space collapsed: the blanks
  // around "results" shrink and the table cell's text follows on the same line.
  const std::string slide1 =
      "<p:sld><p:cSld><p:spTree><p:sp><p:txBody><a:bodyPr/><a:p><a:r><a:rPr lang=\"en\"/><a:t>Q1 &amp; Q2</a:t></a:r>"
      "<a:r><a:t>  results </a:t></a:r><a:r><a:t> </a:t></a:r></a:p></p:txBody></p:sp>"
      "<a:tbl><a:tr><a:tc><a:txBody><a:p><a:r><a:t>cell</a:t></a:r></a:p></a:txBody></a:tc></a:tr></a:tbl></p:spTree></p:cSld></p:sld>";
  // Without relationships the slides are looked up by number from 1 until one is missing. There is
  // no slide3.xml, so slide4.xml is not reached. The second slide has no text but still gets its
  // heading, which keeps the numbering right.
  const auto path = zip("deck.pptx", {{"ppt/slides/slide1.xml", slide1},
                                      {"ppt/slides/slide2.xml", "<p:sld><p:pic/></p:sld>"},
                                      {"ppt/slides/slide4.xml", "<a:t>never read</a:t>"},
                                      {"ppt/presentation.xml", "<p:presentation/>"}});
  EXPECT_EQ(blocks_of(documents::read_pptx_document(path)),
            (std::vector<std::string>{"T:deck", "H1:Slide 1", "P:Q1 & Q2 results cell", "H1:Slide 2"}));
  const auto latin1 = zip("latin1.pptx", {{"ppt/slides/slide1.xml", "<a:t>caf\xE9</a:t>"}, {"ppt/slides/slide2.xml", "<a:t>ok</a:t>"}});
  EXPECT_EQ(error_of(documents::read_pptx_document(latin1)),
            "Document processing error: Document part is not valid text: ppt/slides/slide1.xml");
  // A slide that cannot be opened is damage, not the end of the presentation.
  const auto locked = zip("locked.pptx", {{"ppt/slides/slide1.xml", "<a:t>one</a:t>"}, {"ppt/slides/slide2.xml", "<a:t>two</a:t>"},
                                          {"ppt/slides/slide3.xml", "<a:t>three</a:t>"}});
  // Slide 2 is present but cannot be opened. Treating that like a missing slide would end the loop
  // and silently lose slides 2 and 3.
  set_method(locked, "ppt/slides/slide2.xml", 7);
  EXPECT_EQ(error_of(documents::read_pptx_document(locked)),
            "Document processing error: Damaged document part: ppt/slides/slide2.xml");
  // A package without slides is a valid, empty presentation and gives the title alone.
  EXPECT_EQ(blocks_of(documents::read_pptx_document(zip("empty.pptx", {{"ppt/presentation.xml", "<x/>"}}))),
            (std::vector<std::string>{"T:empty"}));
  // No ZIP container: the generic reader; a damaged package the same; a bomb is refused.
  EXPECT_EQ(blocks_of(documents::read_pptx_document(file("notes.pptx", "Just notes"))),
            (std::vector<std::string>{"T:notes", "P:Just notes"}));
  const auto bomb = zip("bomb.pptx", {{"ppt/slides/slide1.xml", "<a:t>x</a:t>"}});
  set_declared_size(bomb, "ppt/slides/slide1.xml", 300u << 20);
  EXPECT_EQ(error_of(documents::read_pptx_document(bomb)),
            "Document processing error: Document part too large: ppt/slides/slide1.xml");
  EXPECT_EQ(error_of(documents::read_pptx_document(dir_ / "absent.pptx")),
            "I/O error: Failed to open PPTX file: No such file or directory (os error 2)");
}

TEST_F(OfficeReaders, HtmlEveryTagEndsAParagraph) {
  struct Case {
    std::string content;
    std::vector<std::string> blocks;
  };
  // Any tag ends a paragraph, even an inline one such as b, while line breaks in the text merely
  // collapse to a blank. Script and style contents are skipped in any letter case, but an element
  // whose name merely starts with "script" is kept. Entities are decoded once. Unknown ones and
  // those without a semicolon stay as written, and numbers that are no valid character (0, a
  // surrogate, beyond the Unicode range) become U+FFFD. An unclosed tag swallows the rest.
  const std::vector<Case> cases = {
      {"<html><body><p>Hello <b>big</b> world</p></body></html>", {"T:page", "P:Hello", "P:big", "P:world"}},
      {"<p>First</p>\n  Goodbye  \n  there", {"T:page", "P:First", "P:Goodbye there"}},
      {"<p>a &amp; b</p><script>if (a < b) x();</script><STYLE type=x>p { color: red }</STYLE><!-- a > b -->",
       {"T:page", "P:a & b"}},
      {"<p>caf&eacute; &#233; &#xE9; &#X4E2D; &#1488;&apos;&quot;&lt;&gt; &nbsp;x &hellip; &#128512;</p>",
       {"T:page", "P:caf\u00E9 \u00E9 \u00E9 \u4E2D \u05D0'\"<> x \u2026 \U0001F600"}},
      {"<p>&unknown; &amp &#; &#0; &#xD800; &#99999999; AT&T</p>",
       {"T:page", "P:&unknown; &amp &#; \uFFFD \uFFFD \uFFFD AT&T"}},
      {"<p>&amp;lt;</p><scripting>kept</scripting><script src=x></script>after", {"T:page", "P:&lt;", "P:kept", "P:after"}},
      {"no markup at all", {"T:page", "P:no markup at all"}},
      {"<p unclosed", {"T:page"}},
      {"", {"T:page"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(blocks_of(documents::read_html_document(file("page.html", c.content))), c.blocks) << c.content;
  }
  // A page in a legacy code page is read as Windows-1252.
  EXPECT_EQ(blocks_of(documents::read_html_document(file("legacy.html", "<p>caf\xE9 \x93q\x94</p>"))),
            (std::vector<std::string>{"T:legacy", "P:caf\u00E9 \u201Cq\u201D"}));
}

// ---- Files made by other programs

// Outside programs run with their home and XDG folders in the test's folder: they never see
// or touch the user's own settings.
corvane::platform::process::RunOptions private_home(const fs::path& folder) {
  corvane::platform::process::RunOptions options;
  // Besides HOME the XDG variables are set, because a program that finds them in the inherited
  // environment would prefer them to the defaults under HOME.
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"}) {
    options.environment.emplace_back(name, folder.string());
  }
  // An outside program that hangs is bounded by this limit, so it cannot hold up the test run for
  // good.
  options.time_limit = std::chrono::seconds(120);
  return options;
}

// `command -v` is built into the shell, hence the `sh -c`. The name is pasted into the command
// unquoted, so callers must pass plain program names.
bool have_program(const std::string& name) {
  const auto result = corvane::platform::process::run({"sh", "-c", "command -v " + name});
  return result.started && result.exit_code == 0;
}

TEST_F(OfficeReaders, FilesMadeByPandoc) {
  if (!have_program("pandoc")) GTEST_SKIP() << "pandoc is not installed (scripts/setup installs it)";
  const fs::path source = file("source.md", "# Report\n\nFirst paragraph with **bold** text.\n\n## Part two\n\nSecond & last.\n");
  for (const std::string format : {"docx", "odt", "epub"}) {
    // The title is set explicitly so that pandoc has one to write, and the docx reading below can
    // expect it as a block of its own.
    const auto made = corvane::platform::process::run(
        {"pandoc", source.string(), "--metadata", "title=Made", "-o", (dir_ / ("made." + format)).string()},
        private_home(dir_.path()));
    ASSERT_EQ(made.exit_code, 0) << made.stdout_text << made.stderr_text;
  }
  const auto docx = blocks_of(documents::read_docx_document(dir_ / "made.docx"));
  // The document title and both heading levels all come out as level 2, in line with
  // DocxParagraphsAndHeadings. "T:made" is from the file name, while "H2:Made" is the title pandoc
  // wrote.
  EXPECT_EQ(docx, (std::vector<std::string>{"T:made", "H2:Made", "H2:Report", "P:First paragraph with bold text.", "H2:Part two",
                                             "P:Second & last."}));
  // OpenDocument headings keep their levels.
  const auto odt = blocks_of(documents::read_odf_document(dir_ / "made.odt"));
  // Just the last four blocks are compared, since what precedes the body, such as the title, is up
  // to pandoc's template.
  EXPECT_EQ(std::vector<std::string>(odt.end() - 4, odt.end()),
            (std::vector<std::string>{"H1:Report", "P:First paragraph with bold text.", "H2:Part two", "P:Second & last."}));
  const auto epub = documents::read_epub_document(dir_ / "made.epub");
  ASSERT_TRUE(epub) << epub.error().message();
  bool chapter = false;
  for (const auto& item : epub->blocks) {
    if (const auto* paragraph = std::get_if<block::Paragraph>(&item)) {
      // A chapter file becomes one paragraph with its headings run into the text, so the whole
      // body is searched for as a single string. It is looked for in all paragraphs because the
      // book may have other pages, such as a title page.
      chapter |= paragraph->text.find("Report First paragraph with bold text. Part two Second & last.") != std::string::npos;
    }
  }
  EXPECT_TRUE(chapter) << ::testing::PrintToString(blocks_of(epub));
}

TEST_F(OfficeReaders, FilesMadeByLibreOffice) {
  if (!have_program("soffice")) GTEST_SKIP() << "soffice is not installed (scripts/setup installs it)";
  file("people.csv", "name,age\nann,7\n\"Smith, J\",42\n");
  // One start of soffice for the run, with a profile of its own so that parallel tests do not
  // share one. OpenDocument files come from pandoc above; this is the workbook.
  const std::string profile = "-env:UserInstallation=file://" + (dir_ / "profile").string();
  const auto options = private_home(dir_.path());
  const auto made = corvane::platform::process::run(
      {"soffice", profile, "--headless", "--convert-to", "xlsx", "--outdir", dir_.path().string(), (dir_ / "people.csv").string()},
      options);
  ASSERT_EQ(made.exit_code, 0) << made.stdout_text << made.stderr_text;
  // The workbook has one sheet, and its name is not shown; sheet headings appear in the test with
  // two sheets. Numbers come back as the text "7" and "42", and the quoted comma stays inside its
  // cell.
  EXPECT_EQ(blocks_of(documents::read_xlsx_document(dir_ / "people.xlsx")),
            (std::vector<std::string>{"T:people", "TABLE[name|age|][ann|7|][Smith, J|42|]"}));
}

// Text in five scripts through sources that pandoc and LibreOffice make: every reader keeps
// it, ODT headings stay headings, and no font table, style sheet or script shows as text.
TEST_F(OfficeReaders, ScriptsSurviveSourcesMadeByPandocAndLibreOffice) {
  if (!have_program("pandoc") || !have_program("soffice")) {
    GTEST_SKIP() << "pandoc or soffice is not installed (scripts/setup installs them)";
  }
  // Latin, accented Latin, Chinese, Hebrew and Arabic. Together they do not fit any single-byte
  // code page, so a reader that falls back to one would lose at least one of the lines.
  const std::vector<std::string> lines = {
      "The quick brown fox & friends",           "Les \u00E9l\u00E8ves \u00E0 Paris ont r\u00E9ussi",
      "\u4E2D\u6587\u6587\u672C\u6D4B\u8BD5",    "\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD",
      "\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645"};
  std::string markdown = "# Languages\n\n";
  for (const auto& line : lines) markdown += line + "\n\n";
  markdown += "## \u00C9pilogue\n\nFin.\n";
  const fs::path source = file("langs.md", markdown);
  const auto options = private_home(dir_.path());
  // The -s option asks pandoc for complete documents with their headers, which is what puts style
  // information into the RTF and HTML files for the readers to leave out. The docx is also the
  // input for LibreOffice below, so this loop has to come first.
  for (const std::string format : {"rtf", "odt", "html", "epub", "docx"}) {
    const auto made = corvane::platform::process::run(
        {"pandoc", "-s", source.string(), "--metadata", "title=Langs", "-o", (dir_ / ("pandoc." + format)).string()}, options);
    ASSERT_EQ(made.exit_code, 0) << format << ": " << made.stderr_text;
  }
  const std::string profile = "-env:UserInstallation=file://" + (dir_ / "profile").string();
  for (const std::string format : {"rtf", "odt", "html", "epub"}) {
    // soffice names its output after the input, so pandoc.docx would become pandoc.rtf and
    // overwrite the file pandoc made. It therefore writes to a folder of its own, and the result
    // is moved out under the name lo.
    const auto made = corvane::platform::process::run({"soffice", profile, "--headless", "--norestore", "--convert-to", format,
                                                       "--outdir", (dir_ / "lo").string(), (dir_ / "pandoc.docx").string()},
                                                      options);
    ASSERT_EQ(made.exit_code, 0) << format << ": " << made.stdout_text << made.stderr_text;
    // This form of rename throws when the file is missing, so a conversion that ends with code 0
    // but writes nothing still fails the test.
    fs::rename(dir_ / "lo" / ("pandoc." + format), dir_ / ("lo." + format));
  }
  // Font names, style properties, braces and RTF escapes that would show up if a header leaked
  // into the text. None of them occurs in the source text, so if the sample lines change, they
  // must stay free of these strings.
  const std::vector<std::string> not_text = {"Times New Roman", "Liberation", "DejaVu", "Arial", "font-family",
                                             "margin", "{", "}", "\\u", "\\'"};
  for (const std::string name : {"pandoc.rtf", "lo.rtf", "pandoc.odt", "lo.odt", "pandoc.html", "lo.html", "pandoc.epub",
                                 "lo.epub"}) {
    SCOPED_TRACE(name);
    const std::string extension = fs::path(name).extension().string().substr(1);
    // Goes through the function that picks a reader by extension, without the leading dot, so that
    // choice is tested along with the readers.
    const auto model = documents::load_document_model((dir_ / name).string(), extension);
    ASSERT_TRUE(model) << model.error().message();
    const auto blocks = blocks_of(model);
    std::string all;
    for (const auto& item : blocks) all += item + "\n";
    for (const auto& line : lines) EXPECT_NE(all.find(line), std::string::npos) << line << " in:\n" << all;
    EXPECT_NE(all.find("\u00C9pilogue"), std::string::npos) << all;
    for (const auto& word : not_text) EXPECT_EQ(all.find(word), std::string::npos) << word << " in:\n" << all;
    // Heading levels are checked for odt alone; for the other formats the test asks just that the
    // words are present.
    if (extension == "odt") {
      EXPECT_NE(std::find(blocks.begin(), blocks.end(), "H1:Languages"), blocks.end()) << all;
      EXPECT_NE(std::find(blocks.begin(), blocks.end(), "H2:\u00C9pilogue"), blocks.end()) << all;
    }
  }
  // The peers themselves read the same texts from LibreOffice's files.
  for (const std::string name : {"lo.odt", "lo.html", "lo.epub"}) {
    SCOPED_TRACE(name);
    // Wrapping is turned off because a sample line broken across two output lines would not be
    // found.
    const auto shown = corvane::platform::process::run({"pandoc", "-t", "plain", "--wrap=none", (dir_ / name).string()}, options);
    ASSERT_EQ(shown.exit_code, 0) << shown.stderr_text;
    for (const auto& line : lines) EXPECT_NE(shown.stdout_text.find(line), std::string::npos) << line;
  }
}

// ---- Package structure: parts found through relationships, every sheet and slide in order

constexpr const char* kOfficeDocumentRel =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";

// Builds a relationships part from triples of id, type and target, in that order. The values are
// inserted unescaped, so they must not contain quotes or ampersands.
std::string rels(const std::vector<std::array<std::string, 3>>& entries) {
  std::string xml = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (const auto& [id, type, target] : entries) {
    xml += "<Relationship Id=\"" + id + "\" Type=\"" + type + "\" Target=\"" + target + "\"/>";
  }
  return xml + "</Relationships>";
}

TEST_F(OfficeReaders, XlsxEverySheetInWorkbookOrderWithCellsAtTheirColumns) {
  const std::string sheet_rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
  // The order of the sheets comes from the workbook: Fruit refers to rId7 and Notes to rId3,
  // although rId3 is listed first and Notes has the lower sheetId. One target is relative to the
  // folder xl and the other starts at the package root. The shared strings have an unusual file
  // name and can be found just through their relationship.
  const auto path = zip(
      "book.xlsx",
      {{"_rels/.rels", rels({{{"rId1", kOfficeDocumentRel, "xl/workbook.xml"}}})},
       {"xl/workbook.xml",
        "<workbook xmlns:r=\"r\"><sheets><sheet name=\"Fruit\" sheetId=\"2\" r:id=\"rId7\"/>"
        "<sheet name=\"Notes\" sheetId=\"1\" r:id=\"rId3\"/></sheets></workbook>"},
       {"xl/_rels/workbook.xml.rels",
        rels({{{"rId3", sheet_rel, "worksheets/sheet1.xml"}},
              {{"rId7", sheet_rel, "/xl/worksheets/other.xml"}},
              {{"rId9", "http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings",
                "strings.xml"}}})},
       {"xl/strings.xml", "<sst><si><t>apple</t></si><si><r><t>no</t></r><r><t>te</t></r></si></sst>"},
       {"xl/worksheets/other.xml",
        "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"C1\" t=\"s\"><v>1</v></c></row>"
        "<row r=\"2\"><c r=\"B2\"><v>3</v></c><c r=\"C2\" t=\"inlineStr\"><is><t>inline</t></is></c></row>"
        "<row r=\"3\"><c r=\"A3\" t=\"b\"><v>1</v></c><c r=\"B3\"/></row></sheetData></worksheet>"},
       {"xl/worksheets/sheet1.xml",
        "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"str\"><v>second sheet</v></c></row></sheetData></worksheet>"}});
  // Cells are placed by their reference: A1 and C1 leave an empty B, and row 2 begins with an
  // empty A. The boolean 1 reads as TRUE. The width of three also applies to the second sheet,
  // which holds a single cell, so padding goes by the widest row of the workbook.
  EXPECT_EQ(blocks_of(documents::read_xlsx_document(path)),
            (std::vector<std::string>{"T:book", "H2:Fruit", "TABLE[apple||note|][|3|inline|][TRUE|||]", "H2:Notes",
                                      "TABLE[second sheet|||]"}));
  // The first sheet's table keeps its columns on its way to CSV.
  auto written = documents::write_native_document(path.string(), (dir_ / "book.csv").string(), "csv", "xlsx");
  ASSERT_TRUE(written) << written.error().message();
  // Both tables follow one another in the single CSV file. The sheet names are left out, and the
  // padding shows as trailing commas.
  EXPECT_EQ(qrv_test::read_file(dir_ / "book.csv"), "apple,,note\n,3,inline\nTRUE,,\nsecond sheet,,\n");
}

TEST_F(OfficeReaders, PptxSlidesInPresentationOrder) {
  const std::string slide_rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/slide";
  // "text" and "s" stand in neighbouring runs and must join without a blank, giving "firsts",
  // while the line break element separates "next" with one.
  const auto slide = [](const std::string& text) {
    return "<p:sld><p:cSld><p:spTree><p:sp><p:txBody><a:p><a:r><a:t>" + text +
           "</a:t></a:r><a:r><a:t>s</a:t></a:r><a:br/><a:r><a:t>next</a:t></a:r></a:p></p:txBody></p:sp></p:spTree>"
           "</p:cSld></p:sld>";
  };
  // The presentation lists rId4 before rId2, which makes slide5.xml the first slide and slide1.xml
  // the second. The headings count positions in the presentation, not the numbers in the file
  // names.
  const auto path = zip(
      "deck.pptx",
      {{"_rels/.rels", rels({{{"rId1", kOfficeDocumentRel, "ppt/presentation.xml"}}})},
       {"ppt/presentation.xml",
        "<p:presentation xmlns:r=\"r\"><p:sldIdLst><p:sldId id=\"256\" r:id=\"rId4\"/><p:sldId id=\"257\" r:id=\"rId2\"/>"
        "</p:sldIdLst></p:presentation>"},
       {"ppt/_rels/presentation.xml.rels",
        rels({{{"rId2", slide_rel, "slides/slide1.xml"}}, {{"rId4", slide_rel, "slides/slide5.xml"}}})},
       {"ppt/slides/slide1.xml", slide("second")},
       {"ppt/slides/slide5.xml", slide("first")}});
  EXPECT_EQ(blocks_of(documents::read_pptx_document(path)),
            (std::vector<std::string>{"T:deck", "H1:Slide 1", "P:firsts next", "H1:Slide 2", "P:seconds next"}));
}

TEST_F(OfficeReaders, DocxMainPartNotesBreaksReferencesAndEquations) {
  const std::string notes_rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  // Each paragraph covers one rule: a tab gives a blank and a line break a line feed; character
  // references are decoded; equation text is kept and a page break becomes a block of its own; of
  // the two versions of a text box one is read, so "boxed" appears once; deleted text and field
  // instructions are left out.
  const std::string body =
      "<w:p><w:r><w:t>alpha</w:t><w:tab/><w:t>beta</w:t><w:br/><w:t>gamma</w:t></w:r></w:p>"
      "<w:p><w:r><w:t>caf&#233; &#x263A;</w:t></w:r><w:r><w:footnoteReference w:id=\"1\"/></w:r></w:p>"
      "<w:p><m:oMath><m:r><m:t>x=1</m:t></m:r></m:oMath><w:r><w:br w:type=\"page\"/></w:r></w:p>"
      "<w:p><w:r><mc:AlternateContent><mc:Choice><w:drawing><w:txbxContent><w:p><w:r><w:t>boxed</w:t></w:r></w:p>"
      "</w:txbxContent></w:drawing></mc:Choice><mc:Fallback><w:pict><w:txbxContent><w:p><w:r><w:t>boxed</w:t></w:r>"
      "</w:p></w:txbxContent></w:pict></mc:Fallback></mc:AlternateContent></w:r></w:p>"
      "<w:p><w:r><w:delText>gone</w:delText><w:instrText>PAGE</w:instrText><w:t>last</w:t></w:r></w:p>";
  // Both notes parts have the same shape, so one builder serves them. The first item is the
  // separator that Word keeps among the notes; it has no text and must not yield a block.
  const auto notes = [](const std::string& root, const std::string& item, const std::string& text) {
    return "<w:" + root + "><w:" + item + " w:type=\"separator\" w:id=\"-1\"><w:p><w:r><w:separator/></w:r></w:p></w:" +
           item + "><w:" + item + " w:id=\"1\"><w:p><w:r><w:t>" + text + "</w:t></w:r></w:p></w:" + item + "></w:" +
           root + ">";
  };
  // The main part is called document2.xml, so it can be found just through the package
  // relationships, and its own relationships part is named after it. The notes are appended after
  // the body, footnotes first. The endnote is read although nothing in the body refers to it.
  const auto path =
      zip("report.docx", {{"_rels/.rels", rels({{{"rId1", kOfficeDocumentRel, "word/document2.xml"}}})},
                          {"word/document2.xml", docx_body(body)},
                          {"word/_rels/document2.xml.rels",
                           rels({{{"rId8", notes_rel + "footnotes", "footnotes.xml"}},
                                 {{"rId9", notes_rel + "endnotes", "endnotes.xml"}}})},
                          {"word/footnotes.xml", notes("footnotes", "footnote", "A footnote")},
                          {"word/endnotes.xml", notes("endnotes", "endnote", "An endnote")}});
  EXPECT_EQ(blocks_of(documents::read_docx_document(path)),
            (std::vector<std::string>{"T:report", "P:alpha beta\ngamma", "P:caf\u00E9 \u263A", "P:x=1", "BREAK", "P:boxed", "P:last",
                                      "P:A footnote", "P:An endnote"}));
}

TEST_F(OfficeReaders, OdtNotesKeepTheirParagraphAndSpansJoinWords) {
  // The note stands in the middle of a sentence. The sentence must stay whole as "Main text", with
  // the note as a paragraph after it and without its citation mark "1". A span inside a word adds
  // no blank, and the two blanks of the s element and the tab each end up as one.
  const auto path = zip(
      "notes.odt",
      {{"content.xml",
        odf_content("<text:p>Main<text:note text:note-class=\"footnote\"><text:note-citation>1</text:note-citation>"
                    "<text:note-body><text:p>The note</text:p></text:note-body></text:note> text</text:p>"
                    "<text:p>hal<text:span text:style-name=\"T1\">ves</text:span> and<text:s text:c=\"2\"/>more"
                    "<text:tab/>tabbed</text:p>")}});
  EXPECT_EQ(blocks_of(documents::read_odf_document(path)),
            (std::vector<std::string>{"T:notes", "P:Main text", "P:The note", "P:halves and more tabbed"}));
}

TEST_F(OfficeReaders, EpubChaptersInSpineOrder) {
  // The container leads to content.opf, whose spine puts item b before item a, the reverse of the
  // stored order. Links are relative to the folder of content.opf and percent-encoded, so
  // "text/ch%201.xhtml" has to find "OEBPS/text/ch 1.xhtml". The navigation page is in the
  // manifest but not in the spine and is left out.
  const auto path = zip(
      "book.epub",
      {{"mimetype", "application/epub+zip", true},
       {"META-INF/container.xml",
        "<container><rootfiles><rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
        "</rootfiles></container>"},
       {"OEBPS/content.opf",
        "<package><manifest><item id=\"a\" href=\"text/ch%201.xhtml\"/><item id=\"b\" href=\"text/ch2.xhtml\"/>"
        "<item id=\"nav\" href=\"nav.xhtml\"/></manifest><spine><itemref idref=\"b\"/><itemref idref=\"a\"/></spine></package>"},
       {"OEBPS/text/ch 1.xhtml", "<html><body><p>Later</p></body></html>"},
       {"OEBPS/nav.xhtml", "<html><body><p>Contents</p></body></html>"},
       {"OEBPS/text/ch2.xhtml", "<html><body><p>Earlier</p></body></html>"}});
  EXPECT_EQ(blocks_of(documents::read_epub_document(path)), (std::vector<std::string>{"T:book", "P:Earlier", "P:Later"}));
}

TEST_F(OfficeReaders, HtmlDeclaredCharsetHolds) {
  struct Case {
    std::string head;
    std::string body;  // bytes in the declared code page
    std::string expected;
  };
  // The declaration may be a charset attribute or part of a Content-Type line, in any letter case
  // and with either kind of quotes, and aliases such as cp1255 count. The same bytes read as
  // Windows-1252 would give accented Latin letters. The last case declares nothing and gets that
  // fallback.
  const std::vector<Case> cases{
      {"<meta charset=\"windows-1251\">", "\xCF\xF0\xE8\xE2\xE5\xF2", "P:\u041F\u0440\u0438\u0432\u0435\u0442"},
      {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1253\">", "\xE1\xE2\xE3",
       "P:\u03B1\u03B2\u03B3"},
      {"<META CHARSET='cp1255'>", "\xF9\xEC\xE5\xED", "P:\u05E9\u05DC\u05D5\u05DD"},
      {"<meta charset=\"utf-8\">", "caf\xC3\xA9", "P:caf\u00E9"},
      {"", "caf\xE9", "P:caf\u00E9"},
  };
  for (const Case& c : cases) {
    const auto path = file("page.html", "<html><head>" + c.head + "</head><body>" + c.body + "</body></html>");
    EXPECT_EQ(blocks_of(documents::read_html_document(path)), (std::vector<std::string>{"T:page", c.expected})) << c.head;
  }
}

// ---- Damaged packages are refused; UTF-16 parts are read

TEST_F(OfficeReaders, DamagedPackagesAreRefused) {
  // Keeping two thirds of the bytes removes the record at the end while the signature at the front
  // stays, so the file still looks like a ZIP but cannot be opened as one.
  const auto cut = [&](const std::string& name, const std::vector<Entry>& entries) {
    const fs::path path = zip(name, entries);
    const std::string bytes = qrv_test::read_file(path);
    qrv_test::write_file(path, bytes.substr(0, bytes.size() * 2 / 3));
    return path;
  };
  const std::string text(4000, 'w');
  struct Case {
    std::string label;
    corvane::CoreResult<DocumentModel> model;
  };
  std::vector<Case> cases;
  cases.push_back({"cut-off odt", documents::read_odf_document(cut("a.odt", {{"content.xml", odf_content("<text:p>" + text + "</text:p>")}}))});
  cases.push_back({"cut-off epub", documents::read_epub_document(cut("b.epub", {{"ch.xhtml", "<p>" + text + "</p>"}}))});
  cases.push_back({"cut-off pptx", documents::read_pptx_document(cut("c.pptx", {{"ppt/slides/slide1.xml", "<a:t>" + text + "</a:t>"}}))});
  cases.push_back({"cut-off xlsx", documents::read_xlsx_document(cut("d.xlsx", {{"xl/worksheets/sheet1.xml", "<x>" + text + "</x>"}}))});
  // A deflate stream with its middle overwritten: libzip lists the entry, inflating fails.
  const fs::path flipped = zip("e.docx", {{"word/document.xml", docx_body("<w:p><w:r><w:t>" + std::string(20000, 'q') + "x" +
                                                                          std::string(20000, 'z') + "</w:t></w:r></w:p>")}});
  std::string bytes = qrv_test::read_file(flipped);
  // The data starts after the 30-byte local header and the 17-byte name, at byte 47, so bytes 60
  // to 89 lie within the stream. The central directory stays whole, and the damage shows up only
  // when the part is inflated.
  for (std::size_t at = 60; at < 90; ++at) bytes[at] = static_cast<char>(0xFF);
  qrv_test::write_file(flipped, bytes);
  cases.push_back({"damaged deflate", documents::read_docx_document(flipped)});
  cases.push_back({"not well-formed", documents::read_docx_document(zip("f.docx", {{"word/document.xml", "<w:document><w:body><w:p>"}}))});
  cases.push_back({"not text", documents::read_docx_document(zip("g.docx", {{"word/document.xml", docx_body("<w:p><w:r><w:t>caf\xE9</w:t></w:r></w:p>")}}))});
  for (const Case& c : cases) {
    ASSERT_FALSE(c.model) << c.label << ": " << ::testing::PrintToString(blocks_of(c.model));
    // Damage must be reported as a document error, not as an I/O error, since the file itself
    // could be read.
    EXPECT_EQ(c.model.error().kind(), CoreError::Kind::Document) << c.label << ": " << c.model.error().message();
  }

  // UTF-16 parts, in both byte orders, are read as their text.
  const auto utf16 = [](const std::string& ascii, bool big_endian) {
    std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char c : ascii) {
      if (big_endian) out += '\0';
      out += c;
      if (!big_endian) out += '\0';
    }
    return out;
  };
  for (const bool big_endian : {false, true}) {
    // The text of the part still declares UTF-8 in its first line, so the byte-order mark has to
    // win over the declaration.
    const auto path = zip("wide.docx", {{"word/document.xml", utf16(docx_body("<w:p><w:r><w:t>wide</w:t></w:r></w:p>"), big_endian)}});
    EXPECT_EQ(blocks_of(documents::read_docx_document(path)), (std::vector<std::string>{"T:wide", "P:wide"})) << big_endian;
  }
}

// A part that inflates a thousand times its stored size is refused by what it really inflates
// to, and before any outside program is given the package, by what it declares.
TEST_F(OfficeReaders, OverExpandingPartsAreRefused) {
  // Deriving the length from kRatioFloorBytes keeps the part above that bound if the constant
  // changes. A run of one letter reaches about the highest ratio deflate can give.
  const auto path = zip("bomb.docx", {{"word/document.xml", docx_body(std::string(documents::kRatioFloorBytes + 4096, 'a'))}});
  EXPECT_EQ(error_of(documents::read_docx_document(path)), "Document processing error: Document part too large: word/document.xml");
  // This check works on the package alone, without a reader, and has to give the same message, so
  // the user sees no difference between the two ways a package is refused.
  const auto checked = documents::package::check_package_sizes(path.string());
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message(), "Document processing error: Document part too large: word/document.xml");
  // An ordinary part passes both.
  const auto plain = zip("plain.docx", {{"word/document.xml", docx_body("<w:p><w:r><w:t>x</w:t></w:r></w:p>")}});
  EXPECT_TRUE(documents::package::check_package_sizes(plain.string()));
  EXPECT_TRUE(documents::read_docx_document(plain));
}

// Under a read budget each part is cut at the budget and read for what it holds.
TEST_F(OfficeReaders, ReadBudgetCutsPartsInsteadOfFailing) {
  std::string body;
  for (int index = 0; index < 20000; ++index) body += "<w:p><w:r><w:t>word" + std::to_string(index) + "</w:t></w:r></w:p>";
  const auto path = zip("long.docx", {{"word/document.xml", docx_body(body)}});
  // A paragraph takes about 40 bytes of XML, so 4096 bytes hold roughly a hundred. The cut falls
  // inside the markup, which would count as damage in a full read, but here what came before it
  // must be returned.
  auto model = documents::load_document_start(path.string(), "docx", 4096);
  ASSERT_TRUE(model) << model.error().message();
  const auto blocks = blocks_of(model);
  // The bounds are wide so that small changes to the wrapper or to the way the cut is made do not
  // break the test.
  EXPECT_GT(blocks.size(), 10u);
  EXPECT_LT(blocks.size(), 200u);
  // Block 0 is the title, so the text of the document starts at index 1.
  EXPECT_EQ(blocks.at(1), "P:word0");
  // Without the budget the whole part is read.
  EXPECT_EQ(blocks_of(documents::load_document_model(path.string(), "docx")).size(), 20001u);
}

}  // namespace
