// Start-up's storage rules: where the database lives and the in-memory fall-back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/startup.h"
#include "core/records/shell_records.h"

namespace {

namespace fs = std::filesystem;

// Checks how the database path is chosen from two optional folders, and what opening the storage
// does with a path: create missing folders, fall back to memory, or report a name that has no
// Unicode form. The tests that touch the disk declare their TempFolder before the storage, so the
// storage is destroyed first and the folder is removed after it.
struct PathCase {
  std::optional<std::string> qrv_data_dir;
  std::optional<fs::path> local_app_data;
  const char* expected;
};

TEST(StartupTest, DatabasePathRules) {
  // The first folder wins when both are given, and its trailing slash is not doubled. The second
  // gets subfolders of its own, and with neither only the bare file name is left.
  const PathCase cases[] = {
      {"/srv/qrv", fs::path("/home/u/.local/share"), "/srv/qrv/qrv_core.db"},
      {"/srv/qrv/", std::nullopt, "/srv/qrv/qrv_core.db"},
      {"", fs::path("/home/u/.local/share"), "qrv_core.db"},
      {std::nullopt, fs::path("/home/u/.local/share"), "/home/u/.local/share/HalvornLabs/QRV/qrv_core.db"},
      {std::nullopt, std::nullopt, "qrv_core.db"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(corvane::startup::resolve_database_path(c.qrv_data_dir, c.local_app_data).string(), c.expected);
  }
}

class TempFolder {
 public:
  TempFolder() {
    // mkdtemp writes the chosen name over the six X characters, so it needs a string it may
    // change.
    std::string pattern = (fs::temp_directory_path() / "qrv-startup-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~TempFolder() { fs::remove_all(path); }
  fs::path path;
};

TEST(StartupTest, MissingFoldersAreCreatedAndTheFileIsPersistent) {
  TempFolder dir;
  const auto db = dir.path / "not/yet/there/qrv_core.db";
  auto storage = corvane::startup::open_storage(db);
  ASSERT_TRUE(storage);
  EXPECT_TRUE(fs::exists(db));
  EXPECT_EQ(corvane::records::json_text(storage->status),
            R"({"persistent":true,"db_path":")" + db.string() + R"(","warning":null})");
}

TEST(StartupTest, AnUnopenablePathFallsBackToMemoryWithTheWarning) {
  TempFolder dir;
  std::ofstream(dir.path / "file") << "x";
  // "file" is a regular file, so no folder can be made below it and creation fails with error 20,
  // even for root.
  const auto db = dir.path / "file/below/qrv_core.db";
  auto storage = corvane::startup::open_storage(db);
  ASSERT_TRUE(storage);
  EXPECT_FALSE(storage->status.persistent);
  EXPECT_EQ(storage->status.db_path, db.string());
  EXPECT_EQ(storage->status.warning,
            "Could not open the persistent database at " + db.string() +
                " (I/O error: Failed to create database directory: Not a directory (os error 20)). Running on a "
                "temporary in-memory database: jobs and audit ledger entries from this session will be lost when "
                "the app closes.");
  auto state = corvane::startup::build_app_state(std::move(*storage));
  // The fall-back must be a working database, not just a status with a warning.
  EXPECT_TRUE(state->database().vacuum());
}

TEST(StartupTest, PathTextReplacesBytesWithoutAUnicodeForm) {
  TempFolder dir;
  const fs::path db = dir.path / "bad\xff" "name" / "qrv_core.db";
  auto storage = corvane::startup::open_storage(db);
  ASSERT_TRUE(storage);
  EXPECT_TRUE(storage->status.persistent);
  // The byte 0xff cannot occur in UTF-8, so the reported text has U+FFFD, the bytes EF BF BD, in
  // its place.
  EXPECT_EQ(storage->status.db_path, (dir.path / "bad\xEF\xBF\xBDname" / "qrv_core.db").string());
  EXPECT_TRUE(fs::exists(db)) << "the file itself is opened under its true name";
}

}  // namespace
