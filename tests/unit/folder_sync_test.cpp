// Folder sync on temporary trees: plans checked against rsync's own view of the same trees
// (`rsync -a --checksum --dry-run --itemize-changes`, with --delete for mirror), executions
// that rsync then finds nothing left to do for (mode and time carried), and the runs that must
// not change anything outside the target: links in the target, nested folders, unsafe relative
// paths, a read-only target and a copy that fails half-way.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "core/productivity/folder_sync.h"
#include "core/util/time.h"
#include "platform/process/process.h"
#include "tests/unit/test_support.h"
#include "tests/helpers/test_mount.h"

namespace {

namespace fs = std::filesystem;
namespace productivity = corvane::productivity;
using productivity::SyncItemAction;

// Stamps access and modification time alike. AT_SYMLINK_NOFOLLOW makes it set the time of a link
// itself and not of the file it points to. ASSERT_EQ returns only from this helper, so a failure
// is recorded but the calling test goes on.
void set_mtime(const fs::path& path, std::time_t seconds, long nanoseconds = 0) {
  const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// rsync's changes of the two trees as (kind, path): kind "new" or "changed" for a file it
// would send, "delete" for a file it would remove. Folder lines and lines that change only
// times or attributes are left out.
std::set<std::pair<std::string, std::string>> rsync_changes(const fs::path& source, const fs::path& target,
                                                            bool mirror) {
  // With --checksum rsync decides by contents, not by size and time, so a file whose time alone
  // differs does not count as changed. --dry-run keeps the trees as they are, so the plan and
  // rsync judge the same state.
  std::vector<std::string> argv{"rsync", "-a", "--checksum", "--dry-run", "--itemize-changes"};
  if (mirror) argv.push_back("--delete");
  // The trailing slash makes rsync compare what is in the folder. Without it rsync would look for
  // a folder "src" inside the target and report every file as new.
  argv.push_back(source.string() + "/");
  argv.push_back(target.string() + "/");
  const auto run = corvane::platform::process::run(argv);
  EXPECT_TRUE(run.started && run.exit_code == 0) << run.error << run.stderr_text;
  std::set<std::pair<std::string, std::string>> out;
  std::istringstream lines(run.stdout_text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("*deleting ")) {
      // rsync pads "*deleting" with spaces to the width of its flag column, so the path starts at
      // the first character after the padding.
      const std::string path = line.substr(line.find_first_not_of(' ', std::strlen("*deleting ")));
      // rsync ends a folder's path with a slash. Folders are dropped because the plan is compared
      // by files only.
      if (!path.ends_with('/')) out.insert({"delete", path});
      continue;
    }
    // A usable line is 11 flag characters, one space and at least one character of a name, so 13
    // is the shortest. The second character is the kind of entry, "f" for a regular file.
    if (line.size() < 13 || line[1] != 'f') continue;  // folders, links and the summary
    const std::string flags = line.substr(0, 11);
    const std::string path = line.substr(12);
    // Nine plus signs after the first two characters mark a file that the target does not have at
    // all.
    if (flags.substr(2, 9) == "+++++++++") {
      out.insert({"new", path});
    } else if (flags[2] == 'c' || flags[3] == 's') {
      // Flag 2 is "c" when the contents differ and flag 3 is "s" when the size does. A line such
      // as ".f..t...... touched.txt" has dots in both places, so it falls through and is left out.
      out.insert({"changed", path});
    }
  }
  return out;
}

// Puts a plan into the same (kind, path) form as rsync_changes so the two sets compare directly,
// whatever order the items came in. Identical files are left out. Deletions count only for mirror,
// because the plan lists them without knowing which mode will run it.
std::set<std::pair<std::string, std::string>> plan_changes(const productivity::SyncPlan& plan, bool mirror) {
  std::set<std::pair<std::string, std::string>> out;
  for (const auto& item : plan.items) {
    if (item.action == SyncItemAction::CopySourceToTarget) out.insert({"new", item.relative_path});
    if (item.action == SyncItemAction::OverwriteTarget) out.insert({"changed", item.relative_path});
    if (item.action == SyncItemAction::DeleteFromTarget && mirror) out.insert({"delete", item.relative_path});
  }
  return out;
}

bool have_rsync() { return corvane::platform::process::run({"rsync", "--version"}).exit_code == 0; }

// googletest builds a new fixture object for each test, so each test gets its own temporary
// folder. Neither src() nor dst() exists until a test puts something there, which lets a test
// start with a missing target.
class FolderSync : public ::testing::Test {
 protected:
  fs::path src() const { return dir_.path() / "src"; }
  fs::path dst() const { return dir_.path() / "dst"; }
  // The time is set after the write, since writing would move it to now. Two calls with the
  // default time and equally long contents give files that match by size and time, which many
  // tests below rely on.
  void put(const fs::path& path, const std::string& bytes, std::time_t mtime = 1700000000) {
    qrv_test::write_file(path, bytes);
    set_mtime(path, mtime);
  }
  // A source and target that differ in every way a plan tells apart.
  void make_trees() {
    // Seven files end up on each side. In the source, two are new, two differ and three have equal
    // bytes; the target adds two that the source does not have. The counts expected from the plan
    // follow from this, so a file added here changes them.
    put(src() / "same.txt", "identical");
    put(dst() / "same.txt", "identical");
    put(src() / "new.txt", "only in the source");
    put(src() / "deep/er/new.bin", std::string(200000, 'q'));
    put(src() / "grown.txt", "longer than before");
    put(dst() / "grown.txt", "short");
    // Both versions are nine bytes long, so the size cannot tell them apart; the different times
    // are what gives the plan a reason to look closer.
    put(src() / "edited.txt", "version 2", 1700000100);
    put(dst() / "edited.txt", "version 1", 1700000000);
    put(src() / "touched.txt", "same bytes", 1700000200);  // only the time differs
    put(dst() / "touched.txt", "same bytes", 1700000000);
    put(src() / "sub/kept.txt", "sub file");
    put(dst() / "sub/kept.txt", "sub file");
    put(dst() / "stale.txt", "only in the target");
    put(dst() / "old/stale2.txt", "only in the target too");
    // One empty folder on each side. Plans hold files only, so the first is not created in the
    // target and the second is not removed, even by mirror.
    fs::create_directories(src() / "empty-folder");
    fs::create_directories(dst() / "empty-in-target");
    ::chmod((src() / "new.txt").c_str(), 0640);
  }
  qrv_test::TempDir dir_;
};

// Runs the whole cycle once per mode: build the trees, compare the plan with rsync's dry run,
// execute, then ask rsync and a second plan what is left. The comparison must come before the
// execution, which changes the target.
TEST_F(FolderSync, PlansAgreeWithRsyncAndExecutionsLeaveItNothingToDo) {
  if (!have_rsync()) GTEST_SKIP() << "rsync is not installed (scripts/setup installs it)";
  for (const bool mirror : {false, true}) {
    SCOPED_TRACE(mirror ? "mirror" : "update");
    // The previous pass has already brought the target in line, so both trees are rebuilt from
    // nothing for each mode.
    fs::remove_all(src());
    fs::remove_all(dst());
    make_trees();
    auto plan = productivity::create_sync_plan_job(src().string(), dst().string());
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(plan_changes(*plan, mirror), rsync_changes(src(), dst(), mirror));
    EXPECT_EQ(plan->total_files_source, 7u);
    EXPECT_EQ(plan->total_files_target, 7u);
    EXPECT_EQ(plan->copy_count, 2u);
    EXPECT_EQ(plan->overwrite_count, 2u);
    // The three are same.txt, sub/kept.txt and touched.txt. The last has another time but equal
    // bytes, so a differing time alone does not lead to an overwrite.
    EXPECT_EQ(plan->skip_count, 3u);
    EXPECT_EQ(plan->delete_count, 2u);
    // Source-side items first, then the deletions.
    EXPECT_EQ(plan->items.back().action, SyncItemAction::DeleteFromTarget);
    EXPECT_EQ(plan->items.front().action, SyncItemAction::CopySourceToTarget);
    // Items follow path order, and "deep/er/new.bin" sorts before "edited.txt", "grown.txt" and
    // the rest.
    EXPECT_EQ(plan->items.front().relative_path, "deep/er/new.bin");
    // This is 1700000000 in UTC. A time on a whole second is written without a fraction; the next
    // test shows the form with nanoseconds.
    EXPECT_EQ(plan->items.front().source_mtime, "2023-11-14T22:13:20+00:00");
    // A plain copy has nothing in the target to describe, so the target size is unset and not
    // zero.
    EXPECT_FALSE(plan->items.front().target_size.has_value());

    auto result = productivity::execute_folder_sync_job(*plan, mirror ? "mirror" : "update");
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->message, mirror ? "Sync executed (mirror): 2 copied, 2 updated, 2 deleted"
                                      : "Sync executed (update): 2 copied, 2 updated, 0 deleted");
    // The sum is new.txt (18 bytes), deep/er/new.bin (200000), grown.txt (18) and edited.txt (9),
    // or 200045. Skipped and deleted files add nothing, so the number is the same in both modes.
    EXPECT_EQ(result->total_bytes_transferred, 18u + 200000u + 18u + 9u);
    // Nothing left for rsync, not even a time or a mode (folders aside), but the time of the
    // file whose bytes were found equal: a plan leaves identical files alone.
    std::vector<std::string> argv{"rsync", "-a", "--checksum", "--dry-run", "--itemize-changes"};
    if (mirror) argv.push_back("--delete");
    argv.push_back(src().string() + "/");
    argv.push_back(dst().string() + "/");
    std::istringstream lines(corvane::platform::process::run(argv).stdout_text);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("*deleting ") && !line.ends_with('/')) ADD_FAILURE() << line;
      // Any itemized file line is a failure here, even one for a mode or time alone, so this also
      // checks that the 0640 of new.txt was carried over. The one line let through must match
      // exactly: a second flag on touched.txt would fail.
      if (line.size() > 12 && line[1] == 'f' && line != ".f..t...... touched.txt") ADD_FAILURE() << line;
    }
    EXPECT_EQ(fs::exists(dst() / "stale.txt"), !mirror);
    EXPECT_TRUE(fs::exists(dst() / "empty-in-target"));
    EXPECT_FALSE(fs::exists(dst() / "empty-folder"));
    // The next plan finds every file identical by size and time alone.
    auto next = productivity::create_sync_plan_job(src().string(), dst().string());
    ASSERT_TRUE(next);
    EXPECT_EQ(next->skip_count, 7u);
    // An update run leaves stale.txt and old/stale2.txt in place, so the next plan lists them for
    // deletion again; after mirror they are gone.
    EXPECT_EQ(next->delete_count, mirror ? 0u : 2u);
  }
}

