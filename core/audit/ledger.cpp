/*
 * Appends events to the hash-chained audit_events table, lists them newest first and re-checks the
 * chain. An append runs inside one immediate transaction: it reads the newest row's hash and time,
 * builds the event with that hash as its predecessor, digests it and inserts it. Listing and
 * checking share one column list and one row reader, and both the append and the check use the
 * same digest function, so the two sides agree on what is hashed. The table is the only state kept
 * between calls. Functions taking a raw connection rely on the caller holding the database mutex.
 */
#include <array>
#include <optional>

#include <fmt/format.h>
#include <sodium.h>

#include "core/audit/audit.h"
#include "core/db/db.h"
#include "core/db/sqlite_statement.h"
#include "core/util/text.h"
#include "core/vaults/sodium_init.h"

namespace corvane::audit {

// Written out as a literal because the first row stores it in prev_hash and the chain walk starts
// by comparing against it; a different text would make existing ledgers fail at their first row.
const std::string_view kChainStart = "0000000000000000000000000000000000000000000000000000000000000000";

namespace {

// The order is a contract: to_event and verify_audit_chain address the columns by position, so 2
// to 6 are the hashed fields, 7 is payload_hash and 8 is prev_hash.
constexpr std::string_view kColumns =
    "id, timestamp, operator, action, resource_id, outcome, payload_json, payload_hash, prev_hash";

// The nine columns of the current row as text, or why the first unreadable one failed.
struct RowTexts {
  std::array<std::string, 9> columns;
};
// Stops at the first column that cannot be read as text and returns its error. The callers differ
// in what they do with it: the listing drops the row, the chain walk fails.
std::expected<RowTexts, std::string> read_row(const db::Statement& statement) {
  RowTexts row;
  for (int i = 0; i < 9; ++i) {
    auto text = statement.read_text(i);
    if (!text) return std::unexpected(std::move(text.error()));
    row.columns[static_cast<std::size_t>(i)] = std::move(*text);
  }
  return row;
}

// Consumes the row, moving its strings into the event. An id that does not parse becomes the nil
// UUID, so the event is still listed.
AuditEvent to_event(RowTexts&& row) {
  auto& c = row.columns;
  AuditEvent event;
  event.id = util::Uuid::parse(c[0]).value_or(util::Uuid::nil());
  event.timestamp = util::parse_rfc3339(c[1]).value_or(util::now_utc());
  event.operator_name = std::move(c[2]);
  event.action = std::move(c[3]);
  event.resource_id = std::move(c[4]);
  event.outcome = std::move(c[5]);
  event.payload_json = std::move(c[6]);
  event.payload_hash = std::move(c[7]);
  event.prev_hash = std::move(c[8]);
  return event;
}

// Copies the message at once, since SQLite may overwrite its text on the next call on this
// connection. Call it before anything else touches the connection.
std::string connection_error(sqlite3* connection) { return sqlite3_errmsg(connection); }

}  // namespace

std::string audit_payload_hash(std::string_view prev_hash, std::string_view operator_name, std::string_view action,
                               std::string_view resource_id, std::string_view outcome,
                               std::string_view payload_json) {
  // libsodium's SHA-256 (the same digest as any other): OpenSSL's first digest loads its
  // configuration and providers, a few milliseconds of every command that records an event.
  vaults::ensure_sodium();
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  // The order of the parts is part of the stored format: swapping two of them would make every
  // digest already in the ledger that depends on that order mismatch. Each part is passed with its
  // length, so an empty one adds nothing and embedded NUL bytes are hashed too.
  for (const auto part : {prev_hash, operator_name, action, resource_id, outcome, payload_json}) {
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(part.data()), part.size());
  }
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256_final(&state, digest.data());
  return util::hex_lower(digest.data(), digest.size());
}

CoreResult<LatestAudit> latest_audit_hash(sqlite3* connection) {
  const auto fail = [&](std::string text) {
    return std::unexpected(CoreError::Database("Failed to fetch latest audit hash: " + text));
  };
  db::Statement statement;
  if (statement.prepare(connection,
                        "SELECT payload_hash, timestamp FROM audit_events ORDER BY timestamp DESC, rowid DESC LIMIT 1") !=
      SQLITE_OK) {
    return fail(connection_error(connection));
  }
  const int rc = statement.step();
  // No row means an empty table, which is not an error: the first event links to the chain start,
  // and the empty time text tells the append to keep the clock as given.
  if (rc == SQLITE_DONE) return LatestAudit{std::string(kChainStart), ""};
  if (rc != SQLITE_ROW) return fail(connection_error(connection));
  auto hash = statement.read_text(0);
  if (!hash) return fail(std::move(hash.error()));
  // The stored time only moves the next one forward; an unreadable one is treated as absent.
  return LatestAudit{std::move(*hash), statement.read_text(1).value_or("")};
}

CoreResult<void> insert_audit_event(sqlite3* connection, const AuditEvent& event) {
  const auto fail = [&] {
    return std::unexpected(CoreError::Database("Failed to record audit event: " + connection_error(connection)));
  };
  db::Statement statement;
  if (statement.prepare(connection,
                        "INSERT INTO audit_events (id, timestamp, operator, action, resource_id, outcome, "
                        "payload_json, payload_hash, prev_hash) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)") !=
      SQLITE_OK) {
    return fail();
  }
  statement.bind_text(1, event.id.to_string());
  // The queries order by this stored text, so the format must sort the same way as the times it
  // stands for.
  statement.bind_text(2, util::format_stored_timestamp(event.timestamp));
  statement.bind_text(3, event.operator_name);
  statement.bind_text(4, event.action);
  statement.bind_text(5, event.resource_id);
  statement.bind_text(6, event.outcome);
  statement.bind_text(7, event.payload_json);
  statement.bind_text(8, event.payload_hash);
  statement.bind_text(9, event.prev_hash);
  if (statement.step() != SQLITE_DONE) return fail();
  return {};
}

