// Archive creation, checked the way a user would: the archives we write are listed and tested
// with unzip, zipinfo, bsdtar and GNU tar.
//
// ZIP64 is not exercised here (it needs an entry of 4 GiB): libzip picks it for an entry whose
// declared size calls for it, and every file source declares its size from stat.
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <sstream>
#include <stop_token>
#include <string>
#include <vector>

#include "core/archives/archives.h"
#include "core/archives/parallel_deflate.h"
#include "core/util/cores.h"
#include "platform/process/process.h"
#include "test_support.h"
#include "tests/helpers/test_mount.h"

namespace {

namespace fs = std::filesystem;
using corvane::CoreError;
using corvane::archives::ArchiveCreateOptions;
using corvane::archives::ArchiveResult;
using corvane::archives::create_archive_by_format;
using corvane::archives::measure_folder;

// Blank lines are dropped, so the newline that ends a tool's listing adds no extra element and
// empty output gives an empty vector. Comparing the result with an expected list therefore checks
// names and their order together.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// Tests share no files: gtest builds a new fixture, and with it a new test folder, for each one.
// Sources and outputs go to the library as full paths built on `dir_`, while the command-line
// tools run inside that folder and are given the short relative names.
class ArchiveCreation : public ::testing::Test {
 protected:
  // Runs a tool in the test folder and answers its standard output; fails the test on a
  // non-zero exit.
  std::string tool(const std::vector<std::string>& argv) {
    corvane::platform::process::RunOptions options;
    options.working_directory = dir_.path().string();
    options.environment = {{"LC_ALL", "C.UTF-8"}};  // names printed as they are, not escaped
    const auto result = corvane::platform::process::run(argv, options);
    // These have to be EXPECT, because gtest's fatal ASSERT macros cannot be used in a function
    // that returns a value. After a failed run the test goes on with whatever output was captured,
    // so a second mismatch may follow the real cause.
    EXPECT_TRUE(result.started) << result.error;
    EXPECT_EQ(result.exit_code, 0) << argv[0] << ": " << result.stdout_text << result.stderr_text;
    return result.stdout_text;
  }
  // Makes missing parent folders first, so a test can name a nested file directly. Calling it
  // again for the same name puts the given bytes back, which the loops over several cases rely on.
  fs::path file(const std::string& relative, const std::string& bytes) {
    const auto path = dir_ / relative;
    fs::create_directories(path.parent_path());
    qrv_test::write_file(path, bytes);
    return path;
  }
  // dir/{a/{a1.txt, deep/x.txt}, b.txt, pipe (a FIFO), s/s1.txt, z.txt}
  fs::path make_tree() {
    // The sizes differ on purpose of the totals checked later: 2 + 6 + 4 + 6 + 1 = 19 bytes in
    // five regular files. Changing a text here means changing the `total_bytes` sums in the ZIP
    // and TAR order tests.
    file("dir/a/a1.txt", "a1");
    file("dir/a/deep/x.txt", "deep x");
    file("dir/b.txt", "bbbb");
    file("dir/s/s1.txt", "s1s1s1");
    file("dir/z.txt", "z");
    // The pipe has no writer, so code that opened it for plain reading would hang the test. It is
    // absent from the expected listings and from the counts.
    EXPECT_EQ(::mkfifo((dir_ / "dir/pipe").c_str(), 0644), 0);
    return dir_ / "dir";
  }
  // The output is taken relative to the test folder, the sources as given. Password and
  // compression level keep their defaults; a test that needs others sets them on the returned
  // value.
  ArchiveCreateOptions options(const std::string& format, std::vector<std::string> sources, const std::string& output) {
    ArchiveCreateOptions made;
    made.archive_format = format;
    made.source_paths = std::move(sources);
    made.output_archive_path = (dir_ / output).string();
    return made;
  }
  std::string path(const std::string& relative) const { return (dir_ / relative).string(); }
  // Names of our temporary files anywhere below the test folder.
  std::vector<std::string> leftovers() const {
    // The iterator does not follow folder links by default, so this ends even in a test folder
    // that holds link cycles. Full paths are returned, not bare names.
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path()))
      if (entry.path().filename().string().starts_with(".qrv-")) found.push_back(entry.path().string());
    return found;
  }
  qrv_test::TempDir dir_;
};

