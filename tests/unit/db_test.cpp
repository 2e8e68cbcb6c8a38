/*
 * Exercises the SQLite layer on real files and in memory: first migration, reopening, failed
 * opens, locks held by others, transactions, and which file the rows end up in. Tests open a
 * Database through the opener functions and then judge it by plain SQL run inside with_connection.
 * A raw sqlite3 handle arranges states the opener would not leave behind, such as a half-built
 * file or a held lock. Migration output is captured by a sink hooked into the logger, so the
 * capture has to exist before the open it observes. exec_batch answers with an error value, so
 * ASSERT_FALSE around it means the SQL succeeded.
 */
#include <gtest/gtest.h>

#include <spdlog/sinks/ringbuffer_sink.h>

#include <regex>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "core/audit/audit.h"
#include "core/db/db.h"
#include "core/db/sqlite_statement.h"
#include "core/util/log.h"
#include "test_support.h"

using corvane::db::Database;
using corvane::db::Statement;

namespace {

// Runs a query that yields at least one row and returns its first column as an integer. The checks
// are EXPECT, not ASSERT, because ASSERT returns nothing and cannot be used in a lambda that
// returns a value; after a failed prepare the test is marked failed but still runs on.
std::int64_t count(const Database& db, const std::string& sql) {
  return db.with_connection([&](sqlite3* connection) {
    Statement statement;
    EXPECT_EQ(statement.prepare(connection, sql), SQLITE_OK) << sqlite3_errmsg(connection);
    EXPECT_EQ(statement.step(), SQLITE_ROW);
    return statement.column_int64(0);
  });
}

// Counts what the schema itself created. SQLite's own entries, such as the sqlite_autoindex_
// indexes behind UNIQUE and PRIMARY KEY, are filtered out by name. The type is spliced into the
// SQL as it stands, so pass a plain literal like table or index.
std::int64_t schema_objects(const Database& db, const char* type) {
  return count(db, std::string("SELECT COUNT(*) FROM sqlite_master WHERE type = '") + type +
                       "' AND name NOT LIKE 'sqlite_%'");
}

// Captures the lines of the migration runner's log target.
class MigrationLog {
 public:
  // The ring holds the last 16 messages, and the pattern %v reduces each to its bare text, so
  // expectations need no time stamp or level. The info level is set because the expected progress
  // lines would be dropped under a stricter one.
  MigrationLog() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16)) {
    logger_ = corvane::log::get("corvane::db::migrations");
    logger_->set_level(spdlog::level::info);
    sink_->set_pattern("%v");
    logger_->sinks().push_back(sink_);
  }
  // Takes off whichever sink is last, so captures on one logger must end in the reverse order of
  // their creation, as locals of one scope do.
  ~MigrationLog() { logger_->sinks().pop_back(); }
  std::vector<std::string> lines() const {
    auto lines = sink_->last_formatted();
    for (auto& line : lines) {
      // The formatter ends each message with a line break even under the pattern %v; it is cut
      // here so that lines compare equal to plain literals.
      if (!line.empty() && line.back() == '\n') line.pop_back();
    }
    return lines;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  std::shared_ptr<spdlog::logger> logger_;
};

