// Restore and conflict analysis: the round trip, the strategies, selections, the sandbox and
// links planted in the destination, damaged blobs, and the dry-run verdicts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <regex>

#include "core/backup/backup.h"
#include "core/records/backup_records.h"
#include "log_capture.h"
#include "test_support.h"
#include "tests/helpers/test_mount.h"

namespace {

namespace fs = std::filesystem;
namespace backup = corvane::backup;
using backup::RestoreConflictType;
using qrv_test::read_file;
using qrv_test::TempDir;
using qrv_test::write_file;

// Names in a folder, sorted; temporary files included, so a leftover would show.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code code;
  // With an error code the iterator does not throw on a folder that cannot be opened, so a missing
  // folder gives an empty list. A test that needs to tell missing from empty has to check for the
  // folder itself.
  for (const auto& entry : fs::directory_iterator(folder, code)) out.push_back(entry.path().filename().native());
  std::sort(out.begin(), out.end());
  return out;
}

// Each test starts with a repository holding one snapshot of four files, whose id is in id_. The
// destination is not created, so a test can plant files there first or check that nothing made it.
class BackupRestoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sizes are 5, 11, 300 * 1024 + 4 and 0 bytes, and the tests below repeat them in their
    // expected totals.
    write_file(src() / "docs/a.txt", "alpha");
    write_file(src() / "docs/deep/b.txt", "bravo bravo");
    write_file(src() / "big.bin", std::string(300 * 1024, 'z') + "tail");  // several 64 KiB pieces
    write_file(src() / "empty", "");
    // No init call comes before this, so the backup job has to lay out the repository itself.
    // ASSERT ends the set-up on failure, since no test can run without a snapshot id.
    auto made = backup::create_backup_job({repo().native(), src().native(), "first"});
    ASSERT_TRUE(made) << made.error().message();
    id_ = made->snapshot_id;
  }

  fs::path repo() const { return dir_ / "repo"; }
  fs::path src() const { return dir_ / "src"; }
  fs::path dest() const { return dir_ / "dest"; }

  corvane::CoreResult<backup::RestoreResult> restore(
      const std::string& strategy = "skip_existing",
      std::optional<std::vector<std::string>> selected = std::nullopt, const std::string& id = "") {
    // An empty id stands for the fixture's own snapshot, so an empty id cannot be tested through
    // this helper. The selection is passed on as it is because its two empty forms differ: no list
    // restores everything, an empty list nothing.
    return backup::restore_backup_job(
        {repo().native(), id.empty() ? id_ : id, dest().native(), strategy, std::move(selected)});
  }
  corvane::CoreResult<backup::RestoreConflictReport> analyze(const std::string& id = "") {
    return backup::analyze_restore_conflicts_job(repo(), id.empty() ? id_ : id, dest().native());
  }
  // Read from disk on each call, so a caller gets its own copy that it can change without touching
  // the stored snapshot.
  backup::SnapshotManifest manifest() { return backup::load_snapshot_manifest(repo(), id_).value(); }
  // Stores a copy of the snapshot under `id` with its entries' paths replaced.
  void forge(const std::string& id, const std::vector<std::string>& paths) {
    auto m = manifest();
    m.snapshot_id = id;
    // Cuts or extends the list to one entry per path, filling any new places with copies of the
    // first entry. Setting both front hashes to a real blob is not needed: the entries kept still
    // name blobs that exist, so a refusal is due to the path and not to missing content. The
    // totals in the manifest are left as they were.
    m.entries.resize(paths.size(), m.entries.front());
    for (std::size_t i = 0; i < paths.size(); ++i) m.entries[i].relative_path = paths[i];
    write_file(repo() / "snapshots" / (id + ".json"), corvane::records::json_text(m, {.indented = true}));
  }
  fs::path blob_of(const std::string& relative) {
    for (const auto& entry : manifest().entries) {
      if (entry.relative_path == relative) return backup::blob_path(repo(), entry.blake3_hash);
    }
    // An empty path means that the snapshot has no such entry; the comparison is exact, with
    // forward slashes.
    return {};
  }

  TempDir dir_;
  std::string id_;
};

