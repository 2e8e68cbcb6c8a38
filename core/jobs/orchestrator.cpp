#include "core/jobs/orchestrator.h"

#include "core/audit/audit.h"
#include "core/jobs/job_store.h"
#include "core/records/core_records.h"
#include "core/util/log.h"

namespace corvane::jobs {
namespace {

constexpr std::string_view kSystemOperator = "SYSTEM";

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto instance = log::get("corvane::jobs::orchestrator");
  return instance;
}

// {"status":"<Name>"}: the new status's display name, without blanks.
std::string transition_payload(JobStatus status) {
  records::JsonWriter out;
  out.begin_object();
  out.key("status");
  out.string(job_status_name(status));
  out.end_object();
  return out.take();
}

}  // namespace

CoreResult<Job> JobOrchestrator::create_job(JobType job_type, std::string title, std::string source_path,
                                            std::optional<std::string> destination_path,
                                            bool requires_elevation) {
  Job job;
  job.id = util::Uuid::generate_v4();
  job.created_at = util::now_utc();
  job.job_type = job_type;
  job.status = JobStatus::Queued;
  job.title = std::move(title);
  job.source_path = std::move(source_path);
  job.destination_path = std::move(destination_path);
  job.requires_elevation = requires_elevation;

  const std::string id_text = job.id.to_string();
  // The row and its event commit together: a job never exists without its JOB_CREATED event,
  // nor an event without its job.
  auto stored = database_.with_immediate_transaction([&](sqlite3* connection) -> CoreResult<void> {
    if (auto inserted = insert_job(connection, job); !inserted) return std::unexpected(std::move(inserted.error()));
    auto appended = audit::append_audit_event(connection, util::now_utc(), kSystemOperator, "JOB_CREATED", id_text,
                                              audit::kOutcomeSuccess, records::serialize_job(job));
    if (!appended) return std::unexpected(std::move(appended.error()));
    return {};
  });
  if (!stored) return std::unexpected(std::move(stored.error()));
  {
    std::lock_guard<std::mutex> lock(tokens_mutex_);
    tokens_.insert_or_assign(job.id, std::stop_source());
  }
  logger()->info("Job created: id={}, type={}", id_text, job_type_name(job.job_type));
  return job;
}

CoreResult<void> JobOrchestrator::cancel_job(const util::Uuid& id) {
  std::optional<std::stop_source> found = token(id);
  if (found) {
    // Cancelled before the state change is attempted, and cancelled whatever it gives.
    found->request_stop();
    logger()->info("Cancellation requested for job: {}", id.to_string());
  } else {
    logger()->warn("No active cancellation token for job: {}", id.to_string());
  }
  auto moved = transition_job_status(id, JobStatus::Cancelled, std::string("Cancelled by user"));
  if (!moved) return std::unexpected(std::move(moved.error()));
  return {};
}

CoreResult<Job> JobOrchestrator::transition_job_status(const util::Uuid& id, JobStatus new_status,
                                                       std::optional<std::string> message) {
  bool drop_token = false;
  auto result = [&]() -> CoreResult<Job> {
    // Held across read, check, update and append so that two transitions of one job in this
    // process are ordered, their events included.
    std::lock_guard<std::mutex> transition_lock(transition_mutex_);
    // Read, check and update are one immediate transaction: another program moving the same
    // job waits for the write lock and then reads the new status, so of two cancellations,
    // from one process or two, exactly one succeeds.
    auto moved = database_.with_immediate_transaction([&](sqlite3* connection) -> CoreResult<Job> {
      auto read = get_job(connection, id);
      if (!read) return std::unexpected(std::move(read.error()));
      if (!*read) return std::unexpected(CoreError::NotFound("Job '" + id.to_string() + "' not found"));
      Job job = std::move(**read);
      if (!transition_allowed(job.status, new_status)) {
        return std::unexpected(CoreError::InvalidStateTransition(std::string(job_status_name(job.status)),
                                                                 std::string(job_status_name(new_status))));
      }
      job.status = new_status;
      if (is_final(new_status)) {
        job.completed_at = util::now_utc();
        // The token leaves the registry even when the update below fails.
        drop_token = true;
      } else if (new_status == JobStatus::Running && !job.started_at) {
        job.started_at = util::now_utc();
      }
      if (message) job.error_message = std::move(message);
      if (auto updated = update_job(connection, job); !updated) return std::unexpected(std::move(updated.error()));
      // In the same transaction: a status never changes without its event.
      const std::string_view outcome = new_status == JobStatus::Failed ? audit::kOutcomeFailed : audit::kOutcomeSuccess;
      if (auto appended = audit::append_audit_event(connection, util::now_utc(), kSystemOperator,
                                                    "JOB_STATUS_TRANSITION", job.id.to_string(), outcome,
                                                    transition_payload(new_status));
          !appended) {
        return std::unexpected(std::move(appended.error()));
      }
      return job;
    });
    return moved;
  }();
  // Outside the transition lock: the token mutex is never held together with it.
  if (drop_token) {
    std::lock_guard<std::mutex> lock(tokens_mutex_);
    tokens_.erase(id);
  }
  return result;
}

std::optional<std::stop_source> JobOrchestrator::token(const util::Uuid& id) const {
  std::lock_guard<std::mutex> lock(tokens_mutex_);
  auto it = tokens_.find(id);
  if (it == tokens_.end()) return std::nullopt;
  return it->second;
}

}  // namespace corvane::jobs