// The folders a and b do not exist yet, so the open also has to create the path to the file. The
// capture stands before the open, or the two migration lines would be missed.
TEST(DatabaseTest, NewFileGetsTheWholeSchemaAndOneBookkeepingRow) {
  qrv_test::TempDir dir;
  MigrationLog log;
  auto db = corvane::db::open_database_file(dir / "a/b/qrv_core.db");
  ASSERT_TRUE(db) << db.error().message();
  EXPECT_TRUE(std::filesystem::exists(dir / "a/b/qrv_core.db"));
  // The bookkeeping table schema_migrations is one of the 6, as its name does not begin with
  // sqlite_.
  EXPECT_EQ(schema_objects(*db, "table"), 6);
  EXPECT_EQ(schema_objects(*db, "index"), 5);
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM schema_migrations"), 1);
  const auto row = db->with_connection([](sqlite3* connection) {
    Statement statement;
    statement.prepare(connection, "SELECT version, description, applied_at FROM schema_migrations");
    statement.step();
    return std::make_tuple(statement.column_int64(0), *statement.column_text(1), *statement.column_text(2));
  });
  EXPECT_EQ(std::get<0>(row), 1);
  EXPECT_EQ(std::get<1>(row), "Initial QRV core schema");
  // regex_match needs the whole text to fit: a fraction is absent or has exactly 3, 6 or 9 digits,
  // and the offset is spelled +00:00. So 2025-01-02T03:04:05.123+00:00 passes, while a fraction of
  // .12 or a final Z does not.
  EXPECT_TRUE(std::regex_match(std::get<2>(row),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
      << std::get<2>(row);
  // Both settings belong to a connection and are not stored in the file, so this checks that the
  // opener sets them on the handle it returns. The 5000 are milliseconds, far above the 300 for
  // which the lock tests below hold a file.
  EXPECT_EQ(count(*db, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(count(*db, "PRAGMA busy_timeout"), 5000);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"Applying database migration 001_initial_schema.sql...",
                                                   "Migration 001 applied successfully."}));
}

TEST(DatabaseTest, TwoProgramsOpeningOneNewFileAtOnceBothGetIt) {
  // Both see an empty file; without the write lock around the check, the slower one would
  // apply the schema again, fail on the bookkeeping row and fall back to memory.
  for (int round = 0; round < 10; ++round) {
    qrv_test::TempDir dir;
    const auto path = dir / "qrv_core.db";
    // The callback reports through its return value and stderr, and the assertion is made here on
    // the collected codes. Each round gets a folder of its own, because the race exists only while
    // the file is new.
    const auto codes = qrv_test::run_in_processes(2, [&](int) {
      auto db = corvane::db::open_database_file(path);
      if (!db) {
        std::fprintf(stderr, "open failed: %s\n", db.error().message().c_str());
        return 1;
      }
      return 0;
    });
    ASSERT_EQ(codes, (std::vector<int>{0, 0})) << "round " << round;
    auto db = corvane::db::open_database_file(path);
    ASSERT_TRUE(db);
    // Two rows would mean that both programs had recorded the schema.
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM schema_migrations"), 1);
  }
}

TEST(DatabaseTest, ReopeningAMigratedFileChangesNothingAndLogsNothing) {
  qrv_test::TempDir dir;
  const auto path = dir / "qrv_core.db";
  // Opened before the capture exists, so that the lines of the first migration are not counted
  // against the reopening.
  ASSERT_TRUE(corvane::db::open_database_file(path));
  MigrationLog log;
  auto db = corvane::db::open_database_file(path);
  ASSERT_TRUE(db);
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM schema_migrations"), 1);
  EXPECT_TRUE(log.lines().empty());
  // The table now holds versions 1 and 7. A version newer than the one known here must not make
  // the opener run the script again.
  db->with_connection([](sqlite3* c) { corvane::db::exec_batch(c, "INSERT INTO schema_migrations VALUES (7, 'x', 'y')"); });
  MigrationLog second;
  ASSERT_TRUE(corvane::db::open_database_file(path));
  EXPECT_TRUE(second.lines().empty()) << "any positive version counts as current";
}

// Two states count as not migrated: a bookkeeping table with no row, and one whose only row has
// version 0. The jobs row stored beforehand shows that running the script over existing tables
// does not clear them.
TEST(DatabaseTest, EmptyOrNonPositiveBookkeepingRunsTheScriptAgainKeepingRows) {
  for (const char* bookkeeping : {"", "INSERT INTO schema_migrations VALUES (0, 'zero', 't');"}) {
    qrv_test::TempDir dir;
    const auto path = dir / "qrv_core.db";
    {
      auto db = corvane::db::open_database_file(path);
      ASSERT_TRUE(db);
      // An ASSERT in this callback leaves only the callback, not the test; the counts after the
      // reopening would then show the missing rows.
      db->with_connection([&](sqlite3* c) {
        ASSERT_FALSE(corvane::db::exec_batch(c, "DELETE FROM schema_migrations;"));
        ASSERT_FALSE(corvane::db::exec_batch(c, bookkeeping));
        ASSERT_FALSE(corvane::db::exec_batch(c,
            "INSERT INTO jobs (id, job_type, status, title, source_path, created_at) "
            "VALUES ('j', 'file_hash', 'queued', 't', 's', 'c');"));
      });
    }
    auto db = corvane::db::open_database_file(path);
    ASSERT_TRUE(db) << db.error().message();
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM jobs"), 1);
    // Filtering on version 1 lets one expectation serve both cases, since the second starts out
    // with a version 0 row of its own.
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM schema_migrations WHERE version = 1"), 1);
  }
}

TEST(DatabaseTest, AFailingScriptLeavesNothingOfItBehind) {
  qrv_test::TempDir dir;
  const auto path = dir / "qrv_core.db";
  {
    sqlite3* connection = nullptr;
    // Opened through SQLite directly, as the project's opener would migrate the file before the
    // obstacle could be placed in it.
    ASSERT_EQ(sqlite3_open(path.c_str(), &connection), SQLITE_OK);
    // A table under an index's name makes CREATE INDEX IF NOT EXISTS fail mid-script.
    ASSERT_FALSE(corvane::db::exec_batch(connection, "CREATE TABLE idx_jobs_status (x);"));
    sqlite3_close(connection);
  }
  auto db = corvane::db::open_database_file(path);
  ASSERT_FALSE(db);
  EXPECT_TRUE(db.error().message().starts_with("Database error: Failed to execute migration 001: "))
      << db.error().message();
  sqlite3* connection = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &connection), SQLITE_OK);
  // The check avoids open_database_file, which would attempt the migration again and fail, and
  // looks at the file as the failed attempt left it.
  auto check = Database::adopt(connection);
  EXPECT_EQ(count(check, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'jobs'"), 0);
  // The query has to prepare, so the bookkeeping table itself outlives the failure; it just holds
  // no row, and a later open would still see the schema as missing.
  EXPECT_EQ(count(check, "SELECT COUNT(*) FROM schema_migrations"), 0);
}

TEST(DatabaseTest, OpenFailuresCarryTheirContext) {
  qrv_test::TempDir dir;
  qrv_test::write_file(dir / "plain-file", "x");
  auto below_file = corvane::db::open_database_file(dir / "plain-file/sub/qrv_core.db");
  ASSERT_FALSE(below_file);
  EXPECT_EQ(below_file.error().message(),
            "I/O error: Failed to create database directory: Not a directory (os error 20)");

  qrv_test::write_file(dir / "garbage.db", std::string(4096, 'g'));
  auto garbage = corvane::db::open_database_file(dir / "garbage.db");
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().message(), "Database error: Failed to set database PRAGMAs: file is not a database");

  std::filesystem::create_directory(dir / "folder.db");
  auto folder = corvane::db::open_database_file(dir / "folder.db");
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().message().starts_with("Database error: Failed to open SQLite database: "))
      << folder.error().message();
}

