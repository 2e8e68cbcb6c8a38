// Storage inventory and health: the machine's disks and volumes for the device pickers, and the
// health of the disk behind a path before a recovery.
//
// Sources on Linux: the whole disks are the entries of sysfs's block folder that stand for
// hardware (and attached loop devices), numbered by their place in that sorted listing;
// lsblk's JSON adds model, read-only flag, partition table, labels and file-system UUIDs;
// mountinfo and statvfs give the mounted volumes and their space; the BlockTopology finds the
// disks behind each volume. Health comes from smartctl's JSON, TRIM from the disk's discard
// limit, the mount options and the fstrim timer. Every outside program runs from an argument
// vector with a time limit (StorageEnv::run); none of them is required: what cannot be read is
// reported absent, never made up, and an inventory that finds nothing is an empty list.
//
// The parsers (lsblk, smartctl) and the field rules are pure functions; everything the system
// answers comes in through StorageEnv, so tests can point it at a fake tree and fake programs.
//
// Thread contract: one process-wide mutex guards the inventory cache and is held for a whole
// enumeration (outside programs included), so enumerations never overlap. Everything else
// keeps no shared state and may run on any thread at once.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error/error.h"
#include "core/storage/block_topology.h"
#include "core/storage/storage_stack.h"

namespace corvane::storage {

// ---------------------------------------------------------------------------------------
// Records.

// One whole disk of the inventory.
struct DeviceDescriptor {
  std::string device_id;      // "PHYSICALDRIVE" + number
  std::string path;           // the disk's device node, /dev/sda
  std::string friendly_name;  // model, else "Disk " + number
  std::string bus_type;       // "SATA", "NVMe", "USB", ... or "Unknown"
  std::string media_type;     // "SSD", "HDD" or "Unspecified"
  std::uint64_t size_bytes = 0;
  bool is_removable = false;
  bool is_read_only = false;
  std::optional<std::uint32_t> disk_number;
  std::optional<std::string> health_status;
  std::optional<std::string> operational_status;
  std::optional<std::string> partition_style;
  bool is_system = false;  // holds / or /boot
};

// One mounted volume.
struct VolumeDescriptor {
  std::string volume_guid;  // the file system's UUID, else "VOL-" + kernel name (or source)
  std::optional<std::string> drive_letter;  // never on Linux
  std::string filesystem_type;
  std::uint64_t total_bytes = 0;
  std::uint64_t free_bytes = 0;
  bool is_bitlocker_locked = false;
  std::optional<std::uint32_t> physical_drive_index;
  std::optional<std::string> label;
  std::optional<std::string> device_path;
  std::optional<std::string> drive_type;  // "Fixed", "Removable", "Remote", "CD-ROM"
  std::optional<std::string> health_status;
};

struct StorageHealthReport {
  std::string device_id;
  std::string device_path;
  bool is_ssd = false;
  bool trim_enabled = false;
  std::string smart_status;
  std::optional<std::uint32_t> reallocated_sectors;
  std::optional<std::uint32_t> temperature_celsius;
  std::optional<std::uint32_t> power_on_hours;
  std::vector<std::string> advisories;
  std::string media_type;
  std::string trim_status;
  std::optional<std::string> friendly_name;
  std::optional<std::string> bus_type;
  std::optional<std::uint32_t> disk_number;
  std::optional<std::uint64_t> size_bytes;
  std::optional<std::string> operational_status;
  std::optional<std::uint32_t> wear_percent;
  std::optional<std::uint64_t> read_errors_uncorrected;
  bool is_elevated = false;
};

// ---------------------------------------------------------------------------------------
// What the system answers.

// One finished (or never started) child run.
struct ProgramRun {
  bool started = false;
  bool timed_out = false;
  int exit_code = -1;
  std::string stdout_text;
  std::string stderr_text;
  std::string error;  // why it did not start (the system's text)
};

struct SpaceFacts {
  std::uint64_t total_bytes = 0;
  std::uint64_t free_bytes = 0;  // free blocks, not only those an unprivileged user may take
};

struct StorageEnv {
  explicit StorageEnv(BlockTopology block_topology) : topology(std::move(block_topology)) {}

