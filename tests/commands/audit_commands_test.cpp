// The audit commands and vacuum_database through the real name table, dispatcher and audit hook.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/audit/audit.h"
#include "core/db/db.h"
#include "core/db/sqlite_statement.h"
#include "tests/commands/command_fixture.h"
#include "tests/unit/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace audit = corvane::audit;
namespace util = corvane::util;
using corvane::platform::shell::Answer;

using qrv_test::read_file;

// Calls each command by name with JSON arguments, compares the answer text exactly, then reads the
// ledger to see what the call left there. Known rows come from store(), which writes to the
// database without going through a command, so event_count() afterwards shows just what the
// command added. Event order matters throughout: an event carries the hash of the one before it,
// and answers list the newest first.
class AuditCommandsTest : public qrv_test::CommandTest {
 protected:
  // Stores an event with fixed id and time, linked to the newest, so answers can be compared whole.
  audit::AuditEvent store(const std::string& id, const std::string& time, const std::string& action,
                          const std::string& resource, const std::string& payload) {
    // Looking up the newest hash and inserting the row share one connection block, so the new
    // event links to the row that is last at that moment. The lookup has to give a value on an
    // empty ledger too, because the first stored event takes its prev_hash from it.
    return db().with_connection([&](sqlite3* connection) {
      auto latest = audit::latest_audit_hash(connection);
      EXPECT_TRUE(latest);
      audit::AuditEvent event;
      event.id = util::Uuid::parse(id).value();
      event.timestamp = util::parse_rfc3339(time).value();
      event.operator_name = "OPERATOR";
      event.action = action;
      event.resource_id = resource;
      event.outcome = "SUCCESS";
      event.payload_json = payload;
      event.prev_hash = latest->payload_hash;
      // The hash takes in the previous hash and five of the event's fields. The id and timestamp
      // are not among its arguments, so a test can pick them freely without changing the hash.
      event.payload_hash =
          audit::audit_payload_hash(event.prev_hash, "OPERATOR", action, resource, "SUCCESS", payload);
      EXPECT_TRUE(audit::insert_audit_event(connection, event));
      return event;
    });
  }
};

// Builds the expected text by plain joining, so key order counts and nothing is escaped: resources
// and payloads given to it must hold no quotes or backslashes. The time is passed separately
// because the answer may write it differently from the text stored, for example 09:15:00.5Z comes
// back as 09:15:00.500Z.
std::string event_json(const audit::AuditEvent& e, const std::string& time_z) {
  return R"({"id":")" + e.id.to_string() + R"(","timestamp":")" + time_z + R"(","operator":"OPERATOR","action":")" +
         e.action + R"(","resource_id":")" + e.resource_id + R"(","outcome":"SUCCESS","payload_json":")" +
         e.payload_json + R"(","payload_hash":")" + e.payload_hash + R"(","prev_hash":")" + e.prev_hash + R"("})";
}

