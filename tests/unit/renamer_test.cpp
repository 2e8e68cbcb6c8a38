// Bulk rename on temporary folders: the rule pipeline's table of names, the preview's
// collision test, execute and undo round trips, and the runs that must stop without losing a
// file: a name taken between preview and execution, an edited preview, a manifest whose files
// moved or whose original names were reused.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/productivity/renamer.h"
#include "tests/unit/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace productivity = corvane::productivity;
using productivity::RenameRule;

// Drives bulk renames against real files in a temporary folder and checks both the returned values
// and what is on disk afterwards. Data moves in one direction: a rule and a list of paths give a
// preview, executing the preview gives a manifest, and undoing takes that manifest. Tests step in
// between these calls, by creating, moving or editing something, to show that each later stage
// checks again instead of relying on the earlier one. Folder contents are compared as sets of
// names because directory iteration has no fixed order.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.insert(entry.path().filename().string());
  return out;
}

// The number written is start plus the item's index, filled with zeros up to padding: start 1,
// index 2 and padding 3 give 003. Padding is a minimum, so 123 with padding 2 stays 123.
RenameRule numbering(std::uint32_t start, std::uint64_t padding) {
  RenameRule rule;
  rule.add_numbering = true;
  rule.numbering_start = start;
  rule.numbering_padding = padding;
  return rule;
}

TEST(RenameRules, TheNamePipelineFollowsItsSteps) {
  RenameRule plain;
  RenameRule lower;
  lower.lowercase_extension = true;
  RenameRule prefixed;
  prefixed.prefix = "x_";
  // A pattern with no replacement set leaves the name alone. That differs from a replacement set
  // to empty text, which deletes the matches, as the erase rule does.
  RenameRule search_only;
  search_only.search_pattern = "a";
  // An empty pattern must match nothing; otherwise "z" would be put in between the characters.
  RenameRule empty_search;
  empty_search.search_pattern = "";
  empty_search.replace_with = "z";
  // Matches are taken from the left without overlap: in "aaa" the first two letters become b and
  // the single a left over stays, giving "ba".
  RenameRule aa_to_b;
  aa_to_b.search_pattern = "aa";
  aa_to_b.replace_with = "b";
  RenameRule erase;
  erase.search_pattern = ".";
  erase.replace_with = "";
  // Shows the order of the steps at index 1: the stem report.final becomes report.v2, then
  // [report.v2], then the number adds _00, and last the extension TXT becomes txt. The number
  // therefore stands outside the suffix.
  RenameRule everything;
  everything.search_pattern = "final";
  everything.replace_with = "v2";
  everything.prefix = "[";
  everything.suffix = "]";
  everything.add_numbering = true;
  everything.numbering_start = 4294967295u;  // wraps to 0 at index 1
  everything.numbering_padding = 2;
  everything.lowercase_extension = true;
  // The index is given for each case because numbering follows an item's place in the input list,
  // not anything in its name.
  const struct {
    std::string name;
    RenameRule rule;
    std::size_t index;
    std::string proposed;
  } cases[] = {
      {"a.txt", numbering(1, 3), 0, "a_001.txt"},
      {"c.txt", numbering(1, 3), 2, "c_003.txt"},
      {"n.txt", numbering(7, 0), 0, "n_7.txt"},
      {"n.txt", numbering(123, 2), 0, "n_123.txt"},
      {"report.final.PDF", lower, 0, "report.final.pdf"},
      {"report.final.PDF", erase, 0, "reportfinal.PDF"},  // the search acts on the stem only
      {"notes.", plain, 0, "notes"},
      {".profile", prefixed, 0, "x_.profile"},
      {"banana.txt", search_only, 0, "banana.txt"},
      {"name.txt", empty_search, 0, "name.txt"},
      {"aaa", aa_to_b, 0, "ba"},
      {"PHOTO.ÄBC", lower, 0, "PHOTO.äbc"},
      {"report.final.TXT", everything, 1, "[report.v2]_00.txt"},
  };
  for (const auto& c : cases) {
    // This works on the name alone and needs no file on disk. A final dot with nothing after it is
    // dropped, and a name such as .profile counts as all stem, so the prefix goes in front of its
    // dot.
    EXPECT_EQ(productivity::rename_detail::apply_rule(c.name, c.rule, c.index), c.proposed) << c.name;
  }
}

