/*
 * Turns vault and file-encryption options from JSON into structs, and reports from structs into
 * JSON. One table per struct pairs each key with a member, and the generic read_value and
 * json_text work from those tables. The named functions in corvane::records are thin wrappers over
 * these two, except the audit writer, which first builds a report without the recovery phrase. The
 * explicit instantiations at the end supply the code that the header promises with extern
 * template. No state is shared between calls.
 */
#include "core/records/vault_records.h"

#include "core/records/record.h"

namespace corvane::vaults {

// The tables sit in corvane::vaults because an unqualified record_table call finds them by
// argument-dependent lookup: the namespace of the type inside std::type_identity is searched.
// Moved to another namespace, a table would be missed by that lookup.
inline auto record_table(std::type_identity<VaultCreateOptions>) {
  using records::field;
  using R = VaultCreateOptions;
  // Order matters twice: it is the order of the array form, and only a defaulted tail may be left
  // off. An array of three values, paths, output and passphrase, therefore gets "aes-256-gcm" and
  // false, while a fourth value sets the cipher and still leaves the phrase off. A new field
  // without a default must go before cipher, which shifts the positions that array callers use.
  return records::make_record("VaultCreateOptions", field("source_paths", &R::source_paths),
                              field("output_vault_path", &R::output_vault_path),
                              field("passphrase", &R::passphrase),
                              field("cipher", &R::cipher).or_default(std::string_view("aes-256-gcm")),
                              field("generate_recovery_phrase", &R::generate_recovery_phrase).or_default(false));
}

inline auto record_table(std::type_identity<VaultUnlockOptions>) {
  using records::field;
  using R = VaultUnlockOptions;
  // No field has a default, so the array form has no tail to leave off. The third key takes either
  // secret under one name; telling them apart is not done here.
  return records::make_record("VaultUnlockOptions", field("vault_path", &R::vault_path),
                              field("destination_dir", &R::destination_dir),
                              field("passphrase_or_recovery_phrase", &R::passphrase_or_recovery_phrase));
}

inline auto record_table(std::type_identity<FileEncryptOptions>) {
  using records::field;
  using R = FileEncryptOptions;
  // The default is a view of a string literal, which lives for the whole program, so the table can
  // hold it without owning any text.
  return records::make_record("FileEncryptOptions", field("source_path", &R::source_path),
                              field("output_path", &R::output_path), field("passphrase", &R::passphrase),
                              field("cipher", &R::cipher).or_default(std::string_view("aes-256-gcm")));
}

inline auto record_table(std::type_identity<FileDecryptOptions>) {
  using records::field;
  using R = FileDecryptOptions;
  // With no cipher field, the array form is three values long, one fewer than the full form for
  // encryption.
  return records::make_record("FileDecryptOptions", field("source_path", &R::source_path),
                              field("output_path", &R::output_path), field("passphrase", &R::passphrase));
}

inline auto record_table(std::type_identity<VaultCreateReport>) {
  using records::field;
  using R = VaultCreateReport;
  // This table writes the recovery phrase whenever the report holds one. Keeping it out of the
  // audit details depends on vault_create_report_audit_json leaving that member unset, not on
  // anything here.
  return records::make_record("VaultCreateReport", field("success", &R::success), field("vault_path", &R::vault_path),
                              field("total_files", &R::total_files), field("plaintext_bytes", &R::plaintext_bytes),
                              field("vault_size_bytes", &R::vault_size_bytes),
                              field("bip39_recovery_phrase", &R::bip39_recovery_phrase),
                              field("duration_ms", &R::duration_ms));
}

inline auto record_table(std::type_identity<VaultUnlockReport>) {
  using records::field;
  using R = VaultUnlockReport;
  return records::make_record("VaultUnlockReport", field("success", &R::success), field("message", &R::message),
                              field("output_dir", &R::output_dir),
                              field("extracted_files_count", &R::extracted_files_count),
                              field("total_bytes_extracted", &R::total_bytes_extracted),
                              field("duration_ms", &R::duration_ms));
}

inline auto record_table(std::type_identity<VaultFileEntry>) {
  using records::field;
  using R = VaultFileEntry;
  // Used for the elements of VaultInspection's files list, so it has no wrapper or instantiation
  // of its own below.
  return records::make_record("VaultFileEntry", field("relative_path", &R::relative_path),
                              field("file_size", &R::file_size), field("is_file", &R::is_file));
}

inline auto record_table(std::type_identity<VaultInspection>) {
  using records::field;
  using R = VaultInspection;
  // The files, total_files and total_plaintext_bytes values can be null, so a consumer must tell
  // an absent list from an empty one.
  return records::make_record("VaultInspection", field("vault_path", &R::vault_path), field("version", &R::version),
                              field("cipher", &R::cipher), field("argon2_memory_kib", &R::argon2_memory_kib),
                              field("argon2_iterations", &R::argon2_iterations), field("salt_hex", &R::salt_hex),
                              field("total_vault_bytes", &R::total_vault_bytes),
                              field("is_unlocked", &R::is_unlocked), field("files", &R::files),
                              field("total_files", &R::total_files),
                              field("total_plaintext_bytes", &R::total_plaintext_bytes));
}

inline auto record_table(std::type_identity<FileCryptoReport>) {
  using records::field;
  using R = FileCryptoReport;
  return records::make_record("FileCryptoReport", field("success", &R::success), field("message", &R::message),
                              field("output_path", &R::output_path), field("input_size", &R::input_size),
                              field("output_size", &R::output_size), field("duration_ms", &R::duration_ms));
}

}  // namespace corvane::vaults