TEST_F(AuditCommandsTest, GetAuditEventsLimits) {
  // An empty ledger answers an empty array, not null and not an error.
  EXPECT_EQ(call("get_audit_events").payload, "[]");
  const auto a = store("11111111-1111-4111-8111-111111111111", "2025-03-01T09:15:00Z", "A", "/x", "plain");
  // Half a second after the first event and stored after it, so it is the newest by time and by
  // insertion. It also covers an empty payload and a fractional second.
  const auto b = store("22222222-2222-4222-8222-222222222222", "2025-03-01T09:15:00.5Z", "B", "/y", "");
  const auto both = "[" + event_json(b, "2025-03-01T09:15:00.500Z") + "," + event_json(a, "2025-03-01T09:15:00Z") + "]";
  const auto newest_only = "[" + event_json(b, "2025-03-01T09:15:00.500Z") + "]";

  struct Case {
    const char* args;
    bool ok;
    std::string payload;
  };
  // A missing or null limit falls back to the default, which is above two, so both events come
  // back. Zero is a valid limit and gives an empty array. 18446744073709551615 is 2^64-1, the
  // largest u64, and must not wrap to a negative or small number on its way to the query.
  // Negative, fractional and quoted numbers are refused with the offending value in the text, and
  // unknown keys are ignored.
  const Case cases[] = {
      {"{}", true, both},
      {R"({"limit":null})", true, both},
      {R"({"limit":1})", true, newest_only},
      {R"({"limit":0})", true, "[]"},
      {R"({"limit":18446744073709551615})", true, both},
      {R"({"limit":1,"other":"ignored"})", true, newest_only},
      {R"({"limit":-1})", false,
       "invalid args `limit` for command `get_audit_events`: invalid value: integer `-1`, expected u64"},
      {R"({"limit":1.5})", false,
       "invalid args `limit` for command `get_audit_events`: invalid type: floating point `1.5`, expected u64"},
      {R"({"limit":"5"})", false,
       "invalid args `limit` for command `get_audit_events`: invalid type: string \"5\", expected u64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto answer = call("get_audit_events", c.args);
    EXPECT_EQ(answer.ok, c.ok);
    EXPECT_EQ(answer.payload, c.payload);
  }
  EXPECT_EQ(event_count(), 2);  // reading appends nothing
}

// Sixty events carry the resources "0" to "59". With no limit given, the newest fifty come back,
// newest first: 59 down to 10, since 59 - 50 + 1 = 10.
TEST_F(AuditCommandsTest, GetAuditEventsDefaultsToFifty) {
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(audit::record_audit_event(db(), "SYSTEM", "E", std::to_string(i), "SUCCESS", ""));
  const auto answer = call("get_audit_events");
  // Stops here on a failure, because an error text is not JSON and would make the parse below
  // throw.
  ASSERT_TRUE(answer.ok) << answer.payload;
  const auto events = nlohmann::json::parse(answer.payload);
  ASSERT_EQ(events.size(), 50u);
  EXPECT_EQ(events.front()["resource_id"], "59");
  EXPECT_EQ(events.back()["resource_id"], "10");
}

// A broken chain is a normal answer of false, not a failed call, so ok stays true in both states.
// An empty ledger counts as intact.
TEST_F(AuditCommandsTest, VerifyAuditChain) {
  EXPECT_EQ(call("verify_audit_chain").payload, "true");
  store("11111111-1111-4111-8111-111111111111", "2025-03-01T09:15:00Z", "A", "/x", "p");
  store("22222222-2222-4222-8222-222222222222", "2025-03-01T09:16:00Z", "B", "/x", "p");
  const auto intact = call("verify_audit_chain");
  EXPECT_TRUE(intact.ok);
  EXPECT_EQ(intact.payload, "true");
  // Changes the older row and leaves its stored hash alone. The newer row's prev_hash still equals
  // that stored hash, so the link between the two looks right. Only recomputing the first row's
  // hash, now over "/z" instead of "/x", shows the change.
  db().with_connection([](sqlite3* c) {
    corvane::db::exec_batch(c, "UPDATE audit_events SET resource_id = '/z' WHERE action = 'A'");
  });
  const auto broken = call("verify_audit_chain");
  EXPECT_TRUE(broken.ok);
  EXPECT_EQ(broken.payload, "false");
  EXPECT_EQ(event_count(), 2);
}

// The export reads the events and writes the file before it records itself, so its own event is
// never in the file it describes. That is why the first run reports 0 records and the second
// reports 1.
TEST_F(AuditCommandsTest, ExportWritesTheFileThenAppendsItsEvent) {
  const std::string target = (data_folder() / "export.json").string();
  const std::string args = nlohmann::json{{"destinationPath", target}}.dump();

  const auto first = call("export_audit_log", args);
  ASSERT_TRUE(first.ok) << first.payload;
  // The answer is the number of records written, as a bare JSON number.
  EXPECT_EQ(first.payload, "0");
  EXPECT_EQ(read_file(target), "[]");
  const auto event = newest();
  EXPECT_EQ(event.operator_name, "OPERATOR");
  EXPECT_EQ(event.action, "AUDIT_EXPORT");
  EXPECT_EQ(event.resource_id, target);
  EXPECT_EQ(event.outcome, "SUCCESS");
  EXPECT_EQ(event.payload_json, "Exported 0 audit records to JSON format.");
  // The event added by the export has to link into the chain like any other.
  EXPECT_EQ(call("verify_audit_chain").payload, "true");

  // The second export replaces the file and holds the first one's event, exactly as answered.
  const auto second = call("export_audit_log", args);
  ASSERT_TRUE(second.ok) << second.payload;
  EXPECT_EQ(second.payload, "1");
  const auto file = nlohmann::json::parse(read_file(target));
  ASSERT_EQ(file.size(), 1u);
  EXPECT_EQ(file[0]["id"], event.id.to_string());
  EXPECT_EQ(file[0]["payload_json"], "Exported 0 audit records to JSON format.");
  // After two exports the ledger holds two events, newest first, so index 1 is the first export's
  // event. Both sides are parsed before comparing, so layout in the file does not matter.
  EXPECT_EQ(file[0], nlohmann::json::parse(call("get_audit_events", R"({"limit":2})").payload)[1]);
  EXPECT_EQ(newest().payload_json, "Exported 1 audit records to JSON format.");
  EXPECT_EQ(call("verify_audit_chain").payload, "true");
  EXPECT_EQ(event_count(), 2);
}

// The event keeps the destination exactly as the caller wrote it, with its ".." and non-ASCII
// letters, while the file lands where the system resolves that path.
TEST_F(AuditCommandsTest, ExportResourceIsThePathAsSent) {
  const std::string sent = (data_folder() / "sub" / ".." / "ünï.json").string();
  // The folder must exist, since the system walks through "sub" before it goes back up with "..".
  fs::create_directory(data_folder() / "sub");
  const auto answer = call("export_audit_log", nlohmann::json{{"destinationPath", sent}}.dump());
  ASSERT_TRUE(answer.ok) << answer.payload;
  EXPECT_EQ(newest().resource_id, sent);
  EXPECT_TRUE(fs::exists(data_folder() / "ünï.json"));
}

TEST_F(AuditCommandsTest, ExportFailuresAppendNothing) {
  store("11111111-1111-4111-8111-111111111111", "2025-03-01T09:15:00Z", "A", "/x", "p");
  struct Case {
    std::string args;
    std::string error;
  };
  // The first two rows have well-formed arguments and fail on the path itself, with the operating
  // system's error text. The last two are refused while the arguments are read, so their text
  // names the key and the command.
  const Case cases[] = {
      {nlohmann::json{{"destinationPath", (data_folder() / "missing" / "out.json").string()}}.dump(),
       "No such file or directory (os error 2)"},
      // Cut at the NUL, the text would name out.json.
      {nlohmann::json{{"destinationPath", (folder() / "out.json").string() + std::string(1, '\0') + ".txt"}}
           .dump(),
       "Invalid argument (os error 22)"},
      {"{}", "invalid args `destinationPath` for command `export_audit_log`: command export_audit_log missing "
             "required key destinationPath"},
      {R"({"destinationPath":5})",
       "invalid args `destinationPath` for command `export_audit_log`: invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto answer = call("export_audit_log", c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload, c.error);
  }
  // A failed export must not create the missing parent folder.
  EXPECT_FALSE(fs::exists(data_folder() / "missing"));
  EXPECT_EQ(event_count(), 1);
  // Only the database file and its journals are in the folder: no stray temporary file.
  for (const auto& entry : fs::directory_iterator(data_folder())) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It lets through the database file and the journals SQLite names after it, such as those
    // ending in -wal and -shm.
    EXPECT_EQ(entry.path().filename().string().rfind("qrv_core.db", 0), 0u) << entry.path();
  }
}

// The export is a claim about the ledger: when its own event cannot be stored the call is
// not answered as a success, though the file was written.
TEST_F(AuditCommandsTest, AnExportWhoseEventIsNotStoredIsNoSuccess) {
  // The trigger refuses only rows whose action is AUDIT_EXPORT. The export's read and file write
  // therefore succeed and just the final insert fails, with the trigger's message carried into the
  // answer.
  db().with_connection([](sqlite3* c) {
    corvane::db::exec_batch(c,
                            "CREATE TRIGGER refuse_exports BEFORE INSERT ON audit_events WHEN NEW.action = "
                            "'AUDIT_EXPORT' BEGIN SELECT RAISE(ABORT, 'the ledger refuses'); END;");
  });
  const std::string target = (data_folder() / "export.json").string();
  const auto answer = call("export_audit_log", nlohmann::json{{"destinationPath", target}}.dump());
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.payload,
            "Exported 0 audit records to JSON format, but the export could not be recorded in the audit ledger: "
            "Database error: Failed to record audit event: the ledger refuses");
  // The written file is left in place when recording fails.
  EXPECT_EQ(read_file(target), "[]");
  EXPECT_EQ(event_count(), 0);
}