// Covers three sources in one run: a folder tree, a plain file and a file with a non-ASCII name.
// They land in the archive in the order they were passed.
TEST_F(ArchiveCreation, ZipWalkOrderNamesAndCountsPassTheStandardTools) {
  const auto tree = make_tree();
  file("top.txt", "top!");
  file("caf\xC3\xA9.txt", "accent");
  auto result = create_archive_by_format(
      options("zip", {tree.string(), path("top.txt"), path("caf\xC3\xA9.txt")}, "out.zip"));
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_TRUE(result->success);
  // Five files from the tree plus the two single files. Folder entries are stored but not counted,
  // which is why the listing below has eleven names and this says 7.
  EXPECT_EQ(result->processed_entries, 7u);
  EXPECT_EQ(result->total_bytes, 2u + 6 + 4 + 6 + 1 + 4 + 6);
  EXPECT_EQ(result->output_path, path("out.zip"));
  // The pipe in the tree is left out without being counted as skipped.
  EXPECT_EQ(result->skipped_entries, 0u);

  tool({"unzip", "-tq", "out.zip"});
  // The order is not plain alphabetical. A folder's children are written together in sorted order,
  // then its subfolders are entered from the last to the first: after `dir/z.txt` come the
  // contents of `dir/s/`, and then those of `dir/a/`, whose own subfolder `deep/` follows the same
  // rule.
  const std::vector<std::string> expected = {
      "dir/",       "dir/a/",       "dir/b.txt",    "dir/s/",           "dir/z.txt", "dir/s/s1.txt",
      "dir/a/a1.txt", "dir/a/deep/", "dir/a/deep/x.txt", "top.txt",   "caf\xC3\xA9.txt"};
  EXPECT_EQ(lines_of(tool({"zipinfo", "-1", "out.zip"})), expected);
  EXPECT_EQ(lines_of(tool({"bsdtar", "-tf", "out.zip"})).size(), expected.size());
  EXPECT_EQ(tool({"unzip", "-p", "out.zip", "dir/a/deep/x.txt"}), "deep x");

  // Our own reader decodes unflagged names as code page 437: the accent survives only
  // because the entry carries the UTF-8 flag.
  auto listed = corvane::archives::inspect_zip(path("out.zip"));
  ASSERT_TRUE(listed) << listed.error().message();
  // The accented file was the last source, so its entry is the last one listed.
  EXPECT_EQ(listed->entries.back().path, "caf\xC3\xA9.txt");
  EXPECT_TRUE(leftovers().empty());
}

// Unlike ZIP, TAR goes down into a subfolder as soon as it meets it: everything under `dir/a/`
// comes before `dir/b.txt`. Both formats must give the same listing, since TAR.GZ is the same
// stream compressed.
TEST_F(ArchiveCreation, TarAndTarGzAreSortedPreOrderAndReadByGnuTar) {
  const auto tree = make_tree();
  file("top.txt", "top!");
  // The name is 150 + 2 + 4 = 156 bytes, more than the 100-byte name field of a TAR header, and it
  // has no slash at which it could be split into the prefix field. It passes only if a long-name
  // extension is written that GNU tar understands.
  const std::string long_name = std::string(150, 'n') + "\xC3\xA9.txt";
  file(long_name, "long");
  const std::vector<std::string> expected = {"dir/",      "dir/a/", "dir/a/a1.txt", "dir/a/deep/", "dir/a/deep/x.txt",
                                             "dir/b.txt", "dir/s/", "dir/s/s1.txt", "dir/z.txt",   "top.txt",
                                             long_name};
  for (const auto& [format, output, list_flag] :
       {std::tuple{"tar", "out.tar", "-tf"}, std::tuple{"tar.gz", "out.tgz", "-tzf"}}) {
    SCOPED_TRACE(format);
    auto result = create_archive_by_format(options(format, {tree.string(), path("top.txt"), path(long_name)}, output));
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->processed_entries, 7u);
    // This sum is 27, two less than in the ZIP test, because the last file holds "long" (4 bytes)
    // instead of "accent" (6).
    EXPECT_EQ(result->total_bytes, 2u + 6 + 4 + 6 + 1 + 4 + 4);
    EXPECT_EQ(lines_of(tool({"tar", list_flag, output})), expected);
    EXPECT_EQ(tool({"tar", "-xOf", output, "dir/a/deep/x.txt"}), "deep x");
    EXPECT_EQ(tool({"tar", "-xOf", output, long_name}), "long");
  }
  EXPECT_TRUE(leftovers().empty());
}

// Letter case is ignored, and "tar.gz" has to be recognised before "tar", which it contains.
// Whatever contains neither becomes a ZIP, including "tgz", "7z" and the empty string.
TEST_F(ArchiveCreation, FormatIsChosenBySubstringAndOutputPathIsKept) {
  file("f.txt", "payload");
  enum Kind { Zip, Tar, TarGz };
  const std::vector<std::pair<std::string, Kind>> cases = {
      {"TAR.GZ", TarGz}, {"tar.gz", TarGz}, {"Tar", Tar}, {"zip", Zip}, {"tgz", Zip}, {"", Zip}, {"7z", Zip}};
  int n = 0;
  for (const auto& [format, kind] : cases) {
    SCOPED_TRACE("format '" + format + "'");
    // The names run from `out0.bin` to `out6.bin`. The neutral extension proves that the format
    // string alone decides the container and that no extension is added to the output path.
    const std::string output = "out" + std::to_string(n++) + ".bin";
    auto result = create_archive_by_format(options(format, {path("f.txt")}, output));
    ASSERT_TRUE(result) << result.error().message();
    const std::string bytes = qrv_test::read_file(dir_ / output);
    switch (kind) {
      case Zip:
        // This is the signature of a local file header, which opens a ZIP that has at least one
        // entry. An empty ZIP starts with a different signature, so the check depends on `f.txt`
        // being packed.
        EXPECT_TRUE(bytes.starts_with("PK\x03\x04"));
        tool({"unzip", "-tq", output});
        break;
      case Tar:
        // The size is checked first because `substr` throws when its start lies past the end. The
        // magic occupies bytes 257 to 261 of the first header block.
        ASSERT_GT(bytes.size(), 263u);
        EXPECT_EQ(bytes.substr(257, 5), "ustar");
        EXPECT_EQ(tool({"tar", "-tf", output}), "f.txt\n");
        break;
      case TarGz:
        EXPECT_TRUE(bytes.starts_with("\x1F\x8B"));
        EXPECT_EQ(tool({"tar", "-tzf", output}), "f.txt\n");
        break;
    }
  }
}

