// The audit ledger: chain links and digest, tampering found by the walk, serialised appends,
// a clock that steps back, unreadable rows, and the export file with its safe replacement.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/audit/audit.h"
#include "core/db/db.h"
#include "core/db/sqlite_statement.h"
#include "core/records/core_records.h"
#include "test_support.h"

using corvane::audit::AuditEvent;
using corvane::audit::kChainStart;
using corvane::db::Database;
using corvane::db::Statement;
namespace audit = corvane::audit;
namespace util = corvane::util;

namespace {

// A helper that returns a value cannot use ASSERT, whose failure path is a bare return, so a
// failed open is recorded with EXPECT and its message.
Database memory_db() {
  auto db = corvane::db::open_in_memory();
  EXPECT_TRUE(db) << db.error().message();
  return std::move(*db);
}

// Runs raw SQL behind the ledger's back: no hash is recomputed and no link adjusted, which is what
// lets the tests play the part of tampering. The batch call answers an error text on failure and
// nothing on success.
void exec(const Database& db, const std::string& sql) {
  db.with_connection([&](sqlite3* connection) {
    auto failure = corvane::db::exec_batch(connection, sql.c_str());
    EXPECT_FALSE(failure) << sql << ": " << failure.value_or("");
  });
}

// Collects the first column of each row in the order the query gives. Text that cannot be read
// becomes "<unreadable>", so the row still shows up in the comparison instead of vanishing.
std::vector<std::string> column_values(const Database& db, const std::string& sql) {
  return db.with_connection([&](sqlite3* connection) {
    Statement statement;
    EXPECT_EQ(statement.prepare(connection, sql), SQLITE_OK) << sqlite3_errmsg(connection);
    std::vector<std::string> out;
    while (statement.step() == SQLITE_ROW) out.push_back(statement.column_text(0).value_or("<unreadable>"));
    return out;
  });
}

// Appends with a fixed operator and outcome, so tests vary just the action, resource and payload.
// A failed append is recorded and answers the nil id, which lets the calling test run on.
util::Uuid append(const Database& db, const std::string& action, const std::string& resource = "R",
                  const std::string& payload = "{}") {
  auto id = audit::record_audit_event(db, "OPERATOR", action, resource, "SUCCESS", payload);
  EXPECT_TRUE(id) << id.error().message();
  return id.value_or(util::Uuid::nil());
}

// The walk has two ways to disappoint: an error when a row cannot be read, and false when the
// chain does not hold. The error is recorded as a test failure here, so EXPECT_FALSE(verify(db))
// cannot pass quietly because of a read problem.
bool verify(const Database& db) {
  auto intact = audit::verify_audit_chain(db);
  EXPECT_TRUE(intact) << intact.error().message();
  return intact.value_or(false);
}

using qrv_test::read_file;

// Directory iteration has no defined order, so a caller expecting more than one name has to sort
// the result first.
std::vector<std::string> folder_entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

// Meant for literals in the tests: value() throws on text that does not parse.
util::Timestamp at(std::string_view text) { return util::parse_rfc3339(text).value(); }

}  // namespace

