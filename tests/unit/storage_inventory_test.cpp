// The storage inventory: disks from a fake sysfs tree with lsblk's capture, volumes from a fake
// mountinfo, the lsblk reader on its two output generations, the cache, and the inventory of
// the machine the tests run on (invariants only).
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/records/storage_records.h"
#include "core/storage/storage.h"
#include "platform/storage/system_storage.h"
#include "tests/unit/storage_fake_system.h"
#include "tests/unit/test_support.h"

namespace corvane::storage {
namespace {

// Bytes are read unchanged. A file that cannot be opened gives an empty string, not an error, so a
// missing lsblk capture first shows where its text is parsed or its facts are compared.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A StorageEnv on the fake tree whose programs are answered by `answer` (argv[0] -> run).
struct FakeEnv {
  // The callbacks capture this and look into the maps at call time, so a test can change the
  // answers after construction. The object must therefore stay where it is, which the atomic
  // member ensures by ruling out copies and moves.
  explicit FakeEnv(const qrv_test::FakeStorageSystem& system)
      : env(BlockTopology(system.sysfs(), system.mountinfo())) {
    env.run = [this](const std::vector<std::string>& argv) {
      // Counted before the lookup, so a run of a program that has no answer counts too.
      ++runs;
      // Only argv[0] selects the answer; the other arguments are not checked. An empty argv would
      // throw from at().
      if (auto found = answers.find(argv.at(0)); found != answers.end()) return found->second;
      ProgramRun missing;
      missing.error = "No such file or directory (os error 2)";
      return missing;
    };
    // A mount point without an entry yields nullopt, as if its space could not be read. The
    // expected volumes then show 0 for both total and free bytes.
    env.space = [this](const std::string& mount_point) -> std::optional<SpaceFacts> {
      if (auto found = space.find(mount_point); found != space.end()) return found->second;
      return std::nullopt;
    };
    env.block_device_at = [this](const std::string& path) -> std::optional<dev_t> {
      if (auto found = nodes.find(path); found != nodes.end()) return found->second;
      return std::nullopt;
    };
    env.is_elevated = [this] { return elevated; };
  }
  // Replaces an earlier answer for the same program. A non-zero exit_code still describes a
  // program that started, unlike the missing program in env.run, which carries an error text.
  void answer(const std::string& program, std::string stdout_text, int exit_code = 0) {
    ProgramRun run;
    run.started = true;
    run.exit_code = exit_code;
    run.stdout_text = std::move(stdout_text);
    answers[program] = run;
  }

