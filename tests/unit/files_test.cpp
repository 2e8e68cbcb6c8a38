// The file layer: atomic outputs (replace, no-replace, drop, kept mode and owner, named
// temporaries), placement below a destination that never follows a planted link, the
// regular-file opener (FIFOs refused without hanging), the NUL check, folder creation that
// undoes itself, and the walker's policy table (links, loops, mounts, order, names, failures,
// trees deeper than PATH_MAX).
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/files/files.h"
#include "core/util/text.h"
#include "core/util/time.h"
#include "test_support.h"
#include "tests/helpers/test_mount.h"

namespace {

namespace fs = std::filesystem;
namespace files = corvane::files;
using corvane::CoreError;
using corvane::CoreResult;
using qrv_test::as_nobody;
using qrv_test::read_file;
using qrv_test::TempDir;
using qrv_test::write_file;

// Lists the direct entries, hidden ones included, so a leftover temporary such as ".qrv-....part"
// would show up. A set makes the comparison independent of the order in which the file system
// lists them.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.insert(entry.path().filename().string());
  return out;
}

std::string p(const fs::path& path) { return path.string(); }

// With unnamed switched off the output is written under a visible temporary name beside the
// target. Tests use it where that name itself matters.
files::OutputOptions named_only() {
  files::OutputOptions options;
  options.unnamed = false;
  return options;
}

// ---------------------------------------------------------------------------------------
// Small helpers of core/util used by the layer's callers.

TEST(FileHelpers, HexJoinAndElapsedTime) {
  // 0x00 and 0x0f need their leading zero and 0xa0 its trailing one, so each byte must give
  // exactly two digits.
  const unsigned char bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(corvane::util::hex_lower(bytes, sizeof bytes), "000fa0ff");
  EXPECT_EQ(corvane::util::hex_lower(bytes, 0), "");
  // Exactly one separator stands between the parts, whether or not the left one already ends in
  // "/". An empty left part adds none, since "/b" would turn a relative name into an absolute one.
  EXPECT_EQ(corvane::util::join("a", "b"), "a/b");
  EXPECT_EQ(corvane::util::join("a/", "b"), "a/b");
  EXPECT_EQ(corvane::util::join("/", "b"), "/b");
  EXPECT_EQ(corvane::util::join("", "b"), "b");
  // Parts of a millisecond are dropped, so 2999 microseconds give 2. A negative span, as a clock
  // set back could give, becomes 0 instead of wrapping round to a huge unsigned number.
  EXPECT_EQ(corvane::util::whole_milliseconds(std::chrono::microseconds(2999)), 2u);
  EXPECT_EQ(corvane::util::whole_milliseconds(-std::chrono::seconds(1)), 0u);
}

// The kernel copy between files, the read-and-write fall-back where it cannot run (a pipe),
// and both going on from the source's offset.
TEST(FileHelpers, CopyRestCopiesFromTheOffsetToTheEnd) {
  TempDir dir;
  std::string content(300'000, '\0');
  // The pattern repeats after 251 bytes, a prime, so it does not line up with block sizes that are
  // powers of two. A block that is lost, doubled or moved therefore changes the content.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
  write_file(dir / "in", content);
  // From offset 1234 the copy must give 300000 - 1234 = 298766 bytes, which shows that it goes on
  // from the descriptor's position and does not start over.
  for (const off_t start : {off_t{0}, off_t{1234}}) {
    files::UniqueFd in(::open((dir / "in").c_str(), O_RDONLY | O_CLOEXEC));
    // Truncating matters in the second round: its copy is 1234 bytes shorter than the first, and
    // the old tail would otherwise remain in the file.
    files::UniqueFd out(::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(in && out);
    ASSERT_EQ(::lseek(in.get(), start, SEEK_SET), start);
    auto copied = files::copy_rest(in.get(), out.get());
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_EQ(*copied, content.size() - static_cast<std::size_t>(start));
    EXPECT_EQ(read_file(dir / "out"), content.substr(static_cast<std::size_t>(start)));
  }

  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  files::UniqueFd reader(ends[0]);
  {
    // The inner block closes the writing end before the copy starts. While it stayed open, the
    // reader would wait for more data and not see the end.
    files::UniqueFd writer(ends[1]);
    // Nobody reads yet, so the bytes have to fit into the pipe's buffer or the write would block.
    // 40,000 is below the 65,536 that Linux gives a pipe by default.
    ASSERT_TRUE(files::write_all(writer.get(), content.data(), 40'000));
  }
  files::UniqueFd out(::open((dir / "from-pipe").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  auto copied = files::copy_rest(reader.get(), out.get());
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(*copied, 40'000u);
  EXPECT_EQ(read_file(dir / "from-pipe"), content.substr(0, 40'000));
}

// ---------------------------------------------------------------------------------------
// Atomic outputs.

TEST(AtomicOutput, CommitReplacesWholeAndLeavesOnlyTheTarget) {
  // Both ways of holding the unfinished data, without a name and under a temporary one, must look
  // the same to the caller.
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named");
    TempDir dir;
    // The old content is much longer than the 8 new bytes, so writing into the old file in place
    // would leave a visible tail.
    write_file(dir / "out.txt", std::string(5000, 'o'));
    files::OutputOptions options;
    options.unnamed = unnamed;
    auto output = files::AtomicOutput::create(dir / "out.txt", options);
    ASSERT_TRUE(output) << std::strerror(output.error());
    ASSERT_TRUE(output->write("new ", 4));
    // Writing at an offset must not move the position for plain writes. "new " fills bytes 0 to 3,
    // "NEW" overwrites 0 to 2, and "text" still lands at 4, which gives "NEW text" with a size of
    // 8.
    ASSERT_TRUE(output->write_at("NEW", 3, 0));
    ASSERT_TRUE(output->write("text", 4));
    EXPECT_EQ(output->size().value(), 8u);
    EXPECT_EQ(read_file(dir / "out.txt"), std::string(5000, 'o'));  // untouched until the commit
    ASSERT_TRUE(output->commit(files::CommitOptions{.flush = files::Flush::Data, .sync_folder = true}));
    EXPECT_EQ(read_file(dir / "out.txt"), "NEW text");
    // Checked after the commit, so a temporary that was copied and not renamed, or not removed,
    // would appear as a second name.
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"out.txt"}));

    // A new file in a folder given relative to the working folder.
    auto fresh = files::AtomicOutput::create(dir / "fresh", options);
    ASSERT_TRUE(fresh);
    // No write came before this, so an empty output must still create its file. The first argument
    // forbids replacing, which does no harm as the name is free.
    ASSERT_TRUE(fresh->commit(false, true));
    EXPECT_EQ(read_file(dir / "fresh"), "");
  }
}

TEST(AtomicOutput, NoReplaceRefusesATakenNameAndLeavesNothing) {
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named");
    TempDir dir;
    write_file(dir / "taken", "old");
    // A dangling link occupies its name although nothing exists behind it. A check that followed
    // the link would find the name free and might create "elsewhere".
    fs::create_symlink(dir / "elsewhere", dir / "dangling");
    for (const char* name : {"taken", "dangling"}) {
      SCOPED_TRACE(name);
      files::OutputOptions options;
      options.unnamed = unnamed;
      auto output = files::AtomicOutput::create(dir / name, options);
      ASSERT_TRUE(output);
      ASSERT_TRUE(output->write("new", 3));
      // Starting and writing succeed for a taken name; only the commit refuses. That is the moment
      // that counts, since the name could also have been taken while the data was being written.
      auto committed = output->commit(files::CommitOptions{.replace = false});
      ASSERT_FALSE(committed);
      EXPECT_EQ(committed.error(), EEXIST);
      // A failed commit discards the output.
      EXPECT_FALSE(output->write("x", 1));
    }
    EXPECT_EQ(read_file(dir / "taken"), "old");
    EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
    // The refused output must not have gone through the dangling link either, so the file it
    // points to is still absent.
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"taken", "dangling"}));
  }
}

TEST(AtomicOutput, DroppedBeforeCommitLeavesTheTargetAsItWas) {
  TempDir dir;
  write_file(dir / "kept", "precious");
  {
    // Default options, and the target already exists. This output stays open until the block ends,
    // so both kinds are dropped at the same point.
    auto unnamed = files::AtomicOutput::create(dir / "kept");
    ASSERT_TRUE(unnamed);
    ASSERT_TRUE(unnamed->write("garbage", 7));
    // The caller's prefix names the temporary while it is visible.
    files::OutputOptions options = named_only();
    options.naming.prefix = ".pending.";
    options.naming.suffix = ".tmp";
    auto named = files::AtomicOutput::create(dir / "absent", options);
    ASSERT_TRUE(named);
    const auto during = names_in(dir.path());
    // Two outputs are open, but only the named one has an entry. Together with "kept" that makes
    // two names; a third would mean the unnamed output can be seen.
    ASSERT_EQ(during.size(), 2u);
    const std::string temporary = *std::find_if(during.begin(), during.end(), [](const std::string& name) { return name != "kept"; });
    EXPECT_TRUE(temporary.starts_with(".pending.") && temporary.ends_with(".tmp")) << temporary;
    // 9 characters of prefix, 16 hex digits and 4 of suffix make 29.
    EXPECT_EQ(temporary.size(), std::string(".pending.").size() + 16 + 4);
  }
  EXPECT_EQ(read_file(dir / "kept"), "precious");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"kept"}));

  // A naming function of the caller's own, as used for names derived from the target's.
  files::OutputOptions options = named_only();
  // The function receives the target's last name and the random hex digits, and its answer is used
  // as the whole name; no prefix or suffix is put around it.
  options.naming.make = [](std::string_view target, std::string_view hex) {
    return std::string(target) + ".tmp-" + std::string(hex);
  };
  // Each random byte becomes two hex digits, so 16 bytes give 32 digits and a name of 16 + 32 = 48
  // characters.
  options.naming.random_bytes = 16;
  auto output = files::AtomicOutput::create(dir / "report.json", options);
  ASSERT_TRUE(output);
  const auto during = names_in(dir.path());
  EXPECT_TRUE(std::any_of(during.begin(), during.end(), [](const std::string& name) {
    return name.starts_with("report.json.tmp-") && name.size() == std::string("report.json.tmp-").size() + 32;
  }));
}