// The cases also fix the order of the checks: a password given with no sources reports the
// password, not the missing sources. A single space counts as a password, while an empty string
// counts as none.
TEST_F(ArchiveCreation, PasswordsAndEmptySourceListsAreRefusedBeforeAnythingIsWritten) {
  file("f.txt", "x");
  struct Case {
    std::string format;
    std::optional<std::string> password;
    bool with_sources;
    std::string text;
  };
  const std::string zip_text =
      "Password-protected ZIP creation is not supported by the native engine. Use Crypto Vaults to encrypt archives.";
  const std::string tar_text = "TAR containers do not support passwords. Use Crypto Vaults to encrypt archives.";
  const std::string none = "No source files or folders were provided.";
  const std::vector<Case> cases = {
      {"zip", "secret", true, zip_text}, {"zip", "secret", false, zip_text}, {"tar.gz", " ", false, tar_text},
      {"tar", "x", true, tar_text},      {"zip", "", false, none},           {"tar", std::nullopt, false, none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format + " / " + c.password.value_or("(none)"));
    auto made = options(c.format, c.with_sources ? std::vector<std::string>{path("f.txt")} : std::vector<std::string>{},
                        "sub/out.arc");
    made.password = c.password;
    auto result = create_archive_by_format(made);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), CoreError::Kind::Archive);
    EXPECT_EQ(result.error().text(), c.text);
    // The output asks for a folder `sub` that does not exist. Its absence shows that the refusal
    // came before the parent folder was made.
    EXPECT_FALSE(fs::exists(dir_ / "sub"));
  }
}

// The first source is good and the second is missing, so the sources must be checked together
// before work starts. If they were checked one at a time while packing, the folder `new` could
// already exist when the error came.
TEST_F(ArchiveCreation, MissingSourceFailsWithNotFoundAndWritesNothing) {
  file("f.txt", "x");
  for (const std::string format : {"zip", "tar"}) {
    auto result = create_archive_by_format(options(format, {path("f.txt"), path("gone")}, "new/out.arc"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), CoreError::Kind::NotFound);
    // `message()` puts a prefix for the error kind in front of the text, whereas `text()`, used in
    // the neighbouring tests, gives the bare wording.
    EXPECT_EQ(result.error().message(), "Resource not found: Source path not found: " + path("gone"));
    EXPECT_FALSE(fs::exists(dir_ / "new"));
  }
  EXPECT_TRUE(leftovers().empty());
}

// The symlink case shows that comparing path strings is not enough: `link.zip` and `f.txt` differ
// as text but lead to the same file. The error still quotes the output as the caller wrote it, not
// where it leads.
TEST_F(ArchiveCreation, OutputThatIsOneOfTheSourcesIsRefusedAndLeftIntact) {
  file("f.txt", "precious");
  fs::create_symlink(dir_ / "f.txt", dir_ / "link.zip");
  for (const auto& [format, output] : {std::pair{"zip", "f.txt"}, std::pair{"tar", "f.txt"}, std::pair{"zip", "link.zip"}}) {
    SCOPED_TRACE(std::string(format) + " -> " + output);
    auto result = create_archive_by_format(options(format, {path("f.txt")}, output));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), CoreError::Kind::Archive);
    EXPECT_EQ(result.error().text(), "Output archive '" + path(output) + "' is also one of the sources.");
    EXPECT_EQ(qrv_test::read_file(dir_ / "f.txt"), "precious");
  }
  EXPECT_TRUE(leftovers().empty());
}

// ".." through a folder that does not exist yet leads to the source: refused before anything
// is made, and no folder is left on the way; where it leads elsewhere the archive is written there.
TEST_F(ArchiveCreation, AnOutputIsComparedWhereItsPathLeads) {
  // The kernel cannot resolve `newdir/..` while `newdir` is missing, so a comparison that relied
  // on opening the output would find nothing there and miss that it is the source.
  file("f.txt", "precious");
  for (const std::string format : {"zip", "tar"}) {
    SCOPED_TRACE(format);
    auto refused = create_archive_by_format(options(format, {path("f.txt")}, "newdir/../f.txt"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "Output archive '" + path("newdir/../f.txt") + "' is also one of the sources.");
    EXPECT_EQ(qrv_test::read_file(dir_ / "f.txt"), "precious");
    EXPECT_FALSE(fs::exists(dir_ / "newdir"));
    // The same detour with a harmless target must succeed: `newdir/../out.zip` ends up as
    // `out.zip` in the test folder, again without `newdir` being made on the way.
    auto elsewhere = create_archive_by_format(options(format, {path("f.txt")}, "newdir/../out." + format));
    ASSERT_TRUE(elsewhere) << elsewhere.error().message();
    EXPECT_TRUE(fs::exists(dir_ / ("out." + format)));
    EXPECT_FALSE(fs::exists(dir_ / "newdir"));
  }
  EXPECT_TRUE(leftovers().empty());
}

// There are two ways to fail: the output names an existing folder, or one of its parents is a
// regular file. ZIP and TAR word both differently, so each pair needs its own expected text,
// though the error kind is Io throughout.
TEST_F(ArchiveCreation, OutputFolderIsMadeOrItsFailureReported) {
  file("f.txt", "x");
  fs::create_directories(dir_ / "adir");
  struct Case {
    std::string format;
    std::string output;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"zip", "adir", "Failed to create archive file '" + path("adir") + "': Is a directory (os error 21)"},
      {"tar", "adir", "Failed to create output archive: Is a directory (os error 21)"},
      {"zip", "f.txt/sub/out.zip", "Failed to create archive parent directory: Not a directory (os error 20)"},
      {"tar.gz", "f.txt/sub/out.tgz", "Failed to create parent directory: Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format + " -> " + c.output);
    auto result = create_archive_by_format(options(c.format, {path("f.txt")}, c.output));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), CoreError::Kind::Io);
    EXPECT_EQ(result.error().text(), c.text);
  }
  // Missing parents are made.
  auto made = create_archive_by_format(options("zip", {path("f.txt")}, "new/deeper/out.zip"));
  ASSERT_TRUE(made) << made.error().message();
  tool({"unzip", "-tq", "new/deeper/out.zip"});
  EXPECT_TRUE(leftovers().empty());
}

