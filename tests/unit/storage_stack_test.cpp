// The storage resolver and the guard of acquisition and carved-file extraction built on it:
// first on a recorded machine (the desktop sysfs of storage_fake_system.h with a btrfs over
// two disks, an md mirror, a partitioned loop image holding a second image, an overlay, and
// links that cannot be read), then for real on loop devices: an image with partitions, one of
// them mounted, and a btrfs over two loop devices with a subvolume.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/recovery/acquisition.h"
#include "core/recovery/carver.h"
#include "core/storage/storage.h"
#include "core/storage/storage_stack.h"
#include "tests/helpers/test_mount.h"
#include "tests/unit/disk_image_fixture.h"
#include "tests/unit/storage_fake_system.h"
#include "tests/unit/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace storage = corvane::storage;
namespace recovery = corvane::recovery;
namespace files = corvane::files;
using Names = std::vector<std::string>;

std::string number_text(dev_t device) { return fmt::format("{}:{}", major(device), minor(device)); }

Names numbers(const std::vector<dev_t>& devices) {
  Names out;
  for (dev_t device : devices) out.push_back(number_text(device));
  std::sort(out.begin(), out.end());
  return out;
}

Names backing_paths(const storage::StorageStack& stack) {
  Names out;
  for (const auto& file : stack.backing_files) out.push_back(file.path);
  std::sort(out.begin(), out.end());
  return out;
}

// The recorded machine: the desktop's disks and a few more, its mount table, and the answers
// statx, stat and the ioctls would give there.
class RecordedMachine {
 public:
  RecordedMachine() {
    system_.add_disk("sdd", "devices/pci0000:00/ata4/host3/target3:0:0/3:0:0:0/block/sdd", "8:48");
    system_.add_partition("sdd", "sdd1", "8:49");
    system_.add_disk("sde", "devices/pci0000:00/ata5/host4/target4:0:0/4:0:0:0/block/sde", "8:64");
    system_.add_partition("sde", "sde1", "8:65");
    system_.add_disk("md0", "devices/virtual/block/md0", "9:0");
    system_.add_slave("md0", "sdd1");
    system_.add_slave("md0", "sde1");
    system_.add_disk("sdf", "devices/pci0000:00/ata6/host5/target5:0:0/5:0:0:0/block/sdf", "8:80");
    system_.btrfs_member(kPool, "sdb1");
    system_.btrfs_member(kPool, "sdf");
    // loop0 (with loop0p1) reads an evidence image on /srv; loop1 reads an image inside it.
    system_.backing_file("loop0", "/srv/images/evidence.img");
    system_.add_disk("loop1", "devices/virtual/block/loop1", "7:1");
    system_.backing_file("loop1", "/mnt/evidence/inner.img");
    // Links that cannot be read.
    system_.add_disk("dm-2", "devices/virtual/block/dm-2", "254:2");
    fs::create_directories(system_.folder("dm-2") / "slaves");
    fs::create_symlink("../../sdx", system_.folder("dm-2") / "slaves/sdx");
    system_.add_disk("loop2", "devices/virtual/block/loop2", "7:2");  // attached to nothing
    system_.add_disk("loop3", "devices/virtual/block/loop3", "7:3");
    system_.backing_file("loop3", "/srv/old.img (deleted)");
    system_.add_disk("loop4", "devices/virtual/block/loop4", "7:4");
    system_.backing_file("loop4", "/srv/images/evidence.img");
    system_.write(system_.mountinfo(),
                  "22 1 259:2 / / rw - ext4 /dev/nvme0n1p2 rw\n"
                  "30 22 254:1 / /home rw - ext4 /dev/mapper/vg0-home rw\n"
                  "31 22 0:52 / /mnt/pool rw - btrfs /dev/sdb1 rw,space_cache=v2\n"
                  "32 22 8:33 / /srv rw - ext4 /dev/sdc1 rw\n"
                  "33 22 259:4 / /mnt/evidence rw - ext4 /dev/loop0p1 rw\n"
                  "34 22 7:1 / /mnt/inner rw - ext4 /dev/loop1 rw\n"
                  "35 22 9:0 / /raid rw - xfs /dev/md0 rw\n"
                  "36 22 0:53 / /var/lib/box rw - overlay overlay rw,lowerdir=/usr,upperdir=/raid/box\\054upper,"
                  "workdir=/raid/work\n"
                  "37 22 0:23 / /run rw - tmpfs tmpfs rw\n"
                  "38 22 0:54 / /tank rw - zfs tank/data rw\n"
                  "39 22 0:55 / /mnt/gone rw - btrfs /dev/sdz rw\n"
                  "40 22 8:99 / /mnt/lost rw - ext4 /dev/sdq1 rw\n"
                  "41 22 254:2 / /mnt/broken rw - ext4 /dev/dm-2 rw\n"
                  "42 22 7:2 / /mnt/l2 rw - ext4 /dev/loop2 rw\n"
                  "43 22 7:3 / /mnt/l3 rw - ext4 /dev/loop3 rw\n"
                  "44 22 7:4 / /mnt/l4 rw - ext4 /dev/loop4 rw\n"
                  "45 22 0:56 / /var/lib/other rw - overlay overlay rw,lowerdir=/usr,upperdir=/invisible/upper\n");
    files_["/srv/images/evidence.img"] = {makedev(8, 33), 12};
    files_["/mnt/evidence/inner.img"] = {makedev(259, 4), 13};
    files_["/mnt/evidence/case/notes.txt"] = {makedev(259, 4), 14};
    nodes_["/dev/sdb1"] = makedev(8, 17);
    loops_["loop4"] = {makedev(8, 33), 99};  // the device reads another file than the name now holds
  }

