// The duplicate finder's commands through the real name table, dispatcher and audit hook:
// argument errors, exact answers, the audit events and the report file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "core/audit/audit.h"
#include "core/db/db.h"
#include "core/records/json_writer.h"
#include "tests/commands/command_fixture.h"
#include "tests/unit/test_support.h"
#include "tests/unit/trash_support.h"

namespace {

namespace fs = std::filesystem;
namespace audit = corvane::audit;
using corvane::platform::shell::Answer;

using qrv_test::read_file;

// Replaces an existing file of that name but creates no folders, so callers make the parent first.
// The stream closes on return, which puts the bytes in the file before a command reads it.
void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// The scan picks the original by modification time, so tests that check this choice set the times
// themselves instead of depending on how fast the files were written.
void set_mtime(const fs::path& path, std::int64_t seconds, long nanoseconds = 0) {
  // The first entry is the access time, which UTIME_OMIT leaves as it is; the second is the
  // modification time.
  timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
  // ASSERT leaves this helper alone, not the calling test, which goes on with the failure
  // recorded.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A JSON string literal of a text (paths inside expected answers).
std::string quoted(const std::string& text) {
  std::string out;
  // Uses the program's own JSON writer, so a path with special characters is escaped in the
  // expected text as in the answer.
  corvane::records::append_json_string(out, text);
  return out;
}

// The scan answer with its per-run parts (group ids, duration) replaced by fixed marks.
std::string stable_scan_answer(const std::string& answer) {
  // Accepts the lowercase form of a version 4 UUID and nothing else. An id of another shape is not
  // replaced by the mark, so the comparison with the expected answer fails.
  static const std::regex group_id(R"("group_id":"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")");
  static const std::regex duration(R"("scan_duration_ms":[0-9]+)");
  // Both replacements leave the rest of the text untouched, so every other byte of the answer is
  // still compared.
  return std::regex_replace(std::regex_replace(answer, group_id, R"("group_id":"ID")"), duration,
                            R"("scan_duration_ms":0)");
}

using qrv_test::test_trash_home;

// Scanned files live in a subfolder of the test folder. Staging folders and reports are placed
// beside it, so they do not become part of what is scanned.
class DuplicateCommandsTest : public qrv_test::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    fs::create_directories(root());
  }

  fs::path root() const { return folder() / "tree"; }
  // Gives the path as text without creating anything, so it can also name files that are meant to
  // be missing.
  std::string at(const std::string& name) const { return (root() / name).string(); }
};

