// Which physical disks lie under a block device or a file, read from sysfs and mountinfo.
//
// The same-device guards (imaging a disk into a folder on that disk, extracting carved files
// onto the medium under recovery) and the media class of secure deletion need the real disks
// behind a path: a partition belongs to its disk; a device-mapper or md device (LUKS, LVM,
// RAID) to the disks of its slaves, followed down; a file to the device of its file system,
// where file systems with anonymous device numbers (btrfs, overlay) are looked up in
// mountinfo for the device they were mounted from. Guards that must not guess use the
// StorageResolver (core/storage/storage_stack.h), which builds on this.
//
// The roots are parameters so that tests can lay out a fake sysfs tree.
//
// Thread contract: a BlockTopology holds only its two paths; const methods may run on several
// threads at once. Every call reads the files afresh.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::storage {

// What sysfs says of one whole disk.
struct DiskFacts {
  std::string name;                 // kernel name: "sda", "nvme0n1", "mmcblk0", "loop3", "dm-0"
  std::optional<bool> rotational;   // queue/rotational; absent when unreadable
  std::optional<bool> removable;    // removable
  std::string transport;            // "usb", "nvme", "sata", "mmc", "virtio", "scsi", or "" when unknown
  bool is_loop = false;             // a loop device: its medium is a file on another file system
  bool is_virtual = false;          // below /sys/devices/virtual (loop, ram, zram, dm without slaves)
  std::optional<std::uint64_t> discard_max_bytes;  // queue/discard_max_bytes
};

class BlockTopology {
 public:
  explicit BlockTopology(std::filesystem::path sysfs_root = "/sys",
                         std::filesystem::path mountinfo = "/proc/self/mountinfo");

  // Kernel names of the whole disks behind the block device `device` (sorted, no repeats):
  // the disk itself, a partition's parent disk, the disks under a dm/md device's slaves.
  // Empty when sysfs knows no such device.
  std::vector<std::string> whole_disks(dev_t device) const;
  // The same for a kernel name ("sda1", "dm-0").
  std::vector<std::string> whole_disks_of_name(const std::string& name) const;
  // The whole disks behind the file system that holds `path`, or that would hold it, as the
  // StorageResolver (core/storage/storage_stack.h) finds them on this machine with these
  // roots: by the path's mount, every device of a btrfs, overlay's upper folder. Empty when
  // there are none (tmpfs, network file systems) or the chain cannot be read.
  std::vector<std::string> whole_disks_of_path(const std::filesystem::path& path) const;
  // The block device a file system's st_dev stands for: itself when sysfs knows it, else the
  // source device mountinfo names for a mount with that number (btrfs, overlay on a device).
  std::optional<dev_t> block_device_of_file_system(dev_t st_dev) const;

  // The facts of one whole disk by kernel name; nothing when sysfs has no such block device.
  std::optional<DiskFacts> disk_facts(const std::string& name) const;

  const std::filesystem::path& sysfs_root() const { return sysfs_root_; }
  const std::filesystem::path& mountinfo() const { return mountinfo_; }

 private:
  void collect_disks(const std::filesystem::path& device_dir, std::vector<std::string>& out, int depth) const;
  // The whole disks below a resolved sysfs device folder, sorted, each once.
  std::vector<std::string> disks_below(const std::filesystem::path& device_dir) const;
  std::filesystem::path sysfs_root_;
  std::filesystem::path mountinfo_;
};

// The number on the first line of a sysfs attribute file (white space trimmed); nothing when
// the file is missing or holds anything else.
std::optional<std::uint64_t> read_sysfs_number(const std::filesystem::path& file);

// One line of mountinfo, with the octal escapes (\040 for a blank) decoded.
struct MountEntry {
  std::uint64_t mount_id = 0;   // the mount's id, as statx STATX_MNT_ID answers it
  dev_t device = 0;             // major:minor of the mounted file system
  std::string mount_point;
  std::string file_system_type;
  std::string source;           // "/dev/sda1", "tmpfs", "server:/export"
  std::string mount_options;    // per-mount options ("rw,relatime")
  std::string super_options;    // per-superblock options ("rw,discard")
};
// A "major:minor" device number as sysfs and mountinfo write it; nothing for any other text.
std::optional<dev_t> parse_major_minor(std::string_view text);
// A mountinfo field with its octal escapes (blank, tab, line feed, comma, backslash) decoded.
std::string decode_octal_escapes(std::string_view text);
// Parses a mountinfo text; lines that do not have the expected shape are left out.
std::vector<MountEntry> parse_mountinfo(const std::string& text);
// Reads and parses the file; empty when it cannot be read.
std::vector<MountEntry> read_mountinfo(const std::filesystem::path& path = "/proc/self/mountinfo");

}  // namespace corvane::storage
