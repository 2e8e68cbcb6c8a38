// The same-disk guard shared by acquisition and carved-file extraction: nothing may be
// written to the disk whose unallocated sectors are being recovered.
#include <algorithm>
#include <cerrno>

#include "core/recovery/acquisition.h"
#include "core/storage/block_topology.h"
#include "core/storage/device_source.h"

namespace corvane::recovery {

CoreResult<void> refuse_destination_on_source_disk(const storage::OpenedSource& source, std::string_view destination,
                                                   std::string_view source_text, std::string_view destination_text,
                                                   const storage::BlockTopology& topology) {
  if (!source.is_raw_device) return {};
  const std::vector<std::string> source_disks = topology.whole_disks(source.device);
  if (source_disks.empty()) return {};
  const std::vector<std::string> destination_disks = topology.whole_disks_of_path(std::string(destination));
  for (const auto& disk : destination_disks) {
    if (std::find(source_disks.begin(), source_disks.end(), disk) != source_disks.end()) {
      return std::unexpected(CoreError::SameDeviceForbidden(std::string(source_text), std::string(destination_text)));
    }
  }
  return {};
}

}  // namespace corvane::recovery
