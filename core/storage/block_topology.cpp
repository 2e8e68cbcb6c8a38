// Disks behind block devices and paths, from sysfs and mountinfo.
#include "core/storage/block_topology.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "core/storage/storage_stack.h"
#include "core/util/text.h"

namespace corvane::storage {
namespace fs = std::filesystem;
namespace {

// dm devices stack (LUKS on LVM on md): a few levels are real, more is a loop in a broken tree.
constexpr int kMaxDepth = 16;

// A missing, unreadable or empty file gives nothing, because getline fails when no character can
// be read. A line holding only blanks gives an empty string instead, which the number parsers then
// refuse.
std::optional<std::string> read_first_line(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return std::string(util::trim_unicode_space(line));
}

// The error_code overload keeps a missing path or dangling link from throwing. With canonical,
// each component must exist, so a result also proves that sysfs has the entry.
std::optional<fs::path> canonical_or_nothing(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::canonical(path, error);
  if (error) return std::nullopt;
  return resolved;
}


// The order of the tests matters. A USB, virtio or ATA disk driven through the SCSI layer also has
// "/host" and "/target" in its resolved path, so "scsi" is tried last, once the more specific
// buses are ruled out.
std::string transport_of(const std::string& name, const std::string& device_path) {
  if (device_path.find("/usb") != std::string::npos) return "usb";
  if (name.starts_with("nvme")) return "nvme";
  if (name.starts_with("mmcblk")) return "mmc";
  if (device_path.find("/virtio") != std::string::npos) return "virtio";
  if (device_path.find("/ata") != std::string::npos) return "sata";
  if (device_path.find("/host") != std::string::npos && device_path.find("/target") != std::string::npos) return "scsi";
  return "";
}

}  // namespace

std::optional<dev_t> parse_major_minor(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  unsigned major_number = 0;
  unsigned minor_number = 0;
  auto first = std::from_chars(text.data(), text.data() + colon, major_number);
  auto second = std::from_chars(text.data() + colon + 1, text.data() + text.size(), minor_number);
  // Both numbers must use up their side of the colon: "8:1" gives major 8, minor 1, while "8:",
  // "8:1x" and "8: 1" give nothing. from_chars neither skips blanks nor accepts a plus sign.
  if (first.ec != std::errc() || first.ptr != text.data() + colon || second.ec != std::errc() ||
      second.ptr != text.data() + text.size()) {
    return std::nullopt;
  }
  return makedev(major_number, minor_number);
}

std::string decode_octal_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto is_octal = [](char c) { return c >= '0' && c <= '7'; };
  for (std::size_t at = 0; at < text.size(); ++at) {
    // An escape needs a backslash and three octal digits inside the text; a shorter or malformed
    // one is copied as it stands. For "\040" the sum is 0*64 + 4*8 + 0 = 32, a blank.
    if (text[at] == '\\' && at + 3 < text.size() && is_octal(text[at + 1]) && is_octal(text[at + 2]) &&
        is_octal(text[at + 3])) {
      out.push_back(static_cast<char>((text[at + 1] - '0') * 64 + (text[at + 2] - '0') * 8 + (text[at + 3] - '0')));
      // Three here and one from the loop header step over the four characters of the escape.
      at += 3;
      continue;
    }
    out.push_back(text[at]);
  }
  return out;
}

BlockTopology::BlockTopology(fs::path sysfs_root, fs::path mountinfo)
    : sysfs_root_(std::move(sysfs_root)), mountinfo_(std::move(mountinfo)) {}

// Walks from a device folder down to the disks, appending names to out in the order found, repeats
// included; disks_below tidies them. The folder must already be resolved, since the partition step
// relies on its real parent.
void BlockTopology::collect_disks(const fs::path& device_dir, std::vector<std::string>& out, int depth) const {
  if (depth > kMaxDepth) return;
  std::error_code error;
  // Only partitions have this attribute, and sysfs nests their folder inside the disk's:
  // .../block/sda/sda1 leads to .../block/sda. Through an unresolved class/block link the parent
  // would be the class folder instead.
  if (fs::exists(device_dir / "partition", error)) {
    collect_disks(device_dir.parent_path(), out, depth + 1);
    return;
  }
  bool had_slave = false;
  fs::path slaves = device_dir / "slaves";
  if (fs::is_directory(slaves, error)) {
    for (fs::directory_iterator it(slaves, error), end; !error && it != end; it.increment(error)) {
      auto slave = canonical_or_nothing(it->path());
      // When the link inside slaves does not resolve, the same kernel name is looked up in the
      // class folder. A slave found by neither way is passed over.
      if (!slave) slave = canonical_or_nothing(sysfs_root_ / "class/block" / it->path().filename());
      if (!slave) continue;
      // Set before the descent, so a stacked device with a resolvable slave is not listed as a
      // disk itself, even if the depth limit ends the walk below it.
      had_slave = true;
      collect_disks(*slave, out, depth + 1);
    }
  }
  // No slaves folder, an empty one, or one with no resolvable entry makes this device the bottom
  // of its chain.
  if (!had_slave) out.push_back(device_dir.filename().string());
}

std::optional<std::uint64_t> read_sysfs_number(const fs::path& file) {
  auto line = read_first_line(file);
  if (!line) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(line->data(), line->data() + line->size(), value);
  // The whole trimmed line must be digits: "-1", "12 kB", an empty line and a value beyond 64 bits
  // all give nothing.
  if (error != std::errc() || end != line->data() + line->size()) return std::nullopt;
  return value;
}

