#include "core/util/engine_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <vector>

namespace corvane::util {

std::string engine_folder() {
  // The link's target is read directly: a program moved with its modules keeps finding them.
  std::array<char, 4096> buffer{};
  const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0) return {};
  std::string path(buffer.data(), static_cast<std::size_t>(length));
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  path.resize(slash == 0 ? 1 : slash);
  return path;
}

void EngineLoader::load() {
  std::vector<std::string> candidates;
  if (const std::string folder = engine_folder(); !folder.empty()) {
    candidates.push_back(fmt::format("{}/{}", folder == "/" ? "" : folder, file_name_));
  }
#ifdef QRV_ENGINE_INSTALL_DIR
  candidates.push_back(fmt::format("{}/{}", QRV_ENGINE_INSTALL_DIR, file_name_));
#endif
  if (candidates.empty()) {
    failure_ = "the folder of the running program is unknown";
    return;
  }
  // The first candidate that exists is the one loaded; when none does, the first one's
  // failure is the reason given.
  std::string chosen = candidates.front();
  for (const std::string& candidate : candidates) {
    if (::access(candidate.c_str(), F_OK) == 0) {
      chosen = candidate;
      break;
    }
  }
  // RTLD_NOW: a module that cannot be bound fails here, as an error, not later as a crash.
  // RTLD_LOCAL: its libraries' symbols stay out of the process's global scope.
  void* handle = ::dlopen(chosen.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    failure_ = reason != nullptr ? reason : chosen + ": cannot be loaded";
    return;
  }
  ::dlerror();
  void* symbol = ::dlsym(handle, entry_);
  if (symbol == nullptr) {
    const char* reason = ::dlerror();
    failure_ = reason != nullptr ? reason : fmt::format("{}: no entry {}", chosen, entry_);
    ::dlclose(handle);
    return;
  }
  using Entry = const EngineTableHeader* (*)();
  const EngineTableHeader* table = reinterpret_cast<Entry>(symbol)();
  if (table == nullptr || table->version != version_ || table->size != size_) {
    failure_ = fmt::format("{}: the module was made for another table (version {} of {} bytes, expected {} of {} "
                           "bytes)",
                           chosen, table != nullptr ? table->version : 0, table != nullptr ? table->size : 0, version_,
                           size_);
    ::dlclose(handle);
    return;
  }
  // The module stays loaded for the life of the process: its code is reachable from the table.
  table_ = table;
}

CoreResult<const EngineTableHeader*> EngineLoader::table() {
  std::call_once(once_, [this] { load(); });
  if (table_ == nullptr) {
    return std::unexpected(CoreError::Other(fmt::format("Failed to load the {} engine: {}", display_name_, failure_)));
  }
  return table_;
}

}  // namespace corvane::util
