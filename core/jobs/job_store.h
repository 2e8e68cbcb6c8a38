// The two writes of a job row, called only by the job orchestrator: insert_job when a job is
// created, update_job when the state machine moves it. Values are always bound parameters.
//
// Thread contract: each call holds the database mutex for its own single statement.
#pragma once

#include "core/db/db.h"
#include "core/jobs/job.h"

namespace corvane::jobs {

// Failure: CoreError::Database "Failed to insert job: " + library text; nothing is written.
CoreResult<void> insert_job(const db::Database& database, const Job& job);
// Rewrites status, counters, error_message, started_at and completed_at of the row with the
// job's id; no such row is success. Failure: "Failed to update job: " + library text.
CoreResult<void> update_job(const db::Database& database, const Job& job);

}  // namespace corvane::jobs
