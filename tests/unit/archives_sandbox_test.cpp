// The entry-path sandbox: Windows-shaped entry names refused with the exact messages, accepted
// names joined to the destination with "/", and nothing ever touches the disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/archives/archives.h"

namespace {

using corvane::CoreError;
using corvane::archives::resolve_entry_path_in_sandbox;

// This helper and the two below rebuild the whole message around the entry exactly as it was
// passed in, back-slashes and all. A comparison against them therefore also proves that the
// refusal quotes the raw name, not a normalised one.
std::string absolute_text(const std::string& e) {
  return "Security validation failed: Archive entry path '" + e + "' is absolute. Extraction rejected for security.";
}
std::string root_text(const std::string& e) {
  return "Security validation failed: Forbidden root or prefix detected in archive entry '" + e + "'. Extraction aborted.";
}
std::string traversal_text(const std::string& e) {
  return "Security validation failed: Path traversal attempt '..' detected in archive entry '" + e +
         "'. Extraction aborted.";
}

// The order of the checks matters because an entry can offend in several ways and just one message
// comes back. "/../x" is both rooted and climbing, yet the root message is expected, so the root
// check has to run before the ".." check. A drive letter counts as absolute when a separator
// follows it ("c:/Windows"), while "C:file.txt" and a bare "C:" fall to the root message.
TEST(ArchivesSandbox, RefusedEntriesNameTheFirstOffence) {
  struct Case {
    std::string entry;
    std::string error;
  };
  const std::vector<Case> cases{
      {"C:\\Windows\\notepad.exe", absolute_text("C:\\Windows\\notepad.exe")},
      {"c:/Windows/notepad.exe", absolute_text("c:/Windows/notepad.exe")},
      {"\\\\server\\share\\f.txt", absolute_text("\\\\server\\share\\f.txt")},
      {"//server/share/f.txt", absolute_text("//server/share/f.txt")},
      {"\\\\server", absolute_text("\\\\server")},
      {"\\\\?\\C:\\f.txt", absolute_text("\\\\?\\C:\\f.txt")},
      {"\\\\?\\UNC\\srv\\share\\f", absolute_text("\\\\?\\UNC\\srv\\share\\f")},
      {"\\\\.\\PhysicalDrive0", absolute_text("\\\\.\\PhysicalDrive0")},
      {"//./COM1", absolute_text("//./COM1")},
      {"\\etc\\passwd", root_text("\\etc\\passwd")},
      {"/etc/passwd", root_text("/etc/passwd")},
      {"/", root_text("/")},
      {"C:file.txt", root_text("C:file.txt")},
      {"C:", root_text("C:")},
      {"/../x", root_text("/../x")},
      {"../evil.txt", traversal_text("../evil.txt")},
      {"a/../../evil.txt", traversal_text("a/../../evil.txt")},
      {"a/../b.txt", traversal_text("a/../b.txt")},
      {"a\\..\\b.txt", traversal_text("a\\..\\b.txt")},
      {"..", traversal_text("..")},
      {"a//..//", traversal_text("a//..//")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    const auto result = resolve_entry_path_in_sandbox("/srv/out", c.entry);
    // A wrongly accepted entry stops the test here and prints the path it was given, since the
    // error read below exists only on a refused result.
    ASSERT_FALSE(result.has_value()) << *result;
    EXPECT_EQ(result.error().kind(), CoreError::Kind::SecurityValidation);
    EXPECT_EQ(result.error().message(), c.error);
  }
}

// The join is plain text with one "/" between the parts. A destination that already ends in "/"
// gets no second one, an empty destination adds none so "a.txt" stays relative, and an empty entry
// still leaves the trailing slash of "/srv/out/".
TEST(ArchivesSandbox, AcceptedEntriesJoinWithSlash) {
  struct Case {
    std::string destination;
    std::string entry;
    std::string target;
  };
  const std::vector<Case> cases{
      {"/srv/out", "a..b.txt", "/srv/out/a..b.txt"},
      {"/srv/out", "...txt", "/srv/out/...txt"},
      {"/srv/out", "./docs/a.txt", "/srv/out/./docs/a.txt"},
      {"/srv/out/", "docs/a.txt", "/srv/out/docs/a.txt"},
      {"/srv/out", "dir/", "/srv/out/dir/"},
      {"/srv/out", "", "/srv/out/"},
      {"out", "a.txt", "out/a.txt"},
      {"", "a.txt", "a.txt"},
      // A back-slash separates on the way in, so it must not become part of a host name.
      {"/srv/out", "docs\\sub\\a.txt", "/srv/out/docs/sub/a.txt"},
      {"/srv/out", "dir\\", "/srv/out/dir/"},
      // A colon that is not a drive prefix is an ordinary character.
      {"/srv/out", "ab:c.txt", "/srv/out/ab:c.txt"},
      {"/srv/out", "1:x", "/srv/out/1:x"},
      // The destination is kept exactly as given.
      {"../rel/./out", "a", "../rel/./out/a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.destination + " + " + c.entry);
    const auto result = resolve_entry_path_in_sandbox(c.destination, c.entry);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(*result, c.target);
  }
}

TEST(ArchivesSandbox, LooksAtNoDisk) {
  // A destination that does not exist is neither created nor tested.
  const std::string missing = "/nonexistent-qrv-sandbox/deeper";
  const auto result = resolve_entry_path_in_sandbox(missing, "a/b.txt");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, missing + "/a/b.txt");
  // Testing the topmost missing folder also catches a partial creation, where the parent was made
  // but "deeper" was not.
  EXPECT_FALSE(std::filesystem::exists("/nonexistent-qrv-sandbox"));
}

}  // namespace
