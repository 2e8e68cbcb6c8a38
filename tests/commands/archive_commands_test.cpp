// The archive commands through the real name table and dispatcher: argument records, the
// exact JSON answers, error texts, and the audit rule (inspection appends nothing; extraction
// and creation append one event after a success only).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "core/archives/archives.h"
#include "tests/commands/command_fixture.h"

namespace {

namespace fs = std::filesystem;
using corvane::platform::shell::Answer;

class ArchiveCommandsTest : public qrv_test::CommandTest {
 protected:
  // Runs after each test of this fixture and holds the whole class to one rule: whatever was
  // inspected, well or badly, the audit log is still empty.
  void TearDown() override {
    auto events = corvane::audit::get_audit_events(state_->database(), -1);
    ASSERT_TRUE(events);
    EXPECT_TRUE(events->empty());
  }
  Answer inspect(const std::string& path) {
    return dispatcher_->call_blocking("inspect_archive", nlohmann::json{{"path", path}}.dump());
  }
};

TEST_F(ArchiveCommandsTest, ArgumentErrors) {
  // All three calls stop while the arguments are read, so no archive is needed. A missing key and
  // an explicit null are told apart: `{}` reports a missing required key, `{"path":null}` reports
  // a wrong type.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"{}", "invalid args `path` for command `inspect_archive`: command inspect_archive missing required key path"},
      {R"({"path":7})", "invalid args `path` for command `inspect_archive`: invalid type: integer `7`, expected a string"},
      {R"({"path":null})", "invalid args `path` for command `inspect_archive`: invalid type: null, expected a string"},
  };
  for (const auto& [args, error] : cases) {
    SCOPED_TRACE(args);
    const auto answer = dispatcher_->call_blocking("inspect_archive", args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload, error);
  }
}

TEST_F(ArchiveCommandsTest, AnswersTheSummaryOfAQuotedPath) {
  // One 512-byte ustar header for a 3-byte file, its padded block and the end marker.
  std::string header(512, '\0');
  // The offsets are those of the ustar header: name at 0, mode at 100, size at 124, modification
  // time at 136, checksum at 148, type at 156, magic at 257 and version at 263. Numbers are octal
  // text, so the size field ending in 3 means three bytes.
  header.replace(0, 5, "a.txt");
  header.replace(100, 7, "0000644");
  header.replace(124, 11, "00000000003");
  header.replace(136, 11, "14500000000");
  header[156] = '0';
  header.replace(257, 6, std::string("ustar\0", 6));
  header.replace(263, 2, "00");
  // The checksum is defined over the header with its own field read as eight blanks, so the blanks
  // go in before the sum is taken and the digits replace them afterwards.
  header.replace(148, 8, "        ");
  unsigned sum = 0;
  for (const unsigned char c : header) sum += c;
  char check[8];
  // Six octal digits always suffice: 512 bytes of at most 255 add up to 130560, which is 377000 in
  // octal.
  std::snprintf(check, sizeof check, "%06o", sum);
  // Writes six digits and a NUL, seven characters in all; the eighth keeps its blank, which
  // completes the usual form of this field.
  header.replace(148, 7, std::string(check, 6) + '\0');
  std::string data = "abc";
  data.resize(512, '\0');
  const auto path = folder() / "One.TAR";
  // The temporary stream closes at the end of this statement, so the file is complete on disk
  // before it is inspected.
  std::ofstream(path, std::ios::binary) << header << data << std::string(1024, '\0');

  // The blanks and double quotes around the path must be stripped before the file is opened, and
  // the answer shows the bare path. The upper-case extension must still be recognised as tar.
  const auto answer = inspect("  \"" + path.string() + "\" ");
  ASSERT_TRUE(answer.ok) << answer.payload;
  // The compressed total is the size of the whole file: 512 for the header, 512 for the padded
  // data and 1024 for the end marker make 2048. The ratio is 3 / 2048 = 0.00146484375, shown
  // rounded as 0.0014648438. A tar stores its files unpacked, so the entry itself has 3 for both
  // sizes.
  EXPECT_EQ(answer.payload, "{\"archive_path\":" + nlohmann::json(path.string()).dump() +
                                ",\"archive_type\":\"tar\",\"total_entries\":1,\"total_uncompressed_bytes\":3,"
                                "\"total_compressed_bytes\":2048,\"compression_ratio\":0.0014648438,"
                                "\"entries\":[{\"path\":\"a.txt\",\"uncompressed_size\":3,\"compressed_size\":3,"
                                "\"is_directory\":false,\"crc32\":0,\"is_encrypted\":false}]}");
}

