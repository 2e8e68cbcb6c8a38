// The built-in conversion's two tables (reader by source extension, writer by target), the
// PDF reader on PDFs made here with qpdf, and a round trip of two sources through every target
// and back through our own readers. No outside program runs here: the writers' own tests open
// their outputs in other programs.
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "core/documents/office.h"
#include "tests/unit/pdf_fixtures.h"
#include "tests/unit/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace documents = corvane::documents;
namespace block = corvane::documents::block;
using corvane::CoreError;
using documents::DocumentModel;

std::string describe(const documents::DocumentBlock& item) {
  if (const auto* title = std::get_if<block::Title>(&item)) return "T " + title->text;
  if (const auto* heading = std::get_if<block::Heading>(&item)) return "H" + std::to_string(heading->level) + " " + heading->text;
  if (const auto* paragraph = std::get_if<block::Paragraph>(&item)) return "P " + paragraph->text;
  if (std::holds_alternative<block::PageBreak>(item)) return "BREAK";
  const auto& table = std::get<block::Table>(item);
  std::string out = "TABLE";
  for (const auto& header : table.headers) out += " " + header;
  for (const auto& row : table.rows) {
    out += " /";
    for (const auto& cell : row) out += " " + cell;
  }
  return out;
}

std::vector<std::string> blocks_of(const corvane::CoreResult<DocumentModel>& model) {
  if (!model) return {"ERROR " + model.error().message()};
  std::vector<std::string> out;
  for (const auto& item : model->blocks) out.push_back(describe(item));
  return out;
}

// Every text the model holds (table cells included), in order, joined by blanks.
std::string all_text(const DocumentModel& model) {
  std::string out;
  const auto add = [&](const std::string& text) { out += text + " "; };
  for (const auto& item : model.blocks) {
    std::visit(
        [&](const auto& value) {
          using Block = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<Block, block::Table>) {
            for (const auto& header : value.headers) add(header);
            for (const auto& row : value.rows) {
              for (const auto& cell : row) add(cell);
            }
          } else if constexpr (!std::is_same_v<Block, block::PageBreak>) {
            add(value.text);
          }
        },
        item);
  }
  return documents::collapse_whitespace(out);
}

// ---- Reader dispatch

// A missing source shows which reader took it: each one words its failure its own way.
TEST(LoadDocumentModel, EachExtensionGoesToItsReader) {
  qrv_test::TempDir dir;
  const std::string missing = (dir / "absent").string();
  const std::string gone = "No such file or directory (os error 2)";
  const struct {
    std::string extension;
    std::string error;
  } cases[] = {
      {"md", "Failed to read text file: " + gone},
      {"markdown", "Failed to read text file: " + gone},
      {"txt", "Failed to read text file: " + gone},
      {"text", "Failed to read text file: " + gone},
      {"pdf", "Failed to load PDF for conversion: " + gone},
      {"odt", "Failed to open OpenDocument file: " + gone},
      {"ods", "Failed to open OpenDocument file: " + gone},
      {"odp", "Failed to open OpenDocument file: " + gone},
      {"csv", "Failed to open CSV: " + gone},
      {"tsv", "Failed to open CSV: " + gone},
      {"htm", "Failed to read HTML file: " + gone},
      {"html", "Failed to read HTML file: " + gone},
      {"rtf", "Failed to read RTF file: " + gone},
      {"docx", "Failed to open DOCX file: " + gone},
      {"xlsx", "Failed to open XLSX file: " + gone},
      {"epub", "Failed to open EPUB file: " + gone},
      {"pptx", "Failed to open PPTX file: " + gone},
      // The legacy formats, the empty extension, anything unknown and any other case.
      {"doc", "Failed to read document: " + gone},
      {"xls", "Failed to read document: " + gone},
      {"ppt", "Failed to read document: " + gone},
      {"", "Failed to read document: " + gone},
      {"odg", "Failed to read document: " + gone},
      {"PDF", "Failed to read document: " + gone},
      {".pdf", "Failed to read document: " + gone},
  };
  for (const auto& c : cases) {
    const auto model = documents::load_document_model(missing, c.extension);
    ASSERT_FALSE(model) << c.extension;
    EXPECT_EQ(model.error().text(), c.error) << c.extension;
  }
}

