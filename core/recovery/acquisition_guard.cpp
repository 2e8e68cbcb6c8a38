// The storage guard shared by acquisition and carved-file extraction: nothing may be written
// to storage that holds the bytes under recovery.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "core/recovery/acquisition.h"
#include "core/storage/device_source.h"
#include "core/storage/storage_stack.h"

namespace corvane::recovery {

// Builds the set of devices and files that hold the source's bytes, resolves what a write at the
// destination reaches, and refuses when the two meet. Each side must resolve first: a failed
// storage lookup returns through cannot_tell, so success means the comparison really ran.
CoreResult<void> refuse_destination_on_source_storage(const storage::OpenedSource& source, std::string_view destination,
                                                      std::string_view source_text, std::string_view destination_text,
                                                      const storage::StorageResolver& resolver) {
  const auto cannot_tell = [&](const CoreError& error) {
    return CoreError::SecurityValidation(fmt::format("Cannot tell whether {} lies on the storage that holds {}: {}",
                                                     destination_text, source_text, error.text()));
  };
  // What holds the source's bytes.
  std::vector<dev_t> held_devices;
  // Files are matched by device and inode number, so a hard link or another spelling of the path
  // still counts as the same file.
  std::vector<files::FileIdentity> held_files;
  if (source.is_raw_device) {
    auto stack = resolver.of_device(source.device);
    if (!stack) return std::unexpected(cannot_tell(stack.error()));
    held_devices = stack->devices;
    for (const auto& file : stack->backing_files) held_files.push_back(file.identity);
  } else {
    // fstat on the open descriptor identifies the file actually opened, even if its path has since
    // been renamed or replaced; the path is looked up only when that gives nothing.
    struct stat facts {};
    if (source.file && ::fstat(source.file.get(), &facts) == 0) {
      held_files.push_back(files::FileIdentity{facts.st_dev, facts.st_ino});
    } else if (auto identity = resolver.probe().identity(source.path)) {
      held_files.push_back(*identity);
    } else {
      return std::unexpected(cannot_tell(CoreError::Io(source.path + ": " + os_error_text(identity.error()))));
    }
    auto stack = resolver.of_path(source.path);
    if (!stack) return std::unexpected(cannot_tell(stack.error()));
    // The stack's devices are left out on purpose: with /data/a.img as source, held_devices stays
    // empty, so /data/b.img on the same disk is not refused for sharing it.
    for (const auto& file : stack->backing_files) held_files.push_back(file.identity);
  }

  // What a write at the destination reaches.
  const std::string destination_path(destination);
  auto reached = resolver.of_path(destination_path);
  if (!reached) return std::unexpected(cannot_tell(reached.error()));
  // A destination not yet created has no identity, and the test then rests on the storage beneath
  // it.
  const auto existing = resolver.probe().identity(destination_path);
  const bool meets =
      std::any_of(held_devices.begin(), held_devices.end(), [&](dev_t device) { return reached->has_device(device); }) ||
      std::any_of(held_files.begin(), held_files.end(), [&](const files::FileIdentity& file) {
        return reached->has_file(file) || (existing && *existing == file);
      });
  if (meets) {
    return std::unexpected(CoreError::SameDeviceForbidden(std::string(source_text), std::string(destination_text)));
  }
  return {};
}

}  // namespace corvane::recovery