TEST_F(ArchiveCommandsTest, ErrorsAreDisplayTexts) {
  const auto missing = (folder() / "missing.zip").string();
  const auto answer = inspect(missing);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.payload,
            "I/O error: Failed to open ZIP archive '" + missing + "': No such file or directory (os error 2)");
  // This file does not exist either, yet the error is about the format: an unsupported name is
  // refused without reporting the missing file.
  const auto other = inspect((folder() / "missing.rar").string());
  EXPECT_FALSE(other.ok);
  EXPECT_EQ(other.payload, "Archive error: Unsupported or unrecognized archive format for '" +
                               (folder() / "missing.rar").string() + "'. Supported: .zip, .tar, .tar.gz, .tgz");
}

// extract_archive and create_archive: argument records, answers and the audit event that
// follows a success (and only a success).
class ArchiveWriteCommandsTest : public qrv_test::CommandTest {
 protected:
  // The base fixture is set up first, then a small tree is written below its folder. The files
  // hold 5 and 6 bytes, which is where the total of 11 in the expected answers comes from. The
  // folders have to exist first because a stream does not create them.
  void SetUp() override {
    CommandTest::SetUp();
    fs::create_directories(folder() / "src/inner");
    std::ofstream(folder() / "src/a.txt") << "alpha";
    std::ofstream(folder() / "src/inner/b.txt") << "bravo!";
  }
  // Packs the tree into out/packed.zip and returns that path. Each call also leaves one
  // ARCHIVE_CREATE event behind, which the event counts in the tests include.
  std::string create_zip() {
    const auto zip = (folder() / "out/packed.zip").string();
    const auto answer =
        call("create_archive", nlohmann::json{{"options",
                                               {{"archive_format", "zip"},
                                                {"source_paths", {(folder() / "src").string()}},
                                                {"output_archive_path", zip}}}}
                                   .dump());
    // An EXPECT, because a fatal ASSERT cannot be used in a function that returns a value; a test
    // goes on with the path even after a failure here.
    EXPECT_TRUE(answer.ok) << answer.payload;
    return zip;
  }
};

// Replaces the duration, which varies, by 0.
std::string without_duration(std::string json) {
  // Works on the text rather than on parsed JSON, so that the order of the keys stays under test.
  // For example `"duration_ms":37,` becomes `"duration_ms":0,`, and a text without the key comes
  // back unchanged.
  const auto at = json.find("\"duration_ms\":");
  if (at == std::string::npos) return json;
  // 14 is the length of the searched key with its two quotes and the colon, so `start` is at the
  // first digit.
  const auto start = at + 14;
  auto end = start;
  while (end < json.size() && std::isdigit(static_cast<unsigned char>(json[end]))) ++end;
  return json.replace(start, end - start, "0");
}

