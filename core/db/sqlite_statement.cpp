/*
 * Compiles SQL text into a prepared statement, binds numbered parameters, steps it and copies
 * column values out as C++ types. A caller prepares first, then binds, then steps, and reads
 * columns only while the last step answered SQLITE_ROW; all of this works on the one handle in
 * stmt_. The plain column reads let SQLite convert a value, while the read_ functions test the
 * storage class first and answer an error text on a mismatch. Batches without parameters or rows
 * go through exec_batch, which needs no Statement.
 */
#include "core/db/sqlite_statement.h"

#include "core/util/text.h"

#include <fmt/format.h>

namespace corvane::db {
namespace {

std::string_view storage_class_name(int type) {
  switch (type) {
    case SQLITE_NULL: return "Null";
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    default: return "Blob";
  }
}

std::string column_name(sqlite3_stmt* statement, int column) {
  const char* name = sqlite3_column_name(statement, column);
  return name != nullptr ? name : "";
}

std::string wrong_type(sqlite3_stmt* statement, int column, int type) {
  return fmt::format("Invalid column type {} at index: {}, name: {}", storage_class_name(type), column,
                     column_name(statement, column));
}

}  // namespace

int Statement::prepare(sqlite3* connection, std::string_view sql) {
  // Finalizing first lets one object be prepared repeatedly without leaking; on a null handle it
  // does nothing. The old statement is gone even if the new SQL fails to compile.
  sqlite3_finalize(stmt_);
  stmt_ = nullptr;
  return sqlite3_prepare_v2(connection, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
}

void Statement::bind_text(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's text may end
  // before step().
  sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void Statement::bind_optional_text(int index, const std::optional<std::string>& text) {
  if (text) {
    bind_text(index, *text);
  } else {
    bind_null(index);
  }
}

void Statement::bind_int64(int index, std::int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
void Statement::bind_double(int index, double value) { sqlite3_bind_double(stmt_, index, value); }
void Statement::bind_null(int index) { sqlite3_bind_null(stmt_, index); }

int Statement::step() { return sqlite3_step(stmt_); }

bool Statement::column_is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
std::int64_t Statement::column_int64(int column) const { return sqlite3_column_int64(stmt_, column); }
double Statement::column_double(int column) const { return sqlite3_column_double(stmt_, column); }

std::optional<std::string> Statement::column_text(int column) const {
  if (column_is_null(column)) return std::nullopt;
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  // The size is asked after the text, since fetching the text may convert the value and change its
  // byte count. With an explicit size, embedded NUL bytes survive.
  const int size = sqlite3_column_bytes(stmt_, column);
  std::string text(data ? data : "", static_cast<std::size_t>(size));
  if (!util::is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::expected<std::string, std::string> Statement::read_text(int column) const {
  // The type must be taken before the text: reading converts the value.
  const int type = sqlite3_column_type(stmt_, column);
  if (type != SQLITE_TEXT) return std::unexpected(wrong_type(stmt_, column, type));
  auto text = column_text(column);
  // NULL was already refused by the type test, so an empty result here means invalid UTF-8.
  if (!text) {
    return std::unexpected(fmt::format("Invalid UTF-8 text at index: {}, name: {}", column, column_name(stmt_, column)));
  }
  return std::move(*text);
}

std::expected<std::optional<std::string>, std::string> Statement::read_optional_text(int column) const {
  // NULL is a success holding an empty optional; column_text alone would not tell it from invalid
  // UTF-8.
  if (column_is_null(column)) return std::optional<std::string>{};
  auto text = read_text(column);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

std::expected<std::int64_t, std::string> Statement::read_int64(int column) const {
  const int type = sqlite3_column_type(stmt_, column);
  if (type != SQLITE_INTEGER) return std::unexpected(wrong_type(stmt_, column, type));
  return column_int64(column);
}

std::expected<double, std::string> Statement::read_real_or_integer(int column) const {
  const int type = sqlite3_column_type(stmt_, column);
  // Integers beyond 2^53 may round: 9007199254740993 becomes 9007199254740992.
  if (type == SQLITE_INTEGER) return static_cast<double>(column_int64(column));
  if (type != SQLITE_FLOAT) return std::unexpected(wrong_type(stmt_, column, type));
  return column_double(column);
}

std::optional<std::string> exec_batch(sqlite3* connection, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(connection, sql, nullptr, nullptr, &message) == SQLITE_OK) return std::nullopt;
  // The text is copied before the library's buffer is freed.
  std::string text = message ? message : sqlite3_errmsg(connection);
  sqlite3_free(message);
  return text;
}

}  // namespace corvane::db
