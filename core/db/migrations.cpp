#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "core/db/db.h"
#include "core/db/sqlite_statement.h"
#include "core/util/log.h"
#include "core/util/time.h"

namespace corvane::db {
namespace {

// One step of the schema: applied at most once per database, its script and its bookkeeping
// row in one transaction. The script must be idempotent ("IF NOT EXISTS"): a database whose
// bookkeeping was lost runs it again over the objects it already holds.
struct Migration {
  std::int64_t version;          // bookkeeping version, also written as three digits in the log
  std::string_view script_name;  // "<version>_<name>", logged with ".sql"
  std::string_view description;  // the bookkeeping row's description
  const char* script;            // executed as one batch
};

constexpr const char* kInitialSchema = R"SQL(-- 001_initial_schema.sql: Corvane (QRV) Core Database Schema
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

// Every migration, oldest first. A database at version N gets each entry above N, in order.
constexpr Migration kMigrations[] = {
    {1, "001_initial_schema", "Initial QRV core schema", kInitialSchema},
};

constexpr bool versions_increase() {
  std::int64_t previous = 0;
  for (const Migration& migration : kMigrations) {
    if (migration.version <= previous) return false;
    previous = migration.version;
  }
  return true;
}
static_assert(versions_increase(), "migrations are listed oldest first, each with a new, positive version");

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

// Applies one migration in its own transaction; the caller has seen that it is not applied.
// The transaction takes the write lock first and looks again: another program opening the
// same new file at the same moment may have applied it meanwhile, and applying it twice
// would fail on the bookkeeping row.
CoreResult<void> apply_migration(sqlite3* connection, const Migration& migration) {
  const auto logger = log::get(kLogTarget);
  const std::string number = fmt::format("{:03}", migration.version);
  const auto fail = [](std::string text) { return std::unexpected(CoreError::Database(std::move(text))); };
  if (auto failure = exec_batch(connection, "BEGIN IMMEDIATE")) {
    return fail("Failed to begin transaction: " + *failure);
  }
  if (current_version(connection) >= migration.version) {
    roll_back(connection);
    return {};
  }
  logger->info("Applying database migration {}.sql...", migration.script_name);
  if (auto failure = exec_batch(connection, migration.script)) {
    roll_back(connection);
    return fail("Failed to execute migration " + number + ": " + *failure);
  }
  const std::string applied_at = util::format_stored_timestamp(util::now_utc());
  if (auto failure = insert_migration_record(connection, migration.version, migration.description, applied_at)) {
    roll_back(connection);
    return fail("Failed to record migration " + number + ": " + *failure);
  }
  if (auto failure = exec_batch(connection, "COMMIT")) {
    roll_back(connection);
    return fail("Failed to commit migration " + number + ": " + *failure);
  }
  logger->info("Migration {} applied successfully.", number);
  return {};
}

}  // namespace

CoreResult<void> run_migrations(sqlite3* connection) {
  // The wait for another process's lock must already apply to the PRAGMAs themselves:
  // switching to WAL takes a lock, and without the timeout a second program or qrv-call
  // opening the same file at that moment would fail and fall back to memory.
  sqlite3_busy_timeout(connection, 5000);
  // Switching a new file to WAL can answer "database is locked" at once, without the busy
  // handler, while another program switches it too: tried again until the same deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    auto failure = exec_batch(connection,
                              "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON; "
                              "PRAGMA busy_timeout = 5000;");
    if (!failure) break;
    if ((sqlite3_errcode(connection) & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected(CoreError::Database("Failed to set database PRAGMAs: " + *failure));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (auto failure = exec_batch(connection,
        "CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, "
        "description TEXT NOT NULL, applied_at TEXT NOT NULL);")) {
    return std::unexpected(CoreError::Database("Failed to create schema_migrations table: " + *failure));
  }
  // Any stored version counts: a database newer than this program gets nothing applied.
  const std::int64_t current = current_version(connection);
  for (const Migration& migration : kMigrations) {
    if (migration.version <= current) continue;
    if (auto applied = apply_migration(connection, migration); !applied) return applied;
  }
  return {};
}

}  // namespace corvane::db