TEST_F(ArchiveWriteCommandsTest, CreateThenExtractWithTheirAuditEvents) {
  const auto zip = create_zip();
  auto list = events();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].action, "ARCHIVE_CREATE");
  EXPECT_EQ(list[0].resource_id, zip);
  EXPECT_EQ(list[0].outcome, "SUCCESS");
  // Creation counts the two files only, while the extraction further down counts 4, as the entries
  // for the folders src and src/inner are added. The bytes are 11 both times.
  EXPECT_EQ(without_duration(list[0].payload_json),
            "{\"success\":true,\"processed_entries\":2,\"total_bytes\":11,\"duration_ms\":0,\"output_path\":" +
                nlohmann::json(zip).dump() + ",\"skipped_entries\":0,\"skipped\":[]}");

  // The resource is the path exactly as sent, quotes and blanks included.
  const std::string sent = " '" + zip + "'";
  const auto destination = (folder() / "unpacked").string();
  const auto answer =
      call("extract_archive", nlohmann::json{{"path", sent}, {"options", {{"destination_dir", destination}}}}.dump());
  ASSERT_TRUE(answer.ok) << answer.payload;
  EXPECT_EQ(without_duration(answer.payload),
            "{\"success\":true,\"processed_entries\":4,\"total_bytes\":11,\"duration_ms\":0,\"output_path\":" +
                nlohmann::json(destination).dump() + ",\"skipped_entries\":0,\"skipped\":[]}");
  list = events();
  ASSERT_EQ(list.size(), 2u);
  // Chosen by its action, so the check holds whichever of the two events is listed first.
  const auto& extract = list[0].action == "ARCHIVE_EXTRACT" ? list[0] : list[1];
  EXPECT_EQ(extract.action, "ARCHIVE_EXTRACT");
  EXPECT_EQ(extract.resource_id, sent);
  // The event carries the answer byte for byte, the measured duration included, so no replacement
  // is needed here.
  EXPECT_EQ(extract.payload_json, answer.payload);

  // A failure answers the display text and appends nothing.
  const auto failed = call("extract_archive", nlohmann::json{{"path", (folder() / "none.zip").string()},
                                                             {"options", {{"destination_dir", destination}}}}
                                                  .dump());
  EXPECT_FALSE(failed.ok);
  EXPECT_TRUE(failed.payload.starts_with("I/O error: Failed to open ZIP archive")) << failed.payload;
  // This request has two faults, a password for a tar and an empty source list. The expected text
  // names the password, so that check has to come before the one for missing sources.
  const auto refused = call("create_archive", R"({"options":{"archive_format":"tar","source_paths":[],
      "output_archive_path":"x.tar","password":"secret"}})");
  EXPECT_EQ(refused.payload,
            "Archive error: TAR containers do not support passwords. Use Crypto Vaults to encrypt archives.");
  // Still the creation and the first extraction: neither the missing archive nor the refused tar
  // added an event.
  EXPECT_EQ(events().size(), 2u);

  // Without overwrite the files already there are kept, and the answer (and its audit
  // details) names each with its reason after the count.
  const auto kept = call("extract_archive", nlohmann::json{{"path", zip},
                                                           {"options", {{"destination_dir", destination},
                                                                        {"overwrite", false}}}}
                                                .dump());
  ASSERT_TRUE(kept.ok) << kept.payload;
  const auto answer_json = nlohmann::json::parse(kept.payload);
  // Only the two files count as skipped; the folders that were already there are not listed.
  EXPECT_EQ(answer_json["skipped_entries"], 2);
  std::vector<std::string> named;
  for (const auto& entry : answer_json["skipped"]) {
    EXPECT_EQ(entry.size(), 2u);
    named.push_back(entry["path"].get<std::string>() + ": " + entry["reason"].get<std::string>());
  }
  // Sorted so that the check does not depend on the order of the entries in the archive.
  std::sort(named.begin(), named.end());
  EXPECT_EQ(named, (std::vector<std::string>{"src/a.txt: already exists (overwrite is off)",
                                             "src/inner/b.txt: already exists (overwrite is off)"}));
  // Looks at the raw text because parsing loses the order of the keys: the count has to stand
  // directly before the list.
  EXPECT_NE(kept.payload.find(",\"skipped_entries\":2,\"skipped\":[{\"path\":"), std::string::npos) << kept.payload;
  list = events();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].payload_json, kept.payload);
}

