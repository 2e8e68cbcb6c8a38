// Fuzz target: arbitrary bytes inspected as a PDF file. The bytes are written once per input
// to a private temporary folder; inspection must neither crash nor hang, whatever the file's
// cross-reference tables, object streams, page tree, encryption or information dictionary
// claim, and must write nothing.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/documents/pdf.h"

namespace {

namespace fs = std::filesystem;

// The folder's name lives in static storage without a destructor, so that the exit handler
// that removes the folder still has it after other static objects are gone.
char g_scratch[256];

const char* scratch() {
  static const bool made = [] {
    const std::string pattern = (fs::temp_directory_path() / "qrv-fuzz-pdf-XXXXXX").string();
    if (pattern.size() >= sizeof g_scratch) std::abort();
    pattern.copy(g_scratch, pattern.size());
    if (::mkdtemp(g_scratch) == nullptr) std::abort();
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(g_scratch, ignored);
    });
    return true;
  }();
  (void)made;
  return g_scratch;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path root = scratch();
  const std::string input = (root / "input.pdf").string();
  {
    std::ofstream out(input, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const auto facts = corvane::documents::read_pdf_info(input);
  // An answer's page count is what the page tree holds: no file this small names more pages
  // than it has bytes for.
  if (facts && facts->page_count > size) std::abort();
  // Inspection writes nothing: the input stays the only entry of the scratch folder.
  for (const auto& item : fs::directory_iterator(root)) {
    if (item.path().filename() != "input.pdf") std::abort();
  }
  return 0;
}
