// The duplicate finder's core: the scan over small trees made here (links, FIFOs, mounts,
// names that are not UTF-8), disposal outcomes and staging names, and the audit report file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <stop_token>

#include "core/duplicates/duplicates.h"
#include "core/hashing/hashing.h"
#include "platform/trash/trash.h"
#include "test_support.h"
#include "trash_support.h"
#include "tests/helpers/test_mount.h"

namespace {

namespace fs = std::filesystem;
namespace dup = corvane::duplicates;
namespace util = corvane::util;
using qrv_test::TempDir;
using qrv_test::write_file;

using qrv_test::read_file;

// Sets a file's last-write time to a whole second plus nanoseconds.
void set_mtime(const fs::path& path, std::int64_t seconds, long nanoseconds = 0) {
  // The first entry leaves the access time as it is, and the flag makes a symlink change its own
  // time, not its target's. A failed ASSERT ends this helper only; the calling test runs on with
  // the failure recorded.
  timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Builds the time that a file stamped by set_mtime with the same two numbers is expected to
// report, so both sides of a comparison come from the same figures.
util::Timestamp at(std::int64_t seconds, long nanoseconds = 0) {
  return util::Timestamp(std::chrono::seconds(seconds)) + std::chrono::nanoseconds(nanoseconds);
}

// An error is recorded as a failure and answered with an empty report, so the caller can go on
// comparing. Tests that expect an error call run_duplicate_scan themselves.
dup::DuplicateScanReport scan(const fs::path& root, bool recursive = true, std::uint64_t min_size = 1) {
  auto report = dup::run_duplicate_scan(root.string(), recursive, min_size);
  EXPECT_TRUE(report) << report.error().message();
  return report ? *report : dup::DuplicateScanReport{};
}

// The groups as sorted lists of paths, sorted: independent of the (unspecified) group order.
std::set<std::vector<std::string>> group_paths(const dup::DuplicateScanReport& report) {
  // Being a set, this folds two groups with the same paths into one. Where that matters, a test
  // also checks the size of duplicate_groups.
  std::set<std::vector<std::string>> out;
  for (const auto& group : report.duplicate_groups) {
    std::vector<std::string> paths;
    for (const auto& entry : group.files) paths.push_back(entry.path);
    std::sort(paths.begin(), paths.end());
    out.insert(paths);
  }
  return out;
}

std::string p(const fs::path& path) { return path.string(); }

// ---------------------------------------------------------------------------------------
// Scan.

TEST(DuplicateScan, ThreeIdenticalFilesOldestIsOriginal) {
  TempDir dir;
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) write_file(dir / name, "0123456789");
  // The times run b, c, a, which differs from the order of the names. A result sorted by name or
  // left in walk order would therefore fail.
  set_mtime(dir / "a.txt", 1700000300);
  set_mtime(dir / "b.txt", 1700000100, 500);
  set_mtime(dir / "c.txt", 1700000200);
  write_file(dir / "other.txt", "abcdefghij");  // same size, other content

  const auto report = scan(dir.path());
  EXPECT_EQ(report.total_files_scanned, 4u);
  // The total covers each file the scan looked at, duplicates or not: four files of 10 bytes, with
  // other.txt among them.
  EXPECT_EQ(report.total_bytes_scanned, 40u);
  ASSERT_EQ(report.duplicate_groups.size(), 1u);
  const auto& group = report.duplicate_groups[0];
  EXPECT_EQ(group.file_size, 10u);
  // One copy is kept, so the waste is two further copies of 10 bytes each.
  EXPECT_EQ(group.wasted_bytes, 20u);
  EXPECT_EQ(group.blake3_hash, corvane::hashing::hash_file_blake3(dir / "a.txt").value());
  EXPECT_TRUE(util::Uuid::parse(group.group_id).has_value()) << group.group_id;
  ASSERT_EQ(group.files.size(), 3u);
  const std::string expected_order[] = {p(dir / "b.txt"), p(dir / "c.txt"), p(dir / "a.txt")};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(group.files[i].path, expected_order[i]);
    EXPECT_EQ(group.files[i].size_bytes, 10u);
    // The oldest file comes first and is the one to keep. The rest are preselected for disposal,
    // so no entry carries both marks.
    EXPECT_EQ(group.files[i].is_original, i == 0);
    EXPECT_EQ(group.files[i].selected_for_disposal, i != 0);
  }
  // The 500 nanoseconds must survive the way into the report. Ages are compared at this precision,
  // as the "fraction decides" case in OriginalSelection shows.
  EXPECT_EQ(group.files[0].modified_at, at(1700000100, 500));
  EXPECT_EQ(report.total_duplicate_files, 2u);
  EXPECT_EQ(report.total_wasted_bytes, 20u);
}

TEST(DuplicateScan, MinimumSizeAndEmptyFiles) {
  TempDir dir;
  write_file(dir / "empty1", "");
  write_file(dir / "empty2", "");
  write_file(dir / "small1", "abc");
  write_file(dir / "small2", "abc");
  write_file(dir / "big1", std::string(100, 'x'));
  write_file(dir / "big2", std::string(100, 'x'));
  const std::set<std::vector<std::string>> all = {{p(dir / "big1"), p(dir / "big2")},
                                                  {p(dir / "small1"), p(dir / "small2")}};
  const std::set<std::vector<std::string>> big_only = {{p(dir / "big1"), p(dir / "big2")}};
  struct Case {
    std::uint64_t min_size;
    std::set<std::vector<std::string>> groups;
  };
  // The limit is inclusive: 3 still takes the files of three bytes and 4 does not, and the same
  // holds for 100 and 101. A limit of 0 gives the same groups as 1, because the two empty files
  // are not reported as duplicates of each other.
  const Case cases[] = {{0, all}, {1, all}, {3, all}, {4, big_only}, {100, big_only}, {101, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.min_size);
    const auto report = scan(dir.path(), true, c.min_size);
    EXPECT_EQ(group_paths(report), c.groups);
    // Files below the threshold are still counted.
    EXPECT_EQ(report.total_files_scanned, 6u);
    // The sum of all six files, 0 + 0 + 3 + 3 + 100 + 100, whatever the limit is.
    EXPECT_EQ(report.total_bytes_scanned, 206u);
  }
}

