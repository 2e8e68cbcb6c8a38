// The backup commands through the real name table, dispatcher and audit hook: argument errors,
// the exact JSON answers and error texts, and the audit events of create_backup,
// restore_backup and verify_backup_integrity.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/audit/audit.h"
#include "core/backup/backup.h"
#include "core/records/backup_records.h"
#include "core/db/db.h"
#include "tests/commands/command_fixture.h"
#include "tests/commands/small_tmpfs.h"
#include "tests/unit/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace backup = corvane::backup;
using corvane::platform::shell::Answer;
using qrv_test::write_file;

// Runs the backup commands against real folders and repositories below the test's own folder, and
// checks three things together: the answer text, the files left on disk and the ledger. Commands
// that only read must add no event. Those that create, restore or drill record the very text they
// answered, so an event can be compared with the answer. Failures are split further: one that
// changed something on disk is recorded with what it left behind, and one that changed nothing is
// not.
class BackupCommandsTest : public qrv_test::CommandTest {
 protected:
  // Only names the path and creates nothing, so the first create_backup on it also has to set up
  // the repository.
  std::string repo() const { return (folder() / "repo").native(); }
};

TEST_F(BackupCommandsTest, ArgumentErrors) {
  // Shows the three ways an argument can be wrong: the whole key is missing, a field inside
  // options is missing, or the value has the wrong type. The texts differ between the first two,
  // with "missing required key" for a command argument and "missing field" for a struct member. A
  // null title is a wrong type, not a missing field. In the get_backup_manifest row repoPath is
  // present, so the error must name snapshotId.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases{
      {"create_backup", "{}", "invalid args `options` for command `create_backup`: command create_backup missing required key options"},
      {"create_backup", R"({"options":{"repository_path":"r","source_path":"s"}})",
       "invalid args `options` for command `create_backup`: missing field `title`"},
      {"create_backup", R"({"options":{"repository_path":"r","source_path":"s","title":null}})",
       "invalid args `options` for command `create_backup`: invalid type: null, expected a string"},
      {"list_backups", "{}", "invalid args `repoPath` for command `list_backups`: command list_backups missing required key repoPath"},
      {"get_backup_manifest", R"({"repoPath":"r"})",
       "invalid args `snapshotId` for command `get_backup_manifest`: command get_backup_manifest missing required key snapshotId"},
      {"get_backup_stats", R"({"repoPath":5})",
       "invalid args `repoPath` for command `get_backup_stats`: invalid type: integer `5`, expected a string"},
  };
  for (const auto& [name, args, error] : cases) {
    SCOPED_TRACE(name + " " + args);
    const auto answer = dispatcher_->call_blocking(name, args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload, error);
  }
  // None of these calls reaches the ledger, create_backup included.
  EXPECT_TRUE(events().empty());
}

TEST_F(BackupCommandsTest, CreateAnswersItsResultAndAuditsIt) {
  const fs::path source = folder() / "src";
  fs::create_directories(source);
  // Both files hold the same 100 bytes, so they share one stored blob: 200 bytes in total, 100
  // unique, 100 deduplicated, and a ratio of 100 / 200 = 0.5.
  write_file(source / "a.txt", std::string(100, 'a'));
  write_file(source / "b.txt", std::string(100, 'a'));
  const auto answer = call("create_backup", {{"options",
                                              {{"repository_path", repo()},
                                               {"source_path", source.native()},
                                               {"title", " Docs "},
                                               {"ignored", 1}}}});
  ASSERT_TRUE(answer.ok) << answer.payload;
  // Only the snapshot id and the duration vary between runs. The id must be a version 4 UUID,
  // which fixes the 4 at the start of the third group and one of 8, 9, a or b at the start of the
  // fourth. Everything else, key order included, is matched literally.
  static const std::regex shape(
      R"(\{"success":true,"snapshot_id":"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}",)"
      R"("total_files":2,"total_bytes":200,"unique_bytes":100,"deduplicated_bytes":100,)"
      R"("deduplication_ratio":0\.5,"duration_ms":[0-9]+\})");
  EXPECT_TRUE(std::regex_match(answer.payload, shape)) << answer.payload;
  const auto audit = events();
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0].operator_name, "OPERATOR");
  EXPECT_EQ(audit[0].action, "BACKUP_CREATE");
  EXPECT_EQ(audit[0].resource_id, repo());
  EXPECT_EQ(audit[0].outcome, "SUCCESS");
  // The event stores the answer byte for byte, duration included, so both must come from the same
  // result and not from two separate renderings.
  EXPECT_EQ(audit[0].payload_json, answer.payload);

  // A failed run answers its error text and appends nothing.
  const auto refused = call("create_backup", {{"options",
                                               {{"repository_path", repo()},
                                                {"source_path", (folder() / "missing").native()},
                                                {"title", ""}}}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.payload, "Resource not found: Source path not found: " + (folder() / "missing").native());
  EXPECT_EQ(events().size(), 1u);
}

