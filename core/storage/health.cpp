// The storage health assessment: which disk a path names, what SMART and the TRIM settings say
// of it, and the advisories the operator reads before a recovery.
#include <algorithm>
#include <limits>
#include <variant>

#include <fmt/format.h>

#include "core/storage/device_source.h"
#include "core/storage/storage.h"
#include "core/util/text.h"

namespace corvane::storage {
namespace fs = std::filesystem;
namespace {

using util::is_ascii_letter;

// Compares through ascii_lower, so a label written ssd still matches SSD.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return util::ascii_lower(a) == util::ascii_lower(b);
}

// SCM shares the SSD wording in trim_status and counts as is_ssd in the report; an Unspecified
// medium does neither.
bool is_solid_state(std::string_view media_type) {
  return equals_ignoring_case(media_type, "SSD") || equals_ignoring_case(media_type, "SCM");
}

// The forms of a device path argument.
struct DiskNumberForm {
  std::uint32_t number;
};
// Carries no letter, because assess_storage_health_job answers this form with NotFound before it
// reads the inventory.
struct DriveLetterForm {};
struct DeviceNodeOrPathForm {
  std::string path;
};

// For text that fits none of the accepted forms; not_found_text is for a recognised form that
// leads to no disk. Both quote the argument as supplied, so the operator sees what was typed.
std::string unresolvable_text(const std::string& supplied) {
  return fmt::format(
      "Cannot resolve \"{}\" to a storage device. Use a disk or partition (/dev/sda, /dev/sda1), a path on a mounted "
      "volume, or a physical disk (\\\\.\\PhysicalDrive0).",
      supplied);
}

std::string not_found_text(const std::string& supplied) {
  return fmt::format("No physical disk found for \"{}\" on this system.", supplied);
}

// White space, then double quotes, trimmed at both ends.
std::string trimmed_argument(std::string_view text) {
  std::string_view t = util::trim_unicode_space(text);
  while (!t.empty() && t.front() == '"') t.remove_prefix(1);
  while (!t.empty() && t.back() == '"') t.remove_suffix(1);
  // The view still points into the caller's text, so the result is an owning copy.
  return std::string(t);
}

// Compares whole path components: /data holds /data/a.img but not /database/a.img, where the
// character after the prefix is b. The root needs its own case, since in /etc the character after
// the first slash is e. The index stays in range because a path that starts with the mount point
// and differs from it is longer.
bool is_below(const std::string& path, const std::string& mount_point) {
  if (mount_point == "/") return path.starts_with("/");
  return path == mount_point || (path.starts_with(mount_point) && path[mount_point.size()] == '/');
}

}  // namespace

// The order of the tests matters: a device limit of 0 overrules a discard mount option, and the
// timer counts only when there is no online discard. A limit of 4096 with no online discard and no
// timer answer gives Unknown.
TrimPolicy trim_policy(std::optional<std::uint64_t> discard_max_bytes, bool online_discard,
                       std::optional<bool> fstrim_timer_enabled) {
  if (!discard_max_bytes) return TrimPolicy::Unknown;
  if (*discard_max_bytes == 0) return TrimPolicy::Disabled;
  if (online_discard) return TrimPolicy::Enabled;
  if (!fstrim_timer_enabled) return TrimPolicy::Unknown;
  return *fstrim_timer_enabled ? TrimPolicy::Enabled : TrimPolicy::Disabled;
}

// The flag in the pair is true only for a solid-state medium under an enabled policy. An unknown
// policy is answered before the medium is looked at, so it reads the same for an HDD.
std::pair<std::string, bool> trim_status(TrimPolicy policy, std::string_view media_type) {
  if (policy == TrimPolicy::Unknown) return {"Unknown (requires administrator)", false};
  const bool enabled = policy == TrimPolicy::Enabled;
  if (is_solid_state(media_type)) {
    return enabled ? std::pair<std::string, bool>{"Enabled (discard active)", true}
                   : std::pair<std::string, bool>{"Disabled (no periodic or online discard)", false};
  }
  if (equals_ignoring_case(media_type, "HDD")) return {"Not applicable (rotational HDD)", false};
  if (enabled) return {"System TRIM policy enabled; device TRIM support unknown (media type unspecified)", false};
  return {"Disabled (no periodic or online discard)", false};
}