TEST_F(DuplicateCommandsTest, ScanArgumentsAndAnswer) {
  // The two ten-byte files are equal and the one-byte file has no partner: three files scanned, 10
  // + 10 + 1 = 21 bytes, and one group.
  write_file(root() / "a.txt", "0123456789");
  write_file(root() / "b.txt", "0123456789");
  write_file(root() / "tiny", "z");
  // The half second must appear as ".500Z" in the answer, while the whole second of b.txt is
  // written without a fraction.
  set_mtime(root() / "a.txt", 1704164645, 500000000);
  // 45 seconds older than a.txt. This makes b.txt the original although a.txt comes first by name,
  // so the test can tell the two orders apart.
  set_mtime(root() / "b.txt", 1704164600);
  const std::string path = quoted(root().string());
  // The original is listed first and is not selected; the other copy is selected for disposal. The
  // wasted bytes count the extra copy only, so they are 10 and not 20.
  const std::string found =
      R"({"total_files_scanned":3,"total_bytes_scanned":21,"duplicate_groups":[{"group_id":"ID","file_size":10,)"
      R"("blake3_hash":"53b63a6fc8605d0c0ce559317a00177d72adb24d669235e4c914f443a8831ca1","files":[)"
      R"({"path":)" + quoted(at("b.txt")) + R"(,"size_bytes":10,"modified_at":"2024-01-02T03:03:20Z","is_original":true,"selected_for_disposal":false},)"
      R"({"path":)" + quoted(at("a.txt")) + R"(,"size_bytes":10,"modified_at":"2024-01-02T03:04:05.500Z","is_original":false,"selected_for_disposal":true}],)"
      R"("wasted_bytes":10}],"total_duplicate_files":1,"total_wasted_bytes":10,"scan_duration_ms":0})";
  struct Case {
    std::string args;
    bool ok;
    std::string answer;
  };
  // A missing, null or zero minSize gives the same result. With 11 the pair is too small to be
  // compared, yet all three files and 21 bytes still count as scanned. Turning recursion off
  // changes nothing because every file lies directly in the root. A missing root and a root that
  // is a file fail with different errors.
  const Case cases[] = {
      {R"({"path":)" + path + R"(,"recursive":true})", true, found},
      {R"({"path":)" + path + R"(,"recursive":false,"minSize":null})", true, found},
      {R"({"path":)" + path + R"(,"recursive":true,"minSize":0})", true, found},
      {R"({"path":)" + path + R"(,"recursive":true,"minSize":1,"extra":[]})", true, found},
      {R"({"path":)" + path + R"(,"recursive":true,"minSize":11})", true,
       R"({"total_files_scanned":3,"total_bytes_scanned":21,"duplicate_groups":[],"total_duplicate_files":0,"total_wasted_bytes":0,"scan_duration_ms":0})"},
      {R"({"path":)" + quoted(at("missing")) + R"(,"recursive":true})", false,
       "Resource not found: Failed to read metadata: No such file or directory (os error 2)"},
      {R"({"path":)" + quoted(at("a.txt")) + R"(,"recursive":true})", false,
       "I/O error: Failed to read dir: Not a directory (os error 20)"},
      {"{}", false, "invalid args `path` for command `scan_duplicates`: command scan_duplicates missing required key path"},
      {R"({"path":)" + path + "}", false,
       "invalid args `recursive` for command `scan_duplicates`: command scan_duplicates missing required key recursive"},
      {R"({"path":)" + path + R"(,"recursive":"yes"})", false,
       "invalid args `recursive` for command `scan_duplicates`: invalid type: string \"yes\", expected a boolean"},
      {R"({"path":)" + path + R"(,"recursive":true,"minSize":-1})", false,
       "invalid args `minSize` for command `scan_duplicates`: invalid value: integer `-1`, expected u64"},
      {R"({"path":3,"recursive":true})", false,
       "invalid args `path` for command `scan_duplicates`: invalid type: integer `3`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto answer = call("scan_duplicates", c.args);
    EXPECT_EQ(answer.ok, c.ok);
    // Error texts have no varying parts and are compared as they are.
    EXPECT_EQ(c.ok ? stable_scan_answer(answer.payload) : answer.payload, c.answer);
  }
  EXPECT_TRUE(events().empty());  // the scan changes nothing and appends nothing
}

// Checks the answer and its event together. The answer contains the event's id, which the event
// itself cannot contain, so both are derived from one expected text with null in that place.
TEST_F(DuplicateCommandsTest, DisposalAnswersItsOwnAuditEvent) {
  // Five bytes here and three in b add up to the 8 freed bytes of the second case.
  write_file(root() / "a", "12345");
  write_file(root() / "b", "123");
  fs::create_directories(root() / "one");
  write_file(root() / "one" / "s.txt", "staged");
  const std::string missing = at("missing");
  // Not created by the test: the command has to make the staging folder when it moves the first
  // file.
  const std::string staging = (folder() / "staging").string();
  struct Case {
    std::string args;
    std::string report;  // the answer with a null audit id: also the event's details
    std::string outcome;
  };
  // An action may be a plain name or a map, and the answer echoes it in its normal form:
  // {"permanent_delete":null} comes back as a name, and the extra key of the staging action is
  // dropped. The outcome is SUCCESS when no path failed, even for an empty list, PARTIAL when some
  // did and FAILED when all did. The command itself succeeds in all four cases.
  const Case cases[] = {
      {R"({"paths":[],"action":"permanent_delete"})",
       R"({"action":"permanent_delete","processed_count":0,"freed_bytes":0,"failed_files":[],"staged_files":[],"audit_event_id":null})",
       "SUCCESS"},
      {R"({"paths":[)" + quoted(at("a")) + "," + quoted(missing) + "," + quoted(at("b")) +
           R"(],"action":{"permanent_delete":null}})",
       R"({"action":"permanent_delete","processed_count":2,"freed_bytes":8,"failed_files":[[)" + quoted(missing) +
           R"(,"File does not exist"]],"staged_files":[],"audit_event_id":null})",
       "PARTIAL"},
      {R"({"paths":[)" + quoted(missing) + R"(],"action":"move_to_recycle_bin"})",
       R"({"action":"move_to_recycle_bin","processed_count":0,"freed_bytes":0,"failed_files":[[)" + quoted(missing) +
           R"(,"File does not exist"]],"staged_files":[],"audit_event_id":null})",
       "FAILED"},
      {R"({"paths":[)" + quoted(at("one/s.txt")) + R"(],"action":{"move_to_staging":{"staging_dir":)" +
           quoted(staging) + R"(,"extra":1}}})",
       R"({"action":{"move_to_staging":{"staging_dir":)" + quoted(staging) +
           R"(}},"processed_count":1,"freed_bytes":6,"failed_files":[],"staged_files":[[)" + quoted(at("one/s.txt")) +
           "," + quoted(staging + "/s.txt") + R"(]],"audit_event_id":null})",
       "SUCCESS"},
  };
  std::size_t appended = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto answer = call("dispose_duplicates", c.args);
    ASSERT_TRUE(answer.ok) << answer.payload;
    const auto all = events();
    // Exactly one event per call, including the calls that had nothing to dispose of or found no
    // file.
    ASSERT_EQ(all.size(), ++appended);
    // Events are listed newest first, so the front is the one this call appended.
    const auto& event = all.front();
    const std::string id = event.id.to_string();
    std::string expected = c.report;
    // The search runs from the end because the id is the last value of the report. Putting the
    // quoted id in place of null gives the text the caller must receive.
    expected.replace(expected.rfind("null"), 4, quoted(id));
    EXPECT_EQ(answer.payload, expected);
    EXPECT_EQ(event.operator_name, "OPERATOR");
    EXPECT_EQ(event.action, "DUPLICATE_DISPOSAL");
    EXPECT_EQ(event.resource_id, "FILESYSTEM");
    EXPECT_EQ(event.outcome, c.outcome);
    // The details were written before the id existed, so they must equal the report with its null.
    EXPECT_EQ(event.payload_json, c.report);
  }
  EXPECT_FALSE(fs::exists(root() / "a"));
  // The bytes must arrive in staging, not just the name.
  EXPECT_EQ(read_file(folder() / "staging" / "s.txt"), "staged");
}

