// The capability and adapter commands through the real name table and dispatcher, with fake
// outside programs planted in a folder that PATH names first, and start-up's registration.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/capabilities/capabilities.h"
#include "core/db/db.h"
#include "core/db/sqlite_statement.h"
#include "core/records/core_records.h"
#include "platform/discovery/system_discovery.h"
#include "tests/commands/command_fixture.h"
#include "tests/unit/test_support.h"

namespace {

namespace fs = std::filesystem;
using corvane::platform::shell::Answer;

using qrv_test::ScopedEnv;

// The stream is a temporary, so the body is flushed and closed before the next statement. A file
// written this way has no execute permission, which is why owner_all follows. The parent folder
// must already exist, otherwise the permissions call throws on the missing file.
void plant(const fs::path& path, const std::string& body = "#!/bin/sh\nexit 0\n") {
  std::ofstream(path) << body;
  fs::permissions(path, fs::perms::owner_all);
}

// Answers the same version line whatever its arguments. It uses only /bin/sh by full path and the
// shell's own echo, so it still runs when PATH holds nothing but the fake tools.
const char* const kFakeFfmpeg = "#!/bin/sh\necho \"ffmpeg version 9.9-test Copyright\"\n";

// Whether this machine holds `name` in one of the fixed folders that every search covers.
bool machine_has(const std::string& name) {
  std::vector<fs::path> folders = {"/usr/bin", "/usr/local/bin", "/usr/lib/libreoffice/program"};
  std::error_code ec;
  // The error code keeps a missing or unreadable /opt from throwing: the iterator then equals end
  // and the loop body never runs. An entry such as /opt/libreoffice7/program is added by the
  // name's prefix alone, whether or not it has a program folder.
  for (fs::directory_iterator it("/opt", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("libreoffice")) folders.push_back(it->path() / "program");
  }
  for (const auto& folder : folders) {
    // X_OK asks for execute permission, so a plain data file of that name does not count as an
    // installed program.
    if (::access((folder / name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// Tests plant stubs in tools_, issue commands by name, then read either the JSON answer or the
// table behind it. PATH and HOME are replaced for each test, but the fixed system folders cannot
// be hidden, so tests that need a program to be absent ask machine_has first. The overrides end in
// reverse order of declaration: discovery_home_ gives back the HOME set by the base fixture, and
// the base then restores the process's own value.
class CapabilityCommandsTest : public qrv_test::CommandTest {
 protected:
  // The folder is made before the base builds the application, so PATH already names a real
  // directory by then, and plant relies on it later.
  void SetUp() override {
    fs::create_directories(tools_);
    CommandTest::SetUp();
  }

  // Changes the database directly, past the commands, to set up states they would not produce
  // themselves. SQLite allocates the error message, so it is freed here; freeing null, the
  // successful case, does nothing.
  void exec(const std::string& sql) {
    db().with_connection([&](sqlite3* connection) {
      char* message = nullptr;
      EXPECT_EQ(sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
      sqlite3_free(message);
    });
  }
  // Gives the first column of the first row as text, so a count of fourteen is compared as "14"
  // and SQL NULL shows as "<null>". The checks are EXPECT because a fatal assertion cannot be used
  // in a lambda that returns a value.
  std::string scalar(const std::string& sql) {
    return db().with_connection([&](sqlite3* connection) {
      corvane::db::Statement statement;
      EXPECT_EQ(statement.prepare(connection, sql), SQLITE_OK);
      EXPECT_EQ(statement.step(), SQLITE_ROW);
      return statement.column_text(0).value_or("<null>");
    });
  }

  // Keeps the order of the answer, which is what the order tests compare. An element without the
  // key throws and so fails the test.
  static std::vector<std::string> ids(const std::string& answer) {
    std::vector<std::string> out;
    for (const auto& element : nlohmann::json::parse(answer)) out.push_back(element.at("capability_id"));
    return out;
  }
  // An identifier missing from the answer gives JSON null. Comparing that with an expected object
  // fails, and calling at("status") on it throws, so absence cannot pass unnoticed.
  static nlohmann::json availability_of(const std::string& answer, const std::string& id) {
    for (const auto& element : nlohmann::json::parse(answer)) {
      if (element.at("capability_id") == id) return element.at("availability");
    }
    return nullptr;
  }
  // The marker for a missing identifier matches no engine text that the tests expect.
  static std::string engine_of(const std::string& answer, const std::string& id) {
    for (const auto& element : nlohmann::json::parse(answer)) {
      if (element.at("capability_id") == id) return element.at("engine");
    }
    return "<absent>";
  }

  // Must stay declared above path_, whose initialiser reads it; members are initialised in
  // declaration order.
  fs::path tools_ = folder() / "tools";
  // Discovery reads the process environment on every call: PATH names the fake tools first,
  // HOME keeps ~/.local/bin inside the test folder.
  ScopedEnv path_{"PATH", tools_.string()};
  // Overrides the HOME that the base fixture has already set. The home folder itself is not
  // created here, so a test that wants ~/.local/bin makes it first.
  ScopedEnv discovery_home_{"HOME", (folder() / "home").string()};
};

// The order in which rescan answers. It differs from the sorted list below: CAP-ARC-01 stands
// eleventh here and first there, so a mix-up of the two sources shows at once.
const std::vector<std::string> kBuildOrder = {"CAP-REC-01", "CAP-REC-02", "CAP-REC-03", "CAP-REC-04", "CAP-DOC-01",
                                              "CAP-DOC-03", "CAP-DOC-04", "CAP-DOC-05", "CAP-MED-01", "CAP-MED-03",
                                              "CAP-ARC-01", "CAP-CRY-01", "CAP-PRD-01", "CAP-PRD-02"};
const std::vector<std::string> kIdOrder = {"CAP-ARC-01", "CAP-CRY-01", "CAP-DOC-01", "CAP-DOC-03", "CAP-DOC-04",
                                           "CAP-DOC-05", "CAP-MED-01", "CAP-MED-03", "CAP-PRD-01", "CAP-PRD-02",
                                           "CAP-REC-01", "CAP-REC-02", "CAP-REC-03", "CAP-REC-04"};

TEST_F(CapabilityCommandsTest, DetectFfmpegAdaptersReportsTheFakeToolsAndIgnoresArguments) {
  plant(tools_ / "ffmpeg", kFakeFfmpeg);
  plant(tools_ / "ffprobe");
  // The whole text is compared, so key order and spacing count too. The paths are joined in
  // unescaped, which holds as long as the temporary folder's name needs no JSON escaping.
  const std::string expected = R"({"ffmpeg_available":true,"ffmpeg_path":")" + (tools_ / "ffmpeg").string() +
                               R"(","ffprobe_available":true,"ffprobe_path":")" + (tools_ / "ffprobe").string() +
                               R"(","version":"ffmpeg version 9.9-test Copyright"})";
  // The last value is not JSON at all and must still succeed, which shows that the arguments are
  // not parsed into anything the command needs.
  for (const char* args : {"{}", R"({"unrelated":1,"version":"x"})", "not json"}) {
    const auto answer = call("detect_ffmpeg_adapters", args);
    ASSERT_TRUE(answer.ok) << answer.payload;
    EXPECT_EQ(answer.payload, expected) << args;
  }
}

TEST_F(CapabilityCommandsTest, DetectFfmpegAdaptersFindsTheInstalledFfmpeg) {
  if (!fs::exists("/usr/bin/ffmpeg") || !fs::exists("/usr/bin/ffprobe")) {
    GTEST_SKIP() << "/usr/bin/ffmpeg or /usr/bin/ffprobe is not installed (scripts/setup installs ffmpeg)";
  }
  // Nothing is planted, so PATH leads only to an empty folder and the real programs must come from
  // the fixed folders.
  const auto answer = call("detect_ffmpeg_adapters");
  ASSERT_TRUE(answer.ok) << answer.payload;
  const auto json = nlohmann::json::parse(answer.payload);
  EXPECT_EQ(json.at("ffmpeg_available"), true);
  EXPECT_EQ(json.at("ffmpeg_path"), "/usr/bin/ffmpeg");
  EXPECT_EQ(json.at("ffprobe_available"), true);
  EXPECT_EQ(json.at("ffprobe_path"), "/usr/bin/ffprobe");
  // Fatal on purpose: a null version would make the string conversion below throw instead of
  // reporting the answer.
  ASSERT_TRUE(json.at("version").is_string()) << answer.payload;
  EXPECT_TRUE(json.at("version").get<std::string>().starts_with("ffmpeg version ")) << answer.payload;
}

TEST_F(CapabilityCommandsTest, DetectOfficeAdapters) {
  if (machine_has("soffice") || machine_has("pandoc")) {
    GTEST_SKIP() << "LibreOffice or Pandoc is installed in a system folder, so the absent case cannot be shown";
  }
  auto answer = call("detect_office_adapters", R"({"x":[1]})");
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.payload,
            R"({"libreoffice_available":false,"libreoffice_path":null,"pandoc_available":false,"pandoc_path":null})");

  // Installed while the program runs: the very next answer shows them.
  plant(tools_ / "soffice");
  // ~/.local/bin is not on the test's PATH, so finding pandoc there proves that the home folder is
  // searched separately.
  fs::create_directories(folder() / "home/.local/bin");
  plant(folder() / "home/.local/bin/pandoc");
  answer = call("detect_office_adapters");
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.payload, R"({"libreoffice_available":true,"libreoffice_path":")" + (tools_ / "soffice").string() +
                                R"(","pandoc_available":true,"pandoc_path":")" +
                                (folder() / "home/.local/bin/pandoc").string() + R"("})");
}

