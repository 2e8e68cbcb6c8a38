// Partition table analysis: what the first sectors of a disk image or block device say about
// its layout. A bare NTFS or FAT32 volume boot record, no partitioning at all, a GUID Partition
// Table or a classic master boot record is told apart and its partitions listed. Partition type
// GUIDs and names inside GPT entries are not interpreted; extended MBR partitions are not
// followed.
//
// Sectors are 512 bytes throughout, whatever the medium's real sector size: LBA values are
// multiplied by 512. A GPT on a disk with 4,096-byte logical sectors keeps its header at byte
// 4,096, so such a disk shows as an MBR holding one "GPT Protective MBR" entry.
//
// The source is only ever read: it is opened O_RDONLY and O_NONBLOCK (a FIFO cannot hang the
// call), then checked with fstat; a regular file is an image, a block device is sized by
// BLKGETSIZE64 (its st_size is 0), anything else is refused. Only the first sector can fail
// the analysis; a missing or unreadable GPT header falls back to the MBR reading, and an entry
// array that cannot be read, or whose declared entry size or count is implausible, gives a GPT
// report without entries. Every size derived from a field on the disk saturates instead of
// wrapping.
//
// Thread contract: no shared state; calls may run on any thread at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/error/error.h"

namespace corvane::recovery {

struct PartitionEntry {
  std::uint64_t partition_index = 0;  // slot number from 1 (empty slots count); 0 for a volume boot record
  std::string partition_type;
  std::uint64_t start_lba = 0;
  std::uint64_t sector_count = 0;
  std::uint64_t size_bytes = 0;
  bool is_bootable = false;
};

struct PartitionTableReport {
  std::string source_path;  // as supplied
  std::string table_type;
  std::uint32_t sector_size_bytes = 512;
  std::uint64_t total_sectors = 0;
  std::uint64_t disk_size_bytes = 0;
  std::vector<PartitionEntry> partitions;
};

inline constexpr std::uint32_t kPartitionSectorSize = 512;
// The GPT entry array is read in one piece of count x size bytes. At most this many entries
// are looked at (the standard array holds 128), each between these sizes (the fields read lie
// in its first 48 bytes; the standard entry has 128).
inline constexpr std::uint32_t kMaxGptEntries = 128;
inline constexpr std::uint32_t kMinGptEntrySize = 48;
inline constexpr std::uint32_t kMaxGptEntrySize = 4096;
inline constexpr std::uint64_t kMaxGptArrayBytes = 1ULL << 20;

// The display name of an MBR partition type byte ("FAT32", "Linux Native (ext2/3/4)", ...,
// "Unknown / Proprietary" for any other non-zero byte). Byte 0 is an empty slot, never named.
std::string mbr_partition_type_name(std::uint8_t type_byte);

// Reads the path exactly as supplied (no trimming, no device-path normalisation).
// Errors: Io "Failed to open image for partition analysis: {cause}" when the path cannot be
// opened, names a folder ("Is a directory (os error 21)") or something that is neither a
// regular file nor a block device ("not a regular file or block device"); Io with the system's
// text alone when the first read fails; PreflightFailed "Image file is too small to contain a
// boot record (< 512 bytes)." when fewer than 512 bytes can be read.
CoreResult<PartitionTableReport> analyze_partition_table_job(const std::string& path);

}  // namespace corvane::recovery
