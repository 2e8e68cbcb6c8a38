// The partition and mobile-backup commands through the real name table and dispatcher: exact
// answers (the records' JSON forms), argument and engine error texts, and the audit rule (one
// event after a success, with the path exactly as received and the answer as details; none
// after a failure).
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/commands/command_fixture.h"
#include "tests/unit/disk_image_fixture.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using PartitionCommands = qrv_test::CommandTest;

// The success and the four refusals share one test, so that the event count can be seen to stay at
// one after the failures.
TEST_F(PartitionCommands, AnalyzeAnswersTheReportAndAuditsItsSuccess) {
  const fs::path image = folder() / "disk.img";
  qrv_test::make_sparse_image(image, 1000);
  // One table entry: 2048 and 100 come back as start_lba and sector_count, 100 * 512 gives
  // size_bytes 51200, and 0x80 gives is_bootable true. The partition begins far past the end of
  // the 1000-byte image and is reported all the same. total_sectors is 1000 / 512 rounded down,
  // which is 1.
  qrv_test::patch_bytes(image, 0, qrv_test::SectorBytes().mbr_slot(1, 0x80, 0x0C, 2048, 100).boot_signature().str());
  // The resource is the path exactly as sent, here with a "./" the engine opens as it is.
  const std::string sent = folder().string() + "/./disk.img";
  const auto answer = call("analyze_partition_table", json{{"sourcePath", sent}});
  ASSERT_TRUE(answer.ok) << answer.payload;
  // Comparing text instead of parsed JSON also fixes the order of the keys and the absence of
  // spaces. json(sent).dump() adds the quotes and any escapes the path needs.
  const std::string expected = "{\"source_path\":" + json(sent).dump() +
                               ",\"table_type\":\"MBR (Master Boot Record)\",\"sector_size_bytes\":512,"
                               "\"total_sectors\":1,\"disk_size_bytes\":1000,\"partitions\":[{\"partition_index\":1,"
                               "\"partition_type\":\"FAT32\",\"start_lba\":2048,\"sector_count\":100,"
                               "\"size_bytes\":51200,\"is_bootable\":true}]}";
  EXPECT_EQ(answer.payload, expected);
  ASSERT_EQ(event_count(), 1);
  const auto event = newest();
  EXPECT_EQ(event.operator_name, "OPERATOR");
  EXPECT_EQ(event.action, "PARTITION_ANALYSIS");
  EXPECT_EQ(event.resource_id, sent);
  EXPECT_EQ(event.outcome, "SUCCESS");
  EXPECT_EQ(event.payload_json, expected);

  const std::string prefix = "invalid args `sourcePath` for command `analyze_partition_table`: ";
  const fs::path small = folder() / "small.img";
  qrv_test::make_sparse_image(small, 100);
  // The first two refusals come from reading the arguments and carry the prefix. The other two
  // come from the engine, which words a file that cannot be opened differently from one shorter
  // than 512 bytes, here 100.
  const struct {
    json args;
    std::string text;
  } failures[] = {
      {json::object(), prefix + "command analyze_partition_table missing required key sourcePath"},
      {json{{"sourcePath", 5}}, prefix + "invalid type: integer `5`, expected a string"},
      {json{{"sourcePath", (folder() / "none.img").string()}},
       "I/O error: Failed to open image for partition analysis: No such file or directory (os error 2)"},
      {json{{"sourcePath", small.string()}},
       "Preflight check failed: Image file is too small to contain a boot record (< 512 bytes)."},
  };
  for (const auto& f : failures) {
    const auto failed = call("analyze_partition_table", f.args);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.payload, f.text);
  }
  EXPECT_EQ(event_count(), 1);
}

