// The built-in PDF writer: where each line lands (font, size, position, text) read back from the
// pages' content streams, the page flow, the table columns, the single-byte text, the document
// information, and that qpdf finds the file sound and pdftotext reads the model's text.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <qpdf/QPDFPageDocumentHelper.hh>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/documents/office.h"
#include "pdf_fixtures.h"
#include "test_support.h"

namespace corvane::documents {
namespace {

using qrv_test::TempDir;

// One text line as drawn on a page. The tests build it with braces in member order, so reordering
// the fields changes what every expected value means. The defaulted comparison lets whole pages be
// compared in one check.
struct Line {
  std::string font;
  int size = 0;
  int x = 0;
  int y = 0;
  std::string text;  // the string operand's bytes
  bool operator==(const Line&) const = default;
};

// GoogleTest uses this to print a Line when a comparison fails; without it the failure would show
// raw bytes.
std::ostream& operator<<(std::ostream& out, const Line& line) {
  return out << "{" << line.font << " " << line.size << " @" << line.x << "," << line.y << " '" << line.text << "'}";
}

// The drawn lines of every page, in page order.
std::vector<std::vector<Line>> pages_of(const std::string& path) {
  // Keeps the document open for the whole loop, because the page and stream handles below refer to
  // it.
  auto pdf = qrv_test::open_pdf(path);
  std::vector<std::vector<Line>> pages;
  // Matches one exact operator sequence with whole numbers and single blanks, in font F1 or F2 and
  // with a parenthesised string. Text drawn in another way is skipped without an error, so the
  // result holds standard-font lines only. In the string, a backslash takes the next byte with it,
  // so an escaped parenthesis does not end the match.
  static const std::regex kLine(R"(BT /(F[12]) (\d+) Tf (\d+) (-?\d+) Td \(((?:\\.|[^\\)])*)\) Tj ET)");
  for (auto& page : QPDFPageDocumentHelper(*pdf).getAllPages()) {
    QPDFObjectHandle contents = page.getObjectHandle().getKey("/Contents");
    // Content streams are written uncompressed.
    EXPECT_FALSE(contents.getDict().hasKey("/Filter")) << path;
    // Raw data is taken without decoding, which gives readable operators only because the stream
    // has no filter. The check above is an EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    const auto data = contents.getRawStreamData();
    const std::string content(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    std::vector<Line> lines;
    for (auto match = std::sregex_iterator(content.begin(), content.end(), kLine); match != std::sregex_iterator();
         ++match) {
      std::string text;
      const std::string escaped = (*match)[5];
      for (std::size_t at = 0; at < escaped.size(); ++at) {
        if (escaped[at] == '\\' && at + 1 < escaped.size()) ++at;
        text += escaped[at];
      }
      lines.push_back({(*match)[1], std::stoi((*match)[2]), std::stoi((*match)[3]), std::stoi((*match)[4]), text});
    }
    // A page with no matching line still adds an empty entry, so the index in the result is the
    // page index.
    pages.push_back(std::move(lines));
  }
  return pages;
}

// Writes the model and reads its lines back. A failed write is recorded as a test failure and
// gives no pages, so callers that index the result must first assert its size. Calls with the same
// folder and the default name write over the same file.
std::vector<std::vector<Line>> write_and_read(const DocumentModel& model, const TempDir& dir,
                                               const std::string& name = "out.pdf") {
  const std::string path = (dir / name).string();
  auto written = write_native_pdf(model, path);
  EXPECT_TRUE(written) << (written ? "" : written.error().message());
  if (!written) return {};
  return pages_of(path);
}

// The footer expected as the last line of a page: its number counts from 1, and the count is the
// total for the document.
Line footer(int page, int count) { return {"F1", 8, 500, 30, "Page " + std::to_string(page) + " of " + std::to_string(count)}; }

TEST(OfficePdfWriter, ANothingModelGivesOneTitlePage) {
  TempDir dir;
  // With nothing to draw, the model's own title appears in the regular font at 750, not in the
  // style and position of a Title block. In models that do have content, the model title is not
  // among the drawn lines.
  const std::vector<std::vector<Line>> expected = {{{"F1", 12, 50, 750, "Empty"}, footer(1, 1)}};
  EXPECT_EQ(write_and_read(DocumentModel{"Empty", {}}, dir), expected);
  // A break on a page that is still empty does nothing.
  EXPECT_EQ(write_and_read(DocumentModel{"Empty", {block::PageBreak{}, block::PageBreak{}}}, dir), expected);
}

TEST(OfficePdfWriter, BlockStylesAndWrapping) {
  TempDir dir;
  // Six words of nine letters, five blanks, then a blank and x: 59 + 2 = 61. A level 1 heading
  // breaks it after 49 characters, since the sixth word would make 59, while the smaller level 3
  // heading holds all 61.
  const std::string sixty = "aaaaaaaaa bbbbbbbbb ccccccccc ddddddddd eeeeeeeee fffffffff x";  // 61 characters
  const DocumentModel model{"T",
                            {block::Title{"Title"}, block::Heading{sixty, 1}, block::Heading{sixty, 3},
                             block::Paragraph{std::string(83, 'p')}, block::Heading{"zero", 0}}};
  const auto pages = write_and_read(model, dir);
  ASSERT_EQ(pages.size(), 1u);
  // PDF measures y from the bottom of the page, so moving down subtracts. In the sums below, the
  // line's own step comes first, then the gap after the block, then the 10 before a heading.
  // Between wrapped lines of one block only the step applies: 742 - 19 = 723.
  const std::vector<Line> expected = {
      {"F2", 18, 50, 788, "Title"},
      // 788 - 24 - 12, then 10 before the heading
      {"F2", 14, 50, 742, "aaaaaaaaa bbbbbbbbb ccccccccc ddddddddd eeeeeeeee"},
      {"F2", 14, 50, 723, "fffffffff x"},
      // 723 - 19 - 6 - 10
      {"F2", 12, 50, 688, sixty},
      // 688 - 16 - 6
      {"F1", 10, 50, 666, std::string(82, 'p')},
      {"F1", 10, 50, 652, "p"},
      // 652 - 14 - 8 - 10: level 0 is major
      {"F2", 14, 50, 620, "zero"},
      footer(1, 1),
  };
  EXPECT_EQ(pages[0], expected);
}

TEST(OfficePdfWriter, PagesFlowAndBreak) {
  TempDir dir;
  DocumentModel model{"Flow", {}};
  for (int index = 0; index < 40; ++index) model.blocks.push_back(block::Paragraph{"line " + std::to_string(index)});
  model.blocks.insert(model.blocks.end(), {block::PageBreak{}, block::PageBreak{}, block::Paragraph{"after the breaks"}});
  const auto pages = write_and_read(model, dir);
  ASSERT_EQ(pages.size(), 3u);
  // One-line paragraphs step by 22 from 788; the last that fits is drawn at 84 (84 - 14 >= 54),
  // the next would be at 62 (62 - 14 < 54) and opens page 2 at 788.
  ASSERT_EQ(pages[0].size(), 34u);
  // Index 32 is the 33rd paragraph; the footer follows it as the 34th entry.
  EXPECT_EQ(pages[0][32], (Line{"F1", 10, 50, 788 - 32 * 22, "line 32"}));
  EXPECT_EQ(pages[0][32].y, 84);
  EXPECT_EQ(pages[1].front(), (Line{"F1", 10, 50, 788, "line 33"}));
  EXPECT_EQ(pages[1].back(), footer(2, 3));
  // Two breaks in a row open one page.
  EXPECT_EQ(pages[2], (std::vector<Line>{{"F1", 10, 50, 788, "after the breaks"}, footer(3, 3)}));
  for (const auto& page : pages) {
    for (const auto& line : page) {
      // Size 10 picks out the paragraphs. The footer has size 8 and sits at 30, below the limit
      // that body text must keep.
      if (line.size == 10) {
        EXPECT_GE(line.y - 14, 54) << line;
      }
    }
  }
}

TEST(OfficePdfWriter, TableColumns) {
  TempDir dir;
  // The lines hold only what the table itself draws; the loop below adds the paragraph after it
  // and the footer.
  struct Case {
    std::string label;
    block::Table table;
    std::vector<Line> lines;
  };
  std::vector<std::string> ten_headers;
  std::vector<std::string> ten_cells;
  for (int index = 0; index < 10; ++index) {
    ten_headers.push_back("Header" + std::to_string(index));       // 7 characters
    ten_cells.push_back("cell number " + std::to_string(index));    // 13 characters
  }
  std::vector<Line> ten;
  // Ten columns are given but only eight are expected, the last at 50 + 7 * 61 = 477. Headers 8
  // and 9 and their cells must not appear at all.
  for (int column = 0; column < 8; ++column) ten.push_back({"F2", 9, 50 + column * 61, 788, ten_headers[column]});
  for (int column = 0; column < 8; ++column) {
    // The 13 characters exceed the limit of 10, so seven are kept and three dots fill the rest.
    // The headers have 7 characters and stay whole.
    ten.push_back({"F1", 9, 50 + column * 61, 773, "cell nu..."});
  }
  // The limits agree with one character for each 6 points, rounded down: 61 gives 10, 165 gives
  // 27, 247 gives 41. Text exactly at the limit stays whole, and one character more is cut to the
  // limit with the dots included, as 28 becomes 24 + 3. A short row leaves its last column empty,
  // and a cell beyond the column count is dropped.
  const std::vector<Case> cases = {
      {"ten columns: eight of 61 points, 10 characters", {ten_headers, {ten_cells}}, ten},
      {"three columns of 165 points, 27 characters",
       {{"A", std::string(27, 'b'), std::string(28, 'c')}, {{"1", "2"}}},
       {{"F2", 9, 50, 788, "A"},
        {"F2", 9, 215, 788, std::string(27, 'b')},
        {"F2", 9, 380, 788, std::string(24, 'c') + "..."},
        {"F1", 9, 50, 773, "1"},
        {"F1", 9, 215, 773, "2"}}},
      {"no headers: the first row's width, 247 points and 41 characters",
       {{}, {{std::string(42, 'x'), "y"}, {"z", "w", "past the columns"}}},
       {{"F1", 9, 50, 788, std::string(38, 'x') + "..."},
        {"F1", 9, 297, 788, "y"},
        {"F1", 9, 50, 775, "z"},
        {"F1", 9, 297, 775, "w"}}},
      {"no headers and no rows: one column, nothing drawn", {{}, {}}, {}},
  };
  for (const auto& c : cases) {
    // The paragraph after the table shows how much height the table took, which the table's own
    // lines cannot tell.
    DocumentModel model{"T", {block::Table{c.table}, block::Paragraph{"after"}}};
    const auto pages = write_and_read(model, dir);
    ASSERT_EQ(pages.size(), 1u) << c.label;
    std::vector<Line> expected = c.lines;
    // 10 below the table's last row
    const int after = c.table.rows.empty() && c.table.headers.empty() ? 778
                      : c.table.headers.empty() ? 788 - 13 * static_cast<int>(c.table.rows.size()) - 10
                                                : 788 - 15 - 13 * static_cast<int>(c.table.rows.size()) - 10;
    // For the first two cases this is 788 - 15 - 13 - 10 = 750, and for two rows without headers
    // 788 - 26 - 10 = 752. An empty table still takes the gap, 788 - 10 = 778.
    expected.push_back({"F1", 10, 50, after, "after"});
    expected.push_back(footer(1, 1));
    EXPECT_EQ(pages[0], expected) << c.label;
  }
}

TEST(OfficePdfWriter, TextIsSingleByteWinAnsi) {
  TempDir dir;
  const std::string path = (dir / "chars.pdf").string();
  // The accented letter has a single-byte code and is kept. Dashes, curly quotes, the bullet and
  // the ellipsis are expected as plain ASCII, in the title as well as in the text. The tab and the
  // no-break space count as blanks between words.
  const DocumentModel model{"Caf\u00E9 \u2014 \u201Cquoted\u201D",
                            {block::Paragraph{"Caf\u00E9 \t\u00A0 \u2018a\u2019 \u2022 wait\u2026 (x) \\ y"}}};
  ASSERT_TRUE(write_native_pdf(model, path));
  const auto pages = pages_of(path);
  ASSERT_EQ(pages.size(), 1u);
  // (wrapping joins the words with single blanks)
  EXPECT_EQ(pages[0][0].text, "Caf\xE9 'a' * wait... (x) \\ y");
  auto pdf = qrv_test::open_pdf(path);
  // The whole key set is compared, so an extra font resource on the page fails the test even if no
  // text uses it.
  EXPECT_EQ(QPDFObjectHandle(pdf->getAllPages().at(0)).getKey("/Resources").getKey("/Font").getKeys(),
            (std::set<std::string>{"/F1", "/F2"})) << "no font is embedded for text the standard fonts show";
  qrv_test::expect_sound(path);
  const auto texts = qrv_test::page_texts(path);
  ASSERT_EQ(texts.size(), 1u);
  // The extracted text is UTF-8, where the accented letter takes two bytes; in the content stream
  // above it is the single byte E9.
  EXPECT_NE(texts[0].find("Caf\u00E9"), std::string::npos) << texts[0];
  EXPECT_NE(texts[0].find("Caf\u00E9 'a' * wait... (x) \\ y"), std::string::npos) << texts[0];
  EXPECT_EQ(qrv_test::pdfinfo_value(path, "Title"), "Caf\u00E9 - \"quoted\"");
}

// Text outside what the single-byte fonts show is drawn in embedded DejaVu Sans and reads
// back as itself; right-to-left text reads back in its own order; a character the font lacks
// still reads back, drawn as the replacement glyph; Latin blocks beside it are drawn as before.
TEST(OfficePdfWriter, TextOutsideWinAnsiIsDrawnInAnEmbeddedFont) {
  TempDir dir;
  const std::string path = (dir / "scripts.pdf").string();
  // The scripts are spread over a title, a heading, paragraphs and a table cell, so each of these
  // block kinds has to handle text outside the standard fonts. The Greek paragraph also mixes in
  // characters that WinAnsi does have, such as the euro sign, and must still read back in one
  // piece.
  const DocumentModel model{"\u0417\u0430\u0433\u043E\u043B\u043E\u0432\u043E\u043A",
                            {block::Title{"\u4F60\u597D\u4E16\u754C"},
                             block::Heading{"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD", 1},
                             block::Paragraph{"\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645"},
                             block::Paragraph{"Plain Latin line."},
                             block::Paragraph{"Gr\u00FC\u00DFe, \u0395\u03BB\u03BB\u03B7\u03BD\u03B9\u03BA\u03AC, \u20AC5 \u2713"},
                             block::Table{{"Name", "\u05E9\u05DD"}, {{"Zhang", "\u5F20\u4F1F"}}}}};
  ASSERT_TRUE(write_native_pdf(model, path));
  qrv_test::expect_sound(path);
  const auto texts = qrv_test::page_texts(path);
  ASSERT_EQ(texts.size(), 1u);
  for (const std::string text :
       {"\u4F60\u597D\u4E16\u754C", "\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD",
        "\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645", "Plain Latin line.",
        "Gr\u00FC\u00DFe, \u0395\u03BB\u03BB\u03B7\u03BD\u03B9\u03BA\u03AC, \u20AC5 \u2713", "\u05E9\u05DD",
        "\u5F20\u4F1F", "Page 1 of 1"}) {
    // Searches the text of the whole page, so this proves that each string is readable in one run,
    // not where it was drawn.
    EXPECT_NE(texts[0].find(text), std::string::npos) << text << " in:\n" << texts[0];
  }
  EXPECT_EQ(qrv_test::pdfinfo_value(path, "Title"), "\u0417\u0430\u0433\u043E\u043B\u043E\u0432\u043E\u043A");
  // The Latin paragraph and the footer keep the standard fonts.
  const auto pages = pages_of(path);
  ASSERT_EQ(pages.size(), 1u);
  bool latin_in_helvetica = false;
  // Searched for rather than indexed, because pages_of leaves out lines drawn in other fonts and
  // the position in its result is then not the position on the page.
  for (const Line& line : pages[0]) latin_in_helvetica |= line.font == "F1" && line.text == "Plain Latin line.";
  EXPECT_TRUE(latin_in_helvetica);
  EXPECT_EQ(pages[0].back(), footer(1, 1));
  // Both faces embedded as subsets with their ToUnicode maps.
  const auto fonts = qrv_test::run_tool({"pdffonts", path});
  ASSERT_EQ(fonts.exit_code, 0) << fonts.stderr_text;
  // A subset font's name carries a tag and a plus sign before the face name. The trailing blank
  // keeps the regular face from matching the bold one.
  for (const std::string face : {"+DejaVuSans ", "+DejaVuSans-Bold "}) {
    const auto at = fonts.stdout_text.find(face);
    ASSERT_NE(at, std::string::npos) << fonts.stdout_text;
    // Takes the rest of this font's row, so the checks below cannot be met by another font's row.
    // If the last row has no newline, substr stops at the end of the text.
    const std::string row = fonts.stdout_text.substr(at, fonts.stdout_text.find('\n', at) - at);
    EXPECT_NE(row.find("CID TrueType"), std::string::npos) << row;
    EXPECT_NE(row.find("Identity-H"), std::string::npos) << row;
    EXPECT_NE(row.find("yes yes yes"), std::string::npos) << row;  // embedded, subset, ToUnicode
  }
  EXPECT_LT(std::filesystem::file_size(path), 200u * 1024) << "subsets, not the whole fonts";
}

TEST(OfficePdfWriter, DocumentFactsAndReadingBack) {
  TempDir dir;
  DocumentModel model{"Quarterly report",
                      {block::Title{"Quarterly report"}, block::Heading{"Summary", 1},
                       block::Paragraph{"Sales rose in every region."}, block::PageBreak{},
                       block::Table{{"Region", "Sales"}, {{"North", "120"}, {"South", "95"}}}}};
  const std::string path = (dir / "report.pdf").string();
  ASSERT_TRUE(write_native_pdf(model, path));
  qrv_test::expect_sound(path);
  EXPECT_EQ(qrv_test::pdfinfo_value(path, "PDF version"), "1.5");
  EXPECT_EQ(qrv_test::pdfinfo_value(path, "Pages"), "2");
  EXPECT_EQ(qrv_test::pdfinfo_value(path, "Creator"), "Corvane");
  EXPECT_EQ(qrv_test::pdfinfo_value(path, "Producer"), "QRV Native Document Engine");
  EXPECT_EQ(qrv_test::pdfinfo_value(path, "Page size"), "595 x 842 pts (A4)");

  auto pdf = qrv_test::open_pdf(path);
  QPDFObjectHandle first_page = pdf->getAllPages().at(0);
  // F2 is the bold font that titles, headings and table headers use.
  QPDFObjectHandle font = first_page.getKey("/Resources").getKey("/Font").getKey("/F2");
  EXPECT_EQ(font.getKey("/BaseFont").getName(), "/Helvetica-Bold");
  EXPECT_EQ(font.getKey("/Encoding").getName(), "/WinAnsiEncoding");

  const auto texts = qrv_test::page_texts(path);
  ASSERT_EQ(texts.size(), 2u);
  for (const std::string text : {"Quarterly report", "Summary", "Sales rose in every region.", "Page 1 of 2"}) {
    EXPECT_NE(texts[0].find(text), std::string::npos) << text << " in:\n" << texts[0];
  }
  for (const std::string text : {"Region", "Sales", "North", "120", "South", "95", "Page 2 of 2"}) {
    EXPECT_NE(texts[1].find(text), std::string::npos) << text << " in:\n" << texts[1];
  }

  // The same model gives the same file.
  const std::string again = (dir / "again.pdf").string();
  ASSERT_TRUE(write_native_pdf(model, again));
  // Compares every byte, so a value that changes from one write to the next, such as a random
  // identifier, or the output path itself must not get into the file.
  EXPECT_EQ(qrv_test::read_file(again), qrv_test::read_file(path));
}

TEST(OfficePdfWriter, OutputFolderAndFailures) {
  TempDir dir;
  // Missing folders are made.
  const std::string nested = (dir / "a" / "b" / "out.pdf").string();
  ASSERT_TRUE(write_native_pdf(DocumentModel{"T", {}}, nested));
  EXPECT_TRUE(std::filesystem::is_regular_file(nested));

  // A folder that cannot be made: the system's text alone.
  qrv_test::write_file(dir / "file", "x");
  // A regular file stands where a folder is needed, so making the folders fails before there is
  // any PDF to save. That is why the kind is Io here and Document for the save failures below.
  auto below_file = write_native_pdf(DocumentModel{"T", {}}, (dir / "file" / "sub" / "out.pdf").string());
  ASSERT_FALSE(below_file);
  EXPECT_EQ(below_file.error().kind(), CoreError::Kind::Io);
  EXPECT_EQ(below_file.error().message(), "I/O error: Not a directory (os error 20)");

  // A node that is no regular file (a folder, a FIFO) is never replaced: the save message
  // with the path; the node stays as it was.
  std::filesystem::create_directories(dir / "taken.pdf");
  const std::string fifo = (dir / "pipe.pdf").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The folder's cause carries a system error number, while the FIFO's is plain text. A plain open
  // of a FIFO for writing waits for a reader, and there is none here, so a writer that simply
  // opened the path would hang the test.
  for (const auto& [taken, cause] : {std::pair{(dir / "taken.pdf").string(), std::string("Is a directory (os error 21)")},
                                      std::pair{fifo, std::string("not a regular file")}}) {
    auto failed = write_native_pdf(DocumentModel{"T", {}}, taken);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), CoreError::Kind::Document);
    EXPECT_EQ(failed.error().message(), "Document processing error: Failed to save converted PDF '" + taken + "': " + cause);
  }
  // Renaming a finished file over a FIFO would succeed and replace it, so the error alone does not
  // show that the node survived.
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));

  // The conversion's source is never the output, also by another name or through ".." in a
  // folder not made yet.
  const std::string source = (dir / "source.md").string();
  qrv_test::write_file(source, "# Kept\n");
  // A hard link shares the file but not the name, so comparing paths cannot reveal that both are
  // the source.
  ASSERT_EQ(::link(source.c_str(), (dir / "hard.pdf").c_str()), 0);
  // The last path cannot be resolved by the system while the folder "new" is missing, yet once
  // that folder was made it would lead to the source.
  for (const std::string output : {source, (dir / "hard.pdf").string(), (dir / "new/../source.md").string()}) {
    auto refused = write_native_pdf(DocumentModel{"T", {}}, output, {source});
    ASSERT_FALSE(refused) << output;
    EXPECT_EQ(refused.error().message(),
              "Validation error: Output path must differ from the source document (refusing to overwrite the source)");
  }
  EXPECT_EQ(qrv_test::read_file(source), "# Kept\n");
  // The refusal has to come before any output folder is made.
  EXPECT_FALSE(std::filesystem::exists(dir / "new"));
}

}  // namespace
}  // namespace corvane::documents