TEST_F(BackupRestoreTest, RoundTripThenSecondRunSkipsAndAnalysisFindsAllIdentical) {
  // A later snapshot with a changed file does not disturb the first.
  write_file(src() / "docs/a.txt", "changed");
  // The new text has another hash and so another blob, which leaves the one holding "alpha" in
  // place for the first snapshot.
  ASSERT_TRUE(backup::create_backup_job({repo().native(), src().native(), "second"}));

  auto before = analyze();
  ASSERT_TRUE(before) << before.error().message();
  EXPECT_EQ(before->new_files_count, 4u);
  EXPECT_FALSE(fs::exists(dest())) << "the analysis creates nothing";

  auto first = restore();
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->restored_files_count, 4u);
  // 5 + 11 + 307,200 + 4 + 0 = 307,220 bytes; the message below has to give the same number.
  EXPECT_EQ(first->total_bytes_restored, 5u + 11u + 300u * 1024 + 4);
  EXPECT_EQ(first->message, "Successfully restored 4 files (" + std::to_string(first->total_bytes_restored) + " bytes)");
  EXPECT_EQ(first->destination_path, dest().native());
  // The source now says "changed", so finding "alpha" shows that the content came from the first
  // snapshot's blob.
  EXPECT_EQ(read_file(dest() / "docs/a.txt"), "alpha");
  EXPECT_EQ(read_file(dest() / "docs/deep/b.txt"), "bravo bravo");
  EXPECT_EQ(read_file(dest() / "big.bin"), read_file(src() / "big.bin"));
  EXPECT_TRUE(fs::is_regular_file(dest() / "empty"));
  // names_in also returns hidden names, so this shows that the restore left no temporary file
  // beside its targets.
  EXPECT_EQ(names_in(dest() / "docs"), (std::vector<std::string>{"a.txt", "deep"}));

  auto second = restore();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->restored_files_count, 0u);
  EXPECT_EQ(second->skipped_files_count, 4u);
  auto after = analyze();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->identical_files_count, 4u);
  // An identical file has its size on disk reported too, not just the verdict.
  for (const auto& item : after->items) EXPECT_EQ(item.target_size, item.snapshot_size) << item.relative_path;
}

TEST_F(BackupRestoreTest, StrategiesOnAnExistingFile) {
  // An overwritten file counts as restored and as overwritten, while a keep-both copy counts as
  // restored only.
  struct Case {
    std::string strategy;
    std::uint64_t restored, skipped, overwritten;
    std::string a_txt;    // content left at docs/a.txt
    bool copy_beside;     // a keep-both copy holds the snapshot's content
  };
  // Strategy words ignore letter case, and "skip" and "rename" are accepted as short forms. The
  // last word starts with the Kelvin sign, whose lower case is an ordinary k, so the folding
  // covers more than ASCII. Its literal is split in two because the letters "ee" would otherwise
  // be read as further digits of the hex escape.
  const std::vector<Case> cases{
      {"skip_existing", 0, 1, 0, "local", false}, {"SKIP", 0, 1, 0, "local", false},
      {"Overwrite", 1, 0, 1, "alpha", false},     {"keep_both", 1, 0, 0, "local", true},
      {"RENAME", 1, 0, 0, "local", true},         {"\xE2\x84\xAA" "eep_both", 1, 0, 0, "local", true},
  };
  // Eight digits for the date and six for the time. No number follows, because each case makes
  // just one copy in a folder cleared beforehand.
  static const std::regex beside(R"(a_restored_\d{8}_\d{6}\.txt)");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.strategy);
    fs::remove_all(dest());
    write_file(dest() / "docs/a.txt", "local");
    // One file is selected, so each counter can be only 0 or 1 and the other three files do not
    // blur the result.
    auto result = restore(c.strategy, std::vector<std::string>{"docs/a.txt"});
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->restored_files_count, c.restored);
    EXPECT_EQ(result->skipped_files_count, c.skipped);
    EXPECT_EQ(result->overwritten_files_count, c.overwritten);
    EXPECT_EQ(read_file(dest() / "docs/a.txt"), c.a_txt);
    const auto names = names_in(dest() / "docs");
    // Has to stop the case on failure, since names[1] is read next. It is the copy because "a.txt"
    // sorts before "a_restored": a dot comes before an underscore in ASCII.
    ASSERT_EQ(names.size(), c.copy_beside ? 2u : 1u);
    if (c.copy_beside) {
      EXPECT_TRUE(std::regex_match(names[1], beside)) << names[1];
      EXPECT_EQ(read_file(dest() / "docs" / names[1]), "alpha");
    }
  }
  // A second keep-both restore takes a new name (the next number within the same second).
  ASSERT_TRUE(restore("keep_both", std::vector<std::string>{"docs/a.txt"}));
  ASSERT_TRUE(restore("keep_both", std::vector<std::string>{"docs/a.txt"}));
  // The last case in the table left docs/a.txt and one copy; two more restores make four names.
  // Runs within one second share a time stamp, so without a number the second would collide.
  EXPECT_EQ(names_in(dest() / "docs").size(), 4u);

  // Unlike a snapshot id, the word is not trimmed, so " skip" is unknown. An empty word is refused
  // as well and does not fall back to a default.
  for (const std::string word : {"merge", " skip", ""}) {
    auto refused = restore(word);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Security validation failed: Unknown conflict resolution strategy '" + word +
                                             "'. Expected 'skip_existing', 'overwrite', or 'keep_both'.");
  }
}

