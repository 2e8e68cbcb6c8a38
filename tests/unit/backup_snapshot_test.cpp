// Snapshot creation: counters and deduplication, the parent link, the manifest on disk, the
// refusals, and the Linux traps (letter case, non-UTF-8 names, folder-link cycles).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "core/backup/backup.h"
#include "core/records/backup_records.h"
#include "core/hashing/hashing.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace backup = corvane::backup;
using qrv_test::read_file;
using qrv_test::TempDir;
using qrv_test::write_file;

class BackupSnapshotTest : public ::testing::Test {
 protected:
  fs::path repo() const { return dir_ / "repo"; }
  fs::path src() const { return dir_ / "src"; }

  corvane::CoreResult<backup::BackupCreateResult> run(const fs::path& source, const std::string& title = "t") {
    return backup::create_backup_job({repo().native(), source.native(), title});
  }
  backup::SnapshotManifest manifest(const std::string& id) {
    auto loaded = backup::load_snapshot_manifest(repo(), id);
    EXPECT_TRUE(loaded) << loaded.error().message();
    return loaded.value_or(backup::SnapshotManifest{});
  }

  TempDir dir_;
};

TEST_F(BackupSnapshotTest, CountsDeduplicatesAndChainsParents) {
  fs::create_directories(src() / "sub");
  write_file(src() / "a.bin", std::string(100, 'a'));
  write_file(src() / "sub/b.bin", std::string(100, 'a'));
  write_file(src() / "empty", "");

  auto first = run(src(), "  First run \n");
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_TRUE(first->success);
  EXPECT_EQ(first->total_files, 3u);
  EXPECT_EQ(first->total_bytes, 200u);
  EXPECT_EQ(first->unique_bytes, 100u);
  EXPECT_EQ(first->deduplicated_bytes, 100u);
  EXPECT_DOUBLE_EQ(first->deduplication_ratio, 0.5);

  const auto m1 = manifest(first->snapshot_id);
  EXPECT_EQ(m1.snapshot_id, first->snapshot_id);
  EXPECT_FALSE(m1.parent_snapshot_id);
  EXPECT_EQ(m1.title, "First run");
  EXPECT_EQ(m1.source_path, src().native());
  EXPECT_EQ(m1.total_bytes, 200u);
  EXPECT_EQ(m1.unique_bytes + m1.deduplicated_bytes, m1.total_bytes);
  std::vector<std::string> paths;
  for (const auto& e : m1.entries) {
    paths.push_back(e.relative_path);
    EXPECT_EQ(e.blake3_hash, *corvane::hashing::hash_file_blake3(src() / e.relative_path));
    EXPECT_EQ(read_file(backup::blob_path(repo(), e.blake3_hash)), read_file(src() / e.relative_path));
    EXPECT_TRUE(e.modified_at.ends_with("+00:00"));
  }
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"a.bin", "empty", "sub/b.bin"}));
  // The file on disk is exactly the pretty form of what it holds.
  EXPECT_EQ(read_file(repo() / "snapshots" / (first->snapshot_id + ".json")), corvane::records::json_text(m1, {.indented = true}));
  EXPECT_TRUE(fs::is_regular_file(repo() / "config.json"));

  auto second = run(src());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->unique_bytes, 0u);
  EXPECT_EQ(second->deduplicated_bytes, 200u);
  EXPECT_DOUBLE_EQ(second->deduplication_ratio, 1.0);
  EXPECT_EQ(manifest(second->snapshot_id).parent_snapshot_id, first->snapshot_id);

  // Nothing but finished files is left in the repository.
  for (const auto& entry : fs::recursive_directory_iterator(repo())) {
    EXPECT_FALSE(entry.path().filename().native().starts_with(".")) << entry.path();
  }
}

