// The office conversion job and its soffice runner: the checks in their order with their
// texts, the built-in engine's table, soffice's argument list and environment, the result's
// pick and placement (rename, or a copy across file systems that never half-writes), the
// fall-back after any runner failure, and no run folder left behind. Most runs use a fake
// child runner; a few start real processes: fake soffice scripts on PATH and, when
// installed, LibreOffice itself.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/discovery/discovery.h"
#include "core/documents/office.h"
#include "core/documents/office_convert.h"
#include "core/documents/pdf.h"
#include "core/util/text.h"
#include "platform/discovery/system_discovery.h"
#include "platform/process/process.h"
#include "tests/unit/log_capture.h"
#include "tests/unit/test_support.h"
#include "tests/helpers/test_mount.h"

namespace {

namespace fs = std::filesystem;
namespace documents = corvane::documents;
using documents::ChildOutcome;
using documents::ChildRequest;
using documents::OfficeConversionEnv;
using documents::OfficeConvertOptions;
using qrv_test::TempDir;
using qrv_test::read_file;
using qrv_test::write_file;

// Target handed to every LogCapture in these tests. The tests compare the captured list as a
// whole, so an extra message under this target fails them just as a missing one does.
constexpr const char* kLogTarget = "qrv_core::documents::office";

// The refusal expected when no soffice was located. Both words come without their dot and in lower
// case, so a source with no extension gives "from '.'" and a target asked for as "PDF" is reported
// as ".pdf". The refusals given when soffice was located read differently and are spelled out in
// the OfficeJobWithSoffice cases.
std::string cap_doc_03(const std::string& source_extension, const std::string& target) {
  return "Capability 'CAP-DOC-03' is unavailable: Conversion from '." + source_extension + "' to '." + target +
         "' requires LibreOffice for complex spreadsheet or presentation rendering. Please install LibreOffice (apt "
         "install libreoffice) or select one of the built-in offline formats (PDF .pdf, Word .docx, Text .txt, HTML "
         ".html, Markdown .md, RTF .rtf).";
}

// The run folders a conversion left in `temp`.
std::vector<std::string> run_folders_in(const fs::path& temp) {
  std::vector<std::string> found;
  std::error_code error;
  // The error_code form gives an empty range when the folder cannot be opened, so a temp folder
  // that was never made counts as holding no run folders instead of throwing.
  for (const auto& entry : fs::directory_iterator(temp, error)) {
    const auto name = entry.path().filename().string();
    if (name.rfind("qrv-office-", 0) == 0) found.push_back(name);
  }
  return found;
}

// The fatal assertion returns from this helper alone, not from the calling test. When the call
// comes from SetUp, GoogleTest sees the fatal failure and skips the test body; a test that calls
// it directly goes on to its next statement.
void write_docx_source(const fs::path& path) {
  fs::create_directories(path.parent_path());
  documents::DocumentModel model;
  model.title = "Quarterly report";
  model.blocks = {documents::block::Title{"Quarterly report"}, documents::block::Paragraph{"Sales went up."}};
  ASSERT_TRUE(documents::write_docx(model, path.string()));
}

ChildOutcome exited(int code, std::string out = {}, std::string err = {}) {
  ChildOutcome outcome;
  outcome.started = true;
  outcome.exit_code = code;
  outcome.stdout_text = std::move(out);
  outcome.stderr_text = std::move(err);
  return outcome;
}

// Only the reason is set. Everything else stays at ChildOutcome's defaults, and the "not started"
// case relies on started being false there.
ChildOutcome not_started(std::string why) {
  ChildOutcome outcome;
  outcome.start_error = std::move(why);
  return outcome;
}

// started is true as well, so that the runner must report the time limit and not a failed start.
// The exit code stays at its default and means nothing here.
ChildOutcome timed_out() {
  ChildOutcome outcome;
  outcome.started = true;
  outcome.timed_out = true;
  return outcome;
}

// A soffice stand-in inside the process: records each request and acts on its --outdir.
struct FakeSoffice {
  std::vector<ChildRequest> requests;
  std::function<ChildOutcome(const fs::path& out_folder, const ChildRequest&)> act;

