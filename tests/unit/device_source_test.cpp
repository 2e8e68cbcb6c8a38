// Device path forms, the read-only evidence opener and the disk topology behind a path.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "core/storage/block_topology.h"
#include "core/storage/device_source.h"

namespace corvane::storage {
namespace {
namespace fs = std::filesystem;

// Owns one new directory for a test. The destructor deletes the whole tree, so files, FIFOs and
// device nodes made below path() need no cleanup of their own; anything placed elsewhere does.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "qrv-devsrc-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, which is why pattern is a writable string
    // and not a const one.
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    // With the error_code overload a failed removal is ignored; an exception leaving a destructor
    // would end the whole test program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write_file(const fs::path& path, const std::string& text) {
  // An ofstream does not make missing folders, so the parents come first. This lets FakeSysfs name
  // deep paths directly.
  fs::create_directories(path.parent_path());
  // The temporary stream is closed at the end of this statement, so the bytes are in the file
  // before the caller uses it.
  std::ofstream(path, std::ios::binary) << text;
}

TEST(DevicePathTest, NormalizesDriveLettersAndDevicePaths) {
  // Blanks and quotes around the input go, drive forms become \\.\X: with an upper-case letter,
  // and PhysicalDrive gets its fixed spelling only when nothing but digits follows, so
  // physicaldrive2x stays as typed. Leading zeros survive: 01 does not become 1. An ordinary file
  // path keeps even its trailing slash.
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {"  \"e:\"  ", "\\\\.\\E:"},
      {"E:\\", "\\\\.\\E:"},
      {"e:/", "\\\\.\\E:"},
      {"\\\\.\\e:\\\\", "\\\\.\\E:"},
      {"\\\\.\\PHYSICALDRIVE01\\", "\\\\.\\PhysicalDrive01"},
      {"\\\\.\\PhysicalDrive", "\\\\.\\PhysicalDrive"},
      {"\\\\.\\physicaldrive2x", "\\\\.\\physicaldrive2x"},
      {"E:\\images\\disk.img", "E:\\images\\disk.img"},
      {"\"\"\"", ""},
      {"  /dev/sdb  ", "/dev/sdb"},
      {"/home/user/evidence/disk.img/", "/home/user/evidence/disk.img/"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_device_path(c.input), c.expected) << c.input;
}

TEST(DevicePathTest, TellsRawDevicePathsAndDiskNumbers) {
  EXPECT_TRUE(is_raw_device_path("\\\\.\\C:"));
  EXPECT_TRUE(is_raw_device_path("\\\\?\\Volume{0b1c2d3e-0000-0000-0000-100000000000}"));
  // With the trailing backslash a volume name means the root folder of its file system, not the
  // volume device.
  EXPECT_FALSE(is_raw_device_path("\\\\?\\Volume{0b1c2d3e-0000-0000-0000-100000000000}\\"));
  EXPECT_TRUE(is_raw_device_path("/dev/sda"));
  // The /dev/ prefix is recognized in upper case too, although Linux itself tells the two
  // spellings apart.
  EXPECT_TRUE(is_raw_device_path("/DEV/sda"));
  EXPECT_FALSE(is_raw_device_path("C:\\disk.img"));
  EXPECT_TRUE(is_raw_device_path("\\\\.\\"));
  // A bare drive letter is not raw yet. It counts only in the \\.\C: form that
  // normalize_device_path gives it, so normalizing has to come before this test.
  EXPECT_FALSE(is_raw_device_path("C:"));
  EXPECT_FALSE(is_raw_device_path("/home/user/disk.img"));

  EXPECT_EQ(parse_physical_drive_number("\\\\.\\physicaldrive7"), 7u);
  // 4294967295 is the largest 32-bit unsigned value. One more must give no number at all; wrapping
  // round would turn it into disk 0.
  EXPECT_EQ(parse_physical_drive_number("\\\\.\\PhysicalDrive4294967295"), 4294967295u);
  EXPECT_EQ(parse_physical_drive_number("\\\\.\\PhysicalDrive4294967296"), std::nullopt);
  EXPECT_EQ(parse_physical_drive_number("\\\\.\\PhysicalDrive"), std::nullopt);
  EXPECT_EQ(parse_physical_drive_number("\\\\.\\C:"), std::nullopt);
  EXPECT_EQ(parse_physical_drive_number("/dev/sda"), std::nullopt);
}

TEST(OpenSourceTest, OpensAnImageFileReadOnlyWithItsLength) {
  TempFolder temp;
  fs::path image = temp.path() / "disk.img";
  write_file(image, std::string(4096, 'x'));
  // The blanks and quotes show that opening normalizes its input first: source->path must come
  // back as the bare path.
  auto source = open_source_read_only("  \"" + image.string() + "\" ");
  ASSERT_TRUE(source) << source.error().message();
  EXPECT_EQ(source->path, image.string());
  EXPECT_EQ(source->length, 4096u);
  EXPECT_FALSE(source->is_raw_device);
  // F_GETFL asks the kernel for the flags of the open descriptor, so the checks do not depend on
  // what the returned source says about itself.
  int flags = ::fcntl(source->file.get(), F_GETFL);
  // The access mode has to be masked out and compared. O_RDONLY is 0 on Linux, so testing for a
  // set bit could not recognize it.
  EXPECT_EQ(flags & O_ACCMODE, O_RDONLY);
  EXPECT_EQ(flags & O_NONBLOCK, 0) << "the descriptor stays non-blocking after the check";
  char byte = 0;
  // The kernel refuses a write on a read-only descriptor with -1, whatever the permissions of the
  // file or the rights of the user running the test.
  EXPECT_EQ(::write(source->file.get(), &byte, 1), -1) << "evidence was opened writable";
}

// A loop device over a small file stands in for a disk; skipped where none can be made.
TEST(OpenSourceTest, OpensABlockDeviceAsRawWithItsKernelLength) {
  TempFolder temp;
  fs::path backing = temp.path() / "backing.img";
  // 3 MiB is 3145728 bytes, or 6144 sectors of 512 bytes. A whole number of sectors lets the loop
  // device be exactly as long as its backing file.
  write_file(backing, std::string(3 * 1024 * 1024, 'z'));
  // losetup takes the first free loop device (-f) and prints its name (--show), which is how the
  // test learns what to open.
  std::string command = "losetup -f --show '" + backing.string() + "' 2>/dev/null";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[256] = {};
  // The line must be read before pclose, which closes the stream and then waits for losetup to
  // give its exit status.
  bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  int status = ::pclose(pipe);
  if (!got || status != 0) GTEST_SKIP() << "no loop device can be made here (losetup needs root and /dev/loop-control)";
  // losetup ends the name with a newline; left in place, it would become part of the path that is
  // opened and detached.
  std::string device(line);
  while (!device.empty() && device.back() == '\n') device.pop_back();
  auto source = open_source_read_only(device);
  std::string detach = "losetup -d '" + device + "'";
  EXPECT_TRUE(source) << source.error().message();
  if (source) {
    EXPECT_TRUE(source->is_raw_device);
    EXPECT_EQ(source->length, 3u * 1024 * 1024) << "st_size of a block device is 0; the length comes from the kernel";
    BlockTopology topology;
    // A loop device counts as its own whole disk. The expected list holds its name alone, not the
    // disk on which the backing file lies.
    EXPECT_EQ(topology.whole_disks(source->device), std::vector<std::string>{fs::path(device).filename().string()});
    auto facts = topology.disk_facts(fs::path(device).filename().string());
    ASSERT_TRUE(facts);
    EXPECT_TRUE(facts->is_loop);
  }
  // Replacing the source drops the open descriptor, so this process no longer holds the device
  // when losetup detaches it.
  source = {};
  EXPECT_EQ(std::system(detach.c_str()), 0);
}

TEST(OpenSourceTest, RefusesWhatIsNoMediumWithTheTexts) {
  TempFolder temp;
  fs::path folder = temp.path() / "folder.img";
  // The folder carries an image ending on purpose: the refusal must come from the kind of file,
  // not from its name.
  fs::create_directories(folder);
  fs::path fifo = temp.path() / "pipe.img";
  // Mode 0600 lets the test's own user read the FIFO, so a refusal cannot be a mere permission
  // error.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  struct Case {
    // Inputs are std::string and not const char* because the last one contains a NUL. Its length
    // of 12 is given outright: six characters, the NUL, then five more. A C string would end at
    // /tmp/a.
    std::string input;
    CoreError::Kind kind;
    std::string display;
  } cases[] = {
      {"  ", CoreError::Kind::Validation, "Validation error: A source image file or device path is required."},
      {(temp.path() / "missing.img").string(), CoreError::Kind::NotFound,
       "Resource not found: Source image file not found: " + (temp.path() / "missing.img").string()},
      {folder.string(), CoreError::Kind::Validation,
       "Validation error: " + folder.string() +
           " is a folder, not a disk image. Choose an image file (.raw/.dd/.img) with Upload File, or enter a raw "
           "device path such as \\\\.\\C: or \\\\.\\PhysicalDrive1."},
      // A FIFO named like an image would block a reader forever; a character device has no end.
      {fifo.string(), CoreError::Kind::Validation,
       "Validation error: " + fifo.string() +
           " is neither a disk image file nor a block device. Choose an image file (.raw/.dd/.img) with Upload "
           "File, or enter a block device path such as /dev/sdb."},
      {"/dev/zero", CoreError::Kind::Validation,
       "Validation error: /dev/zero is neither a disk image file nor a block device. Choose an image file "
       "(.raw/.dd/.img) with Upload File, or enter a block device path such as /dev/sdb."},
      {"/dev/qrv-no-such-disk", CoreError::Kind::NotFound,
       "Resource not found: Storage device /dev/qrv-no-such-disk does not exist on this system."},
      {"c:", CoreError::Kind::NotFound, "Resource not found: Storage device \\\\.\\C: does not exist on this system."},
      {std::string("/tmp/a\0b.img", 12), CoreError::Kind::Io,
       "I/O error: Failed to open source in read-only mode: Invalid argument (os error 22)"},
  };
  for (const Case& c : cases) {
    auto source = open_source_read_only(c.input);
    // The error is read just below, so a source that opened by mistake has to stop the test here.
    ASSERT_FALSE(source) << c.input;
    EXPECT_EQ(source.error().kind(), c.kind) << c.input;
    // message() is the text with the prefix of its kind, such as "Validation error: ". The
    // elevation test further down compares text(), which has no prefix.
    EXPECT_EQ(source.error().message(), c.display) << c.input;
  }
}

