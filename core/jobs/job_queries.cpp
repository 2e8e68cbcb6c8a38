// The reading side of the jobs table. Rows are read leniently: enumeration texts outside the
// tables, ids that are not UUIDs and times that do not parse take fixed fall-backs; only a
// value of the wrong storage class (or text that is not UTF-8) makes a row unreadable.
#include <array>
#include <expected>

#include <fmt/format.h>

#include "core/db/sqlite_statement.h"
#include "core/jobs/job_store.h"
#include "core/records/record.h"

namespace corvane::jobs {
namespace {

using db::Statement;

// The column order here must match `Column`, because rows are read by position. The trailing space
// lets callers append their WHERE or ORDER BY clause directly.
constexpr std::string_view kSelectColumns =
    "SELECT id, job_type, status, title, source_path, destination_path, bytes_total, bytes_processed, "
    "progress_percent, throughput_bps, requires_elevation, error_message, created_at, started_at, completed_at "
    "FROM jobs ";

// Result columns count from 0, unlike bound parameters, which count from 1.
enum Column : int {
  kId,
  kJobType,
  kStatus,
  kTitle,
  kSourcePath,
  kDestinationPath,
  kBytesTotal,
  kBytesProcessed,
  kProgressPercent,
  kThroughputBps,
  kRequiresElevation,
  kErrorMessage,
  kCreatedAt,
  kStartedAt,
  kCompletedAt,
};

// Lays the texts out so that texts[i] belongs to the enumerator with value i; a position found in
// the array can then be cast back. E must have the values 0 to N - 1 without gaps.
template <class E, std::size_t N, class TextOf>
std::array<std::string_view, N> texts_of(TextOf text_of) {
  std::array<std::string_view, N> texts{};
  for (std::size_t i = 0; i < N; ++i) texts[i] = text_of(static_cast<E>(i));
  return texts;
}

// The array is built on the first call and kept for the life of the program, so the returned
// reference stays valid. Initialization of a local static is thread-safe.
const std::array<std::string_view, kJobTypeCount>& job_type_texts() {
  static const auto texts = texts_of<JobType, kJobTypeCount>(job_type_text);
  return texts;
}
const std::array<std::string_view, kJobStatusCount>& job_status_texts() {
  static const auto texts = texts_of<JobStatus, kJobStatusCount>(job_status_text);
  return texts;
}

// A stored enumeration text is the content of a JSON string (escapes decoded), compared
// exactly with the stored texts; anything else takes the fall-back.
template <class E, std::size_t N>
E stored_enum(std::string_view text, const std::array<std::string_view, N>& texts, E fallback) {
  // The result is a position in `texts`: for the job types, position 1 ("file_carve") becomes
  // JobType::FileCarve.
  auto index = records::read_quoted_variant_name(text, texts);
  return index ? static_cast<E>(*index) : fallback;
}

// Turns one column read into a bool so that reads can be chained with &&. On failure `target`
// keeps its old value and `fault` receives the reader's message.
template <class V, class T>
bool take(std::expected<V, std::string> read, T& target, std::string& fault) {
  if (!read) {
    fault = std::move(read.error());
    return false;
  }
  target = std::move(*read);
  return true;
}

// `id_fallback` stands in for an id that is not a UUID.
std::expected<Job, std::string> read_job_row(const Statement& statement, const util::Uuid& id_fallback) {
  const Statement& row = statement;
  Job job;
  // The local job_type_text hides the function of that name inside this function; job_type_texts()
  // still uses the function.
  std::string id_text, job_type_text, status_text, created_at_text;
  std::optional<std::string> started_at_text, completed_at_text;
  // SQLite integers are signed 64-bit, so the counters are read into signed locals and converted
  // once the whole row has proved readable.
  std::int64_t bytes_total = 0, bytes_processed = 0, throughput_bps = 0, requires_elevation = 0;
  double progress_percent = 0;
  std::string fault;
  // Columns in order; the first one that does not read ends the row.
  const bool readable =
      take(row.read_text(kId), id_text, fault) && take(row.read_text(kJobType), job_type_text, fault) &&
      take(row.read_text(kStatus), status_text, fault) && take(row.read_text(kTitle), job.title, fault) &&
      take(row.read_text(kSourcePath), job.source_path, fault) &&
      take(row.read_optional_text(kDestinationPath), job.destination_path, fault) &&
      take(row.read_int64(kBytesTotal), bytes_total, fault) && take(row.read_int64(kBytesProcessed), bytes_processed, fault) &&
      take(row.read_real_or_integer(kProgressPercent), progress_percent, fault) &&
      take(row.read_int64(kThroughputBps), throughput_bps, fault) &&
      take(row.read_int64(kRequiresElevation), requires_elevation, fault) &&
      take(row.read_optional_text(kErrorMessage), job.error_message, fault) &&
      take(row.read_text(kCreatedAt), created_at_text, fault) && take(row.read_optional_text(kStartedAt), started_at_text, fault) &&
      take(row.read_optional_text(kCompletedAt), completed_at_text, fault);
  if (!readable) return std::unexpected(std::move(fault));

  // From here on nothing fails: a value that was read but makes no sense is replaced, so one odd
  // field does not cost the whole row.
  job.id = util::Uuid::parse(id_text).value_or(id_fallback);
  job.job_type = stored_enum(job_type_text, job_type_texts(), JobType::FileHash);
  job.status = stored_enum(status_text, job_status_texts(), JobStatus::Queued);
  // The cast keeps the 64 bits, so a negative stored value becomes a very large count: -1 reads as
  // 18446744073709551615.
  job.bytes_total = static_cast<std::uint64_t>(bytes_total);
  job.bytes_processed = static_cast<std::uint64_t>(bytes_processed);
  job.progress_percent = static_cast<float>(progress_percent);
  job.throughput_bps = static_cast<std::uint64_t>(throughput_bps);
  job.requires_elevation = requires_elevation != 0;
  // The field is not optional, so a time that does not parse is replaced by the time of this read.
  job.created_at = util::parse_rfc3339(created_at_text).value_or(util::now_utc());
  job.started_at = util::parse_stored_timestamp(started_at_text);
  job.completed_at = util::parse_stored_timestamp(completed_at_text);
  return job;
}

// SQLite keeps the message of the latest failing call on the connection, so this must run before
// another call there. The returned string is a copy.
std::string connection_error(sqlite3* connection) { return sqlite3_errmsg(connection); }

}  // namespace

// Works on a connection the caller already holds. No matching row is a success with an empty
// optional; a matching row that cannot be read is an error, whereas list_jobs leaves such a row
// out.
CoreResult<std::optional<Job>> get_job(sqlite3* connection, const util::Uuid& id) {
  const std::string id_text = id.to_string();
  Statement statement;
  if (statement.prepare(connection, std::string(kSelectColumns) + "WHERE id = ?1") != SQLITE_OK) {
    return std::unexpected(CoreError::Database("Failed to prepare query: " + connection_error(connection)));
  }
  // SQLITE_TRANSIENT makes SQLite take its own copy of the text, so the binding does not depend on
  // the lifetime of `id_text`.
  if (sqlite3_bind_text(statement.get(), 1, id_text.data(), static_cast<int>(id_text.size()), SQLITE_TRANSIENT) !=
      SQLITE_OK) {
    return std::unexpected(CoreError::Database("Failed to execute query: " + connection_error(connection)));
  }
  const int rc = statement.step();
  if (rc == SQLITE_DONE) return std::optional<Job>{};
  if (rc != SQLITE_ROW) return std::unexpected(CoreError::Database("Row error: " + connection_error(connection)));
  auto job = read_job_row(statement, id);
  if (!job) return std::unexpected(CoreError::Database(std::move(job.error())));
  return std::optional<Job>(std::move(*job));
}

// The connection pointer is used only inside the callback and the result is returned by value, so
// nothing refers to the connection afterwards.
CoreResult<std::optional<Job>> get_job(const db::Database& database, const util::Uuid& id) {
  return database.with_connection([&](sqlite3* connection) { return get_job(connection, id); });
}

CoreResult<std::vector<Job>> list_jobs(const db::Database& database, std::int64_t limit) {
  // The return type is spelled out because the lambda returns both std::unexpected and a vector,
  // from which no single type could be deduced.
  return database.with_connection([&](sqlite3* connection) -> CoreResult<std::vector<Job>> {
    Statement statement;
    // Newest first, by comparing the stored texts; this equals time order only while the texts
    // share one format and offset. SQLite reads a negative limit as no limit, and 0 gives an empty
    // list.
    if (statement.prepare(connection, std::string(kSelectColumns) + "ORDER BY created_at DESC LIMIT ?1") !=
        SQLITE_OK) {
      return std::unexpected(CoreError::Database("Failed to prepare query: " + connection_error(connection)));
    }
    if (sqlite3_bind_int64(statement.get(), 1, limit) != SQLITE_OK) {
      return std::unexpected(CoreError::Database("Query failed: " + connection_error(connection)));
    }
    std::vector<Job> jobs;
    // A row that cannot be read is left out; a failing step ends the list with what was read.
    while (statement.step() == SQLITE_ROW) {
      // There is no requested id to fall back on here, so rows whose id does not parse all carry
      // the nil id, and ids in the list need not be unique.
      if (auto job = read_job_row(statement, util::Uuid::nil())) jobs.push_back(std::move(*job));
    }
    return jobs;
  });
}

}  // namespace corvane::jobs