TEST(RenameRules, PathPiecesAreTakenComponentByComponent) {
  using namespace productivity::rename_detail;
  EXPECT_EQ(last_component("dir//a.txt"), "a.txt");
  EXPECT_EQ(last_component("dir/sub/"), "sub");
  // A trailing ".." names no entry of its own, so the result is empty, just as for the root.
  EXPECT_EQ(last_component("dir/.."), "");
  EXPECT_EQ(last_component("/"), "");
  EXPECT_EQ(parent_text("dir//a.txt"), "dir");
  // The root must stay "/" and not shrink to empty text, because empty means that the path has no
  // folder part, as in the next check.
  EXPECT_EQ(parent_text("/a.txt"), "/");
  EXPECT_EQ(parent_text("a.txt"), "");
  // Doubled separators and "." components are ignored, but the names themselves are compared byte
  // for byte, so a difference in case makes two paths.
  EXPECT_TRUE(same_components("dir//./a.txt", "dir/a.txt"));
  EXPECT_FALSE(same_components("dir/A.txt", "dir/a.txt"));
  EXPECT_FALSE(same_components("dir\\a.txt", "dir/a.txt"));  // a backslash is part of a Linux name
  for (const char* bad : {"", ".", "..", "a/b"}) EXPECT_FALSE(is_plain_name(bad)) << bad;
  // The length is passed so that the NUL stays inside the name; without it the text would be just
  // "a", a plain name.
  EXPECT_FALSE(is_plain_name(std::string("a\0b", 3)));
  // Only the exact names "." and ".." are special; a longer name that starts with dots is plain.
  EXPECT_TRUE(is_plain_name("..a"));
}

class BulkRename : public ::testing::Test {
 protected:
  // Creates the file at once and returns its full path as text, ready to be used as an input;
  // path() only builds the text and touches nothing.
  std::string file(const std::string& name, const std::string& bytes = "x") {
    const fs::path at = dir_.path() / name;
    qrv_test::write_file(at, bytes.empty() ? name : bytes);
    return at.string();
  }
  std::string path(const std::string& name) const { return (dir_.path() / name).string(); }
  // The test framework builds a new fixture for each test, so every test starts with its own
  // folder.
  qrv_test::TempDir dir_;
};

TEST_F(BulkRename, PreviewSkipsMissingInputsAndMarksEveryLaterCollision) {
  const std::string a = file("a.txt");
  const std::string c = file("c.txt");
  // The missing path is left out of the items but still uses up its index: c.txt stands at index 2
  // and becomes c_003.txt, not c_002.txt.
  auto preview = productivity::preview_bulk_rename_job({a, path("missing.txt"), c}, numbering(1, 3));
  ASSERT_TRUE(preview) << preview.error().message();
  ASSERT_EQ(preview->total_items, 2u);
  EXPECT_EQ(preview->collision_count, 0u);
  EXPECT_EQ(preview->items[0].original_name, "a.txt");
  EXPECT_EQ(preview->items[0].proposed_path, path("a_001.txt"));
  EXPECT_EQ(preview->items[1].proposed_path, path("c_003.txt"));

  EXPECT_EQ(productivity::preview_bulk_rename_job({}, numbering(1, 3))->total_items, 0u);

  // Two inputs that end in one name, one that lands on an existing file, one unchanged.
  const std::string upper = file("b.TXT");
  const std::string lower = file("b.txt");
  const std::string taken = file("keep.txt");
  file("keep_done.txt");
  RenameRule rule;
  rule.lowercase_extension = true;
  auto clashing = productivity::preview_bulk_rename_job({upper, lower, a}, rule);
  ASSERT_TRUE(clashing);
  // b.TXT proposes b.txt, which exists and is another file; b.txt then proposes itself, which
  // an earlier item already proposed.
  EXPECT_TRUE(clashing->items[0].has_collision);
  EXPECT_TRUE(clashing->items[1].has_collision);
  EXPECT_FALSE(clashing->items[2].has_collision);  // a.txt stays a.txt
  EXPECT_EQ(clashing->collision_count, 2u);
  RenameRule suffix;
  suffix.suffix = "_done";
  // keep.txt would become keep_done.txt, which is on disk although it is not among the inputs.
  EXPECT_EQ(productivity::preview_bulk_rename_job({taken}, suffix)->collision_count, 1u);
  // A dangling link takes its name as well: a rename there would replace it.
  fs::create_symlink(path("nowhere"), path("c_x.txt"));
  RenameRule to_c_x;
  to_c_x.suffix = "_x";
  // A check that follows links would report that nothing is there, so the count of 1 depends on
  // looking at the link itself.
  EXPECT_EQ(productivity::preview_bulk_rename_job({c}, to_c_x)->collision_count, 1u);
}