  BlockTopology topology;  // sysfs root and mountinfo path
  // What the storage resolver asks of the system beyond those files (statx, stat, ioctls).
  StorageProbe probe = system_storage_probe();
  // Runs argv (argv[0] a program name looked up in PATH) to its end or the time limit,
  // standard input from the null device, both outputs captured.
  std::function<ProgramRun(const std::vector<std::string>& argv)> run;
  std::chrono::seconds time_limit{30};  // the limit `run` applies, for messages
  // statvfs of a mount point; nothing when it fails.
  std::function<std::optional<SpaceFacts>(const std::string& mount_point)> space;
  // The device number a block device node stands for (links followed); nothing for anything
  // else or a path that cannot be looked at.
  std::function<std::optional<dev_t>(const std::string& path)> block_device_at;
  std::function<bool()> is_elevated;
};

// ---------------------------------------------------------------------------------------
// Hidden processes.

// Runs a storage query program: success with its standard output (lossy UTF-8) when it exits
// with 0 or writes anything (callers judge the output). Io "Failed to launch {name} for storage
// query: {why}" when it cannot start; Io "Storage query failed: {name} did not finish within
// {n} seconds" when it hangs; Io "Storage query failed: {standard error, trimmed}" for a
// non-zero exit without output.
CoreResult<std::string> run_storage_query(const StorageEnv& env, std::string_view name,
                                          const std::vector<std::string>& argv);
// The PowerShell form: "powershell.exe" with -NoProfile -NonInteractive -ExecutionPolicy
// Bypass -Command and the script as one argument; name "PowerShell".
std::vector<std::string> powershell_arguments(std::string script);
CoreResult<std::string> run_powershell(const StorageEnv& env, std::string script);
// Nothing when the program cannot start or does not finish in time; otherwise (exit code was
// 0, standard output as lossy UTF-8). Standard error is dropped.
std::optional<std::pair<bool, std::string>> run_hidden_command(const StorageEnv& env, const std::string& program,
                                                               const std::vector<std::string>& arguments);

// ---------------------------------------------------------------------------------------
// lsblk.

// One node of `lsblk --json -b` output (the columns lsblk_arguments asks for).
struct LsblkNode {
  std::string name;
  std::string kname;
  std::string path;
  std::string type;  // disk, part, lvm, crypt, loop, rom, raid1, ...
  std::optional<dev_t> device;
  std::uint64_t size = 0;
  std::optional<std::string> model;
  std::optional<std::string> transport;
  std::optional<bool> rotational;
  std::optional<bool> removable;
  bool read_only = false;
  std::optional<std::string> partition_table;
  std::optional<std::string> fstype;
  std::optional<std::string> label;
  std::optional<std::string> uuid;
  std::optional<std::string> state;
  std::vector<LsblkNode> children;
};

std::vector<std::string> lsblk_arguments();
// The top-level nodes; the JSON reader's text when the output is not lsblk's JSON. Texts are
// trimmed (an empty one is absent); booleans and numbers are taken in their JSON forms and in
// the "0"/"1" and decimal-text forms older versions write.
std::expected<std::vector<LsblkNode>, std::string> parse_lsblk_json(std::string_view text);

// ---------------------------------------------------------------------------------------
// smartctl.

// What `smartctl --json -a` reports, in the terms the health rules read.
struct SmartFacts {
  std::optional<std::string> health_status;  // "Healthy", "Warning" (NVMe critical warning), "Unhealthy"
  std::optional<std::uint64_t> temperature;
  std::optional<std::uint64_t> power_on_hours;
  std::optional<std::uint64_t> wear;  // percentage used
  std::optional<std::uint64_t> read_errors_uncorrected;
  std::optional<std::string> model;
  std::optional<std::uint64_t> size;
  std::optional<std::string> media_type;  // "SSD" or "HDD" when the drive says
  std::optional<std::string> error;       // smartctl's own error messages, joined with "; "
};

std::vector<std::string> smartctl_arguments(const std::string& device_path);
// The JSON reader's text when the output is not one JSON object.
std::expected<SmartFacts, std::string> parse_smartctl_json(std::string_view text);

// ---------------------------------------------------------------------------------------
// Inventory.

// One whole disk with what the health assessment needs besides its descriptor.
struct InventoryDisk {
  std::string kernel_name;
  DeviceDescriptor descriptor;
  std::optional<std::string> model;
  std::optional<std::uint64_t> discard_max_bytes;
};

// One mounted volume with the mount it came from.
struct InventoryVolume {
  VolumeDescriptor descriptor;
  std::string mount_point;
  std::vector<std::size_t> disks;  // indices into StorageInventory::disks
  bool online_discard = false;     // mounted with "discard"
};

struct StorageInventory {
  std::vector<InventoryDisk> disks;
  std::vector<InventoryVolume> volumes;
  std::vector<DeviceDescriptor> devices() const;
  std::vector<VolumeDescriptor> volume_list() const;
};

// Bus names in the words of the health rules ("SATA", "NVMe", "USB", ...), from lsblk's or
// sysfs's transport; "" for none.
std::string bus_type_name(std::string_view transport);

// Builds the inventory from what the system answered: the sorted names of sysfs's block
// folder, lsblk's tree (nothing when lsblk failed) and the mounts. Pure apart from the
// topology's reads and env.space.
StorageInventory build_inventory(const StorageEnv& env, const std::vector<std::string>& block_names,
                                 const std::optional<std::vector<LsblkNode>>& lsblk,
                                 const std::vector<MountEntry>& mounts);
// Reads everything afresh; without lsblk the disks are still listed from sysfs alone.
StorageInventory read_inventory(const StorageEnv& env);

// Both lists, served from the process-wide cache when its entry is younger than 4 seconds.
// Never fails.
std::pair<std::vector<DeviceDescriptor>, std::vector<VolumeDescriptor>> enumerate_storage(const StorageEnv& env);
// Empties the cache (tests only).
void clear_inventory_cache_for_tests();

// ---------------------------------------------------------------------------------------
// Health.

enum class TrimPolicy { Enabled, Disabled, Unknown };

// The disk can discard (discard_max_bytes > 0) and either a mount on it says "discard" or the
// fstrim timer is enabled. Unknown when the discard limit cannot be read, or when the timer's
// state cannot be learnt and no mount says "discard".
TrimPolicy trim_policy(std::optional<std::uint64_t> discard_max_bytes, bool online_discard,
                       std::optional<bool> fstrim_timer_enabled);
// (trim_status, trim_enabled) for a policy and a media type.
std::pair<std::string, bool> trim_status(TrimPolicy policy, std::string_view media_type);

// The part of the report the system's answers decide, from the disk's identity and SMART.
struct HealthInputs {
  std::optional<std::uint32_t> disk_number;
  std::string device_path;  // the disk's node, or the argument as supplied without a number
  std::optional<std::string> hosting_volume;  // set when the path named a file on a volume
  std::optional<std::string> friendly_name;
  std::optional<std::string> bus_type;
  std::optional<std::string> media_type;
  std::optional<std::uint64_t> size;
  std::optional<std::string> operational_status;
  SmartFacts smart;
  TrimPolicy trim = TrimPolicy::Unknown;
  bool elevated = false;
};
StorageHealthReport build_health_report(const HealthInputs& inputs);

// Accepts \\.\PhysicalDriveN (N the inventory's number), a block device node (a disk, a
// partition, a dm device: its first whole disk) and an absolute path on a mounted volume (the
// disk behind that volume, with the hosting-volume advisory). Validation "Cannot resolve ..."
// for a text no rule takes; NotFound "No physical disk found for ..." for a drive letter (none
// on Linux), a number past the last disk or a path on no disk. lsblk, smartctl and the fstrim
// timer never fail it: what they cannot tell is absent, or the TRIM policy unknown.
CoreResult<StorageHealthReport> assess_storage_health_job(const StorageEnv& env, const std::string& device_path);

}  // namespace corvane::storage