// A bare name has an empty parent path, so there is no folder to create. The working folder
// belongs to the whole process and is put back before the first ASSERT, which could otherwise
// leave the test early and strand later tests in a deleted folder.
TEST(DatabaseTest, BareFileNameOpensInTheWorkingFolder) {
  qrv_test::TempDir dir;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  auto db = corvane::db::open_database_file("qrv_core.db");
  std::filesystem::current_path(previous);
  ASSERT_TRUE(db);
  EXPECT_TRUE(std::filesystem::exists(dir / "qrv_core.db"));
}

TEST(DatabaseTest, InMemoryDatabasesAreIndependentAndMigrated) {
  auto first = corvane::db::open_in_memory();
  auto second = corvane::db::open_in_memory();
  ASSERT_TRUE(first && second);
  first->with_connection([](sqlite3* c) {
    corvane::db::exec_batch(c, "INSERT INTO jobs (id, job_type, status, title, source_path, created_at) "
                                "VALUES ('j', 'file_hash', 'queued', 't', 's', 'c');");
  });
  EXPECT_EQ(count(*first, "SELECT COUNT(*) FROM jobs"), 1);
  EXPECT_EQ(count(*second, "SELECT COUNT(*) FROM jobs"), 0);
  EXPECT_EQ(count(*second, "SELECT COUNT(*) FROM schema_migrations"), 1);
}