// The six fields are, in order, the previous hash, operator, action, resource, outcome and
// payload. They are joined with no separator and no length, so the digest depends on the joined
// characters alone and not on where one field ends.
TEST(AuditDigest, IsSha256OfTheBareConcatenation) {
  // SHA-256("abc"), however the three letters are spread over the six fields.
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  EXPECT_EQ(audit::audit_payload_hash("abc", "", "", "", "", ""), abc);
  EXPECT_EQ(audit::audit_payload_hash("a", "b", "c", "", "", ""), abc);
  EXPECT_EQ(audit::audit_payload_hash("", "", "", "", "ab", "c"), abc);
  // SHA-256 of nothing.
  EXPECT_EQ(audit::audit_payload_hash("", "", "", "", "", ""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // 64 characters is the length of a SHA-256 digest in hex, so the first event's prev_hash has the
  // same shape as later ones.
  EXPECT_EQ(kChainStart.size(), 64u);
}

// Each append takes the payload_hash of the newest event as its own prev_hash and hashes it
// together with its fields; the very first takes kChainStart instead. The test recomputes the
// first digest by hand and then follows the link from the second event back to it.
TEST(AuditLedger, AppendsLinkEachEventToTheNewest) {
  const auto db = memory_db();
  EXPECT_TRUE(verify(db));  // empty ledger

  const auto first_id = append(db, "FIRST", "/a", "");
  auto one = audit::get_audit_events(db, 50);
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].id, first_id);
  EXPECT_EQ((*one)[0].prev_hash, kChainStart);
  EXPECT_EQ((*one)[0].payload_json, "");
  EXPECT_EQ((*one)[0].payload_hash, audit::audit_payload_hash(kChainStart, "OPERATOR", "FIRST", "/a", "SUCCESS", ""));
  EXPECT_TRUE(verify(db));

  // The payload is opaque text to the ledger: it is hashed and stored as given, so a string that
  // is not JSON must be accepted and read back unchanged.
  const auto second_id = append(db, "SECOND", "/b", "not json {");
  auto two = audit::get_audit_events(db, 50);
  ASSERT_TRUE(two);
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[0].id, second_id);  // newest first
  EXPECT_EQ((*two)[0].prev_hash, (*two)[1].payload_hash);
  EXPECT_EQ((*two)[0].payload_json, "not json {");
  EXPECT_TRUE(verify(db));

  // Characters moved from one hashed field into the next leave the digest as it was.
  EXPECT_EQ(audit::audit_payload_hash(kChainStart, "OPERATOR", "FIRST", "/a", "SUCCESS", ""),
            audit::audit_payload_hash(kChainStart, "OPERATOR", "FIR", "ST/a", "SUCCESS", ""));
}