TEST_F(BackupRestoreTest, OverwriteKeepsTheReplacedFilesModeAndOwner) {
  write_file(dest() / "docs/a.txt", "local");
  ASSERT_EQ(::chmod((dest() / "docs/a.txt").c_str(), 0750), 0);
  // Giving a file to another user needs root or the matching capability on Linux, so this test
  // fails at this line for an ordinary user.
  ASSERT_EQ(::chown((dest() / "docs/a.txt").c_str(), 65534, 65534), 0);
  // One target exists and the other does not, so a single run shows both rules: the replaced file
  // keeps its metadata and the new one gets the defaults. That is also why the overwritten count
  // is 1.
  auto result = restore("overwrite", std::vector<std::string>{"docs/a.txt", "docs/deep/b.txt"});
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->overwritten_files_count, 1u);
  EXPECT_EQ(read_file(dest() / "docs/a.txt"), "alpha");
  struct stat replaced {};
  ASSERT_EQ(::stat((dest() / "docs/a.txt").c_str(), &replaced), 0);
  // The mask 07777 includes the set-id and sticky bits, so an extra one of those would show as
  // well.
  EXPECT_EQ(replaced.st_mode & 07777, 0750u);
  EXPECT_EQ(replaced.st_uid, 65534u);
  EXPECT_EQ(replaced.st_gid, 65534u);
  // A new file is the restoring user's, with the mode new files get.
  struct stat fresh {};
  ASSERT_EQ(::stat((dest() / "docs/deep/b.txt").c_str(), &fresh), 0);
  // The mask can be read only by setting a new one, so it is set to 0 and put back at once. With a
  // mask of 022 the mode expected below is 0644; a temporary's tighter mode left on the file would
  // fail the check.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(fresh.st_mode & 07777, 0666u & ~mask);
  EXPECT_EQ(fresh.st_uid, ::geteuid());
}

