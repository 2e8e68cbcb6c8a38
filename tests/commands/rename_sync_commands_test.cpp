// The bulk-rename and folder-sync commands through the real name table and dispatcher: the
// records' JSON forms (map and array forms, optional texts, the action's two forms), previews,
// manifests and plans sent back exactly as answered, exact error texts, and the audit rule
// (previews and plans append nothing; execute, undo and sync append one event after success
// only).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/process/process.h"
#include "tests/commands/command_fixture.h"
#include "tests/commands/small_tmpfs.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Sends the rename and sync commands as JSON text to real files under the fixture's folder, then
// compares the answers, the disk and the audit events. The flows chain answers into arguments: a
// preview is sent on to the rename, whose manifest goes to the undo, and a plan goes to the sync
// run. put() gives its files one fixed modification time, so a whole plan can be compared as text.
// Later tests stop a run part-way, through a taken name or a full tmpfs, and the last one counts
// flushes made by a separate program.
class RenameSyncCommands : public qrv_test::CommandTest {
 protected:
  // Builds the text only and creates nothing, so a test can also name files that must not exist.
  // Test data stays under files/, apart from the argument and log files the flush test writes
  // directly in folder().
  std::string path(const std::string& name) const { return (folder() / "files" / name).string(); }
  std::string put(const std::string& name, const std::string& bytes) {
    qrv_test::write_file(path(name), bytes);
    // Access and modification time are both set to 1700000000, which the plan below shows as
    // 2023-11-14T22:13:20+00:00. With the time of writing instead, the expected plan text would
    // differ on every run.
    const struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    ::utimensat(AT_FDCWD, path(name).c_str(), times, 0);
    return path(name);
  }
};

TEST_F(RenameSyncCommands, PreviewExecuteAndUndoRoundTripWithTheirEvents) {
  const std::string a = put("a.txt", "a");
  const std::string c = put("c.TXT", "c");
  const json rule{{"prefix", nullptr},
                  {"add_numbering", true},
                  {"numbering_start", 1},
                  {"numbering_padding", 3},
                  {"lowercase_extension", true}};
  // The middle path does not exist. It is left out of the items, so total_items is 2, but it still
  // uses up its number: counting from 1 with three digits gives a_001.txt, passes over 002 and
  // gives c_003.txt.
  const auto preview = call("preview_bulk_rename", json{{"paths", {a, path("gone"), c}}, {"rule", rule}});
  ASSERT_TRUE(preview.ok) << preview.payload;
  // Comparing text and not parsed JSON also fixes the order of the fields. The paths go through
  // dump() so that they are quoted and escaped as the answer has them.
  EXPECT_EQ(preview.payload,
            "{\"total_items\":2,\"collision_count\":0,\"items\":[{\"original_path\":" + json(a).dump() +
                ",\"original_name\":\"a.txt\",\"proposed_name\":\"a_001.txt\",\"proposed_path\":" +
                json(path("a_001.txt")).dump() + ",\"has_collision\":false},{\"original_path\":" + json(c).dump() +
                ",\"original_name\":\"c.TXT\",\"proposed_name\":\"c_003.txt\","
                "\"proposed_path\":" +
                json(path("c_003.txt")).dump() + ",\"has_collision\":false}]}");
  // The same rule in array form reads the same.
  const auto from_array =
      call("preview_bulk_rename",
           json{{"paths", {a, path("gone"), c}}, {"rule", {nullptr, nullptr, nullptr, nullptr, true, 1, 3, true}}});
  // In array form the places count: four optional texts, then add_numbering, numbering_start,
  // numbering_padding and lowercase_extension. The map form above names only prefix among the
  // texts, so equal answers also show that an absent text reads as null.
  EXPECT_EQ(from_array.payload, preview.payload);
  EXPECT_TRUE(events().empty());

  // The answer is spliced in as raw text. Parsing and dumping it first would sort its keys, and
  // the command would no longer get exactly what the preview returned.
  const auto manifest = call("execute_bulk_rename", "{\"preview\":" + preview.payload + "}");
  ASSERT_TRUE(manifest.ok) << manifest.payload;
  const json sent = json::parse(manifest.payload);
  // The id and the timestamp change with every run, so only their shape is matched here; the
  // entries are checked from the parsed copy.
  EXPECT_TRUE(std::regex_match(manifest.payload,
                               std::regex("\\{\"manifest_id\":\"[0-9a-f-]{36}\",\"timestamp\":\"[0-9T:.-]+\\+00:00\","
                                          "\"count\":2,\"entries\":\\[.*\\]\\}")))
      << manifest.payload;
  // An entry holds the name after the rename as current_path and the name before it as
  // original_path, which is the direction the undo needs. The entry at index 1 is c.TXT, since the
  // missing path left no entry.
  EXPECT_EQ(sent["entries"][1], (json{{"current_path", path("c_003.txt")}, {"original_path", c}}));
  auto event = newest();
  EXPECT_EQ(event.operator_name, "OPERATOR");
  EXPECT_EQ(event.action, "BULK_RENAME_EXECUTE");
  EXPECT_EQ(event.resource_id, sent["manifest_id"]);
  EXPECT_EQ(event.outcome, "SUCCESS");
  // The event stores the answer byte for byte, so the manifest in the ledger is the same one the
  // caller received.
  EXPECT_EQ(event.payload_json, manifest.payload);
  EXPECT_TRUE(fs::exists(path("c_003.txt")));

  const auto undone = call("undo_bulk_rename", "{\"manifest\":" + manifest.payload + "}");
  ASSERT_TRUE(undone.ok) << undone.payload;
  // The undo answers with a bare number, the items renamed back, not with an object.
  EXPECT_EQ(undone.payload, "2");
  event = newest();
  EXPECT_EQ(event.action, "BULK_RENAME_UNDO");
  EXPECT_EQ(event.resource_id, sent["manifest_id"]);
  EXPECT_EQ(event.payload_json, "Restored 2 items");
  EXPECT_TRUE(fs::exists(c));
  // Undone again: nothing is left at the new names.
  EXPECT_EQ(call("undo_bulk_rename", "{\"manifest\":" + manifest.payload + "}").payload, "0");
  // An undo that finds nothing to rename back still counts as a success, so it is audited too,
  // with a count of 0.
  EXPECT_EQ(newest().payload_json, "Restored 0 items");
}

