// Device paths and evidence sources: the small toolbox every storage operation stands on.
//
// A path the operator typed or picked (a drive letter, a \\.\ device path, /dev/sdb, an image
// file) becomes one canonical text (normalize_device_path); raw devices are told from image
// files; either is opened strictly read-only with its length (open_source_read_only). Evidence
// is never opened for writing anywhere in the system.
//
// On Linux the Windows path forms stay pure functions (they normalise, and then simply do not
// exist on this machine); what a source is, is decided by fstat on the open descriptor: a block
// device is raw (sized by BLKGETSIZE64, since its st_size is 0), a regular file is an image, and
// anything else (a FIFO, a character device such as /dev/zero, a socket) is refused before a
// byte is read. Opens never block: O_NONBLOCK until fstat has said what the descriptor names.
//
// Thread contract: no shared state; every function may run on any thread at the same time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.h"
#include "core/files/files.h"

namespace corvane::storage {

// Raw devices are read at offsets and in lengths that are whole multiples of this (the
// largest logical sector in use), so that no read is refused for its alignment.
inline constexpr std::uint64_t kRawDeviceAlignment = 4096;

// Trims white space and surrounding double quotes; C:, c:\ and \\.\c:\ become \\.\C:;
// \\.\physicaldrive01\ becomes \\.\PhysicalDrive01; every other text comes back as it was
// after the trim (image paths, \\?\Volume{...} paths and /dev/ paths included). Never fails.
std::string normalize_device_path(std::string_view text);

// A text naming a raw device by its form: \\.\..., \\?\Volume{...} without a trailing
// backslash, or /dev/... (ASCII letter case ignored; at most 3 characters is never raw).
bool is_raw_device_path(std::string_view path);

// The disk number of \\.\PhysicalDriveN (after normalisation), when N fits 32 bits.
std::optional<std::uint32_t> parse_physical_drive_number(std::string_view path);

// True when the process may read raw disks without asking for more rights (root).
bool process_is_elevated();

// What an open descriptor of a would-be medium names. Opened with O_NONBLOCK (so a FIFO cannot
// hang the open), it is sorted out by fstat on the descriptor itself; an image file or a block
// device then gets blocking reads back, so that reads wait for data as reads of a disk do.
enum class MediumKind { ImageFile, BlockDevice, Folder, Other };
struct Medium {
  MediumKind kind = MediumKind::Other;
  std::uint64_t length = 0;  // an image's st_size, or a block device's BLKGETSIZE64 (st_size is 0)
  int length_error = 0;      // errno of a failed BLKGETSIZE64; the length is then 0
  dev_t device = 0;          // a block device's own number, or the image's file system
};
// The errno of fstat, or of clearing O_NONBLOCK on an image or block device.
files::Errno<Medium> inspect_medium(int fd);

// A source opened read-only. The descriptor is blocking again once the source is known.
struct OpenedSource {
  std::string path;     // the normalised text that was opened
  files::UniqueFd file;
  std::uint64_t length = 0;    // bytes; 0 when an image file cannot be sized
  bool is_raw_device = false;  // a block device, as opposed to an image file
  dev_t device = 0;            // the block device's own number (raw), or the image's file system
};

// Opens the path as supplied (normalised first). Errors, {} being the normalised path:
//   empty                    Validation "A source image file or device path is required."
//   raw, missing             NotFound "Storage device {} does not exist on this system."
//   raw, EACCES/EPERM        ElevationRequired "Administrator rights required for raw device access to {}. ..."
//   raw, no medium           Io "Device {} is not ready (no media inserted?)."
//   raw, other open failure  Io "Failed to open device {} read-only: {os error}"
//   raw, size query fails    Io "Opened {} but could not query its length: {os error}"
//   file is a folder         Validation "{} is a folder, not a disk image. ..."
//   file missing             NotFound "Source image file not found: {}"
//   file, EACCES             Io "Access denied opening {} (file locked or protected): {os error}"
//   file, other failure      Io "Failed to open source in read-only mode: {os error}"
//   neither block device nor regular file (FIFO, character device, socket)
//                            Validation "{} is neither a disk image file nor a block device. ..."
CoreResult<OpenedSource> open_source_read_only(std::string_view supplied);

}  // namespace corvane::storage
