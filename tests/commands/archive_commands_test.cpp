// inspect_archive through the real name table and dispatcher: argument errors, the exact JSON
// answer, error texts, and that it appends no audit event.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "app/commands/command_table.h"
#include "app/dispatch/dispatcher.h"
#include "app/startup.h"
#include "core/db/db.h"

namespace {

namespace fs = std::filesystem;
using qrv_platform::shell::Answer;

class ArchiveCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qrv-arc-cmd-XXXXXX").string();
    folder_ = mkdtemp(pattern.data());
    auto storage = corvane::startup::open_storage(folder_ / "qrv_core.db");
    ASSERT_TRUE(storage) << storage.error();
    state_ = corvane::startup::build_app_state(std::move(*storage));
    dispatcher_ = std::make_unique<corvane::dispatch::Dispatcher>(
        state_, corvane::commands::command_table(), corvane::commands::audit_hook(),
        std::make_shared<corvane::runtime::ElasticPool>(2));
  }
  void TearDown() override {
    auto events = state_->database().get_audit_events(-1);
    ASSERT_TRUE(events);
    EXPECT_TRUE(events->empty());
    dispatcher_.reset();
    state_.reset();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  Answer inspect(const std::string& path) {
    return dispatcher_->call_blocking("inspect_archive", nlohmann::json{{"path", path}}.dump());
  }

  fs::path folder_;
  std::shared_ptr<const corvane::commands::AppState> state_;
  std::unique_ptr<corvane::dispatch::Dispatcher> dispatcher_;
};

TEST_F(ArchiveCommandsTest, ArgumentErrors) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"{}", "invalid args `path` for command `inspect_archive`: command inspect_archive missing required key path"},
      {R"({"path":7})", "invalid args `path` for command `inspect_archive`: invalid type: integer `7`, expected a string"},
      {R"({"path":null})", "invalid args `path` for command `inspect_archive`: invalid type: null, expected a string"},
  };
  for (const auto& [args, error] : cases) {
    SCOPED_TRACE(args);
    const auto answer = dispatcher_->call_blocking("inspect_archive", args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload, error);
  }
}

TEST_F(ArchiveCommandsTest, AnswersTheSummaryOfAQuotedPath) {
  // One 512-byte ustar header for a 3-byte file, its padded block and the end marker.
  std::string header(512, '\0');
  header.replace(0, 5, "a.txt");
  header.replace(100, 7, "0000644");
  header.replace(124, 11, "00000000003");
  header.replace(136, 11, "14500000000");
  header[156] = '0';
  header.replace(257, 6, std::string("ustar\0", 6));
  header.replace(263, 2, "00");
  header.replace(148, 8, "        ");
  unsigned sum = 0;
  for (const unsigned char c : header) sum += c;
  char check[8];
  std::snprintf(check, sizeof check, "%06o", sum);
  header.replace(148, 7, std::string(check, 6) + '\0');
  std::string data = "abc";
  data.resize(512, '\0');
  const auto path = folder_ / "One.TAR";
  std::ofstream(path, std::ios::binary) << header << data << std::string(1024, '\0');

  const auto answer = inspect("  \"" + path.string() + "\" ");
  ASSERT_TRUE(answer.ok) << answer.payload;
  EXPECT_EQ(answer.payload, "{\"archive_path\":" + nlohmann::json(path.string()).dump() +
                                ",\"archive_type\":\"tar\",\"total_entries\":1,\"total_uncompressed_bytes\":3,"
                                "\"total_compressed_bytes\":2048,\"compression_ratio\":0.0014648438,"
                                "\"entries\":[{\"path\":\"a.txt\",\"uncompressed_size\":3,\"compressed_size\":3,"
                                "\"is_directory\":false,\"crc32\":0,\"is_encrypted\":false}]}");
}

TEST_F(ArchiveCommandsTest, ErrorsAreDisplayTexts) {
  const auto missing = (folder_ / "missing.zip").string();
  const auto answer = inspect(missing);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.payload,
            "I/O error: Failed to open ZIP archive '" + missing + "': No such file or directory (os error 2)");
  const auto other = inspect((folder_ / "missing.rar").string());
  EXPECT_FALSE(other.ok);
  EXPECT_EQ(other.payload, "Archive error: Unsupported or unrecognized archive format for '" +
                               (folder_ / "missing.rar").string() + "'. Supported: .zip, .tar, .tar.gz, .tgz");
}

}  // namespace