// Contents are not read when size and time agree. The two files hold different bytes of equal
// length with the same time to the nanosecond, and the plan must still call them identical.
TEST_F(FolderSync, EqualSizeAndTimeAreTrustedAndAMissingTargetIsMade) {
  put(src() / "a.txt", "AAAA", 1700000000);
  put(dst() / "a.txt", "BBBB", 1700000000);
  // put() sets whole seconds only, so the nanoseconds are added afterwards, the same on both
  // sides.
  set_mtime(src() / "a.txt", 1700000000, 123456789);
  set_mtime(dst() / "a.txt", 1700000000, 123456789);
  auto plan = productivity::create_sync_plan_job(src().string(), dst().string());
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->items.size(), 1u);
  EXPECT_EQ(plan->items[0].action, SyncItemAction::SkipIdentical);
  EXPECT_EQ(plan->items[0].source_mtime, "2023-11-14T22:13:20.123456789+00:00");

  // Neither "new" nor "new/target" exists. Planning accepts that as an empty target, and it is the
  // execution that creates both levels.
  const fs::path fresh = dir_.path() / "new/target";
  auto copies = productivity::create_sync_plan_job(src().string(), fresh.string());
  ASSERT_TRUE(copies);
  EXPECT_EQ(copies->total_files_target, 0u);
  EXPECT_EQ(copies->copy_count, 1u);
  auto emptied = *copies;
  // Only the items are cleared; copy_count still says 1. The message reports 0 copied, so it comes
  // from the work done and not from the plan's counters. The target folder is created even with
  // nothing to copy.
  emptied.items.clear();
  auto result = productivity::execute_folder_sync_job(emptied, "update");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->message, "Sync executed (update): 0 copied, 0 updated, 0 deleted");
  EXPECT_TRUE(fs::is_directory(fresh));
  EXPECT_EQ(productivity::create_sync_plan_job((dir_.path() / "none").string(), fresh.string()).error().message(),
            "Resource not found: Source directory not found: " + (dir_.path() / "none").string());
}

