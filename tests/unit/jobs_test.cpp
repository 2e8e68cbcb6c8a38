// Jobs: the names and state machine, the row writes and their stored encodings, the lenient
// row reading of get_job/list_jobs, and the orchestrator (audit events, tokens, log lines,
// failures part-way, concurrent cancellations).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "core/audit/audit.h"
#include "core/db/db.h"
#include "core/db/sqlite_statement.h"
#include "core/jobs/job_store.h"
#include "core/jobs/orchestrator.h"
#include "core/records/core_records.h"
#include "core/util/log.h"
#include "test_support.h"

namespace {

using corvane::db::Database;
using corvane::jobs::Job;
using corvane::jobs::JobOrchestrator;
using corvane::jobs::JobStatus;
using corvane::jobs::JobType;
using corvane::util::Timestamp;
using corvane::util::Uuid;
namespace jobs = corvane::jobs;
namespace util = corvane::util;

// Opens a database that already has its tables. Callers count rows and reuse the same job id, so
// they depend on getting a separate, empty database from each call.
Database memory_database() {
  auto db = corvane::db::open_in_memory();
  EXPECT_TRUE(db) << (db ? "" : db.error().message());
  return std::move(*db);
}

// The batch returns an error text only on failure, so an empty result means success. ASSERT_FALSE
// leaves just this helper: the calling test records the failure but runs on.
void exec(const Database& db, const std::string& sql) {
  auto failure = db.with_connection([&](sqlite3* c) { return corvane::db::exec_batch(c, sql.c_str()); });
  ASSERT_FALSE(failure) << sql << ": " << *failure;
}

// The first column of the first row of `sql` as text ("<null>" for NULL).
std::string query_text(const Database& db, const std::string& sql) {
  // Reads the column with a plain statement instead of get_job, so a test sees what is stored
  // before the row reader converts it. The bracketed markers tell a failed query, a missing row
  // and a NULL apart when an expectation does not match.
  return db.with_connection([&](sqlite3* c) {
    corvane::db::Statement s;
    if (s.prepare(c, sql) != SQLITE_OK) return std::string("<prepare failed>");
    if (s.step() != SQLITE_ROW) return std::string("<no row>");
    if (s.column_is_null(0)) return std::string("<null>");
    return s.column_text(0).value_or("<unreadable>");
  });
}

// For literals known to be valid only, since the parse result is dereferenced unchecked.
Timestamp at(const char* rfc3339) { return *util::parse_rfc3339(rfc3339); }

// The id is fixed, so a second insert into the same database collides unless the test gives the
// copy a new id. Optionals and counters keep their defaults.
Job sample_job() {
  Job job;
  job.id = *Uuid::parse("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b");
  job.job_type = JobType::FileHash;
  job.status = JobStatus::Queued;
  job.title = "Hash evidence";
  job.source_path = "/evidence/disk.img";
  job.created_at = at("2025-03-01T09:15:00.250Z");
  return job;
}

// ---------------------------------------------------------------------------------------
// Names, texts and the state machine.

TEST(JobNames, EveryVariantHasItsNameAndStoredText) {
  // The rows stand in enumerator order, because the loop casts the row index to the enum. A
  // reordered enum therefore fails here even if the names themselves stay the same.
  const std::pair<const char*, const char*> types[] = {
      {"DiskAcquisition", "disk_acquisition"}, {"FileCarve", "file_carve"},
      {"DocumentConvert", "document_convert"}, {"MediaTranscode", "media_transcode"},
      {"ArchiveExtract", "archive_extract"},   {"ArchiveCreate", "archive_create"},
      {"VaultEncrypt", "vault_encrypt"},       {"VaultDecrypt", "vault_decrypt"},
      {"BackupSnapshot", "backup_snapshot"},   {"StagedRestore", "staged_restore"},
      {"SecureErasure", "secure_erasure"},     {"DuplicateScan", "duplicate_scan"},
      {"FileHash", "file_hash"},
  };
  // A new variant does not compile until it has a row in this table.
  static_assert(std::size(types) == jobs::kJobTypeCount);
  for (std::size_t i = 0; i < jobs::kJobTypeCount; ++i) {
    const auto type = static_cast<JobType>(i);
    EXPECT_EQ(jobs::job_type_name(type), types[i].first);
    EXPECT_EQ(jobs::job_type_text(type), types[i].second);
    EXPECT_EQ(jobs::job_type_from_text(types[i].second), type);
    EXPECT_EQ(jobs::job_type_from_text(types[i].first), std::nullopt) << "display names are not stored texts";
  }
  // The third value says whether the status is final, that is, whether the job has ended. The four
  // final statuses are the ones with no way out in the state machine test below.
  const std::tuple<const char*, const char*, bool> statuses[] = {
      {"Queued", "queued", false},       {"Preflight", "preflight", false}, {"AwaitingApproval", "awaiting_approval", false},
      {"Running", "running", false},     {"Verifying", "verifying", false}, {"Completed", "completed", true},
      {"Partial", "partial", true},      {"Failed", "failed", true},        {"Cancelled", "cancelled", true},
  };
  static_assert(std::size(statuses) == jobs::kJobStatusCount);
  for (std::size_t i = 0; i < jobs::kJobStatusCount; ++i) {
    const auto status = static_cast<JobStatus>(i);
    EXPECT_EQ(jobs::job_status_name(status), std::get<0>(statuses[i]));
    EXPECT_EQ(jobs::job_status_text(status), std::get<1>(statuses[i]));
    EXPECT_EQ(jobs::is_final(status), std::get<2>(statuses[i]));
    EXPECT_EQ(jobs::job_status_from_text(std::get<1>(statuses[i])), status);
  }
  // Matching is exact: case is not folded and blanks are not trimmed.
  EXPECT_EQ(jobs::job_status_from_text("RUNNING"), std::nullopt);
  EXPECT_EQ(jobs::job_status_from_text(" queued"), std::nullopt);
}

TEST(JobStateMachine, OnlyListedMovesAreAllowed) {
  using S = JobStatus;
  // Each status is listed with the statuses it may move to. Completed and Partial can be reached
  // only through Verifying, and AwaitingApproval can be cancelled but cannot fail. The final
  // statuses have empty sets.
  const std::vector<std::pair<S, std::set<S>>> allowed = {
      {S::Queued, {S::Preflight, S::Cancelled}},
      {S::Preflight, {S::AwaitingApproval, S::Running, S::Failed, S::Cancelled}},
      {S::AwaitingApproval, {S::Running, S::Cancelled}},
      {S::Running, {S::Verifying, S::Failed, S::Cancelled}},
      {S::Verifying, {S::Completed, S::Partial, S::Failed, S::Cancelled}},
      {S::Completed, {}},
      {S::Partial, {}},
      {S::Failed, {}},
      {S::Cancelled, {}},
  };
  for (const auto& [from, targets] : allowed) {
    // Tries all 9 targets for each of the 9 sources, so a move that is wrongly allowed fails as
    // surely as one that is missing. This includes the move of a status to itself, which no set
    // contains.
    for (std::size_t to_index = 0; to_index < jobs::kJobStatusCount; ++to_index) {
      const auto to = static_cast<S>(to_index);
      EXPECT_EQ(jobs::transition_allowed(from, to), targets.contains(to))
          << jobs::job_status_name(from) << " -> " << jobs::job_status_name(to);
    }
  }
}

// ---------------------------------------------------------------------------------------
// Row writes.

TEST(JobStore, InsertStoresEachFieldInItsEncoding) {
  auto db = memory_database();
  Job job = sample_job();
  // Present but empty: this must be stored as an empty text, since NULL stands for no destination.
  job.destination_path = "";
  // SQLite integers are signed 64-bit, so the unsigned counters are stored by bit pattern: the
  // maximum becomes -1, and the 2^63 used for the throughput below becomes -9223372036854775808.
  // SQL that sorts or compares these columns sees such values as negative.
  job.bytes_total = std::numeric_limits<std::uint64_t>::max();
  job.bytes_processed = 12;
  job.progress_percent = 33.3f;
  job.throughput_bps = 1ull << 63;
  job.requires_elevation = true;
  job.started_at = at("2025-03-01T09:15:01.000001Z");
  ASSERT_TRUE(jobs::insert_job(db, job));

  const std::string row = "FROM jobs WHERE id = '6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b'";
  // The left side is an SQL expression evaluated on the stored row. Since query_text returns
  // everything as text, typeof is what tells an empty text from NULL and a real from an integer.
  // The progress is compared inside SQL so that no number formatting gets in between. Stored times
  // end in +00:00, whereas the JSON records end in Z.
  const std::pair<const char*, const char*> columns[] = {
      {"job_type", "file_hash"},
      {"status", "queued"},
      {"destination_path || '|' || typeof(destination_path)", "|text"},
      {"bytes_total", "-1"},
      {"bytes_processed", "12"},
      {"throughput_bps", "-9223372036854775808"},
      {"typeof(progress_percent)", "real"},
      {"progress_percent = 33.29999923706055", "1"},
      {"requires_elevation", "1"},
      {"typeof(error_message)", "null"},
      {"created_at", "2025-03-01T09:15:00.250+00:00"},
      {"started_at", "2025-03-01T09:15:01.000001+00:00"},
      {"typeof(completed_at)", "null"},
  };
  for (const auto& [expression, expected] : columns) {
    EXPECT_EQ(query_text(db, std::string("SELECT ") + expression + " " + row), expected) << expression;
  }
  // Confirms that the literal in the table is 33.3f widened to double, so the stored value is the
  // float unchanged.
  EXPECT_EQ(static_cast<double>(33.3f), 33.29999923706055);

  // The counterpart of the empty destination above: an unset one is stored as NULL. The row needs
  // its own id because the sample id is already taken.
  Job no_destination = sample_job();
  no_destination.id = Uuid::generate_v4();
  ASSERT_TRUE(jobs::insert_job(db, no_destination));
  EXPECT_EQ(query_text(db, "SELECT typeof(destination_path) FROM jobs WHERE id = '" + no_destination.id.to_string() + "'"),
            "null");
  EXPECT_EQ(query_text(db, "SELECT requires_elevation FROM jobs WHERE id = '" + no_destination.id.to_string() + "'"),
            "0");
}

TEST(JobStore, DuplicateIdFailsAndLeavesTheStoredRow) {
  auto db = memory_database();
  Job job = sample_job();
  ASSERT_TRUE(jobs::insert_job(db, job));
  // Same id but another title, so an insert that replaced the row would show up in the title check
  // as well as in the missing error.
  Job again = job;
  again.title = "other";
  auto failed = jobs::insert_job(db, again);
  ASSERT_FALSE(failed);
  // The message is built in layers: the error kind, the operation that failed, then SQLite's own
  // text.
  EXPECT_EQ(failed.error().message(), "Database error: Failed to insert job: UNIQUE constraint failed: jobs.id");
  EXPECT_EQ(query_text(db, "SELECT title FROM jobs"), "Hash evidence");
  EXPECT_EQ(query_text(db, "SELECT COUNT(*) FROM jobs"), "1");
}

TEST(JobStore, UpdateWritesTheRecordAndKeepsTheCreationColumns) {
  auto db = memory_database();
  // Starts with the optionals filled, so that clearing them later must write NULL over an existing
  // value. An update that skipped empty optionals would leave the old message and times behind.
  Job job = sample_job();
  job.destination_path = "/out";
  job.requires_elevation = true;
  job.error_message = "earlier";
  job.started_at = at("2025-03-01T10:00:00Z");
  job.completed_at = at("2025-03-01T11:00:00Z");
  ASSERT_TRUE(jobs::insert_job(db, job));

  Job changed = job;
  // From here to the cleared completion time are the columns that update_job writes.
  changed.status = JobStatus::Running;
  changed.bytes_total = 100;
  changed.bytes_processed = 50;
  changed.progress_percent = 50.0f;
  changed.throughput_bps = 7;
  changed.error_message.reset();
  changed.started_at.reset();
  changed.completed_at.reset();
  // Fields that belong to the creation: the update must not touch them.
  changed.job_type = JobType::VaultEncrypt;
  changed.title = "renamed";
  changed.source_path = "/elsewhere";
  changed.destination_path.reset();
  changed.requires_elevation = false;
  changed.created_at = at("2030-01-01T00:00:00Z");
  ASSERT_TRUE(jobs::update_job(db, changed));

  auto read = jobs::get_job(db, job.id);
  ASSERT_TRUE(read && *read);
  // Built from the job as inserted, with only the writable fields changed. Comparing the whole
  // record then catches any creation field that slipped through from `changed`.
  Job expected = job;
  expected.status = JobStatus::Running;
  expected.bytes_total = 100;
  expected.bytes_processed = 50;
  expected.progress_percent = 50.0f;
  expected.throughput_bps = 7;
  expected.error_message.reset();
  expected.started_at.reset();
  expected.completed_at.reset();
  EXPECT_EQ(**read, expected);
}

TEST(JobStore, UpdateOfAnUnknownIdSucceedsAndChangesNothing) {
  auto db = memory_database();
  Job job = sample_job();
  ASSERT_TRUE(jobs::insert_job(db, job));
  Job stranger = job;
  stranger.id = Uuid::generate_v4();
  stranger.status = JobStatus::Failed;
  // Matching no row counts as success, so a caller cannot use update_job to find out whether a job
  // exists.
  EXPECT_TRUE(jobs::update_job(db, stranger));
  EXPECT_EQ(query_text(db, "SELECT COUNT(*) FROM jobs"), "1");
  EXPECT_EQ(query_text(db, "SELECT status FROM jobs"), "queued");
}

TEST(JobStore, WriteFailuresCarryTheirContext) {
  auto db = memory_database();
  ASSERT_TRUE(jobs::insert_job(db, sample_job()));
  // The trigger makes the update fail with a known text while the table stays in place. It fires
  // on UPDATE only, so inserting the sample row before it is not affected.
  exec(db, "CREATE TRIGGER no_updates BEFORE UPDATE ON jobs BEGIN SELECT RAISE(ABORT, 'jobs are frozen'); END;");
  auto update = jobs::update_job(db, sample_job());
  ASSERT_FALSE(update);
  EXPECT_EQ(update.error().message(), "Database error: Failed to update job: jobs are frozen");
  // This comes last because both remaining statements depend on the state of the table: the update
  // needed it present, the insert needs it gone.
  exec(db, "DROP TABLE jobs");
  auto insert = jobs::insert_job(db, sample_job());
  ASSERT_FALSE(insert);
  EXPECT_EQ(insert.error().message(), "Database error: Failed to insert job: no such table: jobs");
}

// ---------------------------------------------------------------------------------------
// Row reading.

TEST(JobQueries, StoredJobReadsBackUnchanged) {
  auto db = memory_database();
  Job job = sample_job();
  job.job_type = JobType::StagedRestore;
  job.status = JobStatus::Verifying;
  job.destination_path = "/restore";
  // Stored as -1 and read back by the same bit pattern, so the counters survive the trip over
  // their whole unsigned range. The 2^63 on the next line goes through the negative end in the
  // same way.
  job.bytes_total = std::numeric_limits<std::uint64_t>::max();
  job.bytes_processed = 1ull << 63;
  // The float is widened to a double for storage and narrowed again on reading. That gives the
  // same float back, so the exact comparison below holds.
  job.progress_percent = 33.3f;
  job.throughput_bps = 123456789;
  job.requires_elevation = true;
  job.error_message = "note";
  job.created_at = at("2025-03-01T09:15:00.123456789Z");
  job.started_at = at("2025-03-01T09:16:00Z");
  job.completed_at = at("2025-03-01T09:17:00.5Z");
  ASSERT_TRUE(jobs::insert_job(db, job));

  auto read = jobs::get_job(db, job.id);
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_TRUE(*read);
  EXPECT_EQ(**read, job);
  auto listed = jobs::list_jobs(db, 50);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front(), job);

