// The PDF engine on small PDFs made in the test with qpdf; what it writes is checked with
// `qpdf --check`, pdfinfo and pdftotext, and read back with qpdf where the structure matters.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <functional>
#include <future>
#include <random>
#include <set>
#include <tuple>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>

#include "core/documents/pdf.h"
#include "core/documents/pdf_content_scan.h"
#include "core/documents/pdf_io.h"
#include "tests/unit/pdf_fixtures.h"
#include "tests/unit/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace documents = corvane::documents;
using qrv_test::PdfSpec;
using qrv_test::write_pdf;

std::string error_of(const auto& result) { return result ? std::string("(success)") : result.error().message(); }

// Runs `body` in a child process whose files cannot grow past `limit` bytes (a write beyond
// fails with EFBIG, as on a full disk) and answers the text it returned.
std::string with_file_size_limit(rlim_t limit, const std::function<std::string()>& body) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    std::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit cap{limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &cap) != 0) _exit(2);
    const std::string text = body();
    (void)!write(pipe_fds[1], text.data(), text.size());
    _exit(0);
  }
  close(pipe_fds[1]);
  std::string out;
  char buffer[512];
  ssize_t got;
  while ((got = read(pipe_fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(got));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return out;
}

// Runs `body` in a child process that is killed after `seconds` and answers the text it
// returned, or how the child ended when it returned none (a crash, or a run without end).
std::string in_child(unsigned seconds, const std::function<std::string()>& body) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    alarm(seconds);
    const std::string text = body();
    (void)!write(pipe_fds[1], text.data(), text.size());
    _exit(0);
  }
  close(pipe_fds[1]);
  std::string out;
  char buffer[512];
  ssize_t got;
  while ((got = read(pipe_fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(got));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) return out + "(ended by signal " + std::to_string(WTERMSIG(status)) + ")";
  return out;
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  if (!fs::exists(folder)) return out;
  for (const auto& entry : fs::directory_iterator(folder)) out.insert(entry.path().filename().string());
  return out;
}

// Objects of the given /Type anywhere in the written file.
int objects_of_type(const std::string& path, const std::string& type) {
  auto pdf = qrv_test::open_pdf(path);
  int count = 0;
  for (auto& object : pdf->getAllObjects()) {
    QPDFObjectHandle dictionary = object.isStream() ? object.getDict() : object;
    if (dictionary.isDictionary() && dictionary.getKey("/Type").isNameAndEquals(type)) ++count;
  }
  return count;
}

TEST(PdfText, DecodeUtf16BigEndian) {
  const std::vector<std::pair<std::string, std::vector<std::uint16_t>>> cases{
      {"", {}},
      {std::string("\x00", 1), {}},
      {std::string("\x00\x48\x00\x69", 4), {0x0048, 0x0069}},
      {std::string("\x00\x48\x00", 3), {0x0048}},
      {std::string("\xD8\x3D\xDE\x00", 4), {0xD83D, 0xDE00}},
  };
  for (const auto& [bytes, units] : cases) EXPECT_EQ(documents::decode_utf16be(bytes), units);
}

class PdfInfo : public ::testing::Test {
 protected:
  qrv_test::TempDir dir_;
};

TEST_F(PdfInfo, EntriesAreDecodedByTheirForm) {
  const auto path = write_pdf(dir_ / "info.pdf", {.pages = {"One", "Two"}, .edit = [](QPDF& pdf) {
    QPDFObjectHandle info = QPDFObjectHandle::newDictionary();
    info.replaceKey("/Title", QPDFObjectHandle::newString(std::string("\xFE\xFF\x00\x48\x00\x69", 6)));
    info.replaceKey("/Author", QPDFObjectHandle::newString(std::string("\xFE\xFF\x00\x48\x00\x69\x00", 7)));
    info.replaceKey("/Subject", QPDFObjectHandle::newString(std::string("\xFE\xFF\xD8\x00", 4)));
    info.replaceKey("/Keywords", QPDFObjectHandle::newName("/Report"));
    info.replaceKey("/Creator", pdf.makeIndirectObject(QPDFObjectHandle::newString("held apart")));
    info.replaceKey("/Producer", QPDFObjectHandle::newString("\xE9"));
    info.replaceKey("/CreationDate", QPDFObjectHandle::newString(""));
    pdf.getTrailer().replaceKey("/Info", pdf.makeIndirectObject(info));
  }});
  const auto facts = documents::read_pdf_info(path);
  ASSERT_TRUE(facts) << error_of(facts);
  EXPECT_EQ(facts->page_count, 2u);
  EXPECT_EQ(facts->title, "Hi");
  EXPECT_EQ(facts->author, "Hi");  // the odd last byte is dropped
  EXPECT_EQ(facts->subject, "\xEF\xBF\xBD");
  EXPECT_EQ(facts->keywords, "Report");
  EXPECT_EQ(facts->creator, std::nullopt);  // a reference to a string is no entry text
  EXPECT_EQ(facts->producer, "\xEF\xBF\xBD");  // Latin-1 is not mapped
  EXPECT_EQ(facts->creation_date, "");
  EXPECT_EQ(facts->modification_date, std::nullopt);
  EXPECT_FALSE(facts->is_encrypted);
}

TEST_F(PdfInfo, DirectAndMissingDictionaries) {
  const auto direct = write_pdf(dir_ / "direct.pdf", {.pages = {"A"}, .edit = [](QPDF& pdf) {
    QPDFObjectHandle info = QPDFObjectHandle::newDictionary();
    info.replaceKey("/Title", QPDFObjectHandle::newString("\xEF\xBB\xBFPlain"));
    info.replaceKey("/ModDate", QPDFObjectHandle::newString("D:20240101120000Z"));
    pdf.getTrailer().replaceKey("/Info", info);
  }, .version = "1.6"});
  const auto facts = documents::read_pdf_info(direct);
  ASSERT_TRUE(facts) << error_of(facts);
  EXPECT_EQ(facts->title, "\xEF\xBB\xBFPlain");  // the byte-order mark stays
  EXPECT_EQ(facts->modification_date, "D:20240101120000Z");
  EXPECT_EQ(facts->version, "1.6");

  const auto bare = documents::read_pdf_info(write_pdf(dir_ / "bare.pdf", {.pages = {"A", "B", "C"}}));
  ASSERT_TRUE(bare) << error_of(bare);
  EXPECT_EQ(bare->page_count, 3u);
  for (const auto* text : {&bare->title, &bare->author, &bare->subject, &bare->keywords, &bare->creator,
                           &bare->producer, &bare->creation_date, &bare->modification_date}) {
    EXPECT_EQ(*text, std::nullopt);
  }
}

TEST_F(PdfInfo, EncryptedSourcesAreReadDecryptedOrRefused) {
  const auto open = write_pdf(dir_ / "open.pdf", {.pages = {"A"}, .edit = [](QPDF& pdf) {
    qrv_test::set_info(pdf, {{"Title", "Quarterly"}});
  }, .user_password = ""});
  const auto facts = documents::read_pdf_info(open);
  ASSERT_TRUE(facts) << error_of(facts);
  EXPECT_TRUE(facts->is_encrypted);
  EXPECT_EQ(facts->title, "Quarterly");

  const auto locked = write_pdf(dir_ / "locked.pdf", {.pages = {"A"}, .user_password = "secret"});
  const auto refused = documents::read_pdf_info(locked);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("Document processing error: Failed to load PDF '" + locked + "': "))
      << refused.error().message();
}

