// The vault and single-file encryption commands. create_vault, unlock_vault, encrypt_file and
// decrypt_file each read their options record, run the engine to completion and, after
// success, append one audit event whose details are the answer, except that create_vault's
// details hold null in place of the recovery phrase. inspect_vault appends nothing.
// Passphrases and phrases go no further than the engine and are wiped afterwards; a new
// recovery phrase leaves only in the answer.
// An unlock that fails after changing its destination appends its event too: "PARTIAL" with
// the files it placed (they stay), "FAILED" when it only made folders.
#include "app/commands/command_groups.h"
#include "app/commands/failed_change.h"
#include "core/audit/audit.h"
#include "core/records/json_writer.h"
#include "core/records/vault_records.h"
#include "core/vaults/vaults.h"

namespace corvane::commands {

namespace vaults = corvane::vaults;
using namespace dispatch::rows;

namespace {

// The failure of an unlock, with what it left below the destination.
FailedCall unlock_failure(const CoreError& error, const vaults::VaultUnlockOptions& options,
                          const vaults::VaultUnlockEffects& effects) {
  const bool files_changed = !effects.files_written.empty() || !effects.files_replaced.empty();
  if (!files_changed && !effects.destination_created && effects.folders_created.empty()) {
    return FailedCall(error.message());
  }
  records::JsonWriter out;
  out.begin_object();
  out.key("error");
  out.string(error.message());
  out.key("destination_dir");
  out.string(options.destination_dir);
  out.key("destination_created");
  out.boolean(effects.destination_created);
  out.key("files_written");
  write_names(out, effects.files_written);
  out.key("files_replaced");
  write_names(out, effects.files_replaced);
  out.key("folders_created");
  write_names(out, effects.folders_created);
  out.end_object();
  const std::string_view outcome = files_changed ? corvane::audit::kOutcomePartial : corvane::audit::kOutcomeFailed;
  return FailedCall(error.message(), FailedChange{std::string(outcome), options.vault_path, out.take()});
}

}  // namespace

std::vector<dispatch::CommandSpec> vault_command_specs() {
  return {
      command("create_vault", takes(arg<vaults::VaultCreateOptions>("options")),
              [](vaults::VaultCreateOptions& options) {
                auto report = vaults::create_vault_job(options);
                vaults::wipe(options.passphrase);
                return report;
              })
          .audit("VAULT_CREATE",
                 [](const vaults::VaultCreateReport& report, const vaults::VaultCreateOptions& options) {
                   return AuditFacts{options.output_vault_path, "SUCCESS",
                                     corvane::records::vault_create_report_audit_json(report)};
                 })
          .wipe([](vaults::VaultCreateReport& report) {
            if (report.bip39_recovery_phrase) vaults::wipe(*report.bip39_recovery_phrase);
          }),
      command("inspect_vault", takes(arg<std::string>("vaultPath"), optional_arg<std::string>("passphrase")),
              [](const std::string& path, std::optional<std::string>& secret) {
                auto inspection = vaults::inspect_vault_job(path, secret);
                if (secret) vaults::wipe(*secret);
                return inspection;
              }),
      command("unlock_vault", takes(arg<vaults::VaultUnlockOptions>("options")),
              [](vaults::VaultUnlockOptions& options) -> std::expected<vaults::VaultUnlockReport, FailedCall> {
                vaults::VaultUnlockEffects effects;
                auto report = vaults::unlock_vault_job(options, &effects);
                vaults::wipe(options.passphrase_or_recovery_phrase);
                if (report) return std::move(*report);
                return std::unexpected(unlock_failure(report.error(), options, effects));
              })
          .audit("VAULT_UNLOCK", [](const vaults::VaultUnlockReport&, const vaults::VaultUnlockOptions& options) {
            return options.vault_path;
          }),
      command("encrypt_file", takes(arg<vaults::FileEncryptOptions>("options")),
              [](vaults::FileEncryptOptions& options) {
                auto report = vaults::encrypt_file_job(options);
                vaults::wipe(options.passphrase);
                return report;
              })
          .audit("FILE_ENCRYPT", [](const vaults::FileCryptoReport&, const vaults::FileEncryptOptions& options) {
            return options.source_path;
          }),
      command("decrypt_file", takes(arg<vaults::FileDecryptOptions>("options")),
              [](vaults::FileDecryptOptions& options) {
                auto report = vaults::decrypt_file_job(options);
                vaults::wipe(options.passphrase);
                return report;
              })
          .audit("FILE_DECRYPT", [](const vaults::FileCryptoReport&, const vaults::FileDecryptOptions& options) {
            return options.source_path;
          }),
  };
}

}  // namespace corvane::commands