  // An unknown id is not an error: the call succeeds and holds an empty optional. Callers must
  // check both levels before they use the job.
  auto missing = jobs::get_job(db, Uuid::generate_v4());
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

// A hand-written row; `overrides` replaces the SQL value of the named columns.
std::string raw_row(const std::string& id, std::map<std::string, std::string> overrides = {}) {
  // The values are pasted into the statement as SQL, so a text needs its own quotes and an
  // expression such as a CAST works too. This puts values in the table that insert_job would not
  // write. The kind and status differ from the fallbacks FileHash and Queued, so a fallback is
  // visible when it happens.
  std::map<std::string, std::string> values = {
      {"id", "'" + id + "'"},
      {"job_type", "'file_carve'"},
      {"status", "'running'"},
      {"title", "'t'"},
      {"source_path", "'/s'"},
      {"destination_path", "NULL"},
      {"bytes_total", "0"},
      {"bytes_processed", "0"},
      {"progress_percent", "0.0"},
      {"throughput_bps", "0"},
      {"requires_elevation", "0"},
      {"error_message", "NULL"},
      {"created_at", "'2025-01-01T00:00:00+00:00'"},
      {"started_at", "NULL"},
      {"completed_at", "NULL"},
  };
  // An override must name one of the columns in `order` below, since only those are put into the
  // statement.
  for (auto& [column, value] : overrides) values[column] = value;
  const char* order[] = {"id",           "job_type",         "status",         "title",
                         "source_path",  "destination_path", "bytes_total",    "bytes_processed",
                         "progress_percent", "throughput_bps", "requires_elevation", "error_message",
                         "created_at",   "started_at",       "completed_at"};
  std::string columns, sql_values;
  for (const char* column : order) {
    if (!columns.empty()) {
      columns += ", ";
      sql_values += ", ";
    }
    columns += column;
    sql_values += values[column];
  }
  return "INSERT INTO jobs (" + columns + ") VALUES (" + sql_values + ");";
}

TEST(JobQueries, UnknownTextsAndTimesTakeTheirFallbacks) {
  struct Case {
    const char* column;
    const char* sql_value;
    std::function<void(const Job&)> check;
  };
  // Taken before any row is read. An unreadable creation time is replaced by the time of reading,
  // so that result must lie between this moment and the check.
  const Timestamp before = util::now_utc();
  // An unknown kind reads as FileHash and an unknown status as Queued. The display name 'FileHash'
  // gets its result through that fallback too, as it is not a stored text. An unreadable start or
  // completion time reads as unset. Numbers are taken more freely: any non-zero elevation flag is
  // true, and the integer 42 serves as a progress of 42.0.
  const std::vector<Case> cases = {
      {"job_type", "'FileHash'", [](const Job& j) { EXPECT_EQ(j.job_type, JobType::FileHash); }},
      {"job_type", "'vault_encrypt'", [](const Job& j) { EXPECT_EQ(j.job_type, JobType::VaultEncrypt); }},
      {"job_type", "'nonsense'", [](const Job& j) { EXPECT_EQ(j.job_type, JobType::FileHash); }},
      {"status", "'RUNNING'", [](const Job& j) { EXPECT_EQ(j.status, JobStatus::Queued); }},
      {"status", "'cancelled'", [](const Job& j) { EXPECT_EQ(j.status, JobStatus::Cancelled); }},
      // The stored text is the content of a JSON string: escapes are decoded first.
      {"status", "'c\\u0061ncelled'", [](const Job& j) { EXPECT_EQ(j.status, JobStatus::Cancelled); }},
      {"status", "'running\"'", [](const Job& j) { EXPECT_EQ(j.status, JobStatus::Queued); }},
      {"status", "''", [](const Job& j) { EXPECT_EQ(j.status, JobStatus::Queued); }},
      {"created_at", "'2025-01-01T02:00:00+02:00'",
       [](const Job& j) { EXPECT_EQ(j.created_at, at("2025-01-01T00:00:00Z")); }},
      {"created_at", "'yesterday'",
       [before](const Job& j) {
         EXPECT_GE(j.created_at, before);
         EXPECT_LE(j.created_at, util::now_utc());
       }},
      {"started_at", "'yesterday'", [](const Job& j) { EXPECT_FALSE(j.started_at); }},
      {"started_at", "'2025-01-01T00:00:01.5Z'",
       [](const Job& j) { EXPECT_EQ(j.started_at, at("2025-01-01T00:00:01.5Z")); }},
      {"completed_at", "'soon'", [](const Job& j) { EXPECT_FALSE(j.completed_at); }},
      {"progress_percent", "42", [](const Job& j) { EXPECT_EQ(j.progress_percent, 42.0f); }},
      {"requires_elevation", "2", [](const Job& j) { EXPECT_TRUE(j.requires_elevation); }},
      {"requires_elevation", "-1", [](const Job& j) { EXPECT_TRUE(j.requires_elevation); }},
      {"bytes_processed", "-1",
       [](const Job& j) { EXPECT_EQ(j.bytes_processed, std::numeric_limits<std::uint64_t>::max()); }},
  };
  for (const auto& c : cases) {
    // A new database for each case keeps the list at exactly one row.
    auto db = memory_database();
    const Uuid id = Uuid::generate_v4();
    exec(db, raw_row(id.to_string(), {{c.column, c.sql_value}}));
    SCOPED_TRACE(std::string(c.column) + " = " + c.sql_value);
    auto got = jobs::get_job(db, id);
    ASSERT_TRUE(got) << got.error().message();
    ASSERT_TRUE(*got);
    c.check(**got);
    // The list must convert the row just as the lookup did, so the same check runs on both
    // results.
    auto listed = jobs::list_jobs(db, 10);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    c.check(listed->front());
  }
}

TEST(JobQueries, AnIdThatIsNotAUuidReadsAsNil) {
  auto db = memory_database();
  // The row can be reached only through the list, because get_job takes a Uuid and `abc` is not
  // one. Several such rows would all share the nil id, so that id does not identify a job.
  exec(db, raw_row("abc"));
  auto listed = jobs::list_jobs(db, 10);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_TRUE(listed->front().id.is_nil());
  EXPECT_EQ(listed->front().job_type, JobType::FileCarve) << "the rest of the row is read as usual";
}

TEST(JobQueries, UnreadableRowsAreLeftOutOfListsAndFailTheirLookup) {
  struct Case {
    const char* column;
    const char* sql_value;
    const char* error;
  };
  // Unknown texts have fallbacks, but a value of the wrong storage class or a text that is not
  // valid UTF-8 makes the row unreadable. The index in the message is the zero-based place of the
  // column in the order raw_row uses, so bytes_total is 6. The CAST keeps the storage class as
  // text, which gets the value past the type check and on to the UTF-8 check.
  const Case cases[] = {
      {"bytes_total", "'many'", "Database error: Invalid column type Text at index: 6, name: bytes_total"},
      {"throughput_bps", "1.5", "Database error: Invalid column type Real at index: 9, name: throughput_bps"},
      {"progress_percent", "'half'", "Database error: Invalid column type Text at index: 8, name: progress_percent"},
      {"requires_elevation", "'yes'", "Database error: Invalid column type Text at index: 10, name: requires_elevation"},
      {"title", "CAST(X'C328' AS TEXT)", "Database error: Invalid UTF-8 text at index: 3, name: title"},
      {"title", "X'41'", "Database error: Invalid column type Blob at index: 3, name: title"},
      {"error_message", "CAST(X'FF' AS TEXT)", "Database error: Invalid UTF-8 text at index: 11, name: error_message"},
      {"started_at", "X'00'", "Database error: Invalid column type Blob at index: 13, name: started_at"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " = " + c.sql_value);
    auto db = memory_database();
    // The bad row gets the middle creation time, so the list must continue past it to return the
    // older one. A reader that stopped at the first unreadable row would return only the newest.
    const Uuid good_before = Uuid::generate_v4(), bad = Uuid::generate_v4(), good_after = Uuid::generate_v4();
    exec(db, raw_row(good_before.to_string(), {{"created_at", "'2025-01-01T00:00:01+00:00'"}}));
    exec(db, raw_row(bad.to_string(), {{"created_at", "'2025-01-01T00:00:02+00:00'"}, {c.column, c.sql_value}}));
    exec(db, raw_row(good_after.to_string(), {{"created_at", "'2025-01-01T00:00:03+00:00'"}}));
    // The list succeeds and gives no sign that a row was left out; the reason is available only by
    // looking that id up.
    auto listed = jobs::list_jobs(db, 50);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0].id, good_after);
    EXPECT_EQ((*listed)[1].id, good_before);
    auto lookup = jobs::get_job(db, bad);
    ASSERT_FALSE(lookup);
    EXPECT_EQ(lookup.error().message(), c.error);
  }
}