// Works from the gathered facts and asks nothing of the system. media_type must be set before
// is_ssd and trim_status, and the counters before the advisories, because the later steps read the
// report's own fields.
StorageHealthReport build_health_report(const HealthInputs& in) {
  StorageHealthReport report;
  const SmartFacts& smart = in.smart;
  report.device_id = in.disk_number ? fmt::format("PHYSICALDRIVE{}", *in.disk_number) : "UNKNOWN";
  report.device_path = in.device_path;
  report.media_type = in.media_type.value_or("Unspecified");
  report.is_ssd = is_solid_state(report.media_type);
  std::tie(report.trim_status, report.trim_enabled) = trim_status(in.trim, report.media_type);
  report.smart_status = smart.health_status.value_or("Unknown");
  // Readings outside 1 to 149 leave the field empty, so 0 or 200 counts as missing rather than as
  // a temperature.
  if (smart.temperature && *smart.temperature >= 1 && *smart.temperature <= 149) {
    report.temperature_celsius = static_cast<std::uint32_t>(*smart.temperature);
  }
  // Zero hours counts as no reading. Large values are capped at 4294967295 before the cast, which
  // would otherwise wrap 4294967296 to 0.
  if (smart.power_on_hours && *smart.power_on_hours != 0) {
    report.power_on_hours = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(*smart.power_on_hours, std::numeric_limits<std::uint32_t>::max()));
  }
  if (smart.wear) report.wear_percent = static_cast<std::uint32_t>(std::min<std::uint64_t>(*smart.wear, 100));
  report.read_errors_uncorrected = smart.read_errors_uncorrected;
  // SMART's model and, below, its size win over the inventory's values, which fill in when SMART
  // has none.
  report.friendly_name = smart.model ? smart.model : in.friendly_name;
  report.bus_type = in.bus_type;
  report.disk_number = in.disk_number;
  report.size_bytes = smart.size ? smart.size : in.size;
  report.operational_status = in.operational_status;
  report.is_elevated = in.elevated;

  auto& advice = report.advisories;
  if (in.hosting_volume) {
    // Windows names the volume by its letter and a colon ("C:"); a Linux volume is its /dev node.
    advice.push_back(fmt::format(
        "Assessed the physical disk that hosts volume {} (the selected path is a file on that volume).",
        *in.hosting_volume));
  }
  if (report.trim_enabled && report.is_ssd) {
    advice.push_back(
        "SSD TRIM Active: Background controller garbage collection periodically zeroes deleted sectors. Once "
        "trimmed, sectors cannot be reconstructed via software carving.");
  }
  // Tests the filtered fields, so zero hours counts as missing here, and one usable counter
  // suppresses the notice. Without elevation the advice is about rights, even when smartctl left
  // an error text.
  if (!report.temperature_celsius && !report.power_on_hours && !report.wear_percent) {
    if (!in.elevated) {
      advice.push_back(
          "SMART reliability counters (temperature, power-on hours, wear, read errors) require administrator rights. "
          "Run Corvane as root to read them; they are shown as Unknown instead of being estimated.");
    } else if (smart.error) {
      advice.push_back("SMART reliability counters unavailable for this device: " + *smart.error);
    } else {
      advice.push_back(
          "This device/driver does not expose SMART reliability counters to Linux (common for USB bridges).");
    }
  }
  // A missing health status became Unknown above, so it brings this advisory too.
  if (!equals_ignoring_case(report.smart_status, "Healthy")) {
    advice.push_back(fmt::format(
        "The system reports disk health as \"{}\". Image the device immediately before attempting any recovery.",
        report.smart_status));
  }
  if (report.read_errors_uncorrected && *report.read_errors_uncorrected > 0) {
    advice.push_back(fmt::format(
        "{} uncorrected read errors recorded: media degradation likely; use a single-pass read-only acquisition.",
        *report.read_errors_uncorrected));
  }
  return report;
}

