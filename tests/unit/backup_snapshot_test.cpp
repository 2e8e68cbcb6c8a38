// Snapshot creation: counters and deduplication, the parent link, the manifest on disk, the
// refusals, and the Linux traps (letter case, non-UTF-8 names, folder-link cycles).
#include <gtest/gtest.h>
#include <limits.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "core/backup/backup.h"
#include "core/records/backup_records.h"
#include "core/hashing/hashing.h"
#include "log_capture.h"
#include "platform/process/process.h"
#include "test_support.h"
#include "tests/helpers/test_mount.h"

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

// A repository path with ".." below a folder that does not exist yet is compared where it
// leads: "SRC/newdir/../.." is SRC's parent, which holds the source. Once it backed up 1 of 3
// files, skipped both folders in silence and left an empty newdir inside the source.
TEST_F(BackupSnapshotTest, RepositoryPathsAreComparedWhereTheyLead) {
  write_file(src() / "top.txt", "top");
  write_file(src() / "one/a.txt", "a");
  write_file(src() / "two/b.txt", "b");
  const std::string refused =
      "Security validation failed: The source directory cannot be the backup repository or lie inside it.";
  for (const std::string repository : {src().native() + "/newdir/../..", src().native() + "/newdir/..",
                                       src().native() + "/newdir/deeper/../../..", src().native() + "/one/../.."}) {
    SCOPED_TRACE(repository);
    auto result = backup::create_backup_job({repository, src().native(), "t"});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), refused);
    EXPECT_FALSE(fs::exists(src() / "newdir"));
    EXPECT_FALSE(fs::exists(dir_ / "snapshots"));
    EXPECT_FALSE(fs::exists(src() / "snapshots"));
  }

  // Leading into the source, it is a repository inside the source: left out of its own
  // snapshot, and nothing else is.
  auto inside = backup::create_backup_job({src().native() + "/newdir/../repo", src().native(), "t"});
  ASSERT_TRUE(inside) << inside.error().message();
  EXPECT_EQ(inside->total_files, 3u);
  EXPECT_FALSE(fs::exists(src() / "newdir"));
  EXPECT_TRUE(fs::exists(src() / "repo/config.json"));

  // The repository seen again through a bind mount is still the repository.
  write_file(repo() / "data/f.txt", "inside the repository");
  auto view = qrv_test::TestMount::bind(repo(), dir_ / "view");
  if (!view.ok()) GTEST_SKIP() << "bind mounts are refused here: " << std::strerror(errno);
  auto through_view = backup::create_backup_job({repo().native(), (dir_ / "view/data").native(), "t"});
  ASSERT_FALSE(through_view);
  EXPECT_EQ(through_view.error().message(), refused);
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