TEST_F(CapabilityCommandsTest, RescanAnswersTheBuiltRecordsInBuildOrder) {
  // All four stubs share the FFmpeg body. The engine texts checked below depend on which names are
  // found.
  for (const char* tool : {"ffmpeg", "soffice", "pandoc", "tesseract"}) plant(tools_ / tool, kFakeFfmpeg);
  const auto answer = call("rescan_capabilities", R"({"ignored":true})");
  ASSERT_TRUE(answer.ok) << answer.payload;
  EXPECT_EQ(ids(answer.payload), kBuildOrder);
  EXPECT_EQ(engine_of(answer.payload, "CAP-MED-03"), "FFmpeg CLI (Discovered)");
  EXPECT_EQ(engine_of(answer.payload, "CAP-DOC-04"), "Headless LibreOffice & Native Engine");
  EXPECT_EQ(engine_of(answer.payload, "CAP-DOC-05"), "qrv-core Native Engine (Pandoc found; not used by this build)");
  EXPECT_EQ(engine_of(answer.payload, "CAP-DOC-03"), "Tesseract OCR CLI (found; not used by this build)");
  // A found FFmpeg makes audio and video work available; a found Tesseract adds no OCR to this build.
  EXPECT_EQ(availability_of(answer.payload, "CAP-MED-03"), nlohmann::json::parse(R"({"status":"available"})"));
  EXPECT_EQ(availability_of(answer.payload, "CAP-DOC-03").at("status"), "unsupported_on_platform");
  EXPECT_TRUE(answer.payload.starts_with(
      "[{\"capability_id\":\"CAP-REC-01\",\"module\":\"Module A \xE2\x80\x94 Recovery\",\"operation\":\"Physical "
      "Disk Enumeration\",\"input_format\":\"Linux Block Devices\",\"output_format\":\"DeviceDescriptor[]\","
      "\"engine\":\"sysfs + lsblk\",\"licence\":\"Native OS\",\"confidence\":\"production_grade\","
      "\"elevation\":\"elevated_uac\",\"availability\":{\"status\":\"available\"},\"description\":\"Enumerate "
      "connected physical drives with media type, bus type, and capacity.\"},{\"capability_id\":\"CAP-REC-02\""))
      << answer.payload;
  // The rows were written as well.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM capabilities"), "14");
  EXPECT_EQ(scalar("SELECT engine FROM capabilities WHERE capability_id = 'CAP-DOC-05'"), "qrv-core Native Engine (Pandoc found; not used by this build)");
}