// Finds the disk the argument names, gathers its facts into HealthInputs and leaves the wording to
// build_health_report. A path that leads to no disk is an error; a failing smartctl or systemctl
// leaves facts empty and the report is still built.
CoreResult<StorageHealthReport> assess_storage_health_job(const StorageEnv& env, const std::string& device_path) {
  // Which form the argument has; nothing is asked of the system before it is known.
  std::variant<DiskNumberForm, DriveLetterForm, DeviceNodeOrPathForm> form;
  const std::string trimmed = trimmed_argument(device_path);
  if (auto number = parse_physical_drive_number(device_path)) {
    form = DiskNumberForm{*number};
  } else if (std::string normal = normalize_device_path(device_path);
             normal.size() == 6 && normal.starts_with("\\\\.\\") && is_ascii_letter(normal[4]) && normal[5] == ':') {
    form = DriveLetterForm{};
  } else if (trimmed.size() >= 3 && is_ascii_letter(trimmed[0]) && trimmed[1] == ':' &&
             (trimmed[2] == '\\' || trimmed[2] == '/')) {
    // A longer path on a lettered drive, such as C:\images\a.dd, which normalisation does not turn
    // into the six-character form.
    form = DriveLetterForm{};
  } else if (trimmed.starts_with('/') && trimmed.find('\0') == std::string::npos) {
    // The normalisation works on the text alone: /mnt/./a/../b becomes /mnt/b without following
    // links.
    form = DeviceNodeOrPathForm{fs::path(trimmed).lexically_normal().string()};
  } else {
    return std::unexpected(CoreError::Validation(unresolvable_text(device_path)));
  }
  // Linux volumes have no drive letters: no partition answers to one.
  if (std::holds_alternative<DriveLetterForm>(form)) {
    return std::unexpected(CoreError::NotFound(not_found_text(device_path)));
  }

  // Read afresh rather than through enumerate_storage, so no cached listing is used. hosting and
  // disk, set below, refer into this object, so its vectors must not change until the report is
  // built.
  StorageInventory inventory = read_inventory(env);
  std::optional<std::size_t> disk_at;
  const InventoryVolume* hosting = nullptr;
  bool names_a_file = false;  // a path on a volume rather than a device node
  if (const auto* by_number = std::get_if<DiskNumberForm>(&form)) {
    // build_inventory numbers disks by position, so the number is the index. With two disks, 2
    // leaves disk_at empty and ends in NotFound.
    if (by_number->number < inventory.disks.size()) disk_at = by_number->number;
  } else {
    const std::string& path = std::get<DeviceNodeOrPathForm>(form).path;
    const auto node = env.block_device_at(path);
    names_a_file = !node;
    // The disks a path lies on are found through its mount (a btrfs file's st_dev is its
    // subvolume's, not a device's); a chain that cannot be read is said, not guessed.
    const StorageResolver resolver(env.topology, env.probe);
    auto stack = node ? resolver.of_device(*node) : resolver.of_path(path);
    // A path on a volume passes the resolver's error on. For a device node the failure becomes an
    // empty list of names, hence NotFound below.
    if (!stack && !node) return std::unexpected(std::move(stack.error()));
    const std::vector<std::string> names = stack ? stack->whole_disks : std::vector<std::string>{};
    // A volume may span several disks; the first name in the resolver's order that the inventory
    // lists is the disk assessed.
    for (const std::string& name : names) {
      auto found = std::find_if(inventory.disks.begin(), inventory.disks.end(),
                                [&](const InventoryDisk& disk) { return disk.kernel_name == name; });
      if (found != inventory.disks.end()) {
        disk_at = static_cast<std::size_t>(found - inventory.disks.begin());
        break;
      }
    }
    if (disk_at && !node) {
      // The mount that holds the path: the longest mount point above it, once the links in
      // its existing part are resolved (a link may lead onto another volume).
      std::error_code error;
      fs::path resolved = fs::weakly_canonical(path, error);
      const std::string real = error ? path : resolved.string();
      for (const InventoryVolume& volume : inventory.volumes) {
        if (!is_below(real, volume.mount_point)) continue;
        // With mounts at / and /mnt/data, /mnt/data/a.img lies below both, and the longer
        // /mnt/data wins.
        if (!hosting || volume.mount_point.size() > hosting->mount_point.size()) hosting = &volume;
      }
    }
  }
  if (!disk_at) return std::unexpected(CoreError::NotFound(not_found_text(device_path)));
  const InventoryDisk& disk = inventory.disks[*disk_at];
  const DeviceDescriptor& d = disk.descriptor;

  HealthInputs in;
  in.disk_number = d.disk_number;
  in.device_path = d.path;
  if (names_a_file) {
    // The volume is named by its device path, by its mount point if it has none, and by the disk's
    // path when no listed mount matched.
    in.hosting_volume = hosting ? hosting->descriptor.device_path.value_or(hosting->mount_point) : d.path;
  }
  in.friendly_name = disk.model;
  in.bus_type = d.bus_type;
  in.size = d.size_bytes;
  in.operational_status = d.operational_status;
  in.elevated = env.is_elevated();

  auto output = run_storage_query(env, "smartctl", smartctl_arguments(d.path));
  // A failed query or unreadable JSON is kept as text in smart.error, which the report may quote,
  // and the assessment goes on with the inventory's facts.
  if (!output) {
    in.smart.error = output.error().text();
  } else if (auto parsed = parse_smartctl_json(*output)) {
    in.smart = std::move(*parsed);
  } else {
    in.smart.error = "Could not parse smartctl output: " + parsed.error();
  }
  in.media_type = in.smart.media_type ? in.smart.media_type : std::optional<std::string>(d.media_type);

  // TRIM: online discard on the volume assessed (or on any volume of the disk), else the
  // weekly fstrim timer; systemctl is asked only when the answer depends on it.
  bool online = false;
  // The hosting volume alone decides, even if another volume on the disk is mounted with discard.
  // Without one, a single discarding volume on the disk is enough.
  if (hosting) {
    online = hosting->online_discard;
  } else {
    for (const InventoryVolume& volume : inventory.volumes) {
      const bool on_disk = std::find(volume.disks.begin(), volume.disks.end(), *disk_at) != volume.disks.end();
      if (volume.online_discard && on_disk) {
        online = true;
      }
    }
  }
  std::optional<bool> timer;
  // With a limit of 0 or unknown, or with online discard, trim_policy does not reach the timer, so
  // no process is started. If systemctl cannot start or times out, timer stays empty and the
  // policy is Unknown.
  if (disk.discard_max_bytes.value_or(0) > 0 && !online) {
    if (auto answer = run_hidden_command(env, "systemctl", {"is-enabled", "fstrim.timer"})) {
      timer = answer->first && util::trim_unicode_space(answer->second) == "enabled";
    }
  }
  in.trim = trim_policy(disk.discard_max_bytes, online, timer);
  return build_health_report(in);
}

}  // namespace corvane::storage
