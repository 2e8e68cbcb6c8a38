// Document intelligence: the opt-in gate, the path cleaning, the keyword rules in their order,
// the themes, the summary and recommendation texts, PDF text through poppler (first 20 pages,
// raw bytes when a PDF gives no text), and the refusals.
#include <sys/stat.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/productivity/ai_intelligence.h"
#include "core/records/productivity_records.h"
#include "platform/process/process.h"
#include "tests/unit/pdf_fixtures.h"
#include "tests/unit/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace productivity = corvane::productivity;
using productivity::DocumentIntelligenceReport;

// Runs the job with the opt-in given. A refusal is recorded as a test failure with its message,
// and an empty report is handed back, so the caller goes on to compare fields without
// dereferencing a result that holds an error.
DocumentIntelligenceReport analyze(const std::string& path) {
  auto result = productivity::analyze_document_intelligence_job(path, true);
  EXPECT_TRUE(result) << (result ? "" : result.error().message());
  return result ? *result : DocumentIntelligenceReport{};
}

// The file name is part of the input, not just a place to put the text: its extension decides the
// file type and the recommendation, and words in the name count towards the keyword rules.
DocumentIntelligenceReport analyze_text(const qrv_test::TempDir& dir, const std::string& name, const std::string& text) {
  const fs::path path = dir / name;
  qrv_test::write_file(path, text);
  return analyze(path.string());
}

// The path does not exist, so the message shows which check ran first. Had the job touched the
// file before the gate, the answer would be the "Resource not found" error that
// MissingFoldersAndFifosAreRefused expects.
TEST(DocumentIntelligence, WithoutOptInNothingIsLookedAt) {
  auto result = productivity::analyze_document_intelligence_job("/nonexistent/never-read.pdf", false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "Security validation failed: Document intelligence analysis rejected: Operator opt-in not enabled. QRV "
            "enforces a local-first privacy default with zero unapproved processing.");
}

