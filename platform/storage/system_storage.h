// The storage environment of the running system: sysfs and mountinfo through the block
// topology, statvfs for volume space (with a time limit: a dead network share never answers),
// stat for device nodes, and lsblk, smartctl and systemctl
// started from an argument vector (found in PATH) through the platform's process wrapper with a
// time limit, each in a process group of its own that is killed when the limit runs out.
//
// Thread contract: the environment holds only its paths; its functions may run on several
// threads at once. The sources the commands use are set once before the dispatcher starts
// (tests only: use_sources_for_tests).
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "core/storage/storage.h"

namespace corvane::platform::storage {

struct StorageSources {
  std::filesystem::path sysfs_root = "/sys";
  std::filesystem::path mountinfo = "/proc/self/mountinfo";
  std::chrono::seconds time_limit{30};
};

corvane::storage::StorageEnv system_storage_env(const StorageSources& sources = {});

// The environment the storage commands run in: the machine's own, or the one a test set.
corvane::storage::StorageEnv command_storage_env();
// Points the storage commands at a fake tree (nullopt: the machine's own again).
void use_sources_for_tests(std::optional<StorageSources> sources);

}  // namespace corvane::platform::storage