// The target holds three links that lead to "outside": one only it has, one in place of a source
// file and one in place of a source folder. Following any of them would write to or delete from
// "outside", so its files are checked after the runs.
TEST_F(FolderSync, LinksInTheTargetAreReplacedOrRemovedNeverFollowed) {
  const fs::path outside = dir_.path() / "outside";
  put(outside / "precious.txt", "must survive");
  put(outside / "file.txt", "outside file");
  put(src() / "file.txt", "from the source", 1700000300);
  put(src() / "real/a.txt", "a");
  fs::create_directories(dst());
  fs::create_symlink(outside, dst() / "linked-folder");  // target-only: deleted in mirror
  fs::create_symlink(outside / "file.txt", dst() / "file.txt");
  fs::create_symlink(outside, dst() / "real");  // where the source has a folder

  auto plan = productivity::create_sync_plan_job(src().string(), dst().string());
  ASSERT_TRUE(plan) << plan.error().message();
  std::map<std::string, SyncItemAction> actions;
  for (const auto& item : plan->items) actions[item.relative_path] = item.action;
  // The walk treats each link in the target as an entry of its own. The link "real" is therefore
  // listed for deletion while "real/a.txt" is listed as a copy, because nothing behind the link is
  // counted as present.
  EXPECT_EQ(actions, (std::map<std::string, SyncItemAction>{{"file.txt", SyncItemAction::OverwriteTarget},
                                                            {"real/a.txt", SyncItemAction::CopySourceToTarget},
                                                            {"linked-folder", SyncItemAction::DeleteFromTarget},
                                                            {"real", SyncItemAction::DeleteFromTarget}}));

  // The copy below the link "real" is refused; what came before it stays done.
  auto stopped = productivity::execute_folder_sync_job(*plan, "mirror");
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(),
            "I/O error: Failed to create folder '" + (dst() / "real").string() + "': Not a directory (os error 20)");
  // symlink_status looks at the entry without following it. A plain is_regular_file would also be
  // true for a link to a regular file and would not show that the link was replaced.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dst() / "file.txt")));
  EXPECT_EQ(qrv_test::read_file(dst() / "file.txt"), "from the source");
  EXPECT_EQ(qrv_test::read_file(outside / "file.txt"), "outside file");
  EXPECT_FALSE(fs::exists(outside / "a.txt"));

  // Deletions through a linked folder are passed over; the links themselves go.
  auto removal = *plan;
  // A hand-made item for a file behind the link, 12 bytes long like "must survive". The planner
  // does not produce such a path, but an execution can be handed one.
  removal.items = {
      {"linked-folder/precious.txt", std::nullopt, 12, std::nullopt, "t", SyncItemAction::DeleteFromTarget}};
  for (const auto& item : plan->items)
    if (item.action == SyncItemAction::DeleteFromTarget) removal.items.push_back(item);
  auto removed = productivity::execute_folder_sync_job(removal, "mirror");
  ASSERT_TRUE(removed) << removed.error().message();
  // Three deletions are handed in and two are counted: the links "linked-folder" and "real". The
  // file behind the link is passed over without ending the run.
  EXPECT_EQ(removed->files_deleted, 2u);
  EXPECT_EQ(qrv_test::read_file(outside / "precious.txt"), "must survive");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dst() / "linked-folder")));

  // With the link gone, the folder is made for real.
  auto again = productivity::create_sync_plan_job(src().string(), dst().string());
  ASSERT_TRUE(again);
  ASSERT_TRUE(productivity::execute_folder_sync_job(*again, "mirror"));
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(dst() / "real")));
  EXPECT_EQ(qrv_test::read_file(dst() / "real/a.txt"), "a");
  // "outside" still has exactly its two files, so nothing was added through "real" or removed
  // through "linked-folder".
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 2);
}

// In the source, links to folders are walked as folders. The links here cover a loop to the root,
// a second name for a folder, a way into the target and a link that points nowhere; the last must
// not make the plan fail.
TEST_F(FolderSync, SourceLinksAreFollowedAndLoopsEnteredOnce) {
  put(src() / "a/file.txt", "f");
  fs::create_symlink(src(), src() / "a/loop");       // back to the root
  fs::create_symlink(src() / "a", src() / "alias");  // a second way into a
  fs::create_symlink(dst(), src() / "to-target");    // the target itself is never entered
  fs::create_symlink(dir_.path() / "gone", src() / "dangling");
  put(dst() / "t.txt", "t");
  auto plan = productivity::create_sync_plan_job(src().string(), dst().string());
  ASSERT_TRUE(plan) << plan.error().message();
  std::set<std::string> paths;
  for (const auto& item : plan->items)
    if (item.action != SyncItemAction::DeleteFromTarget) paths.insert(item.relative_path);
  // The same file appears under "a" and under "alias", but no path runs through "loop". A folder
  // may thus be reached by two names, but is not entered again from below itself.
  EXPECT_EQ(paths, (std::set<std::string>{"a/file.txt", "alias/file.txt"}));
}