// An archive must replace the file at the output only once it is complete. The runs here fail
// through duplicate names or a cancelled job, and after each one the old bytes must still be in
// place.
TEST_F(ArchiveCreation, FailedRunKeepsTheFileAtTheOutputAndLeavesNoTemporaryFile) {
  file("x/f.txt", "one");
  file("y/f.txt", "two");
  file("x/d/in.txt", "d1");
  file("y/d/in.txt", "d2");
  std::stop_source cancelled;
  // Stop is requested before the run starts, so cancellation does not depend on timing. Cases
  // without it pass a default-made `stop_token`, which can never report a stop.
  cancelled.request_stop();
  struct Case {
    std::string format;
    std::vector<std::string> sources;
    bool cancel;
    CoreError::Kind kind;
    std::string text;
  };
  // The sources of a duplicate case lie in different folders but share their last path part, and
  // that part becomes the name in the archive: `x/f.txt` and `y/f.txt` both turn into `f.txt`. For
  // folders the clash already shows at the folder entry `d`.
  const std::vector<Case> cases = {
      {"zip", {path("x/f.txt"), path("y/f.txt")}, false, CoreError::Kind::Archive,
       "Failed to add file 'f.txt' to ZIP: File already exists"},
      {"zip", {path("x/d"), path("y/d")}, false, CoreError::Kind::Archive, "Failed to add folder 'd': File already exists"},
      {"zip", {path("x")}, true, CoreError::Kind::JobCancelled, "ZIP creation cancelled by user"},
      {"tar.gz", {path("x")}, true, CoreError::Kind::JobCancelled, "TAR creation cancelled by user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Written anew for every case, so one that damaged the file cannot make the next one fail as
    // well.
    file("out.arc", "already here");
    auto result = create_archive_by_format(options(c.format, c.sources, "out.arc"),
                                           c.cancel ? cancelled.get_token() : std::stop_token());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), c.kind);
    EXPECT_EQ(result.error().text(), c.text);
    EXPECT_EQ(qrv_test::read_file(dir_ / "out.arc"), "already here");
    EXPECT_TRUE(leftovers().empty());
  }
  // TAR takes the same name twice.
  auto twice = create_archive_by_format(options("tar", {path("x/f.txt"), path("y/f.txt")}, "out.arc"));
  ASSERT_TRUE(twice) << twice.error().message();
  // Both entries are kept, in source order. This run succeeds, so it also shows the old file being
  // replaced when nothing goes wrong.
  EXPECT_EQ(tool({"tar", "-tf", "out.arc"}), "f.txt\nf.txt\n");
}

TEST_F(ArchiveCreation, WriteFailureMidRunKeepsTheFileAtTheOutput) {
  // A file-size limit makes the archive's writes fail part-way, even for root.
  std::string noise(1 << 20, '\0');
  // A fixed seed gives the same bytes on every run. The top eight bits of the state are used
  // because the low bits of such a generator repeat after short cycles and would compress well.
  std::uint32_t state = 12345;
  for (char& c : noise) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
  file("big.bin", noise);
  // Exceeding the limit raises SIGXFSZ, which by default ends the process; with the signal
  // ignored, the write fails with "File too large" instead. The order matters: the member
  // initialiser ignores the signal before the constructor body lowers the limit, and the
  // destructor restores the limit before the handler.
  struct Limit {
    rlimit saved {};
    void (*handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    Limit() {
      ::getrlimit(RLIMIT_FSIZE, &saved);
      rlimit small = saved;
      // Only the soft limit is lowered. The hard limit stays as it was, so the destructor can
      // raise the soft one again without special rights.
      small.rlim_cur = 256 * 1024;
      ::setrlimit(RLIMIT_FSIZE, &small);
    }
    ~Limit() {
      ::setrlimit(RLIMIT_FSIZE, &saved);
      std::signal(SIGXFSZ, handler);
    }
  };
  for (const auto& [format, kind, text] :
       {std::tuple{"zip", CoreError::Kind::Io, "Error writing to archive: File too large (os error 27)"},
        std::tuple{"tar", CoreError::Kind::Archive, "Failed to append file: Write error: File too large (os error 27)"}}) {
    SCOPED_TRACE(format);
    file("out.arc", "already here");
    auto made = options(format, {path("big.bin")}, "out.arc");
    // Level 0 stores the data as it is, so 1 MiB of input is sure to pass the 256 KiB limit in the
    // ZIP as well as in the TAR.
    made.compression_level = 0;
    // Declared outside the braces so that it outlives the limit. The checks below, and the next
    // round's test files, then run with normal file sizes.
    std::optional<corvane::CoreResult<ArchiveResult>> result;
    {
      const Limit limit;
      result = create_archive_by_format(made);
    }
    // The star reaches the result inside the optional. Without it the check would ask whether the
    // optional holds a value, which it does at this point even when creation failed.
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().kind(), kind);
    EXPECT_EQ(result->error().text(), text);
    EXPECT_EQ(qrv_test::read_file(dir_ / "out.arc"), "already here");
    EXPECT_TRUE(leftovers().empty());
  }
}

