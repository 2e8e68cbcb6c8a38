// The backup repository: layout and config text, the blob store, path containment and the
// source walk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "core/backup/backup.h"
#include "core/hashing/hashing.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace backup = corvane::backup;
using qrv_test::read_file;
using qrv_test::TempDir;
using qrv_test::write_file;

// Gives the tests a reference hash from a route other than the store's own. The result is used
// unchecked, so the path must name a readable file.
std::string blake3_of(const fs::path& path) { return *corvane::hashing::hash_file_blake3(path); }

// Every file below `folder` whose name starts with "." (a temporary that was left behind).
std::vector<fs::path> leftovers(const fs::path& folder) {
  // Relies on the store giving its temporaries names that start with a dot; with another naming
  // scheme the checks for leftovers would pass without testing anything. The folder has to exist,
  // since this form of the iterator throws otherwise.
  std::vector<fs::path> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.path().filename().native().starts_with(".")) out.push_back(entry.path());
  }
  return out;
}

TEST(BackupRepository, ConfigTextIsByteExact) {
  using namespace std::chrono;
  // A fixed UTC time, so the whole text can be compared and not just its shape.
  const corvane::util::Timestamp whole = sys_days(year(2025) / 3 / 14) + hours(9) + minutes(15) + seconds(2);
  EXPECT_EQ(backup::repository_config_text(whole),
            "{\n  \"created_at\": \"2025-03-14T09:15:02+00:00\",\n  \"engine\": \"qrv-backup-cas\",\n"
            "  \"format_version\": 1,\n  \"hash_algorithm\": \"blake3\"\n}");
  // The fraction is written only when there is one: a whole second ends in "02+00:00", while 250
  // ms more gives "02.250+00:00".
  EXPECT_NE(backup::repository_config_text(whole + milliseconds(250)).find("\"2025-03-14T09:15:02.250+00:00\""),
            std::string::npos);
}

TEST(BackupRepository, InitCreatesTheLayoutOnceAndLeavesAnExistingConfigAlone) {
  TempDir dir;
  // The parent "deep" does not exist yet, so this also covers creating missing folders above the
  // repository.
  const fs::path repo = dir / "deep/repo";
  ASSERT_TRUE(backup::init_backup_repository(repo));
  EXPECT_TRUE(fs::is_directory(repo / "snapshots"));
  EXPECT_TRUE(fs::is_directory(repo / "blobs"));
  const std::string first = read_file(repo / "config.json");
  EXPECT_TRUE(first.starts_with("{\n  \"created_at\": \"")) << first;
  EXPECT_TRUE(first.ends_with("\"hash_algorithm\": \"blake3\"\n}"));
  // Running init a second time has to succeed, because a caller may do so on a repository already
  // in use. A rewritten config would carry a new created_at, which the comparison of the full text
  // below would show.
  ASSERT_TRUE(backup::init_backup_repository(repo));
  EXPECT_EQ(read_file(repo / "config.json"), first);
  EXPECT_TRUE(leftovers(repo).empty());

  // A folder under the config's name is left as it is.
  const fs::path other = dir / "other";
  fs::create_directories(other / "config.json");
  ASSERT_TRUE(backup::init_backup_repository(other));
  EXPECT_TRUE(fs::is_directory(other / "config.json"));

  // A repository path below a regular file cannot be laid out.
  write_file(dir / "plain", "x");
  // The parent is a regular file, so creating a folder below it fails with ENOTDIR, number 20 on
  // Linux. The message names the snapshots folder, the first one that init fails to make.
  auto refused = backup::init_backup_repository(dir / "plain/repo");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "I/O error: Failed to create snapshots dir: Not a directory (os error 20)");
}