TEST(JobQueries, ListIsNewestFirstAndCutByTheLimit) {
  auto db = memory_database();
  std::vector<Uuid> ids;
  // The rows go in oldest first, so insertion order is the reverse of what is expected. The second
  // differs from the first by half a second only, which checks that the fraction takes part in the
  // ordering.
  for (const char* created : {"2025-01-01T00:00:00+00:00", "2025-01-01T00:00:00.5+00:00", "2025-01-02T00:00:00+00:00"}) {
    ids.push_back(Uuid::generate_v4());
    exec(db, raw_row(ids.back().to_string(), {{"created_at", std::string("'") + created + "'"}}));
  }
  // A limit of 0 gives an empty list and a negative one gives all rows, as with LIMIT in SQLite. A
  // limit of 2 cuts off the oldest row, so the ordering is applied before the cut.
  const std::pair<std::int64_t, std::vector<Uuid>> cases[] = {
      {2, {ids[2], ids[1]}},
      {0, {}},
      {-1, {ids[2], ids[1], ids[0]}},
      {std::numeric_limits<std::int64_t>::max(), {ids[2], ids[1], ids[0]}},
  };
  for (const auto& [limit, expected] : cases) {
    auto listed = jobs::list_jobs(db, limit);
    ASSERT_TRUE(listed);
    std::vector<Uuid> got;
    for (const auto& job : *listed) got.push_back(job.id);
    EXPECT_EQ(got, expected) << "limit " << limit;
  }
}