TEST(DuplicateScan, ContentMustMatchWhole) {
  TempDir dir;
  std::string prefix(4096, 'p');
  // Both files have 4104 bytes and share the first 4096, so size and a digest of the beginning
  // agree. Only reading them to the end tells them apart.
  write_file(dir / "same_prefix_1", prefix + "tail-one");
  write_file(dir / "same_prefix_2", prefix + "tail-two");
  // The two differ in the very last of their 5000 bytes, so a comparison that stops anywhere
  // before the end would group them.
  write_file(dir / "same_size_1", std::string(5000, 'a'));
  write_file(dir / "same_size_2", std::string(4999, 'a') + "b");
  // The difference is in the first byte and the rest is equal, the opposite of the pair above.
  write_file(dir / "first_differs_1", "X" + std::string(6000, 'q'));
  write_file(dir / "first_differs_2", "Y" + std::string(6000, 'q'));
  write_file(dir / "big_1", prefix + std::string(70000, 'z'));  // more than one 64 KiB chunk
  write_file(dir / "big_2", prefix + std::string(70000, 'z'));
  // Five bytes fit into the first read, so here that read alone must find the difference in the
  // last byte.
  write_file(dir / "small_last_byte_1", "abcd1");
  write_file(dir / "small_last_byte_2", "abcd2");
  const auto report = scan(dir.path());
  // Each pair in this test has a size of its own, so files meet only their own partner. Of the
  // five pairs, the one with equal content all the way through is left.
  EXPECT_EQ(group_paths(report), (std::set<std::vector<std::string>>{{p(dir / "big_1"), p(dir / "big_2")}}));
  ASSERT_EQ(report.duplicate_groups.size(), 1u);
  EXPECT_EQ(report.duplicate_groups[0].blake3_hash, corvane::hashing::hash_file_blake3(dir / "big_1").value());
}

TEST(DuplicateScan, HardLinksFormAGroupSymlinksAreNeverFollowed) {
  TempDir dir;
  fs::create_directories(dir / "tree");
  write_file(dir / "tree" / "file", "linked content");
  // The two names share one inode, yet both are counted and listed as duplicates of each other.
  fs::create_hard_link(dir / "tree" / "file", dir / "tree" / "hard");
  fs::create_symlink(dir / "tree" / "file", dir / "tree" / "soft_file");
  fs::create_directory_symlink(dir / "tree", dir / "tree" / "loop");  // would recurse forever
  // The target does not exist, so following this link would fail. It has to be passed over without
  // ending the scan.
  fs::create_symlink(dir / "nowhere", dir / "tree" / "dangling");
  const auto report = scan(dir / "tree");
  EXPECT_EQ(report.total_files_scanned, 2u);
  EXPECT_EQ(group_paths(report),
            (std::set<std::vector<std::string>>{{p(dir / "tree" / "file"), p(dir / "tree" / "hard")}}));
}

TEST(DuplicateScan, FifosSocketsAndDevicesAreLeftOut) {
  TempDir dir;
  write_file(dir / "a", "same");
  write_file(dir / "b", "same");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // Creating a device node takes root rights on Linux, and the ASSERT makes the test fail, not
  // skip, where they are missing.
  ASSERT_EQ(::mknod((dir / "null_device").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);  // as /dev/null
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = p(dir / "sock");
  // The limit on a socket path is short, and a deep temporary folder could exceed it. Strictly
  // less than the array size leaves room for the closing zero byte, which the zeroed structure
  // already holds.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
  // Binding is what creates the socket's entry in the folder. It stays there after the descriptor
  // is closed.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const auto report = scan(dir.path());  // must return: the FIFO has no writer
  ::close(sock);
  // The FIFO, the device and the socket are missing from the count too, not just from the groups.
  // This differs from names that are not UTF-8, which are counted.
  EXPECT_EQ(report.total_files_scanned, 2u);
  EXPECT_EQ(group_paths(report), (std::set<std::vector<std::string>>{{p(dir / "a"), p(dir / "b")}}));
  // A path that became a FIFO after the walk is refused without blocking.
  EXPECT_FALSE(dup::hash_candidates_full(p(dir / "fifo")).has_value());
  // Both paths are handed over as if they had been files of four bytes at the time of the walk.
  // The stage drops what it cannot read as a regular file, and nothing is left to form a
  // candidate.
  EXPECT_TRUE(dup::hash_candidates_prefix(dup::SizeGroup{4, {p(dir / "fifo"), p(dir / "null_device")}}).empty());
}

TEST(DuplicateScan, NamesThatAreNotUtf8AreCountedButNeverGrouped) {
  TempDir dir;
  // "\xff" is no UTF-8; its lossy text is U+FFFD, the real name of the next file.
  write_file(dir.path() / fs::path(std::string("\xff")), "content");
  // This file's real name equals the replacement text of the one above. Reporting the other file
  // by its replacement text would list this path twice, and disposing of the supposed copy would
  // hit the wrong file.
  write_file(dir.path() / fs::path(std::string("\xEF\xBF\xBD")), "content");
  write_file(dir / "copy", "content");
  // Here the folder has the broken name and the file inside has a plain one. The path as a whole
  // still cannot be written as UTF-8, so the inner file is counted but stays out of the group.
  fs::create_directory(dir.path() / fs::path(std::string("bad\xfe")));
  write_file(dir.path() / fs::path(std::string("bad\xfe")) / "inner", "content");
  const auto report = scan(dir.path());
  EXPECT_EQ(report.total_files_scanned, 4u);
  // Four files of seven bytes each, including the two that cannot be named in the report.
  EXPECT_EQ(report.total_bytes_scanned, 28u);
  EXPECT_EQ(group_paths(report),
            (std::set<std::vector<std::string>>{{p(dir / "copy"), p(dir.path() / "\xEF\xBF\xBD")}}));
  ASSERT_EQ(report.duplicate_groups.size(), 1u);
  EXPECT_EQ(report.duplicate_groups[0].files.size(), 2u);  // the U+FFFD file only once
}

TEST(DuplicateScan, RecursiveFlagAndWalkOrder) {
  TempDir dir;
  fs::create_directories(dir / "sub" / "deep");
  for (const auto& path : {dir / "root_file", dir / "sub" / "sub_file", dir / "sub" / "deep" / "deep_file"}) {
    write_file(path, "identical");
    set_mtime(path, 1600000000);  // all equal: the walk order decides the original
  }
  // Without recursion only root_file is seen, and a single file has nothing to be a duplicate of.
  const auto flat = scan(dir.path(), false);
  EXPECT_EQ(flat.total_files_scanned, 1u);
  EXPECT_TRUE(flat.duplicate_groups.empty());

  const auto deep = scan(dir.path(), true);
  EXPECT_EQ(deep.total_files_scanned, 3u);
  ASSERT_EQ(deep.duplicate_groups.size(), 1u);
  const auto& files = deep.duplicate_groups[0].files;
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].path, p(dir / "root_file"));  // files of the root come first
  EXPECT_TRUE(files[0].is_original);
  // The files of a folder come before those of its subfolders, level by level. With equal times,
  // this decides which file is kept as the original, so a different walk order would change what
  // is offered for disposal.
  EXPECT_EQ(files[1].path, p(dir / "sub" / "sub_file"));
  EXPECT_EQ(files[2].path, p(dir / "sub" / "deep" / "deep_file"));

  // The root is given with a slash at its end. The paths built from it must match those of a root
  // without one, or the same file would appear under two spellings.
  const auto walked = dup::walk_scan_folder(p(dir.path()) + "/", true);
  ASSERT_TRUE(walked);
  ASSERT_EQ(walked->size(), 3u);
  EXPECT_EQ((*walked)[0].path, p(dir / "root_file"));  // no doubled separator
}

