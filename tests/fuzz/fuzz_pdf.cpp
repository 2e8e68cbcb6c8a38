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
#include "tests/fuzz/fuzz_scratch.h"

namespace {

namespace fs = std::filesystem;

const char* scratch() { return qrv_fuzz::scratch_folder("pdf"); }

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