TEST(JobQueries, QueryFailuresCarryTheirContext) {
  auto db = memory_database();
  // Without the table the statement cannot even be prepared, so both queries fail before any row
  // is read and report the same context.
  exec(db, "DROP TABLE jobs");
  auto got = jobs::get_job(db, Uuid::generate_v4());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "Database error: Failed to prepare query: no such table: jobs");
  auto listed = jobs::list_jobs(db, 1);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().message(), "Database error: Failed to prepare query: no such table: jobs");
}

// ---------------------------------------------------------------------------------------
// The orchestrator.

class OrchestratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The orchestrator and the fixture work on the same database, so the helpers below see what
    // the orchestrator has stored without asking it.
    database_ = memory_database();
    orchestrator_ = std::make_unique<JobOrchestrator>(database_);
    // The logger is looked up by name and shared by the whole process. Its level is saved, and the
    // added sink is removed again in TearDown, so that no test changes the logging of the next.
    logger_ = corvane::log::get("corvane::jobs::orchestrator");
    saved_level_ = logger_->level();
    // Creation and cancellation are logged at info; a stricter level would drop those lines before
    // they reach the sink.
    logger_->set_level(spdlog::level::info);
    sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    logger_->sinks().push_back(sink_);
  }
  void TearDown() override {
    auto& sinks = logger_->sinks();
    // Removes the sink by pointer. take_log puts a new sink in place but keeps sink_ in step with
    // it, so this finds the current one.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    logger_->set_level(saved_level_);
  }

  // The lines logged since the last call, as "<level> <text>".
  std::vector<std::string> take_log() {
    std::vector<std::string> lines;
    // The buffer holds the latest 64 messages and returns them oldest first, so the expected lines
    // are listed in the order they were logged.
    for (const auto& message : sink_->last_raw()) {
      lines.push_back(std::string(spdlog::level::to_string_view(message.level).data()) + " " +
                      std::string(message.payload.data(), message.payload.size()));
    }
    // The messages are discarded by replacing the sink. The new one goes into the last place, so a
    // test must not add a sink of its own after this one. The sink list has no lock, so call this
    // only while no other thread is logging.
    sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    auto& sinks = logger_->sinks();
    sinks.back() = sink_;
    return lines;
  }

  // Leaves a queued job with a registered token, one JOB_CREATED event and one log line. Tests
  // that compare log lines afterwards call take_log first to drop that line.
  Job create(JobType type = JobType::FileHash) {
    auto job = orchestrator_->create_job(type, "title", "/src", std::nullopt, false);
    EXPECT_TRUE(job) << job.error().message();
    return *job;
  }

  std::vector<corvane::audit::AuditEvent> events() {
    // Events come newest first, so index 0 is the latest one. The limit also caps the size, so
    // tests that count events must stay below 1000.
    auto read = corvane::audit::get_audit_events(database_, 1000);
    EXPECT_TRUE(read);
    return *read;
  }

  Job stored(const Uuid& id) {
    // Reads the row from the database, so a test can compare it with the copy the orchestrator
    // returned.
    auto read = jobs::get_job(database_, id);
    EXPECT_TRUE(read && *read);
    return **read;
  }

  // Declared before the orchestrator, so it is destroyed after it.
  Database database_;
  std::unique_ptr<JobOrchestrator> orchestrator_;
  std::shared_ptr<spdlog::logger> logger_;
  // Must stay the same pointer as the last sink of the logger; take_log and TearDown rely on that.
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  spdlog::level::level_enum saved_level_ = spdlog::level::info;
};