TEST(DuplicateScan, RootThatCannotBeWalkedIsAnError) {
  TempDir dir;
  write_file(dir / "file", "x");
  using Kind = corvane::CoreError::Kind;
  struct Case {
    std::string root;
    Kind kind;
    std::string message;
  };
  // The kind follows the step that failed. When the metadata cannot be read because the path leads
  // nowhere, including one below a plain file, it is NotFound. A root that exists but is a file
  // passes that step and fails when opened as a folder, which is Io. The last row carries a zero
  // byte: cut off there, the path would name a folder that exists and be scanned without a word.
  const Case cases[] = {
      {p(dir / "missing"), Kind::NotFound, "Resource not found: Failed to read metadata: No such file or directory (os error 2)"},
      {"", Kind::NotFound, "Resource not found: Failed to read metadata: No such file or directory (os error 2)"},
      {p(dir / "file" / "below"), Kind::NotFound, "Resource not found: Failed to read metadata: Not a directory (os error 20)"},
      {p(dir / "file"), Kind::Io, "I/O error: Failed to read dir: Not a directory (os error 20)"},
      {p(dir.path()) + std::string("\0", 1), Kind::Io, "I/O error: Failed to read metadata: Invalid argument (os error 22)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    auto report = dup::run_duplicate_scan(c.root, true, 1);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().kind(), c.kind);
    EXPECT_EQ(report.error().message(), c.message);
  }

  // Unreadable: the root is an error, a folder below it is left out.
  write_file(dir / "tree" / "seen", "x");
  write_file(dir / "tree" / "locked" / "hidden", "x");
  ASSERT_EQ(::chmod((dir / "tree" / "locked").c_str(), 0), 0);
  // The temporary folder is opened to everybody, so that the unprivileged user below can reach the
  // tree inside it. The locked folder keeps its mode of 0.
  fs::permissions(dir.path(), fs::perms::all);
  // Root passes over permission bits, so the check must run under an unprivileged user. Both
  // results travel back as one text, with "|" between them.
  const std::string texts = qrv_test::as_nobody([&] {
    const auto describe = [](const corvane::CoreResult<std::vector<dup::ScannedFile>>& walked) {
      if (!walked) return walked.error().message();
      std::string out;
      for (const auto& file : *walked) out += file.path + ";";
      return out;
    };
    // The same locked folder is tried in two roles. As the root it is an error; met further down
    // it is left out, and the files beside it are still listed.
    return describe(dup::walk_scan_folder(p(dir / "tree" / "locked"), true)) + "|" +
           describe(dup::walk_scan_folder(p(dir / "tree"), true));
  });
  EXPECT_EQ(texts, "I/O error: Failed to read dir: Permission denied (os error 13)|" + p(dir / "tree" / "seen") + ";");
  // Gives the folder its access rights back, so that the temporary tree can be entered and removed
  // at the end.
  ASSERT_EQ(::chmod((dir / "tree" / "locked").c_str(), 0700), 0);
}

TEST(DuplicateScan, BindMountsAreNotEntered) {
  TempDir dir;
  fs::create_directories(dir / "tree" / "data");
  fs::create_directories(dir / "tree" / "mirror");
  write_file(dir / "tree" / "data" / "only_copy", "precious");
  write_file(dir / "tree" / "lone", "another");
  write_file(dir / "tree" / "file_mount_target", "");
  // A bind mount shows the same filesystem at a second place, with the same device number.
  // Comparing device numbers alone would therefore not notice that the walk is entering a mount.
  auto folder_mount = qrv_test::TestMount::bind(dir / "tree" / "data", dir / "tree" / "mirror");
  if (!folder_mount.ok()) GTEST_SKIP() << "bind mounts are refused here: " << std::strerror(errno);
  // A file can be mounted over only where a file already exists, which is why an empty target was
  // written above.
  auto file_mount = qrv_test::TestMount::bind(dir / "tree" / "lone", dir / "tree" / "file_mount_target");
  ASSERT_TRUE(file_mount.ok());
  // Without the mount test each file would be grouped with itself under a second path.
  const auto report = scan(dir / "tree");
  // The two real files are counted once each. What is mounted adds neither a file nor a group.
  EXPECT_EQ(report.total_files_scanned, 2u);
  EXPECT_TRUE(report.duplicate_groups.empty());
}

TEST(DuplicateScan, CancelledTokenEndsTheScan) {
  TempDir dir;
  write_file(dir / "a", "same");
  write_file(dir / "b", "same");
  std::stop_source source;
  // The stop is requested before the scan begins, so the outcome does not depend on timing.
  source.request_stop();
  auto report = dup::run_duplicate_scan(p(dir.path()), true, 1, source.get_token());
  // A cancelled scan must be an error and not a partial report, which could be mistaken for a
  // complete one.
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().kind(), corvane::CoreError::Kind::JobCancelled);
  EXPECT_EQ(report.error().message(), "Job 'Duplicate scan cancelled by user' was cancelled by operator");
  // The whole-file stage fails every file once the token is cancelled.
  EXPECT_FALSE(dup::hash_candidates_full(p(dir / "a"), source.get_token()).has_value());
  // The same file without a token gives a digest, so the failure on the line above comes from the
  // token and not from the file.
  EXPECT_TRUE(dup::hash_candidates_full(p(dir / "a")).has_value());
}

TEST(DuplicateScan, StagesOnTheirOwn) {
  TempDir dir;
  write_file(dir / "a", "same");
  write_file(dir / "b", "same");
  write_file(dir / "c", "diff");
  set_mtime(dir / "a", 1000, 1);
  const auto candidates = dup::hash_candidates_prefix(
      dup::SizeGroup{4, {p(dir / "a"), p(dir / "missing"), p(dir / "c"), p(dir / "b")}});
  // The missing file is dropped without an error. "c" has the right size but other content, so it
  // stands alone and is dropped as well. The remaining paths keep the order they were given in,
  // which later stages rely on when times are equal.
  ASSERT_EQ(candidates.size(), 1u);
  EXPECT_EQ(candidates[0].paths, (std::vector<std::string>{p(dir / "a"), p(dir / "b")}));
  // A file the prefix read took whole needs no second read.
  EXPECT_EQ(candidates[0].whole_digest, corvane::hashing::hash_file_blake3(dir / "a").value());

  write_file(dir / "big_a", std::string(5000, 'k'));
  write_file(dir / "big_b", std::string(5000, 'k'));
  const auto big = dup::hash_candidates_prefix(dup::SizeGroup{5000, {p(dir / "big_a"), p(dir / "big_b")}});
  ASSERT_EQ(big.size(), 1u);
  // 5000 bytes are more than the first read takes, so equal beginnings prove nothing yet. The
  // empty digest tells the caller that hash_candidates_full still has to run.
  EXPECT_FALSE(big[0].whole_digest.has_value());

  const auto full = dup::hash_candidates_full(p(dir / "a"));
  ASSERT_TRUE(full);
  // The path comes back beside the digest, so a caller can group results without keeping track of
  // which call produced which.
  EXPECT_EQ(full->second, p(dir / "a"));
  EXPECT_EQ(full->first, corvane::hashing::hash_file_blake3(dir / "a").value());

  const auto entry = dup::make_duplicate_entry(p(dir / "a"), 4);
  ASSERT_TRUE(entry);
  // Both marks start out false. They are set later, by select_original, once the whole group is
  // known.
  EXPECT_EQ(*entry, (dup::DuplicateFileEntry{p(dir / "a"), 4, at(1000, 1), false, false}));
  // A file that vanished between hashing and this step gives no entry, so it cannot end up in a
  // group.
  EXPECT_FALSE(dup::make_duplicate_entry(p(dir / "missing"), 4).has_value());
}