  // The returned environment's run_child captures this object by pointer, so the FakeSoffice must
  // stay in place and outlive each use of the environment. Pass std::nullopt as home to stand for
  // a HOME that is not set.
  OfficeConversionEnv env(const fs::path& temp, std::optional<std::string> home = "/home/operator") {
    OfficeConversionEnv env;
    env.locate_soffice = [] { return std::optional<std::string>("/opt/fake/soffice"); };
    // The request is recorded before act runs, so it is counted whatever act answers. The output
    // folder is found from the end because the argument list has 10 entries with --infilter and 9
    // without it: size - 2 gives index 8 or 7, the folder in both cases.
    env.run_child = [this](const ChildRequest& request) {
      requests.push_back(request);
      // argv: program, ..., "--outdir", folder, source
      const fs::path out_folder = request.argv[request.argv.size() - 2];
      if (act) return act(out_folder, request);
      return exited(0);
    };
    env.temp_folder = temp;
    env.home = std::move(home);
    return env;
  }
};

// Writes `name` with `bytes` into soffice's output folder and exits 0.
std::function<ChildOutcome(const fs::path&, const ChildRequest&)> writes(std::vector<std::pair<std::string, std::string>> files) {
  // The list is captured by value, since the returned function is called long after the caller's
  // braces have gone. Nothing in it is used up, so the same function can serve several runs.
  return [files](const fs::path& out, const ChildRequest&) {
    for (const auto& [name, bytes] : files) write_file(out / name, bytes);
    return exited(0);
  };
}

OfficeConversionEnv no_soffice_env(const fs::path& temp) {
  OfficeConversionEnv env;
  env.locate_soffice = [] { return std::optional<std::string>(); };
  // ADD_FAILURE is used because a fatal assertion needs a function returning void, and this lambda
  // has to return an outcome. The test is marked as failed and the job still runs to its end.
  env.run_child = [](const ChildRequest&) {
    ADD_FAILURE() << "no soffice: nothing may be started";
    return ChildOutcome{};
  };
  env.temp_folder = temp;
  return env;
}

// ---------------------------------------------------------------------------------------
// The built-in engine's table.

TEST(OfficeNativeTable, SourcesAndTargets) {
  struct Case {
    const char* source;
    const char* target;
    bool supported;
  };
  // Letter case is ignored, but spaces are not trimmed at this level: "docx " is refused here,
  // while the job accepts " PDF " because it trims first. The aliases "markdown", "htm", "tsv" and
  // "text" count as sources and not as targets, so "htm" to "html" is served and "html" to "htm"
  // is not. An empty word on either side is refused.
  const Case cases[] = {
      {"md", "pdf", true},       {"MARKDOWN", "DOCX", true}, {"text", "txt", true},    {"htm", "html", true},
      {"tsv", "csv", true},      {"epub", "epub", true},     {"ppt", "odp", true},     {"xls", "xlsx", true},
      {"docx", "markdown", false}, {"html", "htm", false},   {"csv", "tsv", false},    {"txt", "text", false},
      {"png", "pdf", false},     {"pdf", "png", false},      {"", "pdf", false},       {"docx", "", false},
      {"docx ", "pdf", false},   {"wpd", "docx", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(documents::native_conversion_supported(c.source, c.target), c.supported) << c.source << " -> " << c.target;
  }
}

// What LibreOffice is tried for: every office source to the image formats; a text document
// to pdf and the office document formats, a sheet to sheet formats, a deck to presentation
// formats. Text and markup targets of documents and decks, EPUB, PDF and Markdown sources stay
// with the built-in engine, which keeps more there (see LibreOfficeIsUsedOnlyWhereItKeepsMore).
TEST(OfficeLibreOfficeTable, ExportsByKindOfSource) {
  const std::vector<std::string> images{"png", "jpg", "svg"};
  // The list is taken by value, so the image formats are added to a copy and each row below keeps
  // its own targets.
  const auto with_images = [&](std::vector<std::string> targets) {
    targets.insert(targets.end(), images.begin(), images.end());
    return targets;
  };
  // "gif", "epub", "md" and the empty word appear in no row below, so they must be refused for
  // each source. Leaving such words in the list is what tests the refusals; dropping them would
  // leave only the positive answers and the mismatched kinds.
  const std::vector<std::string> every_target{"pdf", "docx", "doc", "odt", "rtf", "txt", "html", "epub", "xlsx", "xls",
                                              "ods", "csv", "pptx", "ppt", "odp", "md", "png", "jpg", "svg", "gif", ""};
  const auto contains = [](const std::vector<std::string>& list, const std::string& word) {
    return std::find(list.begin(), list.end(), word) != list.end();
  };
  // "doc" has its own row because it also goes to txt and html through LibreOffice, which "docx"
  // and the other text documents do not. The last row has no targets at all, so each of its
  // sources must be refused for every target.
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> kinds{
      {{"docx", "odt", "rtf", "txt", "html", "htm"}, with_images({"pdf", "docx", "doc", "odt", "rtf"})},
      {{"doc"}, with_images({"pdf", "docx", "doc", "odt", "rtf", "txt", "html"})},
      {{"xls", "xlsx", "ods", "csv"}, with_images({"pdf", "xlsx", "xls", "ods", "csv", "html"})},
      {{"ppt", "pptx", "odp"}, with_images({"pdf", "pptx", "ppt", "odp"})},
      {{"epub", "pdf", "md", "markdown", "text", "tsv", "png", "wpd", ""}, {}}};
  // This is the full cross product: 23 sources against 21 targets, 483 pairs. A format newly added
  // to the export table therefore fails here until its row is extended.
  for (const auto& [sources, targets] : kinds) {
    for (const auto& source : sources) {
      for (const auto& target : every_target) {
        EXPECT_EQ(documents::libreoffice_exports(source, target), contains(targets, target)) << source << " -> " << target;
      }
    }
  }
  EXPECT_TRUE(documents::libreoffice_exports("DOCX", "PNG"));
  EXPECT_FALSE(documents::libreoffice_exports("docx", "md"));
}

// ---------------------------------------------------------------------------------------
// The job's checks, without soffice.

class OfficeJob : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only "in" is made. The "out" folder is left for the job to create, and the first test checks
    // that it did.
    fs::create_directories(dir_ / "in");
    write_file(dir_ / "in/notes.txt", "First line.\n\nSecond paragraph.\n");
  }
  corvane::CoreResult<documents::DocumentOperationResult> convert(const std::string& source, const std::string& output,
                                                                  const std::string& target) {
    return documents::convert_office_doc_job(OfficeConvertOptions{source, output, target}, no_soffice_env(temp_.path()));
  }
  // A success becomes a text starting with "success: ", which equals none of the expected errors.
  // An unexpected conversion thus shows up as a readable mismatch instead of an access to an
  // absent error.
  std::string error_of(const std::string& source, const std::string& output, const std::string& target) {
    auto result = convert(source, output, target);
    return result ? "success: " + result->message : result.error().message();
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  TempDir dir_;
  TempDir temp_;
};

TEST_F(OfficeJob, ChecksInOrderWithTheirTexts) {
  // Sources for the rows below. The FIFO has no writer, so a job that opened it for reading would
  // hang; it has to be refused by its file type. The png and the file without an extension do
  // exist, so they get through the source check and fail at the engine's table.
  const std::string notes = path("in/notes.txt");
  ::mkfifo(path("in/pipe.txt").c_str(), 0600);
  write_file(dir_ / "in/image.png", "not really a png");
  write_file(dir_ / "in/noext", "plain words");
  write_file(dir_ / "blocker", "a file where a folder should be");
  struct Case {
    // These are std::string and not C strings because two rows carry a NUL byte inside a path.
    // That byte is added as std::string(1, '\0'), since appending the literal "\0" would add
    // nothing.
    std::string source, output, target, answer;
  };
  // The rows follow the job's order: the source is a regular file, the output folder can be named
  // and made, source and output differ, the target is a known word, an engine serves the pair. A
  // row that breaks one check passes those before it. The same-file rows work on the final path:
  // "in/notes" with " TXT " becomes "in/notes.txt", which is the source.
  const std::vector<Case> cases{
      {path("nowhere/a.docx"), path("made/a.pdf"), "pdf", "Resource not found: Source document not found: " + path("nowhere/a.docx")},
      {path("in"), path("out/a.pdf"), "pdf", "Resource not found: Source document not found: " + path("in")},
      {path("in/pipe.txt"), path("out/a.pdf"), "pdf", "Resource not found: Source document not found: " + path("in/pipe.txt")},
      {notes + std::string(1, '\0') + "x", path("out/a.pdf"), "pdf",
       "Resource not found: Source document not found: " + notes + std::string(1, '\0') + "x"},
      {notes, "report.pdf", "pdf", "Document processing error: Invalid output path directory"},
      {notes, "/", "pdf", "Document processing error: Invalid output path directory"},
      {notes, "", "pdf", "Document processing error: Invalid output path directory"},
      {notes, path("blocker/sub/a.pdf"), "pdf", "I/O error: Not a directory (os error 20)"},
      // A folder named as the output is refused, not given a hidden ".pdf" inside it.
      {notes, path("out") + "/", "pdf", "I/O error: Is a directory (os error 21)"},
      {notes, path("out") + "/.", "pdf", "I/O error: Is a directory (os error 21)"},
      {notes, path("out") + "/..", "pdf", "I/O error: Is a directory (os error 21)"},
      {notes, path("out/a") + std::string(1, '\0') + ".pdf", "pdf", "I/O error: Invalid argument (os error 22)"},
      // Same file: by letter case and slash direction while the output does not exist, by
      // the final path (extension appended), through a link.
      {notes, path("IN/Notes.TXT"), "pdf",
       "Validation error: Output path must differ from the source document (refusing to overwrite the source)"},
      {notes, (dir_.path() / "in\\notes.txt").string(), "pdf",
       "Validation error: Output path must differ from the source document (refusing to overwrite the source)"},
      {notes, path("in/notes"), " TXT ",
       "Validation error: Output path must differ from the source document (refusing to overwrite the source)"},
      {notes, path("in/./../in/notes.txt"), "md",
       "Validation error: Output path must differ from the source document (refusing to overwrite the source)"},
      {notes, path("out/a.pdf"), "", "Validation error: Unsupported target format ''"},
      {notes, path("out/a.pdf"), "  ", "Validation error: Unsupported target format '  '"},
      {notes, path("out/a.pdf"), "p.df", "Validation error: Unsupported target format 'p.df'"},
      {notes, path("out/a.pdf"), "ödt", "Validation error: Unsupported target format 'ödt'"},
      {notes, path("out/a.pdf"), "pdf --infilter=x", "Validation error: Unsupported target format 'pdf --infilter=x'"},
      {path("in/image.png"), path("out/a.pdf"), "pdf", cap_doc_03("png", "pdf")},
      {path("in/noext"), path("out/a.pdf"), "PDF", cap_doc_03("", "pdf")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(c.source, c.output, c.target), c.answer) << c.source << " -> " << c.output << " / " << c.target;
  }
  EXPECT_FALSE(fs::exists(dir_ / "made")) << "a missing source is refused before the output folder is made";
  // Several rows above name the source itself as output, so its bytes are compared to show that
  // the refusal came before any write.
  EXPECT_EQ(read_file(dir_ / "in/notes.txt"), "First line.\n\nSecond paragraph.\n");
  EXPECT_TRUE(fs::exists(dir_ / "out")) << "the output folder stays after a later failure";
  EXPECT_TRUE(run_folders_in(temp_.path()).empty());
}

TEST_F(OfficeJob, LinksToTheSourceAreRefused) {
  const auto notes = dir_ / "in/notes.txt";
  // A hard link has another path but the same inode, so no comparison of names can find it. The
  // job has to compare the files' identity.
  fs::create_hard_link(notes, dir_ / "in/hard.txt");
  fs::create_symlink(notes, dir_ / "in/soft.txt");
  // The output asked for later is "soft-noext", which does not exist. Only after ".txt" is
  // appended does the name hit this link, so a check made on the path as given would miss it.
  fs::create_symlink(notes, dir_ / "in/soft-noext.txt");
  const std::string refused =
      "Validation error: Output path must differ from the source document (refusing to overwrite the source)";
  EXPECT_EQ(error_of(notes.string(), path("in/hard.txt"), "txt"), refused);
  EXPECT_EQ(error_of(notes.string(), path("in/soft.txt"), "txt"), refused);
  // The final path, "soft-noext" + ".txt", is a link to the source.
  EXPECT_EQ(error_of(notes.string(), path("in/soft-noext"), "txt"), refused);
  EXPECT_EQ(read_file(notes), "First line.\n\nSecond paragraph.\n");
}

TEST_F(OfficeJob, BuiltInEngineWritesTheFinalPath) {
  auto trimmed = convert(path("in/notes.txt"), path("out/report"), " PDF ");
  ASSERT_TRUE(trimmed) << trimmed.error().message();
  ASSERT_EQ(trimmed->output_files, std::vector<std::string>{path("out/report.pdf")});
  const auto size = fs::file_size(dir_ / "out/report.pdf");
  // The size is read from the disk and the duration is taken from the result itself, because
  // neither can be known beforehand. The check is that the message agrees with both.
  EXPECT_EQ(trimmed->message, "Converted via QRV Native Engine to PDF (" + std::to_string(size) + " bytes) in " +
                                  std::to_string(trimmed->duration_ms) + " ms");
  EXPECT_EQ(read_file(dir_ / "out/report.pdf").substr(0, 5), "%PDF-");
  EXPECT_TRUE(trimmed->success);

  // An output with another extension than the target is used as it is.
  auto docx = convert(path("in/notes.txt"), path("out/final.txt"), "docx");
  ASSERT_TRUE(docx) << docx.error().message();
  EXPECT_EQ(docx->output_files, std::vector<std::string>{path("out/final.txt")});
  // A DOCX is a ZIP archive, and those start with "PK". The content therefore follows the target
  // even though the file is called final.txt.
  EXPECT_EQ(read_file(dir_ / "out/final.txt").substr(0, 2), "PK");
}

// ---------------------------------------------------------------------------------------
// soffice's command line and environment.

TEST(OfficeSofficeCommand, ArgumentsAndFilter) {
  struct Case {
    const char* extension;
    const char* target;
    bool pdf_import;
  };
  // The import filter is expected when the source is a PDF and the target is docx, odt or doc. A
  // PDF going to html or pdf gets no filter, and neither does another source going to the same
  // document formats.
  const Case cases[] = {{"pdf", "docx", true}, {"pdf", "odt", true}, {"pdf", "doc", true},  {"pdf", "html", false},
                        {"pdf", "pdf", false}, {"docx", "pdf", false}, {"", "docx", false}, {"xlsx", "ods", false}};
  for (const auto& c : cases) {
    std::vector<std::string> expected{"-env:UserInstallation=file:///t/profile", "--headless", "--norestore"};
    if (c.pdf_import) expected.push_back("--infilter=writer_pdf_import");
    // The source comes last and is absolute. Its leading slash keeps a file called "-scan.pdf"
    // from being taken for an option.
    for (const char* rest : {"--convert-to", c.target, "--outdir", "/t", "/d/-scan.pdf"}) expected.push_back(rest);
    EXPECT_EQ(documents::libreoffice_arguments("file:///t/profile", "/t", "/d/-scan.pdf", c.target, c.extension), expected)
        << c.extension << " -> " << c.target;
  }
  // The path is escaped byte by byte in UTF-8: a space becomes %20, a percent sign %25, and é the
  // two bytes %C3%A9. Letters, digits, slashes and the characters "-", "_", "." and "~" stay as
  // they are.
  EXPECT_EQ(documents::libreoffice_profile_url("/tmp/a b/100%/Résumé/qrv-office-0a~_./profile"),
            "file:///tmp/a%20b/100%25/R%C3%A9sum%C3%A9/qrv-office-0a~_./profile");
}

TEST(OfficeSofficeCommand, OneRunAsStarted) {
  TempDir dir;
  // This folder is not created here, so the runner has to make it. The space, the percent sign and
  // the é must be escaped in the profile URL but stay untouched in --outdir, which is a plain
  // path.
  const fs::path temp = dir / "t m%p é";
  write_file(dir / "docs/-scan.pdf", "%PDF-1.4 pretend");
  fs::create_directories(dir / "out");
  // A relative source reaches soffice as an absolute path.
  const std::string relative = fs::relative(dir / "docs/-scan.pdf", fs::current_path()).string();
  ASSERT_FALSE(fs::path(relative).is_absolute());

  FakeSoffice soffice;
  std::string seen_mode;
  soffice.act = [&](const fs::path& out, const ChildRequest&) {
    struct stat facts {};
    ::stat(out.c_str(), &facts);
    seen_mode = std::to_string(facts.st_mode & 07777);
    write_file(out / "-scan.docx", "converted");
    return exited(0);
  };
  auto result = documents::run_libreoffice_conversion(soffice.env(temp, std::nullopt), "/opt/fake/soffice", relative,
                                                      (dir / "out/scan.docx").string(), "docx", "pdf");
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(*result, (dir / "out/scan.docx").string());
  EXPECT_EQ(read_file(dir / "out/scan.docx"), "converted");
  ASSERT_EQ(soffice.requests.size(), 1u);
  const auto& request = soffice.requests[0];
  // Ten entries: the program, three fixed options, the import filter, --convert-to with its word,
  // --outdir with its folder, and the source. The fatal form guards the indexing that follows,
  // where entry 8 is the run folder.
  ASSERT_EQ(request.argv.size(), 10u);
  const fs::path run_folder = request.argv[8];
  EXPECT_EQ(run_folder.parent_path(), temp);
  // The name is a fixed prefix and 32 hex digits. run_folders_in looks for the same prefix, so a
  // new prefix has to be changed there too, or the checks for leftovers would pass without finding
  // anything.
  EXPECT_TRUE(std::regex_match(run_folder.filename().string(), std::regex("qrv-office-[0-9a-f]{32}")))
      << run_folder;
  EXPECT_EQ(seen_mode, std::to_string(0700));
  // The source is made absolute by putting the current folder in front. Any ".." parts of the
  // relative path stay in the argument, so the expected text must not be normalized.
  const std::vector<std::string> expected{"/opt/fake/soffice",
                                          "-env:UserInstallation=" + documents::libreoffice_profile_url(run_folder / "profile"),
                                          "--headless",
                                          "--norestore",
                                          "--infilter=writer_pdf_import",
                                          "--convert-to",
                                          "docx",
                                          "--outdir",
                                          run_folder.string(),
                                          (fs::current_path() / relative).string()};
  EXPECT_EQ(request.argv, expected);
  // The folder name "t m%p é" as it must appear inside the URL. This is checked against a literal
  // because the expected list above was built with the same escaping function the runner may use.
  EXPECT_NE(request.argv[1].find("/t%20m%25p%20%C3%A9/qrv-office-"), std::string::npos) << request.argv[1];
  EXPECT_EQ(request.time_limit, documents::kLibreOfficeTimeLimit);
  // No HOME in the environment: soffice gets its run folder.
  using Change = std::pair<std::string, std::optional<std::string>>;
  EXPECT_EQ(request.environment, (std::vector<Change>{{"HOME", run_folder.string()}}));
  EXPECT_TRUE(run_folders_in(temp).empty());
}

TEST(OfficeSofficeCommand, HomeIsKeptWhenSet) {
  TempDir dir;
  write_file(dir / "a.docx", "x");
  // An empty HOME is treated like a missing one: both make the runner set it. With a real value
  // the list of changes stays empty, so the child keeps the HOME it inherits.
  for (const auto& [home, sets_home] : std::vector<std::pair<std::optional<std::string>, bool>>{
           {std::nullopt, true}, {std::string(), true}, {std::string("/home/operator"), false}}) {
    // No act is set, so the run ends with the "without producing target file" error. The result is
    // dropped on purpose, since the request is all that matters here.
    FakeSoffice soffice;
    (void)documents::run_libreoffice_conversion(soffice.env(dir.path(), home), "soffice", (dir / "a.docx").string(),
                                                (dir / "a.pdf").string(), "pdf", "docx");
    ASSERT_EQ(soffice.requests.size(), 1u);
    EXPECT_EQ(soffice.requests[0].environment.size(), sets_home ? 1u : 0u) << home.value_or("(unset)");
  }
}

// ---------------------------------------------------------------------------------------
// The runner's outcomes.

class OfficeRunner : public ::testing::Test {
 protected:
  void SetUp() override { write_file(dir_ / "in/report.docx", "source bytes"); }
  corvane::CoreResult<std::string> run(FakeSoffice& soffice, const std::string& output,
                                       std::chrono::milliseconds limit = documents::kLibreOfficeTimeLimit) {
    auto env = soffice.env(temp_.path());
    env.time_limit = limit;
    return documents::run_libreoffice_conversion(env, "/opt/fake/soffice", (dir_ / "in/report.docx").string(), output,
                                                 "pdf", "docx");
  }
  // Folds both results into one text, so that the tables can hold a single expected string. "wrote
  // " in front of the path keeps a success apart from an error text.
  std::string outcome(FakeSoffice& soffice, const std::string& output,
                      std::chrono::milliseconds limit = documents::kLibreOfficeTimeLimit) {
    auto result = run(soffice, output, limit);
    return result ? "wrote " + *result : result.error().message();
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  TempDir dir_;
  TempDir temp_;
};

TEST_F(OfficeRunner, FailuresAndTheirTexts) {
  using Act = std::function<ChildOutcome(const fs::path&, const ChildRequest&)>;
  struct Case {
    const char* what;
    Act act;
    std::string answer;
    // Rows that leave this out get the default limit, which the error text reports as 300 s.
    std::chrono::milliseconds limit = documents::kLibreOfficeTimeLimit;
  };
  // A failing exit reports stderr, trimmed, and not stdout. An exit of 0 without a result reports
  // "file. " + stdout + " " + stderr, both trimmed, so two empty outputs leave two trailing
  // spaces. 0xC0000005 is 3221225477, and as a signed 32-bit number 3221225477 - 4294967296 =
  // -1073741819. An invalid byte becomes U+FFFD, written EF BF BD. Limits are shown in whole
  // seconds, rounded down: 2500 ms gives "2 s".
  const std::vector<Case> cases{
      {"not started", [](const fs::path&, const ChildRequest&) { return not_started("No such file or directory"); },
       "I/O error: Failed to execute LibreOffice: No such file or directory"},
      {"exit 1", [](const fs::path&, const ChildRequest&) { return exited(1, "ignored", "  Error: source file could not be loaded\n"); },
       "Document processing error: LibreOffice conversion failed with exit code 1: Error: source file could not be loaded"},
      {"exit code above 0x7fffffff",
       [](const fs::path&, const ChildRequest&) { return exited(static_cast<int>(0xC0000005u), "", "crash"); },
       "Document processing error: LibreOffice conversion failed with exit code -1073741819: crash"},
      {"invalid UTF-8", [](const fs::path&, const ChildRequest&) { return exited(2, "", "bad \xff byte"); },
       "Document processing error: LibreOffice conversion failed with exit code 2: bad \xEF\xBF\xBD byte"},
      {"exit 0, nothing written",
       [](const fs::path&, const ChildRequest&) { return exited(0, " convert report.docx -> report.pdf\n", "\twarn: x \n"); },
       "Document processing error: LibreOffice exited without producing target file. convert report.docx -> "
       "report.pdf warn: x"},
      {"only other formats and a folder with the target's extension",
       [](const fs::path& out, const ChildRequest&) {
         // Two near misses: this file has the right stem but another extension, and the folder
         // made next has the right extension but is not a regular file. Neither may be picked as
         // the result.
         write_file(out / "report.odt", "x");
         fs::create_directories(out / "folder.pdf");
         return exited(0);
       },
       "Document processing error: LibreOffice exited without producing target file.  "},
      {"timed out", [](const fs::path&, const ChildRequest&) { return timed_out(); },
       "Document processing error: LibreOffice conversion timed out after 300 s"},
      {"timed out, short limit",
       [](const fs::path& out, const ChildRequest&) {
         write_file(out / "report.pdf", "late");  // what a killed run left is not taken
         return timed_out();
       },
       "Document processing error: LibreOffice conversion timed out after 2 s", std::chrono::milliseconds(2500)},
  };
  for (const auto& c : cases) {
    FakeSoffice soffice;
    soffice.act = c.act;
    EXPECT_EQ(outcome(soffice, path("out/report.pdf"), c.limit), c.answer) << c.what;
    // Checked after every kind of failure, including the timed-out run that left a file behind,
    // because the run folder has to go on each way out of the runner.
    EXPECT_TRUE(run_folders_in(temp_.path()).empty()) << c.what;
  }
  EXPECT_FALSE(fs::exists(dir_ / "out/report.pdf"));
}

TEST_F(OfficeRunner, ResultPickAndPlacement) {
  fs::create_directories(dir_ / "out");
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> written;
    std::string output;
    std::string final_path;
    std::string content;
  };
  // In the first row the expected file has one neighbour sorting before it and one after it, so
  // taking the first or last name would give "other". When no file has the source's stem, any file
  // with the target's extension will do, and the letter case of that extension does not count. The
  // last two rows show the output name: an extension is appended when there is none, and a
  // different one is kept.
  const std::vector<Case> cases{
      {"the stem's file first", {{"a.pdf", "other"}, {"report.pdf", "expected"}, {"z.pdf", "other"}},
       path("out/one.pdf"), path("out/one.pdf"), "expected"},
      {"another file with the target's extension", {{"notes.txt", "no"}, {"Converted.PDF", "picked"}},
       path("out/two.pdf"), path("out/two.pdf"), "picked"},
      {"extension appended", {{"report.pdf", "appended"}}, path("out/final"), path("out/final.pdf"), "appended"},
      {"another extension kept", {{"report.pdf", "kept"}}, path("out/final.txt"), path("out/final.txt"), "kept"},
  };
  for (const auto& c : cases) {
    FakeSoffice soffice;
    soffice.act = writes(c.written);
    EXPECT_EQ(outcome(soffice, c.output), "wrote " + c.final_path) << c.what;
    EXPECT_EQ(read_file(c.final_path), c.content) << c.what;
    EXPECT_TRUE(run_folders_in(temp_.path()).empty()) << c.what;
  }