TEST_F(OrchestratorTest, CreateStoresAuditsRegistersAndLogs) {
  // Gives a lower bound for the creation time, which the orchestrator picks itself.
  const Timestamp before = util::now_utc();
  auto created = orchestrator_->create_job(JobType::ArchiveExtract, "Extract", "/a.zip", std::string("/out"), true);
  ASSERT_TRUE(created) << created.error().message();
  const Job& job = *created;
  EXPECT_EQ(job.job_type, JobType::ArchiveExtract);
  EXPECT_EQ(job.status, JobStatus::Queued);
  EXPECT_EQ(job.title, "Extract");
  EXPECT_EQ(job.source_path, "/a.zip");
  EXPECT_EQ(job.destination_path, "/out");
  EXPECT_TRUE(job.requires_elevation);
  EXPECT_EQ(job.bytes_total, 0u);
  EXPECT_EQ(job.progress_percent, 0.0f);
  EXPECT_FALSE(job.error_message || job.started_at || job.completed_at);
  EXPECT_GE(job.created_at, before);
  // Index 14 is the version digit: eight digits, a dash, four digits and a dash come before it.
  EXPECT_EQ(job.id.to_string()[14], '4') << "a version-4 id";

  // The returned job and the stored row must agree in all fields, including the full precision of
  // the creation time.
  EXPECT_EQ(stored(job.id), job);

  const auto ledger = events();
  ASSERT_EQ(ledger.size(), 1u);
  EXPECT_EQ(ledger[0].operator_name, "SYSTEM");
  EXPECT_EQ(ledger[0].action, "JOB_CREATED");
  EXPECT_EQ(ledger[0].resource_id, job.id.to_string());
  EXPECT_EQ(ledger[0].outcome, "SUCCESS");
  // The event carries the complete record as the JSON writer produces it, so the ledger alone
  // shows how the job was created.
  EXPECT_EQ(ledger[0].payload_json, corvane::records::json_text(job));
  EXPECT_NE(ledger[0].payload_json.find(R"("status":"queued")"), std::string::npos);
  // Cuts out the creation time and looks at its last character. The payload must use the Z form of
  // the JSON records and not the +00:00 form of the table column.
  const std::string created_key = R"("created_at":")";
  const auto created_at = ledger[0].payload_json.find(created_key) + created_key.size();
  const auto closing = ledger[0].payload_json.find('"', created_at);
  EXPECT_EQ(ledger[0].payload_json[closing - 1], 'Z');

  // The token is registered by creation, not by the first move, so a job can be cancelled while it
  // is still queued.
  auto token = orchestrator_->token(job.id);
  ASSERT_TRUE(token);
  EXPECT_FALSE(token->stop_requested());
  EXPECT_EQ(take_log(), std::vector<std::string>{"info Job created: id=" + job.id.to_string() + ", type=ArchiveExtract"});
}