TEST_F(BackupRestoreTest, StaleTemporariesAreRemovedFromTheFoldersRestoredInto) {
  const std::string stale = ".qrv-0123456789abcdef.part";
  const std::string fresh = ".qrv-fedcba9876543210.part";
  // The time is set after the write, because writing would bring it back to now. The lambda must
  // return nothing, since ASSERT leaves it with a plain return.
  const auto aged = [](const fs::path& path) {
    write_file(path, "left by a killed restore");
    // Two days back, 172,800 seconds, so the file counts as stale; the one written below with the
    // current time does not.
    const std::time_t then = std::time(nullptr) - 2 * 86400;
    const timespec times[2] = {{then, 0}, {then, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
  };
  aged(dest() / stale);
  aged(dest() / "docs" / stale);
  aged(dest() / "docs" / ".qrv-mine.part");  // not a name of ours
  aged(dest() / "untouched" / stale);        // no entry is restored there
  // The name has the form of a temporary, so its age alone protects it. Removing it would take the
  // file away from another restore that is still running.
  write_file(dest() / "docs" / fresh, "a restore still writing");

  // Has to exist before the restore starts, or the line about the removal would not be caught.
  qrv_test::LogCapture log("corvane::backup");
  auto result = restore();
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->restored_files_count, 4u);
  EXPECT_EQ(names_in(dest()), (std::vector<std::string>{"big.bin", "docs", "empty", "untouched"}));
  // The recent temporary and the name that does not fit the pattern survive, while the old one is
  // gone. In sorted order "f" puts the temporary ahead of ".qrv-mine.part".
  EXPECT_EQ(names_in(dest() / "docs"), (std::vector<std::string>{fresh, ".qrv-mine.part", "a.txt", "deep"}));
  EXPECT_EQ(names_in(dest() / "untouched"), std::vector<std::string>{stale});
  // One stale file in the destination itself and one in docs make 2, reported in a single line for
  // the whole run. The one in "untouched" is not counted.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Removed 2 stale temporary files from " + dest().native()});
  // A run that skips every entry still clears the folders it was asked to restore into.
  aged(dest() / "docs" / "deep" / stale);
  auto again = restore();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->skipped_files_count, 4u);
  EXPECT_EQ(names_in(dest() / "docs" / "deep"), std::vector<std::string>{"b.txt"});
  // One line from each run that removed something.
  EXPECT_EQ(log.lines().size(), 2u);
}

TEST_F(BackupRestoreTest, KeepBothNames) {
  const std::string t = "20250314_091502";
  // Number 1 adds nothing to the name, and from 2 on it is appended. The stamp goes before the
  // last dot, so "a.tar.gz" is split at ".gz", and a leading dot as in ".bashrc" starts no
  // extension. A stem that is not valid UTF-8 is replaced by "file", and such an extension is
  // dropped.
  const std::vector<std::tuple<std::string, std::uint64_t, std::string>> cases{
      {"report.pdf", 1, "report_restored_20250314_091502.pdf"},
      {"report.pdf", 2, "report_restored_20250314_091502_2.pdf"},
      {"photos", 1, "photos_restored_20250314_091502"},
      {".bashrc", 3, ".bashrc_restored_20250314_091502_3"},
      {"report.", 1, "report_restored_20250314_091502."},
      {"a.tar.gz", 1, "a.tar_restored_20250314_091502.gz"},
      {"\xff\xfe.txt", 1, "file_restored_20250314_091502.txt"},
      {"name.\xff", 1, "name_restored_20250314_091502"},
  };
  for (const auto& [name, n, expected] : cases) EXPECT_EQ(backup::keep_both_name(name, t, n), expected) << name;
}

TEST_F(BackupRestoreTest, SelectionIsExactAndOnlyAnEmptyListRestoresNothing) {
  // Selected names are compared exactly: another letter case, a backslash or the name of a folder
  // matches no entry. A name that matches nothing is passed over and does not make the restore
  // fail.
  const std::vector<std::pair<std::optional<std::vector<std::string>>, std::uint64_t>> cases{
      {std::nullopt, 4},
      {std::vector<std::string>{}, 0},
      {std::vector<std::string>{"docs/a.txt", "empty"}, 2},
      {std::vector<std::string>{"Docs/a.txt", "docs\\a.txt", "docs"}, 0},
  };
  for (const auto& [selected, restored] : cases) {
    fs::remove_all(dest());
    auto result = restore("skip_existing", selected);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->restored_files_count, restored);
    // Entries left out by the selection are not counted as skipped; that counter is for files
    // found at the target.
    EXPECT_EQ(result->skipped_files_count, 0u);
    EXPECT_TRUE(fs::is_directory(dest())) << "the destination is created even when nothing is selected";
  }
  fs::remove_all(dest());
  auto none = restore("skip_existing", std::vector<std::string>{});
  EXPECT_EQ(none->message, "Successfully restored 0 files (0 bytes)");
  EXPECT_TRUE(names_in(dest()).empty());
}