TEST_F(BulkRename, PreviewRefusesNamesThatCannotStandInTheFolder) {
  const std::string a = file("a.txt");
  fs::create_directories(path("sub"));
  // Returns the error text, or a fixed marker if the preview succeeds, so one comparison covers
  // both outcomes. With no inputs given it tries a.txt.
  const auto refused = [&](const RenameRule& rule, std::vector<std::string> inputs = {}) {
    if (inputs.empty()) inputs = {a};
    auto preview = productivity::preview_bulk_rename_job(inputs, rule);
    return preview ? std::string("(accepted)") : preview.error().message();
  };
  RenameRule slash;
  slash.prefix = "../";
  EXPECT_EQ(refused(slash), "Validation error: Cannot rename '" + a +
                                "': the rule makes the name '../a.txt', which is not a plain file name");
  // The length is needed because a C string would end at the NUL and leave an empty suffix. The
  // expected message shows the byte as a visible \0.
  RenameRule nul;
  nul.suffix = std::string("\0", 1);
  EXPECT_EQ(refused(nul), "Validation error: Cannot rename '" + a +
                              "': the rule makes the name 'a\\0.txt', which is not a plain file name");
  RenameRule dots;
  // Replacing the whole name "sub" gives "..", so the check has to look at the finished name
  // rather than at the parts of the rule.
  dots.search_pattern = "sub";
  dots.replace_with = "..";
  EXPECT_NE(refused(dots, {path("sub")}), "(accepted)");
  EXPECT_EQ(refused(RenameRule{}, {path("sub") + "/.."}),
            "Validation error: Cannot rename '" + path("sub") + "/..': the path does not end in a file name");
  EXPECT_EQ(refused(numbering(0, 65536)),
            "Validation error: numbering_padding 65536 is above the widest supported number of 65535 digits");
  EXPECT_EQ(refused(RenameRule{}, {a + std::string("\0.x", 3)}), "I/O error: Invalid argument (os error 22)");
  // The limit itself is accepted: one letter, the underscore, 65535 digits and four characters of
  // extension make 65541. A name of that length is still returned by the preview.
  EXPECT_EQ(productivity::preview_bulk_rename_job({a}, numbering(0, 65535))->items[0].proposed_name.size(),
            1 + 1 + 65535 + 4);  // a, _, the digits, .txt
  // Neither the refused previews nor the accepted one may change the folder.
  EXPECT_EQ(names_in(dir_.path()), (std::set<std::string>{"a.txt", "sub"}));
}

TEST_F(BulkRename, ExecuteAndUndoRoundTrip) {
  const std::string one = file("one.txt", "1");
  const std::string two = file("two.txt", "2");
  fs::create_directories(path("folder"));
  qrv_test::write_file(path("folder/inside.txt"), "in");
  const std::string same = file("same.dat", "s");
  RenameRule rule;
  rule.prefix = "new_";
  auto preview = productivity::preview_bulk_rename_job({one, two, path("folder"), path("missing")}, rule);
  ASSERT_TRUE(preview);
  // An item whose rule changes nothing (given with doubled separators) is skipped.
  preview->items.push_back({dir_.path().string() + "//same.dat", "same.dat", "same.dat", same, false});
  auto manifest = productivity::execute_bulk_rename_job(*preview);
  ASSERT_TRUE(manifest) << manifest.error().message();
  // Three are counted: the missing path never became an item, and the unchanged one gets no
  // manifest entry.
  EXPECT_EQ(manifest->count, 3u);
  ASSERT_EQ(manifest->entries.size(), 3u);
  EXPECT_EQ(manifest->entries[0].current_path, path("new_one.txt"));
  EXPECT_EQ(manifest->entries[0].original_path, one);
  EXPECT_EQ(manifest->manifest_id.size(), 36u);
  EXPECT_TRUE(manifest->timestamp.ends_with("+00:00")) << manifest->timestamp;
  // Renaming the folder carries its contents along, which is why inside.txt is next looked up
  // below new_folder.
  EXPECT_EQ(names_in(dir_.path()), (std::set<std::string>{"new_one.txt", "new_two.txt", "new_folder", "same.dat"}));
  EXPECT_EQ(qrv_test::read_file(path("new_folder/inside.txt")), "in");

  auto restored = productivity::undo_bulk_rename_job(*manifest);
  ASSERT_TRUE(restored) << restored.error().message();
  EXPECT_EQ(*restored, 3u);
  EXPECT_EQ(names_in(dir_.path()), (std::set<std::string>{"one.txt", "two.txt", "folder", "same.dat"}));
  EXPECT_EQ(qrv_test::read_file(one), "1");
}