// A path holding a NUL names another file once the system call cuts it there: it is refused
// for every action and the file the cut text names stays. A staged file that had to take a
// fresh name is traced back to the path it came from, in the answer and in its event.
TEST_F(DuplicateCommandsTest, DisposalRefusesANulAndRecordsWhereStagedFilesWent) {
  const std::string staging = (folder() / "staging").string();
  const std::string stage_action = R"({"move_to_staging":{"staging_dir":)" + quoted(staging) + "}}";
  // Cut at the NUL, this text names the existing file victim, which a careless disposal would
  // remove.
  const std::string cut = at("victim") + std::string(1, '\0') + "x";
  // One of the actions is a std::string, so the literals are wrapped as well: the braced list
  // needs a single element type.
  for (const std::string action : {std::string(R"("permanent_delete")"), stage_action,
                                   std::string(R"("move_to_recycle_bin")")}) {
    SCOPED_TRACE(action);
    // Written again in every round, so each action starts with the file in place and its result
    // does not depend on the previous round.
    write_file(root() / "victim", "keep me");
    const auto answer = call("dispose_duplicates", R"({"paths":[)" + quoted(cut) + R"(],"action":)" + action + "}");
    ASSERT_TRUE(answer.ok) << answer.payload;
    // Only the beginning is compared, since the answer ends with a new event id. The raw string
    // has the delimiter x because the error text contains a closing bracket followed by a quote,
    // which would end a plain raw string early.
    EXPECT_TRUE(answer.payload.starts_with(R"({"action":)" + action + R"(,"processed_count":0,"freed_bytes":0,"failed_files":[[)" +
                                           quoted(cut) + R"x(,"Invalid argument (os error 22)"]],"staged_files":[],)x"))
        << answer.payload;
    EXPECT_EQ(read_file(root() / "victim"), "keep me");
    // The only path was refused, so nothing was processed and the outcome is FAILED although the
    // call itself was answered as a success.
    EXPECT_EQ(events().front().outcome, "FAILED");
  }
  // The refused path must not even cause the staging folder to be made.
  EXPECT_FALSE(fs::exists(staging));

  // Two files of the same name in different folders: the second cannot keep its name in staging
  // without replacing the first.
  fs::create_directories(root() / "one");
  fs::create_directories(root() / "two");
  write_file(root() / "one" / "a.txt", "first");
  write_file(root() / "two" / "a.txt", "second");
  const auto answer = call("dispose_duplicates", R"({"paths":[)" + quoted(at("one/a.txt")) + "," +
                                                     quoted(at("two/a.txt")) + R"(],"action":)" + stage_action + "}");
  ASSERT_TRUE(answer.ok) << answer.payload;
  // Captures two pairs of source and destination, with their quotes, in the order in which the
  // paths were sent.
  const std::regex staged_files(R"re("staged_files":\[\[("[^"]*"),("[^"]*")\],\[("[^"]*"),("[^"]*")\]\])re");
  std::smatch found;
  ASSERT_TRUE(std::regex_search(answer.payload, found, staged_files)) << answer.payload;
  EXPECT_EQ(found[1].str(), quoted(at("one/a.txt")));
  EXPECT_EQ(found[2].str(), quoted(staging + "/a.txt"));
  EXPECT_EQ(found[3].str(), quoted(at("two/a.txt")));
  // Removes the two quotes, leaving the path of the second staged file.
  const std::string renamed = found[4].str().substr(1, found[4].str().size() - 2);
  // The staging path is escaped before it becomes part of a pattern, so that a dot in it matches
  // just a dot. What follows must be a version 4 UUID, an underscore and the old name.
  EXPECT_TRUE(std::regex_match(renamed, std::regex(std::regex_replace(staging, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                                                   "/[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}_a\\.txt")))
      << renamed;
  // The renamed file holds the second content, so the pair in the answer leads back to the right
  // source.
  EXPECT_EQ(read_file(renamed), "second");
  // The whole matched text is searched for in the event, so the order of the pairs must agree too.
  EXPECT_NE(events().front().payload_json.find(found[0].str()), std::string::npos) << "the event records the same pairs";
}

// Expected files carry the size and digest seen by the scan. A file that no longer matches is kept
// and listed as failed, while the others are still disposed of.
TEST_F(DuplicateCommandsTest, DisposalChecksTheExpectedFiles) {
  write_file(root() / "same", "scanned");
  write_file(root() / "edited", "scanned");
  const auto scan = call("scan_duplicates", R"({"path":)" + quoted(root().string()) + R"(,"recursive":true})");
  ASSERT_TRUE(scan.ok) << scan.payload;
  std::smatch found;
  // Both files have the same content at this point, so the scan finds one group and its digest is
  // right for both.
  ASSERT_TRUE(std::regex_search(scan.payload, found, std::regex(R"re("blake3_hash":"([0-9a-f]{64})")re")));
  const std::string digest = found[1];
  write_file(root() / "edited", "EDITED!");  // the same size, other bytes
  // Both entries give 7 bytes, which is also the length of the edited text. Only the digest can
  // show the change. The extra key in the second entry must be ignored.
  const std::string expected = R"([{"path":)" + quoted(at("same")) + R"(,"size_bytes":7,"blake3_hash":")" + digest +
                               R"("},{"path":)" + quoted(at("edited")) + R"(,"size_bytes":7,"blake3_hash":")" + digest +
                               R"(","extra":true}])";
  const auto answer = call("dispose_duplicates", R"({"paths":[)" + quoted(at("same")) + "," + quoted(at("edited")) +
                                                     R"(],"action":"permanent_delete","expectedFiles":)" + expected + "}");
  ASSERT_TRUE(answer.ok) << answer.payload;
  EXPECT_TRUE(answer.payload.starts_with(R"({"action":"permanent_delete","processed_count":1,"freed_bytes":7,"failed_files":[[)" +
                                         quoted(at("edited")) + R"(,"File changed since the scan"]],"staged_files":[],"audit_event_id":")"))
      << answer.payload;
  EXPECT_FALSE(fs::exists(root() / "same"));
  EXPECT_EQ(read_file(root() / "edited"), "EDITED!");
  // One of the two paths was processed and the other refused.
  EXPECT_EQ(events().front().outcome, "PARTIAL");

  // null is no expectation at all.
  const auto unchecked = call("dispose_duplicates", R"({"paths":[)" + quoted(at("edited")) +
                                                        R"(],"action":"permanent_delete","expectedFiles":null})");
  ASSERT_TRUE(unchecked.ok) << unchecked.payload;
  // The same edited file that was kept above is deleted once no expectation is sent.
  EXPECT_FALSE(fs::exists(root() / "edited"));
}

