// Job: one tracked long-running operation, its kind (JobType) and its state (JobStatus), with
// the names and stored texts of both enumerations and the job state machine.
//
// Thread contract: value types and pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/time.h"
#include "core/util/uuid.h"

namespace corvane::jobs {

// Declared order is the index order of the tables; do not reorder.
enum class JobType : std::uint8_t {
  DiskAcquisition,
  FileCarve,
  DocumentConvert,
  MediaTranscode,
  ArchiveExtract,
  ArchiveCreate,
  VaultEncrypt,
  VaultDecrypt,
  BackupSnapshot,
  StagedRestore,
  SecureErasure,
  DuplicateScan,
  FileHash,
};
inline constexpr std::size_t kJobTypeCount = 13;

enum class JobStatus : std::uint8_t {
  Queued,
  Preflight,
  AwaitingApproval,
  Running,
  Verifying,
  Completed,
  Partial,
  Failed,
  Cancelled,
};
inline constexpr std::size_t kJobStatusCount = 9;

// Display names in upper camel case ("FileHash", "AwaitingApproval").
std::string_view job_type_name(JobType type);
std::string_view job_status_name(JobStatus status);
// Stored and JSON texts in lower snake case ("file_hash", "awaiting_approval").
std::string_view job_type_text(JobType type);
std::string_view job_status_text(JobStatus status);
// The variant whose stored text is exactly `text` (case-sensitive), if any.
std::optional<JobType> job_type_from_text(std::string_view text);
std::optional<JobStatus> job_status_from_text(std::string_view text);

// Completed, Partial, Failed and Cancelled.
bool is_final(JobStatus status);
// The state machine: true when `to` is listed for `from` (never for from == to).
bool transition_allowed(JobStatus from, JobStatus to);

struct Job {
  util::Uuid id;
  JobType job_type = JobType::FileHash;
  JobStatus status = JobStatus::Queued;
  std::string title;
  std::string source_path;
  std::optional<std::string> destination_path;
  std::uint64_t bytes_total = 0;
  std::uint64_t bytes_processed = 0;
  float progress_percent = 0.0f;
  std::uint64_t throughput_bps = 0;
  bool requires_elevation = false;
  std::optional<std::string> error_message;
  util::Timestamp created_at{};
  std::optional<util::Timestamp> started_at;
  std::optional<util::Timestamp> completed_at;

  friend bool operator==(const Job&, const Job&) = default;
};

}  // namespace corvane::jobs