TEST_F(BulkRename, ANameTakenAfterThePreviewStopsTheRunAndUndoesIt) {
  std::vector<std::string> inputs;
  // Each file holds its own short name, so a file put back under the wrong name would show in its
  // contents.
  for (const char* name : {"f1", "f2", "f3", "f4", "f5"}) inputs.push_back(file(std::string(name) + ".txt", name));
  RenameRule rule;
  rule.suffix = "_new";
  auto preview = productivity::preview_bulk_rename_job(inputs, rule);
  ASSERT_TRUE(preview);
  ASSERT_EQ(preview->collision_count, 0u);
  file("f3_new.txt", "someone else's");  // appears between preview and execution
  auto manifest = productivity::execute_bulk_rename_job(*preview);
  ASSERT_FALSE(manifest);
  // By the time f3 fails, f1 and f2 already have new names. They are put back before the error
  // returns, and f4 and f5 are not reached, so the listing below shows the five original names
  // plus the newcomer.
  EXPECT_EQ(manifest.error().message(), "I/O error: Failed to rename '" + inputs[2] + "' to '" + path("f3_new.txt") +
                                            "': File exists (os error 17)");
  EXPECT_EQ(names_in(dir_.path()),
            (std::set<std::string>{"f1.txt", "f2.txt", "f3.txt", "f4.txt", "f5.txt", "f3_new.txt"}));
  EXPECT_EQ(qrv_test::read_file(path("f3_new.txt")), "someone else's");
  EXPECT_EQ(qrv_test::read_file(inputs[0]), "f1");
}

TEST_F(BulkRename, AnEditedPreviewIsRefusedBeforeAnythingIsRenamed) {
  const std::string a = file("a.txt");
  const std::string b = file("b.txt");
  fs::create_directories(path("elsewhere"));
  RenameRule rule;
  rule.prefix = "p_";
  auto preview = productivity::preview_bulk_rename_job({a, b}, rule);
  ASSERT_TRUE(preview);

  auto counted = *preview;
  // The stored count alone is enough to refuse the run, even though no item is marked, and the
  // message repeats the edited number.
  counted.collision_count = 2;
  EXPECT_EQ(productivity::execute_bulk_rename_job(counted).error().message(),
            "Validation error: Cannot execute bulk rename: 2 naming collision(s) detected");

  const std::string refusal_tail = "': a new name must be a plain file name in the same folder";
  // The targets are another folder, a path ending in "..", a bare name with no folder, and the
  // folder itself. The bare name is refused even though it equals the file's current name, because
  // its folder part differs.
  for (const std::string& target :
       {path("elsewhere/b.txt"), path("p_b.txt") + "/..", std::string("b.txt"), dir_.path().string()}) {
    auto edited = *preview;
    // The second item is edited, not the first, so a run that checked items only as it reached
    // them would already have renamed a.txt. The listing at the end of the test would show that.
    edited.items[1].proposed_path = target;
    auto refused = productivity::execute_bulk_rename_job(edited);
    ASSERT_FALSE(refused) << target;
    EXPECT_EQ(refused.error().message(), "Validation error: Cannot rename '" + b + "' to '" + target + refusal_tail);
  }
  // A NUL in a path is refused before anything is renamed, and shown escaped.
  auto with_nul = *preview;
  with_nul.items[1].proposed_path = path("p_b") + std::string("\0.txt", 5);
  EXPECT_EQ(productivity::execute_bulk_rename_job(with_nul).error().message(),
            "I/O error: Failed to rename '" + b + "' to '" + path("p_b") + "\\0.txt': Invalid argument (os error 22)");
  productivity::RenameUndoManifest undo_nul;
  // The first path is where the file is now and the second is where it should return, as the words
  // "back to" in the message confirm.
  undo_nul.entries.push_back({a, path("a") + std::string("\0", 1)});
  EXPECT_EQ(productivity::undo_bulk_rename_job(undo_nul).error().message(),
            "I/O error: Failed to rename '" + a + "' back to '" + path("a") + "\\0': Invalid argument (os error 22)");

  // Two items sent to one name with the count set to 0: the second rename finds it taken.
  auto doubled = *preview;
  // a.txt takes p_a.txt first, then b.txt finds that name occupied. The first rename is undone, so
  // both originals are in the final listing.
  doubled.items[1].proposed_path = path("p_a.txt");
  auto failed = productivity::execute_bulk_rename_job(doubled);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("File exists"), std::string::npos);
  EXPECT_EQ(names_in(dir_.path()), (std::set<std::string>{"a.txt", "b.txt", "elsewhere"}));
}