TEST_F(FolderSync, NestedFoldersAndUnsafePathsChangeNothing) {
  put(src() / "inner/f.txt", "f");
  fs::create_directories(dst());
  fs::create_symlink(src() / "inner", dir_.path() / "via-link");
  const std::string nested =
      "Validation error: Source and target folders must be different and neither inside the other: ";
  // The pairs cover equal folders, nesting both ways, a target that does not exist yet, one that
  // reaches into the source through a link, and the same folder with a trailing slash. Comparing
  // the texts alone would miss the link.
  const struct {
    fs::path source, target;
  } pairs[] = {{src(), src()},
               {src(), src() / "inner"},
               {src() / "inner", src()},
               {src(), src() / "new/deeper"},
               {src(), dir_.path() / "via-link"},
               {src(), src().string() + "/"}};
  for (const auto& p : pairs) {
    auto plan = productivity::create_sync_plan_job(p.source.string(), p.target.string());
    ASSERT_FALSE(plan) << p.target;
    // The message quotes both folders as they were given, with the trailing slash or the link's
    // own path, not the resolved folder.
    EXPECT_EQ(plan.error().message(), nested + "'" + p.source.string() + "' and '" + p.target.string() + "'");
  }
  auto plan = productivity::create_sync_plan_job(src().string(), dst().string());
  ASSERT_TRUE(plan);
  auto inward = *plan;
  // The execution checks the folders again by itself, since the plan's fields can be altered
  // between planning and running.
  inward.target_dir = (src() / "inner").string();
  EXPECT_EQ(productivity::execute_folder_sync_job(inward, "mirror").error().message(),
            nested + "'" + src().string() + "' and '" + inward.target_dir + "'");

  // Paths must already be in plain form: "./f.txt" and "inner/./f.txt" stay inside the target and
  // are refused all the same, as is an empty path. The NUL example needs its length of 6, because
  // a string built from the bare literal would end after "f".
  for (const std::string& bad : std::vector<std::string>{"../escape.txt", "/etc/passwd", "a/../../x", "./f.txt", "",
                                                         "inner/./f.txt", std::string("f\0.txt", 6)}) {
    auto edited = *plan;
    // The refused item is put after the plan's good one, inner/f.txt. The target is still empty at
    // the end of the test, so all paths have to be checked before the first copy or folder is
    // made.
    edited.items.push_back({bad, 1, std::nullopt, "t", std::nullopt, SyncItemAction::CopySourceToTarget});
    auto refused = productivity::execute_folder_sync_job(edited, "mirror");
    ASSERT_FALSE(refused) << bad;
    // A NUL is shown escaped, never echoed raw.
    std::string shown = bad;
    if (const auto nul = shown.find('\0'); nul != std::string::npos) shown.replace(nul, 1, "\\0");
    EXPECT_EQ(refused.error().message(), "Path traversal detected: " + shown);
  }
  // A NUL in a folder text is refused by name, shown escaped.
  const std::string nul_folder = src().string() + std::string("\0x", 2);
  EXPECT_EQ(productivity::create_sync_plan_job(nul_folder, dst().string()).error().message(),
            "I/O error: Failed to read source folder '" + src().string() + "\\0x': Invalid argument (os error 22)");
  auto nul_target = *plan;
  nul_target.target_dir = dst().string() + std::string("\0", 1);
  EXPECT_EQ(productivity::execute_folder_sync_job(nul_target, "mirror").error().message(),
            "I/O error: Failed to read target folder '" + dst().string() + "\\0': Invalid argument (os error 22)");
  EXPECT_TRUE(fs::is_empty(dst()));
}

TEST_F(FolderSync, AFailedCopyEndsTheRunAndKeepsTheOldVersion) {
  put(src() / "1.txt", "one");
  put(src() / "2.txt", "two");
  put(src() / "3.txt", "three");
  put(src() / "4.txt", "four");
  put(dst() / "3.txt", "old three");
  auto plan = productivity::create_sync_plan_job(src().string(), dst().string());
  ASSERT_TRUE(plan);
  // The plan still lists 3.txt as an overwrite, so the run gets through 1.txt and 2.txt and fails
  // at the third of four items.
  fs::remove(src() / "3.txt");  // gone from the source before the run
  auto failed = productivity::execute_folder_sync_job(*plan, "update");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "I/O error: Failed to copy '" + (src() / "3.txt").string() + "' to '" +
                                          (dst() / "3.txt").string() + "': No such file or directory (os error 2)");
  EXPECT_EQ(qrv_test::read_file(dst() / "1.txt"), "one");
  EXPECT_EQ(qrv_test::read_file(dst() / "2.txt"), "two");
  EXPECT_EQ(qrv_test::read_file(dst() / "3.txt"), "old three");
  // The run stops at the first copy that fails, so 4.txt is not tried. The two copies before it
  // still appear under their final names.
  EXPECT_FALSE(fs::exists(dst() / "4.txt"));
}