  storage::StorageProbe probe(bool btrfs_ioctl = false) const {
    storage::StorageProbe probe;
    const auto mounts = storage::read_mountinfo(system_.mountinfo());
    probe.mount_id = [mounts](const std::string& path) -> files::Errno<std::uint64_t> {
      if (path.starts_with("/invisible")) return std::unexpected(ENOENT);
      if (path.starts_with("/ghost")) return 99;  // a mount the table does not list
      const storage::MountEntry* best = nullptr;
      for (const auto& mount : mounts) {
        const std::string& at = mount.mount_point;
        const bool below = at == "/" || path == at || path.starts_with(at + "/");
        if (below && (!best || at.size() > best->mount_point.size())) best = &mount;
      }
      return best->mount_id;
    };
    probe.identity = [files = files_](const std::string& path) -> files::Errno<files::FileIdentity> {
      auto found = files.find(path);
      if (found == files.end()) return std::unexpected(ENOENT);
      return found->second;
    };
    probe.block_device_node = [nodes = nodes_](const std::string& path) -> files::Errno<dev_t> {
      auto found = nodes.find(path);
      if (found == nodes.end()) return std::unexpected(ENOENT);
      return found->second;
    };
    probe.btrfs_fsid = [btrfs_ioctl](const std::string& path) -> std::optional<std::string> {
      if (btrfs_ioctl && path.starts_with("/mnt/pool")) return std::string(kPool);
      return std::nullopt;
    };
    probe.loop_backing = [loops = loops_](const std::string& name,
                                          dev_t) -> std::optional<files::Errno<files::FileIdentity>> {
      auto found = loops.find(name);
      if (found == loops.end()) return std::nullopt;
      return files::Errno<files::FileIdentity>(found->second);
    };
    return probe;
  }
  storage::StorageResolver resolver(bool btrfs_ioctl = false) const {
    return storage::StorageResolver(storage::BlockTopology(system_.sysfs(), system_.mountinfo()), probe(btrfs_ioctl));
  }

  static constexpr const char* kPool = "6c1af0e2-7b3d-4d8e-9a51-2f0c3e4b5a61";

 private:
  qrv_test::TempDir temp_;
  qrv_test::FakeStorageSystem system_{temp_.path()};
  std::map<std::string, files::FileIdentity> files_;
  std::map<std::string, dev_t> nodes_;
  std::map<std::string, files::FileIdentity> loops_;
};