TEST_F(CapabilityCommandsTest, GetCapabilitiesAnswersTheTableInIdentifierOrder) {
  // No rescan has run on this new database, yet the full catalogue is expected.
  auto answer = call("get_capabilities");
  ASSERT_TRUE(answer.ok) << answer.payload;
  EXPECT_EQ(ids(answer.payload), kIdOrder);

  // A row the catalogue no longer builds stays listed by get, never by rescan.
  exec("INSERT INTO capabilities VALUES ('CAP-OLD-01', 'Module Z', 'gone', 'i', 'o', 'e', 'l', 'Beta', 'x', '', "
       "'d', 't')");
  answer = call("get_capabilities", R"({"any":"thing"})");
  ASSERT_TRUE(answer.ok);
  auto expected = kIdOrder;
  // Eight identifiers sort before the old row: one ARC, one CRY, four DOC and two MED. It
  // therefore lands at index 8, between CAP-MED-03 and CAP-PRD-01.
  expected.insert(expected.begin() + 8, "CAP-OLD-01");
  EXPECT_EQ(ids(answer.payload), expected);
  // Shows how stored text is normalised on reading: 'Beta' becomes beta and the unknown elevation
  // 'x' becomes standard_user. The last column's 't' does not appear in the answer.
  EXPECT_NE(answer.payload.find(R"({"capability_id":"CAP-OLD-01","module":"Module Z","operation":"gone",)"
                                R"("input_format":"i","output_format":"o","engine":"e","licence":"l",)"
                                R"("confidence":"beta","elevation":"standard_user",)"
                                R"("availability":{"status":"unsupported_on_platform","details":"Unknown"},)"
                                R"("description":"d"})"),
            std::string::npos)
      << answer.payload;
  const auto rescan = call("rescan_capabilities");
  ASSERT_TRUE(rescan.ok);
  EXPECT_EQ(ids(rescan.payload), kBuildOrder);
}