TEST(AtomicOutput, ReplacementKeepsModeAndOwnerWhenAsked) {
  TempDir dir;
  write_file(dir / "guarded", "old");
  ASSERT_EQ(::chmod((dir / "guarded").c_str(), 0640), 0);
  // Giving a file to another user needs privilege, so this test has to run as root. The foreign
  // owner makes a kept owner distinguishable from the process's own.
  ASSERT_EQ(::chown((dir / "guarded").c_str(), 65534, 65534), 0);
  // Looks the file up by path each time, because a commit puts a different file under the name and
  // a descriptor opened earlier would still show the old one.
  const auto facts = [&] {
    struct stat st {};
    ::stat((dir / "guarded").c_str(), &st);
    return st;
  };
  // The mode of a new file depends on the umask, so it is pinned: 0666 without the bits of 022 is
  // 0644. The old value is put back after the last commit.
  const mode_t umask_now = ::umask(022);
  auto plain = files::AtomicOutput::create(dir / "guarded");
  ASSERT_TRUE(plain);
  ASSERT_TRUE(plain->commit());
  EXPECT_EQ(facts().st_mode & 07777, 0644u);  // a new file's mode
  EXPECT_EQ(facts().st_uid, ::geteuid());

  // The plain commit replaced the file and with it the mode and the owner, so both are set again
  // before they can be kept.
  ASSERT_EQ(::chmod((dir / "guarded").c_str(), 0640), 0);
  ASSERT_EQ(::chown((dir / "guarded").c_str(), 65534, 65534), 0);
  // The second round starts from the file the first one placed, so it also depends on the first
  // having kept mode and owner.
  for (const bool unnamed : {true, false}) {
    files::OutputOptions options;
    options.unnamed = unnamed;
    auto kept = files::AtomicOutput::create(dir / "guarded", options);
    ASSERT_TRUE(kept);
    ASSERT_TRUE(kept->write("new", 3));
    // Both have to be asked for: the commit without these options gave the process's owner and the
    // default mode.
    ASSERT_TRUE(kept->commit(files::CommitOptions{.keep_mode = true, .keep_owner = true}));
    EXPECT_EQ(facts().st_mode & 07777, 0640u);
    EXPECT_EQ(facts().st_uid, 65534u);
    EXPECT_EQ(facts().st_gid, 65534u);
  }
  ::umask(umask_now);
  EXPECT_EQ(read_file(dir / "guarded"), "new");
}

TEST(AtomicOutput, ThroughLinkReplacesTheFileTheLinkNames) {
  TempDir dir;
  // The link and the file it names lie in different folders, so the test shows that the new
  // content reaches the file's folder and not the link's.
  fs::create_directories(dir / "real");
  write_file(dir / "real" / "log.json", "old");
  fs::create_symlink(dir / "real" / "log.json", dir / "link.json");
  files::OutputOptions options;
  options.through_link = true;
  auto output = files::AtomicOutput::create(dir / "link.json", options);
  ASSERT_TRUE(output);
  ASSERT_TRUE(output->write("new", 3));
  ASSERT_TRUE(output->commit());
  EXPECT_TRUE(fs::is_symlink(dir / "link.json"));
  EXPECT_EQ(read_file(dir / "real" / "log.json"), "new");
  // No temporary may be left in the folder of the real file, which is not the folder the caller
  // named.
  EXPECT_EQ(names_in(dir / "real"), (std::set<std::string>{"log.json"}));

  // Without it, the link itself is replaced and the file it named stays.
  auto plain = files::AtomicOutput::create(dir / "link.json");
  ASSERT_TRUE(plain);
  ASSERT_TRUE(plain->commit());
  EXPECT_FALSE(fs::is_symlink(dir / "link.json"));
  EXPECT_EQ(read_file(dir / "real" / "log.json"), "new");
}

TEST(AtomicOutput, NameGivenAtCommit) {
  TempDir dir;
  for (const bool unnamed : {true, false}) {
    files::OutputOptions options;
    options.unnamed = unnamed;
    // Only the folder is fixed when the output is made; the name may depend on the content and be
    // known later, as for a file named after its hash.
    auto output = files::AtomicOutput::create_in(dir.path(), options);
    ASSERT_TRUE(output);
    ASSERT_TRUE(output->write("blob", 4));
    EXPECT_EQ(output->commit().error(), EINVAL);  // it has no name of its own
  }
  auto output = files::AtomicOutput::create_in(dir.path());
  ASSERT_TRUE(output);
  ASSERT_TRUE(output->write("blob", 4));
  // The name comes with the commit, and the options apply as they do for an ordinary one. Here the
  // name must be free.
  ASSERT_TRUE(output->commit_as("ab12", files::CommitOptions{.replace = false, .flush = files::Flush::All}));
  EXPECT_EQ(read_file(dir / "ab12"), "blob");
  auto second = files::AtomicOutput::create_in(dir.path());
  ASSERT_TRUE(second);
  // The name must be a single one: a "/" in it would lead into another folder, so it is refused
  // with EINVAL.
  EXPECT_EQ(second->commit_as("sub/name").error(), EINVAL);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"ab12"}));
}