  StorageEnv env;
  std::map<std::string, ProgramRun> answers;
  std::map<std::string, SpaceFacts> space;
  std::map<std::string, dev_t> nodes;
  bool elevated = true;
  // Atomic because the cache test calls enumerate_storage from two threads, and either of them may
  // be the one that runs lsblk.
  std::atomic<int> runs{0};
};

class StorageInventoryTest : public ::testing::Test {
 protected:
  // Runs after the members are built, so fake_ already holds its topology on the fake paths when
  // the mount table is written. Two of the five expected volumes, the vfat and the exfat one, are
  // left without space facts on purpose.
  void SetUp() override {
    system_.write_desktop_mounts();
    fake_.answer("lsblk", read_text(qrv_test::storage_fixture("lsblk_desktop.json")));
    fake_.space["/"] = {500'000'000'000, 120'000'000'000};
    fake_.space["/home"] = {900'000'000'000, 950'000'000'000};  // free above total: a racing statvfs
    fake_.space["/mnt/nas"] = {8'000'000'000'000, 1'000'000'000'000};
  }
  // The order of these three members matters: system_ builds its tree in the folder of temp_, and
  // fake_ takes its paths from system_. Destruction runs backwards, so the folder outlives both
  // users.
  qrv_test::TempDir temp_;
  qrv_test::FakeStorageSystem system_{temp_.path()};
  FakeEnv fake_{system_};
};

// The whole JSON text is compared, so field order, nulls and number formats are pinned along with
// the facts. The disk number is the position in the list and also ends the device_id: /dev/sda is
// third, hence 2 and PHYSICALDRIVE2. The loop device has no model to show and gets the name "Disk
// 0".
TEST_F(StorageInventoryTest, ListsTheRealDisksInSysfsOrderWithLsblkFacts) {
  const StorageInventory inventory = read_inventory(fake_.env);
  // loop0 (an attached image) and the four hardware disks; zram, the optical drive and the
  // dm devices are not disks of their own.
  EXPECT_EQ(records::json_text(inventory.devices()),
            "[{\"device_id\":\"PHYSICALDRIVE0\",\"path\":\"/dev/loop0\",\"friendly_name\":\"Disk 0\","
            "\"bus_type\":\"File Backed Virtual\",\"media_type\":\"Unspecified\",\"size_bytes\":67108864,"
            "\"is_removable\":false,\"is_read_only\":true,\"disk_number\":0,\"health_status\":null,"
            "\"operational_status\":null,\"partition_style\":\"MBR\",\"is_system\":false},"
            "{\"device_id\":\"PHYSICALDRIVE1\",\"path\":\"/dev/nvme0n1\",\"friendly_name\":\"WD_BLACK SN850X 2000GB\","
            "\"bus_type\":\"NVMe\",\"media_type\":\"SSD\",\"size_bytes\":2000398934016,\"is_removable\":false,"
            "\"is_read_only\":false,\"disk_number\":1,\"health_status\":null,\"operational_status\":\"OK\","
            "\"partition_style\":\"GPT\",\"is_system\":true},"
            "{\"device_id\":\"PHYSICALDRIVE2\",\"path\":\"/dev/sda\",\"friendly_name\":\"Samsung SSD 870 EVO 1TB\","
            "\"bus_type\":\"SATA\",\"media_type\":\"SSD\",\"size_bytes\":1000204886016,\"is_removable\":false,"
            "\"is_read_only\":false,\"disk_number\":2,\"health_status\":null,\"operational_status\":\"OK\","
            "\"partition_style\":\"GPT\",\"is_system\":false},"
            "{\"device_id\":\"PHYSICALDRIVE3\",\"path\":\"/dev/sdb\",\"friendly_name\":\"ST4000DM004-2CV104\","
            "\"bus_type\":\"SATA\",\"media_type\":\"HDD\",\"size_bytes\":4000787030016,\"is_removable\":false,"
            "\"is_read_only\":false,\"disk_number\":3,\"health_status\":null,\"operational_status\":\"OK\","
            "\"partition_style\":\"GPT\",\"is_system\":false},"
            "{\"device_id\":\"PHYSICALDRIVE4\",\"path\":\"/dev/sdc\",\"friendly_name\":\"WD Elements 25A2\","
            "\"bus_type\":\"USB\",\"media_type\":\"Unspecified\",\"size_bytes\":2000398934016,\"is_removable\":true,"
            "\"is_read_only\":false,\"disk_number\":4,\"health_status\":null,\"operational_status\":\"OK\","
            "\"partition_style\":\"MBR\",\"is_system\":false}]");
}

// Covers the fallbacks for volumes as well: free space of 950 GB on a total of 900 GB is cut to
// 900 GB, the logical volume is traced to disk 2, and the NFS share has neither a disk index nor a
// device path, so its identifier is built from its source.
TEST_F(StorageInventoryTest, ListsMountedVolumesOnceWithTheirDisks) {
  const StorageInventory inventory = read_inventory(fake_.env);
  // tmpfs holds no medium; the bind mount of /srv is the root volume again.
  EXPECT_EQ(records::json_text(inventory.volume_list()),
            "[{\"volume_guid\":\"0f3c9a52-8d1e-4c3b-a7f2-5e6d7c8b9a01\",\"drive_letter\":null,\"filesystem_type\":\"ext4\","
            "\"total_bytes\":500000000000,\"free_bytes\":120000000000,\"is_bitlocker_locked\":false,"
            "\"physical_drive_index\":1,\"label\":null,\"device_path\":\"/dev/nvme0n1p2\",\"drive_type\":\"Fixed\","
            "\"health_status\":null},"
            "{\"volume_guid\":\"6A1B-2C3D\",\"drive_letter\":null,\"filesystem_type\":\"vfat\",\"total_bytes\":0,"
            "\"free_bytes\":0,\"is_bitlocker_locked\":false,\"physical_drive_index\":1,\"label\":null,"
            "\"device_path\":\"/dev/nvme0n1p1\",\"drive_type\":\"Fixed\",\"health_status\":null},"
            "{\"volume_guid\":\"5d0c2b8e-31f4-4b77-9d0a-6f1e2c3b4a59\",\"drive_letter\":null,\"filesystem_type\":\"ext4\","
            "\"total_bytes\":900000000000,\"free_bytes\":900000000000,\"is_bitlocker_locked\":false,"
            "\"physical_drive_index\":2,\"label\":\"home\",\"device_path\":\"/dev/mapper/vg0-home\","
            "\"drive_type\":\"Fixed\",\"health_status\":null},"
            "{\"volume_guid\":\"5E1F-0A2B\",\"drive_letter\":null,\"filesystem_type\":\"exfat\",\"total_bytes\":0,"
            "\"free_bytes\":0,\"is_bitlocker_locked\":false,\"physical_drive_index\":4,\"label\":\"PASSPORT\","
            "\"device_path\":\"/dev/sdc1\",\"drive_type\":\"Removable\",\"health_status\":null},"
            "{\"volume_guid\":\"VOL-nas.local:/export/photos\",\"drive_letter\":null,\"filesystem_type\":\"nfs4\","
            "\"total_bytes\":8000000000000,\"free_bytes\":1000000000000,\"is_bitlocker_locked\":false,"
            "\"physical_drive_index\":null,\"label\":null,\"device_path\":null,\"drive_type\":\"Remote\","
            "\"health_status\":null}]");
  // Stops the test here on a wrong count, since the lines below index into the list. They check
  // fields that the JSON does not carry.
  ASSERT_EQ(inventory.volumes.size(), 5u);
  // The mount table writes a space in a path as the octal escape \040; the mount point must come
  // back decoded.
  EXPECT_EQ(inventory.volumes[3].mount_point, "/media/user/PASS PORT");
  EXPECT_TRUE(inventory.volumes[2].online_discard);
  EXPECT_FALSE(inventory.volumes[0].online_discard);
}

// Three ways to lose lsblk: the program is missing, its output is not JSON, or the JSON has the
// wrong shape. In each case the list keeps its five disks, and only facts such as the model name
// and the partition style drop out.
TEST_F(StorageInventoryTest, WithoutLsblkTheDisksKeepTheirSysfsFacts) {
  for (const std::string output : {"", "<html>not json</html>", "{\"blockdevices\": 3}"}) {
    // Drops the answer from SetUp or from the previous round. read_inventory is called directly
    // and must reflect the change each time, so no cache clearing is needed here.
    fake_.answers.erase("lsblk");
    // An empty output registers no answer at all, so env.run reports a missing program. The other
    // two texts come from a program that exits with 0.
    if (!output.empty()) fake_.answer("lsblk", output);
    const StorageInventory inventory = read_inventory(fake_.env);
    ASSERT_EQ(inventory.disks.size(), 5u) << output;
    const DeviceDescriptor& nvme = inventory.disks[1].descriptor;
    EXPECT_EQ(nvme.path, "/dev/nvme0n1");
    // Without a model from lsblk the name falls back to the disk number.
    EXPECT_EQ(nvme.friendly_name, "Disk 1");
    EXPECT_EQ(nvme.bus_type, "NVMe");
    // sysfs counts sectors of 512 bytes: 3907029168 * 512 = 2000398934016, the same size the test
    // with lsblk expects.
    EXPECT_EQ(nvme.size_bytes, 3907029168ull * 512);
    EXPECT_EQ(nvme.partition_style, std::nullopt);
    EXPECT_TRUE(nvme.is_system);
    EXPECT_EQ(inventory.disks[2].descriptor.bus_type, "SATA");
    EXPECT_EQ(inventory.disks[2].descriptor.media_type, "SSD");
    EXPECT_EQ(inventory.disks[3].descriptor.media_type, "HDD");
    EXPECT_EQ(inventory.disks[4].descriptor.bus_type, "USB");
    ASSERT_EQ(inventory.volumes.size(), 5u);
    // With no file system UUID from lsblk, the identifier is built from the kernel name of the
    // partition.
    EXPECT_EQ(inventory.volumes[0].descriptor.volume_guid, "VOL-nvme0n1p2");
    EXPECT_EQ(inventory.volumes[2].descriptor.physical_drive_index, 2u) << "LVM in LUKS, through sysfs's slaves";
  }
}

// Uses enumerate_storage, which goes through the shared cache, so the cache is cleared on both
// sides: before, so that no earlier result is served, and after, so that these empty lists do not
// reach another test.
TEST(StorageInventoryEmptyTest, NothingToEnumerateIsAnEmptyListNotAMadeUpDisk) {
  qrv_test::TempDir temp;
  // Neither path is created in the temporary folder, so both the sysfs tree and the mount table
  // are absent rather than empty.
  StorageEnv env(BlockTopology(temp.path() / "no-sys", temp.path() / "no-mountinfo"));
  env.run = [](const std::vector<std::string>&) { return ProgramRun{}; };
  env.space = [](const std::string&) { return std::nullopt; };
  env.block_device_at = [](const std::string&) { return std::nullopt; };
  env.is_elevated = [] { return false; };
  clear_inventory_cache_for_tests();
  const auto [devices, volumes] = enumerate_storage(env);
  EXPECT_TRUE(devices.empty());
  EXPECT_TRUE(volumes.empty());
  clear_inventory_cache_for_tests();
}

// The parser returns either the nodes or an error. The first part walks a nested capture, the
// second feeds older text forms with faulty values, and the last checks that other text is
// refused.
TEST(LsblkParserTest, ReadsBothOutputGenerationsAndRefusesOtherText) {
  auto desktop = parse_lsblk_json(read_text(qrv_test::storage_fixture("lsblk_desktop.json")));
  ASSERT_TRUE(desktop) << desktop.error();
  // Seven top-level nodes, while the inventory lists five disks: the parser keeps every node, and
  // the choice of what counts as a disk is made later.
  ASSERT_EQ(desktop->size(), 7u);
  const LsblkNode& ssd = (*desktop)[1];
  EXPECT_EQ(ssd.kname, "sda");
  EXPECT_EQ(ssd.device, makedev(8, 0));
  // The field is optional, so this demands a known false; an unknown value would fail the
  // comparison.
  EXPECT_EQ(ssd.rotational, false);
  // Each level is checked before it is indexed. The chain goes from the disk through its partition
  // and the LUKS mapping to the volume labelled home.
  ASSERT_EQ(ssd.children.size(), 1u);
  ASSERT_EQ(ssd.children[0].children.size(), 1u);
  const LsblkNode& luks = ssd.children[0].children[0];
  EXPECT_EQ(luks.kname, "dm-0");
  EXPECT_EQ(luks.path, "/dev/mapper/luks-b1f0c0de-7e57-4a1e-9c55-d15c0de0a001");
  EXPECT_EQ(luks.children.at(0).label, "home");

  // util-linux 2.33 writes flags as "0"/"1" and numbers as text; blank texts mean nothing.
  auto older = parse_lsblk_json(
      R"({"blockdevices": [{"name": "sdb", "maj:min": "8:16", "type": "disk", "size": "4000787030016",
          "model": "ST4000DM004-2CV1  ", "tran": "sata", "rota": "1", "rm": "0", "ro": "1", "pttype": "",
          "children": [{"name": "sdb1", "kname": "sdb1", "size": "-5", "rota": "yes"}]}]})");
  ASSERT_TRUE(older) << older.error();
  const LsblkNode& hdd = older->at(0);
  EXPECT_EQ(hdd.kname, "sdb") << "kname falls back to the name";
  // The size arrives as text here and must still become a number. The child's "-5" is no valid
  // size and becomes 0 instead of wrapping round to a huge unsigned value.
  EXPECT_EQ(hdd.size, 4000787030016u);
  EXPECT_EQ(hdd.model, "ST4000DM004-2CV1");
  EXPECT_EQ(hdd.rotational, true);
  EXPECT_EQ(hdd.removable, false);
  EXPECT_TRUE(hdd.read_only);
  EXPECT_EQ(hdd.partition_table, std::nullopt);
  EXPECT_EQ(hdd.children.at(0).size, 0u);
  // "yes" is neither of the two known flag forms, so the answer stays unknown instead of being
  // guessed as true.
  EXPECT_EQ(hdd.children.at(0).rotational, std::nullopt);

  EXPECT_FALSE(parse_lsblk_json(""));
  EXPECT_FALSE(parse_lsblk_json("lsblk: unknown column: STATE"));
  // Valid JSON is not enough: the top level must be an object that holds the device list.
  EXPECT_FALSE(parse_lsblk_json("[]"));
}