// The walk recomputes each digest and compares each prev_hash with the hash before it. Editing a
// hashed field breaks the digest. Removing B leaves C pointing at a hash that no longer precedes
// it, and removing A leaves B where kChainStart is expected. Dating B to 2999 sorts it behind C,
// so C follows A while still naming B's hash. The upper() cases show that hashes are compared by
// exact characters, not as hex values.
TEST(AuditLedger, EveryEditOfAHashedFieldOrALinkIsFound) {
  struct Case {
    const char* name;
    const char* sql;  // applied to the middle one of three events
  };
  const Case cases[] = {
      {"operator", "UPDATE audit_events SET operator = 'SYSTEM' WHERE action = 'B'"},
      {"action", "UPDATE audit_events SET action = 'BB' WHERE action = 'B'"},
      {"resource_id", "UPDATE audit_events SET resource_id = 'other' WHERE action = 'B'"},
      {"outcome", "UPDATE audit_events SET outcome = 'FAILED' WHERE action = 'B'"},
      {"payload_json", "UPDATE audit_events SET payload_json = '{\"x\":2}' WHERE action = 'B'"},
      {"payload_hash", "UPDATE audit_events SET payload_hash = upper(payload_hash) WHERE action = 'B'"},
      {"prev_hash", "UPDATE audit_events SET prev_hash = upper(prev_hash) WHERE action = 'B'"},
      {"middle row removed", "DELETE FROM audit_events WHERE action = 'B'"},
      {"oldest row removed", "DELETE FROM audit_events WHERE action = 'A'"},
      {"moved last by its timestamp", "UPDATE audit_events SET timestamp = '2999-01-01T00:00:00+00:00' WHERE action = 'B'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto db = memory_db();
    append(db, "A", "r", "{\"x\":1}");
    append(db, "B", "r", "{\"x\":1}");
    append(db, "C", "r", "{\"x\":1}");
    // Proves the ledger was intact before the edit, so the false below can be blamed on the edit
    // alone.
    ASSERT_TRUE(verify(db));
    exec(db, c.sql);
    EXPECT_FALSE(verify(db));
  }
}

// The counterpart of the test above, pinning what the chain does not cover. Nothing refers to the
// newest event, so cutting events off that end leaves a shorter chain that still holds, down to an
// empty one. The id and the timestamp are not part of the digest; the timestamp matters only
// through the order it gives, and a trailing space does not move the row.
TEST(AuditLedger, ChangesOutsideTheDigestOrAtTheNewestEndVerify) {
  struct Case {
    const char* name;
    const char* sql;
  };
  const Case cases[] = {
      {"newest row removed", "DELETE FROM audit_events WHERE action = 'C'"},
      {"two newest rows removed", "DELETE FROM audit_events WHERE action IN ('B', 'C')"},
      {"id changed", "UPDATE audit_events SET id = 'not-a-uuid' WHERE action = 'B'"},
      {"timestamp changed in place", "UPDATE audit_events SET timestamp = timestamp || ' ' WHERE action = 'B'"},
      {"every row removed", "DELETE FROM audit_events"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto db = memory_db();
    append(db, "A");
    append(db, "B");
    append(db, "C");
    exec(db, c.sql);
    EXPECT_TRUE(verify(db));
  }
}

TEST(AuditLedger, TamperingWithTheFileBetweenOpensIsFound) {
  qrv_test::TempDir dir;
  const auto path = dir / "ledger.db";
  {
    // The inner scope closes this database before the raw connection below opens the same file.
    auto db = corvane::db::open_database_file(path);
    ASSERT_TRUE(db) << db.error().message();
    append(*db, "A", "r", "{\"n\":1}");
    append(*db, "B", "r", "{\"n\":2}");
    append(*db, "C", "r", "{\"n\":3}");
    ASSERT_TRUE(verify(*db));
  }
  {
    // Goes through SQLite directly, with none of the ledger's code involved, as another program
    // editing the file would.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(raw, "UPDATE audit_events SET payload_json = '{\"n\":20}' WHERE action = 'B'", nullptr,
                           nullptr, &message),
              SQLITE_OK)
        << (message ? message : "");
    sqlite3_free(message);
    // An UPDATE that matches no row also returns SQLITE_OK, so the count is what proves that the
    // edit took place.
    EXPECT_EQ(sqlite3_changes(raw), 1);
    sqlite3_close(raw);
  }
  auto reopened = corvane::db::open_database_file(path);
  ASSERT_TRUE(reopened) << reopened.error().message();
  EXPECT_FALSE(verify(*reopened));
  // A negative limit means no limit. Reading does not check the chain, so the altered ledger is
  // still listed in full.
  auto events = audit::get_audit_events(*reopened, -1);
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 3u);
  // With three events listed newest first, index 1 is B.
  EXPECT_EQ((*events)[1].payload_json, "{\"n\":20}");  // read back exactly as stored
}

// Reading the newest hash and inserting the next event must act as one step. If two threads read
// the same newest hash, both events would name the same predecessor and the chain would fork. Here
// 8 threads share one Database and append 200 events each, 1600 in all.
TEST(AuditLedger, ConcurrentAppendsFormOneChain) {
  qrv_test::TempDir dir;
  auto db = corvane::db::open_database_file(dir / "ledger.db");
  ASSERT_TRUE(db) << db.error().message();
  constexpr int kThreads = 8;
  constexpr int kPerThread = 200;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes it while the threads run;
    // the database and the failure counter are shared by reference.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        auto id = audit::record_audit_event(*db, "SYSTEM", "T" + std::to_string(t), std::to_string(i), "SUCCESS", "");
        if (!id) failures++;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);

  auto events = audit::get_audit_events(*db, -1);
  ASSERT_TRUE(events);
  EXPECT_EQ(events->size(), static_cast<std::size_t>(kThreads * kPerThread));
  EXPECT_TRUE(verify(*db));
  // Sets drop duplicates, so a single fork among the 1600 events would leave 1599 predecessors.
  std::set<std::string> predecessors;
  std::set<std::string> stamps;
  for (const auto& event : *events) {
    predecessors.insert(event.prev_hash);
    stamps.insert(util::format_stored_timestamp(event.timestamp));
  }
  EXPECT_EQ(predecessors.size(), events->size());  // no fork: no two events share a predecessor
  EXPECT_EQ(stamps.size(), events->size());        // stored times never repeat
}