// Several rows satisfy more than one rule, and these fix the order of the rules. "This Agreement
// and its INVOICE" holds a contract word and an invoice word, yet it must come out as an invoice.
// Its matched count stays at 1, because keywords of the rules that were not chosen are left out of
// the figure.
TEST(DocumentIntelligence, KeywordRulesApplyInOrderOnLowerCasedText) {
  qrv_test::TempDir dir;
  struct Case {
    std::string name;
    std::string file;
    std::string text;
    std::string category;
    float confidence;
    std::uint64_t matched;  // keywords of the chosen rule that occur: one is enough for its figure
  };
  // Keywords are found as plain substrings of the lower-cased text: "residue" holds "due" and
  // "endearing" holds "dear". "total" needs a partner such as "due": "Total residue" is an invoice
  // with 2 matches, while "The total of things" matches nothing. In the second row the text holds
  // both "invoice" and "dear", but the word in the file name meets the statutory rule, which comes
  // earlier.
  const std::vector<Case> cases{
      {"statutory text", "a.txt", "Filed under the Companies Act with CIPC", "Corporate & Statutory Filing (CIPC / COR)",
       0.95F, 2},
      {"statutory by file name alone", "Company REGISTRATION scan.txt", "Dear Sir, an invoice",
       "Corporate & Statutory Filing (CIPC / COR)", 0.95F, 1},
      {"invoice before agreement", "b.txt", "This Agreement and its INVOICE", "Invoice / Billing Record", 0.92F, 1},
      {"total alone is no invoice", "c.txt", "The total of things", "General Document", 0.6F, 0},
      {"total with due (a substring of residue)", "d.txt", "Total residue", "Invoice / Billing Record", 0.92F, 2},
      {"parties with a liability clause", "e.txt", "The parties limit liability", "Legal Contract / Agreement", 0.89F, 2},
      {"financial", "f.txt", "Balance Sheet for the fiscal year", "Financial Statement / Ledger", 0.88F, 2},
      {"technical", "g.md", "System Architecture overview", "Technical Specification", 0.86F, 1},
      {"technical by its specification", "g2.md", "The interface SPECIFICATION sheet", "Technical Specification", 0.86F, 1},
      {"technical by an api endpoint", "g3.md", "Each API endpoint answers", "Technical Specification", 0.86F, 1},
      {"a spec alone is not enough", "g4.md", "The technical spec sheet", "General Document", 0.6F, 0},
      {"correspondence: dear inside endearing", "h.txt", "An endearing note", "Correspondence / Memo", 0.84F, 1},
      {"nothing matched", "i.txt", "Plain words only", "General Document", 0.6F, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DocumentIntelligenceReport report = analyze_text(dir, c.file, c.text);
    EXPECT_EQ(report.detected_category, c.category);
    // Exact comparison of floating-point values holds here because each rule has one fixed figure.
    // A score worked out by arithmetic could differ from the literal in its last bit and fail.
    EXPECT_EQ(report.confidence_score, c.confidence);
    EXPECT_EQ(report.matched_keywords, c.matched);
    EXPECT_FALSE(report.text_truncated);
    // Both flags are expected on the "General Document" rows too, so they do not depend on whether
    // a rule matched.
    EXPECT_TRUE(report.is_ai_generated);
    EXPECT_TRUE(report.requires_human_review);
  }
}

TEST(DocumentIntelligence, ReportNamesThemesSummaryAndRecommendation) {
  qrv_test::TempDir dir;
  // The text mixes case, punctuation, a number, stop words and short words, so each filter on the
  // themes has something to remove. "pilots" and "pilot" stay separate themes, since words are not
  // reduced to a stem.
  const DocumentIntelligenceReport report = analyze_text(
      dir, "Notes.TXT",
      "Harbour cranes, harbour tugs and HARBOUR pilots. Which, which? The cranes 2024 cranes "
      "tugs: their about there would; pilot.");
  EXPECT_EQ(report.file_path, (dir / "Notes.TXT").string());
  EXPECT_EQ(report.file_type, "TXT");
  // The word count is taken before the theme filters: "2024", "and" and the stop words are among
  // the 19. For the themes, harbour and cranes occur three times each, pilots and pilot once each.
  // "tugs" occurs twice but has four letters and is left out.
  EXPECT_EQ(report.word_count, 19U);
  // Counts 3, 3, 2, 1: punctuation and digits trimmed, stop words and words under five
  // letters dropped; equal counts in the order of first occurrence.
  EXPECT_EQ(report.key_topics, (std::vector<std::string>{"harbour", "cranes", "pilots", "pilot"}));
  EXPECT_EQ(report.abstract_summary,
            "Classified as 'General Document' (19 words analyzed). Dominant themes include: harbour, cranes, pilots, "
            "pilot. Local offline analysis completed with zero third-party cloud data transmission.");
  EXPECT_EQ(report.format_recommendation, "Plaintext / Markdown: Suitable for fast full-text searching and version control.");
  EXPECT_EQ(report.explanation, "No specialized domain taxonomy decisively matched.");
  // The score must be written as 0.6. Widened to a double, the float would print as
  // 0.6000000238418579, which the comma in the searched text rules out. The comma also means that
  // the field must not become the last one of its object.
  EXPECT_NE(corvane::records::json_text(report).find(R"("confidence_score":0.6,)"), std::string::npos);

  // Three words count, but none can be a theme: two are shorter than five letters, and "1234"
  // trims to nothing. The summary then names "General vocabulary" in place of a list.
  const DocumentIntelligenceReport few = analyze_text(dir, "short.csv", "ab cd 1234");
  EXPECT_TRUE(few.key_topics.empty());
  EXPECT_EQ(few.abstract_summary,
            "Classified as 'General Document' (3 words analyzed). Dominant themes include: General vocabulary. Local "
            "offline analysis completed with zero third-party cloud data transmission.");
  EXPECT_EQ(few.format_recommendation, "Tabular Data: Inspect columns and run QRV CSV deduplication before ingestion.");

  // An empty file is a successful answer, not an error. The summary is replaced as a whole, while
  // category and recommendation are still filled in. Without an extension, the file type is empty
  // and the recommendation is the general one.
  const DocumentIntelligenceReport empty = analyze_text(dir, "empty", "");
  EXPECT_EQ(empty.word_count, 0U);
  EXPECT_EQ(empty.file_type, "");
  EXPECT_EQ(empty.abstract_summary, "Document is empty or contains non-textual binary content.");
  EXPECT_EQ(empty.format_recommendation, "Consider archiving in encrypted vault or compressed TAR.GZ container.");
  EXPECT_EQ(empty.detected_category, "General Document");

  // The upper-case DOCX must be recognised like a lower-case extension. A leading dot does not
  // start an extension and a trailing dot leaves an empty one, so ".profile" and "trailing." get
  // the same recommendation as a file without an extension.
  for (const auto& [name, recommendation] : std::vector<std::pair<std::string, std::string>>{
           {"a.DOCX", "Editable Document: Convert to PDF for tamper-resistant distribution or plain TXT for data indexing."},
           {".profile", "Consider archiving in encrypted vault or compressed TAR.GZ container."},
           {"trailing.", "Consider archiving in encrypted vault or compressed TAR.GZ container."}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(analyze_text(dir, name, "x").format_recommendation, recommendation);
  }
}

// Trimming works from both ends inwards and stops at the first letter, so the hyphen inside
// "e-mail" stays. "2024" has no letter and becomes empty, which is how numbers drop out of the
// themes.
TEST(DocumentIntelligence, TrimNonAlphabeticKeepsLettersOfAnyScript) {
  EXPECT_EQ(productivity::trim_non_alphabetic("\"which,\""), "which");
  EXPECT_EQ(productivity::trim_non_alphabetic("2024"), "");
  EXPECT_EQ(productivity::trim_non_alphabetic("(Zürich)."), "Zürich");
  EXPECT_EQ(productivity::trim_non_alphabetic("--e-mail--"), "e-mail");
  // The word begins and ends with letters of more than one byte, and the quotes around it take
  // more than one byte too. A trim that looked at single bytes or knew ASCII letters alone would
  // eat the whole word.
  EXPECT_EQ(productivity::trim_non_alphabetic("«Ωμέγα»"), "Ωμέγα");
}

TEST(DocumentIntelligence, PathIsCleanedOfBlanksAndQuotes) {
  qrv_test::TempDir dir;
  const std::string path = (dir / "memo.txt").string();
  qrv_test::write_file(path, "Dear team");
  // Blanks, double quotes and single quotes are nested here, so one pass that removes a single
  // kind of character would leave some behind.
  EXPECT_EQ(productivity::clean_document_path("  \"'" + path + "'\"\t"), path);
  // The report must carry the cleaned path, since that is the one the file was opened by, and not
  // the text as it was passed in.
  const DocumentIntelligenceReport report = analyze("  \"" + path + "\"  ");
  EXPECT_EQ(report.file_path, path);
  EXPECT_EQ(report.detected_category, "Correspondence / Memo");
}

// Office documents, e-books, RTF and HTML are analysed on the text the document engine reads
// from them (made here by pandoc and python's zipfile), not on the bytes of their ZIP packages.
TEST(DocumentIntelligence, PackagedDocumentsAreReadThroughTheDocumentEngine) {
  // The shell's && gives a non-zero exit code when either tool is missing. The started flag covers
  // the case that the shell itself could not be run.
  const auto pandoc = corvane::platform::process::run({"sh", "-c", "command -v pandoc && command -v python3"});
  if (!pandoc.started || pandoc.exit_code != 0) GTEST_SKIP() << "pandoc or python3 is not installed (scripts/setup installs them)";
  qrv_test::TempDir dir;
  corvane::platform::process::RunOptions options;
  // Home and the XDG folders point into the temporary folder, so a user's own pandoc data files
  // cannot change the output and nothing is written to the real home.
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"}) {
    options.environment.emplace_back(name, dir.path().string());
  }
  options.time_limit = std::chrono::seconds(120);
  // "harbour" stands here four times, more than any other word, and "architecture" is the word
  // behind the technical category. Both must survive the conversion to each format.
  qrv_test::write_file(dir / "source.md",
                       "# Harbour systems\n\nThe harbour architecture connects harbour cranes and harbour pilots.\n");
  for (const std::string format : {"docx", "odt", "epub", "rtf", "html"}) {
    SCOPED_TRACE(format);
    const std::string path = (dir / ("notes." + format)).string();
    // The -s switch asks for a complete document with its head, not a fragment. For HTML that
    // brings in a title and style rules, which are markup the reader has to leave out.
    const auto made = corvane::platform::process::run(
        {"pandoc", "-s", (dir / "source.md").string(), "--metadata", "title=Notes", "-o", path}, options);
    ASSERT_EQ(made.exit_code, 0) << made.stderr_text;
    const DocumentIntelligenceReport report = analyze(path);
    EXPECT_EQ(report.detected_category, "Technical Specification");
    ASSERT_FALSE(report.key_topics.empty());
    EXPECT_EQ(report.key_topics.front(), "harbour");
    // The source has 11 words, plus what the title adds. A count above 40 would mean that style
    // rules, markup or package bytes had been taken for text.
    EXPECT_LE(report.word_count, 40U) << report.abstract_summary;
  }

  // A presentation of 25 slides and a workbook: the first 20 slides only, the cells as text.
  const std::string script =
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "    for n in range(1, 26):\n"
      "        word = 'architecture' if n == 22 else 'slide'\n"
      "        z.writestr('ppt/slides/slide%d.xml' % n, '<p:sld><a:t>%s words</a:t></p:sld>' % word)\n"
      "with zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "    z.writestr('xl/workbook.xml', '<workbook/>')\n"
      "    z.writestr('xl/sharedStrings.xml', '<sst><si><t>Invoice</t></si><si><t>Amount</t></si></sst>')\n"
      "    z.writestr('xl/worksheets/sheet1.xml', '<row><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c></row>')\n";
  // Slide 22 carries the one word that would make the deck technical. The workbook's cells hold
  // the indexes 0 and 1 into the shared strings, so "Invoice" and "Amount" appear only if the
  // reader looks them up.
  const auto zipped = corvane::platform::process::run(
      {"python3", "-c", script, (dir / "deck.pptx").string(), (dir / "book.xlsx").string()}, options);
  ASSERT_EQ(zipped.exit_code, 0) << zipped.stderr_text;
  const DocumentIntelligenceReport deck = analyze((dir / "deck.pptx").string());
  // This also checks which slides are the first 20. Sorted as text, slide22 would follow slide1,
  // slide10 to slide19, slide2, slide20 and slide21, which makes it the 15th, and its word would
  // turn the category technical.
  EXPECT_EQ(deck.detected_category, "General Document") << deck.abstract_summary;
  EXPECT_EQ(deck.key_topics.front(), "slide");
  const DocumentIntelligenceReport book = analyze((dir / "book.xlsx").string());
  EXPECT_EQ(book.detected_category, "Invoice / Billing Record");
  EXPECT_EQ(book.word_count, 2U);

  // The first 131072 bytes of the text only.
  std::string long_text = "# Long\n\n";
  while (long_text.size() < 140000) long_text += "plain words again and again.\n\n";
  // This line has to lie past the limit. The loop makes 4667 paragraphs of 28 bytes, 130676 bytes
  // without line breaks, so the 131072 are exceeded only when the breaks between paragraphs count
  // too. Lowering the 140000 could bring this line back into range.
  long_text += "The architecture comes last.\n";
  qrv_test::write_file(dir / "long.md", long_text);
  const auto made = corvane::platform::process::run(
      {"pandoc", (dir / "long.md").string(), "-o", (dir / "long.docx").string()}, options);
  ASSERT_EQ(made.exit_code, 0) << made.stderr_text;
  EXPECT_EQ(analyze((dir / "long.docx").string()).detected_category, "General Document");
}

TEST(DocumentIntelligence, PdfTextComesFromTheFirstTwentyPages) {
  qrv_test::TempDir dir;
  std::vector<std::string> pages;
  // Each page gives one word, so the word count equals the number of pages read. The word that
  // would change the category stands on page 25, past the limit but before the last page.
  for (int page = 1; page <= 30; ++page) pages.push_back(page == 25 ? "invoice" : "page" + std::to_string(page));
  const std::string path = qrv_test::write_pdf(dir / "Long.PDF", {.pages = pages});
  const DocumentIntelligenceReport report = analyze(path);
  EXPECT_EQ(report.file_type, "PDF");
  EXPECT_EQ(report.word_count, 20U);  // page 25's word never reached
  // Ten pages were left out, and the report has to say so. The one-page contract below is the
  // counterpart, where the flag stays false.
  EXPECT_TRUE(report.text_truncated);
  EXPECT_EQ(report.detected_category, "General Document");
  EXPECT_EQ(report.format_recommendation,
            "Format is PDF: Retain for distribution; consider PDF/A-1b archiving if long-term compliance is required.");

  const std::string contract = qrv_test::write_pdf(dir / "contract.pdf", {.pages = {"The parties agree on each clause"}});
  EXPECT_EQ(analyze(contract).detected_category, "Legal Contract / Agreement");
  EXPECT_FALSE(analyze(contract).text_truncated);

  // A PDF whose pages give no text, and a damaged one, are analysed on their raw bytes.
  const std::string blank = qrv_test::write_pdf(dir / "blank.pdf", {.pages = {""}});
  // Extracted text would give zero words here, so any count above zero comes from the file's own
  // bytes. Packages behave differently: PackagesGiveTheEngineTextOrSayThereIsNone expects a count
  // of zero for them.
  EXPECT_GT(analyze(blank).word_count, 0U);
  const std::string damaged = (dir / "damaged.pdf").string();
  qrv_test::write_file(damaged, "%PDF-1.7 not really a pdf: invoice total");
  const DocumentIntelligenceReport raw = analyze(damaged);
  // Split at blanks, the line gives "%PDF-1.7", "not", "really", "a", "pdf:", "invoice" and
  // "total". The header counts as a word, which shows that the raw line was analysed.
  EXPECT_EQ(raw.word_count, 7U);
  EXPECT_EQ(raw.detected_category, "Invoice / Billing Record");
}

TEST(DocumentIntelligence, OnlyTheFirst131072BytesAreRead) {
  qrv_test::TempDir dir;
  const std::string path = (dir / "big.txt").string();
  // The run of letters takes 131070 bytes, the blank is byte 131071 and "b" is byte 131072. The
  // cut falls directly behind "b", so reading one or two bytes more or less would show in the
  // count or hide the edge.
  qrv_test::write_file(path, std::string(131070, 'a') + " b invoice");
  const DocumentIntelligenceReport report = analyze(path);
  EXPECT_EQ(report.word_count, 2U);  // "aaa…" and "b"
  EXPECT_EQ(report.detected_category, "General Document");
  EXPECT_TRUE(report.text_truncated);
}

TEST(DocumentIntelligence, MissingFoldersAndFifosAreRefused) {
  qrv_test::TempDir dir;
  const std::string missing = (dir / "gone.pdf").string();
  const std::string folder = (dir / "folder.pdf").string();
  fs::create_directories(folder);
  const std::string fifo = (dir / "pipe.txt").string();
  // Nothing ever writes to this FIFO, so a plain blocking open for reading would hang the test.
  // The refusal has to come without waiting for a writer.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The missing path is passed in blanks and quotes, but the message names it cleaned. The folder
  // carries a .pdf name to show that the extension does not send it to the PDF reader before the
  // refusal.
  const std::vector<std::pair<std::string, std::string>> cases{
      {" '" + missing + "' ", "Resource not found: Target document not found: " + missing},
      {folder, "I/O error: Is a directory (os error 21)"},
      {fifo, "I/O error: not a regular file"},
  };
  for (const auto& [path, error] : cases) {
    SCOPED_TRACE(path);
    auto result = productivity::analyze_document_intelligence_job(path, true);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), error);
  }
}

