// The storage inventory and health commands through the real name table and dispatcher, on a
// fake machine: a sysfs tree and mountinfo of the test's own, lsblk, smartctl and systemctl
// stand-ins first on PATH. Exact answers, argument errors, and the audit rule (the two lists
// append nothing; a health assessment appends one event after a success only).
#include <unistd.h>

#include <cstdlib>
#include <regex>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/storage/storage.h"
#include "platform/storage/system_storage.h"
#include "tests/commands/command_fixture.h"
#include "tests/unit/storage_fake_system.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class StorageInventoryCommands : public qrv_test::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    system_.write_desktop_mounts(mounts_.string());
    // The space figures are read from the mount points themselves, so each of these folders must
    // really exist. One of them has a space in its name.
    for (const char* at : {"boot/efi", "home", "run", "media/user/PASS PORT", "mnt/nas", "srv"}) {
      fs::create_directories(mounts_ / at);
    }
    system_.standard_programs();
    corvane::platform::storage::StorageSources sources;
    sources.sysfs_root = system_.sysfs();
    sources.mountinfo = system_.mountinfo();
    sources.time_limit = std::chrono::seconds(5);
    corvane::platform::storage::use_sources_for_tests(sources);
    // Without this a test could be answered from the disks an earlier test had listed.
    corvane::storage::clear_inventory_cache_for_tests();
  }
  void TearDown() override {
    // Passing no value drops the test's sources, so that nothing later in the process reads a
    // folder that belonged to this test.
    corvane::platform::storage::use_sources_for_tests(std::nullopt);
    corvane::storage::clear_inventory_cache_for_tests();
  }

  fs::path mounts_ = folder() / "mnt-root";
  qrv_test::FakeStorageSystem system_{folder() / "machine"};
  qrv_test::ScopedEnv path_{"PATH", system_.programs().string() + ":/usr/bin:/bin"};
};

// Space figures come from statvfs of folders on this machine's own disk, which other programs
// change: they are replaced by 0.
std::string without_space(const std::string& text) {
  // The group keeps the word that matched: "free_bytes":123 becomes "free_bytes":0, and
  // "total_bytes" likewise. The rest of the answer stays as it is and can be compared as text.
  return std::regex_replace(text, std::regex(R"("(total|free)_bytes":\d+)"), "\"$1_bytes\":0");
}

