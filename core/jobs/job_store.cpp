/*
 * Writes job rows to SQLite: one statement inserts a job, another rewrites the part of a row that
 * changes as the job runs. Both turn the job's id and times into text, then hand their SQL and a
 * binding callback to run_write, which reports failure as text that they wrap in a CoreError. The
 * overloads taking a Database borrow its connection and forward to the overloads taking a sqlite3
 * pointer, which take no lock themselves.
 */
#include "core/jobs/job_store.h"

#include <string>

#include "core/db/sqlite_statement.h"

namespace corvane::jobs {
namespace {

// The unsigned counters are stored as the same 64 bits read as a signed integer, so every
// value (2^64 - 1 included) reads back unchanged.
std::int64_t stored_counter(std::uint64_t value) { return static_cast<std::int64_t>(value); }

// An absent time stays absent instead of becoming an empty string, so a job that has not started
// or finished has no text to bind.
std::optional<std::string> stored_time(const std::optional<util::Timestamp>& time) {
  if (!time) return std::nullopt;
  return util::format_stored_timestamp(*time);
}

// Runs one prepared-and-bound write; the library's text on failure.
template <class Bind>
std::optional<std::string> run_write(sqlite3* connection, std::string_view sql, Bind&& bind) {
  db::Statement statement;
  // SQLite owns the message and may overwrite it on the next call, so it is copied before the
  // statement is destroyed.
  if (statement.prepare(connection, sql) != SQLITE_OK) return std::string(sqlite3_errmsg(connection));
  bind(statement);
  // A write that yields no rows ends in a single step, and an UPDATE matching nothing also ends
  // with SQLITE_DONE, so a missing row is no failure here.
  if (statement.step() != SQLITE_DONE) return std::string(sqlite3_errmsg(connection));
  return std::nullopt;
}

}  // namespace

CoreResult<void> insert_job(const db::Database& database, const Job& job) {
  return database.with_connection([&](sqlite3* connection) { return insert_job(connection, job); });
}

CoreResult<void> insert_job(sqlite3* connection, const Job& job) {
  static constexpr std::string_view kSql =
      "INSERT INTO jobs (id, job_type, status, title, source_path, destination_path, bytes_total, "
      "bytes_processed, progress_percent, throughput_bps, requires_elevation, error_message, created_at, "
      "started_at, completed_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)";
  // The converted texts are locals that outlive run_write, so they stay valid through the step.
  const std::string id = job.id.to_string();
  const std::string created_at = util::format_stored_timestamp(job.created_at);
  const auto started_at = stored_time(job.started_at);
  const auto completed_at = stored_time(job.completed_at);
  // Each index is the ?N of the VALUES list, in column order: a new column needs changes in both
  // places.
  auto failure = run_write(connection, kSql, [&](db::Statement& s) {
    s.bind_text(1, id);
    s.bind_text(2, job_type_text(job.job_type));
    s.bind_text(3, job_status_text(job.status));
    s.bind_text(4, job.title);
    s.bind_text(5, job.source_path);
    s.bind_optional_text(6, job.destination_path);
    s.bind_int64(7, stored_counter(job.bytes_total));
    s.bind_int64(8, stored_counter(job.bytes_processed));
    s.bind_double(9, static_cast<double>(job.progress_percent));
    s.bind_int64(10, stored_counter(job.throughput_bps));
    s.bind_int64(11, job.requires_elevation ? 1 : 0);
    s.bind_optional_text(12, job.error_message);
    s.bind_text(13, created_at);
    s.bind_optional_text(14, started_at);
      s.bind_optional_text(15, completed_at);
  });
  if (failure) return std::unexpected(CoreError::Database("Failed to insert job: " + *failure));
  return {};
}

// Values are overwritten whole, not added to, so a job read outside the caller's transaction could
// undo a newer write. Changes to other fields, such as title, are not stored.
CoreResult<void> update_job(sqlite3* connection, const Job& job) {
  static constexpr std::string_view kSql =
      "UPDATE jobs SET status = ?1, bytes_total = ?2, bytes_processed = ?3, progress_percent = ?4, "
      "throughput_bps = ?5, error_message = ?6, started_at = ?7, completed_at = ?8 WHERE id = ?9";
  const std::string id = job.id.to_string();
  const auto started_at = stored_time(job.started_at);
  const auto completed_at = stored_time(job.completed_at);
  auto failure = run_write(connection, kSql, [&](db::Statement& s) {
    s.bind_text(1, job_status_text(job.status));
    s.bind_int64(2, stored_counter(job.bytes_total));
    s.bind_int64(3, stored_counter(job.bytes_processed));
    s.bind_double(4, static_cast<double>(job.progress_percent));
    s.bind_int64(5, stored_counter(job.throughput_bps));
    s.bind_optional_text(6, job.error_message);
    s.bind_optional_text(7, started_at);
    s.bind_optional_text(8, completed_at);
    // The id is ?9 here, but ?1 in the insert.
    s.bind_text(9, id);
  });
  if (failure) return std::unexpected(CoreError::Database("Failed to update job: " + *failure));
  return {};
}

// Covers this one statement only; a caller that must first check the row uses the connection
// overload within its transaction.
CoreResult<void> update_job(const db::Database& database, const Job& job) {
  return database.with_connection([&](sqlite3* connection) { return update_job(connection, job); });
}

}  // namespace corvane::jobs
