// The text conventions of the document engine: each helper against a table of inputs, the
// cases chosen where a careless version goes wrong (decoding twice, counting bytes instead of
// characters, joining a cut word with the next one, letting invalid UTF-8 through into markup).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/documents/office.h"
#include "core/documents/office_text_internal.h"

namespace corvane::documents {
namespace {

struct TextCase {
  std::string input;
  std::string expected;
};

TEST(OfficeText, CollapseAndTrimUseUnicodeWhiteSpace) {
  const std::vector<TextCase> collapse = {
      {"", ""},
      {" \t\n\r ", ""},
      {"a  b\n\nc", "a b c"},
      {"  lead and trail  ", "lead and trail"},
      // no-break space, ideographic space, line separator, next line
      {"x\u00A0y\u3000z\u2028w\u0085v", "x y z w v"},
      // U+200B (zero width space) is not white space
      {"a\u200Bb", "a\u200Bb"},
      {"é  ü", "é ü"},
  };
  for (const auto& c : collapse) EXPECT_EQ(collapse_whitespace(c.input), c.expected) << c.input;

  const std::vector<TextCase> trim = {
      {"", ""},
      {"   ", ""},
      {"\u00A0 a  b \u3000", "a  b"},
      {"\tx\n", "x"},
      {"é", "é"},
  };
  for (const auto& c : trim) EXPECT_EQ(trim_whitespace(c.input), c.expected) << c.input;
}

TEST(OfficeText, InvalidUtf8IsKeptByTheCopyingHelpers) {
  // A stray byte is a character of its own: it neither ends a word nor swallows what follows.
  EXPECT_EQ(collapse_whitespace("a\xFF  b"), "a\xFF b");
  EXPECT_EQ(trim_whitespace(" \xC3 "), "\xC3");
}

TEST(OfficeText, FileStemTitle) {
  const std::vector<TextCase> cases = {
      {"/docs/report.docx", "report"},
      {"report.tar.gz", "report.tar"},
      {"/docs/README", "README"},
      {"/docs/.profile", ".profile"},
      {"/docs/.config.json", ".config"},
      {"name.", "name"},
      {"/docs/folder/", "folder"},
      {"/docs/file.txt/.", "file"},
      {"", "Fallback"},
      {"/", "Fallback"},
      {".", "Fallback"},
      {"..", "Fallback"},
      {"/docs/..", "Fallback"},
      {"caf\xE9.txt", "caf\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_stem_title(c.input, "Fallback"), c.expected) << c.input;
}

TEST(OfficeText, XmlUnescapeDecodesEachReferenceOnce) {
  const std::vector<TextCase> cases = {
      {"a &lt;b&gt; &amp; c", "a <b> & c"},
      {"&quot;q&quot; &apos;s&apos;", "\"q\" 's'"},
      {"caf&#233; &#xE9; &nbsp; &AMP;", "caf\u00E9 \u00E9 &nbsp; &AMP;"},
      {"&#38;lt;", "&lt;"},
      {"&amp;amp;", "&amp;"},
      {"&amp;lt;", "&lt;"},
      {"a & b &", "a & b &"},
      {"&lt", "&lt"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(xml_unescape(c.input), c.expected) << c.input;
}

TEST(OfficeText, StripMarkupTags) {
  const std::vector<TextCase> cases = {
      {"<p>x</p><p>y</p>", " x  y "},
      {"a > b", "a  b"},
      {"a <b", "a  "},
      {"<a href=\"x\" class='y'>t</a>", " t "},
      {"<<x>y", "  y"},
      {"&lt;kept&gt; <b>&amp;amp;</b>", "<kept>  &amp; "},
      {"plain", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_markup_tags(c.input), c.expected) << c.input;
}

TEST(OfficeText, WrapTextLines) {
  struct Case {
    std::string text;
    std::size_t width;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"aaa bbb ccc", 10, {"aaa bbb", "ccc"}},
      {"aaaa bbbbb", 10, {"aaaa bbbbb"}},
      {std::string(23, 'a'), 10, {std::string(10, 'a'), std::string(10, 'a'), "aaa"}},
      {"", 10, {""}},
      {" \n\t ", 10, {""}},
      // the last piece of a cut word is never joined with the next word
      {"abcdefghijkl mn", 10, {"abcdefghij", "kl", "mn"}},
      // a line being built is closed before a long word is cut
      {"ab abcdefghijkl", 10, {"ab", "abcdefghij", "kl"}},
      {"a\n\nb   c", 10, {"a b c"}},
      // characters, not bytes: ten two-byte letters fit a width of ten
      {"éééééééééé ü", 10, {"éééééééééé", "ü"}},
      {"ééé", 2, {"éé", "é"}},
      {"a b c", 1, {"a", "b", "c"}},
  };
  for (const auto& c : cases) EXPECT_EQ(wrap_text_lines(c.text, c.width), c.lines) << c.text << " / " << c.width;
}

TEST(OfficeText, CleanPdfText) {
  const std::vector<TextCase> cases = {
      {"\u2018a\u2019 \u201Cb\u201D", "'a' \"b\""},
      {"x\u2014y\u2013z", "x-y-z"},
      {"wait\u2026", "wait..."},
      {"\u2022 item", "* item"},
      {"é ÿ ¡", "é ÿ ¡"},
      {"\u0100\u20AC\n", "   "},
      {"a\r\nb", "a b"},
      {"\tx", "    x"},
      {"no\u00A0break", "no break"},
      {"\x7F\u0085\u009F", "   "},
      {"\U0001F600", " "},
      {"\xFF", " "},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_pdf_text(c.input), c.expected) << c.input;
}

TEST(OfficeText, FitPdfCellText) {
  EXPECT_EQ(fit_pdf_cell_text("abcdefghij", 10), "abcdefghij");
  EXPECT_EQ(fit_pdf_cell_text("abcdefghijk", 10), "abcdefg...");
  // counted after the clean-up: the ellipsis grows to three characters
  EXPECT_EQ(fit_pdf_cell_text("abcdefgh\u2026", 10), "abcdefg...");
  EXPECT_EQ(fit_pdf_cell_text("ééééééééééé", 10), "ééééééé...");
  EXPECT_EQ(fit_pdf_cell_text("abcd", 3), "...");
  EXPECT_EQ(fit_pdf_cell_text("", 10), "");
}

TEST(OfficeText, HtmlEscape) {
  const std::vector<TextCase> cases = {
      {"a & b < c > d", "a &amp; b &lt; c &gt; d"},
      {"\"q\" 'a'", "&quot;q&quot; &#39;a&#39;"},
      {"\tx", "    x"},
      {"l1\nl2\r\n", "l1\nl2\r\n"},
      {"form\ffeed\x01\x1F", "formfeed"},
      {std::string("nul\0x", 5), "nulx"},
      // beyond U+FFFF: valid XML characters, kept
      {"smile \U0001F600!", "smile \U0001F600!"},
      {"\U00010348\U0010FFFD", "\U00010348\U0010FFFD"},
      {"\uFFFE\uFFFF\uFFFD", "\uFFFD"},
      {"\uD7FF\uE000", "\uD7FF\uE000"},
      {"é€", "é€"},
      // a stray byte becomes U+FFFD: the markup stays well-formed UTF-8
      {"a\xC3", "a\uFFFD"},
      {"&amp;", "&amp;amp;"},
  };
  for (const auto& c : cases) EXPECT_EQ(html_escape(c.input), c.expected) << c.input;
}

TEST(OfficeText, RtfEscape) {
  const std::vector<TextCase> cases = {
      {"é€{x}\\", "\\u233?\\u8364?\\{x\\}\\\\"},
      {"a\nb", "a\\par b"},
      {"tab\tcr\r", "tab\tcr\r"},
      {"\u00FF\uFFFD", "\\u255?\\u65533?"},
      // beyond U+FFFF: the UTF-16 surrogate pair, one \u per code unit
      {"\U0001F600", "\\u55357?\\u56832?"},
      {"\x80", "\\u65533?"},
      {"plain ASCII ~", "plain ASCII ~"},
  };
  for (const auto& c : cases) EXPECT_EQ(rtf_escape(c.input), c.expected) << c.input;
}

TEST(OfficeText, ExtractSheetTableTakesTheFirstTable) {
  DocumentModel model{"T",
                      {block::Title{"T"}, block::Paragraph{"p"},
                       block::Table{{"A", "B"}, {{"1", "2", "3"}, {"4"}}}, block::Table{{"X"}, {{"9"}}}}};
  const block::Table sheet = extract_sheet_table(model);
  EXPECT_EQ(sheet.headers, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(sheet.rows, (std::vector<std::vector<std::string>>{{"1", "2", "3"}, {"4"}}));
}

TEST(OfficeText, ExtractSheetTableWithoutTablesListsTheTexts) {
  DocumentModel model{"T",
                      {block::Title{"Doc"}, block::Heading{"H", 2}, block::PageBreak{}, block::Paragraph{"P, q"}}};
  const block::Table sheet = extract_sheet_table(model);
  EXPECT_EQ(sheet.headers, (std::vector<std::string>{"Section", "Content"}));
  EXPECT_EQ(sheet.rows, (std::vector<std::vector<std::string>>{{"Title", "Doc"}, {"Heading", "H"}, {"Paragraph", "P, q"}}));

  const block::Table empty = extract_sheet_table(DocumentModel{});
  EXPECT_EQ(empty.headers, (std::vector<std::string>{"Section", "Content"}));
  EXPECT_TRUE(empty.rows.empty());
}

TEST(OfficeText, TitleControlsAreDropped) {
  EXPECT_EQ(text_internal::drop_title_controls(std::string("\xFE\xFF\0T\0i\x1B\x7F", 8)), "\xFE\xFFTi\x7F");
  EXPECT_EQ(text_internal::drop_title_controls("a\tb\nc\rd"), "a\tb\nc\rd");
  EXPECT_EQ(text_internal::drop_title_controls("é"), "é");
}

}  // namespace
}  // namespace corvane::documents