TEST_F(PdfInfo, SourcesThatAreNoPdf) {
  const auto good = write_pdf(dir_ / "good.pdf", {.pages = {"A", "B"}});
  const std::string bytes = qrv_test::read_file(good);
  qrv_test::write_file(dir_ / "empty.pdf", "");
  qrv_test::write_file(dir_ / "text.pdf", "just some words, no document here\n");
  qrv_test::write_file(dir_ / "cut.pdf", bytes.substr(0, bytes.size() / 2));
  fs::create_directories(dir_ / "folder.pdf");
  ASSERT_EQ(::mkfifo((dir_ / "pipe.pdf").c_str(), 0600), 0);
  const auto missing = [](const fs::path& path) { return "Resource not found: PDF file not found: " + path.string(); };
  const auto unloadable = [](const fs::path& path) {
    return "Document processing error: Failed to load PDF '" + path.string() + "': ";
  };
  const std::string nul = (dir_ / "good.pdf").string() + std::string(1, '\0') + ".x";
  struct Case {
    std::string path, error;
    bool prefix_only;
  };
  const std::vector<Case> cases{
      {(dir_ / "none.pdf").string(), missing(dir_ / "none.pdf"), false},
      {(dir_ / "folder.pdf").string(), missing(dir_ / "folder.pdf"), false},
      {(dir_ / "pipe.pdf").string(), missing(dir_ / "pipe.pdf"), false},  // never waits for a writer
      {(dir_ / "good.pdf/x").string(), missing(dir_ / "good.pdf/x"), false},
      {(dir_ / "empty.pdf").string(), unloadable(dir_ / "empty.pdf"), true},
      {(dir_ / "text.pdf").string(), unloadable(dir_ / "text.pdf"), true},
      {(dir_ / "cut.pdf").string(), unloadable(dir_ / "cut.pdf"), true},
      {nul, "Document processing error: Failed to load PDF '" + nul + "': Invalid argument (os error 22)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto facts = documents::read_pdf_info(c.path);
    ASSERT_FALSE(facts);
    if (c.prefix_only) {
      EXPECT_TRUE(facts.error().message().starts_with(c.error)) << facts.error().message();
    } else {
      EXPECT_EQ(facts.error().message(), c.error);
    }
  }
  // A regular file that cannot be read is there: a load failure with the system's text.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(good.c_str(), 0600), 0);
  EXPECT_EQ(qrv_test::as_nobody([&] { return documents::read_pdf_info(good).error().message(); }),
            unloadable(good) + "Permission denied (os error 13)");
}

// ---- Split --------------------------------------------------------------------------------

class PdfSplit : public ::testing::Test {
 protected:
  void SetUp() override { source_ = write_pdf(dir_ / "in/report.pdf", {.pages = {"P1", "P2", "P3"}}); }
  corvane::CoreResult<documents::DocumentOperationResult> split(const std::string& ranges,
                                                                std::optional<std::string> prefix = std::nullopt) {
    return documents::split_pdf_job({source_, out_.string(), ranges, std::move(prefix)});
  }
  qrv_test::TempDir dir_;
  std::string source_;
  fs::path out_ = dir_ / "out/pieces";
};

TEST_F(PdfSplit, NamesAndPagesOfEachMode) {
  struct Case {
    std::string ranges;
    std::optional<std::string> prefix;
    std::vector<std::pair<std::string, std::vector<std::string>>> files;  // name, page texts
  };
  const std::vector<Case> cases{
      {" eACH ", std::nullopt,
       {{"report_page_001.pdf", {"P1"}}, {"report_page_002.pdf", {"P2"}}, {"report_page_003.pdf", {"P3"}}}},
      {"all", "", {{"_page_001.pdf", {"P1"}}, {"_page_002.pdf", {"P2"}}, {"_page_003.pdf", {"P3"}}}},
      {"1, 3", std::nullopt, {{"report_part_01_1.pdf", {"P1"}}, {"report_part_02_3.pdf", {"P3"}}}},
      {"2-3", std::nullopt, {{"report_2_3.pdf", {"P2", "P3"}}}},
      {"1,,2,", "x", {{"x_part_01_1.pdf", {"P1"}}, {"x_part_02_2.pdf", {"P2"}}}},
      {"1 - 3", std::nullopt, {{"report_1 _ 3.pdf", {"P1", "P2", "P3"}}}},
      {"+2", std::nullopt, {{"report_+2.pdf", {"P2"}}}},
      {"2-2, 007", std::nullopt, {{"report_part_01_2_2.pdf", {"P2"}}}},  // 007 is page 7: refused below
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ranges);
    fs::remove_all(out_);
    const auto result = split(c.ranges, c.prefix);
    if (c.ranges == "2-2, 007") {
      EXPECT_EQ(error_of(result), "Document processing error: Page number 7 out of bounds (document has 3 pages)");
    } else {
      ASSERT_TRUE(result) << error_of(result);
      EXPECT_EQ(result->message, "Successfully split into " + std::to_string(c.files.size()) + " file(s)");
      std::vector<std::string> expected_paths;
      for (const auto& file : c.files) expected_paths.push_back((out_ / file.first).string());
      EXPECT_EQ(result->output_files, expected_paths);
    }
    std::set<std::string> expected_names;
    for (const auto& [name, texts] : c.files) {
      expected_names.insert(name);
      const auto path = (out_ / name).string();
      EXPECT_EQ(qrv_test::page_texts(path), texts) << name;
      qrv_test::expect_sound(path);
    }
    EXPECT_EQ(names_in(out_), expected_names);
  }
}

TEST_F(PdfSplit, RefusedRanges) {
  const std::string prefix = "Document processing error: ";
  const std::vector<std::pair<std::string, std::string>> cases{
      {"all pages", "Invalid page number: 'all pages'"},
      {" , ,, ", "Page range is empty"},
      {"", "Page range is empty"},
      {"3-1", "Invalid page range: '3-1' (document has 3 pages)"},
      {"0-2", "Invalid page range: '0-2' (document has 3 pages)"},
      {"2-4", "Invalid page range: '2-4' (document has 3 pages)"},
      {"-2", "Invalid page number: ''"},
      {"2-", "Invalid page number: ''"},
      {"1- x", "Invalid page number: ' x'"},
      {"1-2-3", "Invalid page number: '2-3'"},
      {"4", "Page number 4 out of bounds (document has 3 pages)"},
      {"0", "Page number 0 out of bounds (document has 3 pages)"},
      {"+", "Invalid page number: '+'"},
      {"1 2", "Invalid page number: '1 2'"},
      {"4294967296", "Invalid page number: '4294967296'"},
  };
  for (const auto& [ranges, error] : cases) {
    SCOPED_TRACE(ranges);
    EXPECT_EQ(error_of(split(ranges)), prefix + error);
    EXPECT_TRUE(names_in(out_).empty());
  }
  // Each token is checked when its turn comes: the pieces before a bad one stay.
  EXPECT_EQ(error_of(split("1, 2, x")), prefix + "Invalid page number: 'x'");
  EXPECT_EQ(names_in(out_), (std::set<std::string>{"report_part_01_1.pdf", "report_part_02_2.pdf"}));
}

TEST_F(PdfSplit, PrefixFromTheSourceName) {
  const auto dotted = write_pdf(dir_ / "in/annual.report.pdf", {.pages = {"A"}});
  const auto result = documents::split_pdf_job({dotted, out_.string(), "each", std::nullopt});
  ASSERT_TRUE(result) << error_of(result);
  EXPECT_EQ(names_in(out_), std::set<std::string>{"annual.report_page_001.pdf"});
  // A name that is not UTF-8 gives no prefix.
  const auto unnamed = write_pdf(dir_ / "in/\xFF\xFE.pdf", {.pages = {"A"}});
  fs::remove_all(out_);
  ASSERT_TRUE(documents::split_pdf_job({unnamed, out_.string(), "1", std::nullopt}));
  EXPECT_EQ(names_in(out_), std::set<std::string>{"split_1.pdf"});
}

TEST_F(PdfSplit, RefusesSourcesAndFoldersItCannotUse) {
  const auto empty = write_pdf(dir_ / "in/empty.pdf", {});
  EXPECT_EQ(error_of(documents::split_pdf_job({empty, out_.string(), "each", std::nullopt})),
            "Document processing error: PDF contains no pages");
  EXPECT_FALSE(fs::exists(dir_ / "out")) << "no folder made for a document without pages";
  EXPECT_EQ(error_of(documents::split_pdf_job({(dir_ / "in").string(), out_.string(), "each", std::nullopt})),
            "Resource not found: Source PDF not found: " + (dir_ / "in").string());
  qrv_test::write_file(dir_ / "in/junk.pdf", "%PDF-1.4 junk");
  EXPECT_TRUE(error_of(documents::split_pdf_job({(dir_ / "in/junk.pdf").string(), out_.string(), "each", {}}))
                  .starts_with("Document processing error: Failed to load source PDF: "));
  // An output folder below a regular file cannot be made; nothing is left behind.
  const auto below_file = (dir_ / "in/report.pdf/pieces").string();
  EXPECT_EQ(error_of(documents::split_pdf_job({source_, below_file, "each", std::nullopt})),
            "I/O error: Not a directory (os error 20)");
  const std::string nul(1, '\0');
  EXPECT_EQ(error_of(documents::split_pdf_job({source_, out_.string() + nul + "x", "each", std::nullopt})),
            "I/O error: Invalid argument (os error 22)");
  EXPECT_EQ(error_of(documents::split_pdf_job({source_ + nul + "x", out_.string(), "each", std::nullopt})),
            "Document processing error: Failed to load source PDF: Invalid argument (os error 22)");
  // A prefix is the start of a file name in the output folder, never a path to another one.
  EXPECT_EQ(error_of(documents::split_pdf_job({source_, out_.string(), "each", std::string("../escaped")})),
            "Validation error: Invalid output prefix '../escaped': a file name prefix cannot hold '/'");
  EXPECT_FALSE(fs::exists(dir_ / "out"));
  EXPECT_FALSE(fs::exists(dir_ / "escaped_page_001.pdf"));
}

TEST_F(PdfSplit, NeverWritesOverItsSource) {
  // The prefix "doc" and the token "1" name doc_1.pdf, which is the source itself.
  const auto source = write_pdf(dir_ / "same/doc_1.pdf", {.pages = {"S1", "S2"}});
  const std::string before = qrv_test::read_file(source);
  const auto result = documents::split_pdf_job({source, (dir_ / "same").string(), "1", "doc"});
  EXPECT_EQ(error_of(result), "Validation error: Split output '" + source +
                                  "' is the source PDF (refusing to overwrite the source)");
  EXPECT_EQ(qrv_test::read_file(source), before);
  EXPECT_EQ(names_in(dir_ / "same"), std::set<std::string>{"doc_1.pdf"});
  // A hard link is the same file under another name.
  ASSERT_EQ(::link(source.c_str(), (dir_ / "same/doc_page_002.pdf").c_str()), 0);
  EXPECT_EQ(error_of(documents::split_pdf_job({source, (dir_ / "same").string(), "each", "doc"})),
            "Validation error: Split output '" + (dir_ / "same/doc_page_002.pdf").string() +
                "' is the source PDF (refusing to overwrite the source)");
  EXPECT_EQ(names_in(dir_ / "same"), (std::set<std::string>{"doc_1.pdf", "doc_page_002.pdf"}));
}

