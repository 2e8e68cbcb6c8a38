// The job commands through the real dispatcher and name table: exact answers, argument and
// job-type errors, the SYSTEM events of creation and cancellation, and list limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/jobs/job_store.h"
#include "tests/commands/command_fixture.h"

namespace {

using corvane::platform::shell::Answer;

// The tail of the unknown-variant error. Messages are compared whole, so adding, renaming or
// reordering a job type changes this text too.
constexpr const char* kKinds =
    "expected one of `disk_acquisition`, `file_carve`, `document_convert`, `media_transcode`, `archive_extract`, "
    "`archive_create`, `vault_encrypt`, `vault_decrypt`, `backup_snapshot`, `staged_restore`, `secure_erasure`, "
    "`duplicate_scan`, `file_hash`";

// Takes unsigned char because std::toupper is undefined for negative values other than EOF, which
// a plain char may hold.
std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// Adds shortcuts for tests that need a job to exist before the command under test runs. Each
// create() also leaves a JOB_CREATED event behind, so event counts in the tests include one per
// created job.
class JobCommandsTest : public qrv_test::CommandTest {
 protected:
  // Creates a job and answers its id.
  std::string create(const std::string& title = "t") {
    // The title is pasted into the JSON unescaped, so callers must pass text without quotes or
    // backslashes.
    const auto answer = call("create_job", R"({"payload":{"job_type":"file_hash","title":")" + title +
                                               R"(","source_path":"/s","requires_elevation":false}})");
    // A refusal is recorded with its text first; the parse below then throws if that text isn't
    // JSON, which ends the test.
    EXPECT_TRUE(answer.ok) << answer.payload;
    return nlohmann::json::parse(answer.payload).at("id").get<std::string>();
  }

  // Reads the store directly rather than through list_jobs, whose default limit of 50 could hide
  // rows.
  std::size_t stored_jobs() {
    auto listed = corvane::jobs::list_jobs(db(), -1);
    EXPECT_TRUE(listed);
    return listed->size();
  }
};

TEST_F(JobCommandsTest, CreateAnswersTheQueuedJobAndListsAndAuditsIt) {
  // Within the raw string, C:\\a is JSON for a path with a single backslash. The answer has to
  // escape it again in the same way.
  const auto answer = call("create_job", R"({"payload":{"job_type":"file_hash","title":"Hash it",)"
                                         R"("source_path":"C:\\a","requires_elevation":false}})");
  ASSERT_TRUE(answer.ok) << answer.payload;
  const auto parsed = nlohmann::json::parse(answer.payload);
  // The id and creation time differ on every run, so they are taken from the answer and put back
  // into the expected text. Everything else, including key order and explicit nulls, is compared
  // literally.
  const std::string id = parsed.at("id");
  const std::string created_at = parsed.at("created_at");
  EXPECT_EQ(answer.payload, R"({"id":")" + id + R"(","job_type":"file_hash","status":"queued","title":"Hash it",)"
                            R"("source_path":"C:\\a","destination_path":null,"bytes_total":0,"bytes_processed":0,)"
                            R"("progress_percent":0.0,"throughput_bps":0,"requires_elevation":false,)"
                            R"("error_message":null,"created_at":")" + created_at +
                            R"(","started_at":null,"completed_at":null})");
  // Parsing and printing the id again must give the same text, which fails for upper case, braces
  // or missing hyphens.
  EXPECT_EQ(id, corvane::util::Uuid::parse(id)->to_string()) << "lower-case hyphenated";
  EXPECT_EQ(created_at.back(), 'Z');

  const auto listed = call("list_jobs", "{}");
  // Creation, listing and lookup must all render a job byte for byte alike, so a field added to
  // one answer has to appear in the others.
  EXPECT_EQ(listed.payload, "[" + answer.payload + "]");
  EXPECT_EQ(call("get_job", R"({"id":")" + id + R"("})").payload, answer.payload);
  EXPECT_EQ(call("get_job", R"({"id":")" + upper(id) + R"("})").payload, answer.payload);

  // The event's payload is the full job as answered to the caller, so a change to the job's JSON
  // changes the audit record as well.
  const auto ledger = events();
  ASSERT_EQ(ledger.size(), 1u) << "the command itself appends nothing";
  EXPECT_EQ(ledger[0].operator_name, "SYSTEM");
  EXPECT_EQ(ledger[0].action, "JOB_CREATED");
  EXPECT_EQ(ledger[0].resource_id, id);
  EXPECT_EQ(ledger[0].outcome, "SUCCESS");
  EXPECT_EQ(ledger[0].payload_json, answer.payload);
}