TEST_F(OrchestratorTest, CancelCancelsTheTokenAndMovesTheJobOnce) {
  const Job job = create();
  // Fetched before the cancellation, because the orchestrator drops its own entry. The copy shares
  // the stop state, which is how code that already holds a token learns of the request.
  auto held = orchestrator_->token(job.id);
  ASSERT_TRUE(held);
  take_log();

  ASSERT_TRUE(orchestrator_->cancel_job(job.id));
  EXPECT_TRUE(held->stop_requested());
  // Cancelling fills in the message and the completion time. The start time stays empty, since
  // this job never reached Running.
  const Job cancelled = stored(job.id);
  EXPECT_EQ(cancelled.status, JobStatus::Cancelled);
  EXPECT_EQ(cancelled.error_message, "Cancelled by user");
  EXPECT_TRUE(cancelled.completed_at);
  EXPECT_GE(*cancelled.completed_at, job.created_at);
  EXPECT_FALSE(cancelled.started_at);
  EXPECT_FALSE(orchestrator_->token(job.id));
  auto ledger = events();
  ASSERT_EQ(ledger.size(), 2u);
  EXPECT_EQ(ledger[0].action, "JOB_STATUS_TRANSITION");
  EXPECT_EQ(ledger[0].operator_name, "SYSTEM");
  EXPECT_EQ(ledger[0].resource_id, job.id.to_string());
  EXPECT_EQ(ledger[0].outcome, "SUCCESS");
  // The transition payload uses the display name `Cancelled`, while the creation payload uses the
  // stored text `queued`. A reader of the ledger has to handle both spellings.
  EXPECT_EQ(ledger[0].payload_json, R"({"status":"Cancelled"})");
  EXPECT_EQ(take_log(), std::vector<std::string>{"info Cancellation requested for job: " + job.id.to_string()});

  // The second call finds no token and logs a warning, then fails because Cancelled allows no
  // further move. Neither the row nor the ledger changes, so the first completion time is kept.
  auto again = orchestrator_->cancel_job(job.id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "Invalid job state transition from 'Cancelled' to 'Cancelled'");
  EXPECT_EQ(events().size(), 2u);
  EXPECT_EQ(stored(job.id), cancelled);
  EXPECT_EQ(take_log(), std::vector<std::string>{"warning No active cancellation token for job: " + job.id.to_string()});
}

TEST_F(OrchestratorTest, CancelOfAnUnknownIdWarnsAndFails) {
  const Uuid id = Uuid::generate_v4();
  auto result = orchestrator_->cancel_job(id);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Resource not found: Job '" + id.to_string() + "' not found");
  // The token is looked up before the job, so an unknown id logs this warning first and only then
  // fails as not found. No event is written for it.
  EXPECT_EQ(take_log(), std::vector<std::string>{"warning No active cancellation token for job: " + id.to_string()});
  EXPECT_TRUE(events().empty());
}

TEST_F(OrchestratorTest, AJobFromAnEarlierRunIsCancelledWithoutAToken) {
  const Job job = create();
  // A new orchestrator on the same database: the token map did not survive.
  JobOrchestrator restarted(database_);
  take_log();
  // A missing token is only a warning. The row decides whether the job can be cancelled, so jobs
  // left over from an earlier run can still be ended.
  ASSERT_TRUE(restarted.cancel_job(job.id));
  EXPECT_EQ(take_log(), std::vector<std::string>{"warning No active cancellation token for job: " + job.id.to_string()});
  EXPECT_EQ(stored(job.id).status, JobStatus::Cancelled);
  EXPECT_EQ(events()[0].payload_json, R"({"status":"Cancelled"})");
  // The first orchestrator's token was never cancelled by the other one.
  ASSERT_TRUE(orchestrator_->token(job.id));
  // Each orchestrator keeps its own token map. Cancelling through one changes the shared row but
  // does not signal a token held by the other.
  EXPECT_FALSE(orchestrator_->token(job.id)->stop_requested());
}

TEST_F(OrchestratorTest, TransitionsFollowTheStateMachine) {
  // One attempted move. When an error is given the move must be refused, and the outcome is then
  // unused.
  struct Step {
    JobStatus to;
    std::optional<std::string> message;
    const char* error;    // nullptr: allowed
    const char* outcome;  // of the appended event
  };
  const Job job = create();
  auto held = orchestrator_->token(job.id);
  // The order matters, as each step starts from the status the previous one left. The job refuses
  // Running and Queued at first, then goes through Preflight and Running, refuses to go back to
  // Preflight, and continues through Verifying to Completed, which refuses even a cancellation.
  const Step steps[] = {
      {JobStatus::Running, std::nullopt, "Invalid job state transition from 'Queued' to 'Running'", nullptr},
      {JobStatus::Queued, std::nullopt, "Invalid job state transition from 'Queued' to 'Queued'", nullptr},
      {JobStatus::Preflight, std::string("checking"), nullptr, "SUCCESS"},
      {JobStatus::Running, std::nullopt, nullptr, "SUCCESS"},
      {JobStatus::Preflight, std::nullopt, "Invalid job state transition from 'Running' to 'Preflight'", nullptr},
      {JobStatus::Verifying, std::nullopt, nullptr, "SUCCESS"},
      {JobStatus::Completed, std::nullopt, nullptr, "SUCCESS"},
      {JobStatus::Cancelled, std::nullopt, "Invalid job state transition from 'Completed' to 'Cancelled'", nullptr},
  };
  // Stays empty until the step to Running, so the comparison below also proves that Preflight does
  // not set a start time.
  std::optional<Timestamp> started;
  std::size_t event_count = events().size();
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(jobs::job_status_name(step.to)));
    const Job before = stored(job.id);
    auto moved = orchestrator_->transition_job_status(job.id, step.to, step.message);
    if (step.error) {
      ASSERT_FALSE(moved);
      EXPECT_EQ(moved.error().message(), step.error);
      // A refused move must leave no trace: the row is identical to the one read before the
      // attempt, and no event is added.
      EXPECT_EQ(stored(job.id), before);
      EXPECT_EQ(events().size(), event_count);
      continue;
    }
    ASSERT_TRUE(moved) << moved.error().message();
    EXPECT_EQ(*moved, stored(job.id));
    EXPECT_EQ(moved->status, step.to);
    // A move without a message keeps the one before.
    EXPECT_EQ(moved->error_message, "checking");
    if (step.to == JobStatus::Running) started = moved->started_at;
    EXPECT_EQ(moved->started_at, started) << "set on the first move to Running, never changed after";
    // The completion time appears with the final status and not before it.
    EXPECT_EQ(moved->completed_at.has_value(), jobs::is_final(step.to));
    const auto ledger = events();
    // The count goes up inside the assertion, so it tracks accepted moves only; refused steps
    // leave the loop earlier.
    ASSERT_EQ(ledger.size(), ++event_count);
    EXPECT_EQ(ledger[0].outcome, step.outcome);
    EXPECT_EQ(ledger[0].payload_json, "{\"status\":\"" + std::string(jobs::job_status_name(step.to)) + "\"}");
  }
  // Makes sure the step to Running was really seen. Without a start time the comparisons above
  // would have matched empty with empty.
  ASSERT_TRUE(started);
  // Completion removed the token without cancelling the copy held here.
  EXPECT_FALSE(orchestrator_->token(job.id));
  EXPECT_FALSE(held->stop_requested());
}