// A full file system is named as such, for TAR as for ZIP.
TEST_F(ArchiveCreation, AFullFileSystemIsNamed) {
  // 256 KiB of noise hardly shrinks, so it overflows the 64 KiB file system at level 6 too. The
  // source lies outside the mount, leaving the archive itself to fill it.
  std::string noise(256 * 1024, '\0');
  std::uint32_t state = 777;
  for (char& c : noise) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
  file("big.bin", noise);
  auto full = qrv_test::TestMount::tmpfs(dir_ / "full", "size=64k");
  if (!full.ok()) GTEST_SKIP() << "tmpfs mounts are refused here: " << std::strerror(errno);
  // Level 6 takes the block deflate where more than one core is usable.
  for (const auto& [format, level] : {std::pair{"zip", 0u}, std::pair{"tar", 0u}, std::pair{"tar.gz", 0u},
                                      std::pair{"zip", 6u}, std::pair{"tar.gz", 6u}}) {
    SCOPED_TRACE(std::string(format) + " level " + std::to_string(level));
    auto made = options(format, {path("big.bin")}, "full/out.arc");
    made.compression_level = level;
    auto result = create_archive_by_format(made);
    ASSERT_FALSE(result);
    // Only the system's part of the message is compared, because the words around it may differ
    // with the format and with the step at which the write failed.
    EXPECT_NE(result.error().text().find("No space left on device (os error 28)"), std::string::npos)
        << result.error().text();
    EXPECT_FALSE(fs::exists(dir_ / "full/out.arc"));
  }
}

