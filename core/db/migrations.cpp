#include "core/db/db.h"
#include "core/db/sqlite_statement.h"
#include "core/util/log.h"
#include "core/util/time.h"

namespace corvane::db {

const char* const kMigration001 = R"SQL(-- 001_initial_schema.sql: Corvane (QRV) Core Database Schema
PRAGMA foreign_keys = ON;

CREATE TABLE IF NOT EXISTS schema_migrations (
    version INTEGER PRIMARY KEY,
    description TEXT NOT NULL,
    applied_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS jobs (
    id TEXT PRIMARY KEY,
    job_type TEXT NOT NULL,
    status TEXT NOT NULL,
    title TEXT NOT NULL,
    source_path TEXT NOT NULL,
    destination_path TEXT,
    bytes_total INTEGER NOT NULL DEFAULT 0,
    bytes_processed INTEGER NOT NULL DEFAULT 0,
    progress_percent REAL NOT NULL DEFAULT 0.0,
    throughput_bps INTEGER NOT NULL DEFAULT 0,
    requires_elevation INTEGER NOT NULL DEFAULT 0,
    error_message TEXT,
    created_at TEXT NOT NULL,
    started_at TEXT,
    completed_at TEXT
);

CREATE INDEX IF NOT EXISTS idx_jobs_status ON jobs(status);
CREATE INDEX IF NOT EXISTS idx_jobs_created_at ON jobs(created_at);

CREATE TABLE IF NOT EXISTS job_steps (
    id TEXT PRIMARY KEY,
    job_id TEXT NOT NULL REFERENCES jobs(id) ON DELETE CASCADE,
    step_index INTEGER NOT NULL,
    step_name TEXT NOT NULL,
    status TEXT NOT NULL,
    details TEXT,
    started_at TEXT,
    completed_at TEXT
);

CREATE INDEX IF NOT EXISTS idx_job_steps_job_id ON job_steps(job_id);

CREATE TABLE IF NOT EXISTS job_artifacts (
    id TEXT PRIMARY KEY,
    job_id TEXT NOT NULL REFERENCES jobs(id) ON DELETE CASCADE,
    file_path TEXT NOT NULL,
    file_size INTEGER NOT NULL,
    sha256_hash TEXT NOT NULL,
    mime_type TEXT NOT NULL,
    created_at TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_job_artifacts_job_id ON job_artifacts(job_id);

CREATE TABLE IF NOT EXISTS audit_events (
    id TEXT PRIMARY KEY,
    timestamp TEXT NOT NULL,
    operator TEXT NOT NULL,
    action TEXT NOT NULL,
    resource_id TEXT NOT NULL,
    outcome TEXT NOT NULL,
    payload_json TEXT NOT NULL,
    payload_hash TEXT NOT NULL,
    prev_hash TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_audit_events_timestamp ON audit_events(timestamp);

CREATE TABLE IF NOT EXISTS capabilities (
    capability_id TEXT PRIMARY KEY,
    module TEXT NOT NULL,
    operation TEXT NOT NULL,
    input_format TEXT NOT NULL,
    output_format TEXT NOT NULL,
    engine TEXT NOT NULL,
    licence TEXT NOT NULL,
    confidence TEXT NOT NULL,
    elevation TEXT NOT NULL,
    availability_json TEXT NOT NULL,
    description TEXT NOT NULL,
    last_checked_at TEXT NOT NULL
);
)SQL";

namespace {

constexpr const char* kLogTarget = "corvane::db::migrations";

void roll_back(sqlite3* connection) {
  if (sqlite3_get_autocommit(connection) == 0) {
    exec_batch(connection, "ROLLBACK");  // its own failure changes nothing for the caller
  }
}

// The bookkeeping row, written inside the migration's transaction.
std::optional<std::string> insert_migration_record(sqlite3* connection, std::int64_t version,
                                                   std::string_view description, std::string_view applied_at) {
  Statement statement;
  if (statement.prepare(connection,
        "INSERT INTO schema_migrations (version, description, applied_at) VALUES (?1, ?2, ?3)") != SQLITE_OK) {
    return std::string(sqlite3_errmsg(connection));
  }
  statement.bind_int64(1, version);
  statement.bind_text(2, description);
  statement.bind_text(3, applied_at);
  if (statement.step() != SQLITE_DONE) return std::string(sqlite3_errmsg(connection));
  return std::nullopt;
}

std::int64_t current_version(sqlite3* connection) {
  Statement statement;
  if (statement.prepare(connection, "SELECT MAX(version) FROM schema_migrations") != SQLITE_OK) return 0;
  if (statement.step() != SQLITE_ROW || statement.column_is_null(0)) return 0;
  return statement.column_int64(0);
}

}  // namespace

CoreResult<void> run_migrations(sqlite3* connection) {
  // The wait for another process's lock must already apply to the PRAGMAs themselves:
  // switching to WAL takes a lock, and without the timeout a second program or qrv-call
  // opening the same file at that moment would fail and fall back to memory.
  sqlite3_busy_timeout(connection, 5000);
  if (auto failure = exec_batch(connection,
        "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON; "
        "PRAGMA busy_timeout = 5000;")) {
    return std::unexpected(CoreError::Database("Failed to set database PRAGMAs: " + *failure));
  }
  if (auto failure = exec_batch(connection,
        "CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, "
        "description TEXT NOT NULL, applied_at TEXT NOT NULL);")) {
    return std::unexpected(CoreError::Database("Failed to create schema_migrations table: " + *failure));
  }
  if (current_version(connection) > 0) return {};

  log::get(kLogTarget)->info("Applying database migration 001_initial_schema.sql...");
  if (auto failure = exec_batch(connection, "BEGIN DEFERRED")) {
    return std::unexpected(CoreError::Database("Failed to begin transaction: " + *failure));
  }
  if (auto failure = exec_batch(connection, kMigration001)) {
    roll_back(connection);
    return std::unexpected(CoreError::Database("Failed to execute migration 001: " + *failure));
  }
  const std::string applied_at = util::format_stored_timestamp(util::now_utc());
  if (auto failure = insert_migration_record(connection, 1, "Initial QRV core schema", applied_at)) {
    roll_back(connection);
    return std::unexpected(CoreError::Database("Failed to record migration 001: " + *failure));
  }
  if (auto failure = exec_batch(connection, "COMMIT")) {
    roll_back(connection);
    return std::unexpected(CoreError::Database("Failed to commit migration 001: " + *failure));
  }
  log::get(kLogTarget)->info("Migration 001 applied successfully.");
  return {};
}

}  // namespace corvane::db
