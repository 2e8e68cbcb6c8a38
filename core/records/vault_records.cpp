#include "core/records/vault_records.h"

namespace corvane::records {

std::string vault_create_report_audit_json(const vaults::VaultCreateReport& report) {
  // Built field by field so that the phrase is never copied.
  vaults::VaultCreateReport redacted;
  redacted.success = report.success;
  redacted.vault_path = report.vault_path;
  redacted.total_files = report.total_files;
  redacted.plaintext_bytes = report.plaintext_bytes;
  redacted.vault_size_bytes = report.vault_size_bytes;
  redacted.duration_ms = report.duration_ms;
  return json_text(redacted);
}

}  // namespace corvane::records
