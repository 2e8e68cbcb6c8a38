// The storage inventory: whole disks from sysfs with lsblk's facts, volumes from mountinfo,
// and the short-lived cache the two listing commands share.
#include <sys/sysmacros.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "core/storage/storage.h"
#include "core/util/saturating.h"
#include "core/util/text.h"

namespace corvane::storage {
namespace fs = std::filesystem;
namespace {

// Compares whole comma-separated items, so nodiscard does not pass for discard. For "rw,discard"
// the first pass sees rw, drops three characters and then matches discard. The last item has no
// comma, and substr then takes the whole rest.
bool has_option(std::string_view options, std::string_view wanted) {
  while (!options.empty()) {
    auto comma = options.find(',');
    if (options.substr(0, comma) == wanted) return true;
    if (comma == std::string_view::npos) break;
    options.remove_prefix(comma + 1);
  }
  return false;
}

// A type listed here is not looked up as a block device by build_inventory, which tells such
// mounts apart by their source and calls them Remote.
bool is_network_file_system(std::string_view type) {
  static constexpr std::string_view kNetwork[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "sshfs", "fuse.sshfs",
                                                   "9p", "afs", "ceph", "glusterfs", "fuse.glusterfs", "davfs"};
  return std::find(std::begin(kNetwork), std::end(kNetwork), type) != std::end(kNetwork);
}

// ram and zram hold memory, optical drives are not disks: neither is a medium to list.
bool is_listed_name(std::string_view name) {
  return !name.starts_with("ram") && !name.starts_with("zram") && !name.starts_with("sr");
}

// The bus must be spelled as build_inventory spells it. NVMe is settled before the rotational flag
// is read. On USB a flag of true gives Unspecified while false still gives SSD; on SATA true gives
// HDD.
std::string media_type_of(const std::string& bus, std::optional<bool> rotational, bool is_loop) {
  if (bus == "NVMe") return "SSD";
  // Images, virtual disks and USB bridges say nothing reliable about the medium behind them.
  if (is_loop || bus == "Virtual" || bus == "File Backed Virtual") return "Unspecified";
  if (!rotational) return "Unspecified";
  if (bus == "USB" && *rotational) return "Unspecified";
  return *rotational ? "HDD" : "SSD";
}

// Labels other than gpt and dos pass through in capitals, so sun becomes SUN; a disk without a
// table stays empty.
std::optional<std::string> partition_style_of(const std::optional<std::string>& pttype) {
  if (!pttype) return std::nullopt;
  if (*pttype == "gpt") return "GPT";
  if (*pttype == "dos") return "MBR";
  return util::ascii_upper(*pttype);
}

// Both words for a working device become OK; another state, such as offline, is passed on
// unchanged.
std::optional<std::string> operational_status_of(const std::optional<std::string>& state) {
  if (!state) return std::nullopt;
  if (*state == "running" || *state == "live") return "OK";
  return *state;
}

// The maps hold pointers into the lsblk tree, which must outlive them and stay unmodified. emplace
// keeps the first entry, so a node that appears under several parents is indexed once.
void index_nodes(const LsblkNode& node, std::map<std::string, const LsblkNode*>& by_name,
                 std::map<dev_t, const LsblkNode*>& by_device) {
  by_name.emplace(node.kname, &node);
  if (node.device) by_device.emplace(*node.device, &node);
  for (const LsblkNode& child : node.children) index_nodes(child, by_name, by_device);
}

}  // namespace

// An unlisted transport comes back in capitals. An empty one comes back empty, which
// build_inventory takes as its cue to judge by the device name.
std::string bus_type_name(std::string_view transport) {
  static const std::map<std::string_view, std::string_view> kNames = {
      {"nvme", "NVMe"}, {"sata", "SATA"},   {"ata", "ATA"},      {"usb", "USB"},     {"sas", "SAS"},
      {"spi", "SCSI"},  {"scsi", "SCSI"},   {"iscsi", "iSCSI"},  {"fc", "Fibre Channel"},
      {"mmc", "MMC"},   {"ieee1394", "1394"}, {"virtio", "Virtual"}};
  auto found = kNames.find(transport);
  return found == kNames.end() ? std::string(transport.empty() ? "" : util::ascii_upper(transport))
                               : std::string(found->second);
}

// Keeps the order of disks, so a volume's physical_drive_index is also a position in this list.
std::vector<DeviceDescriptor> StorageInventory::devices() const {
  std::vector<DeviceDescriptor> out;
  for (const auto& disk : disks) out.push_back(disk.descriptor);
  return out;
}

std::vector<VolumeDescriptor> StorageInventory::volume_list() const {
  std::vector<VolumeDescriptor> out;
  for (const auto& volume : volumes) out.push_back(volume.descriptor);
  return out;
}

// Builds the disks first, because volumes refer to them by index, then the volumes, then marks the
// system disks. Without lsblk the node maps stay empty and the facts come from sysfs and the mount
// table.
StorageInventory build_inventory(const StorageEnv& env, const std::vector<std::string>& block_names,
                                 const std::optional<std::vector<LsblkNode>>& lsblk,
                                 const std::vector<MountEntry>& mounts) {
  std::map<std::string, const LsblkNode*> node_by_name;
  std::map<dev_t, const LsblkNode*> node_by_device;
  if (lsblk) {
    for (const LsblkNode& node : *lsblk) index_nodes(node, node_by_name, node_by_device);
  }
  const fs::path block_folder = env.topology.sysfs_root() / "block";

  StorageInventory inventory;
  std::map<std::string, std::size_t> disk_index;
  std::vector<std::string> names = block_names;
  // Sorting makes the numbering independent of the folder's order. It compares text, so sdaa comes
  // before sdb.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (!is_listed_name(name)) continue;
    auto facts = env.topology.disk_facts(name);
    // Virtual devices other than loops are not listed themselves; a volume on one is tied to its
    // disks through whole_disks further down.
    if (!facts || (facts->is_virtual && !facts->is_loop)) continue;
    auto found = node_by_name.find(name);
    const LsblkNode* node = found == node_by_name.end() ? nullptr : found->second;
    // The kernel counts 512-byte sectors whatever the disk's own sector size.
    std::uint64_t size =
        node ? node->size : util::saturating_mul(read_sysfs_number(block_folder / name / "size").value_or(0), 512);
    // Without an lsblk node, 2048 sectors give 1048576 bytes, and an unreadable size counts as 0,
    // which drops the disk here.
    if (size == 0) continue;  // an empty card reader, a loop device with nothing attached

    // Taken after the skips, so numbers have no gaps: if loop0 is empty, sda gets 0 and sdb gets
    // 1. The number equals the index in inventory.disks, which the health assessment relies on to
    // find a disk by number.
    const auto number = static_cast<std::uint32_t>(inventory.disks.size());
    std::string transport = node && node->transport ? *node->transport : facts->transport;
    std::string bus = facts->is_loop ? "File Backed Virtual" : bus_type_name(transport);
    // No transport is known from either source here, so names starting with vd or xvd are taken as
    // virtual disks.
    if (bus.empty()) bus = (name.starts_with("vd") || name.starts_with("xvd")) ? "Virtual" : "Unknown";
    std::optional<bool> rotational = facts->rotational;
    // The sysfs flag wins; lsblk's is consulted when sysfs has none.
    if (!rotational && node) rotational = node->rotational;
    const std::string upper_bus = util::ascii_upper(bus);

    InventoryDisk disk;
    disk.kernel_name = name;
    disk.model = node ? node->model : std::nullopt;
    disk.discard_max_bytes = facts->discard_max_bytes;
    DeviceDescriptor& d = disk.descriptor;
    d.device_id = fmt::format("PHYSICALDRIVE{}", number);
    d.path = node && !node->path.empty() ? node->path : "/dev/" + name;
    d.friendly_name = disk.model.value_or(fmt::format("Disk {}", number));
    d.bus_type = bus;
    d.media_type = media_type_of(bus, rotational, facts->is_loop);
    d.size_bytes = size;
    // Compared in capitals because bus_type_name mixes cases; 1394 is its label for ieee1394.
    d.is_removable = upper_bus == "USB" || upper_bus == "SD" || upper_bus == "MMC" || upper_bus == "1394";
    d.is_read_only = node ? node->read_only : read_sysfs_number(block_folder / name / "ro").value_or(0) != 0;
    d.disk_number = number;
    d.operational_status = node ? operational_status_of(node->state) : std::nullopt;
    d.partition_style = node ? partition_style_of(node->partition_table) : std::nullopt;
    // Must come before the push, while size() is still the index the new disk will get.
    disk_index.emplace(name, inventory.disks.size());
    inventory.disks.push_back(std::move(disk));
  }

