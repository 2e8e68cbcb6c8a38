// The single-file writers: the exact bytes of Markdown, CSV, plain text, HTML and RTF for small
// models, their failures (nothing left at the path), and that other programs read the HTML
// (pandoc) and the RTF (LibreOffice) back to the model's text.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/documents/office.h"
#include "platform/process/process.h"
#include "test_support.h"

namespace corvane::documents {
namespace {

using qrv_test::read_file;
using qrv_test::TempDir;

using Writer = std::function<CoreResult<void>(const DocumentModel&, const std::string&)>;

// Writes the model and answers the file's bytes (the error text when the write failed).
std::string written(const Writer& writer, const DocumentModel& model, const TempDir& dir, const std::string& name) {
  const std::string path = (dir / name).string();
  auto result = writer(model, path);
  // A failed write comes back as text that starts with "ERROR: ", so it fails the caller's byte
  // comparison and the message shows up in the mismatch.
  if (!result) return "ERROR: " + result.error().message();
  return read_file(path);
}

// Holds one of each case that changes the layout: a level 1 and a level 3 heading, a letter of two
// UTF-8 bytes, a page break, and a table whose rows are full, short and empty. It is returned by
// value, so the HTML and RTF tests can append blocks to their own copy.
DocumentModel sample_model() {
  return DocumentModel{
      "Report",
      {block::Title{"Report"}, block::Heading{"Intro", 1}, block::Paragraph{"Fish & <chips>"},
       block::Heading{"Détail", 3}, block::PageBreak{},
       block::Table{{"Name", "Qty"}, {{"apple", "3"}, {"pear"}, {}}}}};
}

TEST(OfficeWritersText, Markdown) {
  TempDir dir;
  struct Case {
    std::string label;
    DocumentModel model;
    std::string expected;
  };
  // The title line comes from the model's title, and a Title block with the same text adds no
  // second heading. Heading levels are held between two and four marks: 0, 1 and 2 all give "##",
  // 3 gives "###", and 4 and 7 both give "####". The separator row follows the header count, so
  // two headers give two "---" cells even above a row of three, and an empty row still leaves "|
  // |". The last title is built with its length, 6, because a plain literal would stop at the NUL.
  const std::vector<Case> cases = {
      {"only a title block", {"Doc", {block::Title{"Doc"}}}, "# Doc\n\n"},
      {"heading levels",
       {"T",
        {block::Heading{"zero", 0}, block::Heading{"one", 1}, block::Heading{"two", 2}, block::Heading{"three", 3},
         block::Heading{"four", 4}, block::Heading{"seven", 7}}},
       "# T\n\n## zero\n\n## one\n\n## two\n\n### three\n\n#### four\n\n#### seven\n\n"},
      {"paragraph and break, marks escaped",
       {"T", {block::Paragraph{"a *b* | <c>"}, block::PageBreak{}}},
       "# T\n\na \\*b\\* \\| \\<c\\>\n\n---\n\n"},
      {"table with headers",
       {"T", {block::Table{{"A", "B"}, {{"1", "2", "3"}, {}}}}},
       "# T\n\n| A | B |\n| --- | --- |\n| 1 | 2 | 3 |\n|  |\n\n"},
      {"table without headers", {"T", {block::Table{{}, {{"x"}}}}}, "# T\n\n| x |\n\n"},
      {"title controls dropped", {std::string("A\0B\x1B\tC", 6), {}}, "# AB\tC\n\n"},
  };
  // The cases share one path, so each write replaces the output of the case before it.
  for (const auto& c : cases) EXPECT_EQ(written(write_markdown, c.model, dir, "out.md"), c.expected) << c.label;
}

TEST(OfficeWritersText, PlainText) {
  TempDir dir;
  // Even an empty title gets its line and an underline, which is never shorter than ten signs.
  EXPECT_EQ(written(write_text_document, DocumentModel{}, dir, "empty.txt"), "\n==========\n\n");
  // "Report" has 6 bytes and still gets the minimum of ten signs, while "Intro" gets exactly its
  // 5. Level 1 is underlined with "=" and level 3 with "-". The Title block is not repeated below
  // the title. The empty third row leaves a blank line, and one more blank line closes the table.
  EXPECT_EQ(written(write_text_document, sample_model(), dir, "sample.txt"),
            "Report\n==========\n\n"
            "\nIntro\n=====\n\n"
            "Fish & <chips>\n\n"
            "\nDétail\n-------\n\n"  // seven bytes of UTF-8 in six characters
            "\n--- Page Break ---\n\n"
            "Name\tQty\n" + std::string(40, '-') + "\n"
            "apple\t3\npear\n\n\n");
  // The other side of both minimums: a title of 23 bytes gets 23 signs, and a heading of 2 bytes
  // is raised to five. A table without headers has no dashed rule either.
  const DocumentModel long_title{"A title longer than ten", {block::Heading{"Ab", 2}, block::Table{{}, {{"x", "y"}}}}};
  EXPECT_EQ(written(write_text_document, long_title, dir, "long.txt"),
            "A title longer than ten\n" + std::string(23, '=') + "\n\n\nAb\n-----\n\nx\ty\n\n");
  // The length of 4 keeps the NUL inside the title, and the writer drops it.
  EXPECT_EQ(written(write_text_document, DocumentModel{std::string("N\0ul", 4), {}}, dir, "nul.txt"),
            "Nul\n==========\n\n");
}

TEST(OfficeWritersText, Csv) {
  TempDir dir;
  struct Case {
    std::string label;
    DocumentModel model;
    std::string expected;
  };
  // Without a table, the texts become a single column under "Content" and the page break adds no
  // record. A quote, comma, line feed or carriage return makes a field quoted, with inner quotes
  // doubled. An empty field stays bare beside others, but alone in its record it is written as ""
  // because a blank line could be read as no record at all. Tables of one width follow each other
  // with nothing between them. The bytes FE and FF pass through although they are not valid UTF-8.
  const std::vector<Case> cases = {
      {"no table: the texts under Content",
       {"T", {block::Title{"T"}, block::Heading{"H", 1}, block::PageBreak{}, block::Paragraph{"a, b"}}},
       "Content\nT\nH\n\"a, b\"\n"},
      {"quotes, line ends and empty fields",
       {"T", {block::Table{{"q", "n"}, {{"say \"hi\"", "l1\nl2"}, {"", "cr\r"}}}}},
       "q,n\n\"say \"\"hi\"\"\",\"l1\nl2\"\n,\"cr\r\"\n"},
      {"a record of one empty field is quoted", {"T", {block::Table{{"x"}, {{""}}}}}, "x\n\"\"\n"},
      {"two tables of one width", {"T", {block::Table{{"a"}, {{"1"}}}, block::Table{{}, {{"2"}}}}}, "a\n1\n2\n"},
      {"a title's control characters are dropped",
       {"T", {block::Title{std::string("\xFE\xFF\0T", 4)}}},
       "Content\n\xFE\xFFT\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(written(write_csv_document, c.model, dir, "out.csv"), c.expected) << c.label;
}

TEST(OfficeWritersText, CsvOfUnequalWidthsFailsAndKeepsWhatWasThere) {
  TempDir dir;
  const std::string path = (dir / "out.csv").string();
  // The earlier content is what shows whether a failed write touched the path.
  qrv_test::write_file(path, "previous\n");
  struct Case {
    DocumentModel model;
    std::string message;
  };
  // The width is checked across everything written, header records included. In the first case a
  // row of 3 fields follows a header of 2. In the second the break comes between tables, where a
  // header of 2 fields follows a row of 1.
  const std::vector<Case> cases = {
      {{"T", {block::Table{{"A", "B"}, {{"1", "2", "3"}}}}},
       "I/O error: CSV error: found record with 3 fields, but the previous record has 2 fields"},
      {{"T", {block::Table{{"A"}, {{"1"}}}, block::Table{{"B", "C"}, {}}}},
       "I/O error: CSV error: found record with 2 fields, but the previous record has 1 fields"},
  };
  for (const auto& [model, message] : cases) {
    auto result = write_csv_document(model, path);
    // Stops the test here, since a result that succeeded has no error to read below.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), CoreError::Kind::Io);
    EXPECT_EQ(result.error().message(), message);
    // Never half a table: the file at the path is the one from before.
    EXPECT_EQ(read_file(path), "previous\n");
  }
  // The folder may hold out.csv and nothing else, so a partly written file left beside it would
  // raise the count to 2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "a temporary was left";
}

TEST(OfficeWritersText, Html) {
  TempDir dir;
  // The page is kept in three fixed parts because the title element, which differs per model,
  // stands between the first and the second.
  const std::string head =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n"
      "  <meta charset=\"UTF-8\">\n"
      "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n";
  const std::string style_and_body_start =
      "  <style>\n"
      "    body { font-family: -apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, Helvetica, Arial, sans-serif; "
      "line-height: 1.6; max-width: 860px; margin: 40px auto; padding: 0 20px; color: #1e293b; background: #f8fafc; }\n"
      "    .document-card { background: #ffffff; padding: 48px; border-radius: 12px; box-shadow: 0 4px 6px -1px "
      "rgba(0,0,0,0.1), 0 2px 4px -2px rgba(0,0,0,0.1); border: 1px solid #e2e8f0; }\n"
      "    h1 { color: #0f172a; border-bottom: 2px solid #0284c7; padding-bottom: 12px; margin-top: 0; font-size: 26px; }\n"
      "    h2 { color: #0369a1; margin-top: 28px; font-size: 20px; }\n"
      "    h3 { color: #334155; margin-top: 20px; font-size: 16px; }\n"
      "    p { margin-bottom: 16px; font-size: 14px; text-align: justify; }\n"
      "    hr { border: none; border-top: 1px dashed #cbd5e1; margin: 32px 0; }\n"
      "    table { width: 100%; border-collapse: collapse; margin: 20px 0; font-size: 13px; }\n"
      "    th, td { border: 1px solid #cbd5e1; padding: 8px 12px; text-align: left; }\n"
      "    th { background: #f1f5f9; font-weight: 600; color: #0f172a; }\n"
      "    tr:nth-child(even) { background: #f8fafc; }\n"
      "    @media print { body { background: #fff; padding: 0; } .document-card { box-shadow: none; border: none; "
      "padding: 0; } }\n"
      "  </style>\n</head>\n<body>\n  <div class=\"document-card\">\n";
  const std::string end = "  </div>\n</body>\n</html>\n";

  // An empty model still gives a complete page, with an empty title element and an empty card.
  EXPECT_EQ(written(write_html_document, DocumentModel{}, dir, "empty.html"),
            head + "  <title></title>\n" + style_and_body_start + end);

  DocumentModel model = sample_model();
  // Changed while the Title block keeps "Report", which shows that the title element comes from
  // the model and the h1 from the block.
  model.title = "R&D <1>";
  // A tab becomes four spaces, the emoji is kept as it is, and the control character 0x01
  // disappears.
  model.blocks.push_back(block::Paragraph{"tab\there \U0001F600 gone\x01"});
  model.blocks.push_back(block::Table{{}, {{"only"}}});
  // Level 1 becomes h2 and level 3 becomes h3, because h1 belongs to the Title block. Short rows
  // are not padded: "pear" has one cell under two headers, and the empty row is a tr with no
  // cells. The table without headers has no thead.
  EXPECT_EQ(written(write_html_document, model, dir, "sample.html"),
            head + "  <title>R&amp;D &lt;1&gt;</title>\n" + style_and_body_start +
                "    <h1>Report</h1>\n"
                "    <h2>Intro</h2>\n"
                "    <p>Fish &amp; &lt;chips&gt;</p>\n"
                "    <h3>Détail</h3>\n"
                "    <hr>\n"
                "    <table>\n      <thead><tr>\n        <th>Name</th>\n        <th>Qty</th>\n      </tr></thead>\n"
                "      <tbody>\n"
                "        <tr>\n          <td>apple</td>\n          <td>3</td>\n        </tr>\n"
                "        <tr>\n          <td>pear</td>\n        </tr>\n"
                "        <tr>\n        </tr>\n"
                "      </tbody>\n    </table>\n"
                "    <p>tab    here \U0001F600 gone</p>\n"
                "    <table>\n      <tbody>\n        <tr>\n          <td>only</td>\n        </tr>\n"
                "      </tbody>\n    </table>\n" +
                end);
}

TEST(OfficeWritersText, Rtf) {
  TempDir dir;
  const std::string header =
      "{\\rtf1\\ansi\\ansicpg1252\\deff0\\nouicompat{\\fonttbl{\\f0\\fnil\\fcharset0 Segoe UI;}{\\f1\\fnil\\fcharset0 "
      "Calibri;}}\n"
      "{\\colortbl ;\\red15\\green23\\blue42;\\red2\\green132\\blue199;\\red51\\green65\\blue85;}\n"
      "\\viewkind4\\uc1\\pard\\sa200\\sl276\\slmult1\n";
  // The model's title does not appear in RTF, where a visible title comes from a Title block. The
  // final brace closes the group that the header opens.
  EXPECT_EQ(written(write_rtf, DocumentModel{"unused", {}}, dir, "empty.rtf"), header + "}\n");

  DocumentModel model = sample_model();
  // Holds the three characters RTF reserves, both braces and the backslash, and a line feed, which
  // has to turn into a paragraph mark.
  model.blocks.push_back(block::Paragraph{"{a}\\b\nnext"});
  model.blocks.push_back(block::Table{{}, {{"x", "y"}}});
  EXPECT_EQ(written(write_rtf, model, dir, "sample.rtf"),
            header +
                "\\fs36\\b\\cf1 Report\\b0\\fs22\\par\\par\n"
                "\\fs28\\b\\cf2 Intro\\b0\\fs22\\par\\par\n"
                "\\cf0 Fish & <chips>\\par\\par\n"
                "\\fs28\\b\\cf2 D\\u233?tail\\b0\\fs22\\par\\par\n"
                "\\page\n"
                "\\b Name  |  Qty\\b0\\par\n"
                "apple  |  3\\par\n"
                "pear\\par\n"
                "\\par\n"
                "\\par\n"
                "\\cf0 \\{a\\}\\\\b\\par next\\par\\par\n"
                "x  |  y\\par\n"
                "\\par\n"
                "}\n");
}

TEST(OfficeWritersText, WriteFailuresNameTheWriterAndLeaveNoFile) {
  TempDir dir;
  // The parent folder does not exist, so the writers cannot create the file. This works for any
  // user, even one who ignores permission bits.
  const std::string missing = (dir / "no-such-folder" / "out").string();
  struct Case {
    Writer writer;
    std::string message;
  };
  const std::vector<Case> cases = {
      {write_markdown, "I/O error: Failed to write Markdown output: No such file or directory (os error 2)"},
      {write_csv_document, "I/O error: Failed to create CSV output: No such file or directory (os error 2)"},
      {write_text_document, "I/O error: Failed to write text output: No such file or directory (os error 2)"},
      {write_html_document, "I/O error: Failed to write HTML output: No such file or directory (os error 2)"},
      {write_rtf, "I/O error: Failed to write RTF output: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto result = c.writer(sample_model(), missing);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), CoreError::Kind::Io);
    EXPECT_EQ(result.error().message(), c.message);
  }
  // A writer must not create missing folders on its way to the error.
  EXPECT_FALSE(std::filesystem::exists(dir / "no-such-folder"));

  // A NUL in the path is refused, not cut short to name another file.
  auto nul = write_markdown(sample_model(), (dir / "a").string() + std::string("\0b", 2));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().message(), "I/O error: Failed to write Markdown output: Invalid argument (os error 22)");
  // A C file call reads a path up to the first NUL, so a path passed on unchecked would have
  // created "a" in this folder.
  EXPECT_FALSE(std::filesystem::exists(dir / "a"));
}

TEST(OfficeWritersText, ReplacesAnExistingFileKeepingItsMode) {
  TempDir dir;
  const std::string path = (dir / "out.txt").string();
  // Far longer than the 14 bytes written next, so any old content left behind would show in the
  // comparison.
  qrv_test::write_file(path, std::string(10000, 'x'));
  // A mode that a new file does not get under the common umask of 022, which would give 0644.
  // Finding 0640 afterwards therefore means it was carried over.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(write_text_document(DocumentModel{"T", {}}, path));
  EXPECT_EQ(read_file(path), "T\n==========\n\n");
  struct stat facts {};
  ASSERT_EQ(::stat(path.c_str(), &facts), 0);
  // The mask removes the file type bits that stat returns in the same field.
  EXPECT_EQ(facts.st_mode & 07777, 0640u);
}

// What other programs read back from the outputs: pandoc for HTML, LibreOffice for HTML (its
// HTML 4 import) and RTF (one soffice run for every file, with its own profile folder).
TEST(OfficeWritersText, OtherProgramsReadTheText) {
  TempDir dir;
  // The paragraphs are short enough to stay on one line in pandoc's plain output, which wraps long
  // lines, so a plain search can find them whole.
  DocumentModel model{"Reading back",
                      {block::Title{"Reading back"}, block::Heading{"Caf\u00E9 \u20AC", 1},
                       block::Paragraph{"Braces {x} and a \\ backslash"}, block::Paragraph{"Smile \U0001F600 end"},
                       block::Paragraph{"It's the owner's \U00010348 letter"},
                       block::Table{{"Name", "Qty"}, {{"apple & pear", "3"}}}}};

  ASSERT_TRUE(write_html_document(model, (dir / "doc.html").string()));
  const auto html = platform::process::run({"pandoc", "-f", "html", "-t", "plain", (dir / "doc.html").string()});
  // Skipping is for a program that could not be started; one that ran and failed is an error
  // below. The skip leaves the whole test, so the RTF half does not run without pandoc either.
  if (!html.started) GTEST_SKIP() << "pandoc is not installed (scripts/setup installs it): " << html.error;
  ASSERT_EQ(html.exit_code, 0) << html.stderr_text;
  // Characters beyond U+FFFF (an emoji, a Gothic letter) are kept.
  for (const std::string text : {"Reading back", "Café €", "Braces {x} and a \\ backslash", "apple & pear",
                                 "Smile \U0001F600 end", "It's the owner's \U00010348 letter"}) {
    EXPECT_NE(html.stdout_text.find(text), std::string::npos) << text << " in:\n" << html.stdout_text;
  }

  ASSERT_TRUE(write_rtf(model, (dir / "doc.rtf").string()));
  // Named page.html, not doc.html, because soffice names each output after its input's stem. Two
  // inputs called doc would both become txt/doc.txt.
  ASSERT_TRUE(write_html_document(model, (dir / "page.html").string()));
  // The private profile and HOME keep the run apart from the user's settings and from an office
  // instance already open. The time limit stops a hanging conversion from blocking the tests.
  const auto soffice = platform::process::run(
      {"soffice", "-env:UserInstallation=file://" + (dir / "profile").string(), "--headless", "--convert-to",
       "txt:Text (encoded):UTF8", "--outdir", (dir / "txt").string(), (dir / "doc.rtf").string(),
       (dir / "page.html").string()},
      {.environment = {{"HOME", dir.path().string()}}, .time_limit = std::chrono::seconds(180), .working_directory = {}});
  if (!soffice.started) GTEST_SKIP() << "soffice is not installed (scripts/setup installs it): " << soffice.error;
  ASSERT_EQ(soffice.exit_code, 0) << soffice.stdout_text << soffice.stderr_text;
  const std::string rtf_text = read_file(dir / "txt" / "doc.txt");
  for (const std::string text : {"Reading back", "Café €", "Braces {x} and a \\ backslash", "apple & pear", "Qty"}) {
    EXPECT_NE(rtf_text.find(text), std::string::npos) << text << " in:\n" << rtf_text;
  }
  // A character beyond U+FFFF survives as its surrogate pair.
  EXPECT_NE(rtf_text.find("Smile \U0001F600 end"), std::string::npos) << rtf_text;
  // LibreOffice's HTML import knows HTML 4's references only: "&apos;" would show as text.
  const std::string page_text = read_file(dir / "txt" / "page.txt");
  EXPECT_NE(page_text.find("It's the owner's \U00010348 letter"), std::string::npos) << page_text;
  // The writer uses the numeric reference &#39; for an apostrophe, which HTML 4 readers know too.
  EXPECT_EQ(page_text.find("&apos;"), std::string::npos) << page_text;
  EXPECT_NE(page_text.find("Smile \U0001F600 end"), std::string::npos) << page_text;
}

}  // namespace
// Text that looks like Markdown stays text: pandoc reads the output back with no heading,
// list, quote, emphasis, link or raw HTML the model did not hold, and a table keeps its cells.
TEST(OfficeWritersText, MarkdownEscapesWhatWouldBeMarkup) {
  TempDir dir;
  struct Case {
    std::string text;
    std::string markup;  // what pandoc must not make of it
  };
  // The heading cases look for the exact text before the closing tag, since the document's own
  // title is a real h1. The list, quote and code cases can look for the bare tag because the model
  // holds none of these. The "===" case covers the underlined heading form, where the mark stands
  // on the line after the text.
  const std::vector<Case> cases{
      {"# x", ">x</h1>"},
      {"1986. A fine year", "<ol"},
      {"2) second", "<ol"},
      {"- not a list", "<ul"},
      {"+ nor this", "<ul"},
      {"> not a quote", "<blockquote"},
      {"<script>alert(1)</script>", "<script"},
      {"a *b* and _c_", "<em"},
      {"[link](http://example.com)", ">link</a>"},
      {"`code`", "<code"},
      {"    indented", "<pre"},
      {"line one\n# two", ">two</h1>"},
      {"y\n===", ">y</h1>"},
  };
  DocumentModel model{"Title", {}};
  // All the texts go into one document, so pandoc runs once. The price is that a failure may name
  // the wrong text: a list made from "- not a list" also fails the "+ nor this" case, as both look
  // for "<ul".
  for (const auto& c : cases) model.blocks.emplace_back(block::Paragraph{c.text});
  // A bare bar would split its cell in two, and a bare line feed would end the row early.
  model.blocks.emplace_back(block::Table{{"left", "right"}, {{"a|b", "line\nbreak"}, {"c", "d"}}});
  const std::string path = (dir / "out.md").string();
  ASSERT_TRUE(write_markdown(model, path));
  const auto html = platform::process::run({"pandoc", "-f", "gfm", "-t", "html", path});
  if (!html.started) GTEST_SKIP() << "pandoc is not installed (scripts/setup installs it): " << html.error;
  ASSERT_EQ(html.exit_code, 0) << html.stderr_text;
  for (const auto& c : cases) EXPECT_EQ(html.stdout_text.find(c.markup), std::string::npos) << c.text << "\n" << html.stdout_text;
  // The searches above would also pass if the writer had simply left the texts out. This line and
  // the next show that they are still there as text.
  EXPECT_NE(html.stdout_text.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos) << html.stdout_text;
  EXPECT_NE(html.stdout_text.find("1986. A fine year"), std::string::npos);
  // One header row and two body rows of two cells each; the bar and the line end stay in theirs.
  const auto count = [&](std::string_view what) {
    std::size_t found = 0;
    // Each search starts one character after the last match, so the loop moves on and ends when
    // find returns npos.
    for (std::size_t at = html.stdout_text.find(what); at != std::string::npos; at = html.stdout_text.find(what, at + 1)) ++found;
    return found;
  };
  // Closing tags are counted because opening ones may carry attributes, which would break an exact
  // match.
  EXPECT_EQ(count("</th>"), 2u);
  EXPECT_EQ(count("</td>"), 4u);
  EXPECT_NE(html.stdout_text.find(">a|b<"), std::string::npos) << html.stdout_text;
  // The line end inside the cell comes back as a space, so the cell stays on its one row.
  EXPECT_NE(html.stdout_text.find(">line break<"), std::string::npos) << html.stdout_text;
}

}  // namespace corvane::documents
