// The developer tool as tests and benchmarks use it: one command through the real
// dispatcher, against the database start-up would open.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/audit/audit.h"
#include "core/db/db.h"

#include "platform/process/process.h"
#include "tests/unit/test_support.h"

namespace {

namespace fs = std::filesystem;

using Folder = qrv_test::TempDir;

corvane::platform::process::RunResult qrv_call(const Folder& home, std::optional<std::string> data_dir,
                                          std::vector<std::string> args) {
  args.insert(args.begin(), QRV_CALL_PATH);
  corvane::platform::process::RunOptions options;
  options.environment = {{"QRV_DATA_DIR", std::move(data_dir)},
                         {"HOME", home.path().string()},
                         {"XDG_DATA_HOME", (home.path() / "xdg-data").string()},
                         {"QRV_LOG", std::nullopt}};
  options.working_directory = home.path().string();
  options.time_limit = std::chrono::seconds(60);
  return corvane::platform::process::run(args, options);
}

TEST(QrvCallTest, StorageStatusFollowsTheDataFolderRules) {
  Folder home;
  const auto in_data_dir = qrv_call(home, (home.path() / "data").string(), {"get_storage_status"});
  ASSERT_TRUE(in_data_dir.started) << in_data_dir.error;
  EXPECT_EQ(in_data_dir.exit_code, 0) << in_data_dir.stderr_text;
  EXPECT_EQ(in_data_dir.stdout_text,
            R"({"persistent":true,"db_path":")" + (home.path() / "data/qrv_core.db").string() + "\",\"warning\":null}\n");

  const auto known_folder = qrv_call(home, std::nullopt, {"get_storage_status", "{}"});
  EXPECT_EQ(known_folder.exit_code, 0);
  EXPECT_TRUE(fs::exists(home.path() / "xdg-data/HalvornLabs/QRV/qrv_core.db"));

  const auto empty = qrv_call(home, "", {"get_storage_status"});
  EXPECT_EQ(empty.exit_code, 0);
  EXPECT_EQ(empty.stdout_text, R"({"persistent":true,"db_path":"qrv_core.db","warning":null})" "\n");
  EXPECT_TRUE(fs::exists(home.path() / "qrv_core.db"));
}