TEST(AtomicOutput, CommitAtPlacesInAnotherFolderAndLeavesNothingBehind) {
  TempDir dir;
  fs::create_directories(dir / "staging");
  fs::create_directories(dir / "ab" / "cd");
  write_file(dir / "ab" / "cd" / "taken", "old");
  // The destination is passed as an open folder and not as a path, so the commit stays with this
  // very folder even if its path were renamed meanwhile.
  const files::UniqueFd target(::open(p(dir / "ab" / "cd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(target);
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named");
    files::OutputOptions options;
    options.unnamed = unnamed;
    // Each round needs a name of its own, because the commit forbids replacing and the folder is
    // shared by both rounds.
    const std::string name = unnamed ? "new-unnamed" : "new-named";
    auto output = files::AtomicOutput::create_in(dir / "staging", options);
    ASSERT_TRUE(output);
    ASSERT_TRUE(output->write("blob", 4));
    ASSERT_TRUE(output->commit_at(target.get(), name, files::CommitOptions{.replace = false, .sync_folder = true}));
    EXPECT_EQ(read_file(dir / "ab" / "cd" / name), "blob");
    // No replace: a taken name is refused and the output discarded.
    const std::string before = read_file(dir / "ab" / "cd" / "taken");
    auto refused = files::AtomicOutput::create_in(dir / "staging", options);
    ASSERT_TRUE(refused);
    ASSERT_TRUE(refused->write("new", 3));
    EXPECT_EQ(refused->commit_at(target.get(), "taken", files::CommitOptions{.replace = false}).error(), EEXIST);
    // Compared with what was there a moment ago and not with "old": in the second round the file
    // already holds "new-unnamed" from the first.
    EXPECT_EQ(read_file(dir / "ab" / "cd" / "taken"), before);
    // Replace goes through the staging folder's temporary and a rename across folders.
    auto replacing = files::AtomicOutput::create_in(dir / "staging", options);
    ASSERT_TRUE(replacing);
    ASSERT_TRUE(replacing->write(name.data(), name.size()));
    ASSERT_TRUE(replacing->commit_at(target.get(), "taken"));
    EXPECT_EQ(read_file(dir / "ab" / "cd" / "taken"), name);
    // Covers all three outputs of the round: the placed one, the refused one and the replacing one
    // must each have left staging empty.
    EXPECT_TRUE(names_in(dir / "staging").empty());
  }
  EXPECT_EQ(names_in(dir / "ab" / "cd"), (std::set<std::string>{"new-named", "new-unnamed", "taken"}));
}

TEST(StaleTemporaries, OnlyOldRegularFilesOfTheNamingGo) {
  const files::TempNaming naming;  // ".qrv-" + 16 hex digits + ".part"
  const std::string hex = "0123456789abcdef";
  struct Name {
    std::string name;
    bool temporary;
  };
  const std::vector<Name> names{
      {".qrv-" + hex + ".part", true},
      {".qrv-" + hex.substr(1) + ".part", false},         // one digit short
      {".qrv-0123456789ABCDEF.part", false},             // upper case is not ours
      {".qrv-" + hex + ".partial", false},
      {"x.qrv-" + hex + ".part", false},
  };
  // The whole name has to match: prefix, number of digits, lower case and suffix. A near miss
  // could be a user's own file, which a sweep must not take.
  for (const auto& n : names) EXPECT_EQ(files::is_temporary_name(naming, n.name), n.temporary) << n.name;
  // With a naming function the form of the names is unknown, so none is recognised, not even one
  // that consists of exactly the random digits.
  files::TempNaming made;
  made.make = [](std::string_view, std::string_view random) { return std::string(random); };
  EXPECT_FALSE(files::is_temporary_name(made, hex));

  TempDir dir;
  // Sets both the access and the modification time. AT_SYMLINK_NOFOLLOW changes the link's own
  // times; without it the file behind the link would be aged instead.
  const auto age = [](const fs::path& path, std::time_t seconds_ago) {
    const timespec times[2] = {{std::time(nullptr) - seconds_ago, 0}, {std::time(nullptr) - seconds_ago, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  };
  // These four names all fit the naming, so only the age and the type of the entry can keep three
  // of them from being removed.
  const std::string stale = ".qrv-" + hex + ".part";
  const std::string fresh = ".qrv-fedcba9876543210.part";
  const std::string folder = ".qrv-00000000000000aa.part";
  const std::string link = ".qrv-00000000000000bb.part";
  write_file(dir / stale, "left by a killed run");
  write_file(dir / fresh, "still being written");
  write_file(dir / "user.part", "not ours");
  fs::create_directories(dir / folder);
  fs::create_symlink(dir / "user.part", dir / link);
  // Two days are 48 hours, well over the limit of 24 used in the sweep. The fresh file keeps the
  // time of its creation and stays below it.
  age(dir / stale, 2 * 86400);
  age(dir / "user.part", 2 * 86400);
  age(dir / folder, 2 * 86400);
  age(dir / link, 2 * 86400);
  // One descriptor serves the listing below and all sweeps, so a position left over from an
  // earlier reading would matter.
  const files::UniqueFd fd(::open(p(dir.path()).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const auto ours = [&](std::string_view name) { return files::is_temporary_name(naming, name); };
  // A listing through the descriptor has left its offset at the end: the sweep starts again.
  if (DIR* listing = ::fdopendir(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0))) {
    // The duplicate shares its position with fd, so reading it to the end moves fd there too.
    // Closing the listing closes only the duplicate.
    while (::readdir(listing) != nullptr) {
    }
    ::closedir(listing);
  }
  auto removed = files::remove_stale_temporaries(fd.get(), ours, std::chrono::hours(24));
  ASSERT_TRUE(removed);
  // Only the stale regular file goes. user.part is old but has a foreign name, the folder and the
  // link are old and fit the naming but are not regular files, and the last one is too young.
  EXPECT_EQ(*removed, 1u);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{fresh, folder, link, "user.part"}));
  // Nothing is left that qualifies, and a sweep without a match is a success with 0, not an error.
  EXPECT_EQ(*files::remove_stale_temporaries(fd.get(), ours, std::chrono::hours(24)), 0u);
  EXPECT_EQ(files::remove_stale_temporaries(-1, ours, std::chrono::hours(24)).error(), EBADF);
}

TEST(AtomicOutput, CreateRefusals) {
  TempDir dir;
  fs::create_directories(dir / "folder");
  write_file(dir / "file", "x");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // Major 1, minor 3 is the null device on Linux. Making the node needs privilege; a private one
  // in the test folder means the system's own is not put at risk by a replacing commit.
  ASSERT_EQ(::mknod((dir / "null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
  fs::create_symlink(dir / "null", dir / "to-null");
  struct Case {
    std::string target;
    int error;
  };
  // A trailing "/" asks for a folder, so it gives EISDIR even though "new" does not exist. The
  // name with a NUL is built with an explicit length, because a plain C string would end at the
  // NUL and "a" would be tested instead.
  const Case cases[] = {
      {"", ENOENT},
      {p(dir / "fifo"), EEXIST},
      {p(dir / "null"), EEXIST},
      {p(dir / "folder"), EISDIR},
      {p(dir / "new") + "/", EISDIR},
      {p(dir / "missing" / "out"), ENOENT},
      {p(dir / "file" / "below"), ENOTDIR},
      {p(dir / "a") + std::string("\0b", 2), EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // These targets must be refused when the output is created, before the caller has spent any
    // work on writing data.
    auto output = files::AtomicOutput::create(c.target);
    ASSERT_FALSE(output);
    EXPECT_EQ(output.error(), c.error);
  }
  // Written through, a link to a device node is refused like the node; without through_link
  // the link itself is what gets replaced.
  files::OutputOptions through;
  through.through_link = true;
  EXPECT_EQ(files::AtomicOutput::create(dir / "to-null", through).error(), EEXIST);
  // The output lives only until the end of this statement and is dropped without a commit, so the
  // link is still there when the names are checked.
  EXPECT_TRUE(files::AtomicOutput::create(dir / "to-null"));
  EXPECT_EQ(files::AtomicOutput::create_in(p(dir.path()) + std::string("\0", 1)).error(), EINVAL);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"folder", "file", "fifo", "null", "to-null"}));
}

TEST(AtomicOutput, FullVolumeFailsTheWriteAndLeavesNothing) {
  TempDir dir;
  // The mount is declared after the temporary folder and so is destroyed first, which frees the
  // folder before it is removed.
  auto volume = qrv_test::TestMount::tmpfs(dir / "small", "size=16k");
  if (!volume.ok()) GTEST_SKIP() << "tmpfs mounts are refused here: " << std::strerror(errno);
  write_file(dir / "small" / "old", "old");
  {
    auto output = files::AtomicOutput::create(dir / "small" / "old");
    ASSERT_TRUE(output);
    // 64 KiB cannot fit into a volume of 16 KiB, so the write must fail whatever room the file
    // system takes for itself.
    const std::string chunk(64 * 1024, 'x');
    auto written = output->write(chunk.data(), chunk.size());
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), ENOSPC);
  }
  EXPECT_EQ(read_file(dir / "small" / "old"), "old");
  // Checked once the block has ended and the output is gone: the data written so far must not stay
  // behind on a volume that is already full.
  EXPECT_EQ(names_in(dir / "small"), (std::set<std::string>{"old"}));
}

// ---------------------------------------------------------------------------------------
// The output guard.

// A working folder for the test's relative paths, put back afterwards.
class ScopedWorkingFolder {
 public:
  // The old folder is stored by the initialiser, before the body changes it; the other way round
  // the new folder would be remembered.
  explicit ScopedWorkingFolder(const fs::path& folder) : old_(fs::current_path()) { fs::current_path(folder); }
  // In the tests the object is declared after the TempDir and therefore destroyed before it, so
  // the process has left the folder by the time it is removed.
  ~ScopedWorkingFolder() { fs::current_path(old_); }
  // A copy would put the folder back a second time, at whatever moment it happened to be
  // destroyed.
  ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
  ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;

 private:
  fs::path old_;
};

TEST(OutputGuard, NormalisesThroughFoldersThatDoNotExistYet) {
  TempDir dir;
  // The expected paths start from the resolved root, since normalising resolves links among the
  // folders and the temporary folder may itself lie behind one.
  const std::string root = fs::canonical(dir.path()).string();
  fs::create_directories(dir / "real" / "inner");
  fs::create_symlink(dir / "real" / "inner", dir / "link");
  write_file(dir / "file", "x");
  // A link whose target lies elsewhere: ".." after it climbs from X/sub, never back into W.
  fs::create_directories(dir / "W");
  fs::create_directories(dir / "X" / "sub");
  fs::create_symlink("../X/sub", dir / "W" / "linkdir");
  fs::create_symlink("loop", dir / "loop");
  fs::create_symlink("nowhere", dir / "dangling");
  ScopedWorkingFolder here(dir.path());
  // A case sets either the normal path or the error. The error defaults to 0, so the cases that
  // succeed need only two values.
  struct Case {
    std::string path;
    std::string normal;  // empty: the error below
    int error = 0;
  };
  // Steps are taken one at a time, not by cutting the text. In W/linkdir/./deeper/../../new.mp4
  // the link leads to X/sub, the missing "deeper" is entered and left again, and the second ".."
  // climbs to X, which gives X/new.mp4. Climbing above "/" stays at "/". A path that ends in "/",
  // "." or ".." names a folder and is refused.
  const Case cases[] = {
      {"out.mp4", root + "/out.mp4"},
      {"./newdir/../out.mp4", root + "/out.mp4"},
      {"newdir/deeper/../../out.mp4", root + "/out.mp4"},
      {root + "//real/./inner/../out", root + "/real/out"},
      // An existing link among the folders is resolved as the kernel will resolve it.
      {"link/new/x", root + "/real/inner/new/x"},
      {"W/linkdir/../new.mp4", root + "/X/new.mp4"},
      {root + "/W/linkdir/../../new.mp4", root + "/new.mp4"},
      {"W/linkdir/./deeper/../../new.mp4", root + "/X/new.mp4"},
      // Back out of a missing folder into existing ones: the link met then is followed too.
      {"W/missing/../linkdir/../new.mp4", root + "/X/new.mp4"},
      {"link/../../W/linkdir/../n", root + "/X/n"},
      {"W/linkdir", root + "/W/linkdir"},  // the last name is the node itself
      {"loop/x", "", ELOOP},
      {"dangling/x", "", ENOENT},
      {"file/../x", "", ENOTDIR},
      {"../../../../../../../../x", "/x"},
      {"", "", ENOENT},
      {"newdir/", "", EISDIR},
      {"newdir/..", "", EISDIR},
      {"newdir/.", "", EISDIR},
      {"/", "", EISDIR},
      {"file/below", "", ENOTDIR},
      {std::string("a\0b", 3), "", EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto normal = files::normalize_output_path(c.path);
    if (c.error == 0) {
      ASSERT_TRUE(normal) << std::strerror(normal.error());
      EXPECT_EQ(*normal, c.normal);
    } else {
      ASSERT_FALSE(normal);
      EXPECT_EQ(normal.error(), c.error);
    }
  }
}

TEST(OutputGuard, RefusesSourcesAndNodesThatAreNotRegularFiles) {
  TempDir dir;
  write_file(dir / "source.mp4", "source");
  write_file(dir / "other", "other");
  // A hard link has another name and is no link to resolve, so comparing paths cannot reveal it.
  // Only the identity of the file, its device and inode, shows that it is the source.
  ASSERT_EQ(::link((dir / "source.mp4").c_str(), (dir / "hard").c_str()), 0);
  fs::create_symlink(dir / "source.mp4", dir / "to-source");
  fs::create_symlink(dir / "other", dir / "to-other");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  fs::create_directories(dir / "folder");
  fs::create_symlink(dir / "folder", dir / "to-folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mknod((dir / "null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
  fs::create_symlink(dir / "null", dir / "to-null");
  ScopedWorkingFolder here(dir.path());
  // The source is given as an absolute path while the outputs are relative, so equal text cannot
  // be what makes the check work.
  const std::vector<std::string> sources = {p(dir / "source.mp4")};
  struct Case {
    std::string output;
    int error;  // 0: allowed
  };
  // "to-other" and "dangling" are allowed, as a link to a harmless or missing target may itself be
  // replaced. A link to the source, a device or a folder is refused like the thing it names.
  // Folders give the ordinary EISDIR, while the two special codes cover the source and other
  // nodes.
  const Case cases[] = {
      {"new.mp4", 0},
      {"other", 0},
      {"to-other", 0},
      {"dangling", 0},
      {"source.mp4", corvane::kOutputIsSource},
      {"newdir/../source.mp4", corvane::kOutputIsSource},
      {"hard", corvane::kOutputIsSource},
      {"to-source", corvane::kOutputIsSource},
      {"fifo", corvane::kOutputNotRegularFile},
      {"null", corvane::kOutputNotRegularFile},
      {"to-null", corvane::kOutputNotRegularFile},
      {"folder", EISDIR},
      {"to-folder", EISDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    auto guard = files::OutputGuard::make(c.output, sources);
    if (c.error == 0) {
      EXPECT_TRUE(guard) << corvane::os_error_text(guard.error());
    } else {
      ASSERT_FALSE(guard);
      EXPECT_EQ(guard.error(), c.error);
    }
  }
  // The code is the program's own and not an errno value, yet it goes through the same function,
  // so callers need not tell the two kinds apart.
  EXPECT_EQ(corvane::os_error_text(corvane::kOutputNotRegularFile), "not a regular file");
  // Nothing was touched: the device node, the FIFO and the source are as they were.
  struct stat facts {};
  // lstat looks at the entry itself, so a device that had been replaced by a regular file would be
  // noticed.
  ASSERT_EQ(::lstat((dir / "null").c_str(), &facts), 0);
  EXPECT_TRUE(S_ISCHR(facts.st_mode));
  ASSERT_EQ(::lstat((dir / "fifo").c_str(), &facts), 0);
  EXPECT_TRUE(S_ISFIFO(facts.st_mode));
  EXPECT_EQ(read_file(dir / "source.mp4"), "source");
}

TEST(OutputGuard, TheLastCheckBeforeTheRenameSeesANodeSwappedIn) {
  TempDir dir;
  write_file(dir / "source", "source");
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named temporary" : "unnamed file");
    const fs::path out = dir / "out";
    // Removing a missing file is no error in the first round; in the second this clears the FIFO
    // left by the first.
    fs::remove(out);
    // At this moment nothing is at the output's name, so the guard is made without complaint and
    // the later refusals can only come from the check at the commit.
    auto guard = files::OutputGuard::make(p(out), {p(dir / "source")});
    ASSERT_TRUE(guard);
    files::OutputOptions options = named ? named_only() : files::OutputOptions{};
    // The options hold a plain pointer to the guard, so the guard must live until the commit is
    // done.
    options.guard = &*guard;
    auto output = files::AtomicOutput::create(guard->path(), options);
    ASSERT_TRUE(output);
    ASSERT_TRUE(output->write("new", 3));
    // Between the start and the rename the output's name becomes a second name of the source.
    ASSERT_EQ(::link((dir / "source").c_str(), out.c_str()), 0);
    // A rename over the name would not alter the source's data, but it would take away a name of
    // the source, so the guard looks at the node again right before placing the output.
    auto placed = output->commit();
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error(), corvane::kOutputIsSource);
    EXPECT_EQ(read_file(dir / "source"), "source");
    // Then a FIFO: refused as not a regular file, and left a FIFO.
    fs::remove(out);
    // The same guard serves a second output, so it has to judge the node as it is now and not
    // remember its earlier answer.
    auto second = files::AtomicOutput::create(guard->path(), options);
    ASSERT_TRUE(second);
    ASSERT_EQ(::mkfifo(out.c_str(), 0600), 0);
    placed = second->commit();
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error(), corvane::kOutputNotRegularFile);
    struct stat facts {};
    ASSERT_EQ(::lstat(out.c_str(), &facts), 0);
    EXPECT_TRUE(S_ISFIFO(facts.st_mode));
    // Both refused outputs are still in scope, yet no temporary may be left: a refused commit
    // cleans up at once.
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"source", "out"}));
  }
}