TEST_F(FolderSync, AReadOnlyOrFullTargetIsReportedAndLosesNothing) {
  put(src() / "a.txt", "new a", 1700000100);
  put(src() / "big.bin", std::string(256 * 1024, 'b'));
  // Written to the backing folder before the read-only view of it is mounted, since nothing can be
  // put through the view itself. Both versions are five bytes, so the plan tells them apart by
  // time and then contents.
  put(dir_.path() / "ro-backing/a.txt", "old a");
  {
    // The block ends the life of the view before the second half begins. A refused mount skips the
    // whole test, as GTEST_SKIP returns from it.
    auto view = qrv_test::TestMount::bind(dir_.path() / "ro-backing", dir_.path() / "ro", true);
    if (!view.ok()) GTEST_SKIP() << "bind mounts are refused here: " << std::strerror(errno);
    auto plan = productivity::create_sync_plan_job(src().string(), (dir_.path() / "ro").string());
    ASSERT_TRUE(plan);
    auto failed = productivity::execute_folder_sync_job(*plan, "mirror");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "I/O error: Failed to copy '" + (src() / "a.txt").string() + "' to '" +
                                            (dir_.path() / "ro/a.txt").string() +
                                            "': Read-only file system (os error 30)");
    EXPECT_EQ(qrv_test::read_file(dir_.path() / "ro/a.txt"), "old a");
  }
  // The 64 KiB volume has room for a.txt but not for the 256 KiB big.bin. The first copy succeeds
  // and the second runs out of space part of the way through.
  auto full = qrv_test::TestMount::tmpfs(dir_.path() / "full", "size=64k");
  if (!full.ok()) GTEST_SKIP() << "tmpfs mounts are refused here: " << std::strerror(errno);
  put(dir_.path() / "full/big.bin", "old big");
  auto plan = productivity::create_sync_plan_job(src().string(), (dir_.path() / "full").string());
  ASSERT_TRUE(plan);
  auto failed = productivity::execute_folder_sync_job(*plan, "update");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "I/O error: Failed to copy '" + (src() / "big.bin").string() + "' to '" +
                                          (dir_.path() / "full/big.bin").string() +
                                          "': No space left on device (os error 28)");
  // The old version survives a copy that had already begun, so the new bytes must not be written
  // over the file in place.
  EXPECT_EQ(qrv_test::read_file(dir_.path() / "full/big.bin"), "old big");
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir_.path() / "full")) left.insert(entry.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{"a.txt", "big.bin"}));  // no temporary left behind
}

TEST_F(FolderSync, AFolderThatCannotBeReadOrANameThatIsNotTextStopsThePlan) {
  // Left out, the unreadable folder's files would be planned as missing, and mirror deletes.
  put(src() / "open/a.txt", "a");
  put(src() / "closed/b.txt", "b");
  put(dst() / "closed/b.txt", "b");
  // Opens each folder on the way to "closed" to other users, so that the only thing in the way of
  // the unprivileged run is the mode set on src/closed.
  for (const fs::path& folder : {dir_.path(), src(), dst(), dst() / "closed"}) fs::permissions(folder, fs::perms(0755));
  fs::permissions(src() / "closed", fs::perms::none);
  // Planning runs through as_nobody because root is not held back by permission bits. The outcome
  // comes back as a string, and "(planned)" marks a plan that wrongly succeeded.
  const std::string as_nobody = qrv_test::as_nobody([&] {
    auto plan = productivity::create_sync_plan_job(src().string(), dst().string());
    return plan ? std::string("(planned)") : plan.error().message();
  });
  // The mode is restored before the result is checked, so the next steps and the removal of the
  // temporary folder can get into it.
  fs::permissions(src() / "closed", fs::perms(0755));
  EXPECT_EQ(as_nobody, "I/O error: Failed to read source folder '" + (src() / "closed").string() +
                           "': Permission denied (os error 13)");
  // A folder that can be listed but not entered: its entries' facts cannot be read.
  fs::permissions(src() / "closed", fs::perms(0744));
  const std::string listed_only = qrv_test::as_nobody([&] {
    auto plan = productivity::create_sync_plan_job(src().string(), dst().string());
    return plan ? std::string("(planned)") : plan.error().message();
  });
  fs::permissions(src() / "closed", fs::perms(0755));
  EXPECT_EQ(listed_only, "I/O error: Failed to read source entry '" + (src() / "closed/b.txt").string() +
                             "': Permission denied (os error 13)");

  // The byte 0xFF occurs in no valid UTF-8 text. The plan is refused as a whole, and the message
  // shows the replacement character U+FFFD in place of the byte so that it stays valid text.
  qrv_test::write_file(src() / "open/bad-\xff.txt", "x");
  auto plan = productivity::create_sync_plan_job(src().string(), dst().string());
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().message(), "Validation error: File name is not valid UTF-8 in the source folder: '" +
                                        (src() / "open/bad-\xef\xbf\xbd.txt").string() + "'");
}