TEST(BackupRepository, BlobPathAndHashCheck) {
  // 4 + 60 = 64 characters, the length of a BLAKE3 hash in hex. The first two pairs, 3f and a1,
  // become the two folder levels above the blob.
  const std::string h = "3fa1" + std::string(60, 'b');
  struct Case {
    std::string hash;
    std::string path;
    bool valid;
  };
  // Building a path and checking a hash are separate steps: blob_path answers for any text, so a
  // caller has to ask is_valid_content_hash as well. A pair that is not complete is replaced by xx
  // or yy; "abc" has ab as its first pair but only "c" left, hence ab/yy. Letter case is kept in
  // both the folders and the name.
  const std::vector<Case> cases{
      {h, "/r/blobs/3f/a1/" + h, true},
      {"  " + h + "\n", "/r/blobs/3f/a1/" + h, true},
      {"\u00a0" + h, "/r/blobs/3f/a1/" + h, true},  // any Unicode white space is trimmed
      {"3FA1" + std::string(60, 'B'), "/r/blobs/3F/A1/3FA1" + std::string(60, 'B'), true},
      {h.substr(0, 63), "/r/blobs/3f/a1/" + h.substr(0, 63), false},
      {h + "0", "/r/blobs/3f/a1/" + h + "0", false},
      {"3fa1" + std::string(59, 'b') + "g", "/r/blobs/3f/a1/3fa1" + std::string(59, 'b') + "g", false},
      {"a", "/r/blobs/xx/yy/a", false},
      {"abc", "/r/blobs/ab/yy/abc", false},
      {"", "/r/blobs/xx/yy/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hash);
    EXPECT_EQ(backup::blob_path("/r", c.hash).native(), c.path);
    EXPECT_EQ(backup::is_valid_content_hash(c.hash), c.valid);
  }
}

TEST(BackupRepository, StoreTrustsASoundBlobRewritesADamagedOneAndReadVerifyAnswer) {
  TempDir dir;
  const fs::path repo = dir / "repo";
  write_file(dir / "c", "content");
  const std::string hash = blake3_of(dir / "c");

  auto stored = backup::store_blob(repo, "content", hash);
  ASSERT_TRUE(stored) << stored.error().message();
  // The result tells whether bytes were written: true for a new or repaired blob, false when the
  // stored one was kept.
  EXPECT_TRUE(*stored);
  EXPECT_EQ(read_file(backup::blob_path(repo, hash)), "content");
  // A name that exists is trusted after a check of its size, never compared with the content.
  auto again = backup::store_blob(repo, "CONTENT", " " + hash + " ");
  ASSERT_TRUE(again);
  // "CONTENT" and "content" both have 7 bytes, so the size check passes and the first content
  // stays. The caller has to pass a hash that really belongs to the content, as the store does not
  // compute it here.
  EXPECT_FALSE(*again);
  EXPECT_EQ(read_file(backup::blob_path(repo, hash)), "content");
  // A blob of another size is damage: it is written again.
  write_file(backup::blob_path(repo, hash), "cont");
  // The blob now has 4 bytes where the content has 7, which is enough to have it replaced without
  // hashing it.
  auto repaired = backup::store_blob(repo, "content", hash);
  ASSERT_TRUE(repaired) << repaired.error().message();
  EXPECT_TRUE(*repaired);
  EXPECT_EQ(read_file(backup::blob_path(repo, hash)), "content");
  EXPECT_TRUE(leftovers(repo).empty());

  EXPECT_EQ(*backup::read_blob(repo, hash), "content");
  EXPECT_TRUE(*backup::verify_blob(repo, hash));
  // Found through the trimmed name, but compared with the text as passed.
  EXPECT_FALSE(*backup::verify_blob(repo, " " + hash));
  // This file system tells letter case apart: the upper-case name names no blob.
  std::string upper = hash;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  // A name without a blob is answered with false and not with an error, so verify_blob does not
  // distinguish a missing blob from a damaged one. Reading an absent blob, below, is an error.
  EXPECT_FALSE(*backup::verify_blob(repo, upper));

  const std::string absent(64, 'e');
  auto missing = backup::read_blob(repo, absent);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Resource not found: Content blob not found in repository: " + absent);
  EXPECT_FALSE(*backup::verify_blob(repo, absent));

  // One text is too short and one would climb out of the repository. Both are refused with the
  // same message, whether the call stores or reads.
  for (const std::string bad : {"xyz", "../../etc/passwd"}) {
    const std::string expected =
        "Security validation failed: Invalid content hash '" + bad + "' in snapshot manifest (expected 64 hex characters)";
    EXPECT_EQ(backup::store_blob(repo, "x", bad).error().message(), expected);
    EXPECT_EQ(backup::read_blob(repo, bad).error().message(), expected);
  }

  // Damage from outside: the blob no longer hashes to its name.
  write_file(backup::blob_path(repo, hash), "CONTENT");
  // This damage keeps the size at 7 bytes, so the store's size check would accept it; finding it
  // takes hashing the content.
  EXPECT_FALSE(*backup::verify_blob(repo, hash));
}

TEST(BackupRepository, StoreFileBlobStreamsLargeFilesAndSkipsStoredContent) {
  TempDir dir;
  const fs::path repo = dir / "repo";
  std::string big;
  // Joins counting numbers until there are at least 300 * 1024 + 17 = 307,217 bytes. The text does
  // not repeat itself, so a piece read twice, lost or put in the wrong order would change the
  // hash.
  for (int i = 0; big.size() < 300 * 1024 + 17; ++i) big += std::to_string(i) + ",";
  write_file(dir / "big", big);
  write_file(dir / "empty", "");

  // The large file needs several reads and the empty one gives no bytes at all; both have to go
  // through the same steps.
  for (const char* name : {"big", "empty"}) {
    SCOPED_TRACE(name);
    const fs::path source = dir / name;
    auto first = backup::store_file_blob(repo, source);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_TRUE(first->written);
    EXPECT_EQ(first->blake3_hash, blake3_of(source));
    EXPECT_EQ(first->file_size, fs::file_size(source));
    EXPECT_EQ(read_file(backup::blob_path(repo, first->blake3_hash)), read_file(source));
    auto second = backup::store_file_blob(repo, source);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->written);
    // The hash is reported even when nothing was written, because a manifest entry needs it either
    // way.
    EXPECT_EQ(second->blake3_hash, first->blake3_hash);
    // A blob of another size than the file is written again.
    write_file(backup::blob_path(repo, first->blake3_hash), "damaged");
    // The damaged blob has 7 bytes, which differs from the size of both sources, so the empty
    // file's blob is repaired too.
    auto third = backup::store_file_blob(repo, source);
    ASSERT_TRUE(third) << third.error().message();
    EXPECT_TRUE(third->written);
    EXPECT_EQ(read_file(backup::blob_path(repo, first->blake3_hash)), read_file(source));
  }
  // The BLAKE3 hash of empty input as a constant. The comparisons above use the program's own
  // hashing on both sides and would miss a mistake common to both.
  EXPECT_EQ(backup::store_file_blob(repo, dir / "empty").value().blake3_hash,
            "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  EXPECT_TRUE(leftovers(repo).empty());

  EXPECT_EQ(backup::store_file_blob(repo, dir / "none").error().message(),
            "I/O error: Failed to open file: No such file or directory (os error 2)");
  // A FIFO is refused at once instead of blocking the run.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  // Nothing has the FIFO open for writing, so an ordinary blocking open for reading would hang
  // this test.
  EXPECT_EQ(backup::store_file_blob(repo, dir / "fifo").error().message(),
            "I/O error: Failed to open file: not a regular file");
}

TEST(BackupRepository, PathIsInsideComparesCanonicalComponentsByteForByte) {
  TempDir dir;
  const fs::path base = dir.path();
  // The names are chosen to be prefixes of one another or to differ only in case, so a comparison
  // of plain strings would give wrong answers in the table below.
  fs::create_directories(base / "data/backup/x");
  fs::create_directories(base / "data/Backup");
  fs::create_directories(base / "data/back");
  fs::create_symlink(base / "data/backup", base / "alias");
  struct Case {
    fs::path path;
    fs::path base;
    bool inside;
  };
  // A path that does not exist yet is still placed by the part that does, which matters for
  // destinations about to be created. "data/back" begins with the text "data/b" but has a
  // different component, so it is outside. Both sides are resolved first: a link may stand in
  // either, and "backup/../Backup" leaves the base.
  const std::vector<Case> cases{
      {base / "data/backup", base / "data/backup", true},
      {base / "data/backup/", base / "data/backup", true},
      {base / "data/backup/x", base / "data/backup", true},
      {base / "data/./backup//x", base / "data/backup/", true},
      {base / "data/backup/not/yet/there", base / "data/backup", true},
      {base / "alias/x", base / "data/backup", true},  // links resolved
      {base / "data/backup", base / "alias", true},
      {base / "data/back", base / "data/b", false},
      {base / "data/backupx", base / "data/backup", false},
      {base / "data/Backup", base / "data/backup", false},  // letter case counts here
      {base / "data", base / "data/backup", false},
      {base / "data/backup/../Backup", base / "data/backup", false},
      {base / "anything", "", true},  // an empty base is a prefix of every path
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.native() + " in " + c.base.native());
    EXPECT_EQ(backup::path_is_inside(c.path, c.base), c.inside);
  }
}