TEST_F(StorageInventoryCommands, TheListsAnswerTheMachinesDisksAndVolumes) {
  // The lists take no arguments; an unknown one is ignored and not refused.
  const auto devices = call("list_storage_devices", R"({"ignored":1})");
  ASSERT_TRUE(devices.ok) << devices.payload;
  const json listed = json::parse(devices.payload);
  ASSERT_EQ(listed.size(), 5u);
  // dump() sorts the keys, so this checks the values of one disk and not the order of its fields.
  // The raw text of the first disk, checked next, fixes that order.
  EXPECT_EQ(listed[1].dump(),
            "{\"bus_type\":\"NVMe\",\"device_id\":\"PHYSICALDRIVE1\",\"disk_number\":1,\"friendly_name\":\"WD_BLACK "
            "SN850X 2000GB\",\"health_status\":null,\"is_read_only\":false,\"is_removable\":false,\"is_system\":true,"
            "\"media_type\":\"SSD\",\"operational_status\":\"OK\",\"partition_style\":\"GPT\",\"path\":\"/dev/"
            "nvme0n1\",\"size_bytes\":2000398934016}");
  // Only the beginning is compared, up to the comma after the first disk. The number in device_id
  // is the disk_number, so /dev/loop0 is PHYSICALDRIVE0 and the NVMe disk above is PHYSICALDRIVE1.
  EXPECT_TRUE(devices.payload.starts_with(
      "[{\"device_id\":\"PHYSICALDRIVE0\",\"path\":\"/dev/loop0\",\"friendly_name\":\"Disk 0\",\"bus_type\":\"File "
      "Backed Virtual\",\"media_type\":\"Unspecified\",\"size_bytes\":67108864,\"is_removable\":false,"
      "\"is_read_only\":true,\"disk_number\":0,\"health_status\":null,\"operational_status\":null,"
      "\"partition_style\":\"MBR\",\"is_system\":false},"))
      << devices.payload;

  const auto volumes = call("list_storage_volumes");
  ASSERT_TRUE(volumes.ok) << volumes.payload;
  // physical_drive_index is the disk_number of the disk below the volume: both NVMe partitions
  // have 1, and the mapped volume home has 2. The network share has no disk, so its index and
  // device_path are null, and its volume_guid is made from VOL- and the share's source.
  EXPECT_EQ(without_space(volumes.payload),
            "[{\"volume_guid\":\"0f3c9a52-8d1e-4c3b-a7f2-5e6d7c8b9a01\",\"drive_letter\":null,\"filesystem_type\":\"ext4\","
            "\"total_bytes\":0,\"free_bytes\":0,\"is_bitlocker_locked\":false,\"physical_drive_index\":1,\"label\":null,"
            "\"device_path\":\"/dev/nvme0n1p2\",\"drive_type\":\"Fixed\",\"health_status\":null},"
            "{\"volume_guid\":\"6A1B-2C3D\",\"drive_letter\":null,\"filesystem_type\":\"vfat\",\"total_bytes\":0,"
            "\"free_bytes\":0,\"is_bitlocker_locked\":false,\"physical_drive_index\":1,\"label\":null,"
            "\"device_path\":\"/dev/nvme0n1p1\",\"drive_type\":\"Fixed\",\"health_status\":null},"
            "{\"volume_guid\":\"5d0c2b8e-31f4-4b77-9d0a-6f1e2c3b4a59\",\"drive_letter\":null,\"filesystem_type\":\"ext4\","
            "\"total_bytes\":0,\"free_bytes\":0,\"is_bitlocker_locked\":false,\"physical_drive_index\":2,"
            "\"label\":\"home\",\"device_path\":\"/dev/mapper/vg0-home\",\"drive_type\":\"Fixed\",\"health_status\":null},"
            "{\"volume_guid\":\"5E1F-0A2B\",\"drive_letter\":null,\"filesystem_type\":\"exfat\",\"total_bytes\":0,"
            "\"free_bytes\":0,\"is_bitlocker_locked\":false,\"physical_drive_index\":4,\"label\":\"PASSPORT\","
            "\"device_path\":\"/dev/sdc1\",\"drive_type\":\"Removable\",\"health_status\":null},"
            "{\"volume_guid\":\"VOL-nas.local:/export/photos\",\"drive_letter\":null,\"filesystem_type\":\"nfs4\","
            "\"total_bytes\":0,\"free_bytes\":0,\"is_bitlocker_locked\":false,\"physical_drive_index\":null,"
            "\"label\":null,\"device_path\":null,\"drive_type\":\"Remote\",\"health_status\":null}]");
  // The figures blanked out above are checked here on the untouched answer, as far as they can be
  // known: the total is above zero, and the free space is not larger than it.
  for (const auto& volume : json::parse(volumes.payload)) {
    EXPECT_GT(volume["total_bytes"].get<std::uint64_t>(), 0u) << "every mount point exists and is measured";
    EXPECT_LE(volume["free_bytes"].get<std::uint64_t>(), volume["total_bytes"].get<std::uint64_t>());
  }
  EXPECT_TRUE(events().empty());
}