TEST_F(OrchestratorTest, FinalMovesWriteTheirOutcome) {
  // Only Failed is recorded as FAILED. A partial result counts as SUCCESS in the ledger, so the
  // outcome alone does not tell it from a completed job.
  const std::pair<JobStatus, const char*> finals[] = {
      {JobStatus::Failed, "FAILED"}, {JobStatus::Partial, "SUCCESS"}, {JobStatus::Completed, "SUCCESS"}};
  for (const auto& [final_status, outcome] : finals) {
    const Job job = create();
    ASSERT_TRUE(orchestrator_->transition_job_status(job.id, JobStatus::Preflight, std::nullopt));
    ASSERT_TRUE(orchestrator_->transition_job_status(job.id, JobStatus::Running, std::nullopt));
    // Running can move straight to Failed, but Partial and Completed are allowed only from
    // Verifying.
    if (final_status != JobStatus::Failed) {
      ASSERT_TRUE(orchestrator_->transition_job_status(job.id, JobStatus::Verifying, std::nullopt));
    }
    auto moved = orchestrator_->transition_job_status(job.id, final_status, std::string("done"));
    ASSERT_TRUE(moved) << moved.error().message();
    // The message goes into error_message whatever the outcome, so a filled field does not mean
    // that the job failed.
    EXPECT_EQ(moved->error_message, "done");
    const auto newest = events()[0];
    EXPECT_EQ(newest.outcome, outcome) << jobs::job_status_name(final_status);
    EXPECT_FALSE(orchestrator_->token(job.id));
  }
}

TEST_F(OrchestratorTest, ConcurrentCancellationsOfOneJobSucceedExactlyOnce) {
  constexpr int kThreads = 6;
  // Whether the calls really overlap is a matter of timing, so the race is repeated with a new job
  // each time.
  for (int round = 0; round < 10; ++round) {
    const Job job = create();
    const std::size_t events_before = events().size();
    // A start gate: each thread counts itself in and then waits until all six have arrived, so the
    // cancellations begin close together instead of one after the other.
    std::atomic<int> ready{0};
    // An empty slot means success. The vector has its full size from the start and each thread
    // writes only its own slot, so no lock is needed.
    std::vector<std::optional<std::string>> results(kThreads);
    {
      // A jthread joins when it is destroyed. The end of this block therefore waits for all the
      // calls, and the results are complete before they are read.
      std::vector<std::jthread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
          ready++;
          while (ready.load() < kThreads) std::this_thread::yield();
          auto result = orchestrator_->cancel_job(job.id);
          if (!result) results[t] = result.error().message();
        });
      }
    }
    const auto succeeded = std::count(results.begin(), results.end(), std::nullopt);
    EXPECT_EQ(succeeded, 1) << "round " << round;
    for (const auto& result : results) {
      if (result) {
        // The losers must fail on the state machine, having seen the winner's status. Any other
        // error would mean that the calls disturbed each other in the database.
        EXPECT_EQ(*result, "Invalid job state transition from 'Cancelled' to 'Cancelled'");
      }
    }
    // One event for six calls: a loser must not append one before its move is refused.
    EXPECT_EQ(events().size(), events_before + 1);
  }
}