TEST_F(ArchiveCreation, TheFirstUnreadableFileInWalkOrderIsReported) {
  // dir/a.txt cannot be opened and dir/b cannot be listed by "nobody" (tests run as root).
  file("dir/a.txt", "a");
  // `b` comes after `a.txt` in both walk orders, so the error must be about `a.txt`. Code that
  // listed the whole tree before opening files would run into the unlistable folder first and
  // report that instead.
  file("dir/b/inner.txt", "b");
  ASSERT_EQ(::chmod((dir_ / "dir/a.txt").c_str(), 0), 0);
  ASSERT_EQ(::chmod((dir_ / "dir/b").c_str(), 0), 0);
  fs::create_directories(dir_ / "out");
  // The other user must be able to pass through the test folder and write to `out`. Otherwise the
  // run could fail on the output and hide the source error this test is about.
  for (const auto& folder : {dir_.path(), dir_ / "out"}) ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  for (const auto& [format, text] :
       {std::pair{"zip", "I/O error: Failed to open '" + path("dir/a.txt") + "': Permission denied (os error 13)"},
        std::pair{"tar", std::string("Archive error: Failed to append folder: Permission denied (os error 13)")}}) {
    SCOPED_TRACE(format);
    const auto made = options(format, {path("dir")}, "out/packed.arc");
    // Root is not held back by permission bits, so the creation has to run as another user. The
    // lambda gives back the message, or a marker text on success, so an unexpected success shows
    // up as a readable mismatch.
    EXPECT_EQ(qrv_test::as_nobody([&] {
                auto result = create_archive_by_format(made);
                return result ? std::string("(succeeded)") : result.error().message();
              }),
              text);
  }
  EXPECT_FALSE(fs::exists(dir_ / "out/packed.arc"));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(ArchiveCreation, LinkCyclesAreSkippedAndOtherFolderLinksFollowed) {
  file("dir/f.txt", "f");
  file("other/o.txt", "oo");
  fs::create_directories(dir_ / "dir/sub");
  // Link targets are relative to the folder holding the link: `up` leads to `dir` and `self` to
  // `dir/sub`, both of them folders the walk is already inside. `ext` leads outside the tree and
  // is followed like a normal folder.
  fs::create_directory_symlink("..", dir_ / "dir/sub/up");
  fs::create_directory_symlink(".", dir_ / "dir/sub/self");
  fs::create_directory_symlink("../other", dir_ / "dir/ext");
  fs::create_symlink("f.txt", dir_ / "dir/g.txt");

  auto zip = create_archive_by_format(options("zip", {path("dir")}, "out.zip"));
  ASSERT_TRUE(zip) << zip.error().message();
  EXPECT_EQ(lines_of(tool({"zipinfo", "-1", "out.zip"})),
            (std::vector<std::string>{"dir/", "dir/ext/", "dir/f.txt", "dir/g.txt", "dir/sub/", "dir/ext/o.txt"}));
  // The files are `f.txt`, `g.txt` and `ext/o.txt`: 1 + 1 + 2 = 4 bytes. A linked file counts as a
  // file of its own, and the skipped links add nothing.
  EXPECT_EQ(zip->processed_entries, 3u);
  EXPECT_EQ(zip->total_bytes, 4u);

  auto tar = create_archive_by_format(options("tar", {path("dir")}, "out.tar"));
  ASSERT_TRUE(tar) << tar.error().message();
  EXPECT_EQ(lines_of(tool({"tar", "-tf", "out.tar"})),
            (std::vector<std::string>{"dir/", "dir/ext/", "dir/ext/o.txt", "dir/f.txt", "dir/g.txt", "dir/sub/"}));
  // Printing "f" shows that the entry holds the bytes of the file behind the link. An entry stored
  // as a symlink would print nothing here.
  EXPECT_EQ(tool({"tar", "-xOf", "out.tar", "dir/g.txt"}), "f");
  EXPECT_EQ(tar->processed_entries, 3u);
  EXPECT_EQ(tar->total_bytes, 4u);

  // Measuring must agree with what both formats packed, so it has to treat links and cycles the
  // same way.
  const auto measured = measure_folder(path("dir"));
  EXPECT_EQ(measured.files, 3u);
  EXPECT_EQ(measured.bytes, 4u);
}

TEST_F(ArchiveCreation, ZipMethodFollowsTheLevelAndEveryEntryCarriesTheUtcTime) {
  file("d/text.txt", std::string(20000, 'a'));
  // In a POSIX zone string the sign is reversed: -5:30 means five and a half hours ahead of UTC.
  // Storing local time would thus put the stamp 19800 seconds past the window checked below.
  const qrv_test::ScopedTimeZone zone("QRV-5:30");

  for (const auto& [level, method] : {std::pair{0u, "stor"}, std::pair{6u, "defN"}, std::pair{9u, "defX"},
                                      std::pair{12u, "defX"}}) {
    SCOPED_TRACE(level);
    auto made = options("zip", {path("d")}, "level.zip");
    made.compression_level = level;
    // The two clock readings enclose the run, so the stored time can be checked without knowing
    // the exact second at which it was taken.
    const std::time_t before = std::time(nullptr);
    auto result = create_archive_by_format(made);
    const std::time_t after = std::time(nullptr);
    ASSERT_TRUE(result) << result.error().message();
    tool({"unzip", "-tq", "level.zip"});
    // Entry rows look like "-rw-rw-rw-  6.3 unx    20000 b- defN 20250301.091500 d/text.txt".
    std::vector<std::string> stamps;
    for (const auto& row : lines_of(tool({"zipinfo", "-T", "level.zip"}))) {
      std::istringstream fields(row);
      std::string perms, version, os, size, kind, entry_method, stamp, name;
      fields >> perms >> version >> os >> size >> kind >> entry_method >> stamp >> name;
      // The listing also has heading and summary rows. The third field is "unx" for entry rows,
      // which leaves out the others without counting lines.
      if (os != "unx") continue;
      if (name == "d/text.txt") {
        EXPECT_EQ(entry_method, method);
      }
      stamps.push_back(stamp);
    }
    // One stamp comes from the folder entry `d/` and one from the file. Both must be equal, so
    // folders may not be left with a default time.
    ASSERT_EQ(stamps.size(), 2u);
    EXPECT_EQ(stamps[0], stamps[1]);
    std::tm fields {};
    ASSERT_EQ(std::sscanf(stamps[0].c_str(), "%4d%2d%2d.%2d%2d%2d", &fields.tm_year, &fields.tm_mon, &fields.tm_mday,
                          &fields.tm_hour, &fields.tm_min, &fields.tm_sec),
              6);
    // `tm` counts years from 1900 and months from 0, so 2025 becomes 125 and March becomes 2.
    // `timegm` then reads the fields as UTC whatever the zone set above.
    fields.tm_year -= 1900;
    fields.tm_mon -= 1;
    const std::time_t stored = ::timegm(&fields);
    // ZIP's basic time field has steps of two seconds, so 09:15:01 may be stored as 09:15:00. The
    // lower bound leaves room for that rounding.
    EXPECT_GE(stored, before - 2);
    EXPECT_LE(stored, after);
  }
}

// Here the output lies below a source folder but is not itself a source, so it is left out of the
// walk instead of being refused. The old archive's 11 bytes must not show in the total, and no
// temporary file may show in the listing.
TEST_F(ArchiveCreation, OutputInsideASourceFolderIsLeftOut) {
  for (const auto& [format, list_flag] : {std::pair{"zip", "-tf"}, std::pair{"tar.gz", "-tzf"}}) {
    SCOPED_TRACE(format);
    const std::string folder = std::string(format) + "-src";
    const std::string output = folder + "/out.arc";
    file(folder + "/a.txt", "a");
    file(output, "old archive");  // an earlier run's output sits in the folder being packed
    auto result = create_archive_by_format(options(format, {path(folder)}, output));
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->processed_entries, 1u);
    EXPECT_EQ(result->total_bytes, 1u);
    EXPECT_EQ(lines_of(tool({"bsdtar", list_flag, output})),
              (std::vector<std::string>{folder + "/", folder + "/a.txt"}));
  }
}

