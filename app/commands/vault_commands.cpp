// The single-file encryption commands: encrypt_file and decrypt_file. Each reads its options
// record, runs the engine to completion and, after success, has the dispatcher append one
// audit event whose resource is the source path as sent and whose details are the answer.
// The passphrase goes no further than the engine.
#include "app/commands/command_groups.h"
#include "core/records/vault_records.h"
#include "core/vaults/vaults.h"

namespace corvane::commands {
namespace {

namespace records = qrv_core::records;
namespace vaults = qrv_core::vaults;

dispatch::CommandOutcome encrypt_file(const AppState&, const records::ArgObject& args) {
  auto options = records::take_required(args, "encrypt_file", "options", records::read_file_encrypt_options);
  if (!options) return std::unexpected(std::move(options.error()));
  auto report = vaults::encrypt_file_job(*options);
  vaults::wipe(options->passphrase);
  auto answer = dispatch::core_result(std::move(report));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return dispatch::CommandSuccess{records::file_crypto_report_to_json(*answer), options->source_path};
}

dispatch::CommandOutcome decrypt_file(const AppState&, const records::ArgObject& args) {
  auto options = records::take_required(args, "decrypt_file", "options", records::read_file_decrypt_options);
  if (!options) return std::unexpected(std::move(options.error()));
  auto report = vaults::decrypt_file_job(*options);
  vaults::wipe(options->passphrase);
  auto answer = dispatch::core_result(std::move(report));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return dispatch::CommandSuccess{records::file_crypto_report_to_json(*answer), options->source_path};
}

}  // namespace

std::vector<dispatch::CommandSpec> vault_command_specs() {
  return {
      {"encrypt_file", "FILE_ENCRYPT", encrypt_file},
      {"decrypt_file", "FILE_DECRYPT", decrypt_file},
  };
}

}  // namespace corvane::commands