TEST_F(BackupSnapshotTest, EmptyFolderSingleFileAndLargeFile) {
  fs::create_directories(src());
  auto empty = run(src());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->total_files, 0u);
  EXPECT_EQ(empty->deduplication_ratio, 0.0);
  EXPECT_TRUE(read_file(repo() / "snapshots" / (empty->snapshot_id + ".json")).ends_with("\"entries\": []\n}"));

  // Larger than several copy buffers: stored in pieces, yet one blob of the whole content.
  std::string big;
  for (int i = 0; big.size() < 1024 * 1024 + 3; ++i) big += std::to_string(i * 7919) + "\n";
  write_file(dir_ / "big.log", big);
  ::chmod((dir_ / "big.log").c_str(), 0444);
  auto single = run(dir_ / "big.log");
  ASSERT_TRUE(single) << single.error().message();
  const auto m = manifest(single->snapshot_id);
  ASSERT_EQ(m.entries.size(), 1u);
  EXPECT_EQ(m.entries[0].relative_path, "big.log");
  EXPECT_EQ(m.entries[0].file_size, big.size());
  EXPECT_TRUE(m.entries[0].is_readonly);
  EXPECT_EQ(read_file(backup::blob_path(repo(), m.entries[0].blake3_hash)), big);
  EXPECT_EQ(m.parent_snapshot_id, empty->snapshot_id);
}

TEST_F(BackupSnapshotTest, Refusals) {
  fs::create_directories(src() / "inner");
  write_file(src() / "f", "x");
  struct Case {
    std::string repository;
    std::string source;
    std::string error;
  };
  const std::vector<Case> cases{
      {" \t", src().native(), "Security validation failed: Repository path is required"},
      {repo().native(), (dir_ / "missing").native(),
       "Resource not found: Source path not found: " + (dir_ / "missing").native()},
      {src().native(), src().native(),
       "Security validation failed: The source directory cannot be the backup repository or lie inside it."},
      {src().native(), (src() / "inner").native(),
       "Security validation failed: The source directory cannot be the backup repository or lie inside it."},
      {src().native(), (src() / "f").native(),
       "Security validation failed: The source directory cannot be the backup repository or lie inside it."},
      {(src() / "f/repo").native(), (dir_ / "src/inner").native(),
       "I/O error: Failed to create snapshots dir: Not a directory (os error 20)"},
      {(src() / "f").native(), (dir_ / "src/inner").native(),  // the repository path is a file
       "I/O error: Failed to create snapshots dir: Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.repository + " <- " + c.source);
    auto result = backup::create_backup_job({c.repository, c.source, "t"});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.error);
  }
  // Refused before anything was created.
  EXPECT_FALSE(fs::exists(repo()));
  EXPECT_FALSE(fs::exists(src() / "snapshots"));
}

TEST_F(BackupSnapshotTest, RepositoryInsideTheSourceIsLeftOutButACaseVariantSiblingIsNot) {
  fs::create_directories(src() / "Backup");
  write_file(src() / "Backup/keep.txt", "keep me");
  write_file(src() / "top.txt", "top");
  const fs::path inner_repo = src() / "backup";
  auto first = backup::create_backup_job({inner_repo.native(), src().native(), ""});
  ASSERT_TRUE(first) << first.error().message();
  auto second = backup::create_backup_job({inner_repo.native(), src().native(), ""});
  ASSERT_TRUE(second);
  auto m = backup::load_snapshot_manifest(inner_repo, second->snapshot_id);
  ASSERT_TRUE(m);
  std::vector<std::string> paths;
  for (const auto& e : m->entries) paths.push_back(e.relative_path);
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"Backup/keep.txt", "top.txt"}));
}

TEST_F(BackupSnapshotTest, LinkCycleIsWalkedOnceAndNameCollisionsFail) {
  fs::create_directories(src() / "a");
  write_file(src() / "a/f.txt", "f");
  fs::create_symlink(src(), src() / "a/up");
  auto cycled = run(src());
  ASSERT_TRUE(cycled) << cycled.error().message();
  EXPECT_EQ(cycled->total_files, 1u);

  // Two names that are not valid UTF-8 both become "x\uFFFD.txt".
  write_file(src() / "x\xff.txt", "one");
  write_file(src() / "x\xfe.txt", "two");
  auto clash = run(src());
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().kind(), corvane::CoreError::Kind::Validation);
  EXPECT_NE(clash.error().message().find("same snapshot path 'x\xef\xbf\xbd.txt'"), std::string::npos)
      << clash.error().message();
  EXPECT_EQ(backup::list_snapshots(repo())->size(), 1u);  // no manifest for the failed run
}

}  // namespace