// The repository is put together by hand, so every id, time and size in the answers is known in
// advance and can be compared as plain text.
TEST_F(BackupCommandsTest, ReadingCommandsAnswerExactJson) {
  fs::create_directories(fs::path(repo()) / "snapshots");
  fs::create_directories(fs::path(repo()) / "blobs/aa/bb");
  // These 40 bytes are the physical size that the statistics report. Against 100 logical bytes the
  // ratio is 1 - 40 / 100 = 0.6. The manifest's entry names a different blob that does not exist,
  // which the reading commands accept: finding missing blobs is left to the integrity drill.
  write_file(fs::path(repo()) / "blobs/aa/bb/x", std::string(40, 'x'));
  backup::SnapshotManifest m;
  m.snapshot_id = "s1";
  m.parent_snapshot_id = "s0";
  m.created_at = "2025-03-14T09:15:02+00:00";
  m.title = "T";
  m.source_path = "/src";
  m.total_files = 1;
  m.total_bytes = 100;
  m.unique_bytes = 100;
  m.entries.push_back({"a/b.txt", 100, "2025-03-01T00:00:00+00:00", std::string(64, 'c'), false});
  // The manifest is stored indented while the expected answers are compact, so the commands must
  // parse it and write it out again instead of passing the file's text through.
  write_file(fs::path(repo()) / "snapshots/s1.json", corvane::records::json_text(m, {.indented = true}));

  // The short form of a snapshot, shared by the list and the statistics. It leaves out the unique
  // and deduplicated byte counts and the entries, which only get_backup_manifest returns.
  const std::string summary =
      R"({"snapshot_id":"s1","parent_snapshot_id":"s0","created_at":"2025-03-14T09:15:02+00:00","title":"T",)"
      R"("source_path":"/src","total_files":1,"total_bytes":100})";
  struct Case {
    std::string name;
    nlohmann::json args;
    bool ok;
    std::string payload;
  };
  // A repository folder that does not exist lists as empty instead of failing. Spaces around a
  // snapshot id are trimmed, so " s1 " finds s1. An id with path parts is refused as invalid
  // before it can be used to build a file name, whereas a well-formed but unknown id such as s2 is
  // reported as not found. The check is looser than its message: s1 is no UUID and still passes.
  const std::vector<Case> cases{
      {"list_backups", {{"repoPath", repo()}}, true, "[" + summary + "]"},
      {"list_backups", {{"repoPath", repo() + "/nowhere"}}, true, "[]"},
      {"get_backup_manifest", {{"repoPath", repo()}, {"snapshotId", " s1 "}}, true,
       R"({"snapshot_id":"s1","parent_snapshot_id":"s0","created_at":"2025-03-14T09:15:02+00:00","title":"T",)"
       R"("source_path":"/src","total_files":1,"total_bytes":100,"unique_bytes":100,"deduplicated_bytes":0,)"
       R"("entries":[{"relative_path":"a/b.txt","file_size":100,"modified_at":"2025-03-01T00:00:00+00:00",)"
       R"("blake3_hash":")" + std::string(64, 'c') + R"(","is_readonly":false}]})"},
      {"get_backup_manifest", {{"repoPath", repo()}, {"snapshotId", "../s1"}}, false,
       "Security validation failed: Invalid snapshot ID '../s1'. Expected a UUID such as 3f2b6c1e-...-..."},
      {"get_backup_manifest", {{"repoPath", repo()}, {"snapshotId", "s2"}}, false,
       "Resource not found: Snapshot not found: s2"},
      {"get_backup_stats", {{"repoPath", repo()}}, true,
       R"({"repository_path":")" + repo() +
           R"(","total_snapshots":1,"total_logical_bytes":100,"total_physical_bytes":40,"deduplication_ratio":0.6,)"
           R"("snapshots":[)" + summary + "]}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.args.dump());
    const auto answer = call(c.name, c.args);
    EXPECT_EQ(answer.ok, c.ok);
    EXPECT_EQ(answer.payload, c.payload);
  }
  EXPECT_TRUE(events().empty());
}