TEST(BackupRepository, WalkListsRegularFilesAndSkipsExcludedAndLoopingFolders) {
  TempDir dir;
  const fs::path src = dir / "src";
  fs::create_directories(src / "docs/2024");
  fs::create_directories(src / "repo/blobs");
  write_file(src / "docs/2024/report.pdf", "r");
  write_file(src / "top.txt", "t");
  write_file(src / "repo/blobs/inside", "i");
  // Following this link without noticing the ancestor would walk src again and again below itself.
  fs::create_symlink(src, src / "docs/loop");                 // back to an ancestor
  fs::create_symlink(dir / "missing", src / "dangling");      // passed over
  fs::create_symlink(src / "top.txt", src / "docs/link.txt");  // a link to a file is a file
  ASSERT_EQ(::mkfifo((src / "pipe").c_str(), 0644), 0);

  std::vector<backup::SourceFile> files;
  ASSERT_TRUE(backup::collect_backup_files(src, src, src / "repo", files));
  std::vector<std::string> relative;
  for (const auto& f : files) relative.push_back(f.relative_path);
  // The order in which a directory yields its entries is unspecified, so the names are sorted
  // before they are compared.
  std::sort(relative.begin(), relative.end());
  // The link to top.txt is listed under its own name, so its content appears twice. The excluded
  // repo folder, the dangling link, the pipe and the loop add nothing.
  EXPECT_EQ(relative, (std::vector<std::string>{"docs/2024/report.pdf", "docs/link.txt", "top.txt"}));
  for (const auto& f : files) EXPECT_TRUE(fs::is_regular_file(f.full_path));

  // Depth first: a folder's files come right after it, before the next entry of its parent.
  files.clear();
  ASSERT_TRUE(backup::collect_backup_files(src, src, std::nullopt, files));
  // Without an excluded folder repo/blobs/inside joins the three files from before. The list was
  // cleared first, so the count belongs to this walk alone.
  EXPECT_EQ(files.size(), 4u);

  files.clear();
  // A source folder that does not exist is no error here; the walk succeeds and the list stays
  // empty.
  ASSERT_TRUE(backup::collect_backup_files(dir / "nowhere", dir / "nowhere", std::nullopt, files));
  EXPECT_TRUE(files.empty());
}

}  // namespace