// Covers the freedom callers have in the payload: empty strings, a null, empty or absent
// destination, an unknown key, and an array in place of an object.
TEST_F(JobCommandsTest, CreateTakesTheFieldsAsSent) {
  // One accepted payload and the three answer fields that show how it was understood.
  struct Case {
    const char* payload;
    const char* job_type;
    const char* destination;  // JSON value in the answer
    bool elevation;
  };
  const Case cases[] = {
      {R"({"job_type":"vault_encrypt","title":"","source_path":"","destination_path":null,"requires_elevation":true})",
       "vault_encrypt", "null", true},
      {R"({"job_type":"archive_create","title":" x ","source_path":"/s","destination_path":"","requires_elevation":false})",
       "archive_create", R"("")", false},
      // JSON escapes in job_type are decoded before the comparison.
      {R"({"job_type":"file\\u005fhash","title":"t","source_path":"/s","requires_elevation":false,"jobType":"x"})",
       "file_hash", "null", false},
      {R"(["media_transcode","t","/s","/d",false])", "media_transcode", R"("/d")", false},
  };
  for (const auto& c : cases) {
    const auto answer = call("create_job", std::string(R"({"payload":)") + c.payload + "}");
    ASSERT_TRUE(answer.ok) << c.payload << ": " << answer.payload;
    EXPECT_NE(answer.payload.find(std::string(R"("job_type":")") + c.job_type + "\""), std::string::npos) << c.payload;
    // The trailing comma closes the value, so an expected empty string can't match the start of a
    // longer one.
    EXPECT_NE(answer.payload.find(std::string(R"("destination_path":)") + c.destination + ","), std::string::npos)
        << answer.payload;
    EXPECT_NE(answer.payload.find(std::string(R"("requires_elevation":)") + (c.elevation ? "true" : "false")),
              std::string::npos);
  }
  // Checked through list_jobs, so the spaces around the title must survive storage and not just
  // the creation answer.
  EXPECT_NE(call("list_jobs", "{}").payload.find(R"("title":" x ")"), std::string::npos) << "nothing is trimmed";
}

// Runs every refusal against one database and counts at the end, so a single row that stored a job
// or an event before failing would show up.
TEST_F(JobCommandsTest, CreateFailuresStoreAndAuditNothing) {
  const std::string kinds = kKinds;
  const std::string args_prefix = "invalid args `payload` for command `create_job`: ";
  // Columns count the job type as a quoted JSON string: "FileHash" is 8 letters plus 2 quotes,
  // giving 10, and the empty one gives 2. With an extra quote inside, the string ends at column 11
  // and the leftover quote is at 12. A wrong type is reported ahead of a missing field: the
  // payload without job_type complains about title 6.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"payload":{"job_type":"FileHash","title":"t","source_path":"s","requires_elevation":false}})",
       "Invalid job type: unknown variant `FileHash`, " + kinds + " at line 1 column 10"},
      {R"({"payload":{"job_type":" file_hash","title":"t","source_path":"s","requires_elevation":false}})",
       "Invalid job type: unknown variant ` file_hash`, " + kinds + " at line 1 column 12"},
      {R"({"payload":{"job_type":"","title":"t","source_path":"s","requires_elevation":false}})",
       "Invalid job type: unknown variant ``, " + kinds + " at line 1 column 2"},
      {R"({"payload":{"job_type":"file_hash\"","title":"t","source_path":"s","requires_elevation":false}})",
       "Invalid job type: trailing characters at line 1 column 12"},
      {R"({"payload":{"job_type":"file_hash","title":"t","source_path":"s"}})",
       args_prefix + "missing field `requires_elevation`"},
      {R"({"payload":{"job_type":"file_hash","source_path":"s","requires_elevation":false}})",
       args_prefix + "missing field `title`"},
      {R"({"payload":{"job_type":"file_hash","title":"t","source_path":"s","requires_elevation":"yes"}})",
       args_prefix + R"(invalid type: string "yes", expected a boolean)"},
      {R"({"payload":{"job_type":"file_hash","title":"t","source_path":"s","requires_elevation":1}})",
       args_prefix + "invalid type: integer `1`, expected a boolean"},
      // Keys are read in byte order: job_type before title.
      {R"({"payload":{"job_type":5,"title":6,"source_path":"s","requires_elevation":false}})",
       args_prefix + "invalid type: integer `5`, expected a string"},
      {R"({"payload":{"title":6,"source_path":"s","requires_elevation":false}})",
       args_prefix + "invalid type: integer `6`, expected a string"},
      {R"({"payload":["file_hash","t","s",null]})",
       args_prefix + "invalid length 4, expected struct CreateJobPayload with 5 elements"},
      {R"({"payload":["file_hash","t","s",null,false,1]})", args_prefix + "invalid length 6, expected fewer elements in array"},
      {R"({"payload":null})", args_prefix + "invalid type: null, expected struct CreateJobPayload"},
      {R"({})", args_prefix + "command create_job missing required key payload"},
  };
  for (const auto& [args, error] : cases) {
    const auto answer = call("create_job", args);
    EXPECT_FALSE(answer.ok) << args;
    EXPECT_EQ(answer.payload, error) << args;
  }
  // Looks at the store and the ledger separately, since either could be written without the other.
  EXPECT_EQ(stored_jobs(), 0u);
  EXPECT_TRUE(events().empty());
}