// The callback opens a transaction, inserts and throws. Without a rollback the same connection
// would still see its uncommitted row and count 1, and the vacuum would fail, since SQLite refuses
// VACUUM inside a transaction.
TEST(DatabaseTest, AFaultInsideAnOperationRollsBackAndLeavesTheHandleUsable) {
  auto db = corvane::db::open_in_memory();
  ASSERT_TRUE(db);
  EXPECT_THROW(db->with_connection([](sqlite3* c) {
    corvane::db::exec_batch(c, "BEGIN; INSERT INTO jobs (id, job_type, status, title, source_path, created_at) "
                                "VALUES ('j', 'file_hash', 'queued', 't', 's', 'c');");
    throw std::runtime_error("fault");
  }), std::runtime_error);
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM jobs"), 0);
  EXPECT_TRUE(db->vacuum());
}

}  // namespace

TEST(DatabaseTest, OpeningWaitsForAnotherProgramsLockInsteadOfFailing) {
  qrv_test::TempDir dir;
  const auto path = dir / "shared.db";
  // Another program holds the file locked while this one starts.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "CREATE TABLE held (x); BEGIN EXCLUSIVE; INSERT INTO held VALUES (1);", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  // The lock goes after 300 ms, well within the 5000 ms busy timeout, so an open that waits
  // succeeds and one that gives up at once does not.
  std::thread release([other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr);
  });
  auto opened = corvane::db::open_database_file(path);
  // Joined and closed before the assertion: an ASSERT that returned with the thread still joinable
  // would end the whole program.
  release.join();
  sqlite3_close(other);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
}