// Sets a file's times to `seconds_ago`.
void age(const fs::path& path, std::time_t seconds_ago) {
  const std::time_t then = std::time(nullptr) - seconds_ago;
  const timespec times[2] = {{then, 0}, {then, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

TEST_F(BackupSnapshotTest, StaleTemporariesOfKilledRunsAreRemovedAndCounted) {
  write_file(src() / "a", "alpha");
  ASSERT_TRUE(run(src()));
  const std::string digits(32, 'e');
  const std::string stale = ".pending.0123abcd.tmp-" + digits;
  const std::string fresh = ".pending.fedcba98.tmp-" + digits;
  for (const fs::path& folder : {repo(), repo() / "snapshots", repo() / "blobs"}) {
    write_file(folder / stale, "left by a killed run");
    age(folder / stale, 2 * 86400);
  }
  write_file(repo() / "blobs" / fresh, "a run still writing");
  write_file(repo() / "blobs" / ".pending.notours", "someone else's");
  age(repo() / "blobs" / ".pending.notours", 2 * 86400);

  qrv_test::LogCapture log("corvane::backup");
  auto next = run(src());
  ASSERT_TRUE(next) << next.error().message();
  for (const fs::path& folder : {repo(), repo() / "snapshots", repo() / "blobs"}) {
    EXPECT_FALSE(fs::exists(folder / stale)) << folder;
  }
  EXPECT_TRUE(fs::exists(repo() / "blobs" / fresh));
  EXPECT_TRUE(fs::exists(repo() / "blobs" / ".pending.notours"));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Removed 3 stale temporary files from " + repo().native()});
  // Nothing to remove, nothing said.
  ASSERT_TRUE(run(src()));
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(BackupSnapshotTest, ModificationTimesOutsideTheNanosecondRangeAreKept) {
  const std::vector<std::tuple<std::string, timespec, std::string>> cases{
      {"y2300", {10413792000, 0}, "2300-01-01T00:00:00+00:00"},
      {"y2300ns", {10413792000, 123456789}, "2300-01-01T00:00:00.123456789+00:00"},
      {"y1901", {-2147483648, 0}, "1901-12-13T20:45:52+00:00"},
      {"y2024", {1709622489, 250000000}, "2024-03-05T07:08:09.250+00:00"},
  };
  for (const auto& [name, when, text] : cases) {
    write_file(src() / name, name);
    const timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, (src() / name).c_str(), times, 0), 0) << name;
    struct stat facts {};
    ASSERT_EQ(::stat((src() / name).c_str(), &facts), 0);
    if (facts.st_mtim.tv_sec != when.tv_sec || facts.st_mtim.tv_nsec != when.tv_nsec) {
      GTEST_SKIP() << "the test folder's file system cannot hold the time of " << name;
    }
  }
  auto made = run(src());
  ASSERT_TRUE(made) << made.error().message();
  std::map<std::string, std::string> times;
  for (const auto& entry : manifest(made->snapshot_id).entries) times[entry.relative_path] = entry.modified_at;
  for (const auto& [name, when, text] : cases) EXPECT_EQ(times[name], text) << name;
}

TEST_F(BackupSnapshotTest, TreesDeeperThanPathMaxAreStoredWholeAndRestored) {
  const std::string name(200, 'd');
  constexpr int kLevels = 25;  // 25 x 201 bytes: beyond PATH_MAX
  write_file(src() / "top.txt", "top");
  ASSERT_TRUE(qrv_test::make_deep_chain(src(), name, kLevels, "bottom.txt", "deep"));
  std::string deep;
  for (int level = 0; level < kLevels; ++level) deep += name + "/";
  deep += "bottom.txt";

  auto made = run(src());
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(made->total_files, 2u);
  const auto m = manifest(made->snapshot_id);
  const auto found = std::find_if(m.entries.begin(), m.entries.end(),
                                  [&](const backup::BackupEntry& e) { return e.relative_path == deep; });
  ASSERT_NE(found, m.entries.end());
  EXPECT_GT(found->relative_path.size(), static_cast<std::size_t>(PATH_MAX));
  EXPECT_EQ(found->file_size, 4u);
  EXPECT_EQ(read_file(backup::blob_path(repo(), found->blake3_hash)), "deep");
  EXPECT_TRUE(found->modified_at.starts_with("20")) << found->modified_at;  // the file's own time

  const fs::path dest = dir_ / "dest";
  auto restored = backup::restore_backup_job({repo().native(), made->snapshot_id, dest.native(), "skip_existing", {}});
  ASSERT_TRUE(restored) << restored.error().message();
  EXPECT_EQ(restored->restored_files_count, 2u);
  EXPECT_EQ(qrv_test::read_deep_file(dest, name, kLevels, "bottom.txt"), "deep");
  qrv_test::remove_deep_chain(src(), name, kLevels);
  qrv_test::remove_deep_chain(dest, name, kLevels);
}

// Tests run as root, whom permission bits never stop: the backup runs as "nobody" in a child.
TEST_F(BackupSnapshotTest, AFolderOrFileTheRunCannotReadFailsTheBackup) {
  ::chmod(dir_.path().c_str(), 0755);
  struct Case {
    std::string name;  // the thing that cannot be read, below the case's source folder
    bool folder;
    mode_t mode;       // owned by root: the bits for others apply
    std::string error;
  };
  const std::vector<Case> cases{
      // Listed but not searched: its entries cannot be looked at.
      {"unsearchable", true, 0744, "Failed to read dir {}: Permission denied (os error 13)"},
      {"unlistable", true, 0711, "Failed to read dir {}: Permission denied (os error 13)"},
      {"private.txt", false, 0600, "Failed to open file: Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = dir_ / ("src-" + c.name);
    const fs::path repository = dir_ / ("repo-" + c.name);
    write_file(source / "readable.txt", "fine");
    const fs::path blocked = source / c.name;
    if (c.folder) {
      write_file(blocked / "inside.txt", "left out?");
    } else {
      write_file(blocked, "left out?");
    }
    ASSERT_EQ(::chmod(blocked.c_str(), c.mode), 0);
    fs::create_directories(repository);
    ASSERT_EQ(::chown(repository.c_str(), 65534, 65534), 0);
    const auto run_as_nobody = corvane::platform::process::run(
        {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", QRV_BACKUP_CRASH_CHILD, repository.native(),
         source.native(), "0"});
    ASSERT_TRUE(run_as_nobody.started) << run_as_nobody.error;
    EXPECT_EQ(run_as_nobody.exit_code, 1) << run_as_nobody.stdout_text;
    std::string expected = "I/O error: " + c.error;
    if (const auto at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, blocked.native());
    EXPECT_EQ(run_as_nobody.stderr_text, expected + "\n");
    EXPECT_TRUE(fs::is_empty(repository / "snapshots")) << "no snapshot for a run that missed a file";
    ::chmod(blocked.c_str(), 0755);
  }
}

// The names of the files read (not merely opened) in the watched folders since the last call.
class ReadWatch {
 public:
  explicit ReadWatch(const std::vector<fs::path>& folders) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    for (const auto& folder : folders) {
      const int wd = ::inotify_add_watch(fd_, folder.c_str(), IN_ACCESS);
      if (wd >= 0) names_[wd] = folder.filename().native() == "src" ? "" : folder.filename().native() + "/";
    }
  }
  ~ReadWatch() { ::close(fd_); }
  bool ok() const { return fd_ >= 0 && !names_.empty(); }
  std::set<std::string> take() {
    std::set<std::string> read;
    alignas(inotify_event) char buffer[8192];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->len > 0 && (event->mask & IN_ISDIR) == 0) read.insert(names_[event->wd] + event->name);
        at += sizeof(inotify_event) + event->len;
      }
    }
    return read;
  }

 private:
  int fd_;
  std::map<int, std::string> names_;
};

