#include "core/db/db.h"

#include <system_error>

#include "core/db/sqlite_statement.h"

namespace corvane::db {
namespace {

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

CoreResult<Database> open_and_migrate(const std::string& name, std::string_view failure_context) {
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
  return Database::adopt(connection);
}

}  // namespace

Database::Shared::~Shared() { sqlite3_close_v2(connection); }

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
    if (auto failure = exec_batch(connection, "VACUUM")) {
      return std::unexpected(CoreError::Database("Vacuum failed: " + *failure));
    }
    return {};
  });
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
  return open_and_migrate(path.string(), "Failed to open SQLite database: ");
}

CoreResult<Database> open_in_memory() {
  return open_and_migrate(":memory:", "Failed to open in-memory SQLite: ");
}

}  // namespace corvane::db