std::vector<std::string> BlockTopology::disks_below(const fs::path& device_dir) const {
  std::vector<std::string> disks;
  collect_disks(device_dir, disks, 0);
  // unique drops only neighbouring repeats, so the sort must come first. A volume spread over sda1
  // and sda2 collects sda twice and ends as one entry.
  std::sort(disks.begin(), disks.end());
  disks.erase(std::unique(disks.begin(), disks.end()), disks.end());
  return disks;
}

std::vector<std::string> BlockTopology::whole_disks(dev_t device) const {
  auto dir = canonical_or_nothing(sysfs_root_ / "dev/block" / fmt::format("{}:{}", major(device), minor(device)));
  return dir ? disks_below(*dir) : std::vector<std::string>{};
}

std::vector<std::string> BlockTopology::whole_disks_of_name(const std::string& name) const {
  // An empty name would resolve to the class folder itself, and a slash could lead out of it, so
  // both are refused before the path is built.
  if (name.empty() || name.find('/') != std::string::npos) return {};
  auto dir = canonical_or_nothing(sysfs_root_ / "class/block" / name);
  return dir ? disks_below(*dir) : std::vector<std::string>{};
}

std::optional<dev_t> BlockTopology::block_device_of_file_system(dev_t st_dev) const {
  std::error_code error;
  if (fs::exists(sysfs_root_ / "dev/block" / fmt::format("{}:{}", major(st_dev), minor(st_dev)), error)) return st_dev;
  for (const MountEntry& entry : read_mountinfo(mountinfo_)) {
    // Anonymous device numbers are tied to a disk only through a mount with a /dev/ source. Other
    // mounts with the same number are skipped, and the search goes on until one yields a device.
    if (entry.device != st_dev || !entry.source.starts_with("/dev/")) continue;
    struct stat st {};
    if (::stat(entry.source.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) return st.st_rdev;
    // Not on this machine's /dev (a test tree): the kernel name's own number from sysfs.
    auto number = read_first_line(sysfs_root_ / "class/block" / fs::path(entry.source).filename() / "dev");
    if (number) {
      if (auto device = parse_major_minor(*number)) return device;
    }
  }
  return std::nullopt;
}

std::vector<std::string> BlockTopology::whole_disks_of_path(const fs::path& path) const {
  // The resolver is given this object, so it works with the same sysfs and mountinfo roots.
  auto stack = StorageResolver(*this).of_path(path.string());
  return stack ? stack->whole_disks : std::vector<std::string>{};
}

std::optional<DiskFacts> BlockTopology::disk_facts(const std::string& name) const {
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  // Unlike class/block, the block folder lists no partitions at its top level, so "sda" is found
  // and "sda1" gives nothing.
  fs::path dir = sysfs_root_ / "block" / name;
  auto device_path = canonical_or_nothing(dir);
  if (!device_path) return std::nullopt;
  DiskFacts facts;
  facts.name = name;
  if (auto value = read_sysfs_number(dir / "queue/rotational")) facts.rotational = *value != 0;
  if (auto value = read_sysfs_number(dir / "removable")) facts.removable = *value != 0;
  facts.discard_max_bytes = read_sysfs_number(dir / "queue/discard_max_bytes");
  // The bus and the virtual subtree show only in the resolved path, not in the short block/sda
  // link.
  std::string resolved = device_path->string();
  facts.transport = transport_of(name, resolved);
  facts.is_loop = name.starts_with("loop");
  facts.is_virtual = resolved.find("/devices/virtual/") != std::string::npos;
  return facts;
}

std::vector<MountEntry> parse_mountinfo(const std::string& text) {
  std::vector<MountEntry> entries;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::istringstream words(line);
    // Splitting on white space works because the kernel writes blanks inside a field as \040.
    // Decoding must therefore wait until after the split.
    for (std::string word; words >> word;) fields.push_back(std::move(word));
    // id parent major:minor root mount-point options [optional...] - type source super-options
    auto separator = std::find(fields.begin(), fields.end(), "-");
    // Six fields must precede the dash, and the dash with its three followers makes four, hence at
    // least ten. In "25 1 8:1 / / rw shared:1 - ext4 /dev/sda1 rw" the dash is at index 7 and four
    // fields remain from it, so the line is kept.
    if (fields.size() < 10 || separator == fields.end() || separator - fields.begin() < 6 ||
        fields.end() - separator < 4) {
      continue;
    }
    auto device = parse_major_minor(fields[2]);
    std::uint64_t mount_id = 0;
    auto [id_end, id_error] = std::from_chars(fields[0].data(), fields[0].data() + fields[0].size(), mount_id);
    if (!device || id_error != std::errc() || id_end != fields[0].data() + fields[0].size()) continue;
    MountEntry entry;
    entry.mount_id = mount_id;
    entry.device = *device;
    entry.mount_point = decode_octal_escapes(fields[4]);
    entry.mount_options = fields[5];
    entry.file_system_type = decode_octal_escapes(separator[1]);
    entry.source = decode_octal_escapes(separator[2]);
    entry.super_options = separator[3];
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<MountEntry> read_mountinfo(const fs::path& path) {
  std::ifstream in(path);
  if (!in) return {};
  std::ostringstream text;
  // Streaming an empty file sets the fail bit on text but leaves its string empty, which parses to
  // no entries.
  text << in.rdbuf();
  return parse_mountinfo(text.str());
}

}  // namespace corvane::storage