TEST_F(JobCommandsTest, CancelMovesAQueuedJobOnceAndAppendsOneEvent) {
  const std::string id = create();
  // A queued job already has a token in the orchestrator. Checking it here gives the later check,
  // that it is gone after cancelling, something to prove.
  ASSERT_TRUE(state_->orchestrator->token(*corvane::util::Uuid::parse(id)));
  // Sent in upper case, while the audit event below must carry the id in the lower-case form that
  // creation answered.
  const auto cancelled = call("cancel_job", R"({"id":")" + upper(id) + R"("})");
  ASSERT_TRUE(cancelled.ok) << cancelled.payload;
  EXPECT_EQ(cancelled.payload, "null");

  // Read back through get_job to see what was stored. started_at stays null because the job went
  // from queued to cancelled without running, yet completed_at is set.
  const auto job = nlohmann::json::parse(call("get_job", R"({"id":")" + id + R"("})").payload);
  EXPECT_EQ(job.at("status"), "cancelled");
  EXPECT_EQ(job.at("error_message"), "Cancelled by user");
  EXPECT_TRUE(job.at("completed_at").is_string());
  EXPECT_TRUE(job.at("started_at").is_null());
  EXPECT_FALSE(state_->orchestrator->token(*corvane::util::Uuid::parse(id)));

  // Events come newest first: index 0 is the cancellation and index 1 the creation.
  auto ledger = events();
  ASSERT_EQ(ledger.size(), 2u);
  EXPECT_EQ(ledger[0].action, "JOB_STATUS_TRANSITION");
  EXPECT_EQ(ledger[0].operator_name, "SYSTEM");
  EXPECT_EQ(ledger[0].resource_id, id);
  EXPECT_EQ(ledger[0].outcome, "SUCCESS");
  // The event spells the status "Cancelled", while the job's own JSON says "cancelled". The two
  // spellings are separate and both are fixed here.
  EXPECT_EQ(ledger[0].payload_json, R"({"status":"Cancelled"})");

  // Cancelling is not idempotent: the second call is an error naming the current state, and the
  // ledger stays at two events.
  const auto again = call("cancel_job", R"({"id":")" + id + R"("})");
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.payload, "Invalid job state transition from 'Cancelled' to 'Cancelled'");
  EXPECT_EQ(events().size(), 2u);
}

TEST_F(JobCommandsTest, UrnPrefixInAnyCaseAndBadCharactersAtTheirPositionFromZero) {
  const std::string id = create();
  // The prefix and the digits may each be in any case, but the answer shows the id as first
  // created.
  for (const std::string& form : {"URN:UUID:" + id, "Urn:Uuid:" + upper(id)}) {
    const auto answer = call("get_job", R"({"id":")" + form + R"("})");
    ASSERT_TRUE(answer.ok) << form << ": " << answer.payload;
    EXPECT_EQ(nlohmann::json::parse(answer.payload).at("id"), id) << form;
  }
  // Comes after the lookups and repeats the prefix check for cancel_job, which takes its own id
  // argument.
  const auto cancelled = call("cancel_job", R"({"id":"URN:uuid:)" + id + R"("})");
  EXPECT_TRUE(cancelled.ok) << cancelled.payload;
  EXPECT_EQ(cancelled.payload, "null");

  // Positions count from the start of the text as sent, not from the first digit. The bad g is at
  // 7 in the bare form and at 16 behind the 9 characters of urn:uuid:. In the braced form the
  // opening brace takes position 0, which puts the last digit at 36.
  const std::pair<std::string, std::string> cases[] = {
      // The 8th character is at 7.
      {"0b6b3f9g-2c51-4c4e-9d7e-5a1f0e2d3c4b", "Invalid UUID: invalid character: found `g` at 7"},
      {"urn:uuid:0b6b3f9g-2c51-4c4e-9d7e-5a1f0e2d3c4b", "Invalid UUID: invalid character: found `g` at 16"},
      {"{0b6b3f9e-2c51-4c4e-9d7e-5a1f0e2d3c4x}", "Invalid UUID: invalid character: found `x` at 36"},
  };
  for (const auto& [text, error] : cases) {
    // The message names neither the command nor the argument, so both commands must give identical
    // text.
    for (const char* command : {"get_job", "cancel_job"}) {
      const auto answer = call(command, R"({"id":")" + text + R"("})");
      EXPECT_FALSE(answer.ok) << command << " " << text;
      EXPECT_EQ(answer.payload, error) << command << " " << text;
    }
  }
}