TEST_F(PdfSplit, PiecesHoldOnlyTheirPagesAndKeepEncryption) {
  // The outline points at page 3; the piece of page 1 must not carry page 3 along.
  const auto source = write_pdf(dir_ / "in/locked.pdf", {.pages = {"L1", "L2", "L3"}, .edit = [](QPDF& pdf) {
    qrv_test::add_outline(pdf, 2);
    QPDFObjectHandle root = pdf.getRoot().getKey("/Pages");
    root.replaceKey("/Rotate", QPDFObjectHandle::newInteger(90));  // inherited by every page
  }, .user_password = ""});
  const auto result = documents::split_pdf_job({source, out_.string(), "1", std::nullopt});
  ASSERT_TRUE(result) << error_of(result);
  const auto piece = (out_ / "locked_1.pdf").string();
  qrv_test::expect_sound(piece);
  EXPECT_EQ(qrv_test::page_texts(piece), std::vector<std::string>{"L1"});
  EXPECT_EQ(qrv_test::page_rotations(piece), std::vector<int>{90});
  EXPECT_EQ(objects_of_type(piece, "/Page"), 1);
  const auto facts = documents::read_pdf_info(piece);
  ASSERT_TRUE(facts) << error_of(facts);
  EXPECT_TRUE(facts->is_encrypted);
}

// ---- Merge --------------------------------------------------------------------------------

class PdfMerge : public ::testing::Test {
 protected:
  void SetUp() override {
    a_ = write_pdf(dir_ / "a.pdf", {.pages = {"A1", "A2"}, .edit = [](QPDF& pdf) {
      qrv_test::set_info(pdf, {{"Title", "First"}});
      qrv_test::add_outline(pdf, 1);
      pdf.getRoot().replaceKey("/PageMode", QPDFObjectHandle::newName("/UseOutlines"));
    }});
    b_ = write_pdf(dir_ / "b.pdf", {.pages = {"B1", "B2", "B3"}});
  }
  corvane::CoreResult<documents::DocumentOperationResult> merge(std::vector<std::string> sources) {
    return documents::merge_pdfs_job({std::move(sources), output_});
  }
  qrv_test::TempDir dir_;
  std::string a_, b_;
  std::string output_ = (dir_ / "out/merged.pdf").string();
};

TEST_F(PdfMerge, PagesInSourceOrderUnderTheFirstCatalog) {
  const auto result = merge({a_, b_});
  ASSERT_TRUE(result) << error_of(result);
  EXPECT_EQ(result->message, "Successfully merged 2 PDFs");
  EXPECT_EQ(result->output_files, std::vector<std::string>{output_});
  qrv_test::expect_sound(output_);
  EXPECT_EQ(qrv_test::page_texts(output_), (std::vector<std::string>{"A1", "A2", "B1", "B2", "B3"}));
  EXPECT_EQ(qrv_test::pdfinfo_value(output_, "PDF version"), "1.5");
  auto pdf = qrv_test::open_pdf(output_);
  EXPECT_EQ(pdf->getPDFVersion(), "1.5");
  EXPECT_FALSE(pdf->getTrailer().hasKey("/Info"));
  EXPECT_FALSE(pdf->getTrailer().hasKey("/Encrypt"));
  QPDFObjectHandle catalog = pdf->getRoot();
  EXPECT_FALSE(catalog.hasKey("/Outlines"));
  EXPECT_TRUE(catalog.getKey("/PageMode").isNameAndEquals("/UseOutlines")) << "the first catalog's entries stay";
  EXPECT_EQ(catalog.getKey("/Pages").getKey("/Count").getIntValue(), 5);

  // The same file twice gives its pages twice; the message counts sources, not pages.
  const auto twice = merge({b_, b_, a_});
  ASSERT_TRUE(twice) << error_of(twice);
  EXPECT_EQ(twice->message, "Successfully merged 3 PDFs");
  EXPECT_EQ(qrv_test::page_texts(output_), (std::vector<std::string>{"B1", "B2", "B3", "B1", "B2", "B3", "A1", "A2"}));
}

TEST_F(PdfMerge, InheritedAttributesStayWithTheirOwnPages) {
  // A's pages inherit their rotation and fonts from A's page-tree root, B's pages inherit
  // their fonts from theirs; the merged root holds A's values, which B's pages must not take.
  const auto move_up = [](int rotate) {
    return [rotate](QPDF& pdf) {
      QPDFObjectHandle root = pdf.getRoot().getKey("/Pages");
      for (QPDFObjectHandle page : pdf.getAllPages()) {
        root.replaceKey("/Resources", page.getKey("/Resources"));
        page.removeKey("/Resources");
      }
      if (rotate != 0) root.replaceKey("/Rotate", QPDFObjectHandle::newInteger(rotate));
    };
  };
  const auto a = write_pdf(dir_ / "ia.pdf", {.pages = {"A1", "A2"}, .edit = move_up(90)});
  const auto b = write_pdf(dir_ / "ib.pdf", {.pages = {"B1"}, .edit = move_up(0)});
  const auto result = merge({a, b});
  ASSERT_TRUE(result) << error_of(result);
  qrv_test::expect_sound(output_);
  EXPECT_EQ(qrv_test::page_rotations(output_), (std::vector<int>{90, 90, 0}));
  EXPECT_EQ(qrv_test::page_texts(output_), (std::vector<std::string>{"A1", "A2", "B1"}));
  auto pdf = qrv_test::open_pdf(output_);
  QPDFObjectHandle root = pdf->getRoot().getKey("/Pages");
  EXPECT_EQ(root.getKey("/Rotate").getIntValue(), 90);
  EXPECT_TRUE(root.getKey("/Resources").isDictionary());
}

// Each source's filled form field on its first page: one field that is its own widget.
std::function<void(QPDF&)> with_text_field(const std::string& name, const std::string& value) {
  return [name, value](QPDF& pdf) {
    QPDFObjectHandle page = pdf.getAllPages().front();
    QPDFObjectHandle field = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Annot /Subtype /Widget /FT /Tx /F 4 /Rect [72 600 300 630] /DA (/Helv 0 Tf 0 g) >>"));
    field.replaceKey("/T", QPDFObjectHandle::newUnicodeString(name));
    field.replaceKey("/V", QPDFObjectHandle::newUnicodeString(value));
    field.replaceKey("/P", page);
    page.replaceKey("/Annots", QPDFObjectHandle::newArray({field}));
    QPDFObjectHandle form = QPDFObjectHandle::parse("<< /DA (/Helv 0 Tf 0 g) >>");
    form.replaceKey("/Fields", QPDFObjectHandle::newArray({field}));
    pdf.getRoot().replaceKey("/AcroForm", pdf.makeIndirectObject(form));
  };
}

// Every source's fields join the merged form, with their values; a name met before is made
// unique, so that filling one field never fills another source's.
TEST_F(PdfMerge, FormFieldsOfEverySourceStayLive) {
  const auto first = write_pdf(dir_ / "f1.pdf", {.pages = {"F1"}, .edit = with_text_field("name", "Alice")});
  const auto second = write_pdf(dir_ / "f2.pdf", {.pages = {"F2", "F2b"}, .edit = with_text_field("name", "Bob")});
  const auto third = write_pdf(dir_ / "f3.pdf", {.pages = {"F3"}, .edit = with_text_field("city", "Oslo")});
  const auto result = merge({first, b_, second, third});
  ASSERT_TRUE(result) << error_of(result);
  qrv_test::expect_sound(output_);
  auto pdf = qrv_test::open_pdf(output_);
  QPDFAcroFormDocumentHelper form(*pdf);
  std::vector<std::string> values;
  std::set<std::string> names;
  for (QPDFFormFieldObjectHelper& field : form.getFormFields()) {
    values.push_back(field.getValueAsString());
    names.insert(field.getFullyQualifiedName());
  }
  EXPECT_EQ(values, (std::vector<std::string>{"Alice", "Bob", "Oslo"}));
  EXPECT_EQ(names.size(), 3u) << "a clashing name is renamed";
  EXPECT_TRUE(names.contains("name"));
  EXPECT_TRUE(names.contains("city"));
  // Each widget sits on its own page and belongs to a field of the form.
  const std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(*pdf).getAllPages();
  ASSERT_EQ(pages.size(), 7u);
  for (const std::size_t index : {0u, 4u, 6u}) {
    SCOPED_TRACE(index);
    auto widgets = form.getWidgetAnnotationsForPage(pages[index]);
    ASSERT_EQ(widgets.size(), 1u);
    EXPECT_FALSE(form.getFieldForAnnotation(widgets.front()).getFullyQualifiedName().empty());
  }
}

TEST_F(PdfMerge, EncryptedSourcesAreWrittenPlain) {
  const auto locked = write_pdf(dir_ / "locked.pdf", {.pages = {"Hidden1"}, .user_password = ""});
  const auto result = merge({locked, b_});
  ASSERT_TRUE(result) << error_of(result);
  qrv_test::expect_sound(output_);
  EXPECT_EQ(qrv_test::pdfinfo_value(output_, "Encrypted"), "no");
  EXPECT_EQ(qrv_test::page_texts(output_), (std::vector<std::string>{"Hidden1", "B1", "B2", "B3"}));
}

TEST_F(PdfMerge, SingleSourceIsCopiedAsItIs) {
  const auto result = merge({a_});
  ASSERT_TRUE(result) << error_of(result);
  EXPECT_EQ(result->message, "Single PDF copied to destination");
  EXPECT_EQ(qrv_test::read_file(output_), qrv_test::read_file(a_));
  const auto missing = (dir_ / "none.pdf").string();
  EXPECT_EQ(error_of(merge({missing})), "I/O error: No such file or directory (os error 2)");
}

