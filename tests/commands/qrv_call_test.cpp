// The developer tool as tests and benchmarks use it: one command through the real
// dispatcher, against the database start-up would open.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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

}  // namespace