TEST(DatabaseTest, AnImmediateTransactionWaitsForAnotherWriterAndKeepsAllOrNothing) {
  qrv_test::TempDir dir;
  const auto path = dir / "shared.db";
  auto db = corvane::db::open_database_file(path);
  ASSERT_TRUE(db) << db.error().message();
  // Passes on the answer of exec_batch: empty on success, the failure text otherwise. The id goes
  // into the SQL unescaped, so use plain words.
  const auto insert_job = [](sqlite3* c, const std::string& id) {
    const std::string sql = "INSERT INTO jobs (id, job_type, status, title, source_path, created_at) VALUES ('" + id +
                            "', 'file_hash', 'queued', 't', 's', 'c');";
    return corvane::db::exec_batch(c, sql.c_str());
  };

  // Another program writes for a moment: the transaction waits (busy timeout) instead of failing.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  // IMMEDIATE takes the write lock at once, before the first insert, so the transaction below is
  // certain to meet it.
  ASSERT_FALSE(corvane::db::exec_batch(other, "BEGIN IMMEDIATE;"));
  ASSERT_FALSE(insert_job(other, "theirs"));
  std::thread release([other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    corvane::db::exec_batch(other, "COMMIT;");
  });
  auto committed = db->with_immediate_transaction([&](sqlite3* c) -> corvane::CoreResult<std::int64_t> {
    if (auto failure = insert_job(c, "ours")) return std::unexpected(corvane::CoreError::Database(*failure));
    return 7;
  });
  release.join();
  sqlite3_close(other);
  ASSERT_TRUE(committed) << committed.error().message();
  // The value returned by fn comes back through the commit unchanged. The count of 2 that follows
  // is the row of the other program plus this one.
  EXPECT_EQ(*committed, 7);
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM jobs"), 2);

  // A failure answered by fn takes back everything fn wrote and reaches the caller unchanged.
  auto refused = db->with_immediate_transaction([&](sqlite3* c) -> corvane::CoreResult<void> {
    EXPECT_FALSE(insert_job(c, "half"));
    return std::unexpected(corvane::CoreError::Validation("stop"));
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Validation error: stop");
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM jobs"), 2);
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM jobs WHERE id = 'half'"), 0);

  // A transaction left open is no place for another one: refused before fn runs.
  db->with_connection([](sqlite3* c) { corvane::db::exec_batch(c, "BEGIN"); });
  bool ran = false;
  auto nested = db->with_immediate_transaction([&](sqlite3*) -> corvane::CoreResult<void> {
    ran = true;
    return {};
  });
  db->with_connection([](sqlite3* c) { corvane::db::exec_batch(c, "ROLLBACK"); });
  ASSERT_FALSE(nested);
  EXPECT_FALSE(ran);
  EXPECT_EQ(nested.error().message(),
            "Database error: Failed to begin transaction: cannot start a transaction within a transaction");
}

namespace {

// The events a copy of the main file alone holds, as a user who copies qrv_core.db would have
// them (the log beside it left behind).
std::int64_t events_in_copy_of_main_file(const std::filesystem::path& database, const std::filesystem::path& folder) {
  // Opening the copy may write to it, so each call should get its own folder. A copy that cannot
  // be opened yields -1, which no row count can equal.
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(database, folder / "qrv_core.db", std::filesystem::copy_options::overwrite_existing);
  auto copy = corvane::db::open_database_file(folder / "qrv_core.db");
  EXPECT_TRUE(copy) << copy.error().message();
  return copy ? count(*copy, "SELECT COUNT(*) FROM audit_events") : -1;
}

// Each event carries 300 characters, so 40 of them bring 12,000 bytes of payload. A failed ASSERT
// leaves only this helper; the later counts then come out short.
void append_events(const Database& db, int how_many) {
  for (int i = 0; i < how_many; ++i) {
    ASSERT_TRUE(corvane::audit::record_audit_event(db, "OPERATOR", "TEST", "r", "SUCCESS", std::string(300, 'p')));
  }
}

}  // namespace

// Vacuum and the end of a process leave every row in the main file and the log empty: a
// database whose data sat in its log would be lost by copying the file alone.
TEST(DatabaseTest, VacuumAndExitLeaveEveryRowInTheMainFile) {
  qrv_test::TempDir dir;
  const auto file = dir / "data/qrv_core.db";
  {
    auto db = corvane::db::open_database_file(file);
    ASSERT_TRUE(db) << db.error().message();
    append_events(*db, 40);
    ASSERT_TRUE(db->vacuum());
    // Size 0 with the database still open means the log was truncated. An ordinary checkpoint
    // copies the pages over but leaves the log file at its old length.
    EXPECT_EQ(std::filesystem::file_size(dir / "data/qrv_core.db-wal"), 0u);
    EXPECT_EQ(events_in_copy_of_main_file(file, dir / "after-vacuum"), 40);

    append_events(*db, 5);
    ASSERT_TRUE(db->checkpoint());
    EXPECT_EQ(events_in_copy_of_main_file(file, dir / "after-checkpoint"), 45);

    append_events(*db, 5);
    db->close_for_exit();
    EXPECT_EQ(events_in_copy_of_main_file(file, dir / "after-exit"), 50);
    std::error_code missing;
    // SQLite normally deletes the log when the last connection closes, so a missing file is as
    // good as an empty one. The error_code overload keeps the missing file from throwing.
    const auto log_size = std::filesystem::file_size(dir / "data/qrv_core.db-wal", missing);
    EXPECT_TRUE(missing || log_size == 0) << log_size;
  }
  // In-memory databases have no log: vacuum and checkpoint still succeed there.
  auto memory = corvane::db::open_in_memory();
  ASSERT_TRUE(memory);
  EXPECT_TRUE(memory->vacuum());
  EXPECT_TRUE(memory->checkpoint());
}