TEST(OutputGuard, MakesMissingFoldersAndChecksAgain) {
  TempDir dir;
  write_file(dir / "source", "source");
  // Neither a nor b exists, and ".." leaves b again, so the output lies directly in a. Only a has
  // to be made; b must not appear.
  auto guard = files::OutputGuard::make(p(dir / "a" / "b" / ".." / "out"), {p(dir / "source")});
  ASSERT_TRUE(guard);
  EXPECT_EQ(guard->path(), fs::canonical(dir.path()).string() + "/a/out");
  EXPECT_EQ(guard->name(), "out");
  {
    // The returned object owns the folders it made and removes them when the block ends, since
    // keep() is not called. A run that fails early thus leaves no empty folders.
    auto made = guard->make_parent_folders();
    ASSERT_TRUE(made);
    EXPECT_TRUE(fs::is_directory(dir / "a"));
  }
  EXPECT_FALSE(fs::exists(dir / "a"));  // not kept: removed again
  // A guard over a file that is both the source and the output's folder's only entry.
  auto beside = files::OutputGuard::make(p(dir / "a" / ".." / "source"), {p(dir / "source")});
  // By now "a" is gone again, so the path steps into a missing folder and back out. It still names
  // the source and must be recognised as such.
  ASSERT_FALSE(beside);
  EXPECT_EQ(beside.error(), corvane::kOutputIsSource);
}