TEST_F(PdfMerge, RefusedMerges) {
  const std::string before = qrv_test::read_file(a_);
  const auto none = (dir_ / "none.pdf").string();
  qrv_test::write_file(dir_ / "junk.pdf", "not a pdf at all");
  const auto junk = (dir_ / "junk.pdf").string();
  const std::string same = "Validation error: Output path must differ from every source PDF (refusing to overwrite a source)";
  // Catalogs without their "Type" entry are not taken for catalogs.
  const auto untyped = [&](const std::string& name) {
    return write_pdf(dir_ / name, {.pages = {"U"}, .edit = [](QPDF& pdf) { pdf.getRoot().removeKey("/Type"); }});
  };
  const auto untyped_a = untyped("ua.pdf");
  const auto untyped_b = untyped("ub.pdf");
  struct Case {
    std::vector<std::string> sources;
    std::string output, error;
    bool prefix_only = false;
  };
  const std::vector<Case> cases{
      {{}, output_, "Document processing error: No source PDFs provided for merge"},
      {{a_, none}, output_, "Resource not found: PDF not found: " + none},
      {{a_, dir_.path().string()}, output_, "Resource not found: PDF not found: " + dir_.path().string()},
      {{a_, junk}, output_, "Document processing error: Failed to load PDF '" + junk + "': ", true},
      {{untyped_a, untyped_b}, output_, "Document processing error: Catalog root dictionary not found in source documents"},
      {{a_}, a_, same},
      {{a_, b_}, a_, same},
      {{b_, a_}, (dir_ / "." / "a.pdf").string(), same},
      {{a_, b_}, (dir_ / "a.pdf/x.pdf").string(), "I/O error: Not a directory (os error 20)"},
      {{a_, b_}, (dir_ / "a.pdf/sub/x.pdf").string(), "I/O error: Not a directory (os error 20)"},
      {{a_, b_}, output_ + std::string(1, '\0'), "I/O error: Invalid argument (os error 22)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const auto result = documents::merge_pdfs_job({c.sources, c.output});
    ASSERT_FALSE(result);
    if (c.prefix_only) {
      EXPECT_TRUE(result.error().message().starts_with(c.error)) << result.error().message();
    } else {
      EXPECT_EQ(result.error().message(), c.error);
    }
    EXPECT_FALSE(fs::exists(dir_ / "out")) << "nothing written, no folder made";
  }
  EXPECT_EQ(qrv_test::read_file(a_), before);
}

// The check of a written file passes a page's contents only where qpdf's full parse raises
// nothing: each damage the full parse warns about fails the merge, and rarer forms that it
// takes without a word (inline images, property lists, escaped names) still pass.
TEST_F(PdfMerge, PageContentsTheFullParseRefusesFailTheMerge) {
  struct Case {
    std::string name, content;
    bool sound;
  };
  const std::vector<Case> cases{
      {"plain text", "BT /F1 24 Tf 72 700 Td (Hello \\(world\\)) Tj ET", true},
      {"inline image", "q BI /W 1 /H 1 /BPC 8 /CS /G ID \xff EI Q", true},
      {"property list", "/OC << /Type /OCMD /OCGs [ 1 2 ] /V [ /And ] >> BDC EMC", true},
      {"comment, hex string", "% a note\nBT /F1 24 Tf [ (a) -20 (b) ] TJ ET <414243> pop", true},
      {"escaped name", "BT /F#31 24 Tf ET", true},
      {"operator in an array", "[ 1 foo ] TJ", true},
      {"stray parenthesis", "BT /F1 24 Tf 72 700 Td [ (a) ) ] TJ ET", false},
      {"dictionary without its last value", "/OC << /A 1 /B >> BDC EMC", false},
      {"dictionary key that is no name", "/OC << 1 2 >> BDC EMC", false},
      {"dictionary key twice", "/OC << /A 1 /A 2 >> BDC EMC", false},
      {"array open at the end", "BT /F1 24 Tf [ (a) 1 TJ ET", false},
      {"array close without its open", "1 2 ] Td", false},
      {"dictionary close without its open", "1 2 >> Td", false},
      {"brace", "{ 1 } Td", false},
      {"inline image without its end", std::string("BI /W 1 /H 1 /BPC 8 /CS /G ID \x00\x01", 32), false},
      {"integer beyond 64 bits", "99999999999999999999999 0 Td", false},
  };
  for (std::size_t index = 0; index < cases.size(); ++index) {
    const Case& c = cases[index];
    SCOPED_TRACE(c.name);
    std::vector<std::string> bodies(5);
    bodies[0] = "<< /Type /Catalog /Pages 5 0 R >>";
    bodies[4] = "<< /Type /Pages /Kids [2 0 R] /Count 1 >>";
    qrv_test::add_raw_page(bodies, "unused", 5);
    bodies[2] = "<< /Length " + std::to_string(c.content.size()) + " >>\nstream\n" + c.content + "\nendstream";
    const auto source = qrv_test::write_raw_pdf(dir_ / ("contents-" + std::to_string(index) + ".pdf"), bodies);
    const auto result = merge({source, source});
    if (c.sound) {
      EXPECT_TRUE(result) << error_of(result);
      fs::remove(output_);
      continue;
    }
    ASSERT_FALSE(result);
    const std::string expected = "Document processing error: Failed to save merged PDF '" + output_ +
                                 "': the written PDF does not pass the structural check: ";
    EXPECT_TRUE(result.error().message().starts_with(expected)) << result.error().message();
    EXPECT_GT(result.error().message().size(), expected.size()) << "qpdf's reason is given";
    EXPECT_FALSE(fs::exists(output_));
  }
}

// Every stream of the written file must decode, not only the pages' contents: a form whose
// Flate data is damaged fails the merge with qpdf's words, whether the file is checked in one
// parse (few pages) or its decode runs in a parse of its own (many pages).
TEST_F(PdfMerge, AStreamThatDoesNotDecodeFailsTheMerge) {
  std::vector<std::string> bodies(6);
  bodies[0] = "<< /Type /Catalog /Pages 5 0 R >>";
  bodies[4] = "<< /Type /Pages /Kids [2 0 R] /Count 1 >>";
  qrv_test::add_raw_page(bodies, "Form", 5);
  bodies[1] = "<< /Type /Page /Parent 5 0 R /MediaBox [0 0 612 792] "
              "/Resources << /Font << /F1 4 0 R >> /XObject << /X1 6 0 R >> >> /Contents 3 0 R >>";
  const std::string damaged = "not deflate data at all";
  bodies[5] = "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Filter /FlateDecode /Length " +
              std::to_string(damaged.size()) + " >>\nstream\n" + damaged + "\nendstream";
  const auto source = qrv_test::write_raw_pdf(dir_ / "damaged-form.pdf", bodies);
  for (const std::size_t copies : {std::size_t{2}, std::size_t{70}}) {
    SCOPED_TRACE(std::to_string(copies) + " copies");
    const auto result = merge(std::vector<std::string>(copies, source));
    ASSERT_FALSE(result);
    const std::string message = result.error().message();
    EXPECT_TRUE(message.starts_with("Document processing error: Failed to save merged PDF '" + output_ +
                                    "': the written PDF does not pass the structural check: "))
        << message;
    EXPECT_NE(message.find("error decoding stream data for object"), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(output_));
  }
}

// ---- Rotation -----------------------------------------------------------------------------

TEST(PdfRotate, AnglesAddToEachPagesEffectiveRotation) {
  qrv_test::TempDir dir;
  // Page 1 has Rotate 270, page 2 none, page 3 450, page 4 90.0 (a real), page 5 inherits 90.
  const auto source = write_pdf(dir / "r.pdf", {.pages = {"1", "2", "3", "4", "5"}, .edit = [](QPDF& pdf) {
    auto pages = pdf.getAllPages();
    pages[0].replaceKey("/Rotate", QPDFObjectHandle::newInteger(270));
    pages[2].replaceKey("/Rotate", QPDFObjectHandle::newInteger(450));
    pages[3].replaceKey("/Rotate", QPDFObjectHandle::newReal("90.0"));
    // Page 5 under a page-tree node of its own that carries the angle.
    QPDFObjectHandle root = pdf.getRoot().getKey("/Pages");
    QPDFObjectHandle node = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Pages /Rotate 90 /Count 1 >>"));
    node.replaceKey("/Parent", root);
    node.replaceKey("/Kids", QPDFObjectHandle::newArray({pages[4]}));
    pages[4].replaceKey("/Parent", node);
    QPDFObjectHandle kids = root.getKey("/Kids");
    kids.setArrayItem(4, node);
    pdf.updateAllPagesCache();
  }});
  const auto output = (dir / "out/r.pdf").string();
  struct Case {
    std::int32_t turn;
    std::vector<int> rotations;
  };
  const std::vector<Case> cases{
      {180, {90, 180, 270, 180, 270}},  // page 5 turns from its inherited 90
      {-90, {180, 270, 0, 270, 0}},
      {0, {270, 0, 90, 0, 90}},         // page 5 keeps the 90 it showed, now as its own entry
      {450, {0, 90, 180, 90, 180}},
      {-2147483610, {180, 270, 0, 270, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.turn);
    const auto result = documents::rotate_pdf_job({source, output, c.turn, std::nullopt});
    ASSERT_TRUE(result) << error_of(result);
    EXPECT_EQ(result->message, "Rotated 5 of 5 page(s) by " + std::to_string(c.turn) + " degrees");
    EXPECT_EQ(result->output_files, std::vector<std::string>{output});
    qrv_test::expect_sound(output);
    EXPECT_EQ(qrv_test::page_rotations(output), c.rotations);
    auto pdf = qrv_test::open_pdf(output);
    for (QPDFObjectHandle page : pdf->getAllPages()) EXPECT_TRUE(page.getKey("/Rotate").isInteger()) << "an entry of its own";
  }
}

TEST(PdfRotate, SelectionsAndRefusals) {
  qrv_test::TempDir dir;
  const auto source = write_pdf(dir / "r.pdf", {.pages = {"1", "2", "3"}});
  const auto output = (dir / "out/r.pdf").string();
  struct Case {
    std::int32_t turn;
    std::optional<std::vector<std::uint32_t>> pages;
    std::string answer;  // the message, or the error text
    std::vector<int> rotations;
  };
  const std::vector<Case> cases{
      {90, std::vector<std::uint32_t>{2, 2}, "Rotated 1 of 3 page(s) by 90 degrees", {0, 90, 0}},
      {90, std::vector<std::uint32_t>{3, 1}, "Rotated 2 of 3 page(s) by 90 degrees", {90, 0, 90}},
      {-90, std::vector<std::uint32_t>{}, "Rotated 3 of 3 page(s) by -90 degrees", {270, 270, 270}},
      {-90, std::nullopt, "Rotated 3 of 3 page(s) by -90 degrees", {270, 270, 270}},
      {90, std::vector<std::uint32_t>{0, 5, 2, 5},
       "Document processing error: Page(s) 0, 5, 5 out of range (document has 3 pages)", {}},
      {45, std::nullopt, "Document processing error: Rotation angle must be a multiple of 90 degrees", {}},
      {-1, std::nullopt, "Document processing error: Rotation angle must be a multiple of 90 degrees", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    fs::remove_all(dir / "out");
    const auto result = documents::rotate_pdf_job({source, output, c.turn, c.pages});
    if (c.rotations.empty()) {
      EXPECT_EQ(error_of(result), c.answer);
      EXPECT_FALSE(fs::exists(dir / "out"));
      continue;
    }
    ASSERT_TRUE(result) << error_of(result);
    EXPECT_EQ(result->message, c.answer);
    EXPECT_EQ(qrv_test::page_rotations(output), c.rotations);
  }
  // Any stored angle is turned without overflow: (2^63 - 1) + 90 is 97 modulo 360.
  const auto huge = write_pdf(dir / "huge.pdf", {.pages = {"1"}, .edit = [](QPDF& pdf) {
    QPDFObjectHandle(pdf.getAllPages()[0]).replaceKey("/Rotate", QPDFObjectHandle::newInteger(9223372036854775807LL));
  }});
  ASSERT_TRUE(documents::rotate_pdf_job({huge, output, 90, std::nullopt}));
  EXPECT_EQ(QPDFObjectHandle(qrv_test::open_pdf(output)->getAllPages()[0]).getKey("/Rotate").getIntValue(), 97);

  // The angle is refused before the source is looked at.
  EXPECT_EQ(error_of(documents::rotate_pdf_job({(dir / "none.pdf").string(), output, 45, std::nullopt})),
            "Document processing error: Rotation angle must be a multiple of 90 degrees");
  EXPECT_EQ(error_of(documents::rotate_pdf_job({(dir / "none.pdf").string(), output, 90, std::nullopt})),
            "Resource not found: Source PDF not found: " + (dir / "none.pdf").string());
  qrv_test::write_file(dir / "empty.pdf", "");
  EXPECT_TRUE(error_of(documents::rotate_pdf_job({(dir / "empty.pdf").string(), output, 90, std::nullopt}))
                  .starts_with("Document processing error: Failed to load PDF: "));
}

// Rotation and scrub may write over their own source: the file is replaced whole or not at all.
TEST(PdfRewrite, InPlaceAndFailedSaves) {
  qrv_test::TempDir dir;
  // Larger than any read-ahead buffer: a document read lazily from the file it is written to
  // would lose the second page's stream.
  const auto source = write_pdf(dir / "doc.pdf", {.pages = {"K1", "K2"}, .edit = [](QPDF& pdf) {
    qrv_test::set_info(pdf, {{"Title", "Private"}});
    std::string filler;
    std::uint32_t state = 1;
    for (int line = 0; line < 4096; ++line) {
      filler += "% ";
      for (int digit = 0; digit < 64; ++digit) {
        state = state * 1103515245u + 12345u;
        filler += "0123456789abcdef"[(state >> 16) & 15];
      }
      filler += "\n";
    }
    QPDFObjectHandle(pdf.getAllPages()[0]).getKey("/Contents").replaceStreamData(
        filler + "BT /F1 24 Tf 72 700 Td (K1) Tj ET\n", QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
  }, .user_password = ""});
  ASSERT_EQ(::chmod(source.c_str(), 0640), 0);
  const auto rotated = documents::rotate_pdf_job({source, source, 90, std::nullopt});
  ASSERT_TRUE(rotated) << error_of(rotated);
  qrv_test::expect_sound(source);
  EXPECT_EQ(qrv_test::page_rotations(source), (std::vector<int>{90, 90}));
  EXPECT_EQ(qrv_test::page_texts(source), (std::vector<std::string>{"K1", "K2"}));
  const auto scrubbed = documents::scrub_pdf_metadata_job({source, source});
  ASSERT_TRUE(scrubbed) << error_of(scrubbed);
  qrv_test::expect_sound(source);
  const auto facts = documents::read_pdf_info(source);
  ASSERT_TRUE(facts) << error_of(facts);
  EXPECT_TRUE(facts->is_encrypted) << "the source's encryption is kept";
  EXPECT_EQ(facts->title, std::nullopt);
  EXPECT_EQ(qrv_test::page_rotations(source), (std::vector<int>{90, 90}));
  struct stat facts_of_file {};
  ASSERT_EQ(::stat(source.c_str(), &facts_of_file), 0);
  EXPECT_EQ(facts_of_file.st_mode & 07777, 0640u) << "the replaced file's permission bits stay";
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"doc.pdf"}) << "no temporary left";

  // A folder the user may not write to: the save fails and the source stays as it was.
  const std::string before = qrv_test::read_file(source);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(source.c_str(), 0644), 0);
  const auto refused = qrv_test::as_nobody([&] {
    return error_of(documents::rotate_pdf_job({source, source, 90, std::nullopt})) + "\n" +
           error_of(documents::scrub_pdf_metadata_job({source, (dir / "clean.pdf").string()}));
  });
  EXPECT_EQ(refused, "Document processing error: Failed to save rotated PDF '" + source +
                         "': Permission denied (os error 13)\nDocument processing error: Failed to save sanitized PDF '" +
                         (dir / "clean.pdf").string() + "': Permission denied (os error 13)");
  EXPECT_EQ(qrv_test::read_file(source), before);
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"doc.pdf"});

  // A save that fails half-way (the disk fills up) leaves the only copy as it was.
  ASSERT_GT(before.size(), 1024u);
  EXPECT_EQ(with_file_size_limit(1024, [&] { return error_of(documents::rotate_pdf_job({source, source, 90, {}})); }),
            "Document processing error: Failed to save rotated PDF '" + source + "': File too large (os error 27)");
  EXPECT_EQ(qrv_test::read_file(source), before);
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"doc.pdf"});
}