TEST_F(BackupCommandsTest, RestoreArgumentErrors) {
  const std::string prefix = "invalid args `options` for command `restore_backup`: ";
  // Options may come as an object or as an array in field order. An array of two lacks a required
  // field and one of six has too many, and each has its own text. An explicit null for
  // conflict_strategy is an error, although the key may be left out. In selected_files the
  // container and its elements are both checked: "a" is not a sequence, and [1] holds something
  // that is not a string.
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"({"options":{"repository_path":"r","destination_path":"d"}})", prefix + "missing field `snapshot_id`"},
      {R"({"options":{"repository_path":"r","snapshot_id":"s","destination_path":"d","conflict_strategy":null}})",
       prefix + "invalid type: null, expected a string"},
      {R"({"options":{"repository_path":"r","snapshot_id":"s","destination_path":"d","selected_files":[1]}})",
       prefix + "invalid type: integer `1`, expected a string"},
      {R"({"options":{"repository_path":"r","snapshot_id":"s","destination_path":"d","selected_files":"a"}})",
       prefix + "invalid type: string \"a\", expected a sequence"},
      {R"({"options":["r","s"]})", prefix + "invalid length 2, expected struct RestoreOptions with 5 elements"},
      {R"({"options":["r","s","d","skip",null,1]})", prefix + "invalid length 6, expected fewer elements in array"},
      {R"({"options":"r"})", prefix + "invalid type: string \"r\", expected struct RestoreOptions"},
      {R"({"repoPath":"r","snapshotId":"s"})",
       "invalid args `destinationPath` for command `analyze_restore_conflicts`: command analyze_restore_conflicts "
       "missing required key destinationPath"},
      {"{}", "invalid args `repoPath` for command `verify_backup_integrity`: command verify_backup_integrity missing "
             "required key repoPath"},
  };
  for (const auto& [args, error] : cases) {
    SCOPED_TRACE(args);
    // The rows carry no command name, so it is worked out from the argument text: anything with
    // "options" goes to restore_backup, exactly "{}" to verify_backup_integrity, and the rest to
    // analyze_restore_conflicts. A new row has to fit this rule or it will be sent to the wrong
    // command.
    const std::string name = args.find("options") != std::string::npos ? "restore_backup"
                             : args == "{}"                              ? "verify_backup_integrity"
                                                                         : "analyze_restore_conflicts";
    const auto answer = dispatcher_->call_blocking(name, args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload, error);
  }
  EXPECT_TRUE(events().empty());
}