TEST(StorageResolverRecorded, FollowsEveryKindOfStackDownToWholeDisksAndBackingFiles) {
  RecordedMachine machine;
  const struct {
    std::string path;
    Names devices, disks, backing, below, disks_below;
  } cases[] = {
      {"/etc/fstab", {"259:0", "259:2"}, {"nvme0n1"}, {}, {}, {}},
      // LVM in LUKS on a partition.
      {"/home/user/x.raw", {"254:0", "254:1", "8:0", "8:1"}, {"sda"}, {}, {}, {}},
      // btrfs over sdb1 and the whole of sdf: the mount table names sdb1 alone.
      {"/mnt/pool/sub/x.raw", {"8:16", "8:17", "8:80"}, {"sdb", "sdf"}, {}, {}, {}},
      // md mirror.
      {"/raid/out", {"8:48", "8:49", "8:64", "8:65", "9:0"}, {"sdd", "sde"}, {}, {}, {}},
      // A partition of a loop image: the image, and the disk the image lives on below it.
      {"/mnt/evidence/case/out", {"259:4", "7:0"}, {"loop0"}, {"/srv/images/evidence.img"}, {"8:32", "8:33"},
       {"sdc"}},
      // An image inside that image: both images, and everything below the outer one.
      {"/mnt/inner/x", {"7:1"}, {"loop1"}, {"/mnt/evidence/inner.img", "/srv/images/evidence.img"},
       {"259:4", "7:0", "8:32", "8:33"}, {"loop0", "sdc"}},
      // An overlay writes into its upper folder only (a comma escaped in the option).
      {"/var/lib/box/etc/x", {"8:48", "8:49", "8:64", "8:65", "9:0"}, {"sdd", "sde"}, {}, {}, {}},
      {"/run/user/x", {}, {}, {}, {}, {}},
  };
  for (const bool btrfs_ioctl : {false, true}) {
    const auto resolver = machine.resolver(btrfs_ioctl);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.path + (btrfs_ioctl ? " (btrfs fsid asked of the file system)" : ""));
      auto stack = resolver.of_path(c.path);
      ASSERT_TRUE(stack) << stack.error().message();
      EXPECT_EQ(numbers(stack->devices), c.devices);
      EXPECT_EQ(stack->whole_disks, c.disks);
      EXPECT_EQ(backing_paths(*stack), c.backing);
      EXPECT_EQ(numbers(stack->devices_below_files), c.below);
      EXPECT_EQ(stack->whole_disks_below_files, c.disks_below);
    }
  }
  // A device source: a partition's disk, a loop partition's image.
  const auto resolver = machine.resolver();
  auto partition = resolver.of_device(makedev(8, 49));
  ASSERT_TRUE(partition);
  EXPECT_EQ(partition->whole_disks, Names{"sdd"});
  auto loop_partition = resolver.of_device(makedev(259, 4));
  ASSERT_TRUE(loop_partition);
  EXPECT_EQ(loop_partition->whole_disks, Names{"loop0"});
  EXPECT_EQ(backing_paths(*loop_partition), Names{"/srv/images/evidence.img"});
}

TEST(StorageResolverRecorded, ALinkThatCannotBeReadIsAnErrorNeverAShorterSet) {
  RecordedMachine machine;
  const auto resolver = machine.resolver();
  const struct {
    std::string path;
    std::string names;  // a piece of the error's text
  } cases[] = {
      {"/ghost/x", "its mount 99 is not listed in"},
      {"/mnt/broken/x", "dm-2: "},
      {"/mnt/l2/x", "loop2: it names no backing file"},
      {"/mnt/l3/x", "loop3: its backing file /srv/old.img (deleted)"},
      {"/mnt/l4/x", "loop4: its backing file /srv/images/evidence.img is another file now"},
      {"/tank/x", "the zfs file system at /tank: its storage cannot be told"},
      {"/mnt/gone/x", "the btrfs file system at /mnt/gone: its device /dev/sdz is unknown"},
      {"/mnt/lost/x", "the ext4 file system at /mnt/lost: /dev/sdq1: No such file or directory"},
      {"/var/lib/other/x", "its upper folder /invisible/upper is not visible here"},
  };
  for (const auto& c : cases) {
    auto stack = resolver.of_path(c.path);
    ASSERT_FALSE(stack) << c.path;
    EXPECT_NE(stack.error().message().find(c.names), std::string::npos) << c.path << ": " << stack.error().message();
    EXPECT_EQ(stack.error().message().rfind("I/O error: Cannot read the storage beneath ", 0), 0u)
        << stack.error().message();
  }
}