TEST_F(BackupRestoreTest, ForgedPathsWriteNothingOutside) {
  // The second path enters a folder before it climbs out, so looking at the start alone would miss
  // it. The last is a Windows path, which on Linux would be an ordinary file name, and it is
  // refused all the same.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"../escape.txt", "Security validation failed: Path traversal attempt '..' detected in archive entry "
                        "'../escape.txt'. Extraction aborted."},
      {"docs/../../escape.txt", "Security validation failed: Path traversal attempt '..' detected in archive entry "
                                "'docs/../../escape.txt'. Extraction aborted."},
      {"/tmp/escape.txt", "Security validation failed: Forbidden root or prefix detected in archive entry "
                          "'/tmp/escape.txt'. Extraction aborted."},
      {"C:\\escape.txt", "Security validation failed: Archive entry path 'C:\\escape.txt' is absolute. Extraction "
                         "rejected for security."},
  };
  for (const auto& [path, error] : cases) {
    SCOPED_TRACE(path);
    // The harmless entry comes first, so the run has already written something when it meets the
    // bad path.
    forge("evil", {"fine.txt", path});
    for (const std::string strategy : {"overwrite", "skip_existing"}) {
      auto restored = restore(strategy, std::nullopt, "evil");
      ASSERT_FALSE(restored);
      EXPECT_EQ(restored.error().message(), error);
    }
    auto analysed = analyze("evil");
    ASSERT_FALSE(analysed);
    // The analysis refuses the snapshot with the same text, so a forged path is reported before
    // anyone starts a restore.
    EXPECT_EQ(analysed.error().message(), error);
  }
  // The paths with ".." would have landed beside dest, where an extra name would show in this
  // list.
  EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"dest", "repo", "src"}));
  // A failed restore is not rolled back: what was written before the error remains, and a caller
  // has to expect a partly filled destination.
  EXPECT_EQ(names_in(dest()), (std::vector<std::string>{"fine.txt"})) << "entries before the refused one stay";
}

TEST_F(BackupRestoreTest, EntriesLandingOnOneTargetAreRefusedBeforeAnythingIsWritten) {
  // "a\b" and "a/b" (and "a/./b") all land on a/b: one would overwrite the other.
  for (const std::string twin : {"docs\\a.txt", "docs/./a.txt", "docs//a.txt"}) {
    SCOPED_TRACE(twin);
    // Both entries are copies of stored ones with new paths; only the place where they would land
    // is at odds.
    forge("twins", {"docs/a.txt", twin});
    auto restored = restore("overwrite", std::nullopt, "twins");
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().message(), "Validation error: Two snapshot entries would be restored to the same path: "
                                          "'docs/a.txt' and '" + twin + "'");
    // The targets are compared before the destination folder is even made, unlike the path check
    // in the test above, which stops a run halfway.
    EXPECT_FALSE(fs::exists(dest()));
    // Selecting only one of them restores it.
    auto one = restore("overwrite", std::vector<std::string>{"docs/a.txt"}, "twins");
    // Only the selected entries are compared with each other, so a snapshot with such a pair can
    // still be restored one entry at a time.
    ASSERT_TRUE(one) << one.error().message();
    EXPECT_EQ(one->restored_files_count, 1u);
    // The next round checks again that the destination was not created, so it has to be gone.
    fs::remove_all(dest());
  }
}