TEST_F(BulkRename, UndoPassesOverMovedFilesAndStopsAtAReusedName) {
  std::vector<std::string> inputs{file("a.txt", "a"), file("b.txt", "b"), file("c.txt", "c")};
  RenameRule rule;
  rule.suffix = "_1";
  auto manifest = productivity::execute_bulk_rename_job(*productivity::preview_bulk_rename_job(inputs, rule));
  ASSERT_TRUE(manifest);

  // The first file moved away: the others go back, one less is counted.
  fs::create_directories(path("away"));
  fs::rename(path("a_1.txt"), path("away/a_1.txt"));
  // A file no longer at its recorded place is passed over without an error, so the caller learns
  // of it only from the lower count, 2 of 3.
  EXPECT_EQ(*productivity::undo_bulk_rename_job(*manifest), 2u);
  EXPECT_EQ(names_in(dir_.path()), (std::set<std::string>{"away", "b.txt", "c.txt"}));

  // A reused original name stops the undo there; the new file at that name is kept.
  // Undo goes newest first, so c comes back before the reused b stops it; the error names both.
  auto again = productivity::execute_bulk_rename_job(
      *productivity::preview_bulk_rename_job({path("b.txt"), path("c.txt")}, rule));
  ASSERT_TRUE(again);
  file("b.txt", "new b");
  auto stopped = productivity::undo_bulk_rename_job(*again);
  ASSERT_FALSE(stopped);
  // The message gives the progress because an undo that stops is not rolled back: c.txt keeps its
  // restored name while b_1.txt stays as it was.
  EXPECT_EQ(stopped.error().message(), "I/O error: Undo stopped after renaming 1 of 2 items back: Failed to rename '" + path("b_1.txt") + "' back to '" +
                                           path("b.txt") + "': File exists (os error 17)");
  EXPECT_EQ(names_in(dir_.path()), (std::set<std::string>{"away", "b.txt", "b_1.txt", "c.txt"}));
  EXPECT_EQ(qrv_test::read_file(path("b.txt")), "new b");
  EXPECT_EQ(qrv_test::read_file(path("b_1.txt")), "b");
  EXPECT_EQ(qrv_test::read_file(path("c.txt")), "c");

  // An entry edited to move a file into another folder refuses the whole manifest.
  auto edited = *again;
  // The added entry is the only faulty one, yet its message comes back instead of one about the
  // other entries, since all the paths are checked before the first rename.
  edited.entries.push_back({path("b_1.txt"), path("away/b.txt")});
  EXPECT_EQ(productivity::undo_bulk_rename_job(edited).error().message(),
            "Validation error: Cannot rename '" + path("b_1.txt") + "' to '" + path("away/b.txt") +
                "': a new name must be a plain file name in the same folder");
  EXPECT_TRUE(fs::exists(path("b_1.txt")));
}