  // An existing output is replaced; a link at the output is written through.
  write_file(dir_ / "out/old.pdf", "old contents");
  write_file(dir_ / "elsewhere.pdf", "linked contents");
  fs::create_symlink(dir_ / "elsewhere.pdf", dir_ / "out/link.pdf");
  // The same run against a plain file and against a symbolic link. In both cases the answer names
  // the path that was asked for, not the place the link points to.
  for (const char* name : {"out/old.pdf", "out/link.pdf"}) {
    FakeSoffice soffice;
    soffice.act = writes({{"report.pdf", "new contents"}});
    EXPECT_EQ(outcome(soffice, path(name)), "wrote " + path(name));
    EXPECT_EQ(read_file(dir_ / name), "new contents") << name;
  }
  // A rename onto the link's own name would replace the link with a regular file. That it is still
  // a link, and that elsewhere.pdf has the new bytes, shows that the result was placed at the
  // link's target.
  EXPECT_TRUE(fs::is_symlink(dir_ / "out/link.pdf"));
  EXPECT_EQ(read_file(dir_ / "elsewhere.pdf"), "new contents");
}

TEST_F(OfficeRunner, AcrossFileSystemsTheResultIsCopiedWhole) {
  // A tmpfs is a file system of its own, so a rename from the run folder in temp_ fails there and
  // the runner has to copy. Mounting needs privileges; without them the test is skipped rather
  // than failed.
  auto roomy = qrv_test::TestMount::tmpfs(dir_ / "roomy", "size=1m");
  if (!roomy.ok()) GTEST_SKIP() << "tmpfs mounts are refused here: " << std::strerror(errno);
  // Once the first mount has worked, a refusal of the second is a real error, hence the assertion
  // instead of another skip.
  auto full = qrv_test::TestMount::tmpfs(dir_ / "full", "size=16k");
  ASSERT_TRUE(full.ok());

  write_file(dir_ / "roomy/report.pdf", "old");
  FakeSoffice copied;
  copied.act = writes({{"report.pdf", std::string(100 * 1024, 'n')}});
  EXPECT_EQ(outcome(copied, path("roomy/report.pdf")), "wrote " + path("roomy/report.pdf"));
  EXPECT_EQ(read_file(dir_ / "roomy/report.pdf"), std::string(100 * 1024, 'n'));

  // A copy that cannot finish leaves the old file and no temporary next to it.
  write_file(dir_ / "full/report.pdf", "old");
  FakeSoffice failing;
  // 64 KiB cannot fit into 16 KiB, so the copy runs out of space part of the way through. The old
  // file can survive this only if the bytes go to a temporary file first and take the output's
  // name when they are complete.
  failing.act = writes({{"report.pdf", std::string(64 * 1024, 'n')}});
  EXPECT_EQ(outcome(failing, path("full/report.pdf")),
            "I/O error: Failed to write converted output: No space left on device (os error 28)");
  EXPECT_EQ(read_file(dir_ / "full/report.pdf"), "old");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_ / "full")) names.push_back(entry.path().filename().string());
  // The exact list of names also catches a half-written temporary file, whatever it is called.
  EXPECT_EQ(names, std::vector<std::string>{"report.pdf"});
  EXPECT_TRUE(run_folders_in(temp_.path()).empty());
}

