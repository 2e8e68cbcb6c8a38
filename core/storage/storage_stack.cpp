// The storage resolver: mount by mount id, then file-system devices, sysfs chains and loop
// backing files, recursively.
#include "core/storage/storage_stack.h"

#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <set>

#include <fmt/format.h>

#include "core/util/text.h"

namespace corvane::storage {
namespace fs = std::filesystem;
namespace {

// Real stacks are a few levels deep (LUKS on LVM on md on partitions, an image in an image);
// more is a cycle in a broken or hostile tree.
constexpr int kMaxStackDepth = 24;

// File systems that hold no local block storage: memory, kernel views and network shares.
constexpr std::array<std::string_view, 33> kNoLocalStorage = {
    "tmpfs",     "ramfs",      "proc",      "sysfs",       "devtmpfs",  "devpts",    "cgroup",
    "cgroup2",   "mqueue",     "hugetlbfs", "debugfs",     "tracefs",   "securityfs", "pstore",
    "bpf",       "configfs",   "fusectl",   "binfmt_misc", "autofs",    "efivarfs",  "nsfs",
    "rpc_pipefs", "nfs",       "nfs4",      "cifs",        "smb3",      "smbfs",     "9p",
    "ceph",      "virtiofs",   "fuse.sshfs", "fuse.gvfsd-fuse", "fuse.portal"};

// Gives the resolver's storage failures one opening, so callers pass the object and then the
// reason, as in "path: reason".
CoreError unreadable(const std::string& what) { return CoreError::Io("Cannot read the storage beneath " + what); }

// Keeps spaces at both ends, because a backing file's path may really contain them; numbers are
// trimmed later by parse_number_pair. An empty file gives nothing, while a blank first line gives
// "", which add_backing_file checks for itself.
std::optional<std::string> read_line_as_written(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

std::optional<dev_t> parse_number_pair(std::string_view text) {
  return parse_major_minor(util::trim_unicode_space(text));
}

// Matches the names of the links in sysfs's dev/block folder, such as "8:1".
std::string number_text(dev_t device) { return fmt::format("{}:{}", major(device), minor(device)); }


// The value of `key=` among comma-separated options, decoded; nothing when absent.
std::optional<std::string> option_value(const std::string& options, std::string_view key) {
  std::size_t start = 0;
  // Without a further comma, end becomes options.size() and the next start passes it, which ends
  // the loop. Items are split before decoding, so a comma written as an escape does not cut the
  // value short.
  while (start <= options.size()) {
    const std::size_t end = std::min(options.find(',', start), options.size());
    const std::string_view item(options.data() + start, end - start);
    // The "=" must follow the key directly, so a longer option that merely begins with the key is
    // not taken. In "rw,upperdir=/u", the key "upperdir" gives "/u".
    if (item.size() > key.size() && item.substr(0, key.size()) == key && item[key.size()] == '=') {
      return decode_octal_escapes(item.substr(key.size() + 1));
    }
    start = end + 1;
  }
  return std::nullopt;
}

// Writes 16 bytes in the 8-4-4-4-12 form, in lower case, because add_mount uses the result as a
// folder name under sysfs's fs/btrfs.
std::string lower_hex_uuid(const unsigned char* bytes) {
  std::string out;
  for (int at = 0; at < 16; ++at) {
    if (at == 4 || at == 6 || at == 8 || at == 10) out.push_back('-');
    out += fmt::format("{:02x}", bytes[at]);
  }
  return out;
}

// Sorting comes first because std::unique removes only neighbouring duplicates.
template <class T>
void sort_unique(std::vector<T>& values) {
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
}

}  // namespace

// Answers for both kinds of device: those holding the path directly and those beneath a backing
// file.
bool StorageStack::has_device(dev_t device) const {
  return std::find(devices.begin(), devices.end(), device) != devices.end() ||
         std::find(devices_below_files.begin(), devices_below_files.end(), device) != devices_below_files.end();
}

// Compares device and inode, not the path, so another name for the same file is recognised too.
// add_backing_file relies on this to stop repeated descents.
bool StorageStack::has_file(const files::FileIdentity& identity) const {
  return std::any_of(backing_files.begin(), backing_files.end(),
                     [&](const BackingFile& file) { return file.identity == identity; });
}

StorageProbe system_storage_probe() {
  StorageProbe probe;
  probe.mount_id = [](const std::string& path) -> files::Errno<std::uint64_t> {
    struct statx facts {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_MNT_ID, &facts) != 0) return std::unexpected(errno);
    // statx can succeed without filling in every requested field, so the returned mask decides
    // whether the mount id is valid.
    if ((facts.stx_mask & STATX_MNT_ID) != 0) return facts.stx_mnt_id;
    // Kernels before 5.8 answer the mount id only through a file handle.
    std::array<unsigned char, sizeof(struct file_handle) + MAX_HANDLE_SZ> space{};
    // struct file_handle ends in a variable-length array, so the buffer holds the header plus the
    // largest handle the kernel may write.
    auto* handle = reinterpret_cast<struct file_handle*>(space.data());
    // On input this field states the room available; the call fails if it is too small.
    handle->handle_bytes = MAX_HANDLE_SZ;
    int mount = 0;
    // This call does not follow a final symbolic link by default, while the statx above does. The
    // flag makes both answer for the link's target.
    if (::name_to_handle_at(AT_FDCWD, path.c_str(), handle, &mount, AT_SYMLINK_FOLLOW) != 0) {
      return std::unexpected(errno);
    }
    return static_cast<std::uint64_t>(mount);
  };
  probe.identity = [](const std::string& path) -> files::Errno<files::FileIdentity> {
    struct stat facts {};
    if (::stat(path.c_str(), &facts) != 0) return std::unexpected(errno);
    return files::FileIdentity{facts.st_dev, facts.st_ino};
  };
  probe.block_device_node = [](const std::string& path) -> files::Errno<dev_t> {
    struct stat facts {};
    if (::stat(path.c_str(), &facts) != 0) return std::unexpected(errno);
    if (!S_ISBLK(facts.st_mode)) return std::unexpected(ENOTBLK);
    // st_rdev is the device the node stands for; st_dev would be the file system the node lies on.
    return facts.st_rdev;
  };
  probe.btrfs_fsid = [](const std::string& path) -> std::optional<std::string> {
    // Only a folder or a regular file is opened to be asked (links followed, as the mount id
    // was found): opening a device node or a FIFO can act on it. For anything else the
    // resolver goes by the mount's source device.
    struct stat facts {};
    if (::stat(path.c_str(), &facts) != 0 || !(S_ISDIR(facts.st_mode) || S_ISREG(facts.st_mode))) return std::nullopt;
    const files::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return std::nullopt;
    struct btrfs_ioctl_fs_info_args info {};
    // The request fails on a file system other than btrfs, and the empty answer sends add_mount to
    // its search by source device.
    if (::ioctl(fd.get(), BTRFS_IOC_FS_INFO, &info) != 0) return std::nullopt;
    return lower_hex_uuid(info.fsid);
  };
  // Has three outcomes. An empty optional means the device could not be asked, and the caller then
  // relies on the recorded path alone. An inner error means the kernel refused the query, which
  // fails the walk. Otherwise it is the identity of the file the loop device really uses.
  probe.loop_backing = [](const std::string& name,
                          dev_t device) -> std::optional<files::Errno<files::FileIdentity>> {
    const std::string node = "/dev/" + name;
    const files::UniqueFd fd(::open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return std::nullopt;
    struct stat facts {};
    // Checks the opened descriptor rather than the path, so the answer belongs to the node that
    // will be queried. A node with another device number counts as "could not be asked".
    if (::fstat(fd.get(), &facts) != 0 || !S_ISBLK(facts.st_mode) || facts.st_rdev != device) return std::nullopt;
    struct loop_info64 info {};
    if (::ioctl(fd.get(), LOOP_GET_STATUS64, &info) != 0) return files::Errno<files::FileIdentity>(std::unexpected(errno));
    // The kernel's own encoding of a device number (12 bits of major, 20 of minor).
    const auto encoded = info.lo_device;
    // The major number sits in bits 8 to 19; the minor is split between bits 0 to 7 and bits 20
    // upwards. For 0x10082c the major is 8, and the minor is 0x2c joined with 0x100, which is 300.
    const unsigned major_number = static_cast<unsigned>((encoded & 0xfff00) >> 8);
    const unsigned minor_number = static_cast<unsigned>((encoded & 0xff) | ((encoded >> 12) & 0xfff00));
    return files::Errno<files::FileIdentity>(
        files::FileIdentity{makedev(major_number, minor_number), static_cast<ino_t>(info.lo_inode)});
  };
  return probe;
}

// State of one query, passed by reference through the whole recursion. The two seen sets are
// separate so that a disk reached both directly and through an image is recorded in both groups.
struct StorageResolver::Walk {
  StorageStack stack;
  bool below_file = false;                  // inside the storage of a backing file
  std::set<std::uint64_t> open_mounts;      // mounts being resolved (a cycle returns to one)
  std::set<dev_t> seen_direct;
  std::set<dev_t> seen_below;
};

// A walk's stack as answered: each set sorted, once per member.
static StorageStack finished(StorageStack out) {
  sort_unique(out.devices);
  sort_unique(out.whole_disks);
  sort_unique(out.devices_below_files);
  sort_unique(out.whole_disks_below_files);
  return out;
}

StorageResolver::StorageResolver(BlockTopology topology, StorageProbe probe)
    : topology_(std::move(topology)), probe_(std::move(probe)) {}

// Starts the path route: add_path finds the mount, add_mount its devices, and add_device_folder
// follows each device down to whole disks. A loop device leads through add_backing_file back to
// add_path. Any failure discards the partial stack, so a caller gets a full answer or an error.
CoreResult<StorageStack> StorageResolver::of_path(const std::string& path) const {
  if (!files::check_path(path) || path.empty()) return std::unexpected(CoreError::from_errno(EINVAL));
  Walk walk;
  if (auto added = add_path(path, walk, 0); !added) return std::unexpected(std::move(added.error()));
  return finished(std::move(walk.stack));
}

// Enters the same walk at a device, with no mount lookup at the start; mounts come in only if a
// loop device is met below.
CoreResult<StorageStack> StorageResolver::of_device(dev_t device) const {
  Walk walk;
  if (auto added = add_device(device, walk, 0); !added) return std::unexpected(std::move(added.error()));
  return finished(std::move(walk.stack));
}

CoreResult<void> StorageResolver::add_path(const std::string& path, Walk& walk, int depth) const {
  // depth grows with each nested step across mounts, devices and backing files alike, so it bounds
  // the recursion as a whole.
  if (depth > kMaxStackDepth) return std::unexpected(unreadable(path + ": the storage stack is too deep"));
  std::error_code error;
  fs::path at = fs::absolute(path, error);
  if (error) return std::unexpected(unreadable(path + ": " + os_error_text(error)));
  // A path not made yet lands on the mount of its nearest existing ancestor; the kernel
  // resolves "..", links and mount points in that ancestor as it will when the path is made.
  std::uint64_t mount_id = 0;
  // With /data existing and /data/new/disk.img not, the lookup fails twice and settles on /data.
  // Other errors, such as a refused permission, end the search, since a parent's mount might not
  // be the right one. So does reaching the root.
  for (;;) {
    auto id = probe_.mount_id(at.string());
    if (id) {
      mount_id = *id;
      break;
    }
    if ((id.error() != ENOENT && id.error() != ENOTDIR) || !at.has_relative_path()) {
      return std::unexpected(unreadable(path + ": " + os_error_text(id.error())));
    }
    at = at.parent_path();
  }
  const std::vector<MountEntry> mounts = read_mountinfo(topology_.mountinfo());
  // Matching by id rather than by path prefix picks the right entry when several mounts are
  // stacked on one mount point.
  const auto mount = std::find_if(mounts.begin(), mounts.end(),
                                  [&](const MountEntry& entry) { return entry.mount_id == mount_id; });
  if (mount == mounts.end()) {
    return std::unexpected(unreadable(fmt::format("{}: its mount {} is not listed in {}", path, mount_id,
                                                  topology_.mountinfo().string())));
  }
  // The set holds only mounts on the current chain. Meeting one again is a cycle, but two separate
  // branches may end on the same mount, because the id is removed once its branch is done.
  if (!walk.open_mounts.insert(mount_id).second) {
    return std::unexpected(unreadable(fmt::format("{}: the mount at {} leads back to itself", path, mount->mount_point)));
  }
  // Passes the existing ancestor, not the requested path, because the btrfs probe has to open what
  // it is given.
  auto added = add_mount(*mount, at.string(), walk, depth + 1);
  walk.open_mounts.erase(mount_id);
  return added;
}

// The order of the cases matters. btrfs and overlay come first because their mount's device number
// does not identify the storage. Then a real device number is trusted over the type name, and the
// mount's source is the last resort.
CoreResult<void> StorageResolver::add_mount(const MountEntry& mount, const std::string& path, Walk& walk,
                                            int depth) const {
  const std::string& type = mount.file_system_type;
  const std::string where = fmt::format("the {} file system at {}", type, mount.mount_point);
  const fs::path& sys = topology_.sysfs_root();

  if (type == "btrfs") {
    // One btrfs may span several devices; the mount table names only the one it was mounted by.
    std::optional<std::string> fsid = probe_.btrfs_fsid ? probe_.btrfs_fsid(path) : std::nullopt;
    // Without an answer from the file system itself, its id is found by looking for the source
    // device among the members sysfs lists.
    if (!fsid) {
      dev_t source = 0;
      if (auto node = probe_.block_device_node(mount.source)) {
        source = *node;
      } else if (auto number = read_line_as_written(sys / "class/block" / fs::path(mount.source).filename() / "dev")) {
        auto parsed = parse_number_pair(*number);
        if (!parsed) return std::unexpected(unreadable(where + ": its device " + mount.source + " is unknown"));
        source = *parsed;
      } else {
        return std::unexpected(unreadable(where + ": its device " + mount.source + " is unknown"));
      }
      std::error_code error;
      for (fs::directory_iterator it(sys / "fs/btrfs", error), end; !error && it != end; it.increment(error)) {
        // A folder here without a "devices" subfolder is no file system. Its error is kept apart
        // from the outer one so that the search goes on to the next folder.
        std::error_code ignored;
        for (fs::directory_iterator member(it->path() / "devices", ignored), none; !ignored && member != none;
             member.increment(ignored)) {
          auto number = read_line_as_written(member->path() / "dev");
          if (number && parse_number_pair(*number) == source) fsid = it->path().filename().string();
        }
        if (fsid) break;
      }
      if (!fsid) return std::unexpected(unreadable(where + ": no btrfs in " + (sys / "fs/btrfs").string() + " lists " + mount.source));
    }
    const fs::path members = sys / "fs/btrfs" / *fsid / "devices";
    std::error_code error;
    bool any = false;
    for (fs::directory_iterator it(members, error), end; !error && it != end; it.increment(error)) {
      std::error_code resolve_error;
      // The entries are links. They are resolved to real device folders because add_device_folder
      // takes the device's name and its parent disk from the folder's path.
      const fs::path folder = fs::canonical(it->path(), resolve_error);
      if (resolve_error) return std::unexpected(unreadable(where + ": " + it->path().string() + ": " + os_error_text(resolve_error)));
      if (auto added = add_device_folder(folder.string(), walk, depth + 1); !added) return added;
      any = true;
    }
    // A listing that breaks off or turns out empty is an error, as a partial list would hide disks
    // that hold the data.
    if (error || !any) {
      return std::unexpected(unreadable(where + ": its devices cannot be listed in " + members.string()));
    }
    return {};
  }

  if (type == "overlay") {
    // Only the upper folder is ever written; a read-only overlay has none.
    const auto upper = option_value(mount.super_options, "upperdir");
    if (!upper) return {};
    // The folder is checked here because add_path would accept a missing one and climb to an
    // existing ancestor, which could lie on a different mount and name the wrong disks.
    if (!probe_.mount_id(*upper)) return std::unexpected(unreadable(where + ": its upper folder " + *upper + " is not visible here"));
    return add_path(*upper, walk, depth + 1);
  }

  // Major number 0 marks file systems without a block device of their own. A non-zero number that
  // sysfs does not list falls through to the type and source checks.
  if (major(mount.device) != 0) {
    std::error_code error;
    if (fs::exists(sys / "dev/block" / number_text(mount.device), error)) return add_device(mount.device, walk, depth + 1);
  }
  // Success with nothing added: such a mount contributes no disks. Types outside the list must
  // name a device or fail.
  if (std::find(kNoLocalStorage.begin(), kNoLocalStorage.end(), type) != kNoLocalStorage.end()) return {};
  if (mount.source.starts_with("/dev/")) {
    auto node = probe_.block_device_node(mount.source);
    if (!node) return std::unexpected(unreadable(where + ": " + mount.source + ": " + os_error_text(node.error())));
    return add_device(*node, walk, depth + 1);
  }
  // An unknown type is an error and not an empty result, which would read as "no local disk".
  return std::unexpected(unreadable(where + ": its storage cannot be told"));
}

CoreResult<void> StorageResolver::add_device(dev_t device, Walk& walk, int depth) const {
  const fs::path link = topology_.sysfs_root() / "dev/block" / number_text(device);
  std::error_code error;
  // sysfs's dev/block entries are links named by device number. The resolved folder carries the
  // kernel name and the place in the device tree that the next step needs.
  const fs::path folder = fs::canonical(link, error);
  if (error) return std::unexpected(unreadable("block device " + number_text(device) + ": " + link.string() + ": " + os_error_text(error)));
  return add_device_folder(folder.string(), walk, depth);
}

// Records this device, then goes to what lies beneath it: the parent disk for a partition, the
// slaves for a stacked device, or the backing file for a loop device.
CoreResult<void> StorageResolver::add_device_folder(const std::string& folder_text, Walk& walk, int depth) const {
  const fs::path folder(folder_text);
  const std::string name = folder.filename().string();
  if (depth > kMaxStackDepth) return std::unexpected(unreadable(name + ": the device stack is too deep"));
  const auto number_line = read_line_as_written(folder / "dev");
  const auto device = number_line ? parse_number_pair(*number_line) : std::nullopt;
  if (!device) return std::unexpected(unreadable(name + ": " + (folder / "dev").string() + " cannot be read"));
  auto& seen = walk.below_file ? walk.seen_below : walk.seen_direct;
  // Two volumes on one disk reach that disk twice, and the second visit adds nothing. This also
  // ends a cycle among devices within one group.
  if (!seen.insert(*device).second) return {};
  (walk.below_file ? walk.stack.devices_below_files : walk.stack.devices).push_back(*device);

  std::error_code error;
  // A partition's folder lies inside its disk's, so .../sda/sda1 leads to .../sda. Going through
  // the disk's folder lets a partitioned stacked device reach its own slaves.
  if (fs::exists(folder / "partition", error)) {
    // A partition's bytes are its disk's.
    return add_device_folder(folder.parent_path().string(), walk, depth + 1);
  }
  // A plain disk may have an empty slaves folder, so the folder's existence proves nothing; an
  // entry must have been followed.
  bool had_slave = false;
  const fs::path slaves = folder / "slaves";
  if (fs::exists(slaves, error)) {
    for (fs::directory_iterator it(slaves, error), end; !error && it != end; it.increment(error)) {
      std::error_code resolve_error;
      const fs::path slave = fs::canonical(it->path(), resolve_error);
      if (resolve_error) return std::unexpected(unreadable(name + ": " + it->path().string() + ": " + os_error_text(resolve_error)));
      if (auto added = add_device_folder(slave.string(), walk, depth + 1); !added) return added;
      had_slave = true;
    }
    if (error) return std::unexpected(unreadable(name + ": " + slaves.string() + ": " + os_error_text(error)));
  }
  // A device with slaves is not a whole disk. For dm-0 on sda2, the devices are dm-0, sda2 and
  // sda, and the only whole disk is sda.
  if (had_slave) return {};
  (walk.below_file ? walk.stack.whole_disks_below_files : walk.stack.whole_disks).push_back(name);
  // A loop device counts as a whole disk in its group and is then followed into the file that
  // holds its bytes.
  if (name.starts_with("loop")) return add_backing_file(name, *device, folder_text, walk, depth + 1);
  return {};
}

CoreResult<void> StorageResolver::add_backing_file(const std::string& loop, dev_t device, const std::string& folder,
                                                   Walk& walk, int depth) const {
  const fs::path recorded = fs::path(folder) / "loop/backing_file";
  // Read untrimmed, since a space at either end may belong to the file's name.
  auto line = read_line_as_written(recorded);
  if (!line || line->empty()) return std::unexpected(unreadable(loop + ": it names no backing file in " + recorded.string()));
  const std::string& path = *line;
  constexpr std::string_view kDeleted = " (deleted)";
  // The kernel adds this ending once the file has been unlinked. The path then no longer leads to
  // the file, so the stack beneath cannot be followed.
  if (path.ends_with(kDeleted)) return std::unexpected(unreadable(loop + ": its backing file " + path));
  auto identity = probe_.identity(path);
  if (!identity) return std::unexpected(unreadable(loop + ": its backing file " + path + ": " + os_error_text(identity.error())));
  // The check by the kernel's own record is optional: with no probe set, or when it cannot ask the
  // device, the recorded path is accepted.
  if (probe_.loop_backing) {
    if (auto asked = probe_.loop_backing(loop, device)) {
      if (!*asked) return std::unexpected(unreadable(loop + ": " + os_error_text(asked->error())));
      // The name may have been given to another file since the device was set up.
      if (**asked != *identity) return std::unexpected(unreadable(loop + ": its backing file " + path + " is another file now"));
    }
  }
  const bool seen = walk.stack.has_file(*identity);
  // Recorded before the descent, so that a file whose storage leads back to itself is found as
  // seen and the recursion ends. Two loop devices on one file give a single entry, under the first
  // loop's name.
  if (!seen) walk.stack.backing_files.push_back(BackingFile{loop, path, *identity});
  if (seen) return {};
  // The earlier value is restored, not simply cleared. In an image inside an image the outer level
  // must stay "below", while a direct stack must return to "direct" for its remaining slaves.
  const bool was_below = walk.below_file;
  walk.below_file = true;
  // The file is resolved like any other path, so its own mount, devices and further images are
  // added to the below-files group.
  auto added = add_path(path, walk, depth + 1);
  walk.below_file = was_below;
  return added;
}

}  // namespace corvane::storage