// An extraction that fails after it wrote entries appends its event as "PARTIAL", naming
// what it left on disk; one that wrote nothing appends nothing (checked above).
TEST_F(ArchiveWriteCommandsTest, AFailedExtractionThatWroteEntriesIsRecordedAsPartial) {
  const auto zip = create_zip();
  const auto destination = folder() / "unpacked";
  // The last file's name is taken by a folder: the entries before it are written, then it stops.
  const auto listed = corvane::archives::inspect_archive_by_format(zip);
  ASSERT_TRUE(listed);
  ASSERT_GE(listed->entries.size(), 2u);
  const std::string last = listed->entries.back().path;
  // The last entry has to be a file. A folder entry would accept the folder made below and nothing
  // would fail.
  ASSERT_FALSE(last.ends_with("/")) << last;
  // The first file: the folders above the last file exist already (made below), so their
  // entries place nothing.
  const auto first_file = std::find_if(listed->entries.begin(), listed->entries.end(),
                                       [](const auto& entry) { return !entry.path.ends_with("/"); });
  ASSERT_NE(first_file, listed->entries.end());
  const std::string first = first_file->path;
  // With two different files, at least one is written before the extraction reaches the blocked
  // name, which is what makes the outcome PARTIAL.
  ASSERT_NE(first, last);
  // Makes a folder where the last file should go, along with the destination and the folders above
  // it.
  fs::create_directories(destination / last);
  const auto answer = call("extract_archive", nlohmann::json{{"path", zip},
                                                             {"options", {{"destination_dir", destination.string()}}}}
                                                  .dump());
  ASSERT_FALSE(answer.ok);
  auto list = events();
  ASSERT_EQ(list.size(), 2u);
  const auto& extract = list[0].action == "ARCHIVE_EXTRACT" ? list[0] : list[1];
  EXPECT_EQ(extract.action, "ARCHIVE_EXTRACT");
  EXPECT_EQ(extract.outcome, "PARTIAL");
  EXPECT_EQ(extract.resource_id, zip);
  const auto details = nlohmann::json::parse(extract.payload_json);
  // The event repeats the error text the caller received, so the log and the answer can be
  // matched.
  EXPECT_EQ(details["error"], answer.payload);
  EXPECT_EQ(details["destination_dir"], destination.string());
  ASSERT_TRUE(details["entries_written"].is_array());
  ASSERT_FALSE(details["entries_written"].empty());
  // The list holds full paths on disk, not the names inside the archive, so each can be looked up
  // as it is.
  for (const auto& target : details["entries_written"]) EXPECT_TRUE(fs::exists(target.get<std::string>())) << target;
  EXPECT_TRUE(std::find(details["entries_written"].begin(), details["entries_written"].end(),
                        (destination / first).string()) != details["entries_written"].end())
      << extract.payload_json;
  // Existence alone would not catch a wrong listing here, since a folder of that name does exist.
  // The blocked entry must be absent from the list because the extraction did not write it.
  EXPECT_TRUE(std::find(details["entries_written"].begin(), details["entries_written"].end(),
                        (destination / last).string()) == details["entries_written"].end())
      << extract.payload_json;
}