TEST(MakeFolders, UndoneUnlessKept) {
  TempDir dir;
  write_file(dir / "file", "x");
  {
    // The result must be held in a variable: it removes what it made when it is destroyed.
    auto made = files::make_folders(dir / "a" / "b" / "c");
    ASSERT_TRUE(made);
    // All three levels were missing, so three folders are recorded: a, a/b and a/b/c. The list is
    // what gets undone, which leaves folders that were there before untouched.
    EXPECT_EQ(made->made().size(), 3u);
    EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));
  }
  EXPECT_FALSE(fs::exists(dir / "a"));
  {
    auto made = files::make_folders(dir / "a" / "b");
    ASSERT_TRUE(made);
    // Gives up the undoing, so the folders survive the end of the block.
    made->keep();
  }
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b"));
  {
    auto again = files::make_folders(dir / "a" / "b" / "." / "d");
    ASSERT_TRUE(again);
    // a and b exist already, so only the last folder is listed, spelled as the caller wrote it,
    // with the "." still inside.
    EXPECT_EQ(again->made(), (std::vector<std::string>{p(dir / "a" / "b" / "." / "d")}));
    write_file(dir / "a" / "b" / "d" / "content", "c");  // not empty: stays
  }
  EXPECT_TRUE(fs::exists(dir / "a" / "b" / "d" / "content"));
  // A file in the middle of the path gives ENOTDIR, while a file at its end gives EEXIST, so the
  // caller can tell which part is in the way.
  EXPECT_EQ(files::make_folders(dir / "file" / "below").error(), ENOTDIR);
  EXPECT_EQ(files::make_folders(dir / "file").error(), EEXIST);
  EXPECT_EQ(files::make_folders(p(dir / "x") + std::string("\0", 1)).error(), EINVAL);
  // The name with the NUL must be refused as a whole; a call that took it as a C string would have
  // made a folder "x".
  EXPECT_FALSE(fs::exists(dir / "x"));
}

// ---------------------------------------------------------------------------------------
// Regular files and the path check.

