// Fuzz target: arbitrary bytes inspected as a ZIP, a TAR and a TAR.GZ archive. The bytes
// are written once per input to a private temporary folder under each of the three names;
// inspection must neither crash nor hang, whatever the bytes claim.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/archives/archives.h"

namespace {

// The folder's name lives in static storage without a destructor, so that the exit handler
// that removes the folder still has it after other static objects are gone.
char g_scratch[256];

const char* scratch() {
  static const bool made = [] {
    const std::string pattern = (std::filesystem::temp_directory_path() / "qrv-fuzz-archives-XXXXXX").string();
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (const char* name : {"input.zip", "input.tar", "input.tar.gz"}) {
    const auto path = std::filesystem::path(scratch()) / name;
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    (void)qrv_core::archives::inspect_archive_by_format(path.string());
  }
  return 0;
}
