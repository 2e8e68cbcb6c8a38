// Database: the handle of the process's one SQLite connection, guarded by one mutex. Copies
// of the handle share the connection and the mutex; the connection closes with the last copy.
// Both opens bring the schema up to date (run_migrations) before the handle exists, so a
// handle always sees the complete schema. The handle knows no table: each module owns the
// queries of its own (core/jobs, core/audit, core/capabilities) and runs them through it.
//
// Thread contract: every operation takes the mutex for its own duration only, through
// with_connection(). A fault (exception) inside an operation releases the mutex by RAII and
// rolls back a transaction that is still open, so the handle stays usable afterwards.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <type_traits>

#include <sqlite3.h>

#include "core/error/error.h"

namespace corvane::db {

class Database {
 public:
  // Runs fn(sqlite3*) holding the connection's mutex; fn must not keep the pointer.
  template <class F>
  auto with_connection(F&& fn) const -> std::invoke_result_t<F, sqlite3*> {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    try {
      return std::forward<F>(fn)(shared_->connection);
    } catch (...) {
      roll_back_open_transaction(shared_->connection);
      throw;
    }
  }

  // Compacts the database file (VACUUM). Failure: "Vacuum failed: " + library text.
  CoreResult<void> vacuum() const;

  // Wraps a migrated connection (used by the opens only).
  static Database adopt(sqlite3* connection);

 private:
  struct Shared {
    std::mutex mutex;
    sqlite3* connection = nullptr;
    ~Shared();
  };
  static void roll_back_open_transaction(sqlite3* connection);
  std::shared_ptr<Shared> shared_;
};

// Creates the missing folders of `path`, opens or creates the file and migrates it.
CoreResult<Database> open_database_file(const std::filesystem::path& path);
// A new, private, migrated in-memory database.
CoreResult<Database> open_in_memory();
// Sets the connection's PRAGMAs and applies, oldest first, each migration newer than the
// database's highest bookkeeping version, each in one transaction with its bookkeeping row.
CoreResult<void> run_migrations(sqlite3* connection);

}  // namespace corvane::db