TEST_F(StorageInventoryCommands, AHealthAssessmentAnswersTheReportAndAuditsIt) {
  // Spaces around the path and the lower-case name do not matter: it still resolves to disk 1,
  // /dev/nvme0n1. The event further down keeps the text just as it was supplied.
  const std::string supplied = "  \\\\.\\physicaldrive1 ";
  const auto answer = call("assess_storage_health", json{{"devicePath", supplied}});
  ASSERT_TRUE(answer.ok) << answer.payload;
  // / is mounted without discard; the fstrim timer is enabled, so the NVMe disk is trimmed.
  const std::string elevated = ::geteuid() == 0 ? "true" : "false";
  // The two read errors add an advisory, but smart_status stays "Healthy": the one does not decide
  // the other. reallocated_sectors is null, meaning unknown and not zero. is_elevated depends on
  // the user who runs the test, so it is filled in and not fixed.
  EXPECT_EQ(answer.payload,
            "{\"device_id\":\"PHYSICALDRIVE1\",\"device_path\":\"/dev/nvme0n1\",\"is_ssd\":true,\"trim_enabled\":true,"
            "\"smart_status\":\"Healthy\",\"reallocated_sectors\":null,\"temperature_celsius\":41,\"power_on_hours\":2411,"
            "\"advisories\":[\"SSD TRIM Active: Background controller garbage collection periodically zeroes deleted "
            "sectors. Once trimmed, sectors cannot be reconstructed via software carving.\",\"2 uncorrected read "
            "errors recorded: media degradation likely; use a single-pass read-only acquisition.\"],"
            "\"media_type\":\"SSD\",\"trim_status\":\"Enabled (discard active)\",\"friendly_name\":\"WD_BLACK SN850X "
            "2000GB\",\"bus_type\":\"NVMe\",\"disk_number\":1,\"size_bytes\":2000398934016,\"operational_status\":\"OK\","
            "\"wear_percent\":3,\"read_errors_uncorrected\":2,\"is_elevated\":" + elevated + "}");
  ASSERT_EQ(event_count(), 1);
  const auto event = newest();
  EXPECT_EQ(event.operator_name, "OPERATOR");
  EXPECT_EQ(event.action, "STORAGE_HEALTH_ASSESSMENT");
  EXPECT_EQ(event.resource_id, supplied);
  EXPECT_EQ(event.outcome, "SUCCESS");
  // The whole report goes into the ledger, byte for byte as it was answered.
  EXPECT_EQ(event.payload_json, answer.payload);
}

TEST_F(StorageInventoryCommands, ARefusedAssessmentAnswersItsTextAndAuditsNothing) {
  const std::string prefix = "invalid args `devicePath` for command `assess_storage_health`: ";
  // The first three cases fail on the argument itself; a key in snake case counts as missing. The
  // others are text that leads to no disk. PhysicalDrive7 has a valid form, but the machine's five
  // disks end at 4, so it is not found, while a bare name like disk.img is a validation error. The
  // answers repeat the path after JSON unescaping, with single backslashes.
  const struct {
    std::string args;
    std::string text;
  } cases[] = {
      {"{}", prefix + "command assess_storage_health missing required key devicePath"},
      {R"({"devicePath": 7})", prefix + "invalid type: integer `7`, expected a string"},
      {R"({"device_path": "/dev/sda"})", prefix + "command assess_storage_health missing required key devicePath"},
      {R"({"devicePath": "C:\\Users\\file.txt"})",
       "Resource not found: No physical disk found for \"C:\\Users\\file.txt\" on this system."},
      {R"({"devicePath": "\\\\.\\PhysicalDrive7"})",
       "Resource not found: No physical disk found for \"\\\\.\\PhysicalDrive7\" on this system."},
      {R"({"devicePath": "disk.img"})",
       "Validation error: Cannot resolve \"disk.img\" to a storage device. Use a disk or partition (/dev/sda, "
       "/dev/sda1), a path on a mounted volume, or a physical disk (\\\\.\\PhysicalDrive0)."},
  };
  for (const auto& c : cases) {
    const auto answer = call("assess_storage_health", c.args);
    EXPECT_FALSE(answer.ok) << c.args;
    EXPECT_EQ(answer.payload, c.text);
  }
  EXPECT_TRUE(events().empty());
}

