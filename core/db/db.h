// Database: the handle of the process's one SQLite connection, guarded by one mutex. Copies
// of the handle share the connection and the mutex; the connection closes with the last copy.
// Both opens bring the schema up to date (run_migrations) before the handle exists, so a
// handle always sees the complete schema. The handle knows no table: each module owns the
// queries of its own (core/jobs, core/audit, core/capabilities) and runs them through it.
//
// Thread contract: every operation takes the mutex for its own duration only, through
// with_connection(). A fault (exception) inside an operation releases the mutex by RAII and
// rolls back a transaction that is still open, so the handle stays usable afterwards. The
// mutex orders this process only: a read-then-write that must not interleave with another
// program on the same file (two windows, the program and qrv-call) runs in
// with_immediate_transaction().
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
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

  // Runs fn(sqlite3*) holding the mutex inside one "BEGIN IMMEDIATE" transaction: SQLite's
  // write lock, which other processes respect, is taken before fn reads anything, so nothing
  // another connection writes can fall between fn's reads and its writes. Waiting for that
  // lock uses the connection's busy timeout. fn answers a CoreResult: a failure rolls back
  // and is returned as it is, a success is committed. Failures of its own (CoreError::Database):
  // "Failed to begin transaction: {}", "Failed to commit transaction: {}" (rolled back).
  template <class F>
  auto with_immediate_transaction(F&& fn) const -> std::invoke_result_t<F, sqlite3*> {
    using Result = std::invoke_result_t<F, sqlite3*>;
    return with_connection([&](sqlite3* connection) -> Result {
      if (auto failure = begin_immediate(connection)) return std::unexpected(std::move(*failure));
      Result result = std::forward<F>(fn)(connection);
      if (!result) {
        roll_back_open_transaction(connection);
        return result;
      }
      if (auto failure = commit(connection)) return std::unexpected(std::move(*failure));
      return result;
    });
  }

  // Compacts the database file: runs VACUUM, which in WAL mode writes the rebuilt pages to
  // the log, then writes them back into the main file and empties the log (a truncating
  // checkpoint), so that afterwards the main file alone holds every row. Failure: "Vacuum failed: " + library text, also when a
  // checkpoint could not complete (another connection still reading).
  CoreResult<void> vacuum() const;

  // Writes what the write-ahead log holds into the main file (a truncating checkpoint).
  // Failure: "Checkpoint failed: " + library text, or "Checkpoint failed: the database is busy"
  // when another connection kept it from completing.
  CoreResult<void> checkpoint() const;

  // The last database step of a process that is about to end: checkpoints into the main file
  // and closes the connection while holding its mutex, and keeps holding it, so that a task
  // still running waits for the end instead of finding the connection closed. Called on the
  // thread that ends the process, once; the handle is unusable afterwards.
  void close_for_exit() const;

  // Wraps a migrated connection (used by the opens only).
  static Database adopt(sqlite3* connection);

 private:
  struct Shared {
    std::mutex mutex;
    sqlite3* connection = nullptr;
    bool held_for_exit = false;  // close_for_exit left the mutex locked
    ~Shared();
  };
  static void roll_back_open_transaction(sqlite3* connection);
  static std::optional<CoreError> begin_immediate(sqlite3* connection);
  // Commits, or rolls back what is still open when the commit fails.
  static std::optional<CoreError> commit(sqlite3* connection);
  std::shared_ptr<Shared> shared_;
};

// Creates the missing folders of `path`, opens or creates the file, migrates it and proves
// that it can be written by committing a change that alters nothing: a file the library opened
// read-only (write-protected, or in a read-only folder holding another process's log) fails
// here rather than at the first job or audit event. Failure: "The database cannot be
// written: " + library text.
CoreResult<Database> open_database_file(const std::filesystem::path& path);
// A new, private, migrated in-memory database.
CoreResult<Database> open_in_memory();
// Sets the connection's PRAGMAs and applies, oldest first, each migration newer than the
// database's highest bookkeeping version, each in one transaction with its bookkeeping row.
CoreResult<void> run_migrations(sqlite3* connection);

}  // namespace corvane::db