TEST(OpenSourceTest, AnUnprivilegedReaderOfARawDeviceIsToldToRestartAsRoot) {
  // /dev/mem and the like need root; run the open as nobody in a child process.
  TempFolder temp;
  fs::path node = temp.path() / "disk";
  // Making a device node is a privileged operation, so an ordinary run skips here. Mode 0600 and
  // the private temporary folder both keep the nobody user from opening the node.
  if (::mknod(node.c_str(), S_IFBLK | 0600, makedev(7, 200)) != 0) GTEST_SKIP() << "cannot make a device node here";
  // A device node under /dev is what the elevation rule is about; a symlink from /dev/shm keeps
  // the test's node in its own folder.
  fs::path link = fs::path("/dev/shm") / ("qrv-test-disk-" + std::to_string(::getpid()));
  std::error_code ignored;
  // Process numbers are reused, and a link left by an earlier run under the same one would make
  // create_symlink throw.
  fs::remove(link, ignored);
  fs::create_symlink(node, link);
  // Giving up root cannot be undone, so it happens in a child; the test process keeps its rights
  // for the tests that follow.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first, because a process that has given up the root user may no longer change
    // its group. Exit status 3 is kept for this failure, so the parent can skip instead of fail.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    auto source = open_source_read_only(link.string());
    // A gtest failure recorded in the child would never reach the parent, so the whole verdict is
    // packed into the exit status: 0 for the right error, 1 for anything else.
    bool right = !source && source.error().kind() == CoreError::Kind::ElevationRequired &&
                 source.error().text().starts_with("Administrator rights required for raw device access to " +
                                                      link.string() + ". Linux only lets root");
    ::_exit(right ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // The link lies outside the temporary folder and is removed before the skip and the check,
  // either of which may end the test.
  fs::remove(link, ignored);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot drop to the nobody user here";
  // WEXITSTATUS means something only after a normal exit, hence WIFEXITED first; a child killed by
  // a signal counts as a failure.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the open as nobody did not give ElevationRequired";
}

// A fake sysfs: an ATA disk sda with two partitions, an NVMe disk, a dm device (LUKS) on sda2 and an
// LVM volume dm-1 on dm-0, and a USB stick sdb.
class FakeSysfs {
 public:
  // Order matters: a partition needs its disk, and a slave link needs both ends, already entered
  // in dirs_. The device directories also carry the bus: the expected transports are sata below
  // ata1, nvme below nvme0 and usb below usb2.
  explicit FakeSysfs(const fs::path& root) : root_(root) {
    disk("sda", "devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/block/sda", "8:0", "1", "0", "0");
    partition("sda", "sda1", "8:1");
    partition("sda", "sda2", "8:2");
    // The discard limit is 4294967295 sectors of 512 bytes. It does not fit in 32 bits, so reading
    // it into a narrower type would show up in the facts test.
    disk("nvme0n1", "devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1", "259:0", "0", "0", "2199023255040");
    partition("nvme0n1", "nvme0n1p1", "259:1");
    disk("sdb", "devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb", "8:16", "1",
         "1", "0");
    disk("dm-0", "devices/virtual/block/dm-0", "254:0", "0", "0", "0");
    slave("dm-0", "sda2");
    disk("dm-1", "devices/virtual/block/dm-1", "254:1", "0", "0", "0");
    // Slave links lead from the upper device to the one below it. The chain to follow is dm-1,
    // dm-0, sda2 and then the parent disk sda.
    slave("dm-1", "dm-0");
  }

 private:
  void link(const fs::path& at, const fs::path& target) {
    fs::create_directories(at.parent_path());
    // Links are relative to their own folder, as in the real sysfs, so they stay inside the fake
    // tree wherever the temporary folder lies.
    fs::create_symlink(fs::relative(root_ / target, at.parent_path()), at);
  }
  void disk(const std::string& name, const std::string& device_dir, const std::string& number,
            const std::string& rotational, const std::string& removable, const std::string& discard) {
    fs::path dir = root_ / device_dir;
    // Kernel attributes end with a newline, and the fake ones do too, so the reader has to cope
    // with it.
    write_file(dir / "dev", number + "\n");
    write_file(dir / "queue/rotational", rotational + "\n");
    write_file(dir / "removable", removable + "\n");
    write_file(dir / "queue/discard_max_bytes", discard + "\n");
    dirs_[name] = device_dir;
    // A whole disk is reachable by name under block and class/block, and by number under
    // dev/block. Partitions get only the last two.
    link(root_ / "block" / name, device_dir);
    link(root_ / "class/block" / name, device_dir);
    link(root_ / "dev/block" / number, device_dir);
  }
  void partition(const std::string& disk_name, const std::string& name, const std::string& number) {
    // A partition's directory lies inside that of its disk, for example .../block/sda/sda1, so the
    // parent folder names the whole disk.
    std::string device_dir = dirs_[disk_name] + "/" + name;
    write_file(root_ / device_dir / "dev", number + "\n");
    // The file holds 1 for sda2 as well; here its presence marks a partition, and its number is
    // not to be relied on.
    write_file(root_ / device_dir / "partition", "1\n");
    dirs_[name] = device_dir;
    link(root_ / "class/block" / name, device_dir);
    link(root_ / "dev/block" / number, device_dir);
  }
  void slave(const std::string& holder, const std::string& name) {
    link(root_ / dirs_[holder] / "slaves" / name, dirs_[name]);
  }
  fs::path root_;
  std::map<std::string, std::string> dirs_;
};

TEST(BlockTopologyTest, FindsTheWholeDisksThroughPartitionsAndStackedDevices) {
  TempFolder temp;
  FakeSysfs sysfs(temp.path() / "sys");
  BlockTopology topology(temp.path() / "sys", temp.path() / "mountinfo");
  using Disks = std::vector<std::string>;
  EXPECT_EQ(topology.whole_disks(makedev(8, 0)), Disks{"sda"});
  EXPECT_EQ(topology.whole_disks(makedev(8, 1)), Disks{"sda"});
  EXPECT_EQ(topology.whole_disks(makedev(259, 1)), Disks{"nvme0n1"});
  EXPECT_EQ(topology.whole_disks(makedev(254, 0)), Disks{"sda"}) << "LUKS on a partition";
  EXPECT_EQ(topology.whole_disks(makedev(254, 1)), Disks{"sda"}) << "LVM on LUKS";
  // No device has the number 9:9 here. Unknown numbers give an empty list and no error.
  EXPECT_EQ(topology.whole_disks(makedev(9, 9)), Disks{});
  EXPECT_EQ(topology.whole_disks_of_name("sda2"), Disks{"sda"});
  // A name with a separator would lead out of the class/block folder, so it must match nothing.
  EXPECT_EQ(topology.whole_disks_of_name("../etc"), Disks{});

  auto ata = topology.disk_facts("sda");
  ASSERT_TRUE(ata);
  EXPECT_EQ(ata->rotational, true);
  EXPECT_EQ(ata->removable, false);
  EXPECT_EQ(ata->transport, "sata");
  auto nvme = topology.disk_facts("nvme0n1");
  ASSERT_TRUE(nvme);
  EXPECT_EQ(nvme->rotational, false);
  EXPECT_EQ(nvme->transport, "nvme");
  EXPECT_EQ(nvme->discard_max_bytes, 2199023255040u);
  auto usb = topology.disk_facts("sdb");
  ASSERT_TRUE(usb);
  EXPECT_EQ(usb->transport, "usb");
  EXPECT_EQ(usb->removable, true);
  auto dm = topology.disk_facts("dm-0");
  ASSERT_TRUE(dm);
  EXPECT_TRUE(dm->is_virtual);
  EXPECT_FALSE(topology.disk_facts("sdz"));
}

TEST(BlockTopologyTest, FileSystemsWithAnonymousNumbersAreFoundThroughMountinfo) {
  TempFolder temp;
  FakeSysfs sysfs(temp.path() / "sys");
  // A btrfs volume on the NVMe partition reports 0:45 to stat; mountinfo names its source.
  write_file(temp.path() / "mountinfo",
             "22 1 259:1 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p1 rw\n"
             "40 22 0:45 / /srv/my\\040data rw,relatime shared:2 - btrfs /dev/sda1 rw,discard,space_cache=v2\n"
             "41 22 0:46 / /run/user rw - tmpfs tmpfs rw\n"
             "garbage line\n");
  BlockTopology topology(temp.path() / "sys", temp.path() / "mountinfo");
  // 0:45 is looked up in the third field of mountinfo, whose line names /dev/sda1, and the fake
  // sysfs gives that partition the number 8:1.
  EXPECT_EQ(topology.block_device_of_file_system(makedev(0, 45)), makedev(8, 1));
  // The tmpfs line is found, but its source is no block device, so there is no number to answer.
  EXPECT_EQ(topology.block_device_of_file_system(makedev(0, 46)), std::nullopt);
  EXPECT_EQ(topology.block_device_of_file_system(makedev(259, 1)), makedev(259, 1));

  auto entries = read_mountinfo(temp.path() / "mountinfo");
  // Four lines were written and three entries come back: a line that cannot be parsed is left out
  // without spoiling the rest.
  ASSERT_EQ(entries.size(), 3u);
  // mountinfo separates its fields with blanks and therefore writes a blank inside a path as the
  // octal escape \040, which must be decoded.
  EXPECT_EQ(entries[1].mount_point, "/srv/my data");
  EXPECT_EQ(entries[1].file_system_type, "btrfs");
  EXPECT_EQ(entries[1].source, "/dev/sda1");
  EXPECT_EQ(entries[1].super_options, "rw,discard,space_cache=v2");
  EXPECT_EQ(entries[0].mount_options, "rw,relatime");
}

TEST(BlockTopologyTest, APathNotMadeYetBelongsToItsNearestExistingFolder) {
  // On the real machine: whatever disk holds the temporary folder also holds a file not made
  // yet below it.
  TempFolder temp;
  BlockTopology topology;
  // The disk differs from machine to machine, so the two answers are compared with each other and
  // not with a fixed name.
  EXPECT_EQ(topology.whole_disks_of_path(temp.path() / "not/made/yet.img"), topology.whole_disks_of_path(temp.path()));
}

}  // namespace
}  // namespace corvane::storage