CoreResult<util::Uuid> record_audit_event(const db::Database& database, std::string_view operator_name,
                                          std::string_view action, std::string_view resource_id,
                                          std::string_view outcome, std::string_view payload_json) {
  // The clock is read before the write lock is taken. Another writer may store a later time during
  // the wait; append_audit_event then moves this event past it.
  return record_audit_event_at(database, util::now_utc(), operator_name, action, resource_id, outcome,
                               payload_json);
}

CoreResult<util::Uuid> record_audit_event_at(const db::Database& database, util::Timestamp clock,
                                             std::string_view operator_name, std::string_view action,
                                             std::string_view resource_id, std::string_view outcome,
                                             std::string_view payload_json) {
  // The newest-hash read and the insert share one write lock, which other programs on the
  // same file respect too: no two events, from any process, take the same predecessor.
  return database.with_immediate_transaction([&](sqlite3* connection) -> CoreResult<util::Uuid> {
    return append_audit_event(connection, clock, operator_name, action, resource_id, outcome, payload_json);
  });
}

CoreResult<util::Uuid> append_audit_event(sqlite3* connection, util::Timestamp clock, std::string_view operator_name,
                                          std::string_view action, std::string_view resource_id,
                                          std::string_view outcome, std::string_view payload_json) {
  {
    auto latest = latest_audit_hash(connection);
    if (!latest) return std::unexpected(std::move(latest.error()));

    AuditEvent event;
    event.id = util::Uuid::generate_v4();
    // Stored times strictly increase, so timestamp order stays append order when the clock steps back.
    event.timestamp = clock;
    if (!latest->stored_timestamp.empty()) {
      // With a newest time ending in .000000005 and a clock at .000000003 or .000000005, the event
      // gets .000000006; a clock at .000000009 is kept.
      if (auto newest = util::parse_rfc3339(latest->stored_timestamp); newest && clock <= *newest) {
        event.timestamp = *newest + std::chrono::nanoseconds(1);
      }
    }
    event.operator_name = operator_name;
    event.action = action;
    event.resource_id = resource_id;
    event.outcome = outcome;
    event.payload_json = payload_json;
    event.prev_hash = std::move(latest->payload_hash);
    // Reads the predecessor from event.prev_hash because latest's copy has just been moved out;
    // the digest must follow that assignment.
    event.payload_hash =
        audit_payload_hash(event.prev_hash, operator_name, action, resource_id, outcome, payload_json);

    if (auto inserted = insert_audit_event(connection, event); !inserted) {
      return std::unexpected(std::move(inserted.error()));
    }
    return event.id;
  }
}

CoreResult<std::vector<AuditEvent>> get_audit_events(const db::Database& database, std::int64_t limit) {
  return database.with_connection([&](sqlite3* connection) -> CoreResult<std::vector<AuditEvent>> {
    db::Statement statement;
    const auto sql = fmt::format("SELECT {} FROM audit_events ORDER BY timestamp DESC, rowid DESC LIMIT ?1",
                                 kColumns);
    if (statement.prepare(connection, sql) != SQLITE_OK) {
      return std::unexpected(CoreError::Database("Failed to prepare query: " + connection_error(connection)));
    }
    // SQLite takes a negative LIMIT as no limit, and 0 yields no rows.
    if (sqlite3_bind_int64(statement.get(), 1, limit) != SQLITE_OK) {
      return std::unexpected(
          CoreError::Database("Failed to query audit events: " + connection_error(connection)));
    }
    std::vector<AuditEvent> events;
    // A failure part-way through returns what was read so far.
    while (statement.step() == SQLITE_ROW) {
      // Skipped rows still count towards the LIMIT: a limit of 10 with one unreadable row among
      // them gives nine events.
      if (auto row = read_row(statement)) events.push_back(to_event(std::move(*row)));
    }
    return events;
  });
}

CoreResult<bool> verify_audit_chain(const db::Database& database) {
  return database.with_connection([&](sqlite3* connection) -> CoreResult<bool> {
    db::Statement statement;
    const auto sql =
        fmt::format("SELECT {} FROM audit_events ORDER BY timestamp ASC, rowid ASC", kColumns);
    if (statement.prepare(connection, sql) != SQLITE_OK) {
      return std::unexpected(CoreError::Database("Failed to prepare query: " + connection_error(connection)));
    }
    std::string expected(kChainStart);
    for (;;) {
      const int rc = statement.step();
      if (rc == SQLITE_DONE) return true;
      if (rc != SQLITE_ROW) return std::unexpected(CoreError::Database(connection_error(connection)));
      auto row = read_row(statement);
      if (!row) return std::unexpected(CoreError::Database(std::move(row.error())));
      const auto& c = row->columns;
      // The link is checked before the digest. A row removed between two others shows here,
      // because its successor still names the removed row's hash; a changed hashed field shows in
      // the recomputed digest below.
      if (c[8] != expected) return false;
      if (audit_payload_hash(c[8], c[2], c[3], c[4], c[5], c[6]) != c[7]) return false;
      // This row's hash becomes what the next row must name: row 1 must carry the chain start, row
      // 2 the payload_hash of row 1, and so on.
      expected = c[7];
    }
  });
}

}  // namespace corvane::audit
