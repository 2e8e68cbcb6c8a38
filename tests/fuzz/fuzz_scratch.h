// The scratch folder of a fuzz process: made once below the temporary folder, removed when
// the process exits.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace qrv_fuzz {

// The folder's name lives in static storage without a destructor, so that the exit handler
// that removes the folder still has it after other static objects are gone.
inline char g_scratch[256];

// "qrv-fuzz-<tag>-XXXXXX" below the temporary folder; the tag of the first call names it.
inline const char* scratch_folder(const char* tag) {
  static const bool made = [tag] {
    const std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string("qrv-fuzz-") + tag + "-XXXXXX")).string();
    if (pattern.size() >= sizeof g_scratch) std::abort();
    pattern.copy(g_scratch, pattern.size());
    if (::mkdtemp(g_scratch) == nullptr) std::abort();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(g_scratch, ignored);
    });
    return true;
  }();
  (void)made;
  return g_scratch;
}

}  // namespace qrv_fuzz