TEST_F(CapabilityCommandsTest, AProgramInstalledBetweenCallsShowsInTheNextAnswer) {
  if (machine_has("pandoc")) GTEST_SKIP() << "Pandoc is installed in a system folder";
  auto answer = call("get_capabilities");
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(engine_of(answer.payload, "CAP-DOC-05"), "qrv-core Native Engine");
  // Checked only where no real FFmpeg exists, since a system copy would make the capability
  // available.
  if (!machine_has("ffmpeg")) {
    EXPECT_EQ(availability_of(answer.payload, "CAP-MED-03"),
              nlohmann::json::parse(R"({"status":"requires_adapter","details":{"adapter_name":"ffmpeg",)"
                                    R"("hint":"Install FFmpeg (Debian package ffmpeg) and re-scan: audio and video )"
                                    R"(work runs through it."}})"));
  }
  plant(tools_ / "pandoc");
  answer = call("get_capabilities");
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(engine_of(answer.payload, "CAP-DOC-05"), "qrv-core Native Engine (Pandoc found; not used by this build)");
  // The change must work in both directions: once the stub is gone the engine text loses its
  // suffix, and the stored row is rewritten to match.
  fs::remove(tools_ / "pandoc");
  answer = call("rescan_capabilities");
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(engine_of(answer.payload, "CAP-DOC-05"), "qrv-core Native Engine");
  EXPECT_EQ(scalar("SELECT engine FROM capabilities WHERE capability_id = 'CAP-DOC-05'"),
            "qrv-core Native Engine");
}

TEST_F(CapabilityCommandsTest, FailedStoresNeverReachTheCaller) {
  // Fills the table first, because the trigger added below aborts inserts and would leave nothing
  // to list.
  ASSERT_TRUE(call("get_capabilities").ok);
  exec("UPDATE capabilities SET engine = 'stale'");
  exec("CREATE TRIGGER refuse BEFORE INSERT ON capabilities BEGIN SELECT RAISE(ABORT, 'refused'); END");
  plant(tools_ / "pandoc");

  const auto listed = call("get_capabilities");
  ASSERT_TRUE(listed.ok) << listed.payload;
  EXPECT_EQ(ids(listed.payload), kIdOrder);
  // The mark exists only in the table, so finding it on all fourteen records shows that the
  // listing was read from there and that the refused refresh left the rows alone.
  for (const auto& id : kIdOrder) EXPECT_EQ(engine_of(listed.payload, id), "stale") << id;

  const auto rescan = call("rescan_capabilities");
  ASSERT_TRUE(rescan.ok) << rescan.payload;
  // Rescan answers from the records it has just built, so the new Pandoc text appears although
  // none of it could be stored.
  EXPECT_EQ(engine_of(rescan.payload, "CAP-DOC-05"), "qrv-core Native Engine (Pandoc found; not used by this build)");
  EXPECT_EQ(engine_of(rescan.payload, "CAP-ARC-01"), "libzip (native C++ engine)");
}

TEST_F(CapabilityCommandsTest, AFailedListingIsTheOnlyError) {
  exec("DROP TABLE capabilities");
  const auto listed = call("get_capabilities");
  ASSERT_FALSE(listed.ok);
  // Listing has to read the table, so its loss surfaces as an error. Rescan below still succeeds
  // because its answer does not depend on the rows.
  EXPECT_EQ(listed.payload, "Database error: Failed to prepare query: no such table: capabilities");
  const auto rescan = call("rescan_capabilities");
  ASSERT_TRUE(rescan.ok) << rescan.payload;
  EXPECT_EQ(ids(rescan.payload), kBuildOrder);
}

TEST_F(CapabilityCommandsTest, NoCommandOfTheGroupAppendsAnAuditEvent) {
  plant(tools_ / "ffmpeg", kFakeFfmpeg);
  for (const char* name : {"get_capabilities", "rescan_capabilities", "detect_office_adapters",
                           "detect_ffmpeg_adapters"}) {
    EXPECT_TRUE(call(name).ok) << name;
  }
  // Counts the whole ledger, so building the application must not append an event either.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM audit_events"), "0");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM jobs"), "0");
}

// Start-up's registration step: every record stored, failures skipped, the whole list counted.
TEST_F(CapabilityCommandsTest, StartupRegistrationStoresTheCatalogue) {
  corvane::startup::register_capability_catalogue(db());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM capabilities"), "14");
  EXPECT_EQ(scalar("SELECT availability_json FROM capabilities WHERE capability_id = 'CAP-PRD-02'"),
            R"({"status":"available"})");

  exec("CREATE TRIGGER refuse BEFORE INSERT ON capabilities BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // The trigger covers inserts only, so this delete goes through and leaves one row of fourteen.
  exec("DELETE FROM capabilities WHERE capability_id <> 'CAP-ARC-01'");
  const auto built =
      corvane::startup::register_capabilities(db(), corvane::platform::discovery::system_discovery_env());
  // The returned list holds what was built, not what was stored: fourteen records come back while
  // the table still has its single kept row.
  EXPECT_EQ(built.size(), 14u);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM capabilities"), "1");
}

}  // namespace