TEST_F(OfficeRunner, RunFolderCannotBeMade) {
  write_file(dir_ / "blocker", "file");
  FakeSoffice soffice;
  // The temp folder would lie below a regular file, so making it fails with ENOTDIR. The error has
  // to come back before a child is started, which the empty request list shows.
  auto env = soffice.env(dir_ / "blocker/tmp");
  auto result = documents::run_libreoffice_conversion(env, "soffice", path("in/report.docx"), path("out/r.pdf"), "pdf",
                                                      "docx");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "I/O error: Not a directory (os error 20)");
  EXPECT_TRUE(soffice.requests.empty());
}

// ---------------------------------------------------------------------------------------
// The job with soffice: success, fall-back, capability error.

class OfficeJobWithSoffice : public ::testing::Test {
 protected:
  // A real DOCX is needed here, unlike in OfficeRunner: after a failed soffice run the built-in
  // engine reads this file, and its success is part of what is tested.
  void SetUp() override { write_docx_source(dir_ / "in/report.docx"); }
  corvane::CoreResult<documents::DocumentOperationResult> convert(FakeSoffice& soffice, const std::string& source,
                                                                  const std::string& output, const std::string& target) {
    return documents::convert_office_doc_job(OfficeConvertOptions{source, output, target}, soffice.env(temp_.path()));
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  TempDir dir_;
  TempDir temp_;
};

TEST_F(OfficeJobWithSoffice, LibreOfficeResultIsAnswered) {
  FakeSoffice soffice;
  soffice.act = writes({{"report.odt", "ODTDATA"}});
  qrv_test::LogCapture log(kLogTarget);
  auto result = convert(soffice, path("in/report.docx"), path("out/document"), "ODT");
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->message, "Converted via LibreOffice to ODT (7 bytes) in " + std::to_string(result->duration_ms) + " ms");
  EXPECT_EQ(result->output_files, std::vector<std::string>{path("out/document.odt")});
  // A docx source gets no import filter, so the target word is at index 5: program, profile,
  // --headless, --norestore, --convert-to, word. It is passed in lower case although the request
  // said "ODT". The size in the message above is the length of "ODTDATA", 7 bytes.
  EXPECT_EQ(soffice.requests.at(0).argv.at(5), "odt");
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(OfficeJobWithSoffice, RunnerFailureFallsBackWithOneWarning) {
  write_file(dir_ / "in/image.png", "not an image the built-in engine reads");
  struct Case {
    std::string source, target;
    ChildOutcome outcome;
    std::string runner_error;
    std::string answer;  // message prefix of a success, or the error text
  };
  const std::vector<Case> cases{
      {path("in/report.docx"), "pdf", exited(1, "", "boom"),
       "Document processing error: LibreOffice conversion failed with exit code 1: boom",
       "Converted via QRV Native Engine to PDF ("},
      // A pair only LibreOffice serves: the refusal says that it failed, not that it is missing.
      {path("in/report.docx"), "png", exited(1, "", "boom"),
       "Document processing error: LibreOffice conversion failed with exit code 1: boom",
       "Capability 'CAP-DOC-03' is unavailable: Conversion from '.docx' to '.png' failed in LibreOffice and is not "
       "supported by the built-in engine. Please check the source document or select one of the built-in offline "
       "formats (PDF .pdf, Word .docx, Text .txt, HTML .html, Markdown .md, RTF .rtf)."},
      {path("in/report.docx"), "pdf", timed_out(),
       "Document processing error: LibreOffice conversion timed out after 300 s", "Converted via QRV Native Engine to PDF ("},
      {path("in/report.docx"), "pdf", exited(0, "", ""),
       "Document processing error: LibreOffice exited without producing target file.  ",
       "Converted via QRV Native Engine to PDF ("},
  };
  for (const auto& c : cases) {
    FakeSoffice soffice;
    soffice.act = [&](const fs::path&, const ChildRequest&) { return c.outcome; };
    qrv_test::LogCapture log(kLogTarget);
    auto result = convert(soffice, c.source, path("out/result.pdf"), c.target);
    const std::string answer = result ? result->message : result.error().message();
    // Just the beginning is compared, because a success goes on with a size and a duration that
    // vary. An error text is therefore checked up to its expected length and not beyond it.
    EXPECT_EQ(answer.substr(0, c.answer.size()), c.answer) << c.runner_error;
    // Comparing the whole list proves that there is exactly one warning per failed run. It is
    // written before the fall-back is tried, so the png row, which ends in a refusal, has it as
    // well.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"LibreOffice conversion failed: " + c.runner_error +
                                                    "; evaluating native fallback"});
    EXPECT_TRUE(run_folders_in(temp_.path()).empty());
  }
}

