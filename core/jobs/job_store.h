// The jobs table. Its two writes are called only by the job orchestrator: insert_job when a
// job is created, update_job when the state machine moves it. Its readers are lenient:
// unknown enumeration texts, unparsable ids and times take their fall-backs, and list_jobs
// leaves unreadable rows out. Values are always bound parameters.
//
// Thread contract: each call on a Database holds its mutex for its own single statement. The
// calls on a connection are for a caller that already holds it, inside
// Database::with_immediate_transaction, so that a read, a check and a write are one step.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/db/db.h"
#include "core/jobs/job.h"

namespace corvane::jobs {

// The job with this id, or nothing. Failures: "Failed to prepare query: {}",
// "Failed to execute query: {}", "Row error: {}", or the read error of an unreadable row.
CoreResult<std::optional<Job>> get_job(const db::Database& database, const util::Uuid& id);
// The newest `limit` jobs by created_at (a negative limit: all of them).
CoreResult<std::vector<Job>> list_jobs(const db::Database& database, std::int64_t limit);

// Failure: CoreError::Database "Failed to insert job: " + library text; nothing is written.
CoreResult<void> insert_job(const db::Database& database, const Job& job);
// Rewrites status, counters, error_message, started_at and completed_at of the row with the
// job's id; no such row is success. Failure: "Failed to update job: " + library text.
CoreResult<void> update_job(const db::Database& database, const Job& job);

// get_job, insert_job and update_job on a connection whose mutex the caller holds.
CoreResult<std::optional<Job>> get_job(sqlite3* connection, const util::Uuid& id);
CoreResult<void> insert_job(sqlite3* connection, const Job& job);
CoreResult<void> update_job(sqlite3* connection, const Job& job);

}  // namespace corvane::jobs