// A source as open_source_read_only would give it, without a descriptor (the recorded machine
// has no such files).
storage::OpenedSource recorded_source(const std::string& path, std::optional<dev_t> device) {
  storage::OpenedSource source;
  source.path = path;
  source.is_raw_device = device.has_value();
  source.device = device.value_or(0);
  return source;
}

TEST(StorageGuardRecorded, ADestinationMayNotReachStorageThatHoldsTheSource) {
  RecordedMachine machine;
  const auto resolver = machine.resolver();
  enum Answer { Allowed, Refused, CannotTell };
  const struct {
    std::string source;
    std::optional<dev_t> device;  // a block device source; none for an image file
    std::string destination;
    Answer answer;
  } cases[] = {
      // The image attached as loop0, its partition mounted at /mnt/evidence.
      {"/srv/images/evidence.img", std::nullopt, "/mnt/evidence/case/copy.raw", Refused},
      {"/dev/loop0", makedev(7, 0), "/mnt/evidence/case/copy.raw", Refused},
      {"/dev/loop0p1", makedev(259, 4), "/mnt/inner/out", Refused},
      // Beside the image on its own file system: other blocks of that disk.
      {"/srv/images/evidence.img", std::nullopt, "/srv/copies/copy.raw", Allowed},
      {"/dev/loop0", makedev(7, 0), "/srv/copies/copy.raw", Allowed},
      // Truncating the image itself, under another name than the source's.
      {"/dev/loop0", makedev(7, 0), "/srv/images/evidence.img", Refused},
      // A file inside a mounted image: that image holds it.
      {"/mnt/evidence/inner.img", std::nullopt, "/mnt/inner/out", Refused},
      {"/mnt/evidence/case/notes.txt", std::nullopt, "/mnt/inner/out", Refused},
      // The disk below the image holds its bytes too.
      {"/dev/sdc", makedev(8, 32), "/mnt/evidence/case/out", Refused},
      // btrfs: the member the mount table does not name.
      {"/dev/sdf", makedev(8, 80), "/mnt/pool/sub/out", Refused},
      {"/dev/sdb", makedev(8, 16), "/mnt/pool/out", Refused},
      // dm over a partition, md over partitions, an overlay's upper folder.
      {"/dev/sda", makedev(8, 0), "/home/user/out", Refused},
      {"/dev/sde", makedev(8, 64), "/raid/out", Refused},
      {"/dev/sdd1", makedev(8, 49), "/var/lib/box/out", Refused},
      // Other disks, memory.
      {"/dev/sda", makedev(8, 0), "/mnt/pool/out", Allowed},
      {"/dev/nvme0n1", makedev(259, 0), "/run/out", Allowed},
      {"/dev/sdd", makedev(8, 48), "/home/out", Allowed},
      // Either side unreadable.
      {"/dev/sda", makedev(8, 0), "/tank/out", CannotTell},
      {"/dev/loop4", makedev(7, 4), "/srv/out", CannotTell},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source + " -> " + c.destination);
    auto answer = recovery::refuse_destination_on_source_storage(recorded_source(c.source, c.device), c.destination,
                                                                 c.source, c.destination, resolver);
    switch (c.answer) {
      case Allowed:
        EXPECT_TRUE(answer) << answer.error().message();
        break;
      case Refused:
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().message(), "Recovery source and destination cannot be the same physical device: source=" +
                                                c.source + ", dest=" + c.destination);
        break;
      case CannotTell:
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().message().rfind("Security validation failed: Cannot tell whether " + c.destination +
                                                     " lies on the storage that holds " + c.source + ": Cannot read",
                                                 0),
                  0u)
            << answer.error().message();
        break;
    }
  }
}