// Back up a folder, change a file, back up again, analyse and restore the first snapshot
// elsewhere, compare; then damage the repository and run the drill.
TEST_F(BackupCommandsTest, RestoreAnalysisAndDrillAnswersAndAudits) {
  const fs::path source = folder() / "src";
  write_file(source / "docs/a.txt", "alpha");
  write_file(source / "b.txt", "bravo");
  auto options = [&] { return nlohmann::json{{"repository_path", repo()}, {"source_path", source.native()}, {"title", "t"}}; };
  const auto first = call("create_backup", {{"options", options()}});
  ASSERT_TRUE(first.ok) << first.payload;
  // The id of the older snapshot. The later steps restore from it, to show that the old content
  // comes back although a newer snapshot exists.
  const std::string id = nlohmann::json::parse(first.payload)["snapshot_id"];
  // Gives the repository a third distinct content. With two snapshots it then holds the blobs for
  // "alpha", "bravo" and "changed", while b.txt is shared by both.
  write_file(source / "docs/a.txt", "changed");
  ASSERT_TRUE(call("create_backup", {{"options", options()}}).ok);

  const std::string dest = (folder() / "dest").native();
  // The destination already has b.txt with the snapshot's content, so the analysis must call it
  // identical and the restore must skip it, leaving docs/a.txt as the one new file.
  write_file(fs::path(dest) / "b.txt", "bravo");
  const auto analysis = call("analyze_restore_conflicts", {{"repoPath", repo()}, {"snapshotId", id}, {"destinationPath", dest}});
  ASSERT_TRUE(analysis.ok) << analysis.payload;
  // Items come in manifest order, which is the order of the folder listing.
  const std::string head = R"({"snapshot_id":")" + id + R"(","target_dir":")" + dest +
                           R"(","total_files":2,"new_files_count":1,"identical_files_count":1,"conflict_files_count":0,)";
  const std::string b = R"({"relative_path":"b.txt","conflict_type":"Identical","snapshot_size":5,"target_size":5})";
  // A file absent from the destination has a null target_size, which keeps it apart from an
  // existing empty file of size 0.
  const std::string a = R"({"relative_path":"docs/a.txt","conflict_type":"NewFile","snapshot_size":5,"target_size":null})";
  EXPECT_TRUE(analysis.payload == head + R"("items":[)" + a + "," + b + "]}" ||
              analysis.payload == head + R"("items":[)" + b + "," + a + "]}")
      << analysis.payload;

  // The array form with three values: "skip_existing" and every entry.
  const auto restored = call("restore_backup", {{"options", {repo(), id, dest}}});
  ASSERT_TRUE(restored.ok) << restored.payload;
  // One file restored and one skipped. The byte total counts only what was written, the five bytes
  // of "alpha".
  const std::regex shape(
      R"re(\{"success":true,"message":"Successfully restored 1 files \(5 bytes\)","destination_path":")re" + dest +
      R"(","restored_files_count":1,"skipped_files_count":1,"overwritten_files_count":0,"total_bytes_restored":5,)"
      R"("duration_ms":[0-9]+\})");
  EXPECT_TRUE(std::regex_match(restored.payload, shape)) << restored.payload;
  // The first snapshot's text, not the later "changed".
  EXPECT_EQ(qrv_test::read_file(fs::path(dest) / "docs/a.txt"), "alpha");

  // An unknown strategy is refused with the accepted names in the text. It changes nothing on
  // disk, so it is absent from the events counted at the end.
  const auto refused = call("restore_backup", {{"options",
                                                {{"repository_path", repo()},
                                                 {"snapshot_id", id},
                                                 {"destination_path", dest},
                                                 {"conflict_strategy", "merge"}}}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.payload, "Security validation failed: Unknown conflict resolution strategy 'merge'. Expected "
                             "'skip_existing', 'overwrite', or 'keep_both'.");

  const auto healthy = call("verify_backup_integrity", {{"repoPath", repo()}});
  ASSERT_TRUE(healthy.ok) << healthy.payload;
  // Three blobs for two snapshots of two files each: b.txt's blob is referenced twice but checked
  // once.
  static const std::regex sound(
      R"(\{"repository_path":"[^"]+","verified_snapshots":2,"total_blobs_checked":3,"healthy_blobs":3,)"
      R"("corrupted_blobs":0,"missing_blobs":0,"is_healthy":true,"duration_ms":[0-9]+\})");
  EXPECT_TRUE(std::regex_match(healthy.payload, sound)) << healthy.payload;

  // One blob gone, and one manifest that no longer parses.
  backup::SnapshotManifest m = backup::load_snapshot_manifest(repo(), id).value();
  for (const auto& entry : m.entries) {
    // This blob belongs to both snapshots, yet the drill below reports one missing blob, because
    // it counts blobs and not references to them.
    if (entry.relative_path == "b.txt") fs::remove(backup::blob_path(repo(), entry.blake3_hash));
  }
  write_file(fs::path(repo()) / "snapshots/broken.json", "{");
  const auto damaged = call("verify_backup_integrity", {{"repoPath", repo()}});
  ASSERT_TRUE(damaged.ok) << damaged.payload;
  // The unparsable manifest does not stop the drill, and the count of verified snapshots stays at
  // two. The blobs still add up: 2 healthy + 1 missing = 3 checked.
  static const std::regex unsound(
      R"(\{"repository_path":"[^"]+","verified_snapshots":2,"total_blobs_checked":3,"healthy_blobs":2,)"
      R"("corrupted_blobs":0,"missing_blobs":1,"is_healthy":false,"duration_ms":[0-9]+\})");
  EXPECT_TRUE(std::regex_match(damaged.payload, unsound)) << damaged.payload;

  const auto audit = events();
  ASSERT_EQ(audit.size(), 5u);  // two creations, one restore, two drills; newest first
  EXPECT_EQ(audit[0].action, "BACKUP_INTEGRITY_DRILL");
  // The drill command itself succeeded, so the damage shows in the event's outcome and in
  // is_healthy, not in answer.ok.
  EXPECT_EQ(audit[0].outcome, "INTEGRITY_DRILL_FAILURE");
  EXPECT_EQ(audit[0].resource_id, repo());
  EXPECT_EQ(audit[0].payload_json, damaged.payload);
  EXPECT_EQ(audit[1].action, "BACKUP_INTEGRITY_DRILL");
  EXPECT_EQ(audit[1].outcome, "SUCCESS");
  EXPECT_EQ(audit[1].payload_json, healthy.payload);
  EXPECT_EQ(audit[2].action, "BACKUP_RESTORE");
  EXPECT_EQ(audit[2].operator_name, "OPERATOR");
  EXPECT_EQ(audit[2].resource_id, dest);
  EXPECT_EQ(audit[2].outcome, "SUCCESS");
  EXPECT_EQ(audit[2].payload_json, restored.payload);
}

}  // namespace