// These are sources at the edge of what can be packed: a path whose last part is ".", a folder
// without files, and a path that is neither a file nor a folder.
TEST_F(ArchiveCreation, NamelessEmptyAndSpecialSources) {
  file("tree/f.txt", "ff");
  fs::create_directories(dir_ / "empty");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0644), 0);

  // A folder path without a name: "root/" in ZIP, its contents at the top in TAR.
  auto zip = create_archive_by_format(options("zip", {path("tree/.")}, "root.zip"));
  ASSERT_TRUE(zip) << zip.error().message();
  EXPECT_EQ(tool({"zipinfo", "-1", "root.zip"}), "root/\nroot/f.txt\n");
  auto tar = create_archive_by_format(options("tar", {path("tree/.")}, "root.tar"));
  ASSERT_TRUE(tar) << tar.error().message();
  EXPECT_EQ(tool({"tar", "-tf", "root.tar"}), "f.txt\n");

  // An empty folder gives only its folder entry.
  auto empty = create_archive_by_format(options("zip", {path("empty")}, "empty.zip"));
  ASSERT_TRUE(empty) << empty.error().message();
  // A folder without files is a success with zero counts, not an error, and its folder entry
  // survives so that unpacking recreates it.
  EXPECT_EQ(empty->processed_entries, 0u);
  EXPECT_EQ(empty->total_bytes, 0u);
  EXPECT_EQ(tool({"zipinfo", "-1", "empty.zip"}), "empty/\n");

  // A FIFO is never opened: nothing to pack still gives a valid, empty archive.
  for (const std::string format : {"zip", "tar.gz"}) {
    auto none = create_archive_by_format(options(format, {path("fifo")}, "none." + format));
    ASSERT_TRUE(none) << none.error().message();
    EXPECT_EQ(none->processed_entries, 0u);
    // An exit code of zero with no output means bsdtar accepted the archive as valid and found no
    // entries in it.
    EXPECT_EQ(tool({"bsdtar", "-tf", "none." + format}), "");
  }
}

// Limits the calling thread (and what it starts) to the first `count` cores it may use now;
// creation deflates on as many workers as the thread has cores.
class CoreLimit {
 public:
  // With cores {2, 5, 7} usable and a count of 1, the new set is {2}. A count above the number
  // available simply keeps them all, while 0 would give an empty set, which the kernel refuses and
  // the EXPECT reports.
  explicit CoreLimit(unsigned count) {
    CPU_ZERO(&saved_);
    ::sched_getaffinity(0, sizeof saved_, &saved_);
    cpu_set_t fewer;
    CPU_ZERO(&fewer);
    for (int cpu = 0; cpu < CPU_SETSIZE && count > 0; ++cpu)
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &fewer);
        --count;
      }
    EXPECT_EQ(::sched_setaffinity(0, sizeof fewer, &fewer), 0);
  }
  ~CoreLimit() { ::sched_setaffinity(0, sizeof saved_, &saved_); }
  // A copy would hold the same saved set and restore it a second time, possibly while another
  // limit is in force.
  CoreLimit(const CoreLimit&) = delete;
  CoreLimit& operator=(const CoreLimit&) = delete;

 private:
  cpu_set_t saved_;
};