// ---- Scrub --------------------------------------------------------------------------------

TEST(PdfScrub, RemovesDocumentMetadataOnly) {
  qrv_test::TempDir dir;
  const auto source = write_pdf(dir / "s.pdf", {.pages = {"S1"}, .edit = [](QPDF& pdf) {
    qrv_test::set_info(pdf, {{"Title", "Secret plan"}, {"Author", "Someone"}});
    QPDFObjectHandle catalog = pdf.getRoot();
    QPDFObjectHandle xmp = QPDFObjectHandle::newStream(&pdf, "<x:xmpmeta>catalog</x:xmpmeta>");
    xmp.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
    xmp.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
    catalog.replaceKey("/Metadata", xmp);
    QPDFObjectHandle piece = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /App << /Private (piece data) >> >>"));
    catalog.replaceKey("/PieceInfo", piece);
    catalog.replaceKey("/PageMode", QPDFObjectHandle::newName("/UseNone"));
    QPDFObjectHandle page_xmp = QPDFObjectHandle::newStream(&pdf, "<x:xmpmeta>page</x:xmpmeta>");
    page_xmp.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
    QPDFObjectHandle(pdf.getAllPages()[0]).replaceKey("/Metadata", page_xmp);
  }});
  const auto output = (dir / "out/clean.pdf").string();
  const auto result = documents::scrub_pdf_metadata_job({source, output});
  ASSERT_TRUE(result) << error_of(result);
  EXPECT_EQ(result->message, "Metadata scrubbed successfully (Info dictionary and XMP streams purged)");
  EXPECT_EQ(result->output_files, std::vector<std::string>{output});
  qrv_test::expect_sound(output);
  EXPECT_EQ(qrv_test::page_texts(output), std::vector<std::string>{"S1"});
  const std::string bytes = qrv_test::read_file(output);
  for (const char* gone : {"Secret plan", "Someone", "catalog</x:xmpmeta>", "piece data"}) {
    EXPECT_EQ(bytes.find(gone), std::string::npos) << gone;
  }
  EXPECT_NE(bytes.find("page</x:xmpmeta>"), std::string::npos) << "a page's own metadata stays";
  auto pdf = qrv_test::open_pdf(output);
  EXPECT_FALSE(pdf->getTrailer().hasKey("/Info"));
  EXPECT_FALSE(pdf->getRoot().hasKey("/Metadata"));
  EXPECT_FALSE(pdf->getRoot().hasKey("/PieceInfo"));
  EXPECT_TRUE(pdf->getRoot().getKey("/PageMode").isNameAndEquals("/UseNone"));
  // Numbered from 1 without gaps.
  std::set<int> numbers;
  for (auto& object : pdf->getAllObjects()) numbers.insert(object.getObjectID());
  ASSERT_FALSE(numbers.empty());
  EXPECT_EQ(*numbers.begin(), 1);
  EXPECT_EQ(*numbers.rbegin(), static_cast<int>(numbers.size()));

  // Nothing to remove, a direct Info and a direct Metadata entry: all scrubbed without error.
  const auto direct = write_pdf(dir / "d.pdf", {.pages = {"D1"}, .edit = [](QPDF& pdf) {
    pdf.getTrailer().replaceKey("/Info", QPDFObjectHandle::parse("<< /Title (Inline) >>"));
    pdf.getRoot().replaceKey("/Metadata", QPDFObjectHandle::parse("<< /Note (inline) >>"));
  }});
  for (const auto& path : {direct, write_pdf(dir / "plain.pdf", {.pages = {"P"}})}) {
    ASSERT_TRUE(documents::scrub_pdf_metadata_job({path, output})) << path;
    auto clean = qrv_test::open_pdf(output);
    EXPECT_FALSE(clean->getTrailer().hasKey("/Info"));
    EXPECT_FALSE(clean->getRoot().hasKey("/Metadata"));
  }
  EXPECT_EQ(error_of(documents::scrub_pdf_metadata_job({(dir / "none.pdf").string(), output})),
            "Resource not found: Source PDF not found: " + (dir / "none.pdf").string());
}