// A plan is a snapshot: what changed in the target after it was made is left alone and named
// in the message, while the rest of the plan is carried out.
TEST_F(FolderSync, ATargetChangedSinceThePlanIsLeftAloneAndReported) {
  put(src() / "edited.txt", "source version", 1700000100);
  put(dst() / "edited.txt", "old version", 1700000000);
  put(src() / "fresh.txt", "from the source");
  put(src() / "plain.txt", "copied as planned");
  // This file is not touched after planning. Its target time is cleared from the plan below, so
  // the run has nothing to compare with and has to treat it as changed.
  put(src() / "unvouched.txt", "source", 1700000100);
  put(dst() / "unvouched.txt", "target!", 1700000000);
  put(dst() / "rewritten.txt", "stale");
  put(dst() / "retimed.txt", "stale");
  put(dst() / "stale.txt", "stale");
  auto plan = productivity::create_sync_plan_job(src().string(), dst().string());
  ASSERT_TRUE(plan) << plan.error().message();
  for (auto& item : plan->items)
    if (item.relative_path == "unvouched.txt") item.target_mtime.reset();  // an edited plan

  // Each rewrite differs from the plan in its own way. rewritten.txt keeps the default time and
  // changes only in size, retimed.txt keeps its five bytes of length and changes only in time, and
  // fresh.txt appears where the plan expected nothing.
  put(dst() / "edited.txt", "edited by the user", 1700000500);
  put(dst() / "fresh.txt", "made by the user");
  put(dst() / "rewritten.txt", "rewritten, longer");
  put(dst() / "retimed.txt", "fresh", 1700000900);  // same size, new time
  auto result = productivity::execute_folder_sync_job(*plan, "mirror");
  ASSERT_TRUE(result) << result.error().message();
  // The skipped files are named in the order of the run: first the copies and overwrites by path,
  // then the deletions by path. Only plain.txt and stale.txt still match what the plan recorded.
  EXPECT_EQ(result->message,
            "Sync executed (mirror): 1 copied, 0 updated, 1 deleted; 5 skipped: "
            "'edited.txt' (changed in the target since the plan was made), "
            "'fresh.txt' (created in the target since the plan was made), "
            "'unvouched.txt' (changed in the target since the plan was made), "
            "'retimed.txt' (changed in the target since the plan was made), "
            "'rewritten.txt' (changed in the target since the plan was made)");
  EXPECT_EQ(result->files_copied, 1u);
  EXPECT_EQ(result->files_deleted, 1u);
  EXPECT_EQ(qrv_test::read_file(dst() / "edited.txt"), "edited by the user");
  EXPECT_EQ(qrv_test::read_file(dst() / "fresh.txt"), "made by the user");
  EXPECT_EQ(qrv_test::read_file(dst() / "unvouched.txt"), "target!");
  EXPECT_EQ(qrv_test::read_file(dst() / "rewritten.txt"), "rewritten, longer");
  EXPECT_EQ(qrv_test::read_file(dst() / "retimed.txt"), "fresh");
  EXPECT_EQ(qrv_test::read_file(dst() / "plain.txt"), "copied as planned");
  EXPECT_FALSE(fs::exists(dst() / "stale.txt"));
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(dst())) left.insert(entry.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{"edited.txt", "fresh.txt", "unvouched.txt", "rewritten.txt", "retimed.txt",
                                         "plain.txt"}));  // no temporary left behind
}

// The target contains a view of the source and a view of another folder. If the walk entered them,
// their files would look like target-only files, and mirror would delete the source's own data
// through the view.
TEST_F(FolderSync, TheTargetWalkStaysOffTheSourceAndOffOtherMounts) {
  put(src() / "own.txt", "the source's own file");
  put(dir_.path() / "elsewhere/theirs.txt", "another file system's file");
  // The mount points must exist before the bind mounts are made.
  fs::create_directories(dst() / "source-view");
  fs::create_directories(dst() / "other-view");
  auto source_view = qrv_test::TestMount::bind(src(), dst() / "source-view", false);
  if (!source_view.ok()) GTEST_SKIP() << "bind mounts are refused here: " << std::strerror(errno);
  // Both views are bound from the same temporary folder as the target, so they share its device
  // number. Comparing device numbers alone would not reveal that a mount was crossed.
  auto other_view = qrv_test::TestMount::bind(dir_.path() / "elsewhere", dst() / "other-view", false);
  ASSERT_TRUE(other_view.ok());
  auto plan = productivity::create_sync_plan_job(src().string(), dst().string());
  ASSERT_TRUE(plan) << plan.error().message();
  // With neither view entered the target counts as empty, and the only work left is to copy
  // own.txt beside the mount points.
  EXPECT_EQ(plan->total_files_target, 0u);
  EXPECT_EQ(plan->delete_count, 0u);
  auto result = productivity::execute_folder_sync_job(*plan, "mirror");
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->message, "Sync executed (mirror): 1 copied, 0 updated, 0 deleted");
  EXPECT_EQ(qrv_test::read_file(src() / "own.txt"), "the source's own file");
  EXPECT_EQ(qrv_test::read_file(dir_.path() / "elsewhere/theirs.txt"), "another file system's file");
}

// A plan made before something was mounted inside the target: its deletions and copies there
// would reach the mounted files, the source's own among them.
TEST_F(FolderSync, AnOlderPlanNeverReachesIntoAMountMadeSinceThen) {
  put(src() / "own.txt", "the source's own file");
  put(src() / "sub/new.txt", "new");
  put(src() / "view/sub/new.txt", "would land on the source's sub/new.txt");
  // Planned as a deletion, because the source has no view/own.txt. Once the source is mounted at
  // "view", the path leads to the source's own.txt with the same size and time, so the check for
  // changes since the plan would not stop it. Only noticing the mount does.
  put(dst() / "view/own.txt", "the source's own file");  // an earlier copy: same size and time
  put(dst() / "view/sub/x.txt", "x");
  auto plan = productivity::create_sync_plan_job(src().string(), dst().string());
  ASSERT_TRUE(plan) << plan.error().message();
  fs::remove_all(dst() / "view");
  fs::create_directories(dst() / "view");
  // From here dst/view shows the source itself: view/sub/new.txt in the target is the source's
  // sub/new.txt.
  auto source_view = qrv_test::TestMount::bind(src(), dst() / "view", false);
  if (!source_view.ok()) GTEST_SKIP() << "bind mounts are refused here: " << std::strerror(errno);
  auto result = productivity::execute_folder_sync_job(*plan, "mirror");
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->files_deleted, 0u);
  // The two copies are own.txt and sub/new.txt, which land outside the mount. view/sub/x.txt does
  // not exist under the mount, yet it is reported with the same reason, so the mount is noticed
  // before the file is looked up.
  EXPECT_EQ(result->message,
            "Sync executed (mirror): 2 copied, 0 updated, 0 deleted; 3 skipped: "
            "'view/sub/new.txt' (on another file system mounted inside the target), "
            "'view/own.txt' (on another file system mounted inside the target), "
            "'view/sub/x.txt' (on another file system mounted inside the target)");
  EXPECT_EQ(qrv_test::read_file(src() / "own.txt"), "the source's own file");
  EXPECT_EQ(qrv_test::read_file(src() / "sub/new.txt"), "new");
}