TEST(RegularFile, OpensOnlyRegularFilesAndNeverBlocks) {
  TempDir dir;
  write_file(dir / "plain", "data");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directories(dir / "folder");
  fs::create_symlink(dir / "plain", dir / "link");
  struct Case {
    fs::path path;
    files::OpenOptions options;
    std::string error;  // "" when it opens
  };
  // The same link opens by default and fails with ELOOP, error 40, under no_follow. A folder keeps
  // the system's own text, while the FIFO and the device get "not a regular file".
  const Case cases[] = {
      {dir / "plain", {}, ""},
      {dir / "link", {}, ""},
      {dir / "link", {.no_follow = true}, "Too many levels of symbolic links (os error 40)"},
      {dir / "fifo", {}, "not a regular file"},  // no writer: a blocking open would hang here
      {"/dev/null", {}, "not a regular file"},
      {dir / "folder", {}, "Is a directory (os error 21)"},
      {dir / "missing", {}, "No such file or directory (os error 2)"},
      {dir / "plain" / "below", {}, "Not a directory (os error 20)"},
      {p(dir / "plain") + std::string("\0x", 2), {}, "Invalid argument (os error 22)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto file = files::RegularFile::open(c.path, c.options);
    if (c.error.empty()) {
      ASSERT_TRUE(file) << file.error();
      // Twice the size of the content, so the expected 4 means that the read stopped at the end of
      // the file and not at the end of the buffer.
      char buffer[8];
      EXPECT_EQ(file->read_some(buffer, sizeof buffer), 4);
      EXPECT_EQ(::fcntl(file->fd(), F_GETFL) & O_NONBLOCK, 0);  // reads block again
    } else {
      ASSERT_FALSE(file);
      EXPECT_EQ(file.error(), c.error);
    }
  }
  // Relative to a folder descriptor.
  files::UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder);
  // The name is looked up in the open folder and not in the working folder, where no file "plain"
  // is expected.
  EXPECT_TRUE(files::RegularFile::open("plain", {.folder = folder.get()}));
  EXPECT_FALSE(files::RegularFile::open("link", {.folder = folder.get(), .no_follow = true}));
  EXPECT_TRUE(files::check_path(std::string_view("a/b")));
  EXPECT_EQ(files::check_path(std::string_view("a\0b", 3)).error(), EINVAL);
}

// ---------------------------------------------------------------------------------------
// Destination trees.

TEST(DestinationTree, PlantedLinksNeverCarryAWrite) {
  TempDir dir;
  fs::create_directories(dir / "dest");
  fs::create_directories(dir / "outside");
  write_file(dir / "outside" / "victim", "untouched");
  fs::create_directory_symlink(dir / "outside", dir / "dest" / "via");
  fs::create_symlink(dir / "outside" / "victim", dir / "dest" / "target");
  // The tree covers dest only. Both planted links lead from inside it to "outside", so a write
  // that follows either would be seen there.
  files::DestinationTree tree(p(dir / "dest"));

  // A link at a parent is never gone through.
  const auto via = tree.components_of(p(dir / "dest") + "/via/victim");
  // The path is split into the names below the root, and the link is still just a name at this
  // stage; it is refused when the folders are opened.
  EXPECT_EQ(via, (std::vector<std::string>{"via", "victim"}));
  EXPECT_EQ(tree.start_file(via).error(), ENOTDIR);
  // Making folders must stop at the link too; otherwise "deeper" would appear in "outside", whose
  // names are checked further down.
  EXPECT_EQ(tree.make_folders({"via", "deeper"}).error(), ENOTDIR);

  // A link at the target: a no-replace commit refuses it, a replacing one replaces the link.
  const std::vector<std::string> target = {"target"};
  // The link counts as existing by itself, whatever it points to.
  EXPECT_TRUE(tree.exists(target).value());
  // A link at the last name does not prevent starting, as it may still be replaced. The commit
  // decides, according to its first argument.
  auto refused = tree.start_file(target);
  ASSERT_TRUE(refused);
  ASSERT_TRUE(refused->write("evil", 4));
  EXPECT_EQ(refused->commit(false, false).error(), EEXIST);
  auto replaced = tree.start_file(target);
  ASSERT_TRUE(replaced);
  ASSERT_TRUE(replaced->write("mine", 4));
  ASSERT_TRUE(replaced->commit(true, true));
  EXPECT_FALSE(fs::is_symlink(dir / "dest" / "target"));
  EXPECT_EQ(read_file(dir / "dest" / "target"), "mine");
  EXPECT_EQ(read_file(dir / "outside" / "victim"), "untouched");
  EXPECT_EQ(names_in(dir / "outside"), (std::set<std::string>{"victim"}));

  // Folders are made on the way; a folder at the target is refused before any data.
  auto nested = tree.start_file({"a", "b", "file"});
  ASSERT_TRUE(nested);
  // Nothing was written, so an empty file is placed. Folders a and b were made by start_file along
  // the way.
  ASSERT_TRUE(nested->commit(false, false));
  EXPECT_TRUE(fs::is_regular_file(dir / "dest" / "a" / "b" / "file"));
  EXPECT_TRUE(tree.is_folder({"a", "b"}));
  EXPECT_EQ(tree.start_file({"a", "b"}).error(), EISDIR);
  // An empty list of names stands for the root of the tree, which is a folder and so cannot be
  // written as a file.
  EXPECT_EQ(tree.start_file({}).error(), EISDIR);
  EXPECT_EQ(tree.start_file({std::string("n\0ul", 4)}).error(), EINVAL);

  files::DestinationTree missing(p(dir / "nowhere"));
  // If the root itself is missing, exists() answers with an error, while look() calls the target
  // absent. A caller that needs to tell the two apart has to use exists().
  EXPECT_EQ(missing.exists({"x"}).error(), ENOENT);
  EXPECT_EQ(missing.look({"x"}).kind, files::TargetFacts::Kind::Absent);
}

TEST(DestinationTree, ReadOnlyLooksWithoutCreatingAnything) {
  TempDir dir;
  fs::create_directories(dir / "dest" / "folder");
  write_file(dir / "dest" / "file", "12345");
  // The file outside has the same 5 bytes as the one inside, so reading through the link by
  // mistake could not be excused by a differing size.
  write_file(dir / "outside" / "secret", "12345");
  fs::create_symlink(dir / "outside" / "secret", dir / "dest" / "link");
  fs::create_directory_symlink(dir / "outside", dir / "dest" / "linked_folder");
  ASSERT_EQ(::mkfifo((dir / "dest" / "fifo").c_str(), 0600), 0);
  files::DestinationTree tree(p(dir / "dest"), files::DestinationTree::Mode::ReadOnly);
  using Kind = files::TargetFacts::Kind;
  struct Case {
    std::vector<std::string> components;
    Kind kind;
  };
  // "linked_folder/secret" is a Link because the walk ends at the linked folder and does not look
  // behind it. "file/below" is Absent: nothing can exist below a file, and that is not treated as
  // an error.
  const Case cases[] = {
      {{}, Kind::Folder},
      {{"folder"}, Kind::Folder},
      {{"file"}, Kind::File},
      {{"link"}, Kind::Link},
      {{"linked_folder", "secret"}, Kind::Link},
      {{"fifo"}, Kind::Other},
      {{"absent"}, Kind::Absent},
      {{"new", "deeper", "file"}, Kind::Absent},
      {{"file", "below"}, Kind::Absent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.components.empty() ? "" : c.components.back());
    EXPECT_EQ(tree.look(c.components).kind, c.kind);
  }
  // The second argument is the size the caller expects. The file is opened only if it matches, so
  // a comparison of contents can be spared when the sizes differ.
  auto file = tree.look({"file"}, 5);
  EXPECT_EQ(file.size, 5u);
  ASSERT_TRUE(file.file);
  char buffer[8];
  EXPECT_EQ(::read(file.file.get(), buffer, sizeof buffer), 5);
  EXPECT_FALSE(tree.look({"file"}, 4).file);
  // The link is not opened although the file behind it has exactly 5 bytes.
  EXPECT_FALSE(tree.look({"link"}, 5).file);

  // Missing parents give a plain "no" and not an error, provided the root exists.
  EXPECT_FALSE(tree.exists({"new", "deeper", "file"}).value());
  // Both ways of creating something answer EROFS, as a file system mounted read-only would.
  EXPECT_EQ(tree.make_folders({"new"}).error(), EROFS);
  EXPECT_EQ(tree.start_file({"new"}).error(), EROFS);
  EXPECT_FALSE(fs::exists(dir / "dest" / "new"));
}

// ---------------------------------------------------------------------------------------
// The walker.