// ---- Page trees ---------------------------------------------------------------------------

// A page tree nested 20,000 levels deep, and a root whose Kids name 20,000 objects that do not
// exist beside its one page: each is a one-page document for every command, which ends in
// bounded time and never crashes.
TEST(PdfPageTree, DeepTreesAndMissingKidsAreTheirPages) {
  qrv_test::TempDir dir;
  const std::vector<std::pair<std::string, std::string>> sources{
      {qrv_test::write_deep_page_tree(dir / "deep.pdf", 20000), "Deep"},
      {qrv_test::write_dangling_kids(dir / "dangling.pdf", 20000), "Only"},
  };
  for (const auto& [source, text] : sources) {
    SCOPED_TRACE(source);
    const auto split_dir = dir / "split";
    const auto merged = (dir / "merged.pdf").string();
    const auto rotated = (dir / "rotated.pdf").string();
    const auto scrubbed = (dir / "scrubbed.pdf").string();
    const std::string answers = in_child(300, [&] {
      const auto message = [](const auto& result) { return result ? result->message : error_of(result); };
      const auto facts = documents::read_pdf_info(source);
      return (facts ? std::to_string(facts->page_count) : error_of(facts)) + "\n" +
             message(documents::split_pdf_job({source, split_dir.string(), "each", "p"})) + "\n" +
             message(documents::split_pdf_job({source, split_dir.string(), "1", "r"})) + "\n" +
             message(documents::merge_pdfs_job({{source, source}, merged})) + "\n" +
             message(documents::rotate_pdf_job({source, rotated, 90, std::nullopt})) + "\n" +
             message(documents::scrub_pdf_metadata_job({source, scrubbed}));
    });
    EXPECT_EQ(answers, "1\nSuccessfully split into 1 file(s)\nSuccessfully split into 1 file(s)\n"
                       "Successfully merged 2 PDFs\nRotated 1 of 1 page(s) by 90 degrees\n"
                       "Metadata scrubbed successfully (Info dictionary and XMP streams purged)");
    EXPECT_EQ(names_in(split_dir), (std::set<std::string>{"p_page_001.pdf", "r_1.pdf"}));
    for (const auto& piece : {split_dir / "p_page_001.pdf", split_dir / "r_1.pdf"}) {
      qrv_test::expect_sound(piece.string());
      EXPECT_EQ(qrv_test::page_texts(piece.string()), std::vector<std::string>{text});
    }
    qrv_test::expect_sound(merged);
    EXPECT_EQ(qrv_test::page_texts(merged), (std::vector<std::string>{text, text}));
    EXPECT_EQ(qrv_test::page_rotations(rotated), std::vector<int>{90});
    EXPECT_EQ(qrv_test::page_texts(scrubbed), std::vector<std::string>{text});
    EXPECT_EQ(qrv_test::pdfinfo_value(scrubbed, "Pages"), "1");
    fs::remove_all(split_dir);
  }
}

// ---- Split from one load ------------------------------------------------------------------

// What each piece held when it was written from a fresh parse of the source with every other
// page taken out: the reference the single-load split must match.
void write_piece_from_fresh_parse(const std::string& source, std::uint32_t first, std::uint32_t last,
                                  const std::string& target) {
  auto pdf = qrv_test::open_pdf(source);
  const std::vector<QPDFObjectHandle> pages = pdf->getAllPages();
  pdf->pushInheritedAttributesToPage();
  QPDFObjectHandle root = pdf->getRoot().getKey("/Pages");
  QPDFObjectHandle kids = QPDFObjectHandle::newArray();
  for (std::size_t index = 0; index < pages.size(); ++index) {
    QPDFObjectHandle page = pages[index];
    if (index + 1 >= first && index + 1 <= last) {
      page.replaceKey("/Parent", root);
      kids.appendItem(page);
    } else {
      pdf->replaceObject(page.getObjGen(), QPDFObjectHandle::newNull());
    }
  }
  root.replaceKey("/Kids", kids);
  root.replaceKey("/Count", QPDFObjectHandle::newInteger(last - first + 1));
  QPDFWriter writer(*pdf, target.c_str());
  writer.setStreamDataMode(qpdf_s_preserve);
  writer.write();
}

// The file in qpdf's normalised form with a fixed identifier, decrypted: equal texts mean
// the same objects with the same contents in the same order.
std::string normal_form(const std::string& path) {
  const std::string normal = path + ".qdf";
  const auto run = qrv_test::run_tool({"qpdf", "--qdf", "--static-id", "--object-streams=disable", "--decrypt", path, normal});
  EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
  std::string text = qrv_test::read_file(normal);
  fs::remove(normal);
  return text;
}

TEST(PdfSplitOneLoad, PiecesAreThoseOfAFreshParsePerPiece) {
  qrv_test::TempDir dir;
  // Pages under two levels of page-tree nodes that give them their rotation and media box,
  // an outline item and a link that lead to other pages, an information dictionary; once
  // plain and once encrypted.
  const auto edit = [](QPDF& pdf) {
    qrv_test::set_info(pdf, {{"Title", "Pieces"}});
    qrv_test::add_outline(pdf, 2);
    std::vector<QPDFObjectHandle> pages = pdf.getAllPages();
    QPDFObjectHandle root = pdf.getRoot().getKey("/Pages");
    QPDFObjectHandle node = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Pages /Rotate 90 /MediaBox [0 0 300 400] /Count 2 >>"));
    node.replaceKey("/Parent", root);
    QPDFObjectHandle node_kids = QPDFObjectHandle::newArray();
    for (std::size_t index : {1u, 2u}) {
      pages[index].replaceKey("/Parent", node);
      pages[index].removeKey("/MediaBox");
      node_kids.appendItem(pages[index]);
    }
    node.replaceKey("/Kids", node_kids);
    QPDFObjectHandle kids = QPDFObjectHandle::newArray({pages[0], node, pages[3]});
    root.replaceKey("/Kids", kids);
    QPDFObjectHandle link = QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] >>");
    link.replaceKey("/Dest", QPDFObjectHandle::newArray({pages[1], QPDFObjectHandle::newName("/Fit")}));
    pages[0].replaceKey("/Annots", QPDFObjectHandle::newArray({pdf.makeIndirectObject(link)}));
    pdf.updateAllPagesCache();
  };
  for (const std::optional<std::string> password : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    SCOPED_TRACE(password ? "encrypted" : "plain");
    fs::remove_all(dir / "out");
    const auto source = write_pdf(dir / "book.pdf", {.pages = {"B1", "B2", "B3", "B4"}, .edit = edit,
                                                     .user_password = password});
    const auto each = documents::split_pdf_job({source, (dir / "out").string(), "each", std::nullopt});
    ASSERT_TRUE(each) << error_of(each);
    const auto ranges = documents::split_pdf_job({source, (dir / "out").string(), "2-3, 4, 1-4", std::nullopt});
    ASSERT_TRUE(ranges) << error_of(ranges);
    const std::vector<std::tuple<std::string, std::uint32_t, std::uint32_t>> pieces{
        {"book_page_001.pdf", 1, 1},       {"book_page_002.pdf", 2, 2},      {"book_page_003.pdf", 3, 3},
        {"book_page_004.pdf", 4, 4},       {"book_part_01_2_3.pdf", 2, 3},   {"book_part_02_4.pdf", 4, 4},
        {"book_part_03_1_4.pdf", 1, 4},
    };
    std::set<std::string> names;
    for (const auto& [name, first, last] : pieces) {
      SCOPED_TRACE(name);
      names.insert(name);
      const auto ours = (dir / "out" / name).string();
      const auto reference = (dir / "reference.pdf").string();
      write_piece_from_fresh_parse(source, first, last, reference);
      qrv_test::expect_sound(ours);
      EXPECT_EQ(qrv_test::page_texts(ours), qrv_test::page_texts(reference));
      EXPECT_EQ(qrv_test::page_rotations(ours), qrv_test::page_rotations(reference));
      EXPECT_EQ(qrv_test::pdfinfo_value(ours, "Encrypted").substr(0, 3), password ? "yes" : "no");
      EXPECT_EQ(normal_form(ours), normal_form(reference));
    }
    EXPECT_EQ(names_in(dir / "out"), names);
  }
}