// An extraction that stops before its first file appends what it made: "FAILED" when it made only
// its destination, "PARTIAL" when it also placed a folder entry; run again over what it made, it
// changed nothing and appends nothing.
TEST_F(ArchiveWriteCommandsTest, AFailedExtractionRecordsTheFoldersItMade) {
  std::ofstream(folder() / "lone.txt") << "alpha";
  const auto lone = (folder() / "out/lone.zip").string();
  ASSERT_TRUE(call("create_archive", nlohmann::json{{"options",
                                                     {{"archive_format", "zip"},
                                                      {"source_paths", {(folder() / "lone.txt").string()}},
                                                      {"output_archive_path", lone}}}})
                  .ok);
  const auto zip = create_zip();  // its first entry is the folder src/
  // Allows one unpacked byte in total. The smallest file in either archive has five, so the
  // extraction stops at its first file, after any folder entries that come before it.
  const auto extract = [&](const std::string& archive, const fs::path& into) {
    return call("extract_archive", nlohmann::json{{"path", archive},
                                                  {"options", {{"destination_dir", into.string()},
                                                               {"max_uncompressed_bytes", 1}}}});
  };
  // `archive` refers to the strings `lone` and `zip` above, which outlive this table.
  const struct {
    const std::string& archive;
    const char* destination;
    const char* outcome;
    std::vector<std::string> placed;
  } cases[] = {
      {lone, "only-destination", "FAILED", {}},
      {zip, "with-folder", "PARTIAL", {"src/"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.destination);
    const fs::path destination = folder() / c.destination;
    // Counted afresh for each case, because both creations and the earlier case have already added
    // events.
    const auto before = event_count();
    const auto answer = extract(c.archive, destination);
    ASSERT_FALSE(answer.ok);
    ASSERT_TRUE(fs::is_directory(destination));
    ASSERT_EQ(event_count(), before + 1);
    const auto event = newest();
    EXPECT_EQ(event.action, "ARCHIVE_EXTRACT");
    EXPECT_EQ(event.outcome, c.outcome);
    EXPECT_EQ(event.resource_id, c.archive);
    // Starts as an explicit array so that the case without placed entries compares as [] and not
    // as null. The name "src/" keeps its closing slash when joined to the destination.
    nlohmann::json placed = nlohmann::json::array();
    for (const auto& name : c.placed) placed.push_back((destination / name).string());
    // Compares the whole object, so a missing or an additional key fails the test too; the order
    // of the keys does not matter.
    EXPECT_EQ(nlohmann::json::parse(event.payload_json), (nlohmann::json{{"error", answer.payload},
                                                                         {"destination_dir", destination.string()},
                                                                         {"destination_created", true},
                                                                         {"entries_written", placed}}));
    // On the second run the destination and src/ are there already. The size limit stops it again,
    // but this time nothing new was made and the count stays the same.
    EXPECT_FALSE(extract(c.archive, destination).ok);
    EXPECT_EQ(event_count(), before + 1) << "a failure that changed nothing appends nothing";
  }
}

// A path text holding NUL is refused, never cut short to name another file.
TEST_F(ArchiveWriteCommandsTest, PathsHoldingNulAreRefused) {
  // Both archives have to exist for this test to mean anything. Cut at the NUL, the path
  // "packed.zip", NUL, ".x" would name a real archive, and the call would succeed instead of being
  // refused.
  const auto zip = create_zip();
  const auto tar = (folder() / "out/packed.tar").string();
  ASSERT_TRUE(call("create_archive", nlohmann::json{{"options",
                                                     {{"archive_format", "tar"},
                                                      {"source_paths", {(folder() / "src").string()}},
                                                      {"output_archive_path", tar}}}}
                                         .dump())
                  .ok);
  // Built from a count and a character, since a plain "\0" literal would convert to an empty
  // string.
  const std::string nul(1, '\0');
  const std::string shown = "\\0";  // how an error text shows the NUL it echoes
  const auto dest = (folder() / "d").string();
  const std::string invalid = "Invalid argument (os error 22)";
  auto extract = [](const std::string& path, const std::string& destination) {
    return nlohmann::json{{"path", path}, {"options", {{"destination_dir", destination}}}}.dump();
  };
  auto create = [&](const std::string& format, const std::string& source, const std::string& output) {
    return nlohmann::json{
        {"options", {{"archive_format", format}, {"source_paths", {source}}, {"output_archive_path", output}}}}
        .dump();
  };
  struct Case {
    std::string command, args, error;
  };
  // Puts a NUL into each path a command takes: the archive to read, the destination, the output
  // and a source, for zip and, apart from the source, for tar. Some texts echo the path with the
  // NUL shown as \0, others give no path. The last case is reported as a source that was not
  // found, although src, the name before the NUL, does exist.
  const std::vector<Case> cases{
      {"inspect_archive", nlohmann::json{{"path", zip + nul + ".x"}}.dump(),
       "I/O error: Failed to open ZIP archive '" + zip + shown + ".x': " + invalid},
      {"inspect_archive", nlohmann::json{{"path", tar + nul + ".tar"}}.dump(),
       "I/O error: Failed to open TAR archive: " + invalid},
      {"extract_archive", extract(zip + nul + ".x", dest),
       "I/O error: Failed to open ZIP archive '" + zip + shown + ".x': " + invalid},
      {"extract_archive", extract(tar + nul + ".tar", dest), "I/O error: Failed to open archive: " + invalid},
      {"extract_archive", extract(zip, dest + nul + "x"),
       "I/O error: Failed to create extraction destination '" + dest + shown + "x': " + invalid},
      {"extract_archive", extract(tar, dest + nul + "x"),
       "I/O error: Failed to create destination directory: " + invalid},
      {"create_archive", create("zip", (folder() / "src").string(), dest + ".zip" + nul + ".txt"),
       "I/O error: Failed to create archive file '" + dest + ".zip" + shown + ".txt': " + invalid},
      {"create_archive", create("tar", (folder() / "src").string(), dest + ".tar" + nul + ".txt"),
       "I/O error: Failed to create output archive: " + invalid},
      {"create_archive", create("zip", (folder() / "src").string() + nul + "x", dest + ".zip"),
       "Resource not found: Source path not found: " + (folder() / "src").string() + shown + "x"},
  };
  const auto events_before = events().size();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto answer = call(c.command, c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload, c.error);
  }
  // These are the names a cut path would have left on disk: the destination d and the outputs
  // d.zip and d.tar. d.zip also covers the refused source, which must leave no archive behind.
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_FALSE(fs::exists(dest + ".zip"));
  EXPECT_FALSE(fs::exists(dest + ".tar"));
  EXPECT_EQ(events().size(), events_before);
}