TEST_F(DuplicateCommandsTest, DisposalToTheDesktopTrash) {
  // The folder the desktop trash is expected to use in the tests. The file is looked up below it
  // after the call.
  const fs::path& trash = test_trash_home();
  write_file(root() / "junk.bin", "junk");
  const auto answer = call("dispose_duplicates", R"({"paths":[)" + quoted(at("junk.bin")) + R"(],"action":"move_to_recycle_bin"})");
  ASSERT_TRUE(answer.ok) << answer.payload;
  // The four bytes count as freed even though the file was moved to the trash and still exists
  // there.
  EXPECT_TRUE(answer.payload.starts_with(
      R"({"action":"move_to_recycle_bin","processed_count":1,"freed_bytes":4,"failed_files":[],"staged_files":[],"audit_event_id":")"))
      << answer.payload;
  EXPECT_FALSE(fs::exists(root() / "junk.bin"));
  // The desktop trash keeps the files themselves in the files subfolder, here under the original
  // name.
  EXPECT_EQ(read_file(trash / "Trash" / "files" / "junk.bin"), "junk");
}

// Every case fails while the arguments are read. No disposal starts, and therefore no event may
// appear, not even one with the outcome FAILED.
TEST_F(DuplicateCommandsTest, DisposalArgumentErrorsAppendNothing) {
  struct Case {
    const char* args;
    const char* error;
  };
  // The staging action is refused as a bare name because it needs its staging_dir, and as an empty
  // map because that field is missing. An expected file without a digest is refused too, rather
  // than being checked by size alone.
  const Case cases[] = {
      {"{}", "invalid args `paths` for command `dispose_duplicates`: command dispose_duplicates missing required key paths"},
      {R"({"paths":"a","action":"permanent_delete"})",
       "invalid args `paths` for command `dispose_duplicates`: invalid type: string \"a\", expected a sequence"},
      {R"({"paths":[1],"action":"permanent_delete"})",
       "invalid args `paths` for command `dispose_duplicates`: invalid type: integer `1`, expected a string"},
      {R"({"paths":[]})",
       "invalid args `action` for command `dispose_duplicates`: command dispose_duplicates missing required key action"},
      {R"({"paths":[],"action":"shred"})",
       "invalid args `action` for command `dispose_duplicates`: unknown variant `shred`, expected one of "
       "`move_to_recycle_bin`, `move_to_staging`, `permanent_delete`"},
      {R"({"paths":[],"action":{"move_to_staging":{}}})",
       "invalid args `action` for command `dispose_duplicates`: missing field `staging_dir`"},
      {R"({"paths":[],"action":"move_to_staging"})",
       "invalid args `action` for command `dispose_duplicates`: invalid type: unit variant, expected struct variant"},
      {R"({"paths":[],"action":"permanent_delete","expectedFiles":{}})",
       "invalid args `expectedFiles` for command `dispose_duplicates`: invalid type: map, expected a sequence"},
      {R"({"paths":[],"action":"permanent_delete","expectedFiles":[{"path":"a","size_bytes":1}]})",
       "invalid args `expectedFiles` for command `dispose_duplicates`: missing field `blake3_hash`"},
      {R"({"paths":[],"action":"permanent_delete","expectedFiles":[{"path":"a","size_bytes":-1,"blake3_hash":"00"}]})",
       "invalid args `expectedFiles` for command `dispose_duplicates`: invalid value: integer `-1`, expected u64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto answer = call("dispose_duplicates", c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload, c.error);
  }
  EXPECT_TRUE(events().empty());
}

TEST_F(DuplicateCommandsTest, ExportWritesTheReportAndItsEvent) {
  // The values are chosen so that the report shows what is copied and what is worked out.
  // wasted_bytes is 99, which does not follow from three files of 4 bytes, so it must be carried
  // over. The first file is both original and selected. The times mix an offset, a fraction and
  // plain UTC.
  const std::string group =
      R"({"group_id":"g-1","file_size":4,"blake3_hash":"abc","wasted_bytes":99,"files":[)"
      R"({"path":"/d/x","size_bytes":4,"modified_at":"2024-01-02T03:04:05+02:00","is_original":true,"selected_for_disposal":true},)"
      R"({"path":"/d/y","size_bytes":4,"modified_at":"2024-01-02T01:04:05.5Z","is_original":false,"selected_for_disposal":true},)"
      R"({"path":"/d/z","size_bytes":4,"modified_at":"2024-01-02T01:04:05Z","is_original":false,"selected_for_disposal":false}]})";
  // Neither reports nor new exists yet, so the export has to create both folders.
  const fs::path target = folder() / "reports" / "new" / "audit.json";
  // The surrounding blanks must be removed for writing, since the report is read back from the
  // path without them.
  const std::string destination = "  " + target.string() + " ";
  const auto answer = call("export_duplicate_report", R"({"destinationPath":)" + quoted(destination) +
                                                          R"(,"scanRoot":"/d","groups":[)" + group + "]}");
  ASSERT_TRUE(answer.ok) << answer.payload;
  const std::string text = read_file(target);
  // The answer is the size of the written report in bytes, as a bare number.
  EXPECT_EQ(answer.payload, std::to_string(text.size()));
  // Keys are in alphabetical order and times are in UTC: 03:04:05+02:00 becomes 01:04:05Z.
  // selected_for_disposal is 1 although two files carry the flag, because x is the original and is
  // not counted and z is not selected, which leaves y.
  const std::string body_expected = R"(,
  "groups": [
    {
      "blake3_hash": "abc",
      "file_size": 4,
      "files": [
        {
          "is_original": true,
          "modified_at": "2024-01-02T01:04:05Z",
          "path": "/d/x",
          "selected_for_disposal": true,
          "size_bytes": 4
        },
        {
          "is_original": false,
          "modified_at": "2024-01-02T01:04:05.500Z",
          "path": "/d/y",
          "selected_for_disposal": true,
          "size_bytes": 4
        },
        {
          "is_original": false,
          "modified_at": "2024-01-02T01:04:05Z",
          "path": "/d/z",
          "selected_for_disposal": false,
          "size_bytes": 4
        }
      ],
      "group_id": "g-1",
      "wasted_bytes": 99
    }
  ],
  "hash_algorithm": "BLAKE3",
  "report_type": "QRV Duplicate Finder Audit",
  "scan_root": "/d",
  "selected_for_disposal": 1,
  "total_files": 3,
  "total_groups": 1,
  "total_wasted_bytes": 99
})";
  // The creation time varies, so it is matched by form: no fraction or one of 3, 6 or 9 digits,
  // and the offset written as +00:00 instead of Z.
  const std::regex head(R"(^\{\n  "generated_at": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00")");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(text, match, head)) << text;
  // Everything after the matched time must equal the expected text exactly, including the
  // indentation and the missing newline at the end.
  EXPECT_EQ(text.substr(match.length()), body_expected);

  const auto all = events();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].operator_name, "OPERATOR");
  EXPECT_EQ(all[0].action, "DUPLICATE_AUDIT_EXPORT");
  EXPECT_EQ(all[0].resource_id, destination);  // as sent, blanks kept
  EXPECT_EQ(all[0].outcome, "SUCCESS");
  // The details are a sentence with the number of groups and the same byte count as the answer.
  EXPECT_EQ(all[0].payload_json, "Exported 1 duplicate cluster(s), " + answer.payload + " bytes");

  // No scan root and no groups.
  for (const char* scan_root : {"", R"(,"scanRoot":null)"}) {
    // Both rounds write to the report of the first export, so an existing file is replaced, not
    // refused. A missing scanRoot and a null one must give the same report.
    const auto empty = call("export_duplicate_report",
                            R"({"destinationPath":)" + quoted(target.string()) + scan_root + R"(,"groups":[]})");
    ASSERT_TRUE(empty.ok) << empty.payload;
    const std::string written = read_file(target);
    EXPECT_EQ(empty.payload, std::to_string(written.size()));
    EXPECT_NE(written.find("\"groups\": [],\n"), std::string::npos);
    EXPECT_NE(written.find("\"scan_root\": null,\n"), std::string::npos);
    // An export without groups is still recorded, and the newest event is again at the front.
    EXPECT_EQ(events().front().payload_json, "Exported 0 duplicate cluster(s), " + empty.payload + " bytes");
  }
}