// soffice is started only for a pair it can export; any other pair goes to the built-in
// engine at once, or to CAP-DOC-03 when that cannot serve it either.
TEST_F(OfficeJobWithSoffice, SofficeRunsOnlyForWhatItExports) {
  write_file(dir_ / "in/image.png", "not an image the built-in engine reads");
  write_file(dir_ / "in/notes.md", "# Notes\n\nSome text.\n");
  struct Case {
    std::string source, target;
    bool starts_soffice;
    std::string answer;  // message prefix of a success, or the error text
  };
  // The refusal for the png source differs from the two others with this code: soffice was located
  // but does not export the pair, so the user is told neither to install it nor that it failed.
  // Target words are mixed in case to show that the choice of engine ignores case.
  const std::vector<Case> cases{
      {path("in/report.docx"), "md", false, "Converted via QRV Native Engine to MD ("},
      {path("in/notes.md"), "docx", false, "Converted via QRV Native Engine to DOCX ("},
      {path("in/notes.md"), "pdf", false, "Converted via QRV Native Engine to PDF ("},
      {path("in/report.docx"), "xlsx", false, "Converted via QRV Native Engine to XLSX ("},
      {path("in/image.png"), "pdf", false,
       "Capability 'CAP-DOC-03' is unavailable: Conversion from '.png' to '.pdf' is supported neither by LibreOffice "
       "nor by the built-in engine. Please select one of the built-in offline formats (PDF .pdf, Word .docx, Text "
       ".txt, HTML .html, Markdown .md, RTF .rtf)."},
      {path("in/report.docx"), "pdf", true, "Converted via LibreOffice to PDF ("},
      {path("in/report.docx"), "PNG", true, "Converted via LibreOffice to PNG ("},
      {path("in/report.docx"), "EPUB", false, "Converted via QRV Native Engine to EPUB ("},
      {path("in/report.docx"), "txt", false, "Converted via QRV Native Engine to TXT ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source + " -> " + c.target);
    FakeSoffice soffice;
    soffice.act = [&](const fs::path& out, const ChildRequest&) {
      write_file(out / ("report." + corvane::util::ascii_lower(c.target)), "converted");
      return exited(0, "", "");
    };
    qrv_test::LogCapture log(kLogTarget);
    // The row's index, found by pointer distance, gives the outputs "out/0", "out/1" and so on.
    // They have no extension, so each gets its target's, and no row meets the file of another.
    auto result = convert(soffice, c.source, path("out/" + std::to_string(&c - cases.data())), c.target);
    const std::string answer = result ? result->message : result.error().message();
    EXPECT_EQ(answer.substr(0, c.answer.size()), c.answer);
    EXPECT_EQ(soffice.requests.size(), c.starts_soffice ? 1u : 0u);
    EXPECT_TRUE(log.lines().empty());
  }
}

TEST_F(OfficeJobWithSoffice, RefusedRequestsNeverStartSoffice) {
  write_file(dir_ / "in/report.pdf", "%PDF-1.4 the source");
  FakeSoffice soffice;
  soffice.act = writes({{"report.pdf", "would overwrite"}});
  // The output "in/report" looks different from the source, but with the appended ".pdf" it is the
  // source.
  auto result = convert(soffice, path("in/report.pdf"), path("in/report"), "pdf");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "Validation error: Output path must differ from the source document (refusing to overwrite the source)");
  EXPECT_EQ(read_file(dir_ / "in/report.pdf"), "%PDF-1.4 the source");
  // A space inside the target word is not trimmed away, so the word is refused before it could
  // reach soffice's command line. The request list checked next covers both refusals.
  EXPECT_FALSE(convert(soffice, path("in/report.docx"), path("out/x.pdf"), "p df"));
  EXPECT_TRUE(soffice.requests.empty());
}