// ---------------------------------------------------------------------------------------
// On this machine, where loop devices, ext4 and btrfs can be made (root).

recovery::RecoveryCandidate one_candidate() {
  recovery::RecoveryCandidate candidate;
  candidate.offset_bytes = 0;
  candidate.length_bytes = 4096;
  candidate.predicted_filename = "carved_00000000.bin";
  return candidate;
}

TEST(StorageGuardOnLoopDevices, AnImageWhosePartitionIsMountedIsNeverWrittenThroughThatMount) {
  qrv_test::TempDir dir;
  const fs::path image = dir / "evidence.img";
  qrv_test::make_sparse_image(image, 64ull << 20);
  const auto table = qrv_test::run_tool({"sfdisk", "-q", image.string()},
                                        "label: dos\nstart=2048, size=61440, type=83\nstart=63488, type=83\n");
  if (!table.ok) GTEST_SKIP() << "sfdisk cannot partition an image here: " << table.output;
  const qrv_test::TestLoopDevice loop(image, /*scan_partitions=*/true);
  if (!loop.ok()) GTEST_SKIP() << "no loop device can be made here: " << loop.why();
  // A kernel without the DOS partition parser leaves the table unread: partx adds the
  // partitions from user space.
  if (!fs::exists("/sys/block/" + loop.name() + "/" + loop.name() + "p1")) {
    const auto added = qrv_test::run_tool({"partx", "-a", loop.device()});
    if (!added.ok) GTEST_SKIP() << "the partitions of " << loop.device() << " cannot be added: " << added.output;
  }
  const std::string first = loop.partition(1);
  const std::string second = loop.partition(2);
  ASSERT_FALSE(first.empty() || second.empty()) << "the kernel made no partition nodes for " << loop.device();
  const auto made = qrv_test::run_tool({"mkfs.ext4", "-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0", first});
  if (!made.ok) GTEST_SKIP() << "mkfs.ext4 failed: " << made.output;
  const fs::path mount_point = dir / "mnt";
  const qrv_test::TestMount mounted(first.c_str(), mount_point, "ext4", 0, nullptr);
  if (!mounted.ok()) GTEST_SKIP() << "ext4 on " << first << " cannot be mounted here";

  const storage::StorageResolver resolver;
  auto stack = resolver.of_path((mount_point / "case/copy.raw").string());
  ASSERT_TRUE(stack) << stack.error().message();
  EXPECT_EQ(stack->whole_disks, Names{loop.name()});
  ASSERT_EQ(stack->backing_files.size(), 1u);
  EXPECT_EQ(stack->backing_files[0].identity, files::identity_of(image.string()));
  auto here = resolver.of_path(dir.path().string());
  ASSERT_TRUE(here) << here.error().message();
  EXPECT_EQ(stack->whole_disks_below_files, here->whole_disks);

  const std::string copy = (mount_point / "copy.raw").string();
  const std::string refusal = "Recovery source and destination cannot be the same physical device: source=";
  // The image file itself, and each of its partitions as a device.
  for (const std::string& source : {image.string(), second, loop.device()}) {
    auto acquired = recovery::acquire_disk_image_job({source, copy, 1 << 20, true});
    ASSERT_FALSE(acquired) << source;
    EXPECT_EQ(acquired.error().message(), refusal + source + ", dest=" + copy);
  }
  auto extracted = recovery::extract_carved_job({image.string(), (mount_point / "carved").string(), {one_candidate()}});
  ASSERT_FALSE(extracted);
  EXPECT_EQ(extracted.error().message(), refusal + image.string() + ", dest=" + (mount_point / "carved").string());
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_FALSE(fs::exists(recovery::checkpoint_path_for(copy)));
  EXPECT_FALSE(fs::exists(mount_point / "carved"));
}

