// convert_office_doc through the real name table and dispatcher: the argument record, the
// job's refusals as answered, the two success messages, and the audit rule (one event after a
// success, the source as sent as its resource, the answer as its details; none after a
// failure). soffice is a stand-in script placed first on PATH, so no run waits for
// LibreOffice; the unit tests cover the machine without soffice and LibreOffice itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/documents/office.h"
#include "tests/commands/command_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace documents = corvane::documents;
using nlohmann::json;

// A test first picks how its soffice behaves, then sends options through convert and reads the
// answer, the files and the audit events. The environment overrides are members, so they outlast
// the test body.
class OfficeCommands : public qrv_test::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    qrv_test::write_file(folder() / "in/notes.txt", "Heading words\n\nA paragraph of notes.\n");
    qrv_test::write_file(folder() / "in/image.png", "not a picture the built-in engine reads");
  }

  // A soffice stand-in first on PATH for the rest of the test.
  void use_soffice(const std::string& body) {
    // PATH becomes the script's folder, a colon and the previous value, so soffice resolves to the
    // script while basename, cp and touch are still found behind it. With PATH unset,
    // /usr/bin:/bin takes the place of the old value.
    const fs::path bin = folder() / "bin";
    qrv_test::write_file(bin / "soffice", "#!/bin/sh\n" + body);
    fs::permissions(bin / "soffice", fs::perms::owner_all);
    const char* old = std::getenv("PATH");
    path_ = std::make_unique<qrv_test::ScopedEnv>("PATH", bin.string() + ":" + (old ? old : "/usr/bin:/bin"));
    // soffice's run folders go below the test's own temporary folder.
    fs::create_directories(folder() / "tmp");
    // The folder has to exist beforehand: two tests end with fs::is_empty on it, which throws for
    // a missing path.
    tmpdir_ = std::make_unique<qrv_test::ScopedEnv>("TMPDIR", (folder() / "tmp").string());
  }
  void use_failing_soffice() { use_soffice("echo 'soffice stand-in failed' >&2\nexit 1\n"); }

  Answer convert(const json& options) { return call("convert_office_doc", json{{"options", options}}); }
  std::string path(const std::string& name) const { return (folder() / name).string(); }

  std::unique_ptr<qrv_test::ScopedEnv> path_;
  std::unique_ptr<qrv_test::ScopedEnv> tmpdir_;
};

TEST_F(OfficeCommands, RefusalsAnswerTheirTextsAndAppendNothing) {
  use_failing_soffice();
  const std::string args = "invalid args `options` for command `convert_office_doc`: ";
  const std::string notes = path("in/notes.txt");
  // Inside Case the member args hides the prefix string of the same name; in the table below, args
  // + ... still means the prefix.
  struct Case {
    std::string args;  // the whole argument object
    std::string answer;
  };
  const std::vector<Case> cases{
      {"{}", args + "command convert_office_doc missing required key options"},
      {json{{"options", {{"source_path", notes}, {"output_path", path("out/a.docx")}}}}.dump(),
       args + "missing field `target_format`"},
      {json{{"options", json::array({notes, path("out/a.docx")})}}.dump(),
       args + "invalid length 2, expected struct OfficeConvertOptions with 3 elements"},
      {json{{"options", {{"source_path", path("missing/a.docx")}, {"output_path", path("out/a.pdf")}, {"target_format", "pdf"}}}}.dump(),
       "Resource not found: Source document not found: " + path("missing/a.docx")},
      {json{{"options", {{"source_path", notes}, {"output_path", "a.pdf"}, {"target_format", "pdf"}}}}.dump(),
       "Document processing error: Invalid output path directory"},
      {json{{"options", {{"source_path", notes}, {"output_path", path("in/notes")}, {"target_format", "txt"}}}}.dump(),
       "Validation error: Output path must differ from the source document (refusing to overwrite the source)"},
      {json{{"options", {{"source_path", notes}, {"output_path", path("out/a.pdf")}, {"target_format", " p df "}}}}.dump(),
       "Validation error: Unsupported target format ' p df '"},
      {json{{"options", {{"source_path", path("in/image.png")}, {"output_path", path("out/a.pdf")}, {"target_format", "pdf"}}}}.dump(),
       // soffice is installed here: the refusal does not ask for it.
       "Capability 'CAP-DOC-03' is unavailable: Conversion from '.png' to '.pdf' is supported neither by LibreOffice "
       "nor by the built-in engine. Please select one of the built-in offline formats (PDF .pdf, Word .docx, Text "
       ".txt, HTML .html, Markdown .md, RTF .rtf)."},
      {json{{"options", {{"source_path", notes}, {"output_path", path("out/a.png")}, {"target_format", "png"}}}}.dump(),
       "Capability 'CAP-DOC-03' is unavailable: Conversion from '.txt' to '.png' failed in LibreOffice and is not "
       "supported by the built-in engine. Please check the source document or select one of the built-in offline "
       "formats (PDF .pdf, Word .docx, Text .txt, HTML .html, Markdown .md, RTF .rtf)."},
  };
  for (const auto& c : cases) {
    const auto answer = call("convert_office_doc", c.args);
    EXPECT_FALSE(answer.ok) << c.args;
    EXPECT_EQ(answer.payload, c.answer) << c.args;
  }
  // This matters most for the in/notes row, whose completed output path is this very file.
  EXPECT_EQ(qrv_test::read_file(folder() / "in/notes.txt"), "Heading words\n\nA paragraph of notes.\n");
  EXPECT_TRUE(events().empty());
}

