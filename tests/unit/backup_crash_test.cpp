// Crash safety of snapshot creation: a child process takes a snapshot and is killed right after
// its Nth repository write, for every N a whole run takes. After each kill the repository must
// hold only complete files under final names (every blob hashes to its name, every manifest
// parses, the snapshot taken before is untouched), and a later snapshot of the same folder must
// complete with every file stored correctly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>

#include "core/backup/backup.h"
#include "core/hashing/hashing.h"
#include "platform/process/process.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace backup = corvane::backup;
using qrv_test::read_file;
using qrv_test::TempDir;
using qrv_test::write_file;

corvane::platform::process::RunResult run_child(const fs::path& repo, const fs::path& source, std::uint64_t kill_at) {
  return corvane::platform::process::run({QRV_BACKUP_CRASH_CHILD, repo.native(), source.native(), std::to_string(kill_at)});
}

// Whether the folder's file system has unnamed files: then a kill leaves no temporary at all.
bool has_unnamed_files(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Checks what a crash may leave: complete blobs under hash names, parsable manifests each of
// whose blobs is present and sound, and no temporary file where the file system has unnamed
// files (else only in the staging folders). Answers the snapshot ids found.
std::set<std::string> check_repository(const fs::path& repo) {
  const bool unnamed = has_unnamed_files(repo);
  for (const auto& entry : fs::recursive_directory_iterator(repo)) {
    const std::string name = entry.path().filename().native();
    if (!name.starts_with(".")) continue;
    EXPECT_FALSE(unnamed) << "a killed run left " << entry.path();
    const fs::path folder = entry.path().parent_path();
    EXPECT_TRUE(folder == repo || folder == repo / "blobs" || folder == repo / "snapshots") << entry.path();
  }
  for (const auto& entry : fs::recursive_directory_iterator(repo / "blobs")) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().native();
    if (name.starts_with(".")) continue;  // an unfinished temporary: never read as a blob
    EXPECT_EQ(*corvane::hashing::hash_file_blake3(entry.path()), name) << entry.path();
  }
  std::set<std::string> ids;
  for (const auto& entry : fs::directory_iterator(repo / "snapshots")) {
    const std::string name = entry.path().filename().native();
    if (!name.ends_with(".json") || name.starts_with(".")) continue;
    const std::string id = name.substr(0, name.size() - 5);
    auto manifest = backup::load_snapshot_manifest(repo, id);
    EXPECT_TRUE(manifest) << name << ": " << manifest.error().message();
    if (!manifest) continue;
    ids.insert(id);
    for (const auto& e : manifest->entries) EXPECT_TRUE(*backup::verify_blob(repo, e.blake3_hash)) << e.relative_path;
  }
  EXPECT_TRUE(fs::is_regular_file(repo / "config.json"));
  return ids;
}