// ---- Checks of written files ------------------------------------------------------------

// `count` pages, each showing its number; the pages in `damaged` hold contents that qpdf's
// full parse refuses (a stray parenthesis) and that a write copies as they are, so only the
// check of the written file finds them. With `first_twice`, the first page is listed again at
// the end of the page tree.
// Sound pages are plain text, or with `plain` false text qpdf reads cleanly that the plain
// scan leaves to qpdf (an escaped font name).
std::string write_pages_with_damaged_contents(const fs::path& path, std::size_t count,
                                              const std::set<std::size_t>& damaged, bool first_twice = false,
                                              bool plain = true) {
  std::vector<std::string> bodies(3 + 2 * count);
  bodies[0] = "<< /Type /Catalog /Pages 2 0 R >>";
  bodies[2] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  std::string kids;
  for (std::size_t page = 1; page <= count; ++page) {
    const std::size_t number = 4 + 2 * (page - 1);
    kids += std::to_string(number) + " 0 R ";
    const std::string content = damaged.contains(page) ? "BT /F1 24 Tf 72 700 Td [ (a) ) ] TJ ET"
                                                       : std::string(plain ? "BT /F1" : "BT /F#31") +
                                                             " 24 Tf 72 700 Td (P" + std::to_string(page) + ") Tj ET";
    bodies[number - 1] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >>"
                         " /Contents " + std::to_string(number + 1) + " 0 R >>";
    bodies[number] = "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
  }
  if (first_twice) kids += "4 0 R";
  bodies[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count + (first_twice ? 1 : 0)) + " >>";
  return qrv_test::write_raw_pdf(path, bodies);
}

// Pieces are checked off the writing thread and placed in batches: a piece that fails its
// check still fails the split, with every piece before it placed and none after it, and of
// two failing pieces the earlier one answers, whichever check ends first. Runs long enough
// to fill the pieces in flight and to place several batches.
TEST(PdfChecks, ASplitStopsAtTheFirstPieceThatFailsItsCheck) {
  qrv_test::TempDir dir;
  // Every piece's page is object 3 with its contents in object 4 once written.
  const std::string unsound =
      "the written PDF does not pass the structural check: page object 3 0 stream 4 0 (content, offset 29): unexpected )";
  struct Case {
    std::string name;
    std::size_t pages;
    std::set<std::size_t> damaged;
    std::string ranges;
    std::vector<std::string> placed;  // names
    std::string error_start;          // after "Document processing error: "
  };
  const auto page_names = [](std::size_t first, std::size_t last) {
    std::vector<std::string> names;
    for (std::size_t page = first; page <= last; ++page) names.push_back(fmt::format("doc_page_{:03}.pdf", page));
    return names;
  };
  const fs::path out = dir / "out";
  const std::vector<Case> cases{
      {"middle page", 3, {2}, "each", page_names(1, 1), "Failed to save split page 2: " + unsound},
      {"first page", 5, {1}, "each", {}, "Failed to save split page 1: " + unsound},
      {"two damaged, later one first in the list of checks", 300, {290, 170}, "each", page_names(1, 169),
       "Failed to save split page 170: " + unsound},
      {"last page", 300, {300}, "each", page_names(1, 299), "Failed to save split page 300: " + unsound},
      {"range token", 6, {5}, "1-2, 5, 3-4", {"doc_part_01_1_2.pdf"},
       "Failed to save split file '" + (out / "doc_part_02_5.pdf").string() + "': " + unsound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(out);
    const auto source = write_pages_with_damaged_contents(dir / "doc.pdf", c.pages, c.damaged);
    const auto result = documents::split_pdf_job({source, out.string(), c.ranges, std::nullopt});
    EXPECT_EQ(error_of(result), "Document processing error: " + c.error_start);
    const std::set<std::string> expected(c.placed.begin(), c.placed.end());
    EXPECT_EQ(names_in(out), expected) << "only the pieces before the failure, and no temporaries";
    if (!c.placed.empty()) {
      const auto last = (out / c.placed.back()).string();
      qrv_test::expect_sound(last);
      EXPECT_EQ(qrv_test::page_texts(last).size(), c.placed.back().find("part") != std::string::npos ? 2u : 1u);
    }
  }
  // The same pages without damage split whole.
  fs::remove_all(out);
  const auto sound = write_pages_with_damaged_contents(dir / "doc.pdf", 300, {});
  const auto result = documents::split_pdf_job({sound, out.string(), "each", std::nullopt});
  ASSERT_TRUE(result) << error_of(result);
  ASSERT_EQ(result->output_files.size(), 300u);
  for (std::size_t page = 1; page <= 300; ++page) {
    EXPECT_EQ(result->output_files[page - 1], (out / fmt::format("doc_page_{:03}.pdf", page)).string());
  }
  EXPECT_EQ(qrv_test::page_texts(result->output_files[299]), std::vector<std::string>{"P300"});
}

// A written file of many pages has its pages' contents checked in shares, each in a parse of
// its own: the answer is the one a check in one parse gives, which names the first page that
// fails (page n is object 4 + 2 (n - 1) of these files).
TEST(PdfChecks, AFileCheckedInSharesAnswersAsOneParseWould) {
  qrv_test::TempDir dir;
  struct Case {
    std::size_t pages;
    std::set<std::size_t> damaged;
    bool first_twice = false;  // the walk makes a copy of the first page: one piece
    bool plain = true;         // false: every page goes to qpdf's parser, in shares
  };
  const std::vector<Case> cases{{200, {90, 140}},   {200, {200}}, {200, {1, 199}},           {200, {}},
                                {64, {33}},         {20, {15}},   {200, {150}, true},        {200, {90, 140}, false, false},
                                {200, {}, false, false},          {130, {1, 129}, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pages) + " pages" + (c.first_twice ? ", the first twice" : "") +
                 (c.plain ? "" : ", none plain"));
    const std::string bytes = qrv_test::read_file(
        write_pages_with_damaged_contents(dir / "many.pdf", c.pages, c.damaged, c.first_twice, c.plain));
    std::optional<std::string> in_one, in_shares;
    in_one = documents::pdf_io::check_written(bytes, 1);
    in_shares = documents::pdf_io::check_written(bytes, 4);
    EXPECT_EQ(in_shares, in_one);
    if (c.damaged.empty()) {
      EXPECT_EQ(in_one, std::nullopt);
      continue;
    }
    ASSERT_TRUE(in_one);
    EXPECT_TRUE(in_one->starts_with("page object " + std::to_string(4 + 2 * (*c.damaged.begin() - 1)) + " 0 "))
        << *in_one;
  }
  // Through a merge: the job fails with the check's text and leaves no file.
  const auto source = write_pages_with_damaged_contents(dir / "src.pdf", 100, {60});
  const auto output = (dir / "merged.pdf").string();
  const auto merged = documents::merge_pdfs_job({{source, source}, output});
  EXPECT_TRUE(error_of(merged).starts_with("Document processing error: Failed to save merged PDF '" + output +
                                           "': the written PDF does not pass the structural check: "))
      << error_of(merged);
  EXPECT_FALSE(fs::exists(output));
}

// Whether qpdf's content parser reads `content` without a throw or a warning.
bool qpdf_reads_cleanly(const std::string& content) {
  QPDF pdf;
  pdf.emptyPDF();
  pdf.setSuppressWarnings(true);
  try {
    struct Discard final : QPDFObjectHandle::ParserCallbacks {
      void handleObject(QPDFObjectHandle) override {}
      void handleEOF() override {}
    } discard;
    QPDFObjectHandle::parseContentStream(QPDFObjectHandle::newStream(&pdf, content), &discard);
  } catch (const std::exception&) {
    return false;
  }
  return pdf.getWarnings().empty();
}

std::string shown(const std::string& content) {
  std::string text;
  for (const unsigned char c : content) text += c >= 0x20 && c < 0x7f ? std::string(1, static_cast<char>(c)) : fmt::format("\\x{:02x}", c);
  return text;
}

