// Partition table analysis: the read-only opening of the source, the boot-record tests in
// their fixed order, the GPT entry array and the four MBR slots.
#include "core/recovery/partitions.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "core/files/files.h"
#include "core/storage/device_source.h"
#include "core/util/byte_order.h"
#include "core/util/saturating.h"

namespace corvane::recovery {

namespace {

using files::UniqueFd;
using util::load_le32;
using util::load_le64;
using util::saturating_mul;

using Sector = std::array<unsigned char, kPartitionSectorSize>;

struct Source {
  UniqueFd fd;
  std::uint64_t size = 0;  // 0 when it cannot be learnt
};

CoreError open_failure(const std::string& cause) {
  return CoreError::Io("Failed to open image for partition analysis: " + cause);
}

// The path as supplied (no normalisation), opened without blocking and sorted out by the
// storage toolbox; a block device that cannot be sized counts as 0 bytes.
CoreResult<Source> open_source(const std::string& path) {
  if (auto checked = files::check_path(path); !checked) return std::unexpected(open_failure(os_error_text(checked.error())));
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::unexpected(open_failure(os_error_text(errno)));
  Source source{UniqueFd(fd), 0};
  auto medium = storage::inspect_medium(fd);
  if (!medium) return std::unexpected(open_failure(os_error_text(medium.error())));
  switch (medium->kind) {
    case storage::MediumKind::Folder:
      return std::unexpected(open_failure(os_error_text(EISDIR)));
    case storage::MediumKind::Other:
      return std::unexpected(open_failure("not a regular file or block device"));
    case storage::MediumKind::ImageFile:
    case storage::MediumKind::BlockDevice:
      break;
  }
  source.size = medium->length;
  return source;
}

bool bytes_are(const unsigned char* at, std::string_view text) { return std::memcmp(at, text.data(), text.size()) == 0; }

PartitionTableReport empty_report(const std::string& path, std::uint64_t size, std::string table_type) {
  PartitionTableReport report;
  report.source_path = path;
  report.table_type = std::move(table_type);
  report.sector_size_bytes = kPartitionSectorSize;
  report.total_sectors = size / kPartitionSectorSize;
  report.disk_size_bytes = size;
  return report;
}

// True when sector 1 holds a GPT header; its bytes are then in `header`.
bool read_gpt_header(int fd, Sector& header) {
  auto got = files::read_full_at(fd, header.data(), header.size(), kPartitionSectorSize);
  return got && *got == header.size() && bytes_are(header.data(), "EFI PART");
}

// The used entries of the array the header points at. Nothing when the array cannot be read
// whole, or when the header declares an entry size that cannot hold the fields read or an
// array too large to read in one piece: such a header is corrupt, and problems after the first
// sector never fail the analysis.
std::vector<PartitionEntry> read_gpt_entries(int fd, const Sector& header) {
  const std::uint64_t array_lba = load_le64(header.data() + 72);
  const std::uint32_t count = std::min(load_le32(header.data() + 80), kMaxGptEntries);
  const std::uint32_t entry_size = load_le32(header.data() + 84);
  if (entry_size < kMinGptEntrySize || entry_size > kMaxGptEntrySize) return {};
  const std::uint64_t array_bytes = static_cast<std::uint64_t>(count) * entry_size;
  if (array_bytes == 0 || array_bytes > kMaxGptArrayBytes) return {};
  std::uint64_t offset = 0;
  if (__builtin_mul_overflow(array_lba, std::uint64_t{kPartitionSectorSize}, &offset)) return {};

  std::vector<unsigned char> array(array_bytes);
  auto got = files::read_full_at(fd, array.data(), array.size(), offset);
  if (!got || *got != array.size()) return {};

  static constexpr unsigned char kUnused[16] = {};
  std::vector<PartitionEntry> entries;
  for (std::uint32_t slot = 1; slot <= count; ++slot) {
    const unsigned char* entry = array.data() + static_cast<std::size_t>(slot - 1) * entry_size;
    if (std::memcmp(entry, kUnused, sizeof kUnused) == 0) continue;
    const std::uint64_t first = load_le64(entry + 32);
    const std::uint64_t last = load_le64(entry + 40);
    // last - first + 1 wraps only for the whole 64-bit range.
    const std::uint64_t sectors = last < first ? 0 : util::saturating_add(last - first, 1);
    entries.push_back({slot, "GPT Partition", first, sectors, saturating_mul(sectors, kPartitionSectorSize), false});
  }
  return entries;
}

std::vector<PartitionEntry> read_mbr_slots(const Sector& sector) {
  std::vector<PartitionEntry> entries;
  for (std::uint64_t slot = 1; slot <= 4; ++slot) {
    const unsigned char* at = sector.data() + 446 + 16 * (slot - 1);
    const std::uint8_t type_byte = at[4];
    if (type_byte == 0) continue;
    const std::uint64_t sectors = load_le32(at + 12);
    entries.push_back({slot, mbr_partition_type_name(type_byte), load_le32(at + 8), sectors,
                       sectors * kPartitionSectorSize, at[0] == 0x80});
  }
  return entries;
}

}  // namespace

std::string mbr_partition_type_name(std::uint8_t type_byte) {
  switch (type_byte) {
    case 0x01: return "FAT12";
    case 0x04:
    case 0x06: return "FAT16";
    case 0x07: return "NTFS / exFAT";
    case 0x0B:
    case 0x0C: return "FAT32";
    case 0x0E: return "FAT16 (LBA)";
    case 0x0F: return "Extended (LBA)";
    case 0x82: return "Linux Swap";
    case 0x83: return "Linux Native (ext2/3/4)";
    case 0xEE: return "GPT Protective MBR";
    case 0xEF: return "EFI System Partition";
    default: return "Unknown / Proprietary";
  }
}

CoreResult<PartitionTableReport> analyze_partition_table_job(const std::string& path) {
  auto source = open_source(path);
  if (!source) return std::unexpected(std::move(source.error()));
  const int fd = source->fd.get();
  const std::uint64_t size = source->size;

  Sector sector{};
  auto got = files::read_full_at(fd, sector.data(), sector.size(), 0);
  if (!got) return std::unexpected(CoreError::Io(os_error_text(got.error())));
  if (*got < sector.size()) {
    return std::unexpected(CoreError::PreflightFailed("Image file is too small to contain a boot record (< 512 bytes)."));
  }

  if (bytes_are(sector.data() + 3, "NTFS    ")) {
    auto report = empty_report(path, size, "Raw Volume Boot Record (NTFS)");
    const std::uint64_t declared = load_le64(sector.data() + 40);
    const std::uint64_t sectors = declared != 0 ? declared : report.total_sectors;
    report.partitions.push_back(
        {0, "NTFS Filesystem", 0, sectors, saturating_mul(sectors, kPartitionSectorSize), true});
    return report;
  }
  if (bytes_are(sector.data() + 82, "FAT32   ")) {
    auto report = empty_report(path, size, "Raw Volume Boot Record (FAT32)");
    report.partitions.push_back({0, "FAT32 Filesystem", 0, report.total_sectors, size, true});
    return report;
  }
  if (sector[510] != 0x55 || sector[511] != 0xAA) return empty_report(path, size, "Raw / Unpartitioned");

  if (sector[446 + 4] == 0xEE) {
    Sector header{};
    if (read_gpt_header(fd, header)) {
      auto report = empty_report(path, size, "GPT (GUID Partition Table)");
      report.partitions = read_gpt_entries(fd, header);
      return report;
    }
  }
  auto report = empty_report(path, size, "MBR (Master Boot Record)");
  report.partitions = read_mbr_slots(sector);
  return report;
}

}  // namespace corvane::recovery