// On one core and on all of them, TAR.GZ and ZIP hold every file byte for byte as the standard
// tools and our own readers see them: an empty file, a tiny one, one of many deflate blocks,
// and a TAR stream of exactly two 128 KiB blocks. On more cores the ZIP's entry records are
// the ones of the single-stream path.
TEST_F(ArchiveCreation, BlockDeflatedArchivesHoldEveryFileByteForByte) {
  // 131072 bytes is one 128 KiB block, so `multi` fills five blocks and leaves a tail of 777
  // bytes. `boundary` has 260608 bytes, exactly 509 TAR records of 512, so it needs no padding;
  // adding 512 for the header and 1024 for the end marker gives 262144.
  const std::vector<std::pair<std::string, std::string>> contents = {
      {"set/empty", ""}, {"set/tiny", "t"}, {"set/multi", qrv_test::mixed_bytes(5 * 131072 + 777)}, {"boundary", qrv_test::mixed_bytes(2 * 131072 - 1536)}};
  for (const auto& [name, bytes] : contents) file("src/" + name, bytes);
  // The boundary case is real: its TAR stream (header, data, end marker) is 256 KiB exactly.
  ASSERT_TRUE(create_archive_by_format(options("tar", {path("src/boundary")}, "boundary.tar")));
  ASSERT_EQ(fs::file_size(dir_ / "boundary.tar"), 2u * 131072);

  // Checks every entry against the file it came from, and answers the entry records.
  const std::string zip_records =
      "import json, sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "for i in z.infolist():\n"
      "    if not i.is_dir(): assert z.read(i) == open('src/' + i.filename, 'rb').read(), i.filename\n"
      "print(json.dumps([[i.filename, i.flag_bits, i.compress_type, i.CRC, i.file_size, i.external_attr,\n"
      "                   i.create_system, i.create_version, i.extract_version, i.extra.hex(), i.internal_attr]\n"
      "                  for i in z.infolist()]))\n";
  // The flag picks either `boundary` alone or the three files of the set, matching what was
  // packed. Contents are compared inside EXPECT_TRUE, so a mismatch prints the file name and not
  // hundreds of kilobytes of data.
  const auto holds_sources = [&](const std::string& folder, bool with_boundary) {
    for (const auto& [name, bytes] : contents) {
      if (with_boundary != (name == "boundary")) continue;
      EXPECT_TRUE(qrv_test::read_file(dir_ / folder / name) == bytes) << folder << "/" << name;
    }
  };
  // Read before a limit is in place; inside the loop it could report the narrowed set.
  const unsigned all = corvane::util::usable_cores();
  std::vector<std::string> records;
  for (const unsigned cores : {1u, all}) {
    // On a machine with one usable core the second round would repeat the first. Leaving here
    // keeps a single record, which the end of the test recognises.
    if (cores == 1 && !records.empty()) break;
    SCOPED_TRACE(std::to_string(cores) + " cores");
    // Lives for one round of the loop, so the full set of cores is back before the next limit
    // picks from it.
    const CoreLimit limit(cores);
    const std::string tag = std::to_string(cores);
    for (const bool boundary : {false, true}) {
      const std::string output = (boundary ? "boundary-" : "set-") + tag + ".tar.gz";
      SCOPED_TRACE(output);
      auto made = create_archive_by_format(options("tar.gz", {path(boundary ? "src/boundary" : "src/set")}, output));
      ASSERT_TRUE(made) << made.error().message();
      // gzip checks its own checksum and length over the whole stream, so a block that is lost or
      // joined wrongly shows here, apart from the TAR structure.
      tool({"gzip", "-t", output});
      EXPECT_EQ(tool({"tar", "-tzf", output}), boundary ? "boundary\n" : "set/\nset/empty\nset/multi\nset/tiny\n");
      fs::create_directories(dir_ / ("tar-" + output));
      tool({"tar", "-xzf", output, "-C", "tar-" + output});
      holds_sources("tar-" + output, boundary);
      corvane::archives::ArchiveExtractionOptions into;
      into.destination_dir = path("ours-" + output);
      ASSERT_TRUE(corvane::archives::extract_archive_by_format(path(output), into));
      holds_sources("ours-" + output, boundary);
    }

    const std::string zip = "set-" + tag + ".zip";
    auto made = create_archive_by_format(options("zip", {path("src/set")}, zip));
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_EQ(made->total_bytes, 5u * 131072 + 777 + 1);
    tool({"unzip", "-tq", zip});
    // The script opens the originals as `src/` plus the entry name. That works because `tool` runs
    // it in the test folder and the packed folder `set` lies directly under `src`.
    records.push_back(tool({"python3", "-c", zip_records, zip}));
    fs::create_directories(dir_ / ("bsdtar-" + zip));
    tool({"bsdtar", "-xf", zip, "-C", "bsdtar-" + zip});
    holds_sources("bsdtar-" + zip, false);
    corvane::archives::ArchiveExtractionOptions into;
    into.destination_dir = path("ours-" + zip);
    ASSERT_TRUE(corvane::archives::extract_archive_by_format(path(zip), into));
    holds_sources("ours-" + zip, false);
    auto listed = corvane::archives::inspect_zip(path(zip));
    ASSERT_TRUE(listed) << listed.error().message();
    for (const auto& [name, bytes] : contents) {
      if (name == "boundary") continue;
      const auto entry = std::find_if(listed->entries.begin(), listed->entries.end(),
                                      [&](const auto& e) { return e.path == name; });
      ASSERT_NE(entry, listed->entries.end()) << name;
      EXPECT_EQ(entry->uncompressed_size, bytes.size());
      // The checksum is computed by zlib over the original bytes, not taken from another reader.
      // In a block-wise deflate, this is what would expose a wrong combination of the blocks'
      // checksums.
      EXPECT_EQ(entry->crc32, crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
    }
  }
  // By now the single-core round has been checked in full. The skip reports that there is no
  // second record to compare, where a plain pass would suggest that both paths had run.
  if (records.size() < 2) GTEST_SKIP() << "one core usable here: the block deflate of more cores was not exercised";
  // The records are compared as JSON text: names, flags, method, checksum, size, attributes,
  // versions and extra fields. Compressed size and time are not among them, so splitting the data
  // into blocks may change how well it compresses.
  EXPECT_EQ(records[0], records[1]);
}

TEST(ArchiveCreationMeasure, CountsFilesBelowAFolderFollowingLinks) {
  qrv_test::TempDir dir;
  fs::create_directories(dir / "m/x/y");
  qrv_test::write_file(dir / "m/one", "1");
  qrv_test::write_file(dir / "m/x/two", "22");
  qrv_test::write_file(dir / "m/x/y/three", "333");
  fs::create_symlink("../one", dir / "m/x/one-again");
  // Seen from `m/x/y`, ".." is `m/x`, a folder the walk is already in. Following it would count
  // `two`, `three` and the linked file again without end.
  fs::create_directory_symlink("..", dir / "m/x/y/loop");
  ASSERT_EQ(::mkfifo((dir / "m/x/pipe").c_str(), 0644), 0);
  const auto measured = measure_folder((dir / "m").string());
  // The fourth file is the link `one-again`, counted with its target's size: 1 + 2 + 3 + 1 = 7
  // bytes. The pipe adds neither a file nor bytes.
  EXPECT_EQ(measured.files, 4u);
  EXPECT_EQ(measured.bytes, 7u);
  // A missing folder gives zeros instead of an error, so a caller cannot tell it from an empty one
  // by this result.
  const auto missing = measure_folder((dir / "nope").string());
  EXPECT_EQ(missing.files, 0u);
  EXPECT_EQ(missing.bytes, 0u);
}

}  // namespace
