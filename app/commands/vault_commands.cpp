// The vault and single-file encryption commands. create_vault, unlock_vault, encrypt_file and
// decrypt_file each read their options record, run the engine to completion and, after
// success, append one audit event whose details are the answer, except that create_vault's
// details hold null in place of the recovery phrase. inspect_vault appends nothing.
// Passphrases and phrases go no further than the engine and are wiped afterwards; a new
// recovery phrase leaves only in the answer.
#include "app/commands/command_groups.h"
#include "core/records/vault_records.h"
#include "core/vaults/vaults.h"

namespace corvane::commands {

namespace vaults = corvane::vaults;
using namespace dispatch::rows;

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
              [](vaults::VaultUnlockOptions& options) {
                auto report = vaults::unlock_vault_job(options);
                vaults::wipe(options.passphrase_or_recovery_phrase);
                return report;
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
