// Media detection: the Windows drive classification as a pure function of the storage
// queries' answers, and its Linux meaning from sysfs (the disks behind the file system,
// through partitions, dm-crypt, LVM and RAID). A medium is named only from what the device
// reports; anything else is Unknown.
#include <fcntl.h>

#include <algorithm>
#include <array>

#include "core/deletion/deletion.h"
#include "core/deletion/deletion_internal.h"
#include "core/storage/block_topology.h"
#include "core/util/text.h"

namespace corvane::deletion {

namespace {

constexpr std::string_view kRotationalExternal = "external rotational disk (seek penalty reported)";
constexpr std::string_view kRemovableFlash = "removable/USB/SD flash storage";
constexpr std::string_view kNonRotational = "non-rotational device (no seek penalty)";
constexpr std::string_view kRotational = "rotational device (seek penalty reported)";
constexpr std::string_view kNvme = "NVMe device";
constexpr std::string_view kNoSeekReport = "device did not report a seek-penalty descriptor";

// The classification table, first matching row.
std::pair<std::string_view, SanitizationMediaType> classify(bool removable, std::optional<bool> seek_penalty,
                                                            bool nvme) {
  using M = SanitizationMediaType;
  if (removable) {
    if (seek_penalty == true) return {kRotationalExternal, M::MagneticHdd};
    return {kRemovableFlash, M::UsbFlashNand};
  }
  if (seek_penalty == false) return {kNonRotational, M::SolidStateDriveSsd};
  if (seek_penalty == true) return {kRotational, M::MagneticHdd};
  if (nvme) return {kNvme, M::SolidStateDriveSsd};
  return {kNoSeekReport, M::Unknown};
}

// Linux transports by the bus name of the Windows table; "" for transports that are no
// physical bus.
std::string_view bus_of_transport(std::string_view transport) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kBuses = {{
      {"usb", "USB"},
      {"nvme", "NVMe"},
      {"sata", "SATA"},
      {"ata", "ATA"},
      {"sas", "SAS"},
      {"scsi", "SCSI"},
      {"spi", "SCSI"},
      {"mmc", "MMC"},
      {"ieee1394", "IEEE1394"},
      {"fc", "Fibre Channel"},
  }};
  for (const auto& [word, bus] : kBuses) {
    if (transport == word) return bus;
  }
  return "";
}

}  // namespace

std::string_view windows_bus_name(unsigned bus_type) {
  static constexpr std::array<std::string_view, 20> kNames = {
      "unknown", "SCSI",  "ATAPI", "ATA", "IEEE1394", "SSA",     "Fibre Channel",       "USB",
      "RAID",    "iSCSI", "SAS",   "SATA", "SD",      "MMC",     "Virtual",             "File-backed virtual",
      "Storage Spaces", "NVMe", "SCM", "UFS"};
  return bus_type < kNames.size() ? kNames[bus_type] : "unknown";
}

MediaDetection classify_windows_drive(char letter, const WindowsDriveFacts& facts) {
  const std::string l(1, letter);
  switch (facts.drive_type) {
    case 2:
    case 3: {
      const bool removable_type = facts.drive_type == 2;
      if (!facts.opened) {
        return {l + ": storage properties unavailable (" + facts.open_error + "); classified from drive type only.",
                removable_type ? SanitizationMediaType::UsbFlashNand : SanitizationMediaType::Unknown};
      }
      const unsigned bus = facts.descriptor_answered ? facts.bus_type : 0;
      const bool removable_media = facts.descriptor_answered && facts.removable_media;
      const std::string_view bus_name = facts.descriptor_answered ? windows_bus_name(bus) : "unknown";
      const bool removable = bus == 7 || bus == 12 || bus == 13 || removable_type || removable_media;
      const auto [description, medium] = classify(removable, facts.seek_penalty, facts.descriptor_answered && bus == 17);
      return {l + ": " + std::string(description) + " on " + std::string(bus_name) + " bus.", medium};
    }
    case 5:
    case 6:
      return {l + ": is an optical/RAM disk; not classifiable for overwrite sanitization.", SanitizationMediaType::Unknown};
    case 4:
      return {l + ": is a network drive; the remote storage hardware cannot be identified.",
              SanitizationMediaType::Unknown};
    default:
      return {l + ": drive type could not be determined (GetDriveTypeW=" + std::to_string(facts.drive_type) + ").",
              SanitizationMediaType::Unknown};
  }
}

MediaDetection classify_disk(const DiskFacts& disk) {
  const std::string_view bus = bus_of_transport(disk.transport);
  if (disk.is_loop || disk.is_virtual || bus.empty()) {
    // A virtual disk's rotational flag is the kernel's default, not something it measured.
    const std::string transport = disk.transport.empty() ? std::string("unknown") : disk.transport;
    return {disk.name + ": virtual or unidentified device (transport " + transport +
                "); its medium cannot be told.",
            SanitizationMediaType::Unknown};
  }
  const bool removable = disk.removable.value_or(false) || disk.transport == "usb" || disk.transport == "mmc";
  const auto [description, medium] = classify(removable, disk.rotational, disk.transport == "nvme");
  return {disk.name + ": " + std::string(description) + " on " + std::string(bus) + " bus.", medium};
}

MediaDetection classify_disks(std::string_view path, const std::vector<DiskFacts>& disks, std::string_view fs_type) {
  if (disks.empty()) {
    return {"Media type unknown: '" + std::string(path) + "' is not on a local disk (" +
                (fs_type.empty() ? std::string("unknown") : std::string(fs_type)) + " file system).",
            SanitizationMediaType::Unknown};
  }
  MediaDetection out;
  std::optional<SanitizationMediaType> common;
  bool agree = true;
  for (const DiskFacts& disk : disks) {
    const MediaDetection one = classify_disk(disk);
    if (!out.advisory.empty()) out.advisory += ' ';
    out.advisory += one.advisory;
    if (common && *common != one.medium) agree = false;
    common = one.medium;
  }
  out.medium = agree && common ? *common : SanitizationMediaType::Unknown;
  return out;
}

MediaDetection detect_media_for_path(const std::string& path) {
  const storage::BlockTopology topology;
  const std::string fs_type =
      detail::fs_facts_at(AT_FDCWD, path.c_str(), storage::read_mountinfo(topology.mountinfo())).type;
  std::vector<DiskFacts> disks;
  for (const std::string& name : topology.whole_disks_of_path(path)) {
    if (auto disk = topology.disk_facts(name)) disks.push_back(std::move(*disk));
  }
  return classify_disks(util::lossy_utf8(path), disks, fs_type);
}

}  // namespace corvane::deletion