// Two rounds, because the second compacts a database that already holds an event: the chain must
// still verify, and each run must add exactly one event. Unknown arguments are ignored.
TEST_F(AuditCommandsTest, VacuumAnswersAndRecordsItself) {
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    const auto answer = call("vacuum_database", R"({"ignored":true})");
    EXPECT_TRUE(answer.ok);
    // The answer is a JSON string, so the quotes are part of the payload.
    EXPECT_EQ(answer.payload, "\"Database compacted and optimized successfully.\"");
    const auto event = newest();
    EXPECT_EQ(event.operator_name, "OPERATOR");
    EXPECT_EQ(event.action, "DATABASE_VACUUM");
    EXPECT_EQ(event.resource_id, "SQLite_WAL");
    EXPECT_EQ(event.outcome, "SUCCESS");
    EXPECT_EQ(event.payload_json, "Reclaimed unused database pages and compacted journal.");
    EXPECT_EQ(event_count(), round);
    EXPECT_EQ(call("verify_audit_chain").payload, "true");
  }
}

TEST_F(AuditCommandsTest, VacuumInsideATransactionFailsAndAppendsNothing) {
  // VACUUM cannot run inside an open transaction: the failure is answered, nothing is recorded.
  db().with_connection([](sqlite3* c) { corvane::db::exec_batch(c, "BEGIN"); });
  const auto answer = call("vacuum_database");
  // Ends the transaction before any check runs, so the event count below is read outside it.
  db().with_connection([](sqlite3* c) { corvane::db::exec_batch(c, "ROLLBACK"); });
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.payload, "Database error: Vacuum failed: cannot VACUUM from within a transaction");
  EXPECT_EQ(event_count(), 0);
}

}  // namespace