TEST(AuditLedger, AppendsFromTwoProcessesFormOneChain) {
  // Two programs on one data folder (two windows, or the program and qrv-call): the
  // in-process mutex orders nothing between them.
  qrv_test::TempDir dir;
  const auto path = dir / "qrv_core.db";
  // Creates the file before the two processes start, so they compete over appends and not over
  // setting up the database. The temporary handle is closed again at the end of this statement.
  ASSERT_TRUE(corvane::db::open_database_file(path));
  constexpr int kPerProcess = 200;
  // Each process opens its own handle on the file. Its exit code tells the outcome: 0 when all
  // appends succeeded, 1 when one failed, with the cause on stderr, and 2 when the file did not
  // open.
  const auto codes = qrv_test::run_in_processes(2, [&](int index) {
    auto db = corvane::db::open_database_file(path);
    if (!db) return 2;
    for (int i = 0; i < kPerProcess; ++i) {
      auto id = audit::record_audit_event(*db, "SYSTEM", "P" + std::to_string(index), std::to_string(i), "SUCCESS",
                                          "");
      if (!id) {
        std::fprintf(stderr, "append failed: %s\n", id.error().message().c_str());
        return 1;
      }
    }
    return 0;
  });
  EXPECT_EQ(codes, (std::vector<int>{0, 0}));

  auto db = corvane::db::open_database_file(path);
  ASSERT_TRUE(db);
  auto events = audit::get_audit_events(*db, -1);
  ASSERT_TRUE(events);
  // Two processes with 200 appends each make 400 events; a lost append would show here even if the
  // remaining chain held.
  EXPECT_EQ(events->size(), 2u * kPerProcess);
  EXPECT_TRUE(verify(*db));
  std::set<std::string> predecessors;
  for (const auto& event : *events) predecessors.insert(event.prev_hash);
  EXPECT_EQ(predecessors.size(), events->size()) << "two events took the same predecessor";
}

// An event whose clock reading is not later than the newest stored time is stored one nanosecond
// after that time. Noon minus one hour becomes noon plus 1 ns, and noon minus two hours becomes
// noon plus 2 ns. The last event, 250 ms past noon, is already later and keeps its own time.
// Without this the walk, which follows the stored times, would visit the events in a different
// order from their links.
TEST(AuditLedger, ClockSteppingBackStillSortsAfterTheNewest) {
  const auto db = memory_db();
  const auto noon = at("2025-03-01T12:00:00Z");
  ASSERT_TRUE(audit::record_audit_event_at(db, noon, "OPERATOR", "FIRST", "r", "SUCCESS", ""));
  ASSERT_TRUE(audit::record_audit_event_at(db, noon - std::chrono::hours(1), "OPERATOR", "EARLIER", "r", "SUCCESS", ""));
  ASSERT_TRUE(audit::record_audit_event_at(db, noon - std::chrono::hours(2), "OPERATOR", "EARLIER_STILL", "r",
                                           "SUCCESS", ""));
  ASSERT_TRUE(audit::record_audit_event_at(db, noon + std::chrono::milliseconds(250), "OPERATOR", "LATER", "r",
                                           "SUCCESS", ""));

  // Ordering by rowid shows the rows as they were inserted. The times have fractions of different
  // lengths but still sort correctly as text, because "+" comes before "." in ASCII:
  // "12:00:00+00:00" precedes "12:00:00.000000001+00:00".
  EXPECT_EQ(column_values(db, "SELECT timestamp FROM audit_events ORDER BY rowid"),
            (std::vector<std::string>{"2025-03-01T12:00:00+00:00", "2025-03-01T12:00:00.000000001+00:00",
                                      "2025-03-01T12:00:00.000000002+00:00", "2025-03-01T12:00:00.250+00:00"}));
  auto events = audit::get_audit_events(db, -1);
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 4u);
  EXPECT_EQ((*events)[0].action, "LATER");
  EXPECT_EQ((*events)[1].action, "EARLIER_STILL");
  EXPECT_EQ((*events)[2].action, "EARLIER");
  EXPECT_EQ((*events)[3].action, "FIRST");
  EXPECT_TRUE(verify(db));
}