TEST_F(BackupRestoreTest, LinksInTheDestinationAreNeverFollowed) {
  const fs::path outside = dir_ / "outside";
  write_file(outside / "victim.txt", "precious");
  fs::create_directories(dest());
  // This link stands above two of the entries, docs/a.txt and docs/deep/b.txt; the other two links
  // cover the remaining two. So each entry of the snapshot meets a link.
  fs::create_directory_symlink(outside, dest() / "docs");       // a folder link at a parent
  fs::create_symlink(outside / "victim.txt", dest() / "empty");  // a link at the target
  fs::create_symlink(outside / "planted.txt", dest() / "big.bin");  // a dangling link at the target

  auto analysed = analyze();
  ASSERT_TRUE(analysed);
  for (const auto& item : analysed->items) {
    // None of the four may come out as new or identical. The dangling link leads to nothing, but
    // its name is taken, so calling the file new would be wrong. The size is missing because no
    // link is followed to find one.
    EXPECT_EQ(item.conflict_type, RestoreConflictType::ConflictModified) << item.relative_path;
    EXPECT_FALSE(item.target_size) << item.relative_path;
  }

  // Skip: the links count as existing files; nothing is written through them.
  auto skipped = restore("skip_existing", std::vector<std::string>{"empty", "big.bin"});
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->skipped_files_count, 2u);
  // Overwrite replaces the links themselves.
  auto replaced = restore("overwrite", std::vector<std::string>{"empty", "big.bin"});
  ASSERT_TRUE(replaced) << replaced.error().message();
  EXPECT_EQ(replaced->overwritten_files_count, 2u);
  // The link was replaced by a regular file, and its old target is checked at the end.
  EXPECT_FALSE(fs::is_symlink(dest() / "empty"));
  EXPECT_EQ(read_file(dest() / "big.bin"), read_file(src() / "big.bin"));
  // A link at a parent folder stops the restore.
  auto through = restore("overwrite", std::vector<std::string>{"docs/a.txt"});
  ASSERT_FALSE(through);
  // The link does lead to a folder, yet the error is "Not a directory": the link itself is
  // examined, not what it points to. Even "overwrite" does not replace a link above the target.
  EXPECT_EQ(through.error().message(),
            "I/O error: Failed to create directory " + (dest() / "docs").native() + ": Not a directory (os error 20)");
  EXPECT_EQ(read_file(outside / "victim.txt"), "precious");
  // planted.txt must not appear: writing through the dangling link would have created it.
  EXPECT_EQ(names_in(outside), (std::vector<std::string>{"victim.txt"}));
}

TEST_F(BackupRestoreTest, FolderAtTheTargetByStrategy) {
  // Makes a folder whose name is that of a file in the snapshot.
  fs::create_directories(dest() / "docs/a.txt");
  auto skip = restore("skip", std::vector<std::string>{"docs/a.txt"});
  ASSERT_TRUE(skip);
  EXPECT_EQ(skip->skipped_files_count, 1u);
  // Keep-both needs a free name beside the target, so it works whatever kind of thing occupies the
  // original name.
  auto both = restore("keep_both", std::vector<std::string>{"docs/a.txt"});
  ASSERT_TRUE(both) << both.error().message();
  EXPECT_EQ(both->restored_files_count, 1u);
  // Replacing a folder would delete what is in it, so overwrite fails the run here and does not
  // fall back to skipping.
  auto over = restore("overwrite");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(),
            "Security validation failed: Cannot overwrite 'docs/a.txt': a directory occupies that path.");
}

TEST_F(BackupRestoreTest, DamagedOrMissingBlobStopsBeforeTheTargetIsTouched) {
  const fs::path blob = blob_of("docs/a.txt");
  // A blob's file name is its full hash, which the two messages below quote.
  const std::string hash = blob.filename().native();
  // Changes one letter and keeps the 5 bytes, so a comparison of sizes would not notice.
  write_file(blob, "alphA");
  write_file(dest() / "docs/a.txt", "local");
  auto damaged = restore("overwrite", std::vector<std::string>{"docs/a.txt"});
  ASSERT_FALSE(damaged);
  // The text goes on with the hash that was found, so only its beginning is compared.
  EXPECT_TRUE(damaged.error().message().starts_with("Authentication or cryptographic verification failed: Blob corruption detected for file "
                                                    "'docs/a.txt': expected hash " + hash + ", got "))
      << damaged.error().message();
  // The content is checked before it takes the target's place; a check made afterwards would
  // already have lost "local".
  EXPECT_EQ(read_file(dest() / "docs/a.txt"), "local");
  EXPECT_EQ(names_in(dest() / "docs"), (std::vector<std::string>{"a.txt"})) << "no temporary file is left";

  fs::remove(blob);
  auto missing = restore("overwrite", std::vector<std::string>{"docs/a.txt"});
  ASSERT_FALSE(missing);
  // A missing blob is an error of its own kind and stops the run, again with the local file left
  // as it was.
  EXPECT_EQ(missing.error().message(), "Resource not found: Content blob not found in repository: " + hash);
  EXPECT_EQ(read_file(dest() / "docs/a.txt"), "local");
}