TEST(DuplicateScan, OriginalSelection) {
  const auto entry = [](const char* path, util::Timestamp t) { return dup::DuplicateFileEntry{path, 7, t, false, false}; };
  struct Case {
    const char* name;
    std::vector<dup::DuplicateFileEntry> files;
    std::vector<std::string> order;
    std::uint64_t wasted;
  };
  // The waste is the file size times the number of files less one: 14 for three files of 7 bytes
  // and 7 for two. A group with no files must give 0, where subtracting one from an unsigned zero
  // would wrap to a huge number.
  const Case cases[] = {
      {"oldest first", {entry("new", at(30)), entry("old", at(10)), entry("mid", at(20))}, {"old", "mid", "new"}, 14},
      {"equal times keep walk order", {entry("first", at(5)), entry("second", at(5)), entry("third", at(5))},
       {"first", "second", "third"}, 14},
      {"fraction decides", {entry("later", at(5, 2)), entry("earlier", at(5, 1))}, {"earlier", "later"}, 7},
      {"one file left", {entry("alone", at(1))}, {"alone"}, 0},
      {"none left", {}, {}, 0},
  };
  // A size near 2^64 (a sparse file, or a group read back from JSON) saturates.
  dup::DuplicateGroup huge{"id", std::uint64_t{1} << 63, "hash", {entry("a", at(1)), entry("b", at(2)), entry("c", at(3))}, 0};
  // Two further copies of 2^63 bytes make 2^64, one more than the field can hold. Wrapped, the
  // waste would read 0; it must stop at the largest value.
  dup::select_original(huge);
  EXPECT_EQ(huge.wasted_bytes, UINT64_MAX);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The group starts with a waste of 999, so a function that left the old figure in place would
    // be caught.
    dup::DuplicateGroup group{"id", 7, "hash", c.files, 999};
    dup::select_original(group);
    ASSERT_EQ(group.files.size(), c.order.size());
    for (std::size_t i = 0; i < c.order.size(); ++i) {
      EXPECT_EQ(group.files[i].path, c.order[i]);
      EXPECT_EQ(group.files[i].is_original, i == 0);
      EXPECT_EQ(group.files[i].selected_for_disposal, i != 0);
    }
    EXPECT_EQ(group.wasted_bytes, c.wasted);
  }
}

// ---------------------------------------------------------------------------------------
// Disposal.

using qrv_test::test_trash_home;

// Notes each path it is asked to bin and then refuses it. The returned function keeps the pointer,
// so the vector has to outlive it.
dup::RecycleBin failing_bin(std::vector<std::string>* seen) {
  return [seen](const fs::path& path) -> std::expected<void, std::string> {
    seen->push_back(path.string());
    return std::unexpected(std::string("Unable to find or create trash directory"));
  };
}

TEST(DuplicateDisposal, OutcomesAndPerPathFailures) {
  TempDir dir;
  const auto make = [&](const char* name, const std::string& bytes) {
    write_file(dir / name, bytes);
    return p(dir / name);
  };
  fs::create_directory(dir / "folder");
  write_file(dir / "folder" / "inside", "kept");
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    dup::DisposalAction action;
    std::uint64_t processed;
    std::uint64_t freed;
    std::vector<std::pair<std::string, std::string>> failed;
    std::string_view outcome;
  };
  const std::string a = make("a", "12345");
  const std::string b = make("b", "123");
  const std::string c = make("c", "1234567");
  const std::string missing = p(dir / "missing");
  // The rows run in order on one folder and use up its files. The "same path twice" row shows the
  // effect within one call: the first mention removes "c" and frees 7 bytes, the second finds
  // nothing, and the outcome is PARTIAL. A list without work counts as SUCCESS, since nothing
  // failed.
  const Case cases[] = {
      {"empty list", {}, dup::PermanentDelete{}, 0, 0, {}, "SUCCESS"},
      {"two and a missing one", {a, missing, b}, dup::PermanentDelete{}, 2, 8, {{missing, "File does not exist"}},
       "PARTIAL"},
      {"only missing", {missing, missing}, dup::PermanentDelete{},
       0, 0, {{missing, "File does not exist"}, {missing, "File does not exist"}}, "FAILED"},
      {"same path twice", {c, c}, dup::PermanentDelete{}, 1, 7, {{c, "File does not exist"}}, "PARTIAL"},
      {"a folder is not deleted", {p(dir / "folder")}, dup::PermanentDelete{}, 0, 0,
       {{p(dir / "folder"), "Failed to permanently delete: Is a directory (os error 21)"}}, "FAILED"},
      {"a path below a file", {a + "/x"}, dup::PermanentDelete{}, 0, 0, {{a + "/x", "File does not exist"}},
       "FAILED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No row uses the recycle bin, so the null bin is never needed.
    const auto report = dup::dispose_duplicate_files(c.paths, c.action, nullptr);
    EXPECT_EQ(report.action, c.action);
    EXPECT_EQ(report.processed_count, c.processed);
    EXPECT_EQ(report.freed_bytes, c.freed);
    EXPECT_EQ(report.failed_files, c.failed);
    // Disposing of files does not fill in the audit event, so the field is still empty when the
    // report comes back.
    EXPECT_FALSE(report.audit_event_id.has_value());
    EXPECT_EQ(dup::disposal_outcome(report), c.outcome);
  }
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(fs::exists(b));
  // The refused folder must be untouched inside as well. Permanent deletion never works its way
  // down a tree.
  EXPECT_EQ(read_file(dir / "folder" / "inside"), "kept");
}