TEST(AuditLedger, EqualStoredTimesAreOrderedByInsertion) {
  // Rows written by an earlier version may share a time; the walk must still follow the chain.
  const auto db = memory_db();
  append(db, "A");
  append(db, "B");
  append(db, "C");
  // Gives all three events the same time, which leaves the insertion order as the one thing that
  // can tell them apart. The hashes are untouched because the time is not hashed.
  exec(db, "UPDATE audit_events SET timestamp = '2025-01-01T00:00:00+00:00'");
  EXPECT_TRUE(verify(db));
  // The new event has to link to C, the last inserted of the three equal ones; picking A or B as
  // the newest would fork the chain.
  const auto newest = append(db, "D");
  auto events = audit::get_audit_events(db, 2);
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 2u);
  EXPECT_EQ((*events)[0].id, newest);
  EXPECT_EQ((*events)[1].action, "C");
  EXPECT_EQ((*events)[0].prev_hash, (*events)[1].payload_hash);
  EXPECT_TRUE(verify(db));
}

// First the limits: 0 lists nothing, a limit above the number of events lists what there is, and
// -1 lists all. Then the lenient fields: an id or timestamp that does not parse must not hide the
// event, so the id is read as nil and the time as the moment of reading.
TEST(AuditLedger, ReadingLimitsAndLenientFields) {
  const auto db = memory_db();
  for (const char* action : {"A", "B", "C"}) append(db, action);

  struct Case {
    std::int64_t limit;
    std::vector<std::string> actions;
  };
  const Case cases[] = {{0, {}}, {1, {"C"}}, {2, {"C", "B"}}, {50, {"C", "B", "A"}}, {-1, {"C", "B", "A"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    auto events = audit::get_audit_events(db, c.limit);
    ASSERT_TRUE(events);
    std::vector<std::string> actions;
    for (const auto& e : *events) actions.push_back(e.action);
    EXPECT_EQ(actions, c.actions);
  }

  exec(db, "UPDATE audit_events SET id = 'nope', timestamp = 'yesterday' WHERE action = 'B'");
  // The substituted time is taken from the clock during the call, so it can only be checked as
  // lying between a reading before and one after.
  const auto before = util::now_utc();
  auto events = audit::get_audit_events(db, -1);
  const auto after = util::now_utc();
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 3u);
  const auto& b = events->front();  // 'yesterday' sorts after the digits of a year
  EXPECT_EQ(b.action, "B");
  EXPECT_TRUE(b.id.is_nil());
  EXPECT_GE(b.timestamp, before);
  EXPECT_LE(b.timestamp, after);
}

// Listing and verifying treat a damaged row differently. The list skips it and returns the others,
// so the ledger stays viewable. The walk cannot vouch for a chain with a row it cannot read, so it
// answers an error naming the column instead of true or false. Index 6 counts from zero, with id
// as 0 and payload_json as the seventh column.
TEST(AuditLedger, RowsThatAreNotTextAreLeftOutAndFailTheWalk) {
  struct Case {
    const char* name;
    const char* value_sql;  // the payload_json of the broken middle row
    const char* error;
  };
  const Case cases[] = {
      {"null", "NULL", "Database error: Invalid column type Null at index: 6, name: payload_json"},
      {"not UTF-8", "CAST(X'FF' AS TEXT)", "Database error: Invalid UTF-8 text at index: 6, name: payload_json"},
      {"blob", "X'00FF'", "Database error: Invalid column type Blob at index: 6, name: payload_json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto db = memory_db();
    // The schema forbids nulls; a damaged or foreign file need not, so drop the constraint here.
    exec(db,
         "DROP TABLE audit_events; CREATE TABLE audit_events (id TEXT PRIMARY KEY, timestamp TEXT, operator TEXT,"
         " action TEXT, resource_id TEXT, outcome TEXT, payload_json TEXT, payload_hash TEXT, prev_hash TEXT)");
    append(db, "A");
    append(db, "B");
    append(db, "C");
    // The value is spliced in as an SQL expression, not as quoted text, so SQLite evaluates it.
    // CAST(X'FF' AS TEXT) yields a value typed as text that holds a byte UTF-8 does not allow,
    // while X'00FF' stays a blob.
    exec(db, std::string("UPDATE audit_events SET payload_json = ") + c.value_sql + " WHERE action = 'B'");

    auto events = audit::get_audit_events(db, -1);
    ASSERT_TRUE(events);
    // B is missing from the middle, yet its neighbours keep their order.
    ASSERT_EQ(events->size(), 2u);
    EXPECT_EQ((*events)[0].action, "C");
    EXPECT_EQ((*events)[1].action, "A");

    auto intact = audit::verify_audit_chain(db);
    ASSERT_FALSE(intact);
    EXPECT_EQ(intact.error().message(), c.error);

    // Appends still link to the newest readable hash.
    EXPECT_TRUE(audit::record_audit_event(db, "OPERATOR", "D", "r", "SUCCESS", ""));
  }
}

// When the newest hash cannot be read, there is nothing to link to. Falling back to kChainStart
// would start a second chain inside the ledger, so the append is refused and the row count stays
// at one.
TEST(AuditLedger, UnreadableNewestHashStopsTheAppend) {
  const auto db = memory_db();
  append(db, "A");
  exec(db, "UPDATE audit_events SET payload_hash = CAST(X'FF' AS TEXT)");
  auto id = audit::record_audit_event(db, "OPERATOR", "B", "r", "SUCCESS", "");
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().message(),
            "Database error: Failed to fetch latest audit hash: Invalid UTF-8 text at index: 0, name: payload_hash");
  EXPECT_EQ(column_values(db, "SELECT COUNT(*) FROM audit_events"), std::vector<std::string>{"1"});
}

// The trigger makes SQLite reject the insert after the ledger has prepared the event. The caller
// must get the database's own reason, "refused", behind the ledger's prefix, and no row may
// remain.
TEST(AuditLedger, FailedInsertStoresNothing) {
  const auto db = memory_db();
  exec(db, "CREATE TRIGGER refuse BEFORE INSERT ON audit_events BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto id = audit::record_audit_event(db, "OPERATOR", "A", "r", "SUCCESS", "");
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().message(), "Database error: Failed to record audit event: refused");
  EXPECT_EQ(column_values(db, "SELECT COUNT(*) FROM audit_events"), std::vector<std::string>{"0"});
}

// Pins the compact form: the member order, no spaces, and the key "operator" for the field
// operator_name. The payload is written as an escaped string even when it holds JSON, because it
// is hashed as text and must come back character for character.
TEST(AuditRecords, JsonFormWritesEveryMemberAsAString) {
  AuditEvent event;
  event.id = util::Uuid::parse("6f1c2d3e-4a5b-4c6d-8e9f-0a1b2c3d4e5f").value();
  // Fractions are written in groups of three digits, so .25 becomes .250. This form ends in "Z",
  // whereas the stored column uses "+00:00".
  event.timestamp = at("2025-03-01T09:15:00.25Z");
  event.operator_name = "SYSTEM";
  event.action = "JOB_STATUS_TRANSITION";
  // Covers three kinds of character: the line break must be escaped, while "/" and the non-ASCII
  // letter pass through as they are.
  event.resource_id = "a\nb/é";
  event.outcome = "SUCCESS";
  event.payload_json = "{\"status\":\"Cancelled\"}";
  event.payload_hash = std::string(64, 'a');
  event.prev_hash = std::string(kChainStart);
  const std::string expected =
      "{\"id\":\"6f1c2d3e-4a5b-4c6d-8e9f-0a1b2c3d4e5f\",\"timestamp\":\"2025-03-01T09:15:00.250Z\","
      "\"operator\":\"SYSTEM\",\"action\":\"JOB_STATUS_TRANSITION\",\"resource_id\":\"a\\nb/é\","
      "\"outcome\":\"SUCCESS\",\"payload_json\":\"{\\\"status\\\":\\\"Cancelled\\\"}\",\"payload_hash\":\"" +
      std::string(64, 'a') + "\",\"prev_hash\":\"" + std::string(kChainStart) + "\"}";
  EXPECT_EQ(corvane::records::json_text(event), expected);
  const std::vector<AuditEvent> two{event, event};
  EXPECT_EQ(corvane::records::json_text(two), "[" + expected + "," + expected + "]");
  EXPECT_EQ(corvane::records::json_text(std::vector<AuditEvent>{}), "[]");
}

// The indented form used for reading by people: two spaces per level, one member per line, and no
// line break after the closing bracket. An empty list stays "[]" on one line even with indentation
// on.
TEST(AuditExport, TextFormat) {
  EXPECT_EQ(corvane::records::json_text(std::vector<AuditEvent>{}, {.indented = true}), "[]");

  AuditEvent first;
  first.id = util::Uuid::parse("00000000-0000-4000-8000-000000000001").value();
  first.timestamp = at("2025-03-01T09:15:00Z");
  first.operator_name = "OPERATOR";
  first.action = "AUDIT_EXPORT";
  first.resource_id = "/tmp/ünï\tcode\x1f";
  first.outcome = "SUCCESS";
  first.payload_json = "Exported 0 audit records to JSON format.";
  first.payload_hash = "h1";
  first.prev_hash = "p1";
  // Starts as a copy, so the two events differ just in the four members set below.
  AuditEvent second = first;
  second.id = util::Uuid::parse("00000000-0000-4000-8000-000000000002").value();
  second.timestamp = at("2025-03-01T09:15:00.000001Z");
  second.resource_id = "C:\\x\r\n\"q\"";
  second.payload_json = "{\"a\":[1,2]}";

  // The later event is put first on purpose: the writer keeps the order it is handed and does not
  // sort.
  const std::vector<AuditEvent> events{second, first};
  EXPECT_EQ(corvane::records::json_text(events, {.indented = true}),
            "[\n"
            "  {\n"
            "    \"id\": \"00000000-0000-4000-8000-000000000002\",\n"
            "    \"timestamp\": \"2025-03-01T09:15:00.000001Z\",\n"
            "    \"operator\": \"OPERATOR\",\n"
            "    \"action\": \"AUDIT_EXPORT\",\n"
            "    \"resource_id\": \"C:\\\\x\\r\\n\\\"q\\\"\",\n"
            "    \"outcome\": \"SUCCESS\",\n"
            "    \"payload_json\": \"{\\\"a\\\":[1,2]}\",\n"
            "    \"payload_hash\": \"h1\",\n"
            "    \"prev_hash\": \"p1\"\n"
            "  },\n"
            "  {\n"
            "    \"id\": \"00000000-0000-4000-8000-000000000001\",\n"
            "    \"timestamp\": \"2025-03-01T09:15:00Z\",\n"
            "    \"operator\": \"OPERATOR\",\n"
            "    \"action\": \"AUDIT_EXPORT\",\n"
            "    \"resource_id\": \"/tmp/ünï\\tcode\\u001f\",\n"
            "    \"outcome\": \"SUCCESS\",\n"
            "    \"payload_json\": \"Exported 0 audit records to JSON format.\",\n"
            "    \"payload_hash\": \"h1\",\n"
            "    \"prev_hash\": \"p1\"\n"
            "  }\n"
            "]");
}

// The export is capped at 10000 events and keeps the newest. Of the 10050 numbered 0 to 10049, the
// oldest fifty (0 to 49) are left out, so the file runs from 10049 down to 50.
TEST(AuditExport, WritesTheNewestTenThousand) {
  const auto db = memory_db();
  for (int i = 0; i < 10050; ++i) {
    ASSERT_TRUE(audit::record_audit_event(db, "SYSTEM", "E", std::to_string(i), "SUCCESS", ""));
  }
  qrv_test::TempDir dir;
  auto written = audit::export_audit_log(db, dir / "ledger.json");
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(*written, 10000u);
  const auto parsed = nlohmann::json::parse(read_file(dir / "ledger.json"));
  ASSERT_EQ(parsed.size(), 10000u);
  EXPECT_EQ(parsed.front()["resource_id"], "10049");
  EXPECT_EQ(parsed.back()["resource_id"], "50");
  // The target must be alone in the folder, which shows that no temporary file was left behind
  // after a successful export.
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"ledger.json"});
}