TEST(StorageGuardOnLoopDevices, ABtrfsOverTwoDevicesIsFoundWholeFromAnySubvolume) {
  if (!qrv_test::find_tool("mkfs.btrfs") || !qrv_test::find_tool("btrfs")) {
    GTEST_SKIP() << "btrfs-progs is not installed (scripts/setup installs it)";
  }
  qrv_test::TempDir dir;
  const fs::path one = dir / "one.img";
  const fs::path two = dir / "two.img";
  qrv_test::make_sparse_image(one, 256ull << 20);
  qrv_test::make_sparse_image(two, 256ull << 20);
  const qrv_test::TestLoopDevice first(one);
  const qrv_test::TestLoopDevice second(two);
  if (!first.ok() || !second.ok()) GTEST_SKIP() << "no loop devices can be made here: " << first.why() << second.why();
  const auto made =
      qrv_test::run_tool({"mkfs.btrfs", "-q", "-f", "-d", "single", "-m", "single", first.device(), second.device()});
  if (!made.ok) GTEST_SKIP() << "mkfs.btrfs failed: " << made.output;
  const fs::path pool = dir / "pool";
  const std::string members = "device=" + first.device() + ",device=" + second.device();
  const qrv_test::TestMount mounted(first.device().c_str(), pool, "btrfs", 0, members.c_str());
  if (!mounted.ok()) GTEST_SKIP() << "btrfs on " << first.device() << " cannot be mounted here";
  const auto subvolume = qrv_test::run_tool({"btrfs", "-q", "subvolume", "create", (pool / "sub").string()});
  ASSERT_TRUE(subvolume.ok) << subvolume.output;
  qrv_test::write_file(pool / "sub/note.txt", "note");
  struct stat note {};
  ASSERT_EQ(::stat((pool / "sub/note.txt").c_str(), &note), 0);
  ASSERT_EQ(major(note.st_dev), 0u) << "a btrfs subvolume's files carry an anonymous device number";

  Names both{first.name(), second.name()};
  std::sort(both.begin(), both.end());
  const storage::StorageResolver resolver;
  auto stack = resolver.of_path((pool / "sub/note.txt").string());
  ASSERT_TRUE(stack) << stack.error().message();
  EXPECT_EQ(stack->whole_disks, both);
  // The name the health assessment and the media detection of secure deletion go by.
  EXPECT_EQ(storage::BlockTopology().whole_disks_of_path(pool / "sub/note.txt"), both);

  const std::string refusal = "Recovery source and destination cannot be the same physical device: source=";
  for (const std::string& destination : {(pool / "sub/x.raw").string(), (pool / "x.raw").string()}) {
    // The device the mount table does not name, and the one it does.
    for (const std::string& source : {second.device(), first.device()}) {
      auto acquired = recovery::acquire_disk_image_job({source, destination, 1 << 20, false});
      ASSERT_FALSE(acquired) << source << " -> " << destination;
      EXPECT_EQ(acquired.error().message(), refusal + source + ", dest=" + destination);
      EXPECT_FALSE(fs::exists(destination));
    }
  }
  const std::string carved = (pool / "sub/carved").string();
  auto extracted = recovery::extract_carved_job({second.device(), carved, {one_candidate()}});
  ASSERT_FALSE(extracted);
  EXPECT_EQ(extracted.error().message(), refusal + second.device() + ", dest=" + carved);
  EXPECT_FALSE(fs::exists(carved));

  // Storage health: the subvolume's file lies on the pool's disks.
  storage::StorageEnv env{storage::BlockTopology()};
  env.run = [](const std::vector<std::string>&) { return storage::ProgramRun{}; };  // no outside programs
  env.space = [](const std::string&) { return std::optional<storage::SpaceFacts>(); };
  env.block_device_at = [](const std::string& path) -> std::optional<dev_t> {
    struct stat facts {};
    if (::stat(path.c_str(), &facts) != 0 || !S_ISBLK(facts.st_mode)) return std::nullopt;
    return facts.st_rdev;
  };
  env.is_elevated = [] { return true; };
  auto health = storage::assess_storage_health_job(env, (pool / "sub/note.txt").string());
  ASSERT_TRUE(health) << health.error().message();
  EXPECT_TRUE(health->device_path == first.device() || health->device_path == second.device()) << health->device_path;
}

}  // namespace