TEST(DuplicateDisposal, FilesChangedSinceTheScanAreLeftAlone) {
  const auto digest = [](const std::string& bytes) {
    TempDir scratch;
    write_file(scratch / "f", bytes);
    return corvane::hashing::hash_file_blake3(scratch / "f").value();
  };
  const std::string seen = "scanned content";
  const std::string seen_hash = digest(seen);
  std::string upper_hash = seen_hash;
  // Digests are compared without regard to case, so the file with the upper-case digest counts as
  // unchanged.
  std::transform(upper_hash.begin(), upper_hash.end(), upper_hash.begin(), ::toupper);
  std::vector<std::string> binned;
  // The bin refuses whatever it gets, so in that round no file moves and the noted paths show
  // exactly which files passed the check.
  const dup::RecycleBin recording_bin = [&](const fs::path& path) -> std::expected<void, std::string> {
    binned.push_back(path.string());
    return std::unexpected(std::string("refused by the test"));
  };
  const dup::DisposalAction actions[] = {dup::PermanentDelete{}, dup::MoveToStaging{"staging"}, dup::MoveToRecycleBin{}};
  for (const auto& action : actions) {
    SCOPED_TRACE(action.index());
    TempDir dir;
    const auto make = [&](const char* name, const std::string& bytes) {
      write_file(dir / name, bytes);
      return p(dir / name);
    };
    const std::string unchanged = make("unchanged", seen);
    const std::string upper = make("upper", seen);
    const std::string grown = make("grown", seen + "!");
    const std::string edited = make("edited", std::string(seen.size(), 'X'));
    const std::string disputed = make("disputed", seen);
    const std::string unlisted = make("unlisted", "anything");
    // "grown" is one byte longer than scanned, so its size gives it away, while "edited" has the
    // scanned size and differs only in its digest. "disputed" has two entries that contradict each
    // other, and matching one of them is not enough. "unlisted" has no entry and is disposed of
    // unchecked. The entry for "not_asked" names a file outside the request and must not add a
    // failure.
    const std::vector<dup::ExpectedFile> expected = {
        {unchanged, seen.size(), seen_hash},       {upper, seen.size(), upper_hash},
        {grown, seen.size(), seen_hash},           {edited, seen.size(), seen_hash},
        {disputed, seen.size(), seen_hash},        {disputed, seen.size(), digest("other content!!")},
        {p(dir / "not_asked"), 1, seen_hash},
    };
    dup::DisposalAction used = action;
    // The staging folder named in the action list is a placeholder, because the temporary folder
    // is new in each round.
    if (std::holds_alternative<dup::MoveToStaging>(action)) used = dup::MoveToStaging{p(dir / "staging")};
    const std::vector<std::string> paths = {unchanged, upper, grown, edited, disputed, unlisted};
    binned.clear();
    const auto report = dup::dispose_duplicate_files(paths, used, recording_bin, expected);
    const std::string changed(dup::kFileChangedText);
    // Three files fail because they changed. In the bin round the other three fail as well, since
    // the bin refuses them, which makes six.
    EXPECT_EQ(report.failed_files.size(), std::holds_alternative<dup::MoveToRecycleBin>(action) ? 6u : 3u);
    const std::vector<std::pair<std::string, std::string>> refused = {{grown, changed}, {edited, changed}, {disputed, changed}};
    for (const auto& failure : refused)
      EXPECT_NE(std::find(report.failed_files.begin(), report.failed_files.end(), failure), report.failed_files.end())
          << failure.first;
    // The changed files are where they were, as they were; the bin never saw them.
    EXPECT_EQ(read_file(grown), seen + "!");
    EXPECT_EQ(read_file(edited), std::string(seen.size(), 'X'));
    EXPECT_EQ(read_file(disputed), seen);
    if (std::holds_alternative<dup::MoveToRecycleBin>(action)) {
      // The order is that of the request, and the changed files are missing. The check therefore
      // comes before the bin is called and not after it.
      EXPECT_EQ(binned, (std::vector<std::string>{unchanged, upper, unlisted}));
    } else {
      EXPECT_EQ(report.processed_count, 3u);
      for (const auto& path : {unchanged, upper, unlisted}) EXPECT_FALSE(fs::exists(path)) << path;
    }
  }

  // Without expectations a disposal acts as before.
  TempDir dir;
  write_file(dir / "edited", "edited after the scan");
  const std::vector<std::string> paths = {p(dir / "edited")};
  // The same kind of edit goes through when no expectations are passed: the protection depends on
  // the caller handing them over.
  EXPECT_EQ(dup::dispose_duplicate_files(paths, dup::PermanentDelete{}, nullptr).processed_count, 1u);

  // A file whose digest cannot be taken is not known to be unchanged.
  ASSERT_EQ(::mkfifo((dir / "swapped").c_str(), 0600), 0);
  const std::vector<std::string> swapped = {p(dir / "swapped")};
  // A FIFO has a size of 0, so an expected size of 0 gets past the size check and the digest has
  // to decide.
  const std::vector<dup::ExpectedFile> empty_file = {{swapped[0], 0, digest("")}};
  const auto report = dup::dispose_duplicate_files(swapped, dup::PermanentDelete{}, nullptr, empty_file);
  // The reason given is the hashing error, not the text for changed files, because nothing is
  // known about the content. Either way the entry must stay where it is.
  EXPECT_EQ(report.failed_files, (std::vector<std::pair<std::string, std::string>>{
                                     {swapped[0], "Failed to open file for BLAKE3 hash: not a regular file"}}));
  EXPECT_TRUE(fs::exists(dir / "swapped"));
}

TEST(DuplicateDisposal, RecycleBinFailureIsReportedNeverADeletion) {
  TempDir dir;
  write_file(dir / "keep", "data");
  std::vector<std::string> seen;
  const std::vector<std::string> paths = {p(dir / "keep")};
  const auto report = dup::dispose_duplicate_files(paths, dup::MoveToRecycleBin{}, failing_bin(&seen));
  // The bin is asked exactly once for the file. Its refusal is final, with no second try and no
  // fallback to deleting.
  EXPECT_EQ(seen, paths);
  EXPECT_EQ(report.processed_count, 0u);
  EXPECT_EQ(report.failed_files, (std::vector<std::pair<std::string, std::string>>{
                                     {p(dir / "keep"), "Recycle bin error: Unable to find or create trash directory"}}));
  EXPECT_EQ(read_file(dir / "keep"), "data");
}

TEST(DuplicateDisposal, DesktopTrashReceivesTheFile) {
  const fs::path& trash_home = test_trash_home();
  TempDir dir;
  write_file(dir / "to_trash.bin", "0123456789");
  const std::vector<std::string> paths = {p(dir / "to_trash.bin")};
  // Here the real desktop trash stands in for the bin that other tests replace, so this covers
  // both halves together.
  const auto report = dup::dispose_duplicate_files(paths, dup::MoveToRecycleBin{}, corvane::platform::trash::move_to_trash);
  EXPECT_TRUE(report.failed_files.empty()) << report.failed_files.front().second;
  EXPECT_EQ(report.processed_count, 1u);
  EXPECT_EQ(report.freed_bytes, 10u);
  EXPECT_FALSE(fs::exists(dir / "to_trash.bin"));
  EXPECT_EQ(read_file(trash_home / "Trash" / "files" / "to_trash.bin"), "0123456789");
  // The desktop trash keeps a record beside each file, named after it with .trashinfo added.
  // Without it a file manager could not put the file back where it came from.
  EXPECT_TRUE(fs::exists(trash_home / "Trash" / "info" / "to_trash.bin.trashinfo"));

  auto refused = corvane::platform::trash::move_to_trash(dir / "not_there");
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().empty());
}

