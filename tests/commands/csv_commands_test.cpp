// The CSV commands through the real name table and dispatcher: argument records (map and array
// forms, defaults and null rules), exact answers and error texts, and the audit rule
// (inspect_csv appends nothing; deduplicate_csv appends one event after a success only).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/commands/command_fixture.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Gives each test a fresh source of three data rows. The second row equals the first only once
// spaces are trimmed and case is ignored, so an output of two or three rows tells which options
// took effect.
class CsvCommands : public qrv_test::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    source_ = path("in/people.csv");
    qrv_test::write_file(source_, "Name,Email\nAlice,a@x.org\n alice ,A@X.ORG\nBob,b@x.org\n");
  }
  // Only joins the name to the test's folder; nothing is created, so a missing file can be named
  // as well.
  std::string path(const std::string& name) const { return (folder() / name).string(); }
  std::string source_;
};

// Runs a table of argument records against exact answers, then one number that the JSON library
// cannot carry, and last checks that none of the calls reached the ledger.
TEST_F(CsvCommands, InspectAnswersAndAppendsNothing) {
  const auto prefix = std::string("invalid args `previewLimit` for command `inspect_csv`: ");
  // Successful cases leave out the last field and take its default; failing ones set it to false.
  struct Case {
    json args;
    std::string answer;
    bool ok = true;
  };
  // The spaces around " alice " are kept: inspection shows the fields as read, without trimming.
  const std::string all =
      "{\"total_rows\":3,\"total_columns\":2,\"headers\":[\"Name\",\"Email\"],\"preview_rows\":[[\"Alice\",\"a@x.org\"],"
      "[\" alice \",\"A@X.ORG\"],[\"Bob\",\"b@x.org\"]]}";
  // The limit shortens only preview_rows; total_rows stays 3 even with a limit of 0. Null counts
  // as not given, and the largest 64-bit value simply yields all three rows. The braces become
  // JSON objects because each inner pair starts with a string.
  const std::vector<Case> cases{
      {{{"path", source_}}, all},
      {{{"path", source_}, {"previewLimit", nullptr}}, all},
      {{{"path", source_}, {"previewLimit", 1}},
       "{\"total_rows\":3,\"total_columns\":2,\"headers\":[\"Name\",\"Email\"],\"preview_rows\":[[\"Alice\",\"a@x.org\"]]}"},
      {{{"path", source_}, {"previewLimit", 0}},
       "{\"total_rows\":3,\"total_columns\":2,\"headers\":[\"Name\",\"Email\"],\"preview_rows\":[]}"},
      {{{"path", source_}, {"previewLimit", 18446744073709551615ULL}}, all},
      {{{"path", source_}, {"preview_limit", 0}}, all},  // a snake_case key matches nothing
      {{{"path", source_}, {"previewLimit", -1}}, prefix + "invalid value: integer `-1`, expected usize", false},
      {{{"path", source_}, {"previewLimit", 1.5}}, prefix + "invalid type: floating point `1.5`, expected usize", false},
      {{{"path", source_}, {"previewLimit", "5"}}, prefix + "invalid type: string \"5\", expected usize", false},
      {json::object(),
       "invalid args `path` for command `inspect_csv`: command inspect_csv missing required key path", false},
      {{{"path", path("none.csv")}}, "Resource not found: CSV file not found: " + path("none.csv"), false},
      {{{"path", path("in")}}, "I/O error: Is a directory (os error 21)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    const auto answer = call("inspect_csv", c.args);
    EXPECT_EQ(answer.ok, c.ok);
    EXPECT_EQ(answer.payload, c.answer);
  }
  // Beyond a double's range: refused at its own key, while the path is read as sent.
  const auto beyond = call("inspect_csv", R"({"path":)" + json(source_).dump() + R"(,"previewLimit":1e400})");
  EXPECT_FALSE(beyond.ok);
  EXPECT_EQ(beyond.payload, prefix + "invalid value: number out of range, expected usize");
  EXPECT_TRUE(events().empty());
}

TEST_F(CsvCommands, DeduplicateOptionRecords) {
  const std::string out = path("out/clean.csv");
  const auto prefix = std::string("invalid args `options` for command `deduplicate_csv`: ");
  // Removed rows follow from the three read: with 2 written the answer must say 1 removed, with 3
  // written it must say 0.
  const auto result = [&](int written) {
    return "{\"total_rows_input\":3,\"total_rows_output\":" + std::to_string(written) +
           ",\"duplicates_removed\":" + std::to_string(3 - written) + ",\"output_csv\":" + json(out).dump() + "}";
  };
  // An empty output marks a case that must fail; the loop chooses its checks by that.
  struct Case {
    json options;
    std::string answer;  // the whole answer or error text
    std::string output;  // the file written, for a success
  };
  // The first of two equal rows is the one kept, so Alice stays and " alice " goes.
  const std::string deduplicated = "Name,Email\nAlice,a@x.org\nBob,b@x.org\n";
  const std::string as_read = "Name,Email\nAlice,a@x.org\n alice ,A@X.ORG\nBob,b@x.org\n";
  const std::vector<Case> cases{
      {{{"source_csv", source_}, {"output_csv", out}}, result(2), deduplicated},
      {{{"source_csv", source_}, {"output_csv", out}, {"key_columns", nullptr}, {"extra", 1}}, result(2), deduplicated},
      {{{"source_csv", source_}, {"output_csv", out}, {"key_columns", json::array({"email"})}, {"trim_whitespace", false}},
       result(2), deduplicated},
      {{{"source_csv", source_}, {"output_csv", out}, {"case_sensitive", true}}, result(3),
       "Name,Email\nAlice,a@x.org\nalice,A@X.ORG\nBob,b@x.org\n"},
      {json::array({source_, out}), result(2), deduplicated},
      {json::array({source_, out, nullptr}), result(2), deduplicated},
      {json::array({source_, out, json::array({"Name"}), false}), result(3), as_read},
      {json::array({source_, out, json::array(), false, true}), result(3), as_read},
      {json::array({source_}), prefix + "invalid length 1, expected struct CsvDeduplicateOptions with 5 elements", ""},
      {json::array({source_, out, nullptr, true, false, 1}),
       prefix + "invalid length 6, expected fewer elements in array", ""},
      {json::array({source_, out, nullptr, nullptr}), prefix + "invalid type: null, expected a boolean", ""},
      {{{"source_csv", source_}, {"output_csv", out}, {"trim_whitespace", nullptr}},
       prefix + "invalid type: null, expected a boolean", ""},
      {{{"source_csv", source_}, {"output_csv", out}, {"case_sensitive", "yes"}},
       prefix + "invalid type: string \"yes\", expected a boolean", ""},
      {{{"source_csv", source_}, {"output_csv", out}, {"key_columns", "Name"}},
       prefix + "invalid type: string \"Name\", expected a sequence", ""},
      {{{"output_csv", out}}, prefix + "missing field `source_csv`", ""},
      {json::object(), prefix + "missing field `source_csv`", ""},
      {{{"source_csv", source_}}, prefix + "missing field `output_csv`", ""},
      {{{"source_csv", source_}, {"output_csv", out}, {"key_columns", json::array({"e-mail"})}},
       "Document processing error: Specified key column 'e-mail' was not found in CSV headers", ""},
      {{{"source_csv", path("none.csv")}, {"output_csv", out}},
       "Resource not found: Source CSV not found: " + path("none.csv"), ""},
      {{{"source_csv", source_}, {"output_csv", path("in/PEOPLE.CSV")}},
       "Validation error: Output CSV must differ from the source CSV (refusing to overwrite the source while "
       "reading it)",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.dump());
    // Clears what an earlier success wrote, so each output must come from its own case. It also
    // makes the command create the folder itself, and lets a failure prove that it left not even
    // the folder behind.
    fs::remove_all(folder() / "out");
    const auto answer = call("deduplicate_csv", json{{"options", c.options}});
    EXPECT_EQ(answer.payload, c.answer);
    if (c.output.empty()) {
      EXPECT_FALSE(answer.ok);
      EXPECT_FALSE(fs::exists(folder() / "out"));
    } else {
      EXPECT_TRUE(answer.ok);
      EXPECT_EQ(qrv_test::read_file(out), c.output);
    }
  }
  // A missing record is reported against the command's key, while the cases above fail inside the
  // record.
  EXPECT_EQ(call("deduplicate_csv", "{}").payload,
            "invalid args `options` for command `deduplicate_csv`: command deduplicate_csv missing required key options");
}

TEST_F(CsvCommands, DeduplicateAppendsOneEventAfterSuccessOnly) {
  // The resource is the source exactly as passed, a relative spelling included.
  const std::string spelled = path("in/./people.csv");
  // The "./" in the source path would vanish if the path were normalised before being logged.
  const auto answer =
      call("deduplicate_csv", json{{"options", {{"source_csv", spelled}, {"output_csv", path("clean.csv")}}}});
  ASSERT_TRUE(answer.ok) << answer.payload;
  // Fatal, because newest() below is meaningful only when there is exactly one event.
  ASSERT_EQ(events().size(), 1u);
  const auto event = newest();
  EXPECT_EQ(event.operator_name, "OPERATOR");
  EXPECT_EQ(event.action, "CSV_DEDUPLICATE");
  EXPECT_EQ(event.resource_id, spelled);
  EXPECT_EQ(event.outcome, "SUCCESS");
  // The event's details are the very text the caller received.
  EXPECT_EQ(event.payload_json, answer.payload);

  // A failure, even one after the header was read, appends nothing and writes nothing.
  qrv_test::write_file(path("ragged.csv"), "a,b\n1,2\n3\n");
  // The header and the first data row are valid with two fields each; the last row has one, so the
  // error arises partway through reading.
  const auto failed =
      call("deduplicate_csv", json{{"options", {{"source_csv", path("ragged.csv")}, {"output_csv", path("r.csv")}}}});
  EXPECT_EQ(failed.payload, "I/O error: CSV error: found record with 1 fields, but the previous record has 2 fields");
  EXPECT_FALSE(fs::exists(path("r.csv")));
  // Still the single event of the earlier success.
  EXPECT_EQ(events().size(), 1u);
}

}  // namespace