TEST_F(BackupRestoreTest, DestinationChecksAndTheirOrder) {
  const std::string inside = "Security validation failed: Restoring directly inside the backup repository directory is "
                             "forbidden.";
  const std::string required = "Security validation failed: Restore destination path is required.";
  struct Case {
    std::string repository, snapshot, destination, restore_error, analysis_error;
  };
  // The last two rows have two faults each and so fix the order of the checks. With "../x" and no
  // destination, restore complains about the destination and the analysis about the id. With an
  // empty repository path, restore reports the destination as inside, since an empty base contains
  // every path, while the analysis looks for the snapshot first and does not find it.
  const std::vector<Case> cases{
      {repo().native(), id_, repo().native(), inside, inside},
      {repo().native(), id_, (repo() / "snapshots/new/deeper").native(), inside, inside},
      {repo().native(), id_, "", required, required},
      {repo().native(), "../x", "", required,
       "Security validation failed: Invalid snapshot ID '../x'. Expected a UUID such as 3f2b6c1e-...-..."},
      {"", id_, dest().native(), inside, "Resource not found: Snapshot not found: " + id_},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.repository + " | " + c.snapshot + " | " + c.destination);
    // The strategy is unknown in each row, yet no message mentions it: the destination is checked
    // before the strategy is read.
    auto restored = backup::restore_backup_job({c.repository, c.snapshot, c.destination, "merge", std::nullopt});
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().message(), c.restore_error);
    auto analysed = backup::analyze_restore_conflicts_job(c.repository, c.snapshot, c.destination);
    ASSERT_FALSE(analysed);
    EXPECT_EQ(analysed.error().message(), c.analysis_error);
  }
  // A refused destination must not leave folders behind in the repository.
  EXPECT_FALSE(fs::exists(repo() / "snapshots/new"));
  // A sibling whose name only begins like the repository's, or differs in letter case, is outside.
  EXPECT_TRUE(backup::validate_restore_destination(repo(), (dir_ / "repo2").native()));
  EXPECT_TRUE(backup::validate_restore_destination(repo(), (dir_ / "Repo").native()));
}

// A destination with ".." below a folder that does not exist yet is compared where it leads:
// "OTHER/newdir/../../repo" is the repository, and an overwrite once replaced its config.json.
TEST_F(BackupRestoreTest, DestinationsAreComparedWhereTheyLead) {
  const std::string inside = "Security validation failed: Restoring directly inside the backup repository directory is "
                             "forbidden.";
  // "other" exists and "newdir" does not, so the first two paths below cannot be resolved by the
  // file system alone; their ".." parts have to be worked out past the missing folder.
  fs::create_directories(dir_ / "other");
  // Kept for comparison at the end, because an overwrite that got through could replace this file.
  const std::string config = read_file(repo() / "config.json");
  for (const std::string destination : {(dir_ / "other").native() + "/newdir/../../repo",
                                        (dir_ / "other").native() + "/newdir/../../repo/snapshots/x",
                                        (dir_ / "other").native() + "/../repo/."}) {
    SCOPED_TRACE(destination);
    auto restored = backup::restore_backup_job({repo().native(), id_, destination, "overwrite", std::nullopt});
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().message(), inside);
    auto analysed = backup::analyze_restore_conflicts_job(repo(), id_, destination);
    ASSERT_FALSE(analysed);
    EXPECT_EQ(analysed.error().message(), inside);
    // Creating the destination before comparing it would leave this folder behind even though the
    // call was refused.
    EXPECT_FALSE(fs::exists(dir_ / "other/newdir"));
    EXPECT_FALSE(fs::exists(repo() / "snapshots/x"));
  }
  EXPECT_EQ(read_file(repo() / "config.json"), config);

  // A ".." that leads elsewhere restores there and makes no folder on the way.
  auto elsewhere = backup::restore_backup_job(
      {repo().native(), id_, (dir_ / "other").native() + "/newdir/../restored", "skip_existing", std::nullopt});
  ASSERT_TRUE(elsewhere) << elsewhere.error().message();
  EXPECT_EQ(read_file(dir_ / "other/restored/docs/a.txt"), "alpha");
  // The path leads to other/restored, so newdir is named on the way but not needed.
  EXPECT_FALSE(fs::exists(dir_ / "other/newdir"));

  // The repository seen through a bind mount is still the repository.
  auto view = qrv_test::TestMount::bind(repo(), dir_ / "view");
  // Mounting needs rights that a test run may lack. The checks above have run by then, so just the
  // rest is skipped. errno is read here before another call can change it.
  if (!view.ok()) GTEST_SKIP() << "bind mounts are refused here: " << std::strerror(errno);
  // The mount gives the repository a second path without any link to resolve, so comparing
  // resolved names would take it for a different folder.
  auto through_view = backup::restore_backup_job({repo().native(), id_, (dir_ / "view").native(), "overwrite", std::nullopt});
  ASSERT_FALSE(through_view);
  EXPECT_EQ(through_view.error().message(), inside);
}

