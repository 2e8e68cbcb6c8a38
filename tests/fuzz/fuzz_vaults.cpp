// Fuzz target: arbitrary bytes opened as a vault (header inspection, inspection with a
// recovery phrase, unlock into a private folder with a fixed passphrase) and as an encrypted
// file (decryption with the same passphrase). Nothing may crash or hang whatever the bytes
// claim, and nothing may be written but plain files and folders below the chosen output.
//
// This target is linked against its own build of the primitives with tiny Argon2 caps
// (QRV_FUZZ_KDF_CAPS), so that a header's costs are either cheap or refused: the seeds are
// sealed with costs inside those caps.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/vaults/vaults.h"
#include "tests/fuzz/fuzz_scratch.h"

#ifndef QRV_FUZZ_KDF_CAPS
#error "the vault fuzz target needs the primitives built with QRV_FUZZ_KDF_CAPS"
#endif

namespace {

namespace fs = std::filesystem;

// The passphrase every seed is sealed with, and the recovery phrase of the seeds that have one
// (the published BIP-39 test phrase of entropy 0x7f repeated).
constexpr const char* kPassphrase = "fuzz passphrase";
constexpr const char* kPhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";

const char* scratch() { return qrv_fuzz::scratch_folder("vaults"); }

// Aborts when anything but the input and the output folder sits in the scratch folder, when
// the output folder holds anything but `allowed`, or when a link or a special file appears.
void check_contained(const fs::path& root, const char* allowed) {
  for (const auto& item : fs::directory_iterator(root)) {
    const auto name = item.path().filename().string();
    if (name != "input" && name != "out") std::abort();
  }
  if (!fs::exists(root / "out")) return;
  for (const auto& item : fs::directory_iterator(root / "out"))
    if (item.path().filename() != allowed) std::abort();
  for (const auto& item : fs::recursive_directory_iterator(root / "out"))
    if (item.is_symlink() || !(item.is_regular_file() || item.is_directory())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace vaults = corvane::vaults;
  const fs::path root = scratch();
  const std::string input = (root / "input").string();
  {
    std::ofstream out(input, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::error_code ignored;

  (void)vaults::inspect_vault_job(input, std::nullopt);
  (void)vaults::inspect_vault_job(input, std::string(kPhrase));
  (void)vaults::unlock_vault_job({input, (root / "out/dest").string(), kPassphrase});
  check_contained(root, "dest");
  fs::remove_all(root / "out", ignored);

  (void)vaults::decrypt_file_job({input, (root / "out/plain").string(), kPassphrase});
  check_contained(root, "plain");
  fs::remove_all(root / "out", ignored);
  return 0;
}