TEST_F(RenameSyncCommands, RenameRefusalsAnswerTheirTextsAndAppendNothing) {
  const std::string a = put("a.txt", "a");
  const std::string b = put("b.txt", "b");
  const std::string args_prefix = "invalid args `rule` for command `preview_bulk_rename`: ";
  // Replacing "a" with "b" turns a.txt into b.txt, a name that the second file already holds,
  // which gives the one collision wanted here.
  const json rename_to_b{{"search_pattern", "a"}, {"replace_with", "b"},    {"add_numbering", false},
                         {"numbering_start", 0},  {"numbering_padding", 0}, {"lowercase_extension", false}};
  const auto clash = call("preview_bulk_rename", json{{"paths", {a}}, {"rule", rename_to_b}});
  ASSERT_TRUE(clash.ok);
  // A collision does not make the preview fail: it answers normally and reports the count. The
  // refusal comes from the execute command, which gets this same preview in the first case below.
  EXPECT_EQ(json::parse(clash.payload)["collision_count"], 1);
  // The rule cases go wrong in one way each. Names in camel case do not count, so add_numbering is
  // missing. 4294967296 is one more than the largest u32, 4294967295. The literal 3.0 stays a
  // floating point number through dump() and is refused although its value is whole. The short
  // array has 7 of 8 places. The undo case asks for a name in another folder, x/, which a rename
  // must never reach.
  const struct {
    std::string command;
    std::string args;
    std::string answer;
  } cases[] = {
      {"execute_bulk_rename", "{\"preview\":" + clash.payload + "}",
       "Validation error: Cannot execute bulk rename: 1 naming collision(s) detected"},
      {"preview_bulk_rename", json{{"paths", {a}}, {"rule", {{"addNumbering", true}, {"numberingStart", 1}}}}.dump(),
       args_prefix + "missing field `add_numbering`"},
      {"preview_bulk_rename",
       json{{"paths", {a}},
            {"rule",
             {{"add_numbering", true},
              {"numbering_start", 4294967296},
              {"numbering_padding", 0},
              {"lowercase_extension", false}}}}
           .dump(),
       args_prefix + "invalid value: integer `4294967296`, expected u32"},
      {"preview_bulk_rename",
       json{{"paths", {a}},
            {"rule",
             {{"add_numbering", true},
              {"numbering_start", 1},
              {"numbering_padding", 3.0},
              {"lowercase_extension", false}}}}
           .dump(),
       args_prefix + "invalid type: floating point `3.0`, expected usize"},
      {"preview_bulk_rename", json{{"paths", {a}}, {"rule", {nullptr, nullptr, nullptr, nullptr, true, 1, 3}}}.dump(),
       args_prefix + "invalid length 7, expected struct RenameRule with 8 elements"},
      {"undo_bulk_rename",
       json{{"manifest",
             {{"manifest_id", "m"},
              {"timestamp", "t"},
              {"count", 1},
              {"entries", {{{"current_path", b}, {"original_path", path("x/b.txt")}}}}}}}
           .dump(),
       "Validation error: Cannot rename '" + b + "' to '" + path("x/b.txt") +
           "': a new name must be a plain file name in the same folder"},
  };
  // The checks are EXPECT, so one wrong text does not hide the cases after it; the arguments are
  // printed to tell which case failed.
  for (const auto& c : cases) {
    const auto answer = call(c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.args;
    EXPECT_EQ(answer.payload, c.answer) << c.args;
  }
  // Checked once after the loop: a single refusal that was audited would show here. The previews
  // made along the way, the successful one included, must not appear either.
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(fs::exists(a) && fs::exists(b));
}

TEST_F(RenameSyncCommands, PlanAndExecuteARoundTripAndAuditTheTarget) {
  // The files give one item for each of three actions: keep.txt is equal on both sides and is
  // skipped, new.txt exists only in the source and is copied, old.txt exists only in the target
  // and is deleted. No file needs overwriting, so that count is 0.
  put("src/keep.txt", "same");
  put("dst/keep.txt", "same");
  put("src/new.txt", "new");
  put("dst/old.txt", "old");
  const std::string src = path("src");
  const std::string dst = path("dst");
  const auto plan = call("create_sync_plan", json{{"sourceDir", src}, {"targetDir", dst}});
  ASSERT_TRUE(plan.ok) << plan.payload;
  // A side that lacks the file has null for both its size and its time. new.txt has no target
  // values, and old.txt has no source values.
  EXPECT_EQ(
      plan.payload,
      "{\"source_dir\":" + json(src).dump() + ",\"target_dir\":" + json(dst).dump() +
          ",\"total_files_source\":2,\"total_files_target\":2,\"copy_count\":1,\"overwrite_count\":0,"
          "\"delete_count\":1,\"skip_count\":1,\"items\":["
          "{\"relative_path\":\"keep.txt\",\"source_size\":4,\"target_size\":4,"
          "\"source_mtime\":\"2023-11-14T22:13:20+00:00\",\"target_mtime\":\"2023-11-14T22:13:20+00:00\","
          "\"action\":\"SkipIdentical\"},"
          "{\"relative_path\":\"new.txt\",\"source_size\":3,\"target_size\":null,"
          "\"source_mtime\":\"2023-11-14T22:13:20+00:00\",\"target_mtime\":null,\"action\":\"CopySourceToTarget\"},"
          "{\"relative_path\":\"old.txt\",\"source_size\":null,\"target_size\":3,\"source_mtime\":null,"
          "\"target_mtime\":\"2023-11-14T22:13:20+00:00\",\"action\":\"DeleteFromTarget\"}]}");
  EXPECT_TRUE(events().empty());

  const auto result = call("execute_folder_sync", "{\"plan\":" + plan.payload + ",\"mode\":\"mirror\"}");
  ASSERT_TRUE(result.ok) << result.payload;
  // The text stops before the value of duration_ms, which differs from run to run. The 3 bytes
  // transferred are those of new.txt; the 4 bytes of the skipped keep.txt are not counted.
  const std::string expected =
      "{\"success\":true,\"message\":\"Sync executed (mirror): 1 copied, 0 updated, 1 deleted\","
      "\"files_copied\":1,\"files_overwritten\":0,\"files_deleted\":1,"
      "\"total_bytes_transferred\":3,\"duration_ms\":";
  EXPECT_TRUE(result.payload.starts_with(expected)) << result.payload;
  const auto event = newest();
  EXPECT_EQ(event.action, "FOLDER_SYNC_EXECUTE");
  // The event is filed under the target folder, the one the run changes.
  EXPECT_EQ(event.resource_id, dst);
  EXPECT_EQ(event.payload_json, result.payload);
  EXPECT_FALSE(fs::exists(path("dst/old.txt")));
  EXPECT_EQ(qrv_test::read_file(path("dst/new.txt")), "new");
}

TEST_F(RenameSyncCommands, SyncRefusalsAnswerTheirTextsAndAppendNothing) {
  put("src/a.txt", "a");
  const std::string src = path("src");
  const std::string dst = path("dst");
  const std::string prefix = "invalid args `plan` for command `execute_folder_sync`: ";
  // Wraps one item in a plan that is otherwise complete, so that a refusal can come only from the
  // item. The counts stay fixed whatever the item is: further down, an item that copies nothing is
  // accepted beside a copy_count of 1.
  const auto plan_with = [&](const json& item) {
    return json{{"plan",
                 {{"source_dir", src},
                  {"target_dir", dst},
                  {"total_files_source", 1},
                  {"total_files_target", 0},
                  {"copy_count", 1},
                  {"overwrite_count", 0},
                  {"delete_count", 0},
                  {"skip_count", 0},
                  {"items", {item}}}},
                {"mode", "update"}}
        .dump();
  };
  // The nested target src/inner does not exist, so the refusal comes from the paths alone. An
  // action must be one of the exact variant names, or a map from such a name to null; hence the
  // integer 3 and the inner 1 get different texts. The last plan lacks both skip_count and items,
  // and the answer names skip_count.
  const struct {
    std::string command;
    std::string args;
    std::string answer;
  } cases[] = {
      {"create_sync_plan", json{{"sourceDir", path("none")}, {"targetDir", dst}}.dump(),
       "Resource not found: Source directory not found: " + path("none")},
      {"create_sync_plan", json{{"sourceDir", src}, {"targetDir", src + "/inner"}}.dump(),
       "Validation error: Source and target folders must be different and neither inside the other: '" + src +
           "' and '" + src + "/inner'"},
      {"create_sync_plan", json{{"sourceDir", src}}.dump(),
       "invalid args `targetDir` for command `create_sync_plan`: command create_sync_plan missing required key "
       "targetDir"},
      {"execute_folder_sync", plan_with({{"relative_path", "../a.txt"}, {"action", "CopySourceToTarget"}}),
       "Path traversal detected: ../a.txt"},
      {"execute_folder_sync", plan_with({{"relative_path", "a.txt"}, {"action", "skip_identical"}}),
       prefix + "unknown variant `skip_identical`, expected one of `CopySourceToTarget`, `OverwriteTarget`, "
                "`DeleteFromTarget`, `SkipIdentical`, `ConflictRequiresReview`"},
      {"execute_folder_sync", plan_with({{"relative_path", "a.txt"}, {"action", 3}}),
       prefix + "invalid type: integer `3`, expected string or map"},
      {"execute_folder_sync", plan_with({{"relative_path", "a.txt"}, {"action", {{"SkipIdentical", 1}}}}),
       prefix + "invalid type: integer `1`, expected unit"},
      {"execute_folder_sync",
       json{{"plan",
             {{"source_dir", src},
              {"target_dir", dst},
              {"total_files_source", 1},
              {"total_files_target", 0},
              {"copy_count", 1},
              {"overwrite_count", 0},
              {"delete_count", 0}}},
            {"mode", "update"}}
           .dump(),
       prefix + "missing field `skip_count`"},
  };
  for (const auto& c : cases) {
    const auto answer = call(c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.args;
    EXPECT_EQ(answer.payload, c.answer) << c.args;
  }
  EXPECT_TRUE(events().empty());
  // The target folder was never made, so the refused runs stopped before creating anything. The
  // copy below therefore starts without a target.
  EXPECT_FALSE(fs::exists(dst));

  // The object form of an action reads like its name; the array form of an item like its map.
  const auto done = call("execute_folder_sync",
                         plan_with({"a.txt", 1, nullptr, nullptr, nullptr, {{"CopySourceToTarget", nullptr}}}));
  ASSERT_TRUE(done.ok) << done.payload;
  // The array's places follow the item's fields in the plan: path, source size 1, target size, the
  // two times, then the action. The times may be null, and the run creates dst itself.
  EXPECT_EQ(qrv_test::read_file(path("dst/a.txt")), "a");
  const auto skipped = call("execute_folder_sync",
                            plan_with({{"relative_path", "a.txt"}, {"action", {{"ConflictRequiresReview", nullptr}}}}));
  ASSERT_TRUE(skipped.ok) << skipped.payload;
  // An item that needs review is passed over without an error: the run succeeds and changes
  // nothing.
  EXPECT_NE(skipped.payload.find("\"message\":\"Sync executed (update): 0 copied, 0 updated, 0 deleted\""),
            std::string::npos);
  // The same copy once more: the file is there now, so it is left alone and named (audited too).
  const auto stale = call("execute_folder_sync", plan_with({{"relative_path", "a.txt"}, {"action", "CopySourceToTarget"}}));
  ASSERT_TRUE(stale.ok) << stale.payload;
  EXPECT_NE(stale.payload.find("\"message\":\"Sync executed (update): 0 copied, 0 updated, 0 deleted; 1 skipped: "
                               "'a.txt' (created in the target since the plan was made)\""),
            std::string::npos)
      << stale.payload;
  EXPECT_EQ(newest().payload_json, stale.payload);
  // The three successful runs (the copy, the item left for review and the stale copy) appended one
  // event each. The refusals before them added none.
  EXPECT_EQ(event_count(), 3);
}

// An undo that stops after renaming some files back has changed the disk: its answer says how
// many came back and where it stopped, and its event records that with outcome "PARTIAL". A
// stop before anything was renamed back changed nothing and appends nothing.
TEST_F(RenameSyncCommands, AnUndoStoppedPartWayIsRecordedAsPartial) {
  const std::string a = put("a.txt", "a");
  const std::string b = put("b.txt", "b");
  const std::string c = put("c.txt", "c");
  // Only the prefix acts here: the files become new_a.txt, new_b.txt and new_c.txt. The manifest
  // lists them in that order, which the undo walks backwards.
  const json rule{{"prefix", "new_"}, {"add_numbering", false}, {"numbering_start", 0}, {"numbering_padding", 0},
                  {"lowercase_extension", false}};
  const auto preview = call("preview_bulk_rename", json{{"paths", {a, b, c}}, {"rule", rule}});
  ASSERT_TRUE(preview.ok) << preview.payload;
  const auto manifest = call("execute_bulk_rename", "{\"preview\":" + preview.payload + "}");
  ASSERT_TRUE(manifest.ok) << manifest.payload;
  const std::string manifest_id = json::parse(manifest.payload).at("manifest_id");

  // The undo goes newest first: c and b come back, then a's old name is taken.
  put("a.txt", "a new file");
  // The rename has already been audited, so the test counts from here and expects exactly one more
  // event for the stopped undo.
  const std::int64_t before = event_count();
  const auto stopped = call("undo_bulk_rename", "{\"manifest\":" + manifest.payload + "}");
  EXPECT_FALSE(stopped.ok);
  // Error 17 is "file exists": the undo does not overwrite the new a.txt but stops there, and its
  // text counts what it had done, 2 of 3.
  EXPECT_EQ(stopped.payload, "I/O error: Undo stopped after renaming 2 of 3 items back: Failed to rename '" +
                                 path("new_a.txt") + "' back to '" + a + "': File exists (os error 17)");
  ASSERT_EQ(event_count(), before + 1);
  const auto event = newest();
  EXPECT_EQ(event.action, "BULK_RENAME_UNDO");
  EXPECT_EQ(event.resource_id, manifest_id);
  EXPECT_EQ(event.outcome, "PARTIAL");
  // The ledger gets more than the caller: besides the error text it lists the entries already
  // renamed back, in the order of the undo (c, then b), and the entry where it stopped. Together
  // they account for all three items.
  EXPECT_EQ(json::parse(event.payload_json),
            (json{{"error", stopped.payload},
                  {"renamed_back", 2},
                  {"to_rename", 3},
                  {"entries_renamed_back",
                   {{{"current_path", path("new_c.txt")}, {"original_path", c}},
                    {{"current_path", path("new_b.txt")}, {"original_path", b}}}},
                  {"stopped_at", {{"current_path", path("new_a.txt")}, {"original_path", a}}}}));
  EXPECT_EQ(qrv_test::read_file(b), "b");
  // The item that could not go back keeps its new name and its content, so the stop loses no data.
  EXPECT_EQ(qrv_test::read_file(path("new_a.txt")), "a");

  // Again: b and c are back already, a's name is still taken; nothing changes, nothing is appended.
  const auto again = call("undo_bulk_rename", "{\"manifest\":" + manifest.payload + "}");
  EXPECT_FALSE(again.ok);
  // The count covers this call only. The new names of c and b are gone, so these two are passed
  // over without being counted, and the text says 0 of 3 and not 2.
  EXPECT_EQ(again.payload, "I/O error: Undo stopped after renaming 0 of 3 items back: Failed to rename '" +
                               path("new_a.txt") + "' back to '" + a + "': File exists (os error 17)");
  EXPECT_EQ(event_count(), before + 1);
  // The ledger must still verify with a PARTIAL event in it.
  EXPECT_EQ(call("verify_audit_chain").payload, "true");
}

// A sync run that fails on a full target keeps what it did before the failure; its event says
// what that was ("PARTIAL" for files, "FAILED" for folders alone). A run that failed before
// changing anything appends nothing.
TEST_F(RenameSyncCommands, AFailedSyncThatChangedTheTargetIsRecorded) {
  // The mount point lies under files/, so put() and path() reach the small file system through
  // names that begin with small/.
  const fs::path small = folder() / "files" / "small";
  // Mounting must come before any file is put below small/, because a mount hides what the folder
  // held before. The object is local to the test body, so the unmount happens before the fixture's
  // TearDown runs.
  qrv_test::SmallTmpfs tmpfs(small, "64k");
  if (!tmpfs.mounted()) GTEST_SKIP() << tmpfs.why_not();
  const std::string big(256 * 1024, 'z');  // never fits
  // The sources lie outside the tmpfs, on the ordinary disk; only the targets are short of space.
  // These two files of 1 KiB fit into 64 KiB, and the plan takes them before z.bin, so the run has
  // done some work when it fails.
  put("src1/a.txt", std::string(1024, 'a'));
  put("src1/sub/b.txt", std::string(1024, 'b'));
  put("src1/z.bin", big);
  put("small/dst1/a.txt", "older");
  put("small/dst1/old.txt", "old");
  put("src2/z.bin", big);
  fs::create_directories(small / "dst2");
  put("src3/deep/z.bin", big);
  fs::create_directories(small / "dst3");
  put("src4/z.bin", big);
  put("small/dst4/gone/old.txt", "old");

  using Names = std::vector<std::string>;
  // One failing run and what its event must list. The lists hold paths relative to the target, and
  // a null outcome means that the call still fails but leaves no event.
  struct Case {
    std::string source, target;
    const char* outcome;  // null: no event
    Names written, replaced, folders, removed;
    bool deletions_first = false;  // the plan's items reversed: its removals come before the copy that fails
  };
  // In the first run a.txt is replaced, sub is created and sub/b.txt is written before z.bin
  // fails; old.txt is missing from the removed files because its removal was still to come. The
  // second fails at its only copy. The third has made the folder deep and no file, hence FAILED.
  // The fourth has removed gone/old.txt before its copy fails, hence PARTIAL.
  const Case cases[] = {
      {"src1", "small/dst1", "PARTIAL", {"sub/b.txt"}, {"a.txt"}, {"sub"}, {}},
      {"src2", "small/dst2", nullptr, {}, {}, {}, {}},
      {"src3", "small/dst3", "FAILED", {}, {}, {"deep"}, {}},
      {"src4", "small/dst4", "PARTIAL", {}, {}, {}, {"gone/old.txt"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const auto plan = call("create_sync_plan", json{{"sourceDir", path(c.source)}, {"targetDir", path(c.target)}});
    ASSERT_TRUE(plan.ok) << plan.payload;
    json sent = json::parse(plan.payload);
    // In the plan's own order the copy of z.bin would fail first and nothing would be removed.
    // Reversing the items is allowed, as the run follows the order it is sent.
    if (c.deletions_first) std::reverse(sent["items"].begin(), sent["items"].end());
    // Taken after the plan and just before the run, so that only events of this run are judged.
    const auto before = event_count();
    const auto answer = call("execute_folder_sync", json{{"plan", sent}, {"mode", "mirror"}});
    EXPECT_FALSE(answer.ok) << answer.payload;
    const auto event = failure_event(before, c.outcome, "FOLDER_SYNC_EXECUTE", path(c.target));
    // Where no event is expected, as for src2, there is no payload to compare.
    if (!event) continue;
    // folders_removed stays empty in every row, even in the last one, where the folder gone loses
    // its only file.
    EXPECT_EQ(json::parse(event->payload_json), (json{{"error", answer.payload},
                                                     {"target_dir", path(c.target)},
                                                     {"files_written", c.written},
                                                     {"files_replaced", c.replaced},
                                                     {"files_removed", c.removed},
                                                     {"folders_created", c.folders},
                                                     {"folders_removed", Names{}}}));
  }
  // A replacement finished before the failure is kept: a.txt has the new 1024 bytes, not the text
  // "older".
  EXPECT_EQ(qrv_test::read_file(path("small/dst1/a.txt")), std::string(1024, 'a'));
  EXPECT_EQ(call("verify_audit_chain").payload, "true");
}

// Every copy's data is on disk before it takes its name, and the run pays for that with a
// fixed number of flushes of the target's file system (the data, then the names), not one
// per file: a run of 48 files in 12 folders asks for as many flushes as one of 4 files in 2,
// and none of a single file or folder. Watched in qrv-call through the flush-logging library.
TEST_F(RenameSyncCommands, ASyncFlushesItsCopiesTogetherNotOneByOne) {
  struct Case {
    int folders, files_per_folder;
  };
  // 2 folders of 2 files make 4 copies, 12 of 4 make 48. A flush per file or per folder would give
  // the two runs different logs, yet both are compared with the same two lines.
  for (const Case c : {Case{2, 2}, Case{12, 4}}) {
    // The folder count is part of the name, so the two runs have their own sources, targets,
    // argument files and logs.
    const std::string name = "flush" + std::to_string(c.folders);
    for (int folder = 0; folder < c.folders; ++folder) {
      for (int file = 0; file < c.files_per_folder; ++file)
        put(name + "-src/d" + std::to_string(folder) + "/f" + std::to_string(file), std::string(100 + file, 'x'));
    }
    const std::string target = path(name + "-dst");
    const auto plan = call("create_sync_plan", json{{"sourceDir", path(name + "-src")}, {"targetDir", target}});
    ASSERT_TRUE(plan.ok) << plan.payload;
    const fs::path arguments = folder() / (name + ".json");
    qrv_test::write_file(arguments, "{\"plan\":" + plan.payload + ",\"mode\":\"update\"}");
    const fs::path log = folder() / (name + ".log");
    // The options tie the child process to this log file, so each run is watched on its own.
    const auto run_options = flush_logged_run(log);
    const auto run =
        corvane::platform::process::run({QRV_CALL_PATH, "execute_folder_sync", "@" + arguments.string()}, run_options);
    // Whether the program started is checked first; its exit code and output mean something only
    // then.
    ASSERT_TRUE(run.started) << run.error;
    ASSERT_EQ(run.exit_code, 0) << run.stdout_text << run.stderr_text;
    EXPECT_EQ(json::parse(run.stdout_text)["files_copied"], c.folders * c.files_per_folder);
    std::vector<std::string> seen;
    // The log may be missing when nothing was flushed. Empty text then leads to a plain mismatch
    // below and not to an error about reading a file.
    std::istringstream lines(fs::exists(log) ? qrv_test::read_file(log) : std::string());
    for (std::string line; std::getline(lines, line);) {
      // Lines about other places are dropped. A path below the target also contains the target's
      // text, so a flush of a single copy or folder is kept and would break the comparison.
      if (line.find(target) != std::string::npos) seen.push_back(line);
    }
    // Both lines name the target folder itself, and the list must match exactly: one flush too
    // many fails just as one too few does.
    EXPECT_EQ(seen, (std::vector<std::string>{"syncfs " + target, "syncfs " + target})) << name;
  }
}

}  // namespace