TEST_F(OfficeJobWithSoffice, NodesAtTheOutputAreNeverReplaced) {
  fs::create_directories(dir_ / "out");
  ASSERT_EQ(::mkfifo((dir_ / "out/fifo.pdf").c_str(), 0600), 0);
  // Creating a device node needs privileges, so without them the test stops at this assertion. The
  // node is the same device as /dev/null: writing to it would lose the result, and renaming over
  // it would turn a device into a regular file.
  ASSERT_EQ(::mknod((dir_ / "out/null.pdf").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
  fs::create_symlink(dir_ / "out/null.pdf", dir_ / "out/to-null.pdf");
  fs::create_symlink(dir_ / "out/fifo.pdf", dir_ / "out/to-fifo.pdf");
  fs::create_directories(dir_ / "out/folder.pdf");
  const std::string not_regular = "I/O error: Failed to write converted output: not a regular file";
  const std::string same = "Validation error: Output path must differ from the source document (refusing to overwrite the source)";
  ASSERT_EQ(::link((dir_ / "in/report.docx").c_str(), (dir_ / "out/hard.docx").c_str()), 0);
  struct Case {
    std::string output, answer;
  };
  // The two links show that the type is judged at the link's target. The path through "newdir"
  // leads back to the source once its ".." parts are resolved, and it must be refused without
  // "newdir" being made, which is checked after the loop. The last row is a hard link to the
  // source, found by identity and not by name.
  const std::vector<Case> cases{
      {path("out/fifo.pdf"), not_regular},
      {path("out/null.pdf"), not_regular},
      {path("out/to-null.pdf"), not_regular},
      {path("out/to-fifo.pdf"), not_regular},
      {path("out/newdir/../../in/report.docx"), same},
      {path("out/hard.docx"), same},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    FakeSoffice soffice;
    // Files for both names are offered, so a started soffice would have a result to place. The
    // failure must therefore come from the check of the output, before any child runs.
    soffice.act = writes({{"report.pdf", "converted"}, {"report.docx", "converted"}});
    auto result = convert(soffice, path("in/report.docx"), c.output, "pdf");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.answer);
    EXPECT_TRUE(soffice.requests.empty());
  }
  EXPECT_FALSE(fs::exists(dir_ / "out/newdir"));
  struct stat facts {};
  // lstat looks at the node itself. The checks here ask whether the FIFO and the device are still
  // what they were, not just whether something exists under the name.
  ASSERT_EQ(::lstat((dir_ / "out/fifo.pdf").c_str(), &facts), 0);
  EXPECT_TRUE(S_ISFIFO(facts.st_mode));
  ASSERT_EQ(::lstat((dir_ / "out/null.pdf").c_str(), &facts), 0);
  EXPECT_TRUE(S_ISCHR(facts.st_mode));
  EXPECT_TRUE(fs::is_symlink(dir_ / "out/to-null.pdf"));
  EXPECT_EQ(read_file(dir_ / "out/hard.docx"), read_file(dir_ / "in/report.docx"));

  // A FIFO put at the output while soffice runs is still refused at the rename, by both
  // engines (the built-in one is tried after LibreOffice's result could not be placed).
  FakeSoffice racing;
  const fs::path late = dir_ / "out/late.pdf";
  racing.act = [&](const fs::path& out, const ChildRequest&) {
    write_file(out / "report.pdf", "converted");
    EXPECT_EQ(::mkfifo(late.c_str(), 0600), 0);
    return exited(0);
  };
  auto raced = convert(racing, path("in/report.docx"), late.string(), "pdf");
  ASSERT_FALSE(raced);
  // The text is searched and not compared, because what matters is the reason. The final error
  // comes after both engines have tried to place their result.
  EXPECT_NE(raced.error().message().find("not a regular file"), std::string::npos) << raced.error().message();
  ASSERT_EQ(::lstat(late.c_str(), &facts), 0);
  EXPECT_TRUE(S_ISFIFO(facts.st_mode));
  EXPECT_TRUE(run_folders_in(temp_.path()).empty());

  // A replaced 0600 file keeps its mode (soffice's own file would have been 0644).
  write_file(dir_ / "out/private.pdf", "old");
  ASSERT_EQ(::chmod((dir_ / "out/private.pdf").c_str(), 0600), 0);
  FakeSoffice replacing;
  // The mode is set explicitly so that the umask plays no part. Had the runner just moved this
  // file into place, the output would end up as 0644.
  replacing.act = [](const fs::path& out, const ChildRequest&) {
    write_file(out / "report.pdf", "converted");
    ::chmod((out / "report.pdf").c_str(), 0644);
    return exited(0);
  };
  auto replaced = convert(replacing, path("in/report.docx"), path("out/private.pdf"), "pdf");
  ASSERT_TRUE(replaced) << replaced.error().message();
  EXPECT_EQ(read_file(dir_ / "out/private.pdf"), "converted");
  ASSERT_EQ(::stat((dir_ / "out/private.pdf").c_str(), &facts), 0);
  EXPECT_EQ(facts.st_mode & 07777, 0600U);
}

// ---------------------------------------------------------------------------------------
// Real processes: soffice stand-ins as scripts on PATH, and LibreOffice when installed.

// PATH with one folder first for the object's lifetime.
class PathFirst {
 public:
  explicit PathFirst(const fs::path& folder) {
    const char* old = std::getenv("PATH");
    // The value is copied because setenv may invalidate the pointer that getenv returned. An empty
    // optional records that PATH was not set at all, and the destructor then removes it again
    // instead of leaving it empty.
    if (old) old_ = old;
    ::setenv("PATH", (folder.string() + ":" + old_.value_or("/usr/bin:/bin")).c_str(), 1);
  }
  ~PathFirst() {
    if (old_) ::setenv("PATH", old_->c_str(), 1);
    else ::unsetenv("PATH");
  }
  // A copy would put the old PATH back when it ends, while the first object still counts on its
  // folder being in front.
  PathFirst(const PathFirst&) = delete;
  PathFirst& operator=(const PathFirst&) = delete;

 private:
  std::optional<std::string> old_;
};

ChildOutcome run_for_real(const ChildRequest& request) {
  corvane::platform::process::RunOptions options;
  options.environment = request.environment;
  // A limit of zero or less is not passed on, and the default of RunOptions stays in force.
  if (request.time_limit.count() > 0) options.time_limit = request.time_limit;
  auto ran = corvane::platform::process::run(request.argv, options);
  // exited() marks the outcome as started, so the real values must be assigned after it. Setting
  // them earlier would hide a failed start.
  ChildOutcome outcome = exited(ran.exit_code, ran.stdout_text, ran.stderr_text);
  outcome.started = ran.started;
  outcome.timed_out = ran.timed_out;
  outcome.start_error = ran.error;
  return outcome;
}

OfficeConversionEnv real_env(const fs::path& temp, std::chrono::milliseconds limit) {
  OfficeConversionEnv env;
  // Discovery runs when the job asks for soffice, not when the environment is built, so the PATH
  // in force at that moment decides which one is found.
  env.locate_soffice = [] {
    return corvane::discovery::locate_office_tools(corvane::platform::discovery::system_discovery_env()).libreoffice_path;
  };
  env.run_child = run_for_real;
  env.temp_folder = temp;
  env.time_limit = limit;
  return env;
}

// Whether a process is gone (a zombie waiting for its reaper counts as gone).
bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && (text[close + 2] == 'Z' || text[close + 2] == 'X');
}

