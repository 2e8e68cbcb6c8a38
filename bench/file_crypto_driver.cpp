// Drives single-file encryption for the file-encryption benchmark (file_crypto_bench.sh).
//   qrv_file_crypto_driver argon2                         ms of one Argon2id derivation (65536/3/4)
//   qrv_file_crypto_driver encrypt SRC OUT CIPHER         ms of encrypt_file_job
//   qrv_file_crypto_driver decrypt SRC OUT                ms of decrypt_file_job
// Prints the whole milliseconds on standard output; the error text and exit 1 on failure.
#include <chrono>
#include <iostream>
#include <string>

#include "core/vaults/vaults.h"

int main(int argc, char** argv) {
  namespace vaults = corvane::vaults;
  const std::string mode = argc > 1 ? argv[1] : "";
  const std::string passphrase = "benchmark passphrase";
  if (mode == "argon2" && argc == 2) {
    const auto salt = vaults::random_salt();
    const auto start = std::chrono::steady_clock::now();
    auto key = vaults::derive_key_argon2(passphrase, salt, vaults::kWrittenKdfParams);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (!key) {
      std::cerr << key.error().message() << "\n";
      return 1;
    }
    std::cout << ms.count() << "\n";
    return 0;
  }
  corvane::CoreResult<vaults::FileCryptoReport> report = std::unexpected(corvane::CoreError::Other("usage"));
  if (mode == "encrypt" && argc == 5) {
    report = vaults::encrypt_file_job({argv[2], argv[3], passphrase, argv[4]});
  } else if (mode == "decrypt" && argc == 4) {
    report = vaults::decrypt_file_job({argv[2], argv[3], passphrase});
  } else {
    std::cerr << "usage: qrv_file_crypto_driver argon2 | encrypt SRC OUT CIPHER | decrypt SRC OUT\n";
    return 2;
  }
  if (!report) {
    std::cerr << report.error().message() << "\n";
    return 1;
  }
  std::cout << report->duration_ms << "\n";
  return 0;
}