TEST(OrchestratorAcrossProcesses, CancellingFromTwoProgramsSucceedsOncePerJob) {
  // Two programs on one data folder, each with its own orchestrator (and transition mutex).
  qrv_test::TempDir dir;
  const auto path = dir / "qrv_core.db";
  constexpr int kJobs = 50;  // each child's exit code counts its successes
  std::vector<Uuid> ids;
  {
    // Creates the jobs in a scope of its own, so this handle and its orchestrator are gone before
    // the two programs open the file themselves.
    auto db = corvane::db::open_database_file(path);
    ASSERT_TRUE(db) << db.error().message();
    JobOrchestrator creator(*db);
    for (int i = 0; i < kJobs; ++i) {
      auto job = creator.create_job(JobType::FileHash, "t", "/s", std::nullopt, false);
      ASSERT_TRUE(job) << job.error().message();
      ids.push_back(job->id);
    }
  }
  // Has to stay above kJobs, so that it cannot be taken for a count of successes, and within the 8
  // bits of an exit code.
  constexpr int kUnexpected = 255;
  const auto codes = qrv_test::run_in_processes(2, [&](int) {
    // These orchestrators did not create the jobs and hold no tokens for them, so each
    // cancellation would log a warning.
    corvane::log::get("corvane::jobs::orchestrator")->set_level(spdlog::level::off);
    auto db = corvane::db::open_database_file(path);
    if (!db) return kUnexpected;
    JobOrchestrator orchestrator(*db);
    int cancelled = 0;
    // Both programs go through the ids in the same order, which makes them compete for the same
    // jobs.
    for (const Uuid& id : ids) {
      auto result = orchestrator.cancel_job(id);
      if (result) {
        // Losing a job to the other program is expected and not counted. Any other error, such as
        // a locked database, ends the child with the unexpected code.
        cancelled++;
      } else if (result.error().message() != "Invalid job state transition from 'Cancelled' to 'Cancelled'") {
        std::fprintf(stderr, "cancel_job: %s\n", result.error().message().c_str());
        return kUnexpected;
      }
    }
    return cancelled;
  });
  ASSERT_EQ(codes.size(), 2u);
  ASSERT_NE(codes[0], kUnexpected);
  ASSERT_NE(codes[1], kUnexpected);
  // The split between the programs is open, for example 30 and 20, but the sum is fixed. More than
  // 50 means a job was cancelled twice; fewer means that both programs were refused on the same
  // job.
  EXPECT_EQ(codes[0] + codes[1], kJobs) << "a job was cancelled by both programs";

  auto db = corvane::db::open_database_file(path);
  ASSERT_TRUE(db);
  // A negative limit reads the whole ledger, here 50 creations and 50 transitions.
  auto ledger = corvane::audit::get_audit_events(*db, -1);
  ASSERT_TRUE(ledger);
  std::map<std::string, int> transitions;
  for (const auto& event : *ledger) {
    if (event.action == "JOB_STATUS_TRANSITION") transitions[event.resource_id]++;
  }
  for (const Uuid& id : ids) {
    // The exit codes show what the programs believed; this shows what was stored. A job with two
    // events would have been moved twice even if the sum came out right.
    EXPECT_EQ(transitions[id.to_string()], 1) << id.to_string();
    auto job = jobs::get_job(*db, id);
    ASSERT_TRUE(job && *job);
    EXPECT_EQ((*job)->status, JobStatus::Cancelled);
  }
  // An append first reads the latest hash and then adds its event. If the two programs could
  // interleave those steps, two events would follow the same predecessor and the chain would not
  // verify. The call can succeed and still report a broken chain, so both levels are checked.
  auto intact = corvane::audit::verify_audit_chain(*db);
  ASSERT_TRUE(intact);
  EXPECT_TRUE(*intact);
}

// A job row and its event are stored together or not at all: an append that fails (a missing
// table, or an insert the database refuses) leaves no job behind.
TEST_F(OrchestratorTest, AFailedCreationAppendStoresNoJob) {
  struct Case {
    const char* breaks;
    const char* error;
  };
  // The cases share one database, so the order counts: the trigger needs the table, and dropping
  // the table removes the trigger with it. The first failure comes at the insert of the event, the
  // second already at reading the latest hash.
  const Case cases[] = {
      {"CREATE TRIGGER no_events BEFORE INSERT ON audit_events BEGIN SELECT RAISE(ABORT, 'ledger is full'); END;",
       "Database error: Failed to record audit event: ledger is full"},
      {"DROP TABLE audit_events", "Database error: Failed to fetch latest audit hash: no such table: audit_events"},
  };
  for (const auto& c : cases) {
    exec(database_, c.breaks);
    auto created = orchestrator_->create_job(JobType::FileHash, "t", "/s", std::nullopt, false);
    ASSERT_FALSE(created) << c.breaks;
    EXPECT_EQ(created.error().message(), c.error);
    // The error alone would not show whether the job row had been written before the append
    // failed, so the table is checked as well.
    auto listed = jobs::list_jobs(database_, 10);
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->empty()) << c.breaks;
    // The creation line is logged only once the job is really stored.
    EXPECT_TRUE(take_log().empty());
  }
}

TEST_F(OrchestratorTest, AFailedInsertWritesNothing) {
  // Breaks the job insert while the ledger still works, so an event written for a job that was
  // never stored would be visible.
  exec(database_, "DROP TABLE jobs");
  auto created = orchestrator_->create_job(JobType::FileHash, "t", "/s", std::nullopt, false);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message(), "Database error: Failed to insert job: no such table: jobs");
  EXPECT_TRUE(events().empty());
}

// A status change and its event are one transaction: when the event cannot be stored the
// row keeps its old status (the token, cancelled first, stays cancelled and leaves).
TEST_F(OrchestratorTest, AFailedTransitionAppendLeavesTheStatusAsItWas) {
  const Job job = create();
  auto held = orchestrator_->token(job.id);
  // The trigger refuses new events only. Reading the ledger still works, which the count below
  // depends on.
  exec(database_,
       "CREATE TRIGGER no_events BEFORE INSERT ON audit_events BEGIN SELECT RAISE(ABORT, 'ledger is full'); END;");
  auto cancelled = orchestrator_->cancel_job(job.id);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message(), "Database error: Failed to record audit event: ledger is full");
  // The whole record is compared, so a leftover message or completion time would fail as well as a
  // changed status.
  EXPECT_EQ(stored(job.id), job);
  // The one event is the creation of the job.
  EXPECT_EQ(events().size(), 1u);
  EXPECT_TRUE(held->stop_requested());
  EXPECT_FALSE(orchestrator_->token(job.id));

  // Once the ledger takes events again the cancellation goes through, with its event.
  exec(database_, "DROP TRIGGER no_events");
  // This attempt has no token left to cancel and still succeeds, so a failed cancellation can
  // simply be repeated.
  auto again = orchestrator_->cancel_job(job.id);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(stored(job.id).status, JobStatus::Cancelled);
  EXPECT_EQ(events().size(), 2u);
}

TEST_F(OrchestratorTest, AFailedUpdateLeavesTheRowButTheTokenIsGone) {
  const Job job = create();
  auto held = orchestrator_->token(job.id);
  // The reverse of the ledger failure above: here the job row refuses the change while events
  // could still be written.
  exec(database_, "CREATE TRIGGER no_updates BEFORE UPDATE ON jobs BEGIN SELECT RAISE(ABORT, 'jobs are frozen'); END;");
  auto cancelled = orchestrator_->cancel_job(job.id);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message(), "Database error: Failed to update job: jobs are frozen");
  EXPECT_EQ(stored(job.id), job);
  // No event for the failed change; the one counted is the creation.
  EXPECT_EQ(events().size(), 1u);
  EXPECT_TRUE(held->stop_requested()) << "the token is cancelled before the state change is tried";
  // The entry is removed although the job is still queued in the table, so a missing token does
  // not prove that a job has ended.
  EXPECT_FALSE(orchestrator_->token(job.id));
}

}  // namespace
