#include "platform/storage/system_storage.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "core/storage/device_source.h"
#include "core/util/saturating.h"
#include "platform/process/process.h"

namespace corvane::platform::storage {
namespace core_storage = corvane::storage;
namespace {

std::mutex& sources_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::optional<StorageSources>& test_sources() {
  static std::optional<StorageSources> sources;
  return sources;
}

// statvfs of a network share whose server is gone blocks in the kernel, for good on a hard NFS
// mount: it runs on a thread of its own, and a volume that does not answer in time is listed
// without sizes (the thread is left to the kernel) instead of holding the enumeration and the
// inventory cache's lock forever.
constexpr auto kSpaceTimeLimit = std::chrono::seconds(3);

std::optional<core_storage::SpaceFacts> space_of(const std::string& mount_point) {
  auto answer = std::make_shared<std::promise<std::optional<core_storage::SpaceFacts>>>();
  auto future = answer->get_future();
  std::thread([answer, mount_point] {
    struct statvfs facts {};
    if (::statvfs(mount_point.c_str(), &facts) != 0) {
      answer->set_value(std::nullopt);
      return;
    }
    const std::uint64_t unit = facts.f_frsize ? facts.f_frsize : facts.f_bsize;
    answer->set_value(core_storage::SpaceFacts{util::saturating_mul(facts.f_blocks, unit),
                                               util::saturating_mul(facts.f_bfree, unit)});
  }).detach();
  if (future.wait_for(kSpaceTimeLimit) != std::future_status::ready) return std::nullopt;
  return future.get();
}

}  // namespace

core_storage::StorageEnv system_storage_env(const StorageSources& sources) {
  core_storage::StorageEnv env{core_storage::BlockTopology(sources.sysfs_root, sources.mountinfo)};
  env.time_limit = sources.time_limit;
  env.run = [limit = sources.time_limit](const std::vector<std::string>& argv) {
    process::RunOptions options;
    options.time_limit = std::chrono::duration_cast<std::chrono::milliseconds>(limit);
    process::RunResult result = process::run(argv, options);
    core_storage::ProgramRun out;
    out.started = result.started;
    out.timed_out = result.timed_out;
    out.exit_code = result.exit_code;
    out.stdout_text = std::move(result.stdout_text);
    out.stderr_text = std::move(result.stderr_text);
    out.error = result.error_number != 0 ? os_error_text(result.error_number) : std::move(result.error);
    return out;
  };
  env.space = [](const std::string& mount_point) { return space_of(mount_point); };
  env.block_device_at = [](const std::string& path) -> std::optional<dev_t> {
    struct stat st {};
    if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) {
      return std::nullopt;
    }
    return st.st_rdev;
  };
  env.is_elevated = [] { return core_storage::process_is_elevated(); };
  return env;
}

core_storage::StorageEnv command_storage_env() {
  std::lock_guard lock(sources_mutex());
  return system_storage_env(test_sources().value_or(StorageSources{}));
}

void use_sources_for_tests(std::optional<StorageSources> sources) {
  std::lock_guard lock(sources_mutex());
  test_sources() = std::move(sources);
}

}  // namespace corvane::platform::storage