// Restoring into a folder that holds the repository never writes into the repository, even for
// a snapshot whose entries name its files.
TEST_F(BackupRestoreTest, ARestoreIntoTheRepositorysParentLeavesTheRepositoryAlone) {
  // Seen from the folder that is backed up, this file is repo/config.json. Restored into the
  // repository's parent, that is exactly where the real config lies.
  write_file(dir_ / "forged/repo/config.json", "not a configuration");
  write_file(dir_ / "forged/kept.txt", "kept");
  auto made = backup::create_backup_job({repo().native(), (dir_ / "forged").native(), "names the repository"});
  ASSERT_TRUE(made) << made.error().message();
  const std::string config = read_file(repo() / "config.json");
  // The parent is not inside the repository, so the destination as such is acceptable; it is the
  // entry repo/config.json that brings the refusal.
  auto restored = backup::restore_backup_job({repo().native(), made->snapshot_id, dir_.path().native(), "overwrite", std::nullopt});
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().message(),
            "Security validation failed: Restoring directly inside the backup repository directory is forbidden.");
  // The message alone would not prove this: the file has to be unchanged under the overwrite
  // strategy as well.
  EXPECT_EQ(read_file(repo() / "config.json"), config);
}

TEST_F(BackupRestoreTest, AnalysisVerdicts) {
  write_file(dest() / "docs/a.txt", "alpha");          // identical
  write_file(dest() / "docs/deep/b.txt", "bravo BRAVO");  // same size, other bytes
  write_file(dest() / "big.bin", "short");             // other size: not read
  fs::create_directories(dest() / "empty");            // a folder
  // The id is trimmed here too, and the report gives it back without the blanks.
  auto report = analyze(" " + id_ + " ");
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->snapshot_id, id_);
  EXPECT_EQ(report->target_dir, dest().native());
  EXPECT_EQ(report->total_files, 4u);
  // Looking items up by path keeps the test independent of the order in which the report lists
  // them.
  std::map<std::string, backup::RestoreConflictItem> by_path;
  for (const auto& item : report->items) by_path[item.relative_path] = item;
  using Item = backup::RestoreConflictItem;
  // The two numbers are the size in the snapshot and then the size found at the target.
  EXPECT_EQ(by_path["docs/a.txt"], (Item{"docs/a.txt", RestoreConflictType::Identical, 5, 5}));
  // Both sizes are 11, so the verdict depends on the content and not on the size.
  EXPECT_EQ(by_path["docs/deep/b.txt"], (Item{"docs/deep/b.txt", RestoreConflictType::ConflictModified, 11, 11}));
  EXPECT_EQ(by_path["big.bin"], (Item{"big.bin", RestoreConflictType::ConflictModified, 300 * 1024 + 4, 5}));
  // A folder has no file size to report, so the value is left out; 0 would look like a match with
  // the empty file.
  EXPECT_EQ(by_path["empty"], (Item{"empty", RestoreConflictType::ConflictModified, 0, std::nullopt}));
  EXPECT_EQ(report->identical_files_count, 1u);
  EXPECT_EQ(report->conflict_files_count, 3u);
  EXPECT_EQ(report->new_files_count, 0u);

  // Removes the targets of two entries, so those turn into new files while big.bin and empty
  // remain conflicts.
  fs::remove_all(dest() / "docs");
  report = analyze();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->new_files_count, 2u);
  for (const auto& item : report->items) {
    if (item.conflict_type == RestoreConflictType::NewFile) {
      EXPECT_FALSE(item.target_size);
    }
  }
}

}  // namespace