TEST_F(DuplicateCommandsTest, ExportErrorsAppendNothing) {
  // A folder whose name looks like a report file, for the case in which the destination cannot be
  // written as a file.
  fs::create_directories(folder() / "out.json");
  const std::string folder_json = (folder() / "out.json").string();
  // A valid file entry. One case below replaces its time by a word, so that the time is the only
  // thing wrong with it.
  const std::string entry =
      R"({"path":"p","size_bytes":1,"modified_at":"2024-03-05T07:08:09+02:00","is_original":true,"selected_for_disposal":false})";
  struct Case {
    std::string args;
    std::string error;
  };
  // The first rows fail while the arguments are read, the last two in the export's own checks,
  // which have the prefix "Validation error". A destination made of blanks counts as empty.
  const Case cases[] = {
      {"{}", "invalid args `destinationPath` for command `export_duplicate_report`: command export_duplicate_report "
             "missing required key destinationPath"},
      {R"({"destinationPath":"/tmp/x.json"})",
       "invalid args `groups` for command `export_duplicate_report`: command export_duplicate_report missing "
       "required key groups"},
      {R"({"destinationPath":"/tmp/x.json","scanRoot":5,"groups":[]})",
       "invalid args `scanRoot` for command `export_duplicate_report`: invalid type: integer `5`, expected a string"},
      {R"({"destinationPath":"/tmp/x.json","groups":[{"group_id":"g","file_size":1,"blake3_hash":"h","files":[]}]})",
       "invalid args `groups` for command `export_duplicate_report`: missing field `wasted_bytes`"},
      {R"({"destinationPath":"/tmp/x.json","groups":[{"group_id":"g","file_size":1,"blake3_hash":"h","wasted_bytes":0,"files":[)" +
           std::regex_replace(entry, std::regex("2024-03-05T07:08:09\\+02:00"), "yesterday") + "]}]}",
       "invalid args `groups` for command `export_duplicate_report`: input contains invalid characters"},
      {R"({"destinationPath":"   ","groups":[]})", "Validation error: Export destination path is empty"},
      {R"({"destinationPath":)" + quoted(folder_json) + R"(,"groups":[]})",
       "Validation error: Export destination '" + folder_json + "' is a directory; choose a .json file name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto answer = call("export_duplicate_report", c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload, c.error);
  }
  EXPECT_TRUE(events().empty());
  // Several cases name this path, which lies outside the test folder. The check relies on no such
  // file being there before the test runs.
  EXPECT_FALSE(fs::exists("/tmp/x.json"));
}

// Feeds the groups from a scan answer straight into an export, so the two commands must agree on
// the form of a group without any conversion by the caller.
TEST_F(DuplicateCommandsTest, ScannedGroupsTravelBackIntoTheReport) {
  write_file(root() / "one", "same bytes");
  write_file(root() / "two", "same bytes");
  // Nine digits of a fraction, none of them zero, so any rounding on the way would show. The 2024
  // time also makes this file older than the other, which was just written.
  set_mtime(root() / "one", 1704164645, 123456789);
  const auto scanned = call("scan_duplicates", R"({"path":)" + quoted(root().string()) + R"(,"recursive":true})");
  ASSERT_TRUE(scanned.ok) << scanned.payload;
  const auto groups_at = scanned.payload.find("\"duplicate_groups\":");
  const auto groups_end = scanned.payload.find(",\"total_duplicate_files\"");
  // 19 is the length of the key with its quotes and colon. The slice therefore starts at the
  // opening bracket of the array and ends before the comma that leads to the next key.
  const std::string groups =
      scanned.payload.substr(groups_at + 19, groups_end - groups_at - 19);
  const fs::path target = folder() / "roundtrip.json";
  // The slice is inserted as it is, not quoted, because it is already JSON.
  const auto exported = call("export_duplicate_report",
                             R"({"destinationPath":)" + quoted(target.string()) + R"(,"groups":)" + groups + "}");
  ASSERT_TRUE(exported.ok) << exported.payload;
  const std::string text = read_file(target);
  // The full nanoseconds must survive being written by the scan, read by the export and written
  // again.
  EXPECT_NE(text.find("\"modified_at\": \"2024-01-02T03:04:05.123456789Z\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"total_files\": 2,"), std::string::npos);
  // Of the two copies the older is the original, so just the other one is counted as selected.
  EXPECT_NE(text.find("\"selected_for_disposal\": 1,"), std::string::npos);
}

}  // namespace