TEST(BackupCrash, KilledAfterAnyWriteLeavesASoundRepository) {
  TempDir dir;
  const fs::path source = dir / "src";
  const fs::path base = dir / "base";
  fs::create_directories(source / "docs/deep");
  write_file(source / "kept.txt", "unchanged between the two snapshots");
  write_file(source / "docs/changed.txt", "first version");
  ASSERT_TRUE(backup::create_backup_job({base.native(), source.native(), "base"}));
  const auto base_ids = check_repository(base);
  ASSERT_EQ(base_ids.size(), 1u);
  const fs::path base_manifest = base / "snapshots" / (*base_ids.begin() + ".json");
  const std::string base_text = read_file(base_manifest);

  // The run that gets killed: new content of several write chunks, a duplicate, an empty file.
  std::string big;
  for (int i = 0; big.size() < 200 * 1024; ++i) big += std::to_string(i) + ";";
  write_file(source / "docs/changed.txt", "second version");
  write_file(source / "docs/deep/big.bin", big);
  write_file(source / "docs/deep/copy.bin", big);
  write_file(source / "empty", "");

  const fs::path probe = dir / "probe";
  fs::copy(base, probe, fs::copy_options::recursive);
  const auto whole = run_child(probe, source, 0);
  ASSERT_TRUE(whole.started) << whole.error;
  ASSERT_EQ(whole.exit_code, 0) << whole.stderr_text;
  ASSERT_TRUE(whole.stdout_text.starts_with("steps ")) << whole.stdout_text;
  const std::uint64_t steps = std::stoull(whole.stdout_text.substr(6));
  ASSERT_GT(steps, 10u);

  for (std::uint64_t kill_at = 1; kill_at <= steps; ++kill_at) {
    SCOPED_TRACE("killed after write " + std::to_string(kill_at) + " of " + std::to_string(steps));
    const fs::path repo = dir / ("run" + std::to_string(kill_at));
    fs::copy(base, repo, fs::copy_options::recursive);
    const auto killed = run_child(repo, source, kill_at);
    ASSERT_TRUE(killed.started) << killed.error;
    if (killed.signal != SIGKILL) {
      // Files are stored in parallel: two files of one content may or may not both write a
      // pending blob, so a run can take fewer writes than the probe and end before the kill.
      ASSERT_EQ(killed.signal, 0) << killed.stdout_text << killed.stderr_text;
      ASSERT_EQ(killed.exit_code, 0) << killed.stdout_text << killed.stderr_text;
    }

    const auto ids = check_repository(repo);
    EXPECT_TRUE(ids.contains(*base_ids.begin()));
    EXPECT_LE(ids.size(), 2u);
    EXPECT_EQ(read_file(repo / "snapshots" / base_manifest.filename()), base_text);

    // A later snapshot of the same folder is complete and correct.
    auto later = backup::create_backup_job({repo.native(), source.native(), "later"});
    ASSERT_TRUE(later) << later.error().message();
    EXPECT_EQ(later->total_files, 5u);
    auto manifest = backup::load_snapshot_manifest(repo, later->snapshot_id);
    ASSERT_TRUE(manifest);
    for (const auto& e : manifest->entries) {
      EXPECT_EQ(read_file(backup::blob_path(repo, e.blake3_hash)), read_file(source / e.relative_path))
          << e.relative_path;
    }
    check_repository(repo);
    fs::remove_all(repo);
  }
}

// A snapshot makes what it wrote durable without flushing the whole file system (which waits
// for every other program's unwritten data): the child runs with a preloaded library that logs
// each flush it asks for.
TEST(BackupDurability, ASnapshotFlushesWhatItWroteAndNothingElse) {
  TempDir dir;
  const fs::path repo = dir / "repo";
  const fs::path source = dir / "src";
  write_file(source / "a.txt", "alpha");
  write_file(source / "sub/b.txt", "bravo");
  ASSERT_TRUE(backup::init_backup_repository(repo));
  const fs::path log = dir / "flushes.log";
  corvane::platform::process::RunOptions options;
  const char* asan = std::getenv("ASAN_OPTIONS");
  options.environment = {{"LD_PRELOAD", QRV_SYNC_PROBE},
                         {"QRV_SYNC_LOG", log.native()},
                         {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0"}};
  const auto run = corvane::platform::process::run({QRV_BACKUP_CRASH_CHILD, repo.native(), source.native(), "0"}, options);
  ASSERT_TRUE(run.started) << run.error;
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;

  const std::string inside = fs::canonical(repo).native();
  std::set<std::string> folders;
  std::istringstream lines(read_file(log));
  std::size_t count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    const auto blank = line.find(' ');
    const std::string call = line.substr(0, blank);
    const std::string path = blank == std::string::npos ? "" : line.substr(blank + 1);
    EXPECT_TRUE(call == "fsync" || call == "fdatasync") << line;
    EXPECT_TRUE(path == inside || path.starts_with(inside + "/")) << line;
    if (fs::is_directory(path)) folders.insert(path);
  }
  EXPECT_GT(count, 0u) << "the probe saw no flush at all";
  auto ids = backup::list_snapshots(repo);
  ASSERT_TRUE(ids && ids->size() == 1u);
  // The manifest's folder, and every folder that got a blob's name or a new fan-out folder.
  EXPECT_TRUE(folders.contains(inside + "/snapshots"));
  const auto manifest = backup::load_snapshot_manifest(repo, ids->front().snapshot_id);
  ASSERT_TRUE(manifest);
  for (const auto& entry : manifest->entries) {
    const fs::path blob = fs::canonical(backup::blob_path(repo, entry.blake3_hash));
    EXPECT_TRUE(folders.contains(blob.parent_path().native())) << entry.relative_path;
    EXPECT_TRUE(folders.contains(blob.parent_path().parent_path().native())) << entry.relative_path;
  }
}

}  // namespace