TEST_F(JobCommandsTest, IdsAreParsedAndErrorsShowThemInLowerCase) {
  const std::string id = create();
  // Removes the four hyphens, leaving the plain form of 32 digits.
  std::string simple = id;
  simple.erase(std::remove(simple.begin(), simple.end(), '-'), simple.end());
  // Every accepted shape finds the job.
  for (const std::string& form : {upper(simple), "{" + id + "}", "urn:uuid:" + upper(id)}) {
    const auto answer = call("get_job", R"({"id":")" + form + R"("})");
    ASSERT_TRUE(answer.ok) << form;
    // An unknown id also answers ok, with null as payload, so ok alone would not show that the job
    // was found.
    EXPECT_NE(answer.payload, "null") << form;
  }

  // A well-formed id that belongs to none of the created jobs. It separates "can't be parsed" from
  // "parsed but unknown".
  const std::string stranger = "0b6b3f9e-2c51-4c4e-9d7e-5a1f0e2d3c4b";
  // An unknown id is a success with null for get_job, whereas the same id is an error for
  // cancel_job below. Callers have to handle the two commands differently.
  const std::pair<std::string, Answer> cases[] = {
      {R"({"id":"abc"})", {false, "Invalid UUID: invalid length: found 3"}},
      {R"({"id":""})", {false, "Invalid UUID: invalid length: found 0"}},
      {R"({"id":")" + upper(stranger) + R"("})", {true, "null"}},
      {R"({"id":5})", {false, "invalid args `id` for command `get_job`: invalid type: integer `5`, expected a string"}},
      {R"({})", {false, "invalid args `id` for command `get_job`: command get_job missing required key id"}},
  };
  for (const auto& [args, expected] : cases) {
    const auto answer = call("get_job", args);
    EXPECT_EQ(answer.ok, expected.ok) << args;
    EXPECT_EQ(answer.payload, expected.payload) << args;
  }
  // The unknown id is sent in upper case and must come back in lower case, so the message is built
  // from the parsed id and not from the caller's text.
  const std::pair<std::string, std::string> cancel_cases[] = {
      {R"({"id":"abc"})", "Invalid UUID: invalid length: found 3"},
      {R"({"id":")" + upper(stranger) + R"("})", "Resource not found: Job '" + stranger + "' not found"},
      {R"({"id":null})", "invalid args `id` for command `cancel_job`: invalid type: null, expected a string"},
      {R"({})", "invalid args `id` for command `cancel_job`: command cancel_job missing required key id"},
  };
  for (const auto& [args, error] : cancel_cases) {
    const auto answer = call("cancel_job", args);
    EXPECT_FALSE(answer.ok) << args;
    EXPECT_EQ(answer.payload, error) << args;
  }
  EXPECT_EQ(events().size(), 1u) << "only the creation";
}

