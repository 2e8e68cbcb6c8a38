// The storage health assessment: smartctl's captures read into the health fields, the field
// rules and advisories, the TRIM policy and its texts, how a path finds its disk, and the
// storage queries' child processes (absent, failing and hanging programs).
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/records/storage_records.h"
#include "core/storage/storage.h"
#include "platform/storage/system_storage.h"
#include "tests/unit/storage_fake_system.h"
#include "tests/unit/test_support.h"

namespace corvane::storage {
namespace {

// Reads a whole fixture as raw bytes. A fixture that cannot be opened gives an empty text and no
// failure here; parse_smartctl_json refuses empty text, so the ASSERT in the parser test reports
// it there.
std::string capture(const std::string& name) {
  std::ifstream in(qrv_test::storage_fixture(name), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// PATH for the object's life.
class ScopedPath {
 public:
  // The old value is copied into a string before setenv runs, because the pointer from getenv may
  // no longer hold once the variable changes. PATH belongs to the whole process, so every lookup
  // made during the object's life sees the new value.
  explicit ScopedPath(const std::string& value) {
    if (const char* old = std::getenv("PATH")) old_ = old;
    ::setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() { ::setenv("PATH", old_.c_str(), 1); }
  // A copy would put PATH back a second time, possibly in the middle of another object's life, so
  // copying is ruled out.
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;

 private:
  std::string old_;
};

// An empty optional in the table means that the field must be absent, which is not the same as
// zero: the SATA SSD reports 0 uncorrected read errors, while the USB disk reports no such count.
TEST(SmartctlParserTest, ReadsEachKindOfDriveIntoTheHealthFields) {
  using U = std::optional<std::uint64_t>;
  using T = std::optional<std::string>;
  const struct {
    const char* file;
    T health, model, media;
    U temperature, hours, wear, read_errors, size;
    T error;
  } cases[] = {
      {"smartctl_ata_ssd.json", "Healthy", "Samsung SSD 870 EVO 1TB", "SSD", 34, 8123, {}, 0, 1000204886016, {}},
      {"smartctl_nvme.json", "Healthy", "WD_BLACK SN850X 2000GB", "SSD", 41, 2411, 3, 2, 2000398934016, {}},
      // The failing drive: Reported_Uncorrect is the count; the warning is smartctl's own.
      {"smartctl_hdd.json", "Unhealthy", "ST4000DM004-2CV104", "HDD", 38, 40771, {}, 117, 4000787030016,
       "Warning: ATA error count 12 inconsistent with error log pointer 4"},
      {"smartctl_usb.json", "Healthy", "WDC WD20SPZX-22UA7T0", "HDD", 36, 2766, {}, {}, 2000398934016, {}},
      {"smartctl_no_smart.json", {}, {}, {}, {}, {}, {}, {}, {},
       "/dev/sdd: Unknown USB bridge [0x090c:0x1000 (0x1100)]; Please specify device type with the -d option."},
  };
  // The last row still parses. A drive that smartctl cannot talk to is a successful result whose
  // only filled field is the error text, so the caller can pass the reason on.
  for (const auto& c : cases) {
    // All rows share the same checks, so the file name is what tells a failed row from the others.
    SCOPED_TRACE(c.file);
    auto facts = parse_smartctl_json(capture(c.file));
    ASSERT_TRUE(facts) << facts.error();
    EXPECT_EQ(facts->health_status, c.health);
    EXPECT_EQ(facts->model, c.model);
    EXPECT_EQ(facts->media_type, c.media);
    EXPECT_EQ(facts->temperature, c.temperature);
    EXPECT_EQ(facts->power_on_hours, c.hours);
    EXPECT_EQ(facts->wear, c.wear);
    EXPECT_EQ(facts->read_errors_uncorrected, c.read_errors);
    EXPECT_EQ(facts->size, c.size);
    EXPECT_EQ(facts->error, c.error);
  }
  // An NVMe drive that passes but raises a critical warning is not simply healthy.
  auto warned = parse_smartctl_json(
      R"({"device": {"protocol": "NVMe"}, "smart_status": {"passed": true},
          "nvme_smart_health_information_log": {"critical_warning": 4, "percentage_used": 250}})");
  // The bare minimum of JSON is enough: fields that are not there do not make the parse fail.
  ASSERT_TRUE(warned);
  EXPECT_EQ(warned->health_status, "Warning");
  // The parser hands wear over as read, even above 100. The cap comes later, in
  // build_health_report, which turns the same 250 into 100.
  EXPECT_EQ(warned->wear, 250u);
  // Three refusals: no text at all, smartctl's plain words instead of JSON, and valid JSON whose
  // top level is an array and not an object.
  EXPECT_FALSE(parse_smartctl_json(""));
  EXPECT_FALSE(parse_smartctl_json("Smartctl open device: /dev/sda failed: Permission denied"));
  EXPECT_FALSE(parse_smartctl_json("[1,2]"));
}

// Runs single counters through build_health_report to fix the limits. Temperature is kept from 1
// to 149 and dropped at 0 and 150; zero hours are dropped; hours too large for 32 bits stop at
// 4294967295; wear stops at 100. One counter that survives is enough to keep the advisory about
// missing counters away.
TEST(StorageHealthRulesTest, CountersAreReportedOnlyWhenPlausible) {
  using U = std::optional<std::uint64_t>;
  struct Case {
    U temperature, hours, wear;
    std::optional<std::uint32_t> want_temperature, want_hours, want_wear;
    bool counters_advisory;
  };
  // Columns are the three readings, the three expected values, and whether the counters advisory
  // appears. In the first row both zeros are thrown out, nothing is left, and the advisory
  // follows; in the last row the zero is wear, which counts, so there is none.
  const Case cases[] = {
      {0, 0, {}, {}, {}, {}, true},
      {150, {}, {}, {}, {}, {}, true},
      {149, {}, {}, 149, {}, {}, false},
      {1, {}, {}, 1, {}, {}, false},
      {{}, 5'000'000'000ull, {}, {}, 4294967295u, {}, false},
      {{}, {}, 250, {}, {}, 100, false},
      {{}, {}, 0, {}, {}, 0, false},  // wear 0 is a reading
  };
  for (const auto& c : cases) {
    HealthInputs in;
    in.elevated = true;
    in.smart.temperature = c.temperature;
    in.smart.power_on_hours = c.hours;
    in.smart.wear = c.wear;
    // Any other health would add an advisory of its own, and the size checked below would no
    // longer speak for the counters alone.
    in.smart.health_status = "Healthy";
    const auto report = build_health_report(in);
    EXPECT_EQ(report.temperature_celsius, c.want_temperature);
    EXPECT_EQ(report.power_on_hours, c.want_hours);
    EXPECT_EQ(report.wear_percent, c.want_wear);
    EXPECT_EQ(report.advisories.size(), c.counters_advisory ? 1u : 0u);
    EXPECT_EQ(report.reallocated_sectors, std::nullopt);
  }
}

// Sets every condition at once and compares the whole list, which fixes both the texts and their
// order: hosting volume, TRIM, counters, health, read errors. A new advisory has to find its place
// in this order.
TEST(StorageHealthRulesTest, AdvisoriesFollowInTheirOrder) {
  HealthInputs in;
  in.disk_number = 3;
  in.device_path = "/dev/sdb";
  in.hosting_volume = "/dev/sdb1";
  in.media_type = "SSD";
  in.trim = TrimPolicy::Enabled;
  // "Warning" is quoted in the health advisory as it stands; whatever is not healthy leads to the
  // advice to image the device.
  in.smart.health_status = "Warning";
  in.smart.read_errors_uncorrected = 7;
  in.elevated = false;
  auto report = build_health_report(in);
  EXPECT_EQ(report.device_id, "PHYSICALDRIVE3");
  EXPECT_TRUE(report.is_ssd);
  EXPECT_TRUE(report.trim_enabled);
  EXPECT_EQ(report.advisories,
            (std::vector<std::string>{
                "Assessed the physical disk that hosts volume /dev/sdb1 (the selected path is a file on that volume).",
                "SSD TRIM Active: Background controller garbage collection periodically zeroes deleted sectors. Once "
                "trimmed, sectors cannot be reconstructed via software carving.",
                "SMART reliability counters (temperature, power-on hours, wear, read errors) require administrator "
                "rights. Run Corvane as root to read them; they are shown as Unknown instead of being estimated.",
                "The system reports disk health as \"Warning\". Image the device immediately before attempting any "
                "recovery.",
                "7 uncorrected read errors recorded: media degradation likely; use a single-pass read-only "
                "acquisition.",
            }));

  // Elevated: the reason smartctl gave, or the device's own silence; health in any case.
  in = HealthInputs{};
  // With elevated rights the advice to run as root would be pointless, so the counters advisory
  // gives smartctl's error text instead.
  in.elevated = true;
  // The odd spelling shows that health is compared without regard to case: no health advisory may
  // follow.
  in.smart.health_status = "hEALTHY";
  // Zero is a reading and stays in the report, but it raises no read error advisory. Nor does it
  // stand in for the missing temperature, hours and wear: the counters advisory still appears.
  in.smart.read_errors_uncorrected = 0;
  in.smart.error = "/dev/sdd: Unknown USB bridge";
  report = build_health_report(in);
  EXPECT_EQ(report.device_id, "UNKNOWN");
  EXPECT_EQ(report.read_errors_uncorrected, 0u);
  EXPECT_EQ(report.advisories,
            std::vector<std::string>{"SMART reliability counters unavailable for this device: /dev/sdd: Unknown USB bridge"});
  // Only the smart facts are emptied; elevated stays true from above. Without an error text the
  // general sentence about the device or driver is used, and absent health becomes "Unknown",
  // which counts as not healthy and so brings the second advisory.
  in.smart = SmartFacts{};
  report = build_health_report(in);
  EXPECT_EQ(report.smart_status, "Unknown");
  EXPECT_EQ(report.media_type, "Unspecified");
  EXPECT_EQ(report.advisories,
            (std::vector<std::string>{
                "This device/driver does not expose SMART reliability counters to Linux (common for USB bridges).",
                "The system reports disk health as \"Unknown\". Image the device immediately before attempting any "
                "recovery."}));
}

TEST(StorageHealthRulesTest, TrimPolicyAndItsTexts) {
  using O = std::optional<bool>;
  // The rows follow the order of the decision. No discard figure means Unknown, even with online
  // discard and the timer both on. A figure of 0 means Disabled, whatever the rest says. Otherwise
  // online discard settles it as Enabled, and only without it does the timer count, where an empty
  // timer answer leaves the policy Unknown.
  const struct {
    std::optional<std::uint64_t> discard;
    bool online;
    O timer;
    TrimPolicy want;
  } policies[] = {
      {{}, true, true, TrimPolicy::Unknown},
      {0, true, true, TrimPolicy::Disabled},  // the disk cannot discard at all
      {4096, true, {}, TrimPolicy::Enabled},
      {4096, false, true, TrimPolicy::Enabled},
      {4096, false, false, TrimPolicy::Disabled},
      {4096, false, {}, TrimPolicy::Unknown},
  };
  for (const auto& p : policies) EXPECT_EQ(trim_policy(p.discard, p.online, p.timer), p.want);

  using Row = std::pair<std::string, bool>;
  // The flag beside each text says whether TRIM is known to be at work on this very disk. So an
  // enabled policy gives true for SSD and SCM, but false for an HDD or an unspecified medium.
  // "ssd" and "hdd" in small letters show that case does not matter.
  const struct {
    TrimPolicy policy;
    const char* media;
    Row want;
  } rows[] = {
      {TrimPolicy::Unknown, "SSD", {"Unknown (requires administrator)", false}},
      {TrimPolicy::Enabled, "ssd", {"Enabled (discard active)", true}},
      {TrimPolicy::Enabled, "SCM", {"Enabled (discard active)", true}},
      {TrimPolicy::Disabled, "SSD", {"Disabled (no periodic or online discard)", false}},
      {TrimPolicy::Enabled, "hdd", {"Not applicable (rotational HDD)", false}},
      {TrimPolicy::Disabled, "HDD", {"Not applicable (rotational HDD)", false}},
      {TrimPolicy::Enabled, "Unspecified",
       {"System TRIM policy enabled; device TRIM support unknown (media type unspecified)", false}},
      {TrimPolicy::Disabled, "Unspecified", {"Disabled (no periodic or online discard)", false}},
  };
  for (const auto& r : rows) EXPECT_EQ(trim_status(r.policy, r.media), r.want) << r.media;
}

// The fake desktop with programs answered in-process.
class StorageHealthJobTest : public ::testing::Test {
 protected:
  // Sets a machine where each program answers and the fstrim timer is off; systemctl is given exit
  // code 1 along with its "disabled". Tests replace or erase single answers before they call
  // assess.
  void SetUp() override {
    system_.write_desktop_mounts();
    answer("lsblk", capture("lsblk_desktop.json"));
    answer("smartctl", capture("smartctl_nvme.json"));
    answer("systemctl", "disabled\n", 1);
    // The call is recorded before the answer is looked up, so argvs_ also holds calls to programs
    // that are not there. Only the program name picks the answer; the arguments can be checked
    // through argvs_ alone.
    env_.run = [this](const std::vector<std::string>& argv) {
      argvs_.push_back(argv);
      if (auto found = answers_.find(argv.at(0)); found != answers_.end()) return found->second;
      ProgramRun missing;
      missing.error = "No such file or directory (os error 2)";
      return missing;
    };
    env_.space = [](const std::string&) { return std::nullopt; };
    // Keeps the real /dev of the test machine out of the tests. The numbers must agree with those
    // FakeStorageSystem writes, since they are looked up in its sysfs tree: 8:1 is sda1, 254:1 is
    // dm-1, 8:16 is sdb and 253:0 is zram0.
    env_.block_device_at = [](const std::string& path) -> std::optional<dev_t> {
      if (path == "/dev/sda1") return makedev(8, 1);
      if (path == "/dev/mapper/vg0-home") return makedev(254, 1);
      if (path == "/dev/sdb") return makedev(8, 16);
      if (path == "/dev/zram0") return makedev(253, 0);
      return std::nullopt;
    };
    // Reads the member at each call, so a test can change elevated_ between two assessments.
    env_.is_elevated = [this] { return elevated_; };
  }
  // Stores a run that started and ended by itself, replacing an earlier answer for the same
  // program. Runs that hang or fail with error output are put into answers_ directly.
  void answer(const std::string& program, std::string out, int code = 0) {
    ProgramRun run;
    run.started = true;
    run.exit_code = code;
    run.stdout_text = std::move(out);
    answers_[program] = run;
  }
  CoreResult<StorageHealthReport> assess(const std::string& path) { return assess_storage_health_job(env_, path); }

  // The order of these members matters: system_ builds its tree inside temp_, and env_ takes its
  // paths from system_. Members are built in this order and destroyed in reverse, so the folder
  // outlives what relies on it.
  qrv_test::TempDir temp_;
  qrv_test::FakeStorageSystem system_{temp_.path()};
  StorageEnv env_{BlockTopology(system_.sysfs(), system_.mountinfo())};
  std::map<std::string, ProgramRun> answers_;
  std::vector<std::vector<std::string>> argvs_;
  bool elevated_ = true;
};

TEST_F(StorageHealthJobTest, APhysicalDriveNumberIsTheInventorysNumber) {
  // The small letters are on purpose: the drive form is recognised in any case, and the report
  // writes the name in capitals.
  auto report = assess("\\\\.\\physicaldrive1");
  ASSERT_TRUE(report) << report.error().message();
  // / is mounted without discard and the timer is off: the SSD keeps its deleted sectors.
  EXPECT_EQ(records::json_text(*report),
            "{\"device_id\":\"PHYSICALDRIVE1\",\"device_path\":\"/dev/nvme0n1\",\"is_ssd\":true,\"trim_enabled\":false,"
            "\"smart_status\":\"Healthy\",\"reallocated_sectors\":null,\"temperature_celsius\":41,\"power_on_hours\":2411,"
            "\"advisories\":[\"2 uncorrected read errors recorded: media degradation likely; use a single-pass "
            "read-only acquisition.\"],"
            "\"media_type\":\"SSD\",\"trim_status\":\"Disabled (no periodic or online discard)\","
            "\"friendly_name\":\"WD_BLACK SN850X 2000GB\",\"bus_type\":\"NVMe\",\"disk_number\":1,"
            "\"size_bytes\":2000398934016,\"operational_status\":\"OK\",\"wear_percent\":3,"
            "\"read_errors_uncorrected\":2,\"is_elevated\":true}");
  // The NVMe disk can discard and its mounts do not ask for it, so the timer has to decide, and it
  // is asked last. "disabled" then gives the trim_status in the text above.
  EXPECT_EQ(argvs_.back(), (std::vector<std::string>{"systemctl", "is-enabled", "fstrim.timer"}));
  EXPECT_EQ(argvs_.at(1), (std::vector<std::string>{"smartctl", "--json", "-a", "/dev/nvme0n1"}));
}

TEST_F(StorageHealthJobTest, DevicesAndPathsFindTheirWholeDisk) {
  answer("smartctl", capture("smartctl_ata_ssd.json"));
  // A LUKS partition and the LVM volume inside it both belong to the SSD; /home is mounted
  // with discard, so TRIM runs without asking the timer.
  for (const std::string path : {"/dev/sda1", " \"/dev/mapper/vg0-home\" "}) {
    // Each path is counted by itself; calls left over from the first would spoil the size check
    // below.
    argvs_.clear();
    auto report = assess(path);
    ASSERT_TRUE(report) << report.error().message();
    // The second path is stripped of its blanks and quotes, then followed down the slaves: 254:1
    // is dm-1, which lies on dm-0, which lies on sda1, a partition of sda.
    EXPECT_EQ(report->device_path, "/dev/sda");
    EXPECT_EQ(report->disk_number, 2u);
    EXPECT_EQ(report->trim_status, "Enabled (discard active)");
    EXPECT_TRUE(report->trim_enabled);
    EXPECT_EQ(report->advisories.at(0).substr(0, 16), "SSD TRIM Active:");
    EXPECT_EQ(argvs_.size(), 2u) << "lsblk and smartctl only";
  }
  // The HDD cannot discard: nothing to ask either.
  answer("smartctl", capture("smartctl_hdd.json"));
  // For sdb the tree holds discard_max_bytes 0, so the policy is Disabled, yet the text speaks of
  // the rotational disk because the medium goes before the policy.
  auto hdd = assess("/dev/sdb");
  ASSERT_TRUE(hdd);
  EXPECT_EQ(hdd->trim_status, "Not applicable (rotational HDD)");
  EXPECT_EQ(hdd->smart_status, "Unhealthy");
  EXPECT_EQ(hdd->advisories.back(),
            "117 uncorrected read errors recorded: media degradation likely; use a single-pass read-only acquisition.");

  // A file on a volume: the machine's own temporary folder is made to lie on the NVMe root
  // (its mount is the root's mount of the desktop).
  env_.probe.mount_id = [](const std::string&) -> corvane::files::Errno<std::uint64_t> { return 22; };
  answer("smartctl", capture("smartctl_nvme.json"));
  // The file is never created: a path need not exist for its disk to be found. Mount 22 leads to
  // 259:2 in mountinfo, that is nvme0n1p2, and from there to the whole disk nvme0n1.
  auto file = assess((temp_.path() / "not-made-yet.txt").string());
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(file->device_path, "/dev/nvme0n1");
  // The advisory names the partition that holds the file, while device_path names the whole disk.
  EXPECT_EQ(file->advisories.at(0),
            "Assessed the physical disk that hosts volume /dev/nvme0n1p2 (the selected path is a file on that volume).");
}

// A file on btrfs: its st_dev is an anonymous number that names no device; the disk is found
// through the file's mount and the file system's member devices.
TEST_F(StorageHealthJobTest, AFileOnBtrfsFindsTheDiskOfItsFileSystem) {
  // FakeStorageSystem::write replaces the file, so the desktop's mounts are read first and written
  // back with the new line at the end.
  std::string mounts = qrv_test::read_file(system_.mountinfo());
  mounts += "29 22 0:52 / " + (temp_.path() / "pool").string() + " rw - btrfs /dev/sdb1 rw,space_cache=v2\n";
  qrv_test::FakeStorageSystem::write(system_.mountinfo(), mounts);
  // Links sdb1 below fs/btrfs in the fake sysfs. Mount 29 carries 0:52, which has no entry in
  // dev/block, so this link and the mount's source are what can lead to sdb.
  system_.btrfs_member("1f3e5a7c-0b2d-4e6f-8a9c-1d3e5f7a9b0c", "sdb1");
  env_.probe.mount_id = [](const std::string&) -> corvane::files::Errno<std::uint64_t> { return 29; };
  answer("smartctl", capture("smartctl_hdd.json"));
  auto report = assess((temp_.path() / "pool/evidence/notes.txt").string());
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->device_path, "/dev/sdb");
  EXPECT_EQ(report->media_type, "HDD");

  // A mount whose storage cannot be read is said so, not taken for another disk.
  env_.probe.mount_id = [](const std::string&) -> corvane::files::Errno<std::uint64_t> { return 77; };
  // No line of mountinfo has the id 77. The job must fail here and not fall back on a disk found
  // some other way.
  auto unknown = assess((temp_.path() / "pool/evidence/notes.txt").string());
  ASSERT_FALSE(unknown);
  // A search from position 0 that must return 0 checks the beginning only; the rest of the message
  // is left open.
  EXPECT_EQ(unknown.error().message().rfind("I/O error: Cannot read the storage beneath ", 0), 0u)
      << unknown.error().message();
}

TEST_F(StorageHealthJobTest, FormsThatNameNoDiskHereAreRefused) {
  // The length is given because a plain C string would end at the NUL: 9 characters of
  // "/dev/sda1", the NUL and "/x" make 12.
  const std::string kNulPath("/dev/sda1\0/x", 12);
  const std::string unresolvable =
      "\" to a storage device. Use a disk or partition (/dev/sda, /dev/sda1), a path on a mounted volume, or a "
      "physical disk (\\\\.\\PhysicalDrive0).";
  // Two kinds of refusal: "Resource not found" for forms that are understood but have no physical
  // disk here, such as drive letters, a drive number too high or zram, and "Validation error" for
  // text that cannot be resolved to a device at all.
  const struct {
    std::string path;
    std::string error;
    bool runs_nothing;  // the form alone shows that no disk can answer
  } cases[] = {
      {"C:", "Resource not found: No physical disk found for \"C:\" on this system.", true},
      {"c:\\", "Resource not found: No physical disk found for \"c:\\\" on this system.", true},
      {"\\\\.\\C:", "Resource not found: No physical disk found for \"\\\\.\\C:\" on this system.", true},
      {"C:\\Users\\file.txt", "Resource not found: No physical disk found for \"C:\\Users\\file.txt\" on this system.",
       true},
      {"\\\\.\\PhysicalDrive9", "Resource not found: No physical disk found for \"\\\\.\\PhysicalDrive9\" on this system.",
       false},
      {"/dev/zram0", "Resource not found: No physical disk found for \"/dev/zram0\" on this system.", false},
      {"\\\\?\\Volume{0b9e1c37-6c6e-4bd4-9f2c-1b2a3c4d5e6f}",
       "Validation error: Cannot resolve \"\\\\?\\Volume{0b9e1c37-6c6e-4bd4-9f2c-1b2a3c4d5e6f}" + unresolvable, true},
      {"images/disk.img", "Validation error: Cannot resolve \"images/disk.img" + unresolvable, true},
      {"", "Validation error: Cannot resolve \"" + unresolvable, true},
      // Cut at the NUL by the system call, the text would name /dev/sda1.
      {kNulPath, "Validation error: Cannot resolve \"" + kNulPath + unresolvable, true},
  };
  for (const auto& c : cases) {
    argvs_.clear();
    auto report = assess(c.path);
    ASSERT_FALSE(report) << c.path;
    EXPECT_EQ(report.error().message(), c.error);
    // The other rows make no claim about which programs run.
    if (c.runs_nothing) {
      EXPECT_TRUE(argvs_.empty()) << c.path;
    }
  }
}

TEST_F(StorageHealthJobTest, SmartctlTroubleLeavesTheCountersAbsent) {
  const std::string prefix = "SMART reliability counters unavailable for this device: ";
  struct Case {
    std::optional<ProgramRun> run;  // nothing: smartctl is not installed
    std::string advisory;
  };
  // Exit code 2 with nothing on the standard output is a failure, and the error output becomes the
  // reason. Its leading blanks and line end are there to be trimmed.
  ProgramRun failing;
  failing.started = true;
  failing.exit_code = 2;
  failing.stderr_text = "  Smartctl open device: /dev/nvme0n1 failed: Permission denied\n";
  ProgramRun hanging;
  hanging.started = true;
  hanging.timed_out = true;
  // Exit code 1 alone would not be a failure, because there is output. The text goes on to the
  // parser, and the parser is what refuses it.
  ProgramRun garbage;
  garbage.started = true;
  garbage.exit_code = 1;
  garbage.stdout_text = "garbage";
  // Each text is the beginning of the expected advisory. The query's error arrives without its
  // "I/O error: " label, and what the parser adds after its colon is not fixed here.
  const Case cases[] = {
      {std::nullopt, prefix + "Failed to launch smartctl for storage query: No such file or directory (os error 2)"},
      {failing, prefix + "Storage query failed: Smartctl open device: /dev/nvme0n1 failed: Permission denied"},
      {hanging, prefix + "Storage query failed: smartctl did not finish within 30 seconds"},
      {garbage, prefix + "Could not parse smartctl output: "},
  };
  for (const auto& c : cases) {
    if (c.run) {
      answers_["smartctl"] = *c.run;
    } else {
      // Without an entry the run function in SetUp answers with its "No such file" error, as for a
      // program that is not installed.
      answers_.erase("smartctl");
    }
    auto report = assess("\\\\.\\PhysicalDrive1");
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(report->smart_status, "Unknown");
    EXPECT_EQ(report->temperature_celsius, std::nullopt);
    EXPECT_EQ(report->media_type, "SSD") << "the inventory's class stands";
    EXPECT_EQ(report->friendly_name, "WD_BLACK SN850X 2000GB");
    // The counters advisory and the one for "Unknown" health. TRIM adds none, since the timer is
    // off.
    ASSERT_EQ(report->advisories.size(), 2u);
    EXPECT_TRUE(report->advisories[0].starts_with(c.advisory)) << report->advisories[0];
    // The timeout text is known to its end, so it is compared in full, including the limit of 30
    // seconds.
    if (c.run && c.run->timed_out) {
      EXPECT_EQ(report->advisories[0], c.advisory);
    }
  }
  // Not root: the advice is to become root, whatever the reason.
  elevated_ = false;
  // smartctl still gives the garbage of the last row, so there is a parse error to report, but the
  // advice about rights takes its place.
  auto report = assess("\\\\.\\PhysicalDrive1");
  ASSERT_TRUE(report);
  EXPECT_FALSE(report->is_elevated);
  EXPECT_EQ(report->advisories.at(0).substr(0, 100),
            std::string("SMART reliability counters (temperature, power-on hours, wear, read errors) require "
                        "administrator rights. Run Corvane as root").substr(0, 100));
  // Without systemctl the policy stays unknown.
  answers_.erase("systemctl");
  // The disk can discard, no mount of it does so online, and the timer now has no answer: the
  // policy is Unknown, not Disabled.
  report = assess("\\\\.\\PhysicalDrive1");
  ASSERT_TRUE(report);
  EXPECT_EQ(report->trim_status, "Unknown (requires administrator)");
}

// The storage queries' children, through the platform's process wrapper: stand-in programs
// on a PATH of the test's own.
TEST(StorageQueryProcessTest, AbsentFailingAndHangingProgramsAreWordedNotWaitedFor) {
  qrv_test::TempDir temp;
  qrv_test::FakeStorageSystem system(temp.path());
  // The third argument is the device, after "--json" and "-a", and picks the behaviour. The sleep
  // needs its full path because PATH no longer reaches it, and exec makes it take the place of the
  // shell, so that ending the child ends the sleep and leaves no grandchild behind.
  system.program("smartctl", "case \"$3\" in\n"
                             "  /dev/ok) echo '{\"smart_status\":{\"passed\":true}}'; exit 4 ;;\n"
                             "  /dev/quiet) echo 'open failed: Permission denied' >&2; exit 2 ;;\n"
                             "  /dev/hang) exec /bin/sleep 30 ;;\n"
                             "esac");
  system.program("systemctl", "echo enabled");
  ScopedPath path(system.programs().string());
  platform::storage::StorageSources sources;
  // Shortens the limit before the environment is made from these sources; the number comes back in
  // the message "within 1 seconds".
  sources.time_limit = std::chrono::seconds(1);
  const StorageEnv env = platform::storage::system_storage_env(sources);

  auto ok = run_storage_query(env, "smartctl", smartctl_arguments("/dev/ok"));
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(*ok, "{\"smart_status\":{\"passed\":true}}\n") << "a non-zero exit with output is an answer";
  // The counterpart of the case above: a non-zero exit without output is an error, worded with the
  // trimmed error output.
  auto quiet = run_storage_query(env, "smartctl", smartctl_arguments("/dev/quiet"));
  ASSERT_FALSE(quiet);
  EXPECT_EQ(quiet.error().message(), "I/O error: Storage query failed: open failed: Permission denied");
  const auto started = std::chrono::steady_clock::now();
  auto hang = run_storage_query(env, "smartctl", smartctl_arguments("/dev/hang"));
  // The bound lies well below the 30 seconds of the sleep, so it proves that the child was not
  // waited for, and well above the limit of 1 second, so a slow machine does not fail it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  ASSERT_FALSE(hang);
  EXPECT_EQ(hang.error().message(), "I/O error: Storage query failed: smartctl did not finish within 1 seconds");
  auto absent = run_storage_query(env, "lsblk", lsblk_arguments());
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().message(),
            "I/O error: Failed to launch lsblk for storage query: No such file or directory (os error 2)");
  auto shell = run_powershell(env, "Get-PhysicalDisk | ConvertTo-Json");
  ASSERT_FALSE(shell);
  EXPECT_EQ(shell.error().message(),
            "I/O error: Failed to launch PowerShell for storage query: No such file or directory (os error 2)");
  // The script stays one argument, blanks and semicolon included.
  EXPECT_EQ(powershell_arguments("x; y"),
            (std::vector<std::string>{"powershell.exe", "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
                                      "-Command", "x; y"}));

  // run_hidden_command gives the output untrimmed, with its line end, beside a true for the run
  // that succeeded.
  EXPECT_EQ(run_hidden_command(env, "systemctl", {"is-enabled", "fstrim.timer"}),
            std::make_optional(std::make_pair(true, std::string("enabled\n"))));
  // An absent program and one that runs over the limit both give nothing, so the caller cannot
  // tell the two apart.
  EXPECT_EQ(run_hidden_command(env, "fsutil", {"behavior", "query", "DisableDeleteNotify"}), std::nullopt);
  EXPECT_EQ(run_hidden_command(env, "smartctl", {"--json", "-a", "/dev/hang"}), std::nullopt);
}

}  // namespace
}  // namespace corvane::storage
