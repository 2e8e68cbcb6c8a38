// The audit ledger: the append-only, hash-chained journal of what the system did. Each event
// is one row of audit_events; its payload_hash is SHA-256 over prev_hash, operator, action,
// resource_id, outcome and payload_json (bare concatenation, lower-case hex), and prev_hash is
// the payload_hash of the event that was newest when it was appended (kChainStart for the
// first). record_audit_event is the one way in.
//
// Stored timestamps strictly increase in append order: an append whose clock reads earlier
// than or equal to the newest stored time stores that time plus one nanosecond instead, so
// timestamp order (which the readers and the chain walk use) always equals append order,
// whatever the system clock does.
//
// Thread contract: every function may be called from any thread. One append runs from the
// newest-hash lookup through the insert in one immediate transaction (the database mutex and
// SQLite's write lock, which spans processes), so appends never interleave, not even those of
// two programs on one file, and no two events take the same predecessor. Readers hold the
// mutex for their whole query.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "core/error/error.h"
#include "core/util/time.h"
#include "core/util/uuid.h"

namespace corvane::db {
class Database;
}

namespace corvane::audit {

struct AuditEvent {
  util::Uuid id;
  util::Timestamp timestamp{};
  std::string operator_name;  // JSON key and column "operator"
  std::string action;
  std::string resource_id;
  std::string outcome;
  std::string payload_json;
  std::string payload_hash;
  std::string prev_hash;

  friend bool operator==(const AuditEvent&, const AuditEvent&) = default;
};

// The newest `limit` events (a negative limit: all of them), newest first; a row with a column
// that is not UTF-8 text is left out. Failures: "Failed to prepare query: {}",
// "Failed to query audit events: {}".
CoreResult<std::vector<AuditEvent>> get_audit_events(const db::Database& database, std::int64_t limit);
// Walks the chain oldest first: false at the first link or digest that does not match, true
// for an intact (or empty) ledger. A row that cannot be read is an error, not a false.
CoreResult<bool> verify_audit_chain(const db::Database& database);

// The outcomes of an event: the call succeeded; it failed after doing part of its work; it
// failed having done none of it, but left a trace worth recording (a destination created or
// truncated).
inline constexpr std::string_view kOutcomeSuccess = "SUCCESS";
inline constexpr std::string_view kOutcomePartial = "PARTIAL";
inline constexpr std::string_view kOutcomeFailed = "FAILED";

// The prev_hash of the first event: a fixed text of 64 characters.
extern const std::string_view kChainStart;

// SHA-256 of the bare concatenation, as 64 lower-case hex digits.
std::string audit_payload_hash(std::string_view prev_hash, std::string_view operator_name,
                               std::string_view action, std::string_view resource_id,
                               std::string_view outcome, std::string_view payload_json);

// Appends one event and returns its id. Failures: "Failed to fetch latest audit hash: {}",
// "Failed to record audit event: {}", and the transaction's own (Database::
// with_immediate_transaction); nothing is stored on failure.
CoreResult<util::Uuid> record_audit_event(const db::Database& database, std::string_view operator_name,
                                          std::string_view action, std::string_view resource_id,
                                          std::string_view outcome, std::string_view payload_json);
// The same with the clock reading given (tests of a clock that steps back).
CoreResult<util::Uuid> record_audit_event_at(const db::Database& database, util::Timestamp clock,
                                             std::string_view operator_name, std::string_view action,
                                             std::string_view resource_id, std::string_view outcome,
                                             std::string_view payload_json);

// On a connection whose mutex the caller holds: the newest event's payload_hash (kChainStart
// for an empty table) and its stored timestamp text ("" for an empty table).
struct LatestAudit {
  std::string payload_hash;
  std::string stored_timestamp;
};
CoreResult<LatestAudit> latest_audit_hash(sqlite3* connection);
// The append of record_audit_event_at on a connection whose mutex the caller holds, inside a
// transaction the caller opened with the write lock taken (Database::with_immediate_
// transaction): a row change and its event then commit together or not at all.
CoreResult<util::Uuid> append_audit_event(sqlite3* connection, util::Timestamp clock, std::string_view operator_name,
                                          std::string_view action, std::string_view resource_id,
                                          std::string_view outcome, std::string_view payload_json);
CoreResult<void> insert_audit_event(sqlite3* connection, const AuditEvent& event);

// Writes the newest 10,000 events to `destination` (taken as given; relative to the working
// folder) through a temporary file in the same folder renamed over the target, so a failed
// write never destroys an earlier export. The file holds the events newest first as
// records::json_text(events, {.indented = true}) ("[]" for none). Returns the number
// written. Failures: the database errors of get_audit_events, or CoreError::Io whose text()
// is the system's text ("No such file or directory (os error 2)"); the command answers that
// text without the "I/O error: " display prefix.
inline constexpr std::int64_t kExportLimit = 10000;
CoreResult<std::size_t> export_audit_log(const db::Database& database, const std::filesystem::path& destination);

}  // namespace corvane::audit