// Creates 51 jobs, one more than the default limit of 50, so that a missing limit and an unlimited
// list give different results.
TEST_F(JobCommandsTest, ListHonoursItsLimit) {
  std::vector<std::string> ids;
  for (int i = 0; i < 51; ++i) ids.push_back(create("job " + std::to_string(i)));
  // Reduces an answer to its ids in listed order, so the comparisons below check both which jobs
  // are returned and their sequence.
  const auto ids_of = [](const Answer& answer) {
    std::vector<std::string> out;
    for (const auto& job : nlohmann::json::parse(answer.payload)) out.push_back(job.at("id"));
    return out;
  };
  // The ids were collected in creation order; reading them backwards gives the order the list must
  // have.
  const std::vector<std::string> newest_first(ids.rbegin(), ids.rend());
  // n must not exceed the 51 stored ids, or the iterator would run past the end. That is why the
  // row with limit 60 expects first(51).
  const auto first = [&](std::size_t n) { return std::vector<std::string>(newest_first.begin(), newest_first.begin() + n); };

  // An explicit null acts like an absent limit, while 0 really means no rows. The largest value is
  // 2^64 - 1, which no signed 64-bit integer can hold.
  const std::pair<const char*, std::vector<std::string>> lists[] = {
      {"{}", first(50)},
      {R"({"limit":null})", first(50)},
      {R"({"limit":2})", first(2)},
      {R"({"limit":0})", {}},
      {R"({"limit":60})", first(51)},
      // Beyond the signed range it still means "every row".
      {R"({"limit":18446744073709551615})", first(51)},
  };
  for (const auto& [args, expected] : lists) {
    const auto answer = call("list_jobs", args);
    ASSERT_TRUE(answer.ok) << args << ": " << answer.payload;
    EXPECT_EQ(ids_of(answer), expected) << args;
  }
  // The ids alone can't tell an empty array from null, as both yield no elements; the raw text
  // can.
  EXPECT_EQ(call("list_jobs", R"({"limit":0})").payload, "[]");

  const std::string prefix = "invalid args `limit` for command `list_jobs`: ";
  // A negative integer is the right type with a wrong value, but 50.0 and 5e1 are the wrong type
  // even though they are whole. 18446744073709551616 is 2^64, one too many for u64, so it is read
  // as a floating point number. 1e400 is beyond even a double, whose maximum is about 1.8e308, and
  // gets a text of its own.
  const std::pair<const char*, std::string> faults[] = {
      {R"({"limit":-1})", prefix + "invalid value: integer `-1`, expected u64"},
      {R"({"limit":2.5})", prefix + "invalid type: floating point `2.5`, expected u64"},
      {R"({"limit":50.0})", prefix + "invalid type: floating point `50.0`, expected u64"},
      {R"({"limit":5e1})", prefix + "invalid type: floating point `50.0`, expected u64"},
      {R"({"limit":"50"})", prefix + R"(invalid type: string "50", expected u64)"},
      {R"({"limit":true})", prefix + "invalid type: boolean `true`, expected u64"},
      {R"({"limit":18446744073709551616})", prefix + "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {R"({"limit":1e400})", prefix + "invalid value: number out of range, expected u64"},
      {R"({"limit":-1e400})", prefix + "invalid value: number out of range, expected u64"},
  };
  for (const auto& [args, error] : faults) {
    const auto answer = call("list_jobs", args);
    EXPECT_FALSE(answer.ok) << args;
    EXPECT_EQ(answer.payload, error) << args;
  }
}

// Sends two cancellations of the same job without waiting for the first. Whichever order they run
// in, one must win and the other must be told the job is already cancelled; several rounds give an
// overlap more chances to occur.
TEST_F(JobCommandsTest, TwoConcurrentCancellationsAnswerOnceEach) {
  for (int round = 0; round < 5; ++round) {
    const std::string id = create();
    std::vector<std::future<Answer>> answers;
    for (int i = 0; i < 2; ++i) {
      // The callback shares ownership of the promise, which keeps it alive after this loop
      // iteration ends, until the answer has been delivered.
      auto promise = std::make_shared<std::promise<Answer>>();
      answers.push_back(promise->get_future());
      corvane::platform::shell::Call c;
      c.command = "cancel_job";
      c.args_json = R"({"id":")" + id + R"("})";
      // Fatal on refusal, because the get() below would otherwise wait for an answer from a call
      // that was not accepted.
      ASSERT_TRUE(dispatcher_->invoke(c, [promise](Answer a) { promise->set_value(std::move(a)); }));
    }
    std::vector<Answer> got;
    // Waits for both answers before judging either, so neither call is still pending when the next
    // round or the ledger check begins.
    for (auto& f : answers) got.push_back(f.get());
    const auto succeeded = std::count_if(got.begin(), got.end(), [](const Answer& a) { return a.ok; });
    EXPECT_EQ(succeeded, 1);
    for (const auto& a : got) {
      // The loser gets the same text as a later, separate cancellation would, so callers can't
      // tell a race from a repeat.
      EXPECT_EQ(a.payload, a.ok ? "null" : "Invalid job state transition from 'Cancelled' to 'Cancelled'");
    }
  }
  auto transitions = events();
  // Five rounds make ten cancellations but five transitions, one per job. Filtering by action
  // leaves out the creation events of the same rounds.
  EXPECT_EQ(std::count_if(transitions.begin(), transitions.end(),
                          [](const auto& e) { return e.action == "JOB_STATUS_TRANSITION"; }),
            5);
}

}  // namespace