TEST(DuplicateDisposal, StagingNamesNeverReplaceAFile) {
  TempDir dir;
  fs::create_directories(dir / "one");
  fs::create_directories(dir / "two");
  fs::create_directories(dir / "three");
  write_file(dir / "one" / "a.txt", "first");
  write_file(dir / "two" / "a.txt", "second!");
  write_file(dir / "three" / "a.txt", "third");
  // Neither the staging folder nor its two parents exist yet, so the disposal has to make all
  // three.
  const fs::path staging = dir / "new" / "nested" / "staging";  // made with its parents
  const std::vector<std::string> paths = {p(dir / "one" / "a.txt"), p(dir / "two" / "a.txt"), p(dir / "three" / "a.txt")};
  const auto report = dup::dispose_duplicate_files(paths, dup::MoveToStaging{p(staging)}, nullptr);
  EXPECT_EQ(report.processed_count, 3u);
  // 5 + 7 + 5 bytes. The different contents also show below which file got which name.
  EXPECT_EQ(report.freed_bytes, 17u);
  EXPECT_TRUE(report.failed_files.empty());
  EXPECT_EQ(read_file(staging / "a.txt"), "first");
  std::vector<std::string> renamed;
  for (const auto& entry : fs::directory_iterator(staging)) {
    const auto name = entry.path().filename().string();
    if (name == "a.txt") continue;
    // A name that is already taken gets a random UUID and an underscore in front. The pattern asks
    // for version 4 and its variant digit, so a counter or a time stamp would not pass.
    EXPECT_TRUE(std::regex_match(name, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}_a\\.txt")))
        << name;
    renamed.push_back(read_file(entry.path()));
  }
  // The random names and the folder listing come in no fixed order, so the contents are sorted
  // before the comparison.
  std::sort(renamed.begin(), renamed.end());
  EXPECT_EQ(renamed, (std::vector<std::string>{"second!", "third"}));
  for (const auto& path : paths) EXPECT_FALSE(fs::exists(path));
}

TEST(DuplicateDisposal, StagingFolderThatCannotBeMade) {
  TempDir dir;
  write_file(dir / "blocker", "a file");
  write_file(dir / "victim", "v");
  const std::vector<std::string> paths = {p(dir / "victim")};
  // A plain file stands where a parent folder is needed. The failure is reported against the file
  // to be staged, which must still be in its old place afterwards.
  const auto report = dup::dispose_duplicate_files(paths, dup::MoveToStaging{p(dir / "blocker" / "staging")}, nullptr);
  EXPECT_EQ(report.failed_files, (std::vector<std::pair<std::string, std::string>>{
                                     {p(dir / "victim"), "Failed to create staging directory: Not a directory (os error 20)"}}));
  EXPECT_EQ(read_file(dir / "victim"), "v");
}

// ".." after a folder that does not exist yet: the files go where the text leads, and no
// folder the text only passes through is left behind.
TEST(DuplicateDisposal, StagingThroughAMissingFolderLeavesNothingBehind) {
  TempDir dir;
  write_file(dir / "a.txt", "staged");
  const std::vector<std::string> paths = {p(dir / "a.txt")};
  // The system itself could not resolve this path, since newdir does not exist. The destination
  // has to be worked out from the text, giving the staging folder directly below the temporary
  // one.
  const auto report = dup::dispose_duplicate_files(paths, dup::MoveToStaging{p(dir.path()) + "/newdir/../staging"}, nullptr);
  EXPECT_TRUE(report.failed_files.empty());
  EXPECT_EQ(report.processed_count, 1u);
  EXPECT_EQ(read_file(dir / "staging" / "a.txt"), "staged");
  EXPECT_FALSE(fs::exists(dir / "newdir"));
  // The report pairs each source with the place it went to. That place is given as a resolved
  // path, so the expected text is resolved too, in case the temporary folder is itself reached
  // through a link.
  EXPECT_EQ(report.staged_files, (std::vector<std::pair<std::string, std::string>>{
                                     {p(dir / "a.txt"), p(fs::canonical(dir.path()) / "staging" / "a.txt")}}));
}

TEST(DuplicateDisposal, StagingOntoAnotherVolumeCopiesThenRemoves) {
  TempDir dir;
  // A tmpfs is a filesystem of its own, and a rename cannot cross from one to another. The
  // disposal has to copy the content and then remove the source.
  auto volume = qrv_test::TestMount::tmpfs(dir / "volume", "size=1m");
  if (!volume.ok()) GTEST_SKIP() << "tmpfs mounts are refused here: " << std::strerror(errno);
  write_file(dir / "moved.bin", std::string(3000, 'm'));
  // What a rename would keep: permission bits, owner and group, and the file's times.
  ASSERT_EQ(::chmod((dir / "moved.bin").c_str(), 0604), 0);
  // Handing a file to another owner takes root rights, as the mount above does.
  ASSERT_EQ(::chown((dir / "moved.bin").c_str(), 65534, 65534), 0);
  set_mtime(dir / "moved.bin", 1600000000, 123456789);
  fs::create_directories(dir / "volume" / "staging");  // exists already: no error
  const std::vector<std::string> paths = {p(dir / "moved.bin")};
  const auto report = dup::dispose_duplicate_files(paths, dup::MoveToStaging{p(dir / "volume" / "staging")}, nullptr);
  EXPECT_TRUE(report.failed_files.empty()) << report.failed_files.front().second;
  EXPECT_EQ(report.processed_count, 1u);
  EXPECT_EQ(report.freed_bytes, 3000u);
  EXPECT_FALSE(fs::exists(dir / "moved.bin"));
  EXPECT_EQ(read_file(dir / "volume" / "staging" / "moved.bin"), std::string(3000, 'm'));
  struct stat staged {};
  ASSERT_EQ(::stat((dir / "volume" / "staging" / "moved.bin").c_str(), &staged), 0);
  EXPECT_EQ(staged.st_mode & 07777, 0604u);
  EXPECT_EQ(staged.st_uid, 65534u);
  EXPECT_EQ(staged.st_gid, 65534u);
  EXPECT_EQ(staged.st_mtim.tv_sec, 1600000000);
  EXPECT_EQ(staged.st_mtim.tv_nsec, 123456789);
  // One entry means that the copy left no temporary file beside the finished one.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "volume" / "staging"), fs::directory_iterator{}), 1);

  // A folder cannot be copied across: it stays where it was.
  fs::create_directories(dir / "folder");
  write_file(dir / "folder" / "inner", "i");
  const std::vector<std::string> folder = {p(dir / "folder")};
  const auto refused = dup::dispose_duplicate_files(folder, dup::MoveToStaging{p(dir / "volume" / "staging")}, nullptr);
  // Within one filesystem a folder could simply be renamed. Across two it would have to be copied
  // as a tree, and this is refused before anything is created at the destination.
  EXPECT_EQ(refused.failed_files, (std::vector<std::pair<std::string, std::string>>{
                                      {p(dir / "folder"), "Failed to stage file: Is a directory (os error 21)"}}));
  EXPECT_EQ(read_file(dir / "folder" / "inner"), "i");
  EXPECT_FALSE(fs::exists(dir / "volume" / "staging" / "folder"));
}

TEST(DuplicateDisposal, StagingCopyThatDoesNotFitLeavesNoHalfFile) {
  TempDir dir;
  auto volume = qrv_test::TestMount::tmpfs(dir / "full", "size=16k");
  if (!volume.ok()) GTEST_SKIP() << "tmpfs mounts are refused here: " << std::strerror(errno);
  // The file is sixteen times the size of the volume, so the copy must break off part of the way
  // through.
  write_file(dir / "large.bin", std::string(256 * 1024, 'L'));
  const std::vector<std::string> paths = {p(dir / "large.bin")};
  const auto report = dup::dispose_duplicate_files(paths, dup::MoveToStaging{p(dir / "full")}, nullptr);
  EXPECT_EQ(report.failed_files, (std::vector<std::pair<std::string, std::string>>{
                                     {p(dir / "large.bin"), "Failed to stage file: No space left on device (os error 28)"}}));
  EXPECT_EQ(report.processed_count, 0u);
  // The source may go only once the copy is complete, so it must still have its full length here.
  EXPECT_EQ(fs::file_size(dir / "large.bin"), 256u * 1024u);
  // The part already copied is cleared away. Left behind, it would look like a staged file and
  // take the name.
  EXPECT_FALSE(fs::exists(dir / "full" / "large.bin"));
}

TEST(DuplicateDisposal, StagedCopyWhoseSourceStaysIsAFailure) {
  TempDir dir;
  fs::create_directories(dir / "source");
  fs::create_directories(dir / "readonly");
  write_file(dir / "source" / "stuck.txt", "cannot leave");
  // Through the read-only view the file can be read but not removed, and the tmpfs as destination
  // forces a copy. Together they let the copy succeed and the removal fail.
  auto readonly = qrv_test::TestMount::bind(dir / "source", dir / "readonly", true);
  if (!readonly.ok()) GTEST_SKIP() << "read-only bind mounts are refused here: " << std::strerror(errno);
  auto volume = qrv_test::TestMount::tmpfs(dir / "volume", "size=1m");
  ASSERT_TRUE(volume.ok());
  const std::vector<std::string> paths = {p(dir / "readonly" / "stuck.txt")};
  const auto report = dup::dispose_duplicate_files(paths, dup::MoveToStaging{p(dir / "volume")}, nullptr);
  EXPECT_EQ(report.failed_files,
            (std::vector<std::pair<std::string, std::string>>{
                {paths[0], "Failed to remove source after staging copy: Read-only file system (os error 30)"}}));
  // Nothing counts as processed or freed while the source still takes up its space, even though a
  // full copy exists.
  EXPECT_EQ(report.processed_count, 0u);
  EXPECT_EQ(report.freed_bytes, 0u);
  EXPECT_EQ(dup::disposal_outcome(report), "FAILED");
  EXPECT_EQ(read_file(dir / "volume" / "stuck.txt"), "cannot leave");  // the copy stays
  EXPECT_EQ(read_file(dir / "source" / "stuck.txt"), "cannot leave");
}

// ---------------------------------------------------------------------------------------
// Audit report.

dup::DuplicateGroup sample_group() {
  // The paths hold a quote, a backslash and a tab, which JSON has to escape. The times have no
  // fraction, 120 milliseconds and one nanosecond, to show the three lengths of a written
  // fraction. The last entry is marked both as original and for disposal, which select_original
  // never produces but a group from elsewhere may contain.
  return dup::DuplicateGroup{
      "7d1c8e55-3f4a-4b7e-9c2d-1a2b3c4d5e6f",
      10,
      std::string(64, 'a'),
      {dup::DuplicateFileEntry{"/data/a \"quoted\".txt", 10, at(1704164645), true, false},
       dup::DuplicateFileEntry{"/data/b\\c.txt", 10, at(1704164645, 120000000), false, true},
       dup::DuplicateFileEntry{"/data/tab\there", 10, at(1704164645, 1), true, true}},
      20};
}

TEST(DuplicateReport, TextIsIndentedAndKeySorted) {
  const std::vector<dup::DuplicateGroup> groups = {sample_group(),
                                                   dup::DuplicateGroup{"not-a-uuid", 3, "ff", {}, 5}};
  // Two entries carry the disposal mark, but the total says 1: the one that is also an original is
  // not counted. The waste of 25 adds up the figures stated in the groups, 20 and 5, without
  // working them out again, as the second group has no files at all. The time of the report ends
  // in +00:00, while the file times end in Z.
  const std::string expected = R"({
  "generated_at": "2025-03-01T09:15:00.250+00:00",
  "groups": [
    {
      "blake3_hash": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
      "file_size": 10,
      "files": [
        {
          "is_original": true,
          "modified_at": "2024-01-02T03:04:05Z",
          "path": "/data/a \"quoted\".txt",
          "selected_for_disposal": false,
          "size_bytes": 10
        },
        {
          "is_original": false,
          "modified_at": "2024-01-02T03:04:05.120Z",
          "path": "/data/b\\c.txt",
          "selected_for_disposal": true,
          "size_bytes": 10
        },
        {
          "is_original": true,
          "modified_at": "2024-01-02T03:04:05.000000001Z",
          "path": "/data/tab\there",
          "selected_for_disposal": true,
          "size_bytes": 10
        }
      ],
      "group_id": "7d1c8e55-3f4a-4b7e-9c2d-1a2b3c4d5e6f",
      "wasted_bytes": 20
    },
    {
      "blake3_hash": "ff",
      "file_size": 3,
      "files": [],
      "group_id": "not-a-uuid",
      "wasted_bytes": 5
    }
  ],
  "hash_algorithm": "BLAKE3",
  "report_type": "QRV Duplicate Finder Audit",
  "scan_root": "/data",
  "selected_for_disposal": 1,
  "total_files": 3,
  "total_groups": 2,
  "total_wasted_bytes": 25
})";
  const auto generated = util::parse_rfc3339("2025-03-01T09:15:00.25Z").value();
  EXPECT_EQ(dup::duplicate_report_text(groups, std::string("/data"), generated), expected);
  // Totals over groups from outside stop at 2^64 - 1 instead of wrapping to a small number.
  const std::vector<dup::DuplicateGroup> huge = {dup::DuplicateGroup{"a", 1, "ff", {}, UINT64_MAX - 1},
                                                 dup::DuplicateGroup{"b", 1, "ff", {}, 5}};
  // The two figures are 2^64 - 2 and 5. Wrapped, their sum would read 3.
  EXPECT_TRUE(dup::duplicate_report_text(huge, std::nullopt, generated)
                  .ends_with("\"total_wasted_bytes\": 18446744073709551615\n}"));
  // Without a root the key stays and holds null, and without groups the list is written as "[]" on
  // one line. A reader finds the same keys in each report.
  EXPECT_EQ(dup::duplicate_report_text({}, std::nullopt, generated), R"({
  "generated_at": "2025-03-01T09:15:00.250+00:00",
  "groups": [],
  "hash_algorithm": "BLAKE3",
  "report_type": "QRV Duplicate Finder Audit",
  "scan_root": null,
  "selected_for_disposal": 0,
  "total_files": 0,
  "total_groups": 0,
  "total_wasted_bytes": 0
})");
}