TEST_F(BulkRename, UndoRestoresAFileRenamedTogetherWithItsFolder) {
  fs::create_directories(path("folder"));
  qrv_test::write_file(path("folder/inside.txt"), "in");
  RenameRule rule;
  rule.prefix = "new_";
  // The file is listed before its folder because its path is valid only while the folder still has
  // its old name. Undo has to run in reverse: the file's recorded place lies under "folder", which
  // exists again only once the folder is back.
  auto manifest = productivity::execute_bulk_rename_job(
      *productivity::preview_bulk_rename_job({path("folder/inside.txt"), path("folder")}, rule));
  ASSERT_TRUE(manifest) << manifest.error().message();
  EXPECT_EQ(qrv_test::read_file(path("new_folder/new_inside.txt")), "in");
  auto restored = productivity::undo_bulk_rename_job(*manifest);
  ASSERT_TRUE(restored) << restored.error().message();
  EXPECT_EQ(*restored, 2u);
  EXPECT_EQ(names_in(dir_.path()), (std::set<std::string>{"folder"}));
  EXPECT_EQ(names_in(path("folder")), (std::set<std::string>{"inside.txt"}));
}

TEST_F(BulkRename, ANameTheFileSystemCannotHoldIsACollision) {
  // 251 letters and ".txt" fill the 255 bytes that common Linux file systems allow for a name, so
  // a one-letter prefix makes 256. The preview reports this as a collision rather than failing,
  // and execution then refuses the whole run.
  const std::string a = file(std::string(251, 'a') + ".txt");  // 255 bytes
  RenameRule grow;
  grow.prefix = "x";
  auto preview = productivity::preview_bulk_rename_job({a}, grow);
  ASSERT_TRUE(preview) << preview.error().message();
  EXPECT_TRUE(preview->items[0].has_collision);
  EXPECT_EQ(preview->collision_count, 1u);
  EXPECT_EQ(productivity::execute_bulk_rename_job(*preview).error().message(),
            "Validation error: Cannot execute bulk rename: 1 naming collision(s) detected");
  RenameRule same_length;
  // Replacing pairs with pairs keeps the length: 125 pairs and one single letter are still 251, so
  // a full-length name can be renamed.
  same_length.search_pattern = "aa";
  same_length.replace_with = "bb";
  EXPECT_EQ(productivity::preview_bulk_rename_job({a}, same_length)->collision_count, 0u);
}

// What appears at a new name after the preview is never replaced: the output guard refuses a
// node that is no regular file and another name of the moved file itself; a plain file is taken.
TEST_F(BulkRename, ANodeMadeAtTheNewNameAfterThePreviewIsLeftAlone) {
  struct Case {
    std::string name;
    // Called with the source path and the new path once the preview is finished, so the preview
    // sees the name as free and only execution can notice the node.
    std::function<void(const std::string& original, const std::string& proposed)> make;
    std::string cause;
  };
  const std::vector<Case> cases{
      {"a FIFO", [](const std::string&, const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
       "not a regular file"},
      {"a hard link of the file itself", [](const std::string& from, const std::string& at) { fs::create_hard_link(from, at); },
       "the output is one of the source files"},
      {"a link to a folder", [this](const std::string&, const std::string& at) {
         fs::create_directories(path("d"));
         fs::create_symlink(path("d"), at);
       }, "Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written again in each round so that every case starts from the same name and contents.
    const std::string a = file("a.txt", "a");
    RenameRule rule;
    rule.suffix = "_new";
    auto preview = productivity::preview_bulk_rename_job({a}, rule);
    ASSERT_TRUE(preview);
    c.make(a, path("a_new.txt"));
    auto manifest = productivity::execute_bulk_rename_job(*preview);
    ASSERT_FALSE(manifest);
    EXPECT_EQ(manifest.error().message(),
              "I/O error: Failed to rename '" + a + "' to '" + path("a_new.txt") + "': " + c.cause);
    EXPECT_EQ(qrv_test::read_file(a), "a");
    // The new name must be free before the next round, or its preview would already count a
    // collision and execution would stop with a different message. remove_all deletes a link
    // without following it, and a path that does not exist is no error, so both calls suit every
    // case.
    fs::remove_all(path("a_new.txt"));
    fs::remove_all(path("d"));
  }
}

}  // namespace