  // Maps a block device to the listed disks beneath it; unlisted ones are dropped, so the result
  // may be empty. A volume spanning sda and sdb, numbered 0 and 1, gives {0, 1}, and sorting puts
  // the lowest number in front.
  auto disks_of = [&](dev_t device) {
    std::vector<std::size_t> indices;
    for (const std::string& name : env.topology.whole_disks(device)) {
      if (auto at = disk_index.find(name); at != disk_index.end()) indices.push_back(at->second);
    }
    std::sort(indices.begin(), indices.end());
    return indices;
  };

  std::set<dev_t> seen_devices;
  std::set<std::string> seen_sources;
  for (const MountEntry& mount : mounts) {
    const bool network = is_network_file_system(mount.file_system_type);
    std::optional<dev_t> device;
    if (!network) {
      // The device is resolved before the duplicate check, so two mounts of one device collapse
      // into one entry, and the first in the mount table supplies the mount point.
      device = env.topology.block_device_of_file_system(mount.device);
      if (!device) continue;  // proc, tmpfs, overlay and the like hold no medium
      // A bind mount or a btrfs subvolume shows the same volume again.
      if (!seen_devices.insert(*device).second) continue;
    } else if (!seen_sources.insert(mount.source).second) {
      continue;
    }

    const LsblkNode* node = nullptr;
    if (device) {
      if (auto at = node_by_device.find(*device); at != node_by_device.end()) node = at->second;
    }
    InventoryVolume volume;
    volume.mount_point = mount.mount_point;
    // Either option list may carry the flag, so both are searched.
    volume.online_discard = has_option(mount.mount_options, "discard") || has_option(mount.super_options, "discard");
    if (device) volume.disks = disks_of(*device);

    VolumeDescriptor& v = volume.descriptor;
    std::string kernel_name = node ? node->kname : fs::path(mount.source).filename().string();
    // Without a UUID the identifier is made up from the name: VOL-sdb1 for a local volume, or VOL-
    // and the full source for a network share.
    v.volume_guid = node && node->uuid ? *node->uuid : "VOL-" + (network ? mount.source : kernel_name);
    v.filesystem_type = !mount.file_system_type.empty() ? mount.file_system_type
                                                        : (node && node->fstype ? *node->fstype : "RAW / Unformatted");
    // If the space query gives nothing, the byte counts keep their defaults. Free space is held to
    // the total, so used space computed from the two cannot go below zero.
    if (auto space = env.space(mount.mount_point)) {
      v.total_bytes = space->total_bytes;
      v.free_bytes = std::min(space->free_bytes, space->total_bytes);
    }
    // A volume on several disks has room for one index here, and takes the lowest; volume.disks
    // keeps the full list.
    if (!volume.disks.empty()) v.physical_drive_index = static_cast<std::uint32_t>(volume.disks.front());
    v.label = node ? node->label : std::nullopt;
    if (node && !node->path.empty()) {
      v.device_path = node->path;
    } else if (mount.source.starts_with("/dev/")) {
      v.device_path = mount.source;
    }
    const bool removable = std::any_of(volume.disks.begin(), volume.disks.end(),
                                       [&](std::size_t at) { return inventory.disks[at].descriptor.is_removable; });
    // The order decides overlaps: an iso9660 or udf file system is CD-ROM even on a removable USB
    // disk, and one removable disk makes a spanning volume Removable.
    if (network) {
      v.drive_type = "Remote";
    } else if (mount.file_system_type == "iso9660" || mount.file_system_type == "udf") {
      v.drive_type = "CD-ROM";
    } else if (removable) {
      v.drive_type = "Removable";
    } else {
      v.drive_type = "Fixed";
    }
    if (mount.mount_point == "/" || mount.mount_point == "/boot") {
      for (std::size_t at : volume.disks) inventory.disks[at].descriptor.is_system = true;
    }
    inventory.volumes.push_back(std::move(volume));
  }
  // The root or /boot may be a second mount of a volume listed once already.
  for (const MountEntry& mount : mounts) {
    if (mount.mount_point != "/" && mount.mount_point != "/boot") continue;
    // The first loop skipped repeated devices before its own system check. If sda2 is mounted at
    // /mnt and then at /, the volume is listed for /mnt, and this pass is what marks its disk as
    // system.
    if (auto device = env.topology.block_device_of_file_system(mount.device)) {
      for (std::size_t at : disks_of(*device)) inventory.disks[at].descriptor.is_system = true;
    }
  }
  return inventory;
}