// A soffice that exits with 1 does not end the job: the built-in engine takes over and its result
// is answered as a success. The target is sent as DOCX and the output path without an extension,
// so the file is out/notes.docx while the message keeps the capitals.
TEST_F(OfficeCommands, BuiltInEngineAfterAFailedSoffice) {
  use_failing_soffice();
  // The resource is the source exactly as sent, not normalised.
  const std::string sent = path("in/../in//notes.txt");
  const auto answer = convert({{"source_path", sent}, {"output_path", path("out/notes")}, {"target_format", "DOCX"}});
  ASSERT_TRUE(answer.ok) << answer.payload;
  // The size is read from the file on disk, so the message has to state what was really written.
  // If the file is missing, file_size throws and the test fails here.
  const auto size = fs::file_size(folder() / "out/notes.docx");
  const std::regex form("\\{\"success\":true,\"message\":\"Converted via QRV Native Engine to DOCX \\(" +
                        std::to_string(size) + " bytes\\) in ([0-9]+) ms\",\"output_files\":\\[\"" +
                        path("out/notes.docx") + "\"\\],\"duration_ms\":([0-9]+)\\}");
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(answer.payload, parts, form)) << answer.payload;
  // The duration varies from run to run, so only agreement is checked: a message ending in "in 12
  // ms" needs "duration_ms":12.
  EXPECT_EQ(parts[1], parts[2]);
  ASSERT_EQ(event_count(), 1);
  const auto event = newest();
  EXPECT_EQ(event.operator_name, "OPERATOR");
  EXPECT_EQ(event.action, "OFFICE_CONVERT");
  EXPECT_EQ(event.resource_id, sent);
  EXPECT_EQ(event.outcome, "SUCCESS");
  EXPECT_EQ(event.payload_json, answer.payload);
  EXPECT_TRUE(fs::is_empty(folder() / "tmp")) << "a run folder was left behind";
}

// For in/notes.txt the script takes the name notes.txt, strips it to notes and copies the source
// to notes.odt in the folder given as $7. The positions are fixed in the script, so a change in
// the order of soffice's arguments breaks this test.
TEST_F(OfficeCommands, LibreOfficeResultIsAnswered) {
  // Writes the source's bytes as stem.target into --outdir ($5 target, $7 folder, $8 source).
  use_soffice("name=$(basename \"$8\")\ncp \"$8\" \"$7/${name%.*}.$5\"\n");
  const auto answer = convert({{"source_path", path("in/notes.txt")}, {"output_path", path("out/notes.odt")},
                               {"target_format", "odt"}});
  ASSERT_TRUE(answer.ok) << answer.payload;
  const auto result = json::parse(answer.payload);
  // The script only copies, so the result has the source's length: 37 bytes, answered as
  // "Converted via LibreOffice to ODT (37 bytes)".
  const auto size = fs::file_size(folder() / "in/notes.txt");
  EXPECT_EQ(result["message"], "Converted via LibreOffice to ODT (" + std::to_string(size) + " bytes) in " +
                                   std::to_string(result["duration_ms"].get<std::uint64_t>()) + " ms");
  EXPECT_EQ(result["output_files"], json::array({path("out/notes.odt")}));
  EXPECT_EQ(qrv_test::read_file(folder() / "out/notes.odt"), qrv_test::read_file(folder() / "in/notes.txt"));
  ASSERT_EQ(event_count(), 1);
  EXPECT_EQ(newest().payload_json, answer.payload);
  EXPECT_EQ(newest().resource_id, path("in/notes.txt"));
  EXPECT_TRUE(fs::is_empty(folder() / "tmp")) << "a run folder was left behind";
}

TEST_F(OfficeCommands, SofficeIsNotStartedForATargetItCannotExport) {
  // The stand-in leaves a mark when it is started at all.
  const fs::path mark = folder() / "soffice-started";
  use_soffice("touch '" + mark.string() + "'\nexit 1\n");
  const auto answer = convert({{"source_path", path("in/notes.txt")}, {"output_path", path("out/notes")},
                               {"target_format", "md"}});
  ASSERT_TRUE(answer.ok) << answer.payload;
  // rfind with position 0 tests for a prefix; the size and duration that follow are left open.
  EXPECT_EQ(json::parse(answer.payload)["message"].get<std::string>().rfind("Converted via QRV Native Engine to MD (", 0), 0u)
      << answer.payload;
  EXPECT_NE(qrv_test::read_file(folder() / "out/notes.md").find("A paragraph of notes."), std::string::npos);
  EXPECT_FALSE(fs::exists(mark));
}

}  // namespace

