// Fuzz target: arbitrary bytes inspected and extracted as a ZIP, a TAR and a TAR.GZ archive.
// The bytes are written once per input to a private temporary folder under each of the three
// names; inspection and extraction must neither crash nor hang, whatever the bytes claim, and
// extraction must write nothing but plain files and folders below its destination.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/archives/archives.h"
#include "tests/fuzz/fuzz_scratch.h"

namespace {

const char* scratch() { return qrv_fuzz::scratch_folder("archives"); }

// Aborts when anything but the inputs and the extraction folder sits in the scratch folder,
// when the extraction folder holds anything but the destination, or when a link appears.
void check_contained(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  for (const auto& item : fs::directory_iterator(root)) {
    const auto name = item.path().filename().string();
    if (!name.starts_with("input.") && name != "out") std::abort();
  }
  if (!fs::exists(root / "out")) return;
  for (const auto& item : fs::directory_iterator(root / "out"))
    if (item.path().filename() != "dest") std::abort();
  for (const auto& item : fs::recursive_directory_iterator(root / "out"))
    if (item.is_symlink() || !(item.is_regular_file() || item.is_directory())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (const char* name : {"input.zip", "input.tar", "input.tar.gz"}) {
    const auto path = std::filesystem::path(scratch()) / name;
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    (void)corvane::archives::inspect_archive_by_format(path.string());

    // A small quota keeps a run quick when the bytes claim huge entries.
    corvane::archives::ArchiveExtractionOptions options;
    options.destination_dir = (std::filesystem::path(scratch()) / "out/dest").string();
    options.max_uncompressed_bytes = 1 << 20;
    options.password = "password";
    (void)corvane::archives::extract_archive_by_format(path.string(), options);
    check_contained(scratch());
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(scratch()) / "out", ignored);
  }
  return 0;
}
