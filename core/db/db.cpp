#include "core/db/db.h"

#include <system_error>

#include "core/db/sqlite_statement.h"

namespace corvane::db {
namespace {

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

// One committed write that changes no value: the page it touches goes through the
// write-ahead log at commit, which is where a read-only file, folder or log fails.
std::optional<std::string> write_probe(sqlite3* connection) {
  if (sqlite3_db_readonly(connection, "main") == 1) return std::string(sqlite3_errstr(SQLITE_READONLY));
  if (auto failure = exec_batch(connection,
                                "BEGIN IMMEDIATE; UPDATE schema_migrations SET applied_at = applied_at "
                                "WHERE version = (SELECT MAX(version) FROM schema_migrations); COMMIT;")) {
    if (sqlite3_get_autocommit(connection) == 0) exec_batch(connection, "ROLLBACK");
    return failure;
  }
  return std::nullopt;
}

// A truncating checkpoint; "busy" when a reader kept it from writing every frame back.
std::optional<std::string> truncate_log(sqlite3* connection) {
  int log_frames = 0;
  int written_back = 0;
  const int rc = sqlite3_wal_checkpoint_v2(connection, "main", SQLITE_CHECKPOINT_TRUNCATE, &log_frames, &written_back);
  if (rc == SQLITE_BUSY) return std::string("the database is busy");
  if (rc != SQLITE_OK) return std::string(sqlite3_errmsg(connection));
  return std::nullopt;
}

CoreResult<Database> open_and_migrate(const std::string& name, std::string_view failure_context,
                                      bool prove_writable = false) {
  sqlite3* connection = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &connection, kOpenFlags, nullptr);
  if (rc != SQLITE_OK) {
    std::string text = connection ? sqlite3_errmsg(connection) : sqlite3_errstr(rc);
    sqlite3_close_v2(connection);
    return std::unexpected(CoreError::Database(std::string(failure_context) + text));
  }
  if (auto migrated = run_migrations(connection); !migrated) {
    sqlite3_close_v2(connection);
    return std::unexpected(std::move(migrated.error()));
  }
  if (prove_writable) {
    if (auto failure = write_probe(connection)) {
      sqlite3_close_v2(connection);
      return std::unexpected(CoreError::Database("The database cannot be written: " + *failure));
    }
  }
  return Database::adopt(connection);
}

}  // namespace

Database::Shared::~Shared() {
  sqlite3_close_v2(connection);
  if (held_for_exit) mutex.unlock();
}

Database Database::adopt(sqlite3* connection) {
  Database db;
  db.shared_ = std::make_shared<Shared>();
  db.shared_->connection = connection;
  return db;
}

void Database::roll_back_open_transaction(sqlite3* connection) {
  if (connection != nullptr && sqlite3_get_autocommit(connection) == 0) {
    exec_batch(connection, "ROLLBACK");
  }
}

std::optional<CoreError> Database::begin_immediate(sqlite3* connection) {
  if (auto failure = exec_batch(connection, "BEGIN IMMEDIATE")) {
    return CoreError::Database("Failed to begin transaction: " + *failure);
  }
  return std::nullopt;
}

std::optional<CoreError> Database::commit(sqlite3* connection) {
  if (auto failure = exec_batch(connection, "COMMIT")) {
    roll_back_open_transaction(connection);
    return CoreError::Database("Failed to commit transaction: " + *failure);
  }
  return std::nullopt;
}

CoreResult<void> Database::vacuum() const {
  return with_connection([](sqlite3* connection) -> CoreResult<void> {
    const auto fail = [](const std::string& text) {
      return std::unexpected(CoreError::Database("Vacuum failed: " + text));
    };
    // In WAL mode VACUUM rebuilds into the log: without the checkpoint after it the main
    // file would stay as it was while the log grows.
    if (auto failure = exec_batch(connection, "VACUUM")) return fail(*failure);
    if (auto failure = truncate_log(connection)) return fail(*failure);
    return {};
  });
}

CoreResult<void> Database::checkpoint() const {
  return with_connection([](sqlite3* connection) -> CoreResult<void> {
    if (auto failure = truncate_log(connection)) {
      return std::unexpected(CoreError::Database("Checkpoint failed: " + *failure));
    }
    return {};
  });
}

void Database::close_for_exit() const {
  shared_->mutex.lock();
  shared_->held_for_exit = true;
  // Closing the last connection checkpoints as well; the explicit one empties the log even
  // when another program still has the file open.
  (void)truncate_log(shared_->connection);
  sqlite3_close_v2(shared_->connection);
  shared_->connection = nullptr;
}

CoreResult<Database> open_database_file(const std::filesystem::path& path) {
  const auto parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) {
      return std::unexpected(CoreError::Io("Failed to create database directory: " + os_error_text(ec.value())));
    }
  }
  return open_and_migrate(path.string(), "Failed to open SQLite database: ", true);
}

CoreResult<Database> open_in_memory() {
  return open_and_migrate(":memory:", "Failed to open in-memory SQLite: ");
}

}  // namespace corvane::db