TEST_F(StorageInventoryCommands, WithNothingToEnumerateTheListsAreEmpty) {
  corvane::platform::storage::StorageSources nothing;
  // Neither path is ever created, so there is no sysfs tree and no mountinfo to read. SetUp has
  // cleared the cache and nothing has been listed since, so it need not be cleared again.
  nothing.sysfs_root = folder() / "no-sys";
  nothing.mountinfo = folder() / "no-mountinfo";
  corvane::platform::storage::use_sources_for_tests(nothing);
  system_.program("lsblk", "echo 'lsblk: failed to access sysfs directory' >&2; exit 32");
  // A failing lsblk, here with exit code 32, gives an empty list and not an error text.
  EXPECT_EQ(call("list_storage_devices").payload, "[]");
  EXPECT_EQ(call("list_storage_volumes").payload, "[]");
}

}  // namespace

namespace {

// smartctl missing, failing or hanging: the assessment still answers (and is audited), with the
// counters unknown and the reason in the advice. Root gets the reason; anyone else the advice
// to become root.
TEST_F(StorageInventoryCommands, AMissingFailingOrHangingSmartctlLeavesTheCountersUnknown) {
  corvane::platform::storage::StorageSources sources;
  sources.sysfs_root = system_.sysfs();
  sources.mountinfo = system_.mountinfo();
  // One second in place of the fixture's five keeps the hanging case short. The limit also appears
  // in the expected text, "within 1 seconds", so the two must change together.
  sources.time_limit = std::chrono::seconds(1);
  corvane::platform::storage::use_sources_for_tests(sources);
  const std::string prefix = "SMART reliability counters unavailable for this device: ";
  // The three ways to fail are a program that cannot be started, one that exits with an error,
  // whose own message is passed on, and one that runs past the time limit. exec turns the script's
  // process into the sleep, so stopping that process leaves no child running for 30 seconds.
  const struct {
    std::optional<std::string> script;  // nothing: no smartctl on PATH
    std::string reason;
  } cases[] = {
      {std::nullopt, "Failed to launch smartctl for storage query: No such file or directory (os error 2)"},
      {"echo 'Smartctl open device: /dev/nvme0n1 failed: No such device' >&2; exit 2",
       "Storage query failed: Smartctl open device: /dev/nvme0n1 failed: No such device"},
      {"exec /bin/sleep 30", "Storage query failed: smartctl did not finish within 1 seconds"},
  };
  std::int64_t audited = 0;
  for (const auto& c : cases) {
    fs::remove(system_.programs() / "smartctl");
    if (c.script) system_.program("smartctl", *c.script);
    const auto answer = call("assess_storage_health", R"({"devicePath": "\\\\.\\PhysicalDrive1"})");
    ASSERT_TRUE(answer.ok) << answer.payload;
    const json report = json::parse(answer.payload);
    // Unknown is neither healthy nor failing, and the temperature is null, so no figure is made up
    // for counters that could not be read.
    EXPECT_EQ(report["smart_status"], "Unknown");
    EXPECT_TRUE(report["temperature_celsius"].is_null());
    EXPECT_EQ(report["friendly_name"], "WD_BLACK SN850X 2000GB") << "the disk's identity does not need SMART";
    // The advice about TRIM is at index 0, since it does not depend on smartctl; the one about the
    // counters follows it.
    const std::string advice = report["advisories"][1].get<std::string>();
    if (::geteuid() == 0) {
      EXPECT_EQ(advice, prefix + c.reason);
    } else {
      EXPECT_TRUE(advice.starts_with("SMART reliability counters (temperature")) << advice;
    }
    // Each assessment adds one event although smartctl failed, because the command itself
    // succeeded: 1, 2 and 3 after the three rounds.
    EXPECT_EQ(event_count(), ++audited);
  }
}

}  // namespace
