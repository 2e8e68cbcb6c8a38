// Drives the shredder for the shredding benchmark: one file, Nist80088Clear, renamed before
// it is unlinked, read back or not. Prints the elapsed milliseconds of the run.
//   qrv_shred_driver FILE verify|noverify
#include <chrono>
#include <cstdio>
#include <string>

#include "core/deletion/deletion.h"

int main(int argc, char** argv) {
  using namespace corvane::deletion;
  if (argc != 3) {
    std::fprintf(stderr, "usage: qrv_shred_driver FILE verify|noverify\n");
    return 2;
  }
  SecureDeletionOptions options;
  options.targets = {argv[1]};
  options.algorithm = ShreddingAlgorithm::Nist80088Clear;
  options.verify_passes = std::string(argv[2]) == "verify";
  options.rename_before_delete = true;
  options.two_stage_confirmed = true;
  options.confirmation_token = "confirmed";
  const DeletionEnvironment environment = system_deletion_environment({});
  ShredProgress progress;
  const auto started = std::chrono::steady_clock::now();
  const auto result = execute_secure_deletion_job(options, environment, progress);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  if (!result) {
    std::fprintf(stderr, "qrv_shred_driver: %s\n", result.error().message().c_str());
    return 1;
  }
  if (result->files_shredded != 1) {
    std::fprintf(stderr, "qrv_shred_driver: %s\n", result->message.c_str());
    return 1;
  }
  std::printf("%lld\n", static_cast<long long>(took.count()));
  return 0;
}