// The old content is much longer than the new "[]", so a leftover tail would show if the file were
// overwritten without being cut. Mode 0640 must be carried over to the new content, or an export
// could change who may read the file.
TEST(AuditExport, ReplacesAnExistingFileKeepingItsMode) {
  const auto db = memory_db();
  qrv_test::TempDir dir;
  const auto target = dir / "out.json";
  qrv_test::write_file(target, "old content that is longer than the new one ........................");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  auto written = audit::export_audit_log(db, target);
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(*written, 0u);
  EXPECT_EQ(read_file(target), "[]");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // The mask drops the file-type bits that st_mode also carries and keeps the permission, set-id
  // and sticky bits.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"out.json"});
}

// A rename onto the link's own path would replace the link with a plain file and leave the real
// file stale. The export therefore has to resolve the link first, and both halves are checked: the
// link is still a link, and the file behind it has the new content.
TEST(AuditExport, WritesThroughALinkToAnExistingFile) {
  const auto db = memory_db();
  qrv_test::TempDir dir;
  std::filesystem::create_directory(dir / "real");
  qrv_test::write_file(dir / "real" / "out.json", "old");
  std::filesystem::create_symlink(dir / "real" / "out.json", dir / "link.json");
  ASSERT_TRUE(audit::export_audit_log(db, dir / "link.json"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.json"));
  EXPECT_EQ(read_file(dir / "real" / "out.json"), "[]");
  EXPECT_EQ(folder_entries(dir / "real"), std::vector<std::string>{"out.json"});
}

TEST(AuditExport, FailuresLeaveTheOldFileAndNoTemporaryFile) {
  const auto db = memory_db();
  // A resource of 4096 characters makes the export larger than the 1024-byte limit set further
  // down, so that write is certain to hit it.
  append(db, "A", std::string(4096, 'r'));
  qrv_test::TempDir dir;

  // A folder that does not exist is not created.
  auto missing = audit::export_audit_log(db, dir / "absent" / "out.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), corvane::CoreError::Kind::Io);
  EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(dir / "absent"));

  // The rename cannot put a file over a folder.
  std::filesystem::create_directory(dir / "taken");
  // A file inside makes the folder non-empty and gives the test something whose survival it can
  // check.
  qrv_test::write_file(dir / "taken" / "inside", "keep");
  auto over_folder = audit::export_audit_log(db, dir / "taken");
  ASSERT_FALSE(over_folder);
  EXPECT_EQ(over_folder.error().text(), "Is a directory (os error 21)");
  EXPECT_EQ(read_file(dir / "taken" / "inside"), "keep");

  // A write that fails part-way (file size limit) keeps the earlier export whole.
  const auto target = dir / "out.json";
  qrv_test::write_file(target, "earlier export");
  // The limit applies to the whole test process, so the old values are kept to be put back. Only
  // the soft limit is lowered: an unprivileged process may raise that again up to the hard limit,
  // but could not undo a lowered hard limit.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process when a write passes the limit. With the signal ignored,
  // the write fails with EFBIG instead, and the export gets the chance to clean up and report it.
  auto* previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto too_big = audit::export_audit_log(db, target);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  // Limit and handler are restored before the first assertion, because a failing ASSERT returns at
  // once and would leave later tests running under the tiny limit.
  std::signal(SIGXFSZ, previous_handler);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().text(), "File too large (os error 27)");
  EXPECT_EQ(read_file(target), "earlier export");

  // One look at the folder covers all three failures: neither the missing folder nor a temporary
  // file may have appeared beside the two entries the test made itself.
  auto names = folder_entries(dir.path());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"out.json", "taken"}));
}