// A restore that fails on a full file system keeps what it restored before the failure; its
// event says what that was ("PARTIAL" for files written or replaced, "FAILED" for a destination
// made and nothing in it). A refusal that changed nothing appends nothing.
// Three files of 16 KiB on 40 KiB: whatever the manifest's order, two fit and the third fails.
TEST_F(BackupCommandsTest, AFailedRestoreThatChangedTheDestinationIsRecorded) {
  const fs::path source = folder() / "src";
  // Each file is filled with the first letter of its name, so the contents differ, nothing is
  // deduplicated, and a restored file can be recognised by a single letter.
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) write_file(source / "sub" / name, std::string(16 * 1024, name[0]));
  const auto created = call("create_backup", {{"options", {{"repository_path", repo()},
                                                           {"source_path", source.native()},
                                                           {"title", "t"}}}});
  ASSERT_TRUE(created.ok) << created.payload;
  const std::string id = nlohmann::json::parse(created.payload).at("snapshot_id");
  const auto manifest = call("get_backup_manifest", {{"repoPath", repo()}, {"snapshotId", id}});
  ASSERT_TRUE(manifest.ok) << manifest.payload;
  using Names = std::vector<std::string>;
  Names order;  // the manifest's order, which the restore follows
  const auto listed = nlohmann::json::parse(manifest.payload);
  for (const auto& entry : listed.at("entries")) order.push_back(entry.at("relative_path"));
  ASSERT_EQ(order.size(), 3u);
  // Which two files fit depends on the manifest's order, so they are taken from it. They are then
  // sorted, because the event's lists are compared whole and come sorted by name.
  Names first_two(order.begin(), order.begin() + 2);
  std::sort(first_two.begin(), first_two.end());

  const fs::path small = folder() / "small", again = folder() / "again";
  // Two small file systems, so that filling the first with new files does not take the space the
  // overwrite case needs on the second. With 4 KiB pages each holds ten pages and a file takes
  // four: two files use eight, and the two pages left are too few for the third.
  qrv_test::SmallTmpfs tmpfs(small, "40k"), second(again, "40k");
  // Where the mounts are not available the test is skipped. Both checks come before anything is
  // written below the mount points, since on an ordinary disk nothing would run out of space.
  if (!tmpfs.mounted()) GTEST_SKIP() << tmpfs.why_not();
  if (!second.mounted()) GTEST_SKIP() << second.why_not();
  // Existing files for the overwrite case to replace. With 4 KiB pages they take three of the ten,
  // and each replacement adds three: 3, then 6, then 9. The one page left cannot hold the third
  // file's growth.
  for (const auto& name : order) write_file(again / "out" / name, "old");  // one page each
  // An ordinary file used as the parent of a destination, which makes creating that destination
  // impossible from the start.
  write_file(folder() / "plain", "x");

  struct Case {
    std::string destination;
    std::string strategy;
    // Without a value the key is left out of the options and every entry is restored.
    std::optional<Names> selected;
    const char* outcome;  // null: no event
    // New files and replaced ones are reported in separate lists, and folders holds those the
    // restore had to create below the destination.
    Names written, replaced, folders;
    bool destination_created;
  };
  const std::string out = (small / "out").native();
  // The order of the rows matters. The first fills the small file system with two files and leaves
  // too little room for a third. The third row can therefore create its destination and "sub" but
  // no file, which gives "FAILED". The fourth goes back to the first row's destination, where the
  // folders exist already, so nothing changes and no event is due. In the second row the files and
  // folders were there beforehand, so they count as replaced and no folder is listed.
  const Case cases[] = {
      {out, "skip_existing", std::nullopt, "PARTIAL", first_two, {}, {"sub"}, true},
      {(again / "out").native(), "overwrite", std::nullopt, "PARTIAL", {}, first_two, {}, false},
      {(small / "other").native(), "skip_existing", Names{order[2]}, "FAILED", {}, {}, {"sub"}, true},
      {out, "skip_existing", Names{order[2]}, nullptr, {}, {}, {}, false},  // nothing fits, nothing made
      {(folder() / "plain" / "below").native(), "skip_existing", std::nullopt, nullptr, {}, {}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.destination + " " + c.strategy);
    nlohmann::json options{{"repository_path", repo()}, {"snapshot_id", id}, {"destination_path", c.destination},
                           {"conflict_strategy", c.strategy}};
    if (c.selected) options["selected_files"] = *c.selected;
    // Taken before the call, so the check below can tell an event added by this row from those of
    // earlier rows.
    const auto before = event_count();
    const auto answer = call("restore_backup", {{"options", options}});
    EXPECT_FALSE(answer.ok) << answer.payload;
    const auto event = failure_event(before, c.outcome, "BACKUP_RESTORE", c.destination);
    // Rows that expect no event have no payload to compare.
    if (!event) continue;
    // Parsed and compared as a whole, so a missing or an extra key fails as well as a wrong value.
    // The recorded error must be the same text the caller received.
    EXPECT_EQ(nlohmann::json::parse(event->payload_json),
              (nlohmann::json{{"error", answer.payload},
                              {"destination_path", c.destination},
                              {"destination_created", c.destination_created},
                              {"files_written", c.written},
                              {"files_replaced", c.replaced},
                              {"folders_created", c.folders}}));
  }
  // A file reported as written must be complete. The path looks like "sub/a.txt", so index 4 is
  // the first letter of the file name, which is also the letter that fills it.
  EXPECT_EQ(qrv_test::read_file(small / "out" / first_two[0]), std::string(16 * 1024, first_two[0][4]));
  EXPECT_EQ(call("verify_audit_chain").payload, "true");
}