TEST(QrvCallTest, UnopenableDataFolderRunsInMemoryAndSaysSoOnce) {
  Folder home;
  std::ofstream(home.path() / "plain") << "x";
  const auto result = qrv_call(home, (home.path() / "plain/sub").string(), {"get_storage_status"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(result.stdout_text.find(R"({"persistent":false,)"), std::string::npos) << result.stdout_text;
  EXPECT_NE(result.stdout_text.find("Running on a temporary in-memory database"), std::string::npos);
  // The error-level warning is the one log line that passes the default filter.
  EXPECT_NE(result.stderr_text.find("Could not open the persistent database at "), std::string::npos);
}

TEST(QrvCallTest, FailuresGoToStandardErrorWithExitCodeOne) {
  Folder home;
  const auto unknown = qrv_call(home, home.path().string(), {"no_such_command"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.stdout_text, "");
  EXPECT_EQ(unknown.stderr_text, "Command no_such_command not found\n");
}

TEST(QrvCallTest, ArgumentsComeFromTheTextAFileOrStandardInput) {
  Folder home;
  const std::string data = (home.path() / "data").string();
  std::ofstream(home.path() / "a.txt") << "abc";
  const std::string arguments = R"({"path":")" + (home.path() / "a.txt").string() + "\"}";
  std::ofstream(home.path() / "args.json") << arguments;
  const auto inline_text = qrv_call(home, data, {"hash_file", arguments});
  const auto from_file = qrv_call(home, data, {"hash_file", "@" + (home.path() / "args.json").string()});
  // The digests, without the timing fields that follow them.
  const auto digests = [](const std::string& out) { return out.substr(0, out.find(",\"duration_ms\"")); };
  ASSERT_EQ(inline_text.exit_code, 0) << inline_text.stderr_text;
  EXPECT_NE(inline_text.stdout_text.find("ba7816bf"), std::string::npos) << inline_text.stdout_text;
  EXPECT_EQ(from_file.exit_code, 0) << from_file.stderr_text;
  EXPECT_EQ(digests(from_file.stdout_text), digests(inline_text.stdout_text));

  // Standard input: run through the shell's redirection so the child reads the file as stdin.
  corvane::platform::process::RunOptions options;
  options.environment = {{"QRV_DATA_DIR", data}, {"HOME", home.path().string()}, {"QRV_LOG", std::nullopt}};
  options.time_limit = std::chrono::seconds(60);
  const auto from_stdin = corvane::platform::process::run(
      {"/bin/sh", "-c", "exec \"$0\" hash_file - < \"$1\"", QRV_CALL_PATH, (home.path() / "args.json").string()},
      options);
  EXPECT_EQ(from_stdin.exit_code, 0) << from_stdin.stderr_text;
  EXPECT_EQ(digests(from_stdin.stdout_text), digests(inline_text.stdout_text));

  const auto unreadable = qrv_call(home, data, {"hash_file", "@" + (home.path() / "no-such.json").string()});
  EXPECT_EQ(unreadable.exit_code, 2);
}

// The engines built on the heavy libraries come from the modules beside the program, loaded
// when a command first needs one. A copy of the tool in a folder without them still runs every
// other command; a command that needs a missing or broken module fails as a command does (its
// error text, exit code 1), never with a crash or a success; a module placed beside the copy is
// the one it loads.
TEST(QrvCallTest, AnEngineModuleThatCannotBeLoadedFailsTheCommandThatNeedsIt) {
  Folder home;
  const fs::path lone = home.path() / "lone";
  fs::create_directories(lone);
  fs::copy_file(QRV_CALL_PATH, lone / "qrv-call");
  const fs::path built = fs::path(QRV_CALL_PATH).parent_path();
  const fs::path pdf = fs::path(QRV_FIXTURES_DIR).parent_path() / "fuzz/corpus/pdf/info-direct.pdf";
  const fs::path tar = fs::path(QRV_FIXTURES_DIR).parent_path() / "fuzz/corpus/archives/nested.tar.gz";
  std::ofstream(home.path() / "a.png") << "not really a picture";
  std::ofstream(lone / "qrv_engine_archive.so") << "not a shared object";
  fs::copy_file(built / "qrv_engine_pdf.so", lone / "qrv_engine_pdf.so");

  const auto path_argument = [](const fs::path& path) { return R"({"path":")" + path.string() + "\"}"; };
  struct Case {
    std::string command;
    std::string arguments;
    int exit_code;
    std::string output;  // standard output on success, else the error text
  };
  const std::vector<Case> cases = {
      {"get_storage_status", "{}", 0, R"({"persistent":true,)"},
      {"inspect_image", path_argument(home.path() / "a.png"), 1,
       "Media processing error: Failed to decode image: Failed to load the image engine: " + (lone / "qrv_engine_image.so").string() +
           ": cannot open shared object file: No such file or directory\n"},
      {"inspect_archive", path_argument(tar), 1,
       "General error: Failed to load the archive engine: " + (lone / "qrv_engine_archive.so").string() + ": "},
      {"inspect_pdf", path_argument(pdf), 0, R"({"page_count":1,"title":"Direct",)"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.command);
    std::vector<std::string> args = {lone / "qrv-call", test.command, test.arguments};
    corvane::platform::process::RunOptions options;
    options.environment = {{"QRV_DATA_DIR", (home.path() / "data").string()}, {"HOME", home.path().string()}, {"QRV_LOG", std::nullopt}};
    options.time_limit = std::chrono::seconds(60);
    const auto result = corvane::platform::process::run(args, options);
    ASSERT_TRUE(result.started) << result.error;
    EXPECT_EQ(result.exit_code, test.exit_code) << result.stderr_text;
    const std::string& shown = test.exit_code == 0 ? result.stdout_text : result.stderr_text;
    EXPECT_TRUE(shown.starts_with(test.output)) << shown;
    if (test.exit_code != 0) {
      EXPECT_EQ(result.stdout_text, "");
    }
  }
}

// The tool as the unprivileged user nobody: root passes every permission bit, a user does not.
constexpr uid_t kNobody = 65534;
constexpr const char* kSetpriv = "/usr/bin/setpriv";

corvane::platform::process::RunResult qrv_call_as_nobody(const Folder& home, const fs::path& data_dir,
                                                         std::vector<std::string> args) {
  args.insert(args.begin(), {kSetpriv, "--reuid=65534", "--regid=65534", "--clear-groups"});
  args.insert(args.begin() + 4, QRV_CALL_PATH);
  corvane::platform::process::RunOptions options;
  options.environment = {{"QRV_DATA_DIR", data_dir.string()},
                         {"HOME", home.path().string()},
                         {"XDG_DATA_HOME", (home.path() / "xdg-data").string()},
                         {"QRV_LOG", std::nullopt}};
  options.working_directory = home.path().string();
  options.time_limit = std::chrono::seconds(60);
  return corvane::platform::process::run(args, options);
}

void give_to_nobody(const fs::path& path) {
  ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0) << path;
}

