// JobOrchestrator: the job engine. It owns the one Database handle from start-up on (every
// command reaches the database through it), creates jobs, moves them through the state
// machine, records each change in the audit ledger under the operator "SYSTEM", and keeps the
// registry from job id to cancellation token (std::stop_source: copies share one flag). A row
// change and its event commit in one transaction: neither is ever stored without the other.
//
// Thread contract: shared by every command task. Three locks: the database mutex (taken by
// each database step), the token mutex (held only to insert, look up and copy, or remove one
// token) and the transition mutex, held by transition_job_status across its read, check,
// update and audit append so that two transitions of one job in this process are ordered.
// The read, check and update also run in one immediate transaction, whose write lock orders
// them against another program on the same file: of two concurrent cancellations, from one
// process or two, exactly one succeeds. The token mutex is never held together with either
// of the others; the transition mutex is taken before the database mutex, never inside it.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "core/db/db.h"
#include "core/jobs/job.h"

namespace corvane::jobs {

class JobOrchestrator {
 public:
  explicit JobOrchestrator(db::Database database) : database_(std::move(database)) {}

  const db::Database& database() const { return database_; }

  // Stores a new Queued job, appends "JOB_CREATED", registers its token, logs
  // "Job created: id={}, type={}" and returns the job.
  CoreResult<Job> create_job(JobType job_type, std::string title, std::string source_path,
                             std::optional<std::string> destination_path, bool requires_elevation);
  // Cancels the job's token (if registered) and moves the job to Cancelled with the message
  // "Cancelled by user".
  CoreResult<void> cancel_job(const util::Uuid& id);
  // Moves a job along the state machine and returns it as stored.
  CoreResult<Job> transition_job_status(const util::Uuid& id, JobStatus new_status,
                                        std::optional<std::string> message);

  // A copy of the job's registered token (tests and future job bodies).
  std::optional<std::stop_source> token(const util::Uuid& id) const;

 private:
  db::Database database_;
  mutable std::mutex tokens_mutex_;
  std::map<util::Uuid, std::stop_source> tokens_;
  std::mutex transition_mutex_;
};

}  // namespace corvane::jobs