// A file system of its own on a loop device: exFAT mounted through FUSE (no modes, no hard
// links, no no-replace rename, inode numbers per spelling) or an ext4 whose folder folds
// letter case. Undone (unmounted, detached) when the test ends, also on failure.
class LoopVolume {
 public:
  enum class Kind { ExfatFuse, CaseFoldingExt4 };
  // Goes step by step: image, file system, loop device, mount, test folder. A step that fails puts
  // its reason in why_ and returns, and the members set so far tell the destructor what to undo.
  // The reason is kept as text because googletest's fatal checks cannot be used in a constructor.
  LoopVolume(const fs::path& work, Kind kind) : mount_point_(work / "volume") {
    namespace process = corvane::platform::process;
    const fs::path image = work / "volume.img";
    fs::create_directories(mount_point_);
    qrv_test::write_file(image, "");
    // Extends the empty file to 32 MiB (32 shifted left by 20 bits) without writing the data.
    if (::truncate(image.c_str(), 32 << 20) != 0) {
      why_ = "cannot size the image";
      return;
    }
    // For ext4 the option only makes the feature available. Folding is switched on later for one
    // folder.
    const auto made = kind == Kind::ExfatFuse ? process::run({"mkfs.exfat", image.string()})
                                              : process::run({"mkfs.ext4", "-q", "-O", "casefold", image.string()});
    if (!made.started || made.exit_code != 0) {
      why_ = "cannot make the file system (exfatprogs / e2fsprogs): " + made.error + made.stderr_text;
      return;
    }
    const auto loop = process::run({"losetup", "-f", "--show", image.string()});
    if (!loop.started || loop.exit_code != 0) {
      why_ = "no loop device: " + loop.error + loop.stderr_text;
      return;
    }
    // losetup prints the device it picked and a newline, which is cut off. The name is stored at
    // once, so the destructor detaches the device even if the mount below fails.
    device_ = loop.stdout_text.substr(0, loop.stdout_text.find('\n'));
    const auto mounted = kind == Kind::ExfatFuse ? process::run({"mount.exfat-fuse", device_, mount_point_.string()})
                                                 : process::run({"mount", device_, mount_point_.string()});
    if (!mounted.started || mounted.exit_code != 0) {
      why_ = "cannot mount it here: " + mounted.error + mounted.stderr_text;
      return;
    }
    mounted_ = true;
    folder_ = mount_point_ / "t";
    fs::create_directories(folder_);
    // ext4 accepts +F only on an empty folder, so it is set before a test writes anything. This is
    // also why a subfolder is used: the root of a new ext4 already holds lost+found.
    if (kind == Kind::CaseFoldingExt4 && process::run({"chattr", "+F", folder_.string()}).exit_code != 0) {
      why_ = "cannot make a case-folding folder";
    }
  }
  ~LoopVolume() {
    // Tries a plain unmount first and falls back to a lazy one if the volume is still busy. This
    // must come before the loop device is detached, because a mounted file system keeps the device
    // in use.
    if (mounted_ && ::umount2(mount_point_.c_str(), 0) != 0) (void)::umount2(mount_point_.c_str(), MNT_DETACH);
    if (!device_.empty()) (void)corvane::platform::process::run({"losetup", "-d", device_});
  }
  // Empty when the volume is ready, else why not.
  const std::string& why_not() const { return why_; }
  // Empty until the volume has been mounted, so callers must look at why_not() first.
  const fs::path& folder() const { return folder_; }

 private:
  fs::path mount_point_;
  fs::path folder_;
  std::string device_;
  bool mounted_ = false;
  std::string why_;
};

std::string case_fold_name(LoopVolume::Kind kind) {
  return kind == LoopVolume::Kind::ExfatFuse ? "exFAT through FUSE" : "case-folding ext4";
}

// Source "a.txt" and a target holding "A.TXT" on a file system that folds letter case: one
// file there. A plan that pairs a copy with a deletion lost both versions (the copy was
// skipped as "created in the target", the deletion then removed the file).
class CaseFoldingSync : public FolderSync, public ::testing::WithParamInterface<LoopVolume::Kind> {};

