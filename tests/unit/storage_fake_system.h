// A fake machine for the storage inventory and health tests: a sysfs tree matching the lsblk
// capture tests/fixtures/storage/lsblk_desktop.json (an attached loop image, a SATA SSD holding
// LUKS with LVM on it, a SATA HDD, a USB disk, an optical drive, zram and an NVMe system disk),
// a mountinfo file, and stand-in programs (lsblk, smartctl, systemctl) in a folder of their own.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace qrv_test {

inline std::string storage_fixture(const std::string& name) {
  return std::string(QRV_FIXTURES_DIR) + "/storage/" + name;
}

class FakeStorageSystem {
 public:
  explicit FakeStorageSystem(const std::filesystem::path& root) : root_(root), sys_(root / "sys") {
    const std::string pci = "devices/pci0000:00/";
    disk("loop0", "devices/virtual/block/loop0", "7:0", "0", "0", "4096", 131072);
    partition("loop0", "loop0p1", "259:4");
    disk("sda", pci + "0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda", "8:0", "0", "0", "2147450880",
         1953525168);
    partition("sda", "sda1", "8:1");
    disk("dm-0", "devices/virtual/block/dm-0", "254:0", "0", "0", "2147450880", 1953490352);
    slave("dm-0", "sda1");
    disk("dm-1", "devices/virtual/block/dm-1", "254:1", "0", "0", "2147450880", 1952448512);
    slave("dm-1", "dm-0");
    disk("sdb", pci + "0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0/block/sdb", "8:16", "1", "0", "0", 7814037168);
    partition("sdb", "sdb1", "8:17");
    disk("sdc", pci + "0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdc", "8:32", "1", "0", "0",
         3907029168);
    partition("sdc", "sdc1", "8:33");
    disk("sr0", pci + "0000:00:17.0/ata3/host2/target2:0:0/2:0:0:0/block/sr0", "11:0", "1", "1", "0", 2097151);
    disk("zram0", "devices/virtual/block/zram0", "253:0", "0", "0", "4096", 16777216);
    disk("nvme0n1", pci + "0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1", "259:0", "0", "0", "2199023255040",
         3907029168);
    partition("nvme0n1", "nvme0n1p1", "259:1");
    partition("nvme0n1", "nvme0n1p2", "259:2");
  }

  const std::filesystem::path& sysfs() const { return sys_; }
  std::filesystem::path mountinfo() const { return root_ / "mountinfo"; }
  std::filesystem::path programs() const { return root_ / "bin"; }

  // The desktop's mounts: / and /boot/efi on the NVMe disk, /home on LVM in LUKS on the SSD
  // (mounted with discard), /run as tmpfs, the USB disk, an NFS share and a bind mount of /srv.
  // `prefix` goes in front of every mount point but / (tests that statvfs them).
  void write_desktop_mounts(const std::string& prefix = "") const {
    write(mountinfo(),
          "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw,errors=remount-ro\n"
          "23 22 259:1 / " + prefix + "/boot/efi rw,relatime shared:2 - vfat /dev/nvme0n1p1 rw,fmask=0077\n"
          "24 22 254:1 / " + prefix + "/home rw,relatime shared:3 - ext4 /dev/mapper/vg0-home rw,discard\n"
          "25 22 0:23 / " + prefix + "/run rw,nosuid,nodev shared:5 - tmpfs tmpfs rw,size=3271168k,mode=755\n"
          "26 22 8:33 / " + prefix + "/media/user/PASS\\040PORT rw,nosuid,nodev shared:7 - exfat /dev/sdc1 rw\n"
          "27 22 0:45 / " + prefix + "/mnt/nas rw,relatime shared:8 - nfs4 nas.local:/export/photos rw,vers=4.2\n"
          "28 22 259:2 /srv " + prefix + "/srv rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw,errors=remount-ro\n");
  }

  // A stand-in program: a shell script with `body`.
  void program(const std::string& name, const std::string& body) const {
    std::filesystem::create_directories(programs());
    const auto path = programs() / name;
    write(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
  }
  // lsblk answering the desktop capture; smartctl answering `capture` for every disk;
  // systemctl saying the fstrim timer is `timer`.
  void standard_programs(const std::string& smart_capture = "smartctl_nvme.json",
                         const std::string& timer = "enabled") const {
    program("lsblk", "cat '" + storage_fixture("lsblk_desktop.json") + "'");
    program("smartctl", "cat '" + storage_fixture(smart_capture) + "'\nexit 0");
    program("systemctl", "echo " + timer + "\n[ " + timer + " = enabled ]");
  }

  // Lets another device number stand for a partition: the number stat gives this machine's
  // temporary folder, so that a real path lies on the fake disk.
  void alias(const std::string& number, const std::string& name) {
    std::error_code ignored;
    std::filesystem::remove(sys_ / "dev/block" / number, ignored);
    link(sys_ / "dev/block" / number, dirs_.at(name));
  }

  static void write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  // More of the machine, for the storage resolver's tests: a whole disk (`device_dir` below
  // the sysfs root), a partition of one, a holder's slave, a loop device's backing file and a
  // btrfs member device.
  void add_disk(const std::string& name, const std::string& device_dir, const std::string& number) {
    disk(name, device_dir, number, "1", "0", "0", 1 << 20);
  }
  void add_partition(const std::string& disk_name, const std::string& name, const std::string& number) {
    partition(disk_name, name, number);
  }
  void add_slave(const std::string& holder, const std::string& name) { slave(holder, name); }
  void backing_file(const std::string& loop, const std::string& path) {
    write(sys_ / dirs_.at(loop) / "loop/backing_file", path + "\n");
  }
  void btrfs_member(const std::string& fsid, const std::string& name) {
    link(sys_ / "fs/btrfs" / fsid / "devices" / name, dirs_.at(name));
  }
  // The sysfs folder of a device, below the root.
  std::filesystem::path folder(const std::string& name) const { return sys_ / dirs_.at(name); }

 private:
  void link(const std::filesystem::path& at, const std::filesystem::path& target) {
    std::filesystem::create_directories(at.parent_path());
    std::filesystem::create_symlink(std::filesystem::relative(sys_ / target, at.parent_path()), at);
  }
  void disk(const std::string& name, const std::string& device_dir, const std::string& number,
            const std::string& rotational, const std::string& removable, const std::string& discard,
            unsigned long long sectors) {
    const auto dir = sys_ / device_dir;
    write(dir / "dev", number + "\n");
    write(dir / "size", std::to_string(sectors) + "\n");
    write(dir / "ro", "0\n");
    write(dir / "queue/rotational", rotational + "\n");
    write(dir / "removable", removable + "\n");
    write(dir / "queue/discard_max_bytes", discard + "\n");
    dirs_[name] = device_dir;
    link(sys_ / "block" / name, device_dir);
    link(sys_ / "class/block" / name, device_dir);
    link(sys_ / "dev/block" / number, device_dir);
  }
  void partition(const std::string& disk_name, const std::string& name, const std::string& number) {
    const std::string device_dir = dirs_[disk_name] + "/" + name;
    write(sys_ / device_dir / "dev", number + "\n");
    write(sys_ / device_dir / "partition", "1\n");
    dirs_[name] = device_dir;
    link(sys_ / "class/block" / name, device_dir);
    link(sys_ / "dev/block" / number, device_dir);
  }
  void slave(const std::string& holder, const std::string& name) {
    link(sys_ / dirs_[holder] / "slaves" / name, dirs_[name]);
  }

  std::filesystem::path root_;
  std::filesystem::path sys_;
  std::map<std::string, std::string> dirs_;
};

}  // namespace qrv_test
