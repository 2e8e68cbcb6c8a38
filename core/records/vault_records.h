// JSON records of the vault and single-file encryption commands: the option records read from
// the `options` argument (map form, or an array of the values in field order whose defaulted
// tail may be left off) and the reports written as answers and audit details, keys in field
// order. Passphrases and phrases are read unchanged and never written by any writer here; the
// one exception is a fresh recovery phrase in the answer of `create_vault`, which its audit
// form writes as null.
//
// Thread contract: pure readers and writers.
#pragma once

#include <string>

#include "core/records/args.h"
#include "core/records/record.h"
#include "core/vaults/vaults.h"

namespace corvane::records {

// {"source_paths":[..],"output_vault_path":..,"passphrase":..,"cipher":"aes-256-gcm" by
//  default,"generate_recovery_phrase":false by default}
ReadResult<vaults::VaultCreateOptions> read_vault_create_options(const Json& value);
// {"vault_path":..,"destination_dir":..,"passphrase_or_recovery_phrase":..}
ReadResult<vaults::VaultUnlockOptions> read_vault_unlock_options(const Json& value);
// {"source_path":..,"output_path":..,"passphrase":..,"cipher":"aes-256-gcm" by default}
ReadResult<vaults::FileEncryptOptions> read_file_encrypt_options(const Json& value);
// {"source_path":..,"output_path":..,"passphrase":..}; a `cipher` key is ignored.
ReadResult<vaults::FileDecryptOptions> read_file_decrypt_options(const Json& value);

// {"success":true,"vault_path":..,"total_files":..,"plaintext_bytes":..,"vault_size_bytes":..,
//  "bip39_recovery_phrase":..|null,"duration_ms":..}
std::string vault_create_report_to_json(const vaults::VaultCreateReport& report);
// The same with "bip39_recovery_phrase":null whatever the report holds (the audit details).
std::string vault_create_report_audit_json(const vaults::VaultCreateReport& report);
// {"success":true,"message":..,"output_dir":..,"extracted_files_count":..,
//  "total_bytes_extracted":..,"duration_ms":..}
std::string vault_unlock_report_to_json(const vaults::VaultUnlockReport& report);
// {"vault_path":..,"version":1,"cipher":..,"argon2_memory_kib":..,"argon2_iterations":..,
//  "salt_hex":..,"total_vault_bytes":..,"is_unlocked":..,"files":[{"relative_path":..,
//  "file_size":..,"is_file":true}]|null,"total_files":..|null,"total_plaintext_bytes":..|null}
std::string vault_inspection_to_json(const vaults::VaultInspection& inspection);
// {"success":true,"message":..,"output_path":..,"input_size":..,"output_size":..,"duration_ms":..}
std::string file_crypto_report_to_json(const vaults::FileCryptoReport& report);

// The readers and writers the commands use through read_value / json_text; each is built in
// vault_records.cpp, where its table is, so callers need not see the table.
extern template ReadResult<vaults::VaultCreateOptions> read_value<vaults::VaultCreateOptions>(const Json&);
extern template ReadResult<vaults::VaultUnlockOptions> read_value<vaults::VaultUnlockOptions>(const Json&);
extern template ReadResult<vaults::FileEncryptOptions> read_value<vaults::FileEncryptOptions>(const Json&);
extern template ReadResult<vaults::FileDecryptOptions> read_value<vaults::FileDecryptOptions>(const Json&);
extern template std::string json_text<vaults::VaultCreateReport>(const vaults::VaultCreateReport&);
extern template std::string json_text<vaults::VaultUnlockReport>(const vaults::VaultUnlockReport&);
extern template std::string json_text<vaults::VaultInspection>(const vaults::VaultInspection&);
extern template std::string json_text<vaults::FileCryptoReport>(const vaults::FileCryptoReport&);

}  // namespace corvane::records