// Packages are analysed on the document engine's text alone: no text is an answer that says
// so, never the compressed bytes; a damaged package is the engine's error; DOCX page breaks
// count towards the 20 pages; a part declared far past the engine's caps is read for its start.
TEST(DocumentIntelligence, PackagesGiveTheEngineTextOrSayThereIsNone) {
  const auto python = corvane::platform::process::run({"sh", "-c", "command -v python3"});
  if (!python.started || python.exit_code != 0) GTEST_SKIP() << "python3 is not installed (scripts/setup installs it)";
  qrv_test::TempDir dir;
  // The script builds the packages by hand to control their inner parts. cut.docx is the first
  // half of whole.docx, which loses the ZIP directory at the end of the file. declared.docx keeps
  // the real data but overwrites the uncompressed size, at offset 24 of the central header and
  // offset 22 of the local one. Both headers are changed so that they agree with each other.
  const std::string script = R"(import sys, zipfile, struct, os
folder = sys.argv[1]
def docx(name, body):
    with zipfile.ZipFile(os.path.join(folder, name), 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('word/document.xml', '<w:document><w:body>' + body + '</w:body></w:document>')
def para(text):
    return '<w:p><w:r><w:t>' + text + '</w:t></w:r></w:p>'
docx('empty.docx', '')
with zipfile.ZipFile(os.path.join(folder, 'empty.odt'), 'w') as z:
    z.writestr('mimetype', 'application/vnd.oasis.opendocument.text')
    z.writestr('content.xml', '<office:document-content><office:body><office:text/></office:body></office:document-content>')
with zipfile.ZipFile(os.path.join(folder, 'deck.odp'), 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('content.xml', '<office:document-content><office:body><office:presentation><draw:page><draw:frame>'
               '<draw:text-box><text:p>Invoice for harbour cranes</text:p></draw:text-box></draw:frame></draw:page>'
               '</office:presentation></office:body></office:document-content>')
with zipfile.ZipFile(os.path.join(folder, 'sheet.ods'), 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('content.xml', '<office:document-content><office:body><office:spreadsheet><table:table><table:table-row>'
               '<table:table-cell><text:p>Balance sheet</text:p></table:table-cell></table:table-row></table:table>'
               '</office:spreadsheet></office:body></office:document-content>')
docx('pages.docx', ''.join(para('page%d words' % n) + ('<w:p><w:r><w:br w:type="page"/></w:r></w:p>')
                           for n in range(1, 26)).replace('page22 words', 'invoice words'))
docx('whole.docx', para('The invoice is due') + para('filler text ' * 2000))
with zipfile.ZipFile(os.path.join(folder, 'deck.pptx'), 'w', zipfile.ZIP_DEFLATED) as z:
    for n in (1, 2):
        z.writestr('ppt/slides/slide%d.xml' % n, '<p:sld><a:p><a:r><a:t>harbour cranes</a:t></a:r></a:p></p:sld>')
data = open(os.path.join(folder, 'whole.docx'), 'rb').read()
open(os.path.join(folder, 'cut.docx'), 'wb').write(data[:len(data) // 2])
# The same document declaring a main part of 300 MiB in both of its headers.
data = bytearray(data)
at = data.find(b'PK\x01\x02')
struct.pack_into('<I', data, at + 24, 300 << 20)
local = struct.unpack_from('<I', data, at + 42)[0]
struct.pack_into('<I', data, local + 22, 300 << 20)
open(os.path.join(folder, 'declared.docx'), 'wb').write(bytes(data))
)";
  const auto made = corvane::platform::process::run({"python3", "-c", script, dir.path().string()});
  ASSERT_EQ(made.exit_code, 0) << made.stderr_text;

  for (const char* name : {"empty.docx", "empty.odt"}) {
    SCOPED_TRACE(name);
    const DocumentIntelligenceReport report = analyze((dir / name).string());
    // The packages themselves are not empty, so falling back to their bytes, as is done for a PDF
    // without text, would give a count above zero.
    EXPECT_EQ(report.word_count, 0U);
    EXPECT_TRUE(report.key_topics.empty());
    EXPECT_EQ(report.abstract_summary, "Document is empty or contains non-textual binary content.");
    EXPECT_EQ(report.detected_category, "General Document");
  }
  const DocumentIntelligenceReport deck = analyze((dir / "deck.odp").string());
  EXPECT_EQ(deck.detected_category, "Invoice / Billing Record");
  EXPECT_EQ(deck.word_count, 4U);
  // The three words occur once each and keep their order in the text. "for" counts as a word but
  // is too short for a theme.
  EXPECT_EQ(deck.key_topics, (std::vector<std::string>{"invoice", "harbour", "cranes"}));
  EXPECT_EQ(analyze((dir / "sheet.ods").string()).detected_category, "Financial Statement / Ledger");
  // The reader's own "Slide N" headings are not the document's words.
  const DocumentIntelligenceReport slides = analyze((dir / "deck.pptx").string());
  EXPECT_EQ(slides.key_topics, (std::vector<std::string>{"harbour", "cranes"}));
  // Two slides with two words each make four. With the headings counted it would be eight, and
  // "slide" would appear among the themes.
  EXPECT_EQ(slides.word_count, 4U);

  const DocumentIntelligenceReport pages = analyze((dir / "pages.docx").string());
  EXPECT_EQ(pages.detected_category, "General Document");  // "invoice" stands on page 22
  // Each page holds two words, and 20 pages of them make 40. The page breaks are the only thing in
  // the file that tells where a page ends.
  EXPECT_EQ(pages.word_count, 40U);

  auto cut = productivity::analyze_document_intelligence_job((dir / "cut.docx").string(), true);
  ASSERT_FALSE(cut) << cut->abstract_summary;
  // Calling rfind with position 0 tests for a prefix. The rest of the message is left open, so its
  // wording can change without breaking this check.
  EXPECT_EQ(cut.error().message().rfind("Document processing error: ", 0), 0U) << cut.error().message();

  const DocumentIntelligenceReport declared = analyze((dir / "declared.docx").string());
  // "invoice" stands in the first paragraph, so the start of the part is enough to find it.
  // Refusing the part for its declared 300 MiB, or treating it as empty, would both fail here.
  EXPECT_EQ(declared.detected_category, "Invoice / Billing Record");
  EXPECT_EQ(declared.key_topics.front(), "filler");
}

}  // namespace