struct WalkRecord {
  std::vector<std::string> entries;   // "relative kind"
  std::vector<std::string> failures;  // "step path-below-root errno"
};

// There is no default branch, so a compiler that checks switches can point out a new kind. The "?"
// after the switch covers values outside the enumeration.
const char* kind_text(files::EntryKind kind) {
  switch (kind) {
    case files::EntryKind::File: return "file";
    case files::EntryKind::Folder: return "folder";
    case files::EntryKind::Link: return "link";
    case files::EntryKind::Other: return "other";
  }
  return "?";
}

const char* step_text(files::WalkStep step) {
  switch (step) {
    case files::WalkStep::OpenFolder: return "open";
    case files::WalkStep::ListFolder: return "list";
    case files::WalkStep::ReadEntry: return "entry";
    case files::WalkStep::Name: return "name";
  }
  return "?";
}

// Runs a walk whose callbacks write down what they get and go on. Tests that need to prune or to
// stop call walk_tree themselves.
WalkRecord walk(const std::string& root, const files::WalkPolicy& policy) {
  WalkRecord record;
  auto walked = files::walk_tree(
      root, policy,
      [&](const files::WalkEntry& entry) -> CoreResult<files::WalkAction> {
        // Checked for each entry of each walk: the full path must be the root joined with the
        // relative path, with a single separator even if the root ends in "/".
        EXPECT_EQ(entry.path, corvane::util::join(root, entry.relative));
        record.entries.push_back(std::string(entry.relative) + " " + kind_text(entry.kind));
        return files::WalkAction::Continue;
      },
      [&](const files::WalkFailure& failure) -> CoreResult<void> {
        std::string_view below = failure.path;
        // Cuts the root off by its length, so failures read the same in any temporary folder. A
        // failure of the root itself leaves nothing, hence texts such as "open  2" with two
        // blanks; min() keeps the cut within the path.
        below.remove_prefix(std::min(below.size(), root.size()));
        record.failures.push_back(std::string(step_text(failure.step)) + " " + std::string(below) + " " +
                                  std::to_string(failure.error));
        // An empty success tells the walker to go on after the failure.
        return {};
      });
  // Neither callback answers with an error, so the walk has to succeed however many failures it
  // reported.
  EXPECT_TRUE(walked);
  return record;
}

TEST(DestinationTree, OpenFolderNeverFollowsOrCreates) {
  TempDir dir;
  fs::create_directories(dir / "dest" / "a" / "b");
  write_file(dir / "dest" / "file", "x");
  fs::create_directory_symlink(dir / "dest" / "a", dir / "dest" / "link");
  // Opening must behave the same in both modes. In Write mode especially, a missing folder must
  // not be created by merely opening it.
  for (const auto mode : {files::DestinationTree::Mode::Write, files::DestinationTree::Mode::ReadOnly}) {
    files::DestinationTree tree(p(dir / "dest"), mode);
    // A link gives ELOOP wherever it stands in the list, while a file gives ENOTDIR. start_file
    // answers ENOTDIR for a link at a parent, so the two calls are not alike here.
    const std::vector<std::pair<std::vector<std::string>, int>> cases{
        {{}, 0}, {{"a", "b"}, 0}, {{"a", "missing"}, ENOENT}, {{"link"}, ELOOP}, {{"link", "b"}, ELOOP},
        {{"file"}, ENOTDIR},
    };
    for (const auto& [components, error] : cases) {
      auto folder = tree.open_folder(components);
      EXPECT_EQ(folder ? 0 : folder.error(), error) << components.size();
      if (folder) {
        struct stat facts {};
        // Asks the descriptor itself and not the path, to show that what was opened is a folder.
        ASSERT_EQ(::fstat(folder->get(), &facts), 0);
        EXPECT_TRUE(S_ISDIR(facts.st_mode));
      }
    }
  }
  EXPECT_FALSE(fs::exists(dir / "dest" / "a" / "missing"));
}

