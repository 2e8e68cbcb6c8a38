// The block map of a file through FIEMAP: what tells the preview that blocks are shared with
// another file and the shredder whether its passes landed where the content was.
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include <cstdlib>
#include <memory>

#include "core/deletion/deletion.h"

namespace corvane::deletion {

namespace {

// A file split into more pieces than this is not mapped: the answer would be no evidence a
// certificate could rest on, and its memory is bounded.
constexpr std::size_t kMaximumExtents = 1u << 16;
constexpr std::uint32_t kBatch = 256;

}  // namespace

std::optional<std::vector<FileExtent>> fiemap_extents(int fd) {
  const std::size_t bytes = sizeof(fiemap) + kBatch * sizeof(fiemap_extent);
  const std::unique_ptr<fiemap, decltype(&std::free)> map(static_cast<fiemap*>(std::calloc(1, bytes)), &std::free);
  if (!map) return std::nullopt;
  std::vector<FileExtent> out;
  std::uint64_t start = 0;
  for (;;) {
    *map = fiemap{};
    map->fm_start = start;
    map->fm_length = FIEMAP_MAX_OFFSET - start;
    map->fm_flags = FIEMAP_FLAG_SYNC;  // delayed allocations placed first, so they have addresses
    map->fm_extent_count = kBatch;
    if (::ioctl(fd, FS_IOC_FIEMAP, map.get()) != 0) return std::nullopt;
    if (map->fm_mapped_extents == 0) return out;
    for (std::uint32_t index = 0; index < map->fm_mapped_extents; ++index) {
      const fiemap_extent& extent = map->fm_extents[index];
      out.push_back({extent.fe_logical, extent.fe_physical, extent.fe_length, extent.fe_flags});
      if ((extent.fe_flags & FIEMAP_EXTENT_LAST) != 0) return out;
      start = extent.fe_logical + extent.fe_length;
    }
    if (out.size() > kMaximumExtents) return std::nullopt;
  }
}

}  // namespace corvane::deletion