// A snapshot that fails part-way keeps the blobs it stored; its event says how many and what
// else it made ("PARTIAL"), or that it only made the repository ("FAILED"). A failure that
// changed nothing appends nothing. The unreadable file is a link to /proc/self/mem, whose
// first page is never mapped: opening it works and reading fails with EIO, for root too.
TEST_F(BackupCommandsTest, AFailedSnapshotSaysWhatItLeftInTheRepository) {
  {
    const int probe = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    char byte = 0;
    // errno is read straight after the failed read, before the close below can change it, and the
    // tests are ordered so that a failed open never reaches the read.
    const bool eio = probe >= 0 && ::read(probe, &byte, 1) == -1 && errno == EIO;
    if (probe >= 0) ::close(probe);
    if (!eio) GTEST_SKIP() << "reading /proc/self/mem does not fail with EIO here, so no file can be made unreadable";
  }
  const fs::path src1 = folder() / "src1", src2 = folder() / "src2";
  // The two readable files have different contents of 100 and 200 bytes, which gives the 2 blobs
  // and 300 bytes expected in the first case.
  write_file(src1 / "a.txt", std::string(100, 'a'));
  write_file(src1 / "sub" / "b.txt", std::string(200, 'b'));
  fs::create_directories(src2);
  // Both sources get the unreadable entry. The second holds nothing else, so a snapshot of it can
  // store no blob.
  for (const fs::path& source : {src1, src2}) fs::create_symlink("/proc/self/mem", source / "mem");
  const std::string repo1 = (folder() / "repo1").native(), repo2 = (folder() / "repo2").native();
  // Every folder below a repository the run created, the repository itself included.
  const auto folders_in = [](const fs::path& repository) {
    // Starts at one for the repository itself, since the iterator visits only what lies below it.
    std::uint64_t count = 1;
    for (const auto& entry : fs::recursive_directory_iterator(repository)) count += entry.is_directory();
    return count;
  };

  struct Case {
    std::string repository, source;
    const char* outcome;  // null: no event
    std::uint64_t blobs, bytes;
  };
  // Rows build on each other. The first creates repo1 and stores both blobs before failing. The
  // second repeats it, finds both blobs and all folders in place, and so leaves no event. The
  // third creates repo2 but stores nothing, hence "FAILED". The fourth uses repo2 again with a
  // source that does not exist, so it too changes nothing.
  const Case cases[] = {
      {repo1, src1.native(), "PARTIAL", 2, 300},
      {repo1, src1.native(), nullptr, 0, 0},  // its blobs are there already: nothing new
      {repo2, src2.native(), "FAILED", 0, 0},
      {repo2, (folder() / "missing").native(), nullptr, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.repository + " " + c.source);
    const auto before = event_count();
    const auto answer = call("create_backup", {{"options", {{"repository_path", c.repository},
                                                            {"source_path", c.source},
                                                            {"title", "t"}}}});
    EXPECT_FALSE(answer.ok) << answer.payload;
    // The read error is checked only where an event is due. The row with the missing source fails
    // for another reason and has a different text.
    if (c.outcome) {
      EXPECT_EQ(answer.payload, "I/O error: Failed to read file: Input/output error (os error 5)");
    }
    const auto event = failure_event(before, c.outcome, "BACKUP_CREATE", c.repository);
    if (!event) continue;
    // Both rows that get here use their repository for the first time, so it and its configuration
    // count as created. For the same reason every folder found on disk afterwards was made by this
    // run, and counting them gives the expected number.
    EXPECT_EQ(nlohmann::json::parse(event->payload_json),
              (nlohmann::json{{"error", answer.payload},
                              {"repository_path", c.repository},
                              {"repository_created", true},
                              {"config_written", true},
                              {"folders_created", folders_in(c.repository)},
                              {"blobs_stored", c.blobs},
                              {"blob_bytes_stored", c.bytes},
                              {"temporaries_removed", 0}}));
    // The failed run made the snapshots folder but left no manifest in it, so no incomplete
    // snapshot can be listed or restored.
    EXPECT_TRUE(fs::is_empty(fs::path(c.repository) / "snapshots"));
  }
  // The stored blobs are whole and are what a later snapshot of the readable files reuses.
  fs::remove(src1 / "mem");
  const auto later = call("create_backup", {{"options", {{"repository_path", repo1},
                                                         {"source_path", src1.native()},
                                                         {"title", "t"}}}});
  ASSERT_TRUE(later.ok) << later.payload;
  const auto result = nlohmann::json::parse(later.payload);
  // Nothing new is stored: both files match blobs kept from the failed run, so all 100 + 200 = 300
  // bytes count as deduplicated.
  EXPECT_EQ(result.at("unique_bytes"), 0);
  EXPECT_EQ(result.at("deduplicated_bytes"), 300);
  const auto drill = call("verify_backup_integrity", {{"repoPath", repo1}});
  ASSERT_TRUE(drill.ok) << drill.payload;
  // The drill covers the blobs kept from the failed run, now referenced by a real snapshot, and
  // must find them whole.
  EXPECT_EQ(nlohmann::json::parse(drill.payload).at("is_healthy"), true);
  // Events for partial and failed runs link into the same chain as those for successful ones.
  EXPECT_EQ(call("verify_audit_chain").payload, "true");
}
