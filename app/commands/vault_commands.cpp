// The vault and single-file encryption commands. create_vault, unlock_vault, encrypt_file and
// decrypt_file each read their options record, run the engine to completion and, after
// success, have the dispatcher append one audit event whose details are the answer, except
// that create_vault's details hold null in place of the recovery phrase. inspect_vault appends
// nothing. Passphrases and phrases go no further than the engine and are wiped afterwards;
// a new recovery phrase leaves only in the answer.
#include "app/commands/command_groups.h"
#include "core/records/vault_records.h"
#include "core/vaults/vaults.h"

namespace corvane::commands {
namespace {

namespace records = corvane::records;
namespace vaults = corvane::vaults;

dispatch::CommandOutcome encrypt_file(const AppState&, const records::ArgObject& args) {
  auto options = records::take_required(args, "encrypt_file", "options", records::deserialize_file_encrypt_options);
  if (!options) return std::unexpected(std::move(options.error()));
  auto report = vaults::encrypt_file_job(*options);
  vaults::wipe(options->passphrase);
  auto answer = dispatch::core_result(std::move(report));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return dispatch::CommandSuccess{records::json_text(*answer), options->source_path};
}

dispatch::CommandOutcome decrypt_file(const AppState&, const records::ArgObject& args) {
  auto options = records::take_required(args, "decrypt_file", "options", records::deserialize_file_decrypt_options);
  if (!options) return std::unexpected(std::move(options.error()));
  auto report = vaults::decrypt_file_job(*options);
  vaults::wipe(options->passphrase);
  auto answer = dispatch::core_result(std::move(report));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return dispatch::CommandSuccess{records::json_text(*answer), options->source_path};
}

dispatch::CommandOutcome create_vault(const AppState&, const records::ArgObject& args) {
  auto options = records::take_required(args, "create_vault", "options", records::deserialize_vault_create_options);
  if (!options) return std::unexpected(std::move(options.error()));
  auto report = vaults::create_vault_job(*options);
  vaults::wipe(options->passphrase);
  auto answer = dispatch::core_result(std::move(report));
  if (!answer) return std::unexpected(std::move(answer.error()));
  std::string json = records::json_text(*answer);
  std::string audit = records::vault_create_report_audit_json(*answer);
  if (answer->bip39_recovery_phrase) vaults::wipe(*answer->bip39_recovery_phrase);
  return dispatch::CommandSuccess{std::move(json), options->output_vault_path, "SUCCESS", std::move(audit)};
}

dispatch::CommandOutcome inspect_vault(const AppState&, const records::ArgObject& args) {
  auto path = records::take_required(args, "inspect_vault", "vaultPath", records::read_text);
  if (!path) return std::unexpected(std::move(path.error()));
  auto secret = records::take_optional(args, "inspect_vault", "passphrase", records::read_text);
  if (!secret) return std::unexpected(std::move(secret.error()));
  auto inspection = vaults::inspect_vault_job(*path, *secret);
  if (*secret) vaults::wipe(**secret);
  auto answer = dispatch::core_result(std::move(inspection));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return dispatch::CommandSuccess{records::json_text(*answer)};
}

dispatch::CommandOutcome unlock_vault(const AppState&, const records::ArgObject& args) {
  auto options = records::take_required(args, "unlock_vault", "options", records::deserialize_vault_unlock_options);
  if (!options) return std::unexpected(std::move(options.error()));
  auto report = vaults::unlock_vault_job(*options);
  vaults::wipe(options->passphrase_or_recovery_phrase);
  auto answer = dispatch::core_result(std::move(report));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return dispatch::CommandSuccess{records::json_text(*answer), options->vault_path};
}

}  // namespace

std::vector<dispatch::CommandSpec> vault_command_specs() {
  return {
      {"create_vault", "VAULT_CREATE", create_vault},
      {"inspect_vault", "", inspect_vault},
      {"unlock_vault", "VAULT_UNLOCK", unlock_vault},
      {"encrypt_file", "FILE_ENCRYPT", encrypt_file},
      {"decrypt_file", "FILE_DECRYPT", decrypt_file},
  };
}

}  // namespace corvane::commands