// A backup folder is inspected first, then a single file, then two calls fail: the event count
// goes to 1, to 2, and stays at 2.
TEST_F(PartitionCommands, InspectMobileBackupAnswersTheInspectionAndAuditsItsSuccess) {
  const fs::path backup = folder() / "Backup" / "00008030";
  // These three values come back as device_name, product_type and os_version. IsEncrypted in
  // Manifest.plist decides is_encrypted and goes with the note about the passphrase.
  qrv_test::write_file(backup / "Info.plist",
                       "<plist><dict><key>Device Name</key><string>Lab Phone</string>"
                       "<key>Product Type</key><string>iPhone12,1</string>"
                       "<key>Product Version</key><string>16.4</string></dict></plist>");
  qrv_test::write_file(backup / "Manifest.plist", "<plist><dict><key>IsEncrypted</key><true/></dict></plist>");
  qrv_test::write_file(backup / "Manifest.db", "SQLite format 3");
  // 15 is the length of "SQLite format 3", written without a terminating zero. The sum is what
  // total_size_bytes must show for the three files.
  const auto size = fs::file_size(backup / "Info.plist") + fs::file_size(backup / "Manifest.plist") + 15;
  const auto answer = call("inspect_mobile_backup", json{{"backupPath", backup.string()}});
  ASSERT_TRUE(answer.ok) << answer.payload;
  // The timestamp is the moment of the inspection: matched by its form.
  const std::regex form(
      R"re(\{"backup_path":"([^"]*)","platform":"Apple iOS Device Backup \(iTunes / Finder Format\)","device_name":"Lab Phone","backup_timestamp":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00","total_files":3,"total_size_bytes":(\d+),"is_encrypted":true,"available_categories":\["Photos & Media \(Camera Roll\)","Contacts & Address Book","SMS & iMessage Databases","Notes & Voice Memos","App Application Documents"\],"product_type":"iPhone12,1","os_version":"16.4","notes":\["Backup is encrypted; selective file extraction requires encryption passphrase."\]\})re");
  // Group 1 is the path, group 2 the optional fraction of a second with 3, 6 or 9 digits, and
  // group 3 the total size, which is why the size is read from match[3]. The path is captured and
  // compared separately, so its characters need no escaping in the pattern.
  std::smatch match;
  ASSERT_TRUE(std::regex_match(answer.payload, match, form)) << answer.payload;
  EXPECT_EQ(match[1].str(), backup.string());
  EXPECT_EQ(match[3].str(), std::to_string(size));
  ASSERT_EQ(event_count(), 1);
  const auto event = newest();
  EXPECT_EQ(event.action, "MOBILE_BACKUP_INSPECT");
  EXPECT_EQ(event.resource_id, backup.string());
  EXPECT_EQ(event.outcome, "SUCCESS");
  EXPECT_EQ(event.payload_json, answer.payload);

  // A generic file: null device fields, no notes.
  const fs::path file = folder() / "export.zip";
  // Five characters in one file give total_size_bytes 5 and total_files 1 below.
  qrv_test::write_file(file, "12345");
  const auto generic = call("inspect_mobile_backup", json{{"backupPath", file.string()}});
  ASSERT_TRUE(generic.ok) << generic.payload;
  const auto parsed = json::parse(generic.payload);
  EXPECT_EQ(parsed["platform"], "Unknown / Generic Mobile Export");
  // JSON null is required here, so an empty string for an unknown device would fail; notes, in
  // contrast, must be an empty array and not null.
  EXPECT_TRUE(parsed["device_name"].is_null() && parsed["product_type"].is_null() && parsed["os_version"].is_null());
  EXPECT_EQ(parsed["total_files"], 1);
  EXPECT_EQ(parsed["total_size_bytes"], 5);
  EXPECT_EQ(parsed["notes"], json::array());
  EXPECT_EQ(event_count(), 2);

  // The test creates nothing under this name, and the refusal has to repeat the path as sent.
  const std::string missing = (folder() / "nowhere").string();
  const struct {
    json args;
    std::string text;
  } failures[] = {
      {json::object(),
       "invalid args `backupPath` for command `inspect_mobile_backup`: command inspect_mobile_backup missing required "
       "key backupPath"},
      {json{{"backupPath", missing}}, "Resource not found: Mobile backup directory not found: " + missing},
  };
  for (const auto& f : failures) {
    const auto failed = call("inspect_mobile_backup", f.args);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.payload, f.text);
  }
  EXPECT_EQ(event_count(), 2);
}

}  // namespace