// The extension picks the reader whatever the content: a Markdown text named .doc is read by
// the generic reader (as text), one named .html as HTML.
TEST(LoadDocumentModel, ExtensionDecidesOverContent) {
  qrv_test::TempDir dir;
  const fs::path source = dir / "notes.doc";
  qrv_test::write_file(source, "# Plan\n\nFirst <b>step</b>\n");
  EXPECT_EQ(blocks_of(documents::load_document_model(source.string(), "doc")),
            (std::vector<std::string>{"T notes", "H1 Plan", "P First <b>step</b>"}));
  EXPECT_EQ(blocks_of(documents::load_document_model(source.string(), "html")),
            (std::vector<std::string>{"T notes", "P # Plan First", "P step"}));
}

// ---- Writer dispatch

std::string make_source(const qrv_test::TempDir& dir) {
  const fs::path source = dir / "source.md";
  qrv_test::write_file(source, "# Report\n\nThe first paragraph.\n");
  return source.string();
}

bool is_zip_with(const std::string& path, const std::string& entry) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (archive == nullptr) return false;
  const bool found = zip_name_locate(archive, entry.c_str(), 0) >= 0;
  zip_discard(archive);
  return found;
}

// What a package or PDF output is, by its content: the writer that made it.
std::string kind_of(const std::string& path) {
  const std::string bytes = qrv_test::read_file(path);
  if (bytes.starts_with("%PDF-")) return "pdf";
  if (!bytes.starts_with("PK\x03\x04")) return "other";
  if (is_zip_with(path, "word/document.xml")) return "docx";
  if (is_zip_with(path, "ppt/slides/slide1.xml")) return "pptx";
  if (is_zip_with(path, "xl/worksheets/sheet1.xml")) return "xlsx";
  if (is_zip_with(path, "META-INF/container.xml") && bytes.find("application/epub+zip") != std::string::npos) return "epub";
  for (const std::string odf : {"text", "spreadsheet", "presentation"}) {
    if (bytes.find("application/vnd.oasis.opendocument." + odf) != std::string::npos) return "odf " + odf;
  }
  return "zip";
}

using Writer = corvane::CoreResult<void> (*)(const DocumentModel&, const std::string&);

TEST(WriteNativeDocument, EachTargetGoesToItsWriter) {
  qrv_test::TempDir dir;
  const std::string source = make_source(dir);
  const auto model = documents::read_text_document(source);
  ASSERT_TRUE(model);
  // Single-file outputs must equal the writer's own output byte for byte; packages and PDFs
  // (which carry times and identifiers) are recognised by their content.
  const struct {
    std::string target;
    Writer writer;
    std::string kind;
  } cases[] = {
      {"md", documents::write_markdown, "other"},
      {"txt", documents::write_text_document, "other"},
      {"html", documents::write_html_document, "other"},
      {"rtf", documents::write_rtf, "other"},
      {"doc", documents::write_rtf, "other"},
      {"xls", documents::write_xls_2003_xml, "other"},
      {"csv", documents::write_csv_document, "other"},
      {"docx", nullptr, "docx"},
      {"pptx", nullptr, "pptx"},
      {"ppt", nullptr, "pptx"},
      {"xlsx", nullptr, "xlsx"},
      {"epub", nullptr, "epub"},
      {"odt", nullptr, "odf text"},
      {"ods", nullptr, "odf spreadsheet"},
      {"odp", nullptr, "odf presentation"},
      {"pdf", nullptr, "pdf"},
  };
  for (const auto& c : cases) {
    const std::string output = (dir / ("out." + c.target)).string();
    const auto written = documents::write_native_document(source, output, c.target, "md");
    ASSERT_TRUE(written) << c.target << ": " << written.error().message();
    EXPECT_EQ(*written, output);
    EXPECT_EQ(kind_of(output), c.kind) << c.target;
    if (c.writer == nullptr) continue;
    const std::string direct = (dir / ("direct." + c.target)).string();
    ASSERT_TRUE(c.writer(*model, direct)) << c.target;
    EXPECT_EQ(qrv_test::read_file(output), qrv_test::read_file(direct)) << c.target;
  }
  // The legacy targets hold the formats their programs also open.
  EXPECT_TRUE(qrv_test::read_file(dir / "out.doc").starts_with("{\\rtf"));
  EXPECT_NE(qrv_test::read_file(dir / "out.xls").find("urn:schemas-microsoft-com:office:spreadsheet"), std::string::npos);
}