TEST_F(ArchiveWriteCommandsTest, OptionRecords) {
  const auto zip = create_zip();
  // These two are JSON texts with their quotes already in place, ready to be joined into the
  // hand-written requests below.
  const auto path = nlohmann::json(zip).dump();
  const auto dest = nlohmann::json((folder() / "d").string()).dump();
  const std::string extract_prefix = "invalid args `options` for command `extract_archive`: ";
  const std::string create_prefix = "invalid args `options` for command `create_archive`: ";
  struct Case {
    std::string command, args, error;  // empty error: accepted
  };
  // A record may be an object or an array in field order. For extraction one element is enough and
  // six are too many, since only the destination is required. Null is accepted for the limits but
  // not for `overwrite` or `compression_level`. When `path` and `options` are both wrong, the
  // error names `path`. 4294967296 is one above the largest u32, and 6.0 is refused although its
  // value is whole.
  const std::vector<Case> cases{
      {"extract_archive", "{\"path\":" + path + ",\"options\":[" + dest + "]}", ""},
      {"extract_archive", "{\"path\":" + path + ",\"options\":[" + dest + ",true,null,null,null]}", ""},
      {"extract_archive", "{\"path\":" + path + ",\"options\":{\"destination_dir\":" + dest +
                              ",\"max_compression_ratio\":100,\"max_uncompressed_bytes\":null,\"password\":\"\"}}",
       ""},
      {"extract_archive", "{\"path\":" + path + ",\"options\":[]}",
       extract_prefix + "invalid length 0, expected struct ArchiveExtractionOptions with 5 elements"},
      {"extract_archive", "{\"path\":" + path + ",\"options\":[" + dest + ",true,null,null,null,1]}",
       extract_prefix + "invalid length 6, expected fewer elements in array"},
      {"extract_archive", "{\"path\":" + path + ",\"options\":{\"destination_dir\":" + dest + ",\"overwrite\":null}}",
       extract_prefix + "invalid type: null, expected a boolean"},
      {"extract_archive",
       "{\"path\":" + path + ",\"options\":{\"destination_dir\":" + dest + ",\"max_compression_ratio\":\"x\"}}",
       extract_prefix + "invalid type: string \"x\", expected f32"},
      {"extract_archive",
       "{\"path\":" + path + ",\"options\":{\"destination_dir\":" + dest + ",\"max_uncompressed_bytes\":-1}}",
       extract_prefix + "invalid value: integer `-1`, expected u64"},
      {"extract_archive", "{\"path\":7,\"options\":7}",
       "invalid args `path` for command `extract_archive`: invalid type: integer `7`, expected a string"},
      {"extract_archive", "{\"path\":" + path + ",\"options\":7}",
       extract_prefix + "invalid type: integer `7`, expected struct ArchiveExtractionOptions"},
      {"create_archive", R"({"options":{"source_paths":[]}})", create_prefix + "missing field `archive_format`"},
      {"create_archive", R"({"options":{"archive_format":"zip"}})", create_prefix + "missing field `source_paths`"},
      {"create_archive", R"({"options":{"archive_format":"zip","source_paths":[1],"output_archive_path":"x"}})",
       create_prefix + "invalid type: integer `1`, expected a string"},
      {"create_archive",
       R"({"options":{"archive_format":"zip","source_paths":[],"output_archive_path":"x","compression_level":6.0}})",
       create_prefix + "invalid type: floating point `6.0`, expected u32"},
      {"create_archive",
       R"({"options":{"archive_format":"zip","source_paths":[],"output_archive_path":"x","compression_level":4294967296}})",
       create_prefix + "invalid value: integer `4294967296`, expected u32"},
      {"create_archive",
       R"({"options":{"archive_format":"zip","source_paths":[],"output_archive_path":"x","compression_level":null}})",
       create_prefix + "invalid type: null, expected u32"},
      {"create_archive", R"({"options":["zip",[]]})",
       create_prefix + "invalid length 2, expected struct ArchiveCreateOptions with 5 elements"},
      // Read fine, then refused by the engine: proves the array of three is complete.
      {"create_archive", R"({"options":["zip",[],"x.zip"]})",
       "Archive error: No source files or folders were provided."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto answer = call(c.command, c.args);
    // Accepted means carried out: these cases really unpack the archive into the same folder d, so
    // the later ones meet the files of the first.
    if (c.error.empty()) {
      EXPECT_TRUE(answer.ok) << answer.payload;
    } else {
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.payload, c.error);
    }
  }
}

}  // namespace