TEST(OfficeRealProcesses, FailingSofficeStandInsFallBack) {
  TempDir dir;
  write_docx_source(dir / "in/report.docx");
  const fs::path pid_file = dir / "child.pid";
  struct Case {
    const char* what;
    std::string script;  // body after the #! line; empty: no soffice on PATH at all
    std::string runner_error;
  };
  // In the first row the background sleep inherits the output pipes, so killing the shell alone
  // would leave them open for 600 s. In the second the pipes close at once while the script lives
  // on, so their end must not be taken for its exit. $8 is the source, as a docx run has no import
  // filter, and the space after it is the separator before an empty stderr.
  const std::vector<Case> cases{
      {"hangs with a child holding its outputs", "sleep 600 &\necho $! > '" + pid_file.string() + "'\nwait\n",
       "LibreOffice conversion timed out after 1 s"},
      {"hangs after closing its outputs", "exec >/dev/null 2>&1\nsleep 600 &\necho $! > '" + pid_file.string() + "'\nwait\n",
       "LibreOffice conversion timed out after 1 s"},
      {"exits 1", "echo 'Error: no export filter' >&2\nexit 1\n",
       "LibreOffice conversion failed with exit code 1: Error: no export filter"},
      {"exits 0 without output", "echo \"convert $8\"\nexit 0\n",
       "LibreOffice exited without producing target file. convert " + (dir / "in/report.docx").string() + " "},
  };
  for (const auto& c : cases) {
    // The last two scripts write no pid. Without this removal the check at the end of the loop
    // would look at the process of an earlier row.
    fs::remove(pid_file);
    const fs::path bin = dir / ("bin-" + std::to_string(&c - cases.data()));
    write_file(bin / "soffice", "#!/bin/sh\n" + c.script);
    fs::permissions(bin / "soffice", fs::perms::owner_all);
    PathFirst path(bin);
    TempDir temp;
    // 1500 ms keeps the hanging rows short and is reported as "1 s", rounded down.
    auto env = real_env(temp.path(), std::chrono::milliseconds(1500));
    // Makes sure that the script is the one found. Otherwise an installed LibreOffice could
    // answer, and the rows would test something else.
    ASSERT_EQ(env.locate_soffice(), (bin / "soffice").string());

    qrv_test::LogCapture log(kLogTarget);
    const std::string output = (dir / "out" / (std::to_string(&c - cases.data()) + ".pdf")).string();
    auto result = documents::convert_office_doc_job(OfficeConvertOptions{(dir / "in/report.docx").string(), output, "pdf"}, env);
    ASSERT_TRUE(result) << c.what << ": " << result.error().message();
    EXPECT_EQ(result->message.rfind("Converted via QRV Native Engine to PDF (", 0), 0u) << c.what;
    EXPECT_EQ(read_file(output).substr(0, 5), "%PDF-") << c.what;
    EXPECT_EQ(log.lines(), std::vector<std::string>{"LibreOffice conversion failed: Document processing error: " +
                                                    c.runner_error + "; evaluating native fallback"})
        << c.what;
    EXPECT_TRUE(run_folders_in(temp.path()).empty()) << c.what;
    if (fs::exists(pid_file)) {
      const pid_t child = std::stoi(read_file(pid_file));
      // A killed process may take a moment to disappear, so it is given up to 100 waits of 20 ms,
      // 2 s in all.
      for (int wait = 0; wait < 100 && !process_gone(child); ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_TRUE(process_gone(child)) << c.what << ": the stand-in's child " << child << " survived";
      // Ends a child that survived, so that a failing test does not leave a sleep of ten minutes
      // running.
      if (!process_gone(child)) ::kill(child, SIGKILL);
    }
  }
}

TEST(OfficeRealProcesses, WithoutSofficeTheBuiltInEngineAnswers) {
  TempDir dir;
  write_docx_source(dir / "in/report.docx");
  auto env = real_env(dir / "tmp", std::chrono::seconds(5));
  // Replaces the real lookup, so the test behaves the same on a machine with LibreOffice. Since
  // not having soffice is no failed run, the log must stay empty, unlike in the fall-back tests.
  env.locate_soffice = [] { return std::optional<std::string>(); };
  qrv_test::LogCapture log(kLogTarget);
  auto result = documents::convert_office_doc_job(
      OfficeConvertOptions{(dir / "in/report.docx").string(), (dir / "out/report.pdf").string(), "pdf"}, env);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->message.rfind("Converted via QRV Native Engine to PDF (", 0), 0u);
  EXPECT_TRUE(log.lines().empty());
}

// Real LibreOffice: slow (seconds per run), so two runs only.
TEST(OfficeRealProcesses, LibreOfficeConverts) {
  const auto soffice =
      corvane::discovery::locate_office_tools(corvane::platform::discovery::system_discovery_env()).libreoffice_path;
  if (!soffice) GTEST_SKIP() << "LibreOffice (soffice) is not installed; scripts/setup installs it";
  TempDir dir;
  write_docx_source(dir / "in/report.docx");
  TempDir temp;
  auto env = real_env(temp.path(), std::chrono::seconds(180));
  env.home = std::nullopt;  // soffice runs with its run folder as HOME

  qrv_test::LogCapture log(kLogTarget);
  auto pdf = documents::convert_office_doc_job(
      OfficeConvertOptions{(dir / "in/report.docx").string(), (dir / "out/report").string(), "pdf"}, env);
  ASSERT_TRUE(pdf) << pdf.error().message();
  // Checked before the message: a warning here holds the reason why soffice failed, which the
  // fall-back's success would otherwise hide.
  EXPECT_EQ(log.lines(), std::vector<std::string>{});
  EXPECT_EQ(pdf->message.rfind("Converted via LibreOffice to PDF (", 0), 0u) << pdf->message;
  ASSERT_EQ(pdf->output_files, std::vector<std::string>{(dir / "out/report.pdf").string()});
  // The file is parsed and not just looked for, so an empty or broken PDF fails the test. The
  // exact page count is left open, as it depends on LibreOffice's layout.
  auto info = documents::read_pdf_info((dir / "out/report.pdf").string());
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_GE(info->page_count, 1u);

  // A spreadsheet to PDF goes through Calc.
  documents::DocumentModel sheet;
  sheet.title = "Sheet";
  sheet.blocks = {documents::block::Table{{"Item", "Count"}, {{"Apples", "3"}, {"Pears", "5"}}}};
  ASSERT_TRUE(documents::write_xlsx(sheet, (dir / "in/sheet.xlsx").string()));
  auto calc = documents::convert_office_doc_job(
      OfficeConvertOptions{(dir / "in/sheet.xlsx").string(), (dir / "out/sheet.pdf").string(), "pdf"}, env);
  ASSERT_TRUE(calc) << calc.error().message();
  EXPECT_EQ(calc->message.rfind("Converted via LibreOffice to PDF (", 0), 0u) << calc->message;
  auto sheet_info = documents::read_pdf_info((dir / "out/sheet.pdf").string());
  ASSERT_TRUE(sheet_info) << sheet_info.error().message();
  EXPECT_GE(sheet_info->page_count, 1u);
  EXPECT_TRUE(run_folders_in(temp.path()).empty());
}

// soffice has no caps of its own: a package that expands past the readers' caps is refused
// before soffice is started, with the readers' own text.
TEST_F(OfficeJobWithSoffice, OverExpandingPackagesNeverReachSoffice) {
  documents::DocumentModel model;
  model.title = "Bomb";
  model.blocks = {documents::block::Paragraph{std::string(documents::kRatioFloorBytes + 4096, 'a')}};
  ASSERT_TRUE(documents::write_docx(model, path("in/bomb.docx")));
  FakeSoffice soffice;
  soffice.act = writes({{"bomb.pdf", "converted"}});
  auto result = convert(soffice, path("in/bomb.docx"), path("out/bomb.pdf"), "pdf");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Document processing error: Document part too large: word/document.xml");
  EXPECT_TRUE(soffice.requests.empty());
  EXPECT_FALSE(fs::exists(dir_ / "out/bomb.pdf"));
}