// A database the user cannot write is found out at start-up: the run goes on in memory with
// the warning, and what it then answers holds (a job is created, an export is recorded),
// instead of claiming a persistent database and failing, or losing events, later. The two
// ways seen: a write-protected file opened by its owner, and a read-only folder still holding
// the log of a process that was killed.
TEST(QrvCallTest, ADatabaseTheUserCannotWriteRunsInMemoryAndSaysSo) {
  if (::geteuid() != 0 || !fs::exists(kSetpriv)) GTEST_SKIP() << "needs root and setpriv to run the tool as nobody";
  Folder home;
  fs::permissions(home.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  const fs::path out = home.path() / "out";
  fs::create_directories(out);
  give_to_nobody(out);

  // 1. A write-protected database in a folder of the user's.
  const fs::path protected_dir = home.path() / "protected";
  ASSERT_EQ(qrv_call(home, protected_dir.string(), {"get_storage_status"}).exit_code, 0);
  ASSERT_FALSE(fs::exists(protected_dir / "qrv_core.db-wal")) << "the tool leaves its log written back";
  give_to_nobody(protected_dir);
  give_to_nobody(protected_dir / "qrv_core.db");
  fs::permissions(protected_dir / "qrv_core.db", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

  // 2. A read-only folder with the database and the log a killed process left: copied while
  // the writing connection is still open, so the events are in the log only.
  const fs::path frozen_dir = home.path() / "frozen";
  {
    auto writer = corvane::db::open_database_file(home.path() / "live/qrv_core.db");
    ASSERT_TRUE(writer) << writer.error().message();
    ASSERT_TRUE(corvane::audit::record_audit_event(*writer, "OPERATOR", "TEST", "r", "SUCCESS", "{}"));
    fs::create_directories(frozen_dir);
    for (const char* name : {"qrv_core.db", "qrv_core.db-wal", "qrv_core.db-shm"}) {
      fs::copy_file(home.path() / "live" / name, frozen_dir / name);
      give_to_nobody(frozen_dir / name);
      fs::permissions(frozen_dir / name, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    }
  }
  give_to_nobody(frozen_dir);
  fs::permissions(frozen_dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);

  for (const fs::path& data_dir : {protected_dir, frozen_dir}) {
    SCOPED_TRACE(data_dir.string());
    const auto status = qrv_call_as_nobody(home, data_dir, {"get_storage_status"});
    ASSERT_TRUE(status.started) << status.error;
    EXPECT_EQ(status.exit_code, 0) << status.stderr_text;
    EXPECT_TRUE(status.stdout_text.starts_with(R"({"persistent":false,"db_path":")" +
                                               (data_dir / "qrv_core.db").string() +
                                               R"(","warning":"Could not open the persistent database at )"))
        << status.stdout_text;
    if (data_dir == protected_dir) {
      EXPECT_NE(status.stdout_text.find("(Database error: The database cannot be written: attempt to write a readonly "
                                        "database). Running on a temporary in-memory database"),
                std::string::npos)
          << status.stdout_text;
    }
    EXPECT_NE(status.stderr_text.find("Running on a temporary in-memory database"), std::string::npos);

    const auto job = qrv_call_as_nobody(
        home, data_dir,
        {"create_job", R"({"payload":{"job_type":"file_hash","title":"t","source_path":"/s","requires_elevation":false}})"});
    EXPECT_EQ(job.exit_code, 0) << job.stderr_text;
    const auto exported =
        qrv_call_as_nobody(home, data_dir, {"export_audit_log", R"({"destinationPath":")" + (out / "ledger.json").string() + "\"}"});
    EXPECT_EQ(exported.exit_code, 0) << exported.stderr_text;
    EXPECT_EQ(exported.stdout_text, "0\n") << "the in-memory ledger of this run holds no event yet";
  }
}

}  // namespace
