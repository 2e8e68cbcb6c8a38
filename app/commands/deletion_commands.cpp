// The secure-deletion commands. preview_secure_deletion and verify_deletion_certificate change
// nothing and append no audit event. execute_secure_deletion appends "SECURE_DELETION_SHRED"
// after success (resource: the targets joined with "; ", details: the answer); a run that
// fails once destruction has begun appends one event with outcome "FAILURE" whose details
// hold the certificates issued so far and the error, so that no destruction goes unrecorded.
// A refusal that touched nothing appends none.
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "app/commands/command_groups.h"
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
                                                               joined_targets(options.targets), "FAILURE",
                                                               records::json_text(failed)});
                }
                return result;
              })
          .audit("SECURE_DELETION_SHRED",
                 [](const deletion::SecureDeletionResult&, const deletion::SecureDeletionOptions& options) {
                   return AuditFacts(joined_targets(options.targets));
                 }),
      command("verify_deletion_certificate", takes(arg<deletion::DeletionCertificate>("certificate")),
              [](const deletion::DeletionCertificate& certificate) {
                return deletion::verify_deletion_certificate_job(certificate);
              }),
  };
}

}  // namespace corvane::commands