TEST(DuplicateReport, TemporaryNameBesideTheDestination) {
  const auto nonce = util::Uuid::parse("0123abcd-4567-4890-abcd-ef0123456789").value();
  const std::string hex = "0123abcd45674890abcdef0123456789";
  struct Case {
    const char* destination;
    std::string temporary;
  };
  // The last extension is replaced and not added to, so "a.b.json" keeps "a.b". The dot that
  // starts ".hidden" is part of the name, the one that ends "name." is dropped, and dots in folder
  // names do not count.
  const Case cases[] = {
      {"audit.json", "audit.tmp-" + hex},
      {"report", "report.tmp-" + hex},
      {"a.b.json", "a.b.tmp-" + hex},
      {".hidden", ".hidden.tmp-" + hex},
      {"/x/dir.d/report", "/x/dir.d/report.tmp-" + hex},
      {"/x/dir.d/report.json", "/x/dir.d/report.tmp-" + hex},
      {"name.", "name.tmp-" + hex},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.destination);
    // The temporary file lies in the folder of the destination. That keeps both on one filesystem,
    // where a rename replaces the old report in a single step.
    EXPECT_EQ(dup::report_temp_path(c.destination, nonce).string(), c.temporary);
  }
}

TEST(DuplicateReport, ExportWritesThroughARename) {
  TempDir dir;
  const std::vector<dup::DuplicateGroup> groups = {sample_group()};
  // Trimmed destination, missing parents made, an old file replaced whole.
  const fs::path target = dir / "made" / "for" / "it" / "audit.json";
  // The ideographic space at the end is no ASCII blank, so trimming has to know Unicode white
  // space. Left in place, it would become part of the file name.
  auto written = dup::export_duplicate_report_file(" \t" + p(target) + "\u3000\n", std::string("/data"), groups);
  ASSERT_TRUE(written) << written.error().message();
  const std::string text = read_file(target);
  // The number returned is the length of the text in bytes, as it stands in the file.
  EXPECT_EQ(*written, text.size());
  EXPECT_TRUE(text.starts_with("{\n  \"generated_at\": \"")) << text;
  EXPECT_TRUE(text.ends_with("\"total_wasted_bytes\": 20\n}"));

  // The old file is far longer than the new report. Writing over it in place without shortening it
  // would leave a tail of "o" behind the closing brace.
  write_file(target, std::string(100000, 'o'));
  written = dup::export_duplicate_report_file(p(target), std::nullopt, {});
  ASSERT_TRUE(written);
  EXPECT_EQ(read_file(target).size(), *written);
  // The report is the only entry left in its folder, so the temporary file was renamed and not
  // copied.
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator{}), 1);

  // A bare file name lands in the working folder.
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  written = dup::export_duplicate_report_file("bare.json", std::nullopt, {});
  // The working folder is put back before the result is checked. An ASSERT that failed earlier
  // would leave later tests standing in a folder that is about to be removed.
  fs::current_path(previous);
  ASSERT_TRUE(written);
  EXPECT_TRUE(fs::exists(dir / "bare.json"));
}