// The words of a text (letters and digits, lower-cased), for recall.
std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  // The added space ends the last word, which would otherwise be lost when the text stops on a
  // letter. "Pears, 5" gives "pears" and "5".
  for (const char c : text + " ") {
    // The cast is needed because std::isalnum is undefined for negative values, which bytes above
    // 0x7F have where char is signed.
    if (std::isalnum(static_cast<unsigned char>(c))) {
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      // A string that was moved from has an unspecified value, so it is cleared before the next
      // word is collected.
      word.clear();
    }
  }
  return words;
}

// The share of `expected` words found in `text` (each occurrence counted once).
double recall(const std::vector<std::string>& expected, const std::string& text) {
  std::vector<std::string> found = words_of(text);
  std::size_t hits = 0;
  for (const auto& word : expected) {
    const auto at = std::find(found.begin(), found.end(), word);
    if (at == found.end()) continue;
    ++hits;
    found.erase(at);
  }
  return expected.empty() ? 1.0 : static_cast<double>(hits) / static_cast<double>(expected.size());
}

// Real LibreOffice: slow (seconds per run).
TEST(OfficeRealProcesses, DocxToPngThroughLibreOffice) {
  const auto soffice =
      corvane::discovery::locate_office_tools(corvane::platform::discovery::system_discovery_env()).libreoffice_path;
  if (!soffice) GTEST_SKIP() << "LibreOffice (soffice) is not installed; scripts/setup installs it";
  TempDir dir;
  write_docx_source(dir / "in/report.docx");
  TempDir temp;
  auto env = real_env(temp.path(), std::chrono::seconds(180));
  auto png = documents::convert_office_doc_job(
      OfficeConvertOptions{(dir / "in/report.docx").string(), (dir / "out/report").string(), "png"}, env);
  ASSERT_TRUE(png) << png.error().message();
  EXPECT_EQ(png->message.rfind("Converted via LibreOffice to PNG (", 0), 0u) << png->message;
  ASSERT_EQ(png->output_files, std::vector<std::string>{(dir / "out/report.png").string()});
  // The eight bytes of the PNG signature show that the file really is an image and not another
  // format under that name.
  EXPECT_EQ(read_file(dir / "out/report.png").substr(0, 8), std::string("\x89PNG\r\n\x1A\n", 8));
  EXPECT_TRUE(run_folders_in(temp.path()).empty());
}

// The pairs that stay with the built-in engine although LibreOffice could export them: for
// each, LibreOffice's own output is measured against the job's, and the job keeps every word
// of the source. Sources made here: an RTF table of four columns, an ODT with a footnote (by
// pandoc), a deck of three slides (by pandoc), a DOCX with a footnote to EPUB.
TEST(OfficeRealProcesses, LibreOfficeIsUsedOnlyWhereItKeepsMore) {
  const auto soffice =
      corvane::discovery::locate_office_tools(corvane::platform::discovery::system_discovery_env()).libreoffice_path;
  if (!soffice) GTEST_SKIP() << "LibreOffice (soffice) is not installed; scripts/setup installs it";
  TempDir dir;
  corvane::platform::process::RunOptions home;
  // pandoc and the direct soffice runs get the test's own folder as HOME, so they do not read or
  // write the settings of the user who runs the tests.
  home.environment = {{"HOME", dir.path().string()}};
  const auto pandoc = [&](const std::string& markdown, const std::string& output) {
    write_file(dir / "source.md", markdown);
    return corvane::platform::process::run({"pandoc", (dir / "source.md").string(), "-o", (dir / output).string()}, home);
  };
  // A trial run serves as the lookup: started is false when the program could not be launched. The
  // exit codes of the real sources are checked separately below.
  if (!pandoc("x", "probe.odt").started) GTEST_SKIP() << "pandoc is not installed; scripts/setup installs it";

  write_file(dir / "table.rtf",
             "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0\n"
             "\\trowd\\cellx1000\\cellx2000\\cellx3000\\cellx4000\n"
             "\\intbl north\\cell east\\cell south\\cell west\\cell\\row\n"
             "\\trowd\\cellx1000\\cellx2000\\cellx3000\\cellx4000\n"
             "\\intbl alpha\\cell bravo\\cell charlie\\cell delta\\cell\\row\n"
             "\\pard after the table\\par}");
  ASSERT_EQ(pandoc("Body text here.[^1]\n\n[^1]: Footnote words kept.\n", "notes.odt").exit_code, 0);
  ASSERT_EQ(pandoc("# First slide\n\nApples and pears.\n\n# Second slide\n\nPlums and cherries.\n\n"
                   "# Third slide\n\nGrapes and melons.\n",
                   "deck.pptx")
                .exit_code,
            0);
  ASSERT_EQ(pandoc("Book text here.[^1]\n\n[^1]: Book footnote words.\n", "book.docx").exit_code, 0);

  struct Pair {
    std::string source, target;
    std::string words;  // what the source says
  };
  const std::vector<Pair> pairs{
      {"table.rtf", "txt", "north east south west alpha bravo charlie delta after the table"},
      {"notes.odt", "txt", "Body text here Footnote words kept"},
      {"deck.pptx", "html", "First slide Apples and pears Second slide Plums and cherries Third slide Grapes and melons"},
      {"book.docx", "epub", "Book text here Book footnote words"},
  };
  TempDir temp;
  auto env = real_env(temp.path(), std::chrono::seconds(180));
  const auto text_of = [&](const fs::path& path, const std::string& target) -> std::string {
    // Text and HTML are searched as they are, but an EPUB is a ZIP archive and has to go through
    // the built-in reader. Only its paragraphs are collected, with a space after each so that
    // words do not run together. An unreadable EPUB gives an empty text and so a recall of 0.
    if (target != "epub") return read_file(path);
    auto model = documents::read_epub_document(path.string());
    std::string text;
    if (!model) return text;
    for (const auto& item : model->blocks) {
      if (const auto* paragraph = std::get_if<documents::block::Paragraph>(&item)) text += paragraph->text + " ";
    }
    return text;
  };
  for (const Pair& pair : pairs) {
    SCOPED_TRACE(pair.source + " -> " + pair.target);
    // extension() returns ".rtf" with its dot, while the table expects the bare word. This ties
    // the measurement to the table: the pair has to be one that the job keeps away from soffice.
    EXPECT_FALSE(documents::libreoffice_exports(fs::path(pair.source).extension().string().substr(1), pair.target));
    // Two pairs share the folder "lo-txt". Their files stay apart because soffice names its output
    // after the source's stem.
    const fs::path lo_out = dir / ("lo-" + pair.target);
    const auto ran = corvane::platform::process::run(
        {*soffice, "-env:UserInstallation=file://" + (dir / "profile").string(), "--headless", "--convert-to", pair.target,
         "--outdir", lo_out.string(), (dir / pair.source).string()},
        home);
    ASSERT_EQ(ran.exit_code, 0) << ran.stderr_text;
    const fs::path lo_file = lo_out / (fs::path(pair.source).stem().string() + "." + pair.target);
    // soffice may exit 0 without writing a file. That counts as keeping no words and is not an
    // error of the test.
    const double lo_recall = fs::exists(lo_file) ? recall(words_of(pair.words), text_of(lo_file, pair.target)) : 0.0;

    auto job = documents::convert_office_doc_job(
        OfficeConvertOptions{(dir / pair.source).string(), (dir / ("out/" + pair.source + "." + pair.target)).string(),
                             pair.target},
        env);
    ASSERT_TRUE(job) << job.error().message();
    const double job_recall = recall(words_of(pair.words), text_of(job->output_files.at(0), pair.target));
    ::testing::Test::RecordProperty(pair.source + "_to_" + pair.target, std::to_string(lo_recall) + " vs " + std::to_string(job_recall));
    // Exact comparison works here: when all words are found, the quotient is a number divided by
    // itself, which is exactly 1.0.
    EXPECT_EQ(job_recall, 1.0);
    EXPECT_GE(job_recall, lo_recall);
  }
}

}  // namespace
