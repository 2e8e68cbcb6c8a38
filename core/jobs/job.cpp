/*
 * Translates job kinds and states to and from their texts, and decides which state changes are
 * legal. Both tables are indexed by the enumerator's numeric value: the forward lookups index
 * directly, and the reverse lookups scan the texts and cast the position back. Row order must
 * therefore equal the declared order of the enumerations. The state rules stand apart from the
 * tables and use no stored state.
 */
#include "core/jobs/job.h"

#include <array>

namespace corvane::jobs {
namespace {

struct Names {
  std::string_view name;  // display name
  std::string_view text;  // stored and JSON text
};

// Too many rows fail to compile, but a missing row would leave empty strings at the end, so a new
// enumerator needs its row and a higher count together.
constexpr std::array<Names, kJobTypeCount> kJobTypes = {{
    {"DiskAcquisition", "disk_acquisition"},
    {"FileCarve", "file_carve"},
    {"DocumentConvert", "document_convert"},
    {"MediaTranscode", "media_transcode"},
    {"ArchiveExtract", "archive_extract"},
    {"ArchiveCreate", "archive_create"},
    {"VaultEncrypt", "vault_encrypt"},
    {"VaultDecrypt", "vault_decrypt"},
    {"BackupSnapshot", "backup_snapshot"},
    {"StagedRestore", "staged_restore"},
    {"SecureErasure", "secure_erasure"},
    {"DuplicateScan", "duplicate_scan"},
    {"FileHash", "file_hash"},
}};

constexpr std::array<Names, kJobStatusCount> kJobStatuses = {{
    {"Queued", "queued"},
    {"Preflight", "preflight"},
    {"AwaitingApproval", "awaiting_approval"},
    {"Running", "running"},
    {"Verifying", "verifying"},
    {"Completed", "completed"},
    {"Partial", "partial"},
    {"Failed", "failed"},
    {"Cancelled", "cancelled"},
}};

// The result indexes an array without a bounds check, so the value must be a declared enumerator.
constexpr std::size_t index_of(JobType type) { return static_cast<std::size_t>(type); }
constexpr std::size_t index_of(JobStatus status) { return static_cast<std::size_t>(status); }

}  // namespace

std::string_view job_type_name(JobType type) { return kJobTypes[index_of(type)].name; }
std::string_view job_status_name(JobStatus status) { return kJobStatuses[index_of(status)].name; }
std::string_view job_type_text(JobType type) { return kJobTypes[index_of(type)].text; }
std::string_view job_status_text(JobStatus status) { return kJobStatuses[index_of(status)].text; }

std::optional<JobType> job_type_from_text(std::string_view text) {
  for (std::size_t i = 0; i < kJobTypes.size(); ++i) {
    // "file_hash" is found at position 12, which is the value of JobType::FileHash.
    if (kJobTypes[i].text == text) return static_cast<JobType>(i);
  }
  return std::nullopt;
}

std::optional<JobStatus> job_status_from_text(std::string_view text) {
  for (std::size_t i = 0; i < kJobStatuses.size(); ++i) {
    if (kJobStatuses[i].text == text) return static_cast<JobStatus>(i);
  }
  return std::nullopt;
}

bool is_final(JobStatus status) {
  switch (status) {
    case JobStatus::Completed:
    case JobStatus::Partial:
    case JobStatus::Failed:
    case JobStatus::Cancelled:
      return true;
    // A status added later counts as not final until it is listed above.
    default:
      return false;
  }
}

bool transition_allowed(JobStatus from, JobStatus to) {
  using S = JobStatus;
  // Completed and Partial are reached only through Verifying. Failed is reached from Preflight,
  // Running and Verifying, but not from Queued or AwaitingApproval, which can be cancelled
  // instead.
  switch (from) {
    case S::Queued:
      return to == S::Preflight || to == S::Cancelled;
    case S::Preflight:
      return to == S::AwaitingApproval || to == S::Running || to == S::Failed || to == S::Cancelled;
    case S::AwaitingApproval:
      return to == S::Running || to == S::Cancelled;
    case S::Running:
      return to == S::Verifying || to == S::Failed || to == S::Cancelled;
    case S::Verifying:
      return to == S::Completed || to == S::Partial || to == S::Failed || to == S::Cancelled;
    case S::Completed:
    case S::Partial:
    case S::Failed:
    case S::Cancelled:
      return false;
  }
  // Reached only by a value outside the declared enumerators.
  return false;
}

}  // namespace corvane::jobs