// The plain scan that spares qpdf's parser most pages: what it shows sound qpdf reads without a
// word, and what lies outside its plain subset goes to qpdf (false), sound or not.
TEST(PdfContentScan, ShowsSoundOnlyWhatQpdfReadsWithoutAWarning) {
  const std::vector<std::pair<std::string, bool>> cases{
      {"", true},
      {"q 1 0 0 1 72 720 cm BT /F1 11 Tf 72 740 Td (Line 1 \\(x\\) \\101\\n) Tj T* (y) ' 1 2 (z) \" ET Q", true},
      {"[(A) -120.5 (B) .5 -.25 +3] TJ 0.5 g 1 1 10 10 re f* /GS1 gs <41 42 43> Tj % a note\n", true},
      {"/Span <</MCID 0 /Alt (hi) /A [1 2 <</B [/C true null]>>]>> BDC EMC", true},
      {"(a\\\r\nb) Tj (nested (parens) here) Tj", true},
      {"BT /F1 24 Tf ET\r\n\t\f", true},
      {"BT /F#31 24 Tf ET", false},              // escaped name: sound, left to qpdf
      {"[ 1 foo ] TJ", false},                   // operator in an array: sound, left to qpdf
      {"q BI /W 1 /H 1 /BPC 8 /CS /G ID \xff EI Q", false},
      {"(a\\q) Tj", false},                     // an escape outside the common ones
      {"<414> Tj", false},                       // odd hex digits
      {"<41x> Tj", false},
      {"BT [ (a) ) ] TJ ET", false},
      {"/OC << /A 1 /B >> BDC", false},
      {"/OC << 1 2 >> BDC", false},
      {"/OC << /A 1 /A 2 >> BDC", false},
      {"[ (a) 1 TJ", false},
      {"1 2 ] Td", false},
      {"1 2 >> Td", false},
      {"1 2 > Td", false},
      {"{ 1 } Td", false},
      {"99999999999999999999999 0 Td", false},
      {"1.2.3 0 Td", false},
      {"12a 0 Td", false},
      {"- 0 Td", false},
      {"(open", false},
      {"<4142", false},
      {std::string("1 0 Td\0", 7), false},
      {"1 0 R", false},
      {"1 2 obj", false},
      {"/ 0 Td", false},
      {"BT /F1 24 Tf ET \x80", false},
      {std::string(33, '[') + std::string(33, ']'), false},
      {std::string(32, '[') + std::string(32, ']'), true},
  };
  for (const auto& [content, plain] : cases) {
    SCOPED_TRACE(shown(content));
    EXPECT_EQ(documents::pdf_io::plainly_sound_contents(content), plain);
    if (plain) {
      EXPECT_TRUE(qpdf_reads_cleanly(content));
    }
  }
  // Text near the plain subset, made by changing sound page text a few bytes at a time:
  // whatever the scan shows sound, qpdf reads without a warning. The seed is fixed, so a
  // failure repeats.
  const std::string base =
      "q 1 0 0 1 72 720 cm BT /F1 11 Tf 72 740 Td (Line 1 of a report \\(x\\) \\101) Tj [(A) -120 (B)] TJ ET "
      "/Span <</MCID 0 /Alt (hi) /A [1 2 <</B [/C]>>]>> BDC EMC 0.5 g 1 1 10 10 re f* Q % done\n/GS1 gs T* (x) ' "
      "1 2 (y) \" <414243> Tj\n";
  const std::string pool("()<>[]{}/%#\\ \n\r\t\f\v\0.+-0123456789aBzRT*'\"\x80\xff", 42);
  std::mt19937 random(20261218);
  std::size_t shown_sound = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string content = base;
    for (int change = 1 + static_cast<int>(random() % 4); change > 0; --change) {
      const std::size_t at = random() % content.size();
      const char c = pool[random() % pool.size()];
      switch (random() % 3) {
        case 0: content[at] = c; break;
        case 1: content.insert(content.begin() + static_cast<std::ptrdiff_t>(at), c); break;
        default: content.erase(at, 1 + random() % 3);
      }
    }
    if (!documents::pdf_io::plainly_sound_contents(content)) continue;
    ++shown_sound;
    ASSERT_TRUE(qpdf_reads_cleanly(content)) << shown(content);
  }
  EXPECT_GT(shown_sound, 2000u) << "the changes leave enough text in the plain subset to compare";
}

// ---- Where outputs may go -----------------------------------------------------------------

// Every output passes the file layer's guard: never onto a source (also through a folder not
// made yet and ".."), never onto a node that is not a regular file, which stays as it was.
TEST(PdfOutputs, NeverOntoASourceOrANodeThatIsNoFile) {
  qrv_test::TempDir dir;
  const auto a = write_pdf(dir / "a.pdf", {.pages = {"A1"}});
  const auto b = write_pdf(dir / "b.pdf", {.pages = {"B1", "B2"}});
  const auto c = write_pdf(dir / "c_1.pdf", {.pages = {"C1"}});
  const std::string a_bytes = qrv_test::read_file(a);
  const auto fifo = (dir / "pipe.pdf").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::symlink(a.c_str(), (dir / "link.pdf").c_str()), 0);
  const std::string same = "Validation error: Output path must differ from every source PDF (refusing to overwrite a source)";
  const std::string around = (dir / "new/../a.pdf").string();
  const std::vector<std::pair<std::string, std::string>> cases{
      {error_of(documents::merge_pdfs_job({{a, b}, around})), same},
      {error_of(documents::merge_pdfs_job({{a}, around})), same},
      {error_of(documents::merge_pdfs_job({{b, a}, (dir / "link.pdf").string()})), same},
      {error_of(documents::merge_pdfs_job({{a, b}, fifo})),
       "Document processing error: Failed to save merged PDF '" + fifo + "': not a regular file"},
      {error_of(documents::merge_pdfs_job({{a}, fifo})), "I/O error: not a regular file"},
      {error_of(documents::rotate_pdf_job({a, fifo, 90, std::nullopt})),
       "Document processing error: Failed to save rotated PDF '" + fifo + "': not a regular file"},
      {error_of(documents::scrub_pdf_metadata_job({a, fifo})),
       "Document processing error: Failed to save sanitized PDF '" + fifo + "': not a regular file"},
      {error_of(documents::split_pdf_job({c, (dir / "new/..").string(), "1", std::string("c")})),
       "Validation error: Split output '" + (dir / "new/../c_1.pdf").string() +
           "' is the source PDF (refusing to overwrite the source)"},
  };
  for (const auto& [answer, expected] : cases) EXPECT_EQ(answer, expected);
  EXPECT_EQ(qrv_test::read_file(a), a_bytes);
  EXPECT_FALSE(fs::exists(dir / "new")) << "no folder left behind";
  struct stat node {};
  ASSERT_EQ(::lstat(fifo.c_str(), &node), 0);
  EXPECT_TRUE(S_ISFIFO(node.st_mode));

  // A piece whose name is taken by a FIFO fails at its turn; the pieces before it stay.
  fs::create_directories(dir / "pieces");
  ASSERT_EQ(::mkfifo((dir / "pieces/b_page_002.pdf").c_str(), 0600), 0);
  EXPECT_EQ(error_of(documents::split_pdf_job({b, (dir / "pieces").string(), "each", std::nullopt})),
            "Document processing error: Failed to save split page 2: not a regular file");
  EXPECT_EQ(qrv_test::page_texts((dir / "pieces/b_page_001.pdf").string()), std::vector<std::string>{"B1"});
  ASSERT_EQ(::lstat((dir / "pieces/b_page_002.pdf").c_str(), &node), 0);
  EXPECT_TRUE(S_ISFIFO(node.st_mode));

  // Rotation and scrub may still rewrite their source in place, also through a link to it.
  ASSERT_TRUE(documents::rotate_pdf_job({a, (dir / "link.pdf").string(), 90, std::nullopt}));
  EXPECT_EQ(qrv_test::page_rotations(a), std::vector<int>{90});
  EXPECT_TRUE(fs::is_symlink(dir / "link.pdf"));
}

// ---- Outputs that would lose content ----------------------------------------------------

// An AES-128 file whose encryption dictionary has its key-length entry misspelt: qpdf opens it
// with a wrong key, so the content streams cannot be decrypted. The same byte count keeps the
// cross-reference offsets right.
std::string write_misspelt_key_length(const fs::path& path) {
  const auto plain = write_pdf(path.parent_path() / "plain.pdf", {.pages = {"Secret one", "Secret two"}});
  auto pdf = qrv_test::open_pdf(plain);
  QPDFWriter writer(*pdf);
  writer.setOutputMemory();
  writer.setStaticID(true);
  writer.setObjectStreamMode(qpdf_o_disable);
  writer.setR4EncryptionParametersInsecure("", "owner", true, true, true, true, true, true, qpdf_r3p_full, true, true);
  writer.write();
  std::unique_ptr<Buffer> buffer(writer.getBuffer());
  std::string bytes(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
  const std::size_t at = bytes.find("/Length 128");
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos) bytes.replace(at, 11, "/Lenght 128");
  qrv_test::write_file(path, bytes);
  return path.string();
}

// What qpdf warns about while writing, and an output its own check refuses, fail the job: no
// file appears under the output's name, and none is reported. A sound output still passes.
TEST(PdfOutputs, AWriteThatLosesContentIsAnError) {
  qrv_test::TempDir dir;
  const auto source = write_misspelt_key_length(dir / "damaged.pdf");
  const auto out = dir / "out";
  struct Case {
    std::string name;
    std::function<std::string()> run;
    std::string expected_start;
  };
  const std::vector<Case> cases{
      {"split", [&] { return error_of(documents::split_pdf_job({source, out.string(), "each", std::nullopt})); },
       "Document processing error: Failed to save split page 1: "},
      {"rotate", [&] { return error_of(documents::rotate_pdf_job({source, (out / "r.pdf").string(), 90, std::nullopt})); },
       "Document processing error: Failed to save rotated PDF '" + (out / "r.pdf").string() + "': "},
      {"scrub", [&] { return error_of(documents::scrub_pdf_metadata_job({source, (out / "s.pdf").string()})); },
       "Document processing error: Failed to save sanitized PDF '" + (out / "s.pdf").string() + "': "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = c.run();
    EXPECT_TRUE(answer.starts_with(c.expected_start)) << answer;
    EXPECT_GT(answer.size(), c.expected_start.size()) << "qpdf's reason is given";
    std::vector<std::string> left;
    if (fs::exists(out)) {
      for (const auto& entry : fs::directory_iterator(out)) left.push_back(entry.path().filename().string());
    }
    EXPECT_TRUE(left.empty()) << left.front();
  }
  // Merge copies every object into a new file and decrypts what it copies: the same source
  // gives a sound merge, which the check lets through.
  const auto merged = (out / "m.pdf").string();
  const auto result = documents::merge_pdfs_job({{source, source}, merged});
  ASSERT_TRUE(result) << error_of(result);
  qrv_test::expect_sound(merged);
  EXPECT_EQ(qrv_test::page_texts(merged), (std::vector<std::string>{"Secret one", "Secret two", "Secret one", "Secret two"}));
}

}  // namespace
