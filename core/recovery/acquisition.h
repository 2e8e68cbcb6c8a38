// Disk acquisition: a read-only, bit-for-bit copy of a raw device or an image file into one
// image file, with a BLAKE3 and a SHA-256 digest of exactly the bytes copied, and an optional
// checkpoint file beside the image from which an interrupted copy resumes.
//
// The image is written sequentially through one buffer of the block size; both digests are
// fed in the same pass, so the source is read exactly once. A resume continues only from a
// checkpoint of this very acquisition (same source, destination and source length) whose
// byte count the image still holds: the image is cut back to that count (a copy that was
// killed went on writing after its last checkpoint), the prefix is hashed from the image
// itself, and the copy goes on only when both digests equal the checkpoint's; otherwise it
// starts over. The checkpoint is replaced by a temporary file and a rename, after the image's
// data reached the disk, and the image is synced before success is reported.
//
// The image and the checkpoint are placed through the file layer's output guard against the
// source (its names and the file opened): neither may be the source, a second name of it, or
// a node that is not a regular file, looked at again before the image is opened and before
// each checkpoint is renamed into place. Only a file that reads as this image's checkpoint is
// ever replaced or removed: a checkpoint of another image that shares the name (disk.img and
// disk.raw) is left as it was, and that run then writes none. Destinations are never devices:
// a block or character device, a FIFO or socket, a raw device path, or a folder on the
// source's own disk (through partitions, device-mapper and LVM) is refused before anything is
// created, and only a regular file is ever truncated.
//
// Thread contract: the operations keep no shared state and may run on any thread at once.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error/error.h"
#include "core/storage/block_topology.h"
#include "core/storage/device_source.h"

namespace corvane::recovery {

// Argument of acquire_disk_image.
struct DiskAcquisitionOptions {
  std::string source_path;
  std::string destination_path;
  std::uint64_t block_size_bytes = 1'048'576;
  bool enable_checkpointing = false;
};

struct DiskAcquisitionResult {
  bool success = false;
  std::string message;
  std::string destination_path;
  std::uint64_t bytes_acquired = 0;
  std::string blake3_hash;  // 64 lower-case hex digits
  std::string sha256_hash;  // 64 lower-case hex digits
  std::uint64_t duration_ms = 0;
};

// The checkpoint file's content (its JSON form: core/records/recovery_records.h).
struct DiskAcquisitionCheckpoint {
  std::string source_path;
  std::string destination_path;
  std::uint64_t bytes_completed = 0;
  std::uint64_t total_bytes = 0;
  std::string blake3_rolling_hash;
  std::string sha256_rolling_hash;
  std::string created_at;  // RFC 3339, offset +00:00
};

inline constexpr std::uint64_t kDefaultReadBlock = 65'536;       // for a block size of 0
inline constexpr std::uint64_t kMaxBlockSize = 64ull << 20;      // larger sizes are refused
inline constexpr std::uint64_t kCheckpointInterval = 10ull << 20;

// The destination with its extension replaced by "raw.checkpoint.json" (a name without an
// extension gets ".raw.checkpoint.json" appended): disk.img -> disk.raw.checkpoint.json.
std::string checkpoint_path_for(std::string_view destination);

// The bytes asked of the source per read: 0 -> 65,536; a raw device's size is rounded down
// to a multiple of 4,096 (at least 4,096). Sizes above kMaxBlockSize are refused by the job.
std::uint64_t effective_block_size(std::uint64_t requested, bool raw_device);

// True when the normalised source has the volume form \\.\X: and the trimmed destination
// begins with the same letter and a colon (ASCII case ignored).
bool same_volume_letter(std::string_view normalized_source, std::string_view trimmed_destination);

// CoreError::SameDeviceForbidden when the source is a block device and `destination` (or its
// nearest existing ancestor) lies on a file system backed by one of the source's whole disks
// (a partition's disk, the disks under device-mapper and LVM); `source_text` and
// `destination_text` fill the error's fields. An image-file source is never refused here.
CoreResult<void> refuse_destination_on_source_disk(const storage::OpenedSource& source, std::string_view destination,
                                                   std::string_view source_text, std::string_view destination_text,
                                                   const storage::BlockTopology& topology = storage::BlockTopology());

// Called after every block written with the bytes now in the image (progress for a job).
using AcquisitionProgress = std::function<void(std::uint64_t bytes_done)>;

// Runs the acquisition. The stop token is looked at before every source read; a stop ends the
// run with CoreError::JobCancelled "Disk acquisition cancelled by user request", leaving the
// image and the last checkpoint as they are.
CoreResult<DiskAcquisitionResult> acquire_disk_image_job(const DiskAcquisitionOptions& options,
                                                         std::stop_token token = {},
                                                         const AcquisitionProgress& progress = {});

}  // namespace corvane::recovery