TEST_P(CaseFoldingSync, TwoSpellingsOfOneFileAreOneReplace) {
  {
    const auto kind = GetParam();
    qrv_test::TempDir work;
    // Declared after "work", so it is destroyed first: the volume is unmounted and detached before
    // the folder with its image and mount point is removed.
    LoopVolume volume(work.path(), kind);
    if (!volume.why_not().empty()) GTEST_SKIP() << case_fold_name(kind) << ": " << volume.why_not();
    const fs::path source = work.path() / "src";
    const fs::path target = volume.folder();
    put(source / "a.txt", "new a", 1700000100);
    put(source / "Docs/b.txt", "new b", 1700000100);
    put(source / "fresh.txt", "a new file");
    // The target's spellings differ from the source's in the file name here and in the folder name
    // as well on the next line.
    put(target / "A.TXT", "old", 1700000000);
    put(target / "DOCS/B.TXT", "old b", 1700000000);
    put(target / "stale.txt", "only in the target");

    auto plan = productivity::create_sync_plan_job(source.string(), target.string());
    ASSERT_TRUE(plan) << plan.error().message();
    std::map<std::string, SyncItemAction> actions;
    for (const auto& item : plan->items) actions[item.relative_path] = item.action;
    // Each pair of spellings gives one overwrite under the source's spelling. "A.TXT" and
    // "DOCS/B.TXT" must not appear as deletions, since removing them would remove the files just
    // written.
    EXPECT_EQ(actions, (std::map<std::string, SyncItemAction>{{"Docs/b.txt", SyncItemAction::OverwriteTarget},
                                                               {"a.txt", SyncItemAction::OverwriteTarget},
                                                               {"fresh.txt", SyncItemAction::CopySourceToTarget},
                                                               {"stale.txt", SyncItemAction::DeleteFromTarget}}));
    auto result = productivity::execute_folder_sync_job(*plan, "mirror");
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->message, "Sync executed (mirror): 1 copied, 2 updated, 1 deleted");
    EXPECT_EQ(qrv_test::read_file(target / "a.txt"), "new a");
    EXPECT_EQ(qrv_test::read_file(target / "Docs/b.txt"), "new b");
    EXPECT_EQ(qrv_test::read_file(target / "fresh.txt"), "a new file");
    EXPECT_FALSE(fs::exists(target / "stale.txt"));

    // A plan made by a client that did not know: a copy and a deletion of one file. Both
    // modes carry it out as one replace; nothing is deleted.
    for (const std::string mode : {"update", "mirror"}) {
      // The name finds the existing file whatever its spelling, so this puts the old three-byte
      // version back for each mode.
      put(target / "a.txt", "old", 1700000000);
      productivity::SyncPlan paired = *plan;
      paired.items.clear();
      productivity::SyncConflictItem copy;
      copy.relative_path = "a.txt";
      copy.source_size = 5;
      copy.action = SyncItemAction::CopySourceToTarget;
      productivity::SyncConflictItem removal;
      removal.relative_path = "A.TXT";
      removal.target_size = 3;
      struct stat facts {};
      ASSERT_EQ(::stat((target / "a.txt").c_str(), &facts), 0);
      // The time is read back from the file and not taken as 1700000000, because a file system may
      // store times more coarsely. The run compares this text with what it finds, and a mismatch
      // would have the file skipped as changed.
      removal.target_mtime = corvane::util::format_stored_time(facts.st_mtim.tv_sec,
                                                               static_cast<std::uint32_t>(facts.st_mtim.tv_nsec));
      removal.action = SyncItemAction::DeleteFromTarget;
      paired.items = {copy, removal};
      auto replaced = productivity::execute_folder_sync_job(paired, mode);
      ASSERT_TRUE(replaced) << replaced.error().message();
      // The two items are merged into one update even in update mode, which otherwise carries out
      // no deletions. Counting a copy or a deletion here would mean they were handled as two
      // separate files.
      EXPECT_EQ(replaced->message, "Sync executed (" + mode + "): 0 copied, 1 updated, 0 deleted") << mode;
      EXPECT_EQ(qrv_test::read_file(target / "a.txt"), "new a") << mode;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, CaseFoldingSync,
                         ::testing::Values(LoopVolume::Kind::ExfatFuse, LoopVolume::Kind::CaseFoldingExt4),
                         [](const auto& info) {
                           return info.param == LoopVolume::Kind::ExfatFuse ? std::string("ExfatFuse")
                                                                            : std::string("CaseFoldingExt4");
                         });

// Copies are written first and named together after one flush, so the versions they replace
// still hold their room while later copies are written. A target with room for one new
// version at a time is still brought in line: when it runs out, the copies written so far take
// their names (freeing the old versions) and the copy that did not fit is written again.
TEST_F(FolderSync, ATargetWithRoomForOneNewVersionAtATimeIsStillSynced) {
  // The two old versions take 80 of the 128 KiB. The first new one brings that to 120, and the
  // second would need 160. Once a.bin has taken its name its old version is freed, leaving 80, and
  // b.bin fits at 120.
  auto small = qrv_test::TestMount::tmpfs(dir_.path() / "small", "size=128k");
  if (!small.ok()) GTEST_SKIP() << "tmpfs mounts are refused here: " << std::strerror(errno);
  const fs::path target = dir_.path() / "small/dst";
  for (const char* name : {"a.bin", "b.bin"}) {
    put(src() / name, std::string(40 * 1024, 'n'), 1700000100);
    // Same size as the new version but other bytes and an older time, so both files are planned as
    // overwrites.
    put(target / name, std::string(40 * 1024, 'o'));
  }
  auto plan = productivity::create_sync_plan_job(src().string(), target.string());
  ASSERT_TRUE(plan) << plan.error().message();
  auto result = productivity::execute_folder_sync_job(*plan, "update");
  ASSERT_TRUE(result) << result.error().message();
  // The copy that had to be written twice is counted once.
  EXPECT_EQ(result->files_overwritten, 2u);
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(target)) {
    left.insert(entry.path().filename());
    EXPECT_EQ(qrv_test::read_file(entry.path()), std::string(40 * 1024, 'n')) << entry.path();
  }
  EXPECT_EQ(left, (std::set<std::string>{"a.bin", "b.bin"}));  // no temporary left behind
}

// A mirror removal that fails is named in the answer, not passed over as if done.
TEST_F(FolderSync, AFailedMirrorRemovalIsNamed) {
  // Identical on both sides in size and time, so the only work in the plan is the removal of
  // stale.txt.
  put(src() / "same.txt", "identical");
  put(dir_.path() / "ro-backing/same.txt", "identical");
  put(dir_.path() / "ro-backing/stale.txt", "only in the target");
  auto view = qrv_test::TestMount::bind(dir_.path() / "ro-backing", dir_.path() / "ro", true);
  if (!view.ok()) GTEST_SKIP() << "bind mounts are refused here: " << std::strerror(errno);
  auto plan = productivity::create_sync_plan_job(src().string(), (dir_.path() / "ro").string());
  ASSERT_TRUE(plan) << plan.error().message();
  auto result = productivity::execute_folder_sync_job(*plan, "mirror");
  // The run still succeeds. A copy refused by a read-only target ends the run with an error, but a
  // refused removal is listed among the skipped files and is not counted as deleted.
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->files_deleted, 0u);
  EXPECT_EQ(result->message,
            "Sync executed (mirror): 0 copied, 0 updated, 0 deleted; 1 skipped: "
            "'stale.txt' (could not be removed: Read-only file system (os error 30))");
  EXPECT_TRUE(fs::exists(dir_.path() / "ro-backing/stale.txt"));
}

}  // namespace
