// The storage beneath a path or a block device: every block device and every file whose
// bytes a write at that place may change, followed down to whole disks.
//
// Whether an output may land on storage that holds evidence is a question about storage,
// not about st_dev: a btrfs file's st_dev is its subvolume's anonymous number, a loop
// device's bytes live in its backing file, and device-mapper and md volumes sit on other
// devices. The resolver answers it from the mount that holds a path (found by its mount id,
// statx STATX_MNT_ID, in mountinfo), and below that mount:
//   - a block-device file system: its device;
//   - btrfs: every device listed under /sys/fs/btrfs/<fsid>/devices (one file system may span
//     several disks);
//   - overlay: the storage of its upper folder (the only layer it writes), resolved again;
//   - memory and network file systems (tmpfs, proc, nfs, ...): no local storage at all;
// then, for each block device, its sysfs chain: a partition's disk, a dm or md device's
// slaves/, each down to whole disks; and a loop device's backing file (its device and inode,
// asked of the device with LOOP_GET_STATUS64 where its node can be opened, and checked
// against /sys/block/loopN/loop/backing_file), whose own storage is resolved the same way,
// recursively.
//
// Contract: an answer is complete or it is an error. Where any link of the chain cannot be
// read (a mount id missing from mountinfo, a sysfs folder without its number, a slaves/ folder
// that cannot be listed, a loop device whose backing file is gone or reads as another file, a
// file system whose storage cannot be told), the resolver answers CoreError::Io naming that
// link, never a shorter set: callers that guard evidence refuse on it.
//
// The operating system is reached through a StorageProbe (statx, stat, two ioctls) and files
// below the sysfs root and the mountinfo path, so that tests can lay out recorded trees.
//
// Thread contract: a StorageResolver holds only its roots and its probe's functions; const
// methods may run on several threads at once. Every call reads the system afresh.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error/error.h"
#include "core/files/files.h"
#include "core/storage/block_topology.h"

namespace corvane::storage {

// A file that holds a block device's bytes: the backing file of a loop device.
struct BackingFile {
  std::string loop;              // kernel name of the loop device that reads it ("loop3")
  std::string path;              // its path as the kernel names it
  files::FileIdentity identity;  // device and inode
};

// What lies beneath one place. `devices` and `whole_disks` hold the place's bytes directly (a
// raw write to any of them may change those bytes); the storage that holds backing files (the
// file system a loop's image lives in, and everything below it) is kept apart in
// `devices_below_files`, since a file system never writes into the blocks of its other files.
struct StorageStack {
  std::vector<dev_t> devices;                    // every block device of the chain, sorted, each once
  std::vector<std::string> whole_disks;          // kernel names of the whole disks among them, sorted
  std::vector<BackingFile> backing_files;        // every loop backing file beneath, at any depth
  std::vector<dev_t> devices_below_files;        // block devices under those backing files, at any depth
  std::vector<std::string> whole_disks_below_files;

  // Whether the device is anywhere in the stack (directly or below a backing file), and
  // whether the file is one of its backing files.
  bool has_device(dev_t device) const;
  bool has_file(const files::FileIdentity& identity) const;
};

// The few facts that are neither sysfs files nor mountinfo lines. Every function may be
// called from any thread.
struct StorageProbe {
  // The mount id (mountinfo's first field) of the mount that holds the existing `path`.
  std::function<files::Errno<std::uint64_t>(const std::string& path)> mount_id;
  // Device and inode of the existing file at `path` (links followed).
  std::function<files::Errno<files::FileIdentity>(const std::string& path)> identity;
  // The device number of the block device node at `path` (a mount source such as /dev/sdb1).
  std::function<files::Errno<dev_t>(const std::string& path)> block_device_node;
  // The fsid of the btrfs file system holding `path`, as /sys/fs/btrfs names its folder;
  // nothing when it cannot be asked (the resolver then goes by the mount's source device).
  std::function<std::optional<std::string>(const std::string& path)> btrfs_fsid;
  // The backing file's identity as the loop device `name` (with number `device`) reports it;
  // nothing when its node cannot be opened here (sysfs then answers alone), an errno when the
  // device refuses the question.
  std::function<std::optional<files::Errno<files::FileIdentity>>(const std::string& name, dev_t device)> loop_backing;
};

// The probe of this machine: statx, stat and the btrfs and loop ioctls.
StorageProbe system_storage_probe();

class StorageResolver {
 public:
  explicit StorageResolver(BlockTopology topology = BlockTopology(), StorageProbe probe = system_storage_probe());

  // The storage a write at `path` lands on: the mount holding the path, or the one that
  // would hold it once made (the nearest existing ancestor; ".." and links are resolved by
  // the kernel as it will resolve them).
  CoreResult<StorageStack> of_path(const std::string& path) const;
  // The storage beneath one block device: itself, its disks and everything below them.
  CoreResult<StorageStack> of_device(dev_t device) const;

  const BlockTopology& topology() const { return topology_; }
  const StorageProbe& probe() const { return probe_; }

 private:
  struct Walk;
  CoreResult<void> add_path(const std::string& path, Walk& walk, int depth) const;
  CoreResult<void> add_mount(const MountEntry& mount, const std::string& path, Walk& walk, int depth) const;
  CoreResult<void> add_device(dev_t device, Walk& walk, int depth) const;
  CoreResult<void> add_device_folder(const std::string& folder, Walk& walk, int depth) const;
  CoreResult<void> add_backing_file(const std::string& loop, dev_t device, const std::string& folder, Walk& walk,
                                    int depth) const;

  BlockTopology topology_;
  StorageProbe probe_;
};

}  // namespace corvane::storage