// Two overlapping calls must share one enumeration, a later call must still get the cached lists,
// and clearing the cache must force a new run.
TEST_F(StorageInventoryTest, TheCacheServesBackToBackCallsWithOneEnumeration) {
  clear_inventory_cache_for_tests();
  // The lsblk run takes a while, so the second caller arrives while the first enumerates.
  auto slow = fake_.env.run;
  // The wrapper calls the copy in slow, because calling fake_.env.run from here would call itself.
  // The copy still points at fake_, so runs and answers keep working. It is captured by reference
  // and must outlive the calls.
  fake_.env.run = [&slow](const std::vector<std::string>& argv) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return slow(argv);
  };
  // Each thread writes only its own result, and both are read after the joins, so the results need
  // no lock.
  std::pair<std::vector<DeviceDescriptor>, std::vector<VolumeDescriptor>> first, second;
  std::thread a([&] { first = enumerate_storage(fake_.env); });
  std::thread b([&] { second = enumerate_storage(fake_.env); });
  a.join();
  b.join();
  // Whichever thread comes first does the run; the other must wait for it or take its result. A
  // count of 2 would mean that both enumerated.
  EXPECT_EQ(fake_.runs.load(), 1);
  EXPECT_EQ(records::json_text(first.first), records::json_text(second.first));
  EXPECT_EQ(first.second.size(), 5u);

  // A disk that goes away within 4 seconds is still served from the cache; a fresh
  // enumeration sees the change.
  fake_.answers.erase("lsblk");
  // The answer is gone by now, so the full model name can only come from the cache. The unchanged
  // run count below confirms it.
  EXPECT_EQ(enumerate_storage(fake_.env).first.at(1).friendly_name, "WD_BLACK SN850X 2000GB");
  EXPECT_EQ(fake_.runs.load(), 1);
  clear_inventory_cache_for_tests();
  EXPECT_EQ(enumerate_storage(fake_.env).first.at(1).friendly_name, "Disk 1");
  // The second run is counted although it finds no program, because the counter goes up before the
  // lookup.
  EXPECT_EQ(fake_.runs.load(), 2);
  // Leaves no lists of the fake machine behind for a later caller in the same process.
  clear_inventory_cache_for_tests();
}