// Collects names, lsblk's tree and the mounts, and hands them to build_inventory. It does not use
// the cache, so each call starts lsblk again.
StorageInventory read_inventory(const StorageEnv& env) {
  std::vector<std::string> names;
  std::error_code error;
  // The error_code forms keep a missing or unreadable folder from throwing. The loop then ends,
  // and the inventory is built from the names gathered so far, perhaps none.
  for (fs::directory_iterator it(env.topology.sysfs_root() / "block", error), end; !error && it != end;
       it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  std::optional<std::vector<LsblkNode>> lsblk;
  // Without lsblk (missing, failing, unreadable output) the disks keep their sysfs facts.
  if (auto output = run_storage_query(env, "lsblk", lsblk_arguments())) {
    if (auto parsed = parse_lsblk_json(*output)) lsblk = std::move(*parsed);
  }
  return build_inventory(env, names, lsblk, read_mountinfo(env.topology.mountinfo()));
}

namespace {

// Holds finished descriptors rather than the StorageInventory, whose disk indices and kernel names
// are not kept.
struct CacheEntry {
  std::chrono::steady_clock::time_point taken;
  std::vector<DeviceDescriptor> devices;
  std::vector<VolumeDescriptor> volumes;
};

// A local static is constructed on first use, and the language makes that construction safe across
// threads.
std::mutex& cache_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Callers must hold cache_mutex for as long as they use the returned reference. An empty optional
// means nothing has been listed yet or the cache was cleared.
std::optional<CacheEntry>& cache() {
  static std::optional<CacheEntry> entry;
  return entry;
}

}  // namespace

// Returns copies, so callers may keep or change them after the lock is released. The entry is not
// tied to env: a call with a different env within the time limit gets the earlier listing.
std::pair<std::vector<DeviceDescriptor>, std::vector<VolumeDescriptor>> enumerate_storage(const StorageEnv& env) {
  // Held for the whole enumeration: a second caller waits and then takes the fresh entry.
  std::lock_guard lock(cache_mutex());
  auto& entry = cache();
  if (entry) {
    // The cast drops fractions, so an entry aged 3.9 seconds counts as 3 and is still served; at 4
    // seconds it is read again. A steady clock keeps changes of the system time out of the age.
    auto age = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - entry->taken);
    if (age.count() <= 3) return {entry->devices, entry->volumes};
  }
  StorageInventory inventory = read_inventory(env);
  // The time is taken after the inventory was read, so a slow lsblk does not use up the entry's
  // life.
  CacheEntry fresh{std::chrono::steady_clock::now(), inventory.devices(), inventory.volume_list()};
  // The cache takes a copy first, because the next line moves the lists out of fresh.
  entry = fresh;
  return {std::move(fresh.devices), std::move(fresh.volumes)};
}

// Takes the same lock, so it waits for a running enumeration and then discards its entry.
void clear_inventory_cache_for_tests() {
  std::lock_guard lock(cache_mutex());
  cache().reset();
}

}  // namespace corvane::storage
