// Statement: a prepared SQLite statement owned by RAII, with numbered-parameter binding and
// column reads that check UTF-8 (text that is not valid UTF-8 reads as unreadable).
//
// Thread contract: used only inside Database::with_connection, by one thread at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <sqlite3.h>

namespace corvane::db {

class Statement {
 public:
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement(Statement&& other) noexcept : stmt_(other.stmt_) { other.stmt_ = nullptr; }
  ~Statement() { sqlite3_finalize(stmt_); }

  // SQLITE_OK on success; the statement is then ready.
  int prepare(sqlite3* connection, std::string_view sql);

  void bind_text(int index, std::string_view text);
  void bind_optional_text(int index, const std::optional<std::string>& text);
  void bind_int64(int index, std::int64_t value);
  void bind_double(int index, double value);
  void bind_null(int index);

  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step();

  bool column_is_null(int column) const;
  std::int64_t column_int64(int column) const;
  double column_double(int column) const;
  // nullopt for NULL or text that is not valid UTF-8.
  std::optional<std::string> column_text(int column) const;

  // Strict reads for mapping a row: the value must be of the column's storage class (SQLite
  // would convert silently otherwise). The error is the row's read error in the database
  // layer's words: "Invalid column type Null at index: 3, name: title" or
  // "Invalid UTF-8 text at index: 3, name: title".
  std::expected<std::string, std::string> read_text(int column) const;
  std::expected<std::optional<std::string>, std::string> read_optional_text(int column) const;
  std::expected<std::int64_t, std::string> read_int64(int column) const;
  // REAL, or INTEGER widened.
  std::expected<double, std::string> read_real_or_integer(int column) const;

  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// Executes a batch of statements; on failure returns the library's error text.
std::optional<std::string> exec_batch(sqlite3* connection, const char* sql);

}  // namespace corvane::db