// Runs against the real system, whose disks are not known beforehand, so it checks only rules that
// hold on any machine. With no disks or volumes the loops simply do nothing.
TEST(StorageInventoryMachineTest, TheMachinesInventoryInventsNothing) {
  const StorageInventory inventory = read_inventory(platform::storage::system_storage_env());
  for (std::size_t at = 0; at < inventory.disks.size(); ++at) {
    const InventoryDisk& disk = inventory.disks[at];
    const DeviceDescriptor& d = disk.descriptor;
    SCOPED_TRACE(d.path);
    // The disk number must equal the position, because volumes refer to their disk by this index.
    EXPECT_EQ(d.disk_number, at);
    EXPECT_GT(d.size_bytes, 0u);
    EXPECT_EQ(d.health_status, std::nullopt) << "nobody measured it";
    EXPECT_TRUE(std::filesystem::exists("/sys/block/" + disk.kernel_name));
    if (at > 0) {
      // Strictly ascending names prove both the order and the absence of duplicates. The
      // comparison is by text, so sdaa comes before sdb.
      EXPECT_LT(inventory.disks[at - 1].kernel_name, disk.kernel_name);
    }
    struct stat st {};
    // A container may show a disk in sysfs without its node in /dev, so a failed stat is skipped.
    // If the path exists, it must be a block device.
    if (::stat(d.path.c_str(), &st) == 0) {
      EXPECT_TRUE(S_ISBLK(st.st_mode));
    }
  }
  for (const InventoryVolume& volume : inventory.volumes) {
    const VolumeDescriptor& v = volume.descriptor;
    SCOPED_TRACE(volume.mount_point);
    // Also holds for a volume whose space could not be read, where both numbers are 0.
    EXPECT_LE(v.free_bytes, v.total_bytes);
    EXPECT_EQ(v.drive_letter, std::nullopt);
    EXPECT_EQ(v.health_status, std::nullopt);
    // A volume without a local disk, such as a network share, has no index. An index that is given
    // must point into the disk list.
    if (v.physical_drive_index) {
      EXPECT_LT(*v.physical_drive_index, inventory.disks.size());
    }
  }
}

}  // namespace
}  // namespace corvane::storage