TEST(WriteNativeDocument, UnknownTargetIsRefusedAndWritesNothing) {
  qrv_test::TempDir dir;
  const std::string source = make_source(dir);
  for (const std::string target : {"xyz", "PDF", "", "markdown", "htm"}) {
    const auto written = documents::write_native_document(source, (dir / "out").string(), target, "md");
    ASSERT_FALSE(written) << target;
    EXPECT_EQ(written.error().kind(), CoreError::Kind::Validation);
    EXPECT_EQ(written.error().text(), "Unsupported native target format '" + target + "'");
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(WriteNativeDocument, ExtensionIsAppendedOnlyWhenTheOutputHasNone) {
  qrv_test::TempDir dir;
  const std::string source = make_source(dir);
  fs::create_directories(dir / "box.d");
  const struct {
    std::string output;  // below the test's folder
    std::string target;
    std::string written;
  } cases[] = {
      {"plain", "pdf", "plain.pdf"},
      {"box.d/inner", "txt", "box.d/inner.txt"},  // a dot in a folder name is no extension
      {".hidden", "md", ".hidden.md"},             // nor is a leading dot
      {"named.bin", "docx", "named.bin"},          // any extension is kept, even another format's
      {"report.v2", "html", "report.v2"},
  };
  for (const auto& c : cases) {
    const auto written = documents::write_native_document(source, (dir / c.output).string(), c.target, "md");
    ASSERT_TRUE(written) << c.output << ": " << written.error().message();
    EXPECT_EQ(*written, (dir / c.written).string());
    EXPECT_TRUE(fs::is_regular_file(dir / c.written)) << c.written;
  }
  EXPECT_FALSE(fs::exists(dir / "plain"));
  EXPECT_FALSE(fs::exists(dir / "named.bin.docx"));
}

// The model is loaded before the output is touched: an unreadable source leaves the old output
// in place and no new file, and its error comes before an unknown target's.
TEST(WriteNativeDocument, ReaderFailureWritesNothing) {
  qrv_test::TempDir dir;
  const std::string old_output = (dir / "kept.txt").string();
  qrv_test::write_file(old_output, "old");
  const struct {
    std::string source;
    std::string extension;
    std::string target;
    std::string error;
  } cases[] = {
      {"missing.md", "md", "txt", "Failed to read text file: No such file or directory (os error 2)"},
      {"missing.md", "md", "xyz", "Failed to read text file: No such file or directory (os error 2)"},
      {"broken.pdf", "pdf", "txt", ""},  // a prefix only: the cause is qpdf's
  };
  qrv_test::write_file(dir / "broken.pdf", "%PDF-1.4\nnot really\n");
  for (const auto& c : cases) {
    const auto written = documents::write_native_document((dir / c.source).string(), old_output, c.target, c.extension);
    ASSERT_FALSE(written) << c.source;
    if (c.error.empty()) {
      EXPECT_TRUE(written.error().text().starts_with("Failed to load PDF for conversion: ")) << written.error().text();
    } else {
      EXPECT_EQ(written.error().text(), c.error);
    }
    EXPECT_EQ(qrv_test::read_file(old_output), "old");
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

// ---- The PDF reader

// One page's content: each text shown `gap` points below the one before, in 9-point
// Helvetica. The fixture's text is the inside of one string operand shown in 24 points, so
// the operators between the lines are spliced into it.
std::string lines_on_page(const std::vector<std::string>& lines, int gap) {
  std::string content = ") Tj /F1 9 Tf (";
  for (std::size_t index = 0; index < lines.size(); ++index) {
    if (index > 0) content += ") Tj 0 -" + std::to_string(gap) + " Td (";
    content += lines[index];
  }
  return content;
}

// The fixture's font with the encoding that puts accented capitals at their Latin-1 codes.
void win_ansi_font(QPDF& pdf) {
  QPDFObjectHandle page = pdf.getAllPages().at(0);
  page.getKey("/Resources").getKey("/Font").getKey("/F1").replaceKey(
      "/Encoding", QPDFObjectHandle::newName("/WinAnsiEncoding"));
}

TEST(ReadPdfForConversion, PiecesBecomeHeadingsOrParagraphs) {
  qrv_test::TempDir dir;
  const std::string upper80(80, 'A');
  const std::string upper79 = std::string(79, 'B');
  const std::string path = qrv_test::write_pdf(
      dir / "pieces.pdf",
      {.pages = {lines_on_page({"INTRODUCTION", "Chapter 3: The Road", "chapter 3", "2024", "Section",
                                "Table of Contents", "Table of Content", "Sectional views", "1999-2024",
                                "Mixed Case Words", "CAF\\311 ROYAL", "CAF\\351 ROYAL", upper79, upper80},
                               30)},
       .edit = win_ansi_font});
  EXPECT_EQ(blocks_of(documents::read_pdf_for_conversion(path)),
            (std::vector<std::string>{"T pieces", "H2 INTRODUCTION", "H2 Chapter 3: The Road", "P chapter 3", "H2 2024",
                                      "H2 Section", "H2 Table of Contents", "P Table of Content",
                                      "H2 Sectional views", "H2 1999-2024", "P Mixed Case Words", "H2 CAF\u00c9 ROYAL", "P CAF\u00e9 ROYAL",
                                      "H2 " + upper79, "P " + upper80}));
}

// Lines set close together are one piece: their line ends are collapsed to blanks.
TEST(ReadPdfForConversion, CloseLinesFormOneParagraph) {
  qrv_test::TempDir dir;
  const std::string path = qrv_test::write_pdf(
      dir / "flow.pdf", {.pages = {lines_on_page({"The first line of text", "goes on here", "and ends."}, 11)}});
  EXPECT_EQ(blocks_of(documents::read_pdf_for_conversion(path)),
            (std::vector<std::string>{"T flow", "P The first line of text goes on here and ends."}));
}

TEST(ReadPdfForConversion, EveryPageAfterTheFirstOpensWithABreak) {
  qrv_test::TempDir dir;
  const struct {
    std::vector<std::string> pages;
    std::vector<std::string> blocks;
  } cases[] = {
      {{"First page words", "", "Third page words"},
       {"T doc", "P First page words", "BREAK", "BREAK", "P Third page words"}},
      {{"", "Only the second"}, {"T doc", "BREAK", "P Only the second"}},
      {{"   "}, {"T doc"}},
      {{}, {"T doc"}},
  };
  for (const auto& c : cases) {
    const std::string path = qrv_test::write_pdf(dir / "doc.pdf", {.pages = c.pages});
    EXPECT_EQ(blocks_of(documents::read_pdf_for_conversion(path)), c.blocks) << c.pages.size();
  }
}

void set_title_object(QPDF& pdf, QPDFObjectHandle title) {
  QPDFObjectHandle info = QPDFObjectHandle::newDictionary();
  info.replaceKey("/Title", title);
  pdf.getTrailer().replaceKey("/Info", pdf.makeIndirectObject(info));
}

TEST(ReadPdfForConversion, TitleIsTheInformationTitleDecodedLikeInspection) {
  qrv_test::TempDir dir;
  using namespace std::string_literals;
  const struct {
    std::string name;
    std::function<void(QPDF&)> edit;
    std::string title;
  } cases[] = {
      {"plain", [](QPDF& pdf) { qrv_test::set_info(pdf, {{"Title", "Annual Report"}}); }, "Annual Report"},
      // A UTF-16 title with its byte-order mark is decoded, not read as bytes (no U+FFFD, no NULs).
      {"wide", [](QPDF& pdf) { qrv_test::set_info(pdf, {{"Title", "\xFE\xFF\0R\0\xE9\0p\x20\xAC"s}}); },
       "R\u00e9p\u20ac"},
      {"empty", [](QPDF& pdf) { qrv_test::set_info(pdf, {{"Title", ""}}); }, ""},
      {"invalid", [](QPDF& pdf) { qrv_test::set_info(pdf, {{"Title", "Bad \xFF byte"}}); }, "Bad \uFFFD byte"},
      // An information dictionary held directly in the trailer counts as well.
      {"direct",
       [](QPDF& pdf) {
         QPDFObjectHandle info = QPDFObjectHandle::newDictionary();
         info.replaceKey("/Title", QPDFObjectHandle::newString("Inline"));
         pdf.getTrailer().replaceKey("/Info", info);
       },
       "Inline"},
      {"no-info", [](QPDF&) {}, "no-info"},
      {"no-title", [](QPDF& pdf) { qrv_test::set_info(pdf, {{"Author", "Someone"}}); }, "no-title"},
      {"number-title", [](QPDF& pdf) { set_title_object(pdf, QPDFObjectHandle::newInteger(7)); }, "number-title"},
      {"info-not-dictionary",
       [](QPDF& pdf) { pdf.getTrailer().replaceKey("/Info", QPDFObjectHandle::newString("x")); }, "info-not-dictionary"},
  };
  for (const auto& c : cases) {
    const std::string path = qrv_test::write_pdf(dir / (c.name + ".pdf"), {.pages = {"Body"}, .edit = c.edit});
    const auto model = documents::read_pdf_for_conversion(path);
    ASSERT_TRUE(model) << c.name << ": " << model.error().message();
    EXPECT_EQ(model->title, c.title) << c.name;
    EXPECT_EQ(blocks_of(model), (std::vector<std::string>{"T " + c.title, "P Body"})) << c.name;
  }
}

// A title held with control characters reaches the model as it is; the plain-text writers
// drop the controls, so no NUL reaches a text output.
TEST(ReadPdfForConversion, ControlCharactersOfATitleStayOutOfTextOutputs) {
  qrv_test::TempDir dir;
  using namespace std::string_literals;
  const std::string path = qrv_test::write_pdf(
      dir / "ctl.pdf", {.pages = {"Body"}, .edit = [](QPDF& pdf) { qrv_test::set_info(pdf, {{"Title", "A\0B\x01"s "C\tD"s}}); }});
  const auto model = documents::read_pdf_for_conversion(path);
  ASSERT_TRUE(model) << model.error().message();
  EXPECT_EQ(model->title, "A\0B\x01"s "C\tD"s);
  for (const std::string target : {"md", "txt", "csv"}) {
    const auto written = documents::write_native_document(path, (dir / "out").string(), target, "pdf");
    ASSERT_TRUE(written) << target << ": " << written.error().message();
    const std::string bytes = qrv_test::read_file(*written);
    EXPECT_EQ(bytes.find('\0'), std::string::npos) << target;
    EXPECT_EQ(bytes.find('\x01'), std::string::npos) << target;
    EXPECT_NE(bytes.find("ABC"), std::string::npos) << target << ": " << bytes;
  }
}

TEST(ReadPdfForConversion, UnloadableSourcesFailWithTheReadersText) {
  qrv_test::TempDir dir;
  qrv_test::write_file(dir / "junk.pdf", "this is no PDF at all");
  qrv_test::write_file(dir / "empty.pdf", "");
  const std::string whole = qrv_test::write_pdf(dir / "whole.pdf", {.pages = {"Some text"}});
  const std::string bytes = qrv_test::read_file(whole);
  qrv_test::write_file(dir / "cut.pdf", bytes.substr(0, 40));
  ASSERT_EQ(mkfifo((dir / "pipe.pdf").c_str(), 0600), 0);
  fs::create_directories(dir / "folder.pdf");
  qrv_test::write_pdf(dir / "locked.pdf", {.pages = {"Secret"}, .user_password = "pass"});
  const struct {
    std::string name;
    std::string cause;  // empty: qpdf's reason, whatever it says
  } cases[] = {
      {"junk.pdf", ""},
      {"empty.pdf", ""},
      {"cut.pdf", ""},
      {"locked.pdf", ""},
      {"missing.pdf", "No such file or directory (os error 2)"},
      {"pipe.pdf", "not a regular file"},
      {"folder.pdf", "Is a directory"},
  };
  for (const auto& c : cases) {
    const auto model = documents::read_pdf_for_conversion((dir / c.name).string());
    ASSERT_FALSE(model) << c.name;
    EXPECT_EQ(model.error().kind(), CoreError::Kind::Document) << c.name;
    const std::string& text = model.error().text();
    EXPECT_TRUE(text.starts_with("Failed to load PDF for conversion: ")) << text;
    EXPECT_GT(text.size(), std::string("Failed to load PDF for conversion: ").size()) << c.name;
    if (!c.cause.empty()) {
      EXPECT_NE(text.find(c.cause), std::string::npos) << text;
    }
  }
  const auto nul = documents::read_pdf_for_conversion(std::string("a\0b.pdf", 7));
  ASSERT_FALSE(nul);
  EXPECT_TRUE(nul.error().text().starts_with("Failed to load PDF for conversion: ")) << nul.error().text();
}

// A damaged cross-reference table is recovered, and a file encrypted with the empty user
// password is read like any other.
TEST(ReadPdfForConversion, DamageTheLibrariesRecoverFromIsNoFailure) {
  qrv_test::TempDir dir;
  const std::string open_lock = qrv_test::write_pdf(dir / "open-lock.pdf", {.pages = {"Readable words"}, .user_password = ""});
  EXPECT_EQ(blocks_of(documents::read_pdf_for_conversion(open_lock)),
            (std::vector<std::string>{"T open-lock", "P Readable words"}));
  const std::string whole = qrv_test::write_pdf(dir / "whole.pdf", {.pages = {"Kept words", "More words"}});
  std::string bytes = qrv_test::read_file(whole);
  const std::size_t xref = bytes.rfind("startxref");
  ASSERT_NE(xref, std::string::npos);
  bytes.replace(xref, std::string::npos, "startxref\n999999\n%%EOF\n");
  qrv_test::write_file(dir / "bad-xref.pdf", bytes);
  EXPECT_EQ(blocks_of(documents::read_pdf_for_conversion((dir / "bad-xref.pdf").string())),
            (std::vector<std::string>{"T bad-xref", "P Kept words", "BREAK", "P More words"}));
}

// ---- Round trip through every target

struct Expected {
  std::string name;
  std::string extension;
  std::string content;
  std::vector<std::string> texts;     // in reading order
  std::vector<std::string> headings;  // those of the texts that are headings
};

const Expected kSources[] = {
    {"notes", "md",
     "# Quarterly Notes\n\nThe opening paragraph holds several words.\n\n## Details\n\nA second paragraph follows here.\n\n---\n\n"
     "### Closing\n\nThe last words.\n",
     {"Quarterly Notes", "The opening paragraph holds several words.", "Details", "A second paragraph follows here.",
      "Closing", "The last words."},
     {"Quarterly Notes", "Details", "Closing"}},
    {"sheet", "csv", "Name,Count,Place\nalpha,1,North\nbeta,22,South\n",
     {"Name", "Count", "Place", "alpha", "1", "North", "beta", "22", "South"},
     {}},
};

// Finds every expected text in the read-back text, in order.
void expect_texts_in_order(const std::string& text, const std::vector<std::string>& expected, const std::string& label) {
  std::size_t at = 0;
  for (const std::string& piece : expected) {
    const std::size_t found = text.find(piece, at);
    ASSERT_NE(found, std::string::npos) << label << ": \"" << piece << "\" missing after byte " << at << " in: " << text;
    at = found + piece.size();
  }
}

TEST(WriteNativeDocument, RoundTripThroughEveryTargetKeepsTheText) {
  qrv_test::TempDir dir;
  // The reader each output is read back with: doc and xls go through the generic reader, ppt
  // holds PPTX content. The OpenDocument reader takes paragraphs only, so an odt (which keeps
  // headings as headings) comes back without them.
  const struct {
    std::string target;
    std::string reader;
    bool headings_back = true;
  } targets[] = {
      {"md", "md"},     {"txt", "txt"},   {"html", "html"}, {"rtf", "rtf"},   {"doc", "doc"},
      {"docx", "docx"}, {"pptx", "pptx"}, {"ppt", "pptx"},  {"xlsx", "xlsx"}, {"xls", "xls"},
      {"epub", "epub"}, {"odt", "odt", false}, {"ods", "ods"}, {"odp", "odp"}, {"csv", "csv"},
      {"pdf", "pdf"},
  };
  fs::create_directories(dir / "out");
  for (const Expected& source : kSources) {
    const fs::path source_path = dir / (source.name + "." + source.extension);
    qrv_test::write_file(source_path, source.content);
    const auto model = documents::load_document_model(source_path.string(), source.extension);
    ASSERT_TRUE(model) << model.error().message();
    expect_texts_in_order(all_text(*model), source.texts, source.name + " as read");
    for (const auto& [target, reader, headings_back] : targets) {
      const std::string label = source.name + " to " + target;
      std::vector<std::string> expected;
      for (const std::string& text : source.texts) {
        if (headings_back || std::find(source.headings.begin(), source.headings.end(), text) == source.headings.end()) {
          expected.push_back(text);
        }
      }
      const auto written =
          documents::write_native_document(source_path.string(), (dir / "out" / source.name).string(), target, source.extension);
      ASSERT_TRUE(written) << label << ": " << written.error().message();
      const auto back = documents::load_document_model(*written, reader);
      ASSERT_TRUE(back) << label << ": " << back.error().message();
      expect_texts_in_order(all_text(*back), expected, label);
    }
  }
}

}  // namespace