TEST(DuplicateReport, ExportFailures) {
  TempDir dir;
  write_file(dir / "file", "x");
  fs::create_directories(dir / "folder.json");
  struct Case {
    std::string destination;
    std::string message;
  };
  // A destination of nothing but blanks counts as empty, the no-break space included. The folder
  // is recognised after trimming, and the message names the trimmed path. With a slash at its end,
  // the path passes the early checks and fails only at the final rename, when the temporary file
  // and, in the last row, two new folders already exist.
  const Case cases[] = {
      {"", "Validation error: Export destination path is empty"},
      {" \n\t\u00a0", "Validation error: Export destination path is empty"},
      {p(dir / "folder.json"),
       "Validation error: Export destination '" + p(dir / "folder.json") + "' is a directory; choose a .json file name"},
      {" " + p(dir / "folder.json") + " ",
       "Validation error: Export destination '" + p(dir / "folder.json") + "' is a directory; choose a .json file name"},
      {p(dir / "file" / "below" / "r.json"), "I/O error: Cannot create export directory: Not a directory (os error 20)"},
      {p(dir / "new.json") + "/",
       "I/O error: Failed to finalise report '" + p(dir / "new.json") + "/': Not a directory (os error 20)"},
      {p(dir / "made" / "for" / "new.json") + "/",
       "I/O error: Failed to finalise report '" + p(dir / "made" / "for" / "new.json") + "/': Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.destination);
    auto written = dup::export_duplicate_report_file(c.destination, std::nullopt, {});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), c.message);
  }
  // A failed export creates nothing.
  std::set<std::string> left;
  // The rows failed at different stages, and two of them had already written something. What
  // stands in the folder now must be what was put there before the loop.
  for (const auto& entry : fs::directory_iterator(dir.path())) left.insert(entry.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"file", "folder.json"}));
}

TEST(DuplicateReport, FailedWriteKeepsTheOldReport) {
  TempDir dir;
  auto volume = qrv_test::TestMount::tmpfs(dir / "small", "size=8k");
  if (!volume.ok()) GTEST_SKIP() << "tmpfs mounts are refused here: " << std::strerror(errno);
  write_file(dir / "small" / "audit.json", "old report");
  // The text must outgrow the whole volume, so that the write breaks off while the old report is
  // still in place.
  std::vector<dup::DuplicateGroup> groups(200, sample_group());  // far more than 8 KiB of text
  auto written = dup::export_duplicate_report_file(p(dir / "small" / "audit.json"), std::nullopt, groups);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "I/O error: Failed to write report: No space left on device (os error 28)");
  // The old report is replaced only by the final rename, which a failed write never reaches.
  EXPECT_EQ(read_file(dir / "small" / "audit.json"), "old report");
  // The half-written temporary file does not stay behind.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir / "small")) ++entries;
  EXPECT_EQ(entries, 1u);

  // Nor do the folders made for it.
  written = dup::export_duplicate_report_file(p(dir / "small" / "new" / "deeper" / "audit.json"), std::nullopt, groups);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "I/O error: Failed to write report: No space left on device (os error 28)");
  // Both new folders were made for this export alone, so both go again. The folder "small" existed
  // before and stays.
  EXPECT_FALSE(fs::exists(dir / "small" / "new"));
}

}  // namespace