std::string blake3_of(const std::string& text) {
  corvane::hashing::Blake3Hasher hasher;
  hasher.update(text.data(), text.size());
  return hasher.hex();
}

// A second run does not read what did not change, and still writes the manifest a run that
// reads everything would write; whatever it cannot trust (a file changed in place with its
// modification time put back, missing or damaged facts, a missing blob) is read again.
TEST_F(BackupSnapshotTest, UnchangedFilesAreCarriedOverAndEverythingElseIsRead) {
  write_file(src() / "a.txt", "alpha");
  write_file(src() / "sub/b.txt", "bravo-bravo");
  write_file(src() / "c.txt", "charlie");
  // Facts are recorded only for files last changed a timestamp tick (at most two seconds) before
  // the run.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  auto first = run(src());
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_TRUE(fs::is_regular_file(repo() / "snapshots" / (first->snapshot_id + ".facts")));
  ReadWatch watch({src(), src() / "sub"});
  if (!watch.ok()) GTEST_SKIP() << "inotify is not available here: " << std::strerror(errno);
  const std::set<std::string> all{"a.txt", "c.txt", "sub/b.txt"};

  auto second = run(src());
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(watch.take(), std::set<std::string>{});
  EXPECT_EQ(manifest(second->snapshot_id).entries, manifest(first->snapshot_id).entries);
  EXPECT_EQ(second->unique_bytes, 0u);
  EXPECT_EQ(second->deduplicated_bytes, first->total_bytes);

  // The same size and modification time, other content: only the change time tells.
  struct stat before {};
  ASSERT_EQ(::stat((src() / "a.txt").c_str(), &before), 0);
  write_file(src() / "a.txt", "ALPHA");
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (src() / "a.txt").c_str(), times, 0), 0);
  auto third = run(src());
  ASSERT_TRUE(third) << third.error().message();
  EXPECT_EQ(watch.take(), std::set<std::string>{"a.txt"});
  auto entries = manifest(third->snapshot_id).entries;
  auto expected = manifest(second->snapshot_id).entries;
  ASSERT_EQ(entries.size(), expected.size());
  for (auto& entry : expected) {
    if (entry.relative_path == "a.txt") entry.blake3_hash = blake3_of("ALPHA");
  }
  EXPECT_EQ(entries, expected);

  // Facts that are missing (a repository written before they were kept) or cut short.
  const std::vector<std::function<void(const fs::path&)>> damages = {
      [](const fs::path& facts) { fs::remove(facts); },
      [](const fs::path& facts) { fs::resize_file(facts, fs::file_size(facts) - 4); },
  };
  std::string last = third->snapshot_id;
  for (std::size_t i = 0; i < damages.size(); ++i) {
    SCOPED_TRACE("damage " + std::to_string(i));
    damages[i](repo() / "snapshots" / (last + ".facts"));
    auto again = run(src());
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(watch.take(), all);
    EXPECT_EQ(manifest(again->snapshot_id).entries, entries);
    last = again->snapshot_id;
  }

  // A blob gone from the store is stored again from the file.
  const std::string c_hash = blake3_of("charlie");
  fs::remove(backup::blob_path(repo(), c_hash));
  auto mended = run(src());
  ASSERT_TRUE(mended) << mended.error().message();
  EXPECT_TRUE(watch.take().contains("c.txt"));
  EXPECT_EQ(manifest(mended->snapshot_id).entries, entries);
  EXPECT_TRUE(*backup::verify_blob(repo(), c_hash));
}

}  // namespace
