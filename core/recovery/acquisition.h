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
// a block or character device, a FIFO or socket, or a raw device path is refused, and so is
// a destination on storage that holds the source's bytes (refuse_destination_on_source_storage),
// before anything is created; only a regular file is ever truncated.
//
// A resumed image is vouched for only when the source still holds the bytes the checkpoint
// counted: the source's prefix is read again and must give the checkpoint's digests too,
// else the copy starts over, so that the digests answered are always those of the image and
// of the source as it was read in this run.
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
#include "core/storage/storage_stack.h"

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

// CoreError::SameDeviceForbidden when a write at `destination` (a file or folder, made or
// not) may change the bytes of the opened source. What holds the source's bytes: for a block
// device, the device, the devices and whole disks beneath it and every loop backing file
// below them; for an image file, the file itself and every loop backing file beneath the file
// system it lives on (the rest of that file system and disk belongs to other files, which a
// file system never writes into). What a write reaches: every device, whole disk and backing
// file beneath the destination's file system, down through the backing files' own storage,
// and the destination file itself when it exists. When either side's storage cannot be read,
// CoreError::SecurityValidation "Cannot tell whether {destination} lies on the storage that
// holds {source}: {the link that could not be read}", since a guess could write into
// evidence. `source_text` and `destination_text` fill the texts.
CoreResult<void> refuse_destination_on_source_storage(const storage::OpenedSource& source, std::string_view destination,
                                                      std::string_view source_text, std::string_view destination_text,
                                                      const storage::StorageResolver& resolver = storage::StorageResolver());

// What a run changed on disk before it ended, for a caller that records failed runs: filled
// as the run goes, also when it fails.
struct AcquisitionEffects {
  bool image_created = false;     // the image file did not exist before this run
  bool image_truncated = false;   // an existing image was cut back (to its checkpoint or to 0)
  bool resumed = false;           // the run went on from a checkpoint
  bool restarted = false;         // a checkpoint was found but its prefix no longer matched
  std::uint64_t bytes_written = 0;  // bytes this run wrote into the image
};

// Called after every block written with the bytes now in the image (progress for a job).
using AcquisitionProgress = std::function<void(std::uint64_t bytes_done)>;

// Runs the acquisition. The stop token is looked at before every source read; a stop ends the
// run with CoreError::JobCancelled "Disk acquisition cancelled by user request", leaving the
// image and the last checkpoint as they are.
CoreResult<DiskAcquisitionResult> acquire_disk_image_job(const DiskAcquisitionOptions& options,
                                                         std::stop_token token = {},
                                                         const AcquisitionProgress& progress = {},
                                                         AcquisitionEffects* effects = nullptr);

}  // namespace corvane::recovery