TEST(WalkTree, PolicyTable) {
  TempDir dir;
  const fs::path root = dir / "root";
  write_file(root / "a.txt", "a");
  write_file(root / "b" / "c.txt", "c");
  write_file(root / "b" / "d" / "e.txt", "e");
  fs::create_symlink(root / "a.txt", root / "link_file");
  fs::create_directory_symlink(root / "b", root / "link_dir");
  fs::create_directory_symlink(root, root / "b" / "loop");  // back to the root: a cycle when followed
  fs::create_symlink(dir / "nowhere", root / "dangling");
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);

  using Kinds = files::WalkPolicy::Kinds;
  struct Case {
    const char* name;
    files::WalkPolicy policy;
    std::vector<std::string> entries;
    std::vector<std::string> failures;
  };
  // By default links and the FIFO are left out. When links are followed, "loop" would lead back to
  // the root and is dropped without an entry or a failure, whereas "dangling" is reported with
  // error 2, ENOENT. Folder by folder, all of the root's entries come first; then link_dir is
  // entered before b, since it was listed last.
  const Case cases[] = {
      {"links left out, pre-order",
       {.sorted = true},
       {"a.txt file", "b folder", "b/c.txt file", "b/d folder", "b/d/e.txt file"},
       {}},
      {"every kind, links never entered",
       {.kinds = Kinds::All, .sorted = true},
       {"a.txt file", "b folder", "b/c.txt file", "b/d folder", "b/d/e.txt file", "b/loop link", "dangling link",
        "fifo other", "link_dir link", "link_file link"},
       {}},
      {"links followed, the loop left out, the dangling link reported",
       {.follow_links = true, .sorted = true},
       {"a.txt file", "b folder", "b/c.txt file", "b/d folder", "b/d/e.txt file", "link_dir folder",
        "link_dir/c.txt file", "link_dir/d folder", "link_dir/d/e.txt file", "link_file file"},
       {"entry /dangling 2"}},
      {"folder by folder: a folder's entries first, the last listed sub-folder first",
       {.follow_links = true, .order = files::WalkOrder::FolderByFolder, .sorted = true},
       {"a.txt file", "b folder", "link_dir folder", "link_file file", "link_dir/c.txt file", "link_dir/d folder",
        "link_dir/d/e.txt file", "b/c.txt file", "b/d folder", "b/d/e.txt file"},
       {"entry /dangling 2"}},
      {"not recursive", {.sorted = true, .recursive = false}, {"a.txt file", "b folder"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto record = walk(p(root), c.policy);
    EXPECT_EQ(record.entries, c.entries);
    EXPECT_EQ(record.failures, c.failures);
  }

  // Listing order without sorting is the file system's: the same set either way.
  const auto unsorted = walk(p(root), {});
  // Compared with the first case, whose policy differs only in sorting, so the entries must be the
  // same apart from their order.
  EXPECT_EQ(std::set<std::string>(unsorted.entries.begin(), unsorted.entries.end()),
            std::set<std::string>(cases[0].entries.begin(), cases[0].entries.end()));
  // A root given with a trailing "/" gets no doubled separator.
  const auto slashed = walk(p(root) + "/", {.sorted = true, .recursive = false});
  // walk() itself compares each path with the joined one, so a doubled "/" would already have
  // failed there.
  EXPECT_EQ(slashed.entries, (std::vector<std::string>{"a.txt file", "b folder"}));
}

TEST(WalkTree, NamesThatAreNotUtf8AndPruning) {
  TempDir dir;
  write_file(dir / "ok", "x");
  write_file(dir.path() / fs::path(std::string("bad\xff")), "x");
  write_file(dir / "skip" / "inner", "x");
  std::vector<std::string> kept;
  auto walked = files::walk_tree(
      p(dir.path()), {.sorted = true},
      [&](const files::WalkEntry& entry) -> CoreResult<files::WalkAction> {
        // utf8_path is empty for a name that is not valid UTF-8, but the entry still carries its
        // raw bytes, so the file can be handled all the same.
        kept.push_back(std::string(entry.relative) + (entry.utf8_path ? "" : " (not UTF-8)"));
        // Pruning applies to what lies below: "skip" itself is listed, but "inner" must not
        // appear.
        return entry.name == "skip" ? files::WalkAction::Prune : files::WalkAction::Continue;
      },
      [](const files::WalkFailure&) -> CoreResult<void> { return std::unexpected(CoreError::Other("unexpected")); });
  // The failure callback would stop the walk with an error, so success also proves that the odd
  // name was not reported as a failure under the default policy.
  ASSERT_TRUE(walked);
  EXPECT_EQ(kept, (std::vector<std::string>{"bad\xff (not UTF-8)", "ok", "skip"}));

  const auto reported = walk(p(dir.path()), {.non_utf8 = files::WalkPolicy::NonUtf8::Report, .sorted = true});
  EXPECT_EQ(reported.entries, (std::vector<std::string>{"ok file", "skip folder", "skip/inner file"}));
  // Under Report the same file moves from the entries to the failures, with step "name" and
  // EILSEQ. The rest of the tree is listed as before.
  EXPECT_EQ(reported.failures, (std::vector<std::string>{"name /bad\xff " + std::to_string(EILSEQ)}));
}

TEST(WalkTree, FailuresGoToTheCallerWhoDecides) {
  TempDir dir;
  write_file(dir / "root" / "open" / "seen", "x");
  write_file(dir / "root" / "locked" / "hidden", "x");
  // Mode 0 does not stop root, so the walk has to run as another user for this to cause a failure.
  ASSERT_EQ(::chmod((dir / "root" / "locked").c_str(), 0), 0);
  fs::permissions(dir.path(), fs::perms::all);  // let "nobody" reach the tree
  fs::permissions(dir / "root", fs::perms::all);
  fs::permissions(dir / "root" / "open", fs::perms::all);
  const std::string root = p(dir / "root");
  // All results are packed into one string and compared outside, with "|" between the parts:
  // entries, failures, the message of the stopped walk and the depth.
  const std::string texts = as_nobody([&] {
    // Going on: the rest of the tree is walked and the caller has seen the failure.
    const auto record = walk(root, {.sorted = true});
    std::string out;
    for (const auto& entry : record.entries) out += entry + ";";
    out += "|";
    for (const auto& failure : record.failures) out += failure + ";";
    // Stopping: the walk answers the caller's error.
    auto stopped = files::walk_tree(
        root, {.sorted = true}, [](const files::WalkEntry&) -> CoreResult<files::WalkAction> { return files::WalkAction::Continue; },
        [](const files::WalkFailure& failure) -> CoreResult<void> {
          // Returning an error ends the walk, and walk_tree must hand back this very error with
          // its prefix.
          return std::unexpected(CoreError::from_errno(failure.error, "Failed to read dir: "));
        });
    out += "|" + (stopped ? std::string("ok") : stopped.error().message());
    // An unreadable root is shown at depth 0.
    std::size_t root_depth = 99;
    (void)files::walk_tree(
        root + "/locked", {}, [](const files::WalkEntry&) -> CoreResult<files::WalkAction> { return files::WalkAction::Continue; },
        [&](const files::WalkFailure& failure) -> CoreResult<void> {
          // The variable starts at 99, a depth this tree does not have, so a 0 can only come from
          // this callback having been called.
          root_depth = failure.depth;
          return {};
        });
    return out + "|" + std::to_string(root_depth);
  });
  // "locked" is listed as a folder, since only its parent is needed for that; opening it then
  // fails with 13, EACCES. "open" is still walked afterwards.
  EXPECT_EQ(texts, "locked folder;open folder;open/seen file;|open /locked 13;|"
                   "I/O error: Failed to read dir: Permission denied (os error 13)|0");
  // Gives the owner access again, so the folder no longer depends on root's rights to be read or
  // emptied.
  ASSERT_EQ(::chmod((dir / "root" / "locked").c_str(), 0700), 0);

  const auto missing = walk(p(dir / "missing"), {});
  // A root that cannot be opened is a failure handed to the callback and not an error of the call:
  // 2 is ENOENT, and the codes 20 and 22 below are ENOTDIR and EINVAL.
  EXPECT_EQ(missing.failures, (std::vector<std::string>{"open  2"}));
  const auto file_root = walk(p(dir / "root" / "open" / "seen"), {});
  EXPECT_EQ(file_root.failures, (std::vector<std::string>{"open  20"}));
  const auto nul_root = walk(p(dir.path()) + std::string("\0", 1), {});
  EXPECT_EQ(nul_root.failures, (std::vector<std::string>{"open  22"}));
}

// Removes a chain of folders too deep for path-based removal, bottom up through descriptors.
TEST(WalkTree, TreesDeeperThanPathMax) {
  TempDir dir;
  const std::string name(200, 'd');
  // 30 x 201 is 6030 bytes, against a PATH_MAX of 4096 on Linux. Each single name stays below the
  // limit of 255 bytes, so only the whole path is too long.
  constexpr int kLevels = 30;  // 30 x 201 bytes: well beyond PATH_MAX
  {
    files::UniqueFd current(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int level = 0; level < kLevels; ++level) {
      // Works one level at a time relative to an open folder, because the full path would soon be
      // too long for the kernel.
      ASSERT_EQ(::mkdirat(current.get(), name.c_str(), 0700), 0);
      // The new folder is opened before the old descriptor is given up, so current is still valid
      // while openat uses it.
      current = files::UniqueFd(::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      ASSERT_TRUE(current);
    }
    files::UniqueFd bottom(::openat(current.get(), "bottom.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(bottom);
    ASSERT_EQ(::write(bottom.get(), "deep", 4), 4);
  }
  // Both orders keep their pending folders differently, so each has to show that it copes with the
  // depth.
  for (const auto order : {files::WalkOrder::PreOrder, files::WalkOrder::FolderByFolder}) {
    std::size_t folders = 0;
    std::string found;
    auto walked = files::walk_tree(
        p(dir.path()), {.order = order},
        [&](const files::WalkEntry& entry) -> CoreResult<files::WalkAction> {
          if (entry.kind == files::EntryKind::Folder) ++folders;
          if (entry.name == "bottom.txt") {
            // Copied out, because the entry belongs to the walker and is used here only during the
            // callback.
            found = entry.path;
            // The caller reads it relative to the folder it was listed in.
            auto file = files::RegularFile::open(std::string(entry.name), {.folder = entry.folder_fd});
            // Opening entry.path would fail with ENAMETOOLONG at this depth; the name together
            // with the folder's descriptor works at any depth.
            EXPECT_TRUE(file);
            EXPECT_EQ(entry.facts.st_size, 4);
          }
          return files::WalkAction::Continue;
        },
        [](const files::WalkFailure& failure) -> CoreResult<void> {
          return std::unexpected(CoreError::from_errno(failure.error, "walk: "));
        });
    ASSERT_TRUE(walked) << walked.error().message();
    EXPECT_EQ(folders, static_cast<std::size_t>(kLevels));
    // Confirms that the test reached its purpose: the reported path really is longer than one the
    // kernel would accept.
    EXPECT_GT(found.size(), static_cast<std::size_t>(PATH_MAX));
  }
  // Runs after both walks, as they share the chain. It needs the name and the number of levels
  // because removal by full path would meet the same length limit.
  qrv_test::remove_deep_chain(dir.path(), name, kLevels);
}

}  // namespace