namespace corvane::records {

// The four readers add no checks of their own: whatever read_value returns, record or failure,
// goes to the caller unchanged.
ReadResult<vaults::VaultCreateOptions> read_vault_create_options(const Json& value) {
  return read_value<vaults::VaultCreateOptions>(value);
}
ReadResult<vaults::VaultUnlockOptions> read_vault_unlock_options(const Json& value) {
  return read_value<vaults::VaultUnlockOptions>(value);
}
ReadResult<vaults::FileEncryptOptions> read_file_encrypt_options(const Json& value) {
  return read_value<vaults::FileEncryptOptions>(value);
}
ReadResult<vaults::FileDecryptOptions> read_file_decrypt_options(const Json& value) {
  return read_value<vaults::FileDecryptOptions>(value);
}

std::string vault_create_report_to_json(const vaults::VaultCreateReport& report) { return json_text(report); }

// Starts from a default report and copies everything but the phrase, so a report with 3 files and
// a phrase gives "total_files":3 and "bip39_recovery_phrase":null. A field added to
// VaultCreateReport needs a line here too, or the audit shows its default value; a secret one must
// stay out.
std::string vault_create_report_audit_json(const vaults::VaultCreateReport& report) {
  // Built field by field so that the phrase is never copied.
  vaults::VaultCreateReport redacted;
  redacted.success = report.success;
  redacted.vault_path = report.vault_path;
  redacted.total_files = report.total_files;
  redacted.plaintext_bytes = report.plaintext_bytes;
  redacted.vault_size_bytes = report.vault_size_bytes;
  redacted.duration_ms = report.duration_ms;
  // The same table as the full answer is used, so both forms have the same keys in the same order.
  return json_text(redacted);
}

std::string vault_unlock_report_to_json(const vaults::VaultUnlockReport& report) { return json_text(report); }
std::string vault_inspection_to_json(const vaults::VaultInspection& inspection) { return json_text(inspection); }
std::string file_crypto_report_to_json(const vaults::FileCryptoReport& report) { return json_text(report); }

}  // namespace corvane::records

// The readers and writers declared in the header, built here where the tables are.
namespace corvane::records {

// Each line here pairs with an extern template declaration in the header, which stops other files
// from instantiating the function themselves. Dropping one can leave callers, including the
// wrappers above, with an undefined symbol at link time.
template ReadResult<vaults::VaultCreateOptions> read_value<vaults::VaultCreateOptions>(const Json&);
template ReadResult<vaults::VaultUnlockOptions> read_value<vaults::VaultUnlockOptions>(const Json&);
template ReadResult<vaults::FileEncryptOptions> read_value<vaults::FileEncryptOptions>(const Json&);
template ReadResult<vaults::FileDecryptOptions> read_value<vaults::FileDecryptOptions>(const Json&);
template std::string json_text<vaults::VaultCreateReport>(const vaults::VaultCreateReport&);
template std::string json_text<vaults::VaultUnlockReport>(const vaults::VaultUnlockReport&);
template std::string json_text<vaults::VaultInspection>(const vaults::VaultInspection&);
template std::string json_text<vaults::FileCryptoReport>(const vaults::FileCryptoReport&);

}  // namespace corvane::records
