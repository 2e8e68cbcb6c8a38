// The secure-deletion commands. preview_secure_deletion and verify_deletion_certificate change
// nothing and append no audit event. execute_secure_deletion appends "SECURE_DELETION_SHRED"
// after success (resource: the targets joined with "; ", details: the answer); a run that
// fails once destruction has begun appends one event with outcome "PARTIAL" whose details
// hold the certificates issued so far and the error, so that no destruction goes unrecorded.
// A refusal that touched nothing appends none. A certificate sent back with a field it was
// not issued with verifies false.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "app/commands/command_groups.h"
#include "core/audit/audit.h"
#include "core/deletion/deletion.h"
#include "core/records/deletion_records.h"
#include "core/util/time.h"

namespace corvane::commands {

namespace deletion = corvane::deletion;
using namespace dispatch::rows;

namespace {

// The folders that hold the database with the audit ledger: never shredded.
std::vector<std::string> data_folders(const AppState& state) {
  std::vector<std::string> out;
  if (const char* folder = std::getenv("QRV_DATA_DIR"); folder != nullptr && folder[0] != '\0') out.emplace_back(folder);
  if (state.storage_status.persistent && !state.storage_status.db_path.empty()) {
    const std::filesystem::path parent = std::filesystem::path(state.storage_status.db_path).parent_path();
    out.push_back(parent.empty() ? std::string(".") : parent.string());
  }
  return out;
}

// The certificate as sent back, and whether it carries a key beyond the twelve fields a
// certificate is issued with (its array form cannot: the reader takes exactly twelve). The
// digest cannot cover what it does not know, so such a certificate is not the one issued.
struct ReceivedCertificate {
  deletion::DeletionCertificate certificate;
  bool foreign_fields = false;
};

struct ReceivedCertificateArg {
  using Value = ReceivedCertificate;
  std::string_view key;
  records::ReadResult<ReceivedCertificate> take(const records::ArgObject& args, std::string_view command) const {
    auto read = records::take_required(args, command, key, records::read_value<deletion::DeletionCertificate>);
    if (!read) return std::unexpected(std::move(read.error()));
    ReceivedCertificate out{std::move(*read), false};
    static constexpr std::string_view kIssued[] = {"certificate_id",    "timestamp",           "operator",
                                                   "target_path",       "file_size_bytes",     "original_sha256",
                                                   "algorithm_applied", "passes_completed",    "media_type",
                                                   "verification_status", "evidence_hash",     "limitations_disclosed"};
    const records::Json& sent = *args.find(key);
    if (sent.is_object()) {
      for (const auto& [name, value] : sent.items()) {
        if (std::find(std::begin(kIssued), std::end(kIssued), name) == std::end(kIssued)) out.foreign_fields = true;
      }
    }
    return out;
  }
};

std::string joined_targets(const std::vector<std::string>& targets) {
  std::string out;
  for (const std::string& target : targets) {
    if (!out.empty()) out += "; ";
    out += target;
  }
  return out;
}

}  // namespace

std::vector<dispatch::CommandSpec> deletion_command_specs() {
  return {
      command("preview_secure_deletion", takes(arg<std::vector<std::string>>("targets")),
              [](const AppState& state, const std::vector<std::string>& targets) {
                return deletion::preview_secure_deletion_job(targets,
                                                             deletion::system_deletion_environment(data_folders(state)));
              }),
      command("execute_secure_deletion", takes(arg<deletion::SecureDeletionOptions>("options")),
              [](const AppState& state, const CallContext& call, const deletion::SecureDeletionOptions& options) {
                const auto started = std::chrono::steady_clock::now();
                deletion::ShredProgress progress;
                auto result = deletion::execute_secure_deletion_job(
                    options, deletion::system_deletion_environment(data_folders(state)), progress);
                if (!result && progress.destruction_started) {
                  deletion::SecureDeletionResult failed;
                  failed.success = false;
                  failed.message = result.error().message();
                  failed.files_shredded = progress.certificates.size();
                  failed.total_bytes_shredded = progress.bytes_shredded;
                  failed.certificates = std::move(progress.certificates);
                  failed.duration_ms = util::elapsed_ms(started);
                  (void)call.append_audit(dispatch::AuditEntry{"OPERATOR", "SECURE_DELETION_SHRED",
                                                               joined_targets(options.targets),
                                                               std::string(corvane::audit::kOutcomePartial),
                                                               records::json_text(failed)});
                }
                return result;
              })
          .audit("SECURE_DELETION_SHRED",
                 [](const deletion::SecureDeletionResult&, const deletion::SecureDeletionOptions& options) {
                   return AuditFacts(joined_targets(options.targets));
                 }),
      command("verify_deletion_certificate", takes(ReceivedCertificateArg{.key = "certificate"}),
              [](const ReceivedCertificate& received) {
                return !received.foreign_fields && deletion::verify_deletion_certificate_job(received.certificate);
              }),
  };
}

}  // namespace corvane::commands
