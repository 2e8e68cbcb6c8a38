// The dispatcher's glue (name matching, argument reading, audit rule, answers, faults and
// concurrency), driven through a test-only command table.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/dispatch/command_row.h"
#include "app/dispatch/dispatcher.h"
#include "app/startup.h"
#include "core/records/record.h"

namespace {

using corvane::dispatch::CommandSpec;
using namespace corvane::dispatch::rows;
namespace records = corvane::records;

// A gate that long test commands wait on until the test opens it.
struct Gate {
  // Guards opened. The waiting counter is atomic instead, so the test can poll it without taking
  // this lock.
  std::mutex mutex;
  std::condition_variable opened_cv;
  bool opened = false;
  std::atomic<int> waiting{0};
  void wait() {
    std::unique_lock<std::mutex> lock(mutex);
    // Counted while the lock is held and before the thread sleeps. Once the test reads the full
    // count, a call to open() still has to get the mutex, which this thread gives up only inside
    // the wait, so the wake-up cannot be lost.
    waiting++;
    // The predicate covers spurious wake-ups and a gate that was opened before this thread
    // arrived.
    opened_cv.wait(lock, [&] { return opened; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex);
    // Nothing sets the flag back, so a gate works once: later waits return immediately.
    opened = true;
    opened_cv.notify_all();
  }
};

// The handlers in the static table capture nothing, so test_long reaches the test's local gate
// through this pointer. It must be set before test_long is called and must stay valid until those
// calls have returned.
Gate* g_gate = nullptr;

// The answer of test_echo. It shows which argument values reached the handler, including the
// default put in place of a missing limit.
struct Echo {
  std::string path;
  std::uint64_t limit = 0;
};
// Found by argument-dependent lookup, because Echo is a template argument of the parameter type.
// The expected answers are compared as text and have their keys in the order of the fields here,
// so reordering the fields breaks them.
auto record_table(std::type_identity<Echo>) {
  return records::make_record("Echo", records::field("path", &Echo::path), records::field("limit", &Echo::limit));
}
struct Done {
  bool done = false;
};
auto record_table(std::type_identity<Done>) { return records::make_record("Done", records::field("done", &Done::done)); }
// An answer that carries the id of its own audit event. While event_id is empty the key is still
// written, with null as its value.
struct Stamped {
  std::string note;
  std::optional<corvane::util::Uuid> event_id;
};
auto record_table(std::type_identity<Stamped>) {
  return records::make_record("Stamped", records::field("note", &Stamped::note),
                              records::field("event_id", &Stamped::event_id));
}

// The id the test hook gives every event it takes.
const corvane::util::Uuid kEventId = corvane::util::Uuid::parse("0b6b3f9e-2c51-4c4e-9d7e-5a1f0e2d3c4b").value();

// Each row exercises one feature of the dispatcher. Handlers take their arguments in the order
// given to takes(), and the rows cover plain, void, optional and CoreResult returns, a thrown
// exception and a blocking call.
const CommandSpec kTable[] = {
    command("test_echo", takes(arg<std::string>("path"), optional_arg<std::uint64_t>("limit")),
            [](const std::string& path, const std::optional<std::uint64_t>& limit) {
              // A limit that is missing and one sent as null both arrive as an empty optional, so
              // both echo 50.
              return Echo{path, limit.value_or(50)};
            }),
    command("test_audited", takes(arg<std::string>("path")),
            [](const std::string& path) -> corvane::CoreResult<Done> {
              // A refusal made by the handler itself, after the arguments were read without error.
              // The audit test uses it to show that a failed command leaves no event.
              if (path == "fail") return std::unexpected(corvane::CoreError::Validation("refused"));
              return Done{true};
            })
        .audit("TEST_ACTION", [](const Done&, const std::string& path) { return path; }),
    command("test_throws", []() -> bool { throw std::runtime_error("boom"); }),
    command("test_long",
            [] {
              // Blocks the thread that runs the command until the test opens the gate.
              g_gate->wait();
              return true;
            }),
    command("test_no_args", [] {}),
    // A conversion's refusal is the answer as it stands, and the keys after it are not read.
    command("test_then",
            takes(arg<std::string>("id").then([](std::string text) -> std::expected<std::size_t, std::string> {
              // The text returned here becomes the whole error answer, without the "invalid args"
              // prefix. Any other text is turned into its length, so "four" reaches the handler as
              // 4.
              if (text == "bad") return std::unexpected("Refused: " + text);
              return text.size();
            }),
                  arg<std::string>("next")),
            [](std::size_t size, const std::string&) { return size; }),
    command("test_maybe", takes(optional_arg<bool>("found")),
            [](const std::optional<bool>& found) -> std::optional<Done> {
              // An empty optional is answered as null and counts as a success, not as an error.
              if (found.value_or(false)) return Done{true};
              return std::nullopt;
            }),
    command("test_stamped", [] { return Stamped{"n", std::nullopt}; })
        .audit("STAMP", [](const Stamped&) { return AuditFacts{"r", "PARTIAL"}; })
        .event_id_in_answer([](Stamped& stamped, const corvane::util::Uuid& id) { stamped.event_id = id; }),
};

// Builds a dispatcher over kTable whose audit hook records entries in audits_ instead of storing
// them. A test can then compare the recorded entries with the answers it received.
class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto storage = corvane::startup::open_storage(":memory:");
    ASSERT_TRUE(storage);
    state_ = corvane::startup::build_app_state(std::move(*storage));
    // The 2 cannot be a hard limit on the calls in progress: the concurrency test blocks at least
    // two long calls and still expects a short one to be answered.
    pool_ = std::make_shared<corvane::runtime::ElasticPool>(2);
    auto created = corvane::dispatch::Dispatcher::create(
        state_, kTable,
        [this](const corvane::commands::AppState&,
               const corvane::dispatch::AuditEntry& entry) -> corvane::CoreResult<corvane::util::Uuid> {
          // The hook may run on another thread than the test's, so changes to audits_ are
          // serialised.
          std::lock_guard<std::mutex> lock(audit_mutex_);
          // Throws instead of returning an error, so the tests also show that an exception from
          // the hook does not turn a successful command into a failed one.
          if (fail_audit_) throw std::runtime_error("ledger unavailable");
          audits_.push_back(entry);
          return kEventId;
        },
        pool_);
    ASSERT_TRUE(created) << created.error();
    dispatcher_ = std::move(*created);
  }

  // Sends a call through the asynchronous path and waits for its answer.
  corvane::platform::shell::Answer call(const std::string& name, const std::string& args) {
    std::promise<corvane::platform::shell::Answer> answered;
    auto future = answered.get_future();
    corvane::platform::shell::Call c;
    c.command = name;
    c.args_json = args;
    // A promise can be moved but not copied. Holding it by shared pointer lets the callback be
    // copied and keeps the promise alive until the answer is set. The future taken earlier stays
    // connected, because the shared state moves along with the promise.
    auto shared = std::make_shared<std::promise<corvane::platform::shell::Answer>>(std::move(answered));
    const bool accepted = dispatcher_->invoke(c, [shared](corvane::platform::shell::Answer a) { shared->set_value(std::move(a)); });
    // A call that was not accepted is treated as having no answer to come. Waiting on the future
    // would then block for good, so the text is built here, in the same words call_blocking uses
    // for an unknown name.
    if (!accepted) return {false, "Command " + name + " not found"};
    return future.get();
  }

  std::shared_ptr<const corvane::commands::AppState> state_;
  std::shared_ptr<corvane::runtime::ElasticPool> pool_;
  std::shared_ptr<corvane::dispatch::Dispatcher> dispatcher_;
  std::mutex audit_mutex_;
  std::vector<corvane::dispatch::AuditEntry> audits_;
  // Makes the hook throw. The tests switch it between calls, once the previous answer has arrived.
  bool fail_audit_ = false;
};

// One call with its exact expected answer: the JSON text if ok is true, the complete error text
// otherwise.
struct CallCase {
  const char* name;
  const char* args;
  bool ok;
  const char* answer;
};

TEST_F(DispatcherTest, NamesArgumentsAndAnswers) {
  // Names must match exactly, including case and trailing blanks. Unknown keys are ignored.
  // Arguments that are an array or not JSON at all are reported like an object without the first
  // required key.
  const CallCase cases[] = {
      {"test_echo", R"({"path":"/a"})", true, R"({"path":"/a","limit":50})"},
      {"test_echo", R"({"path":"/a","limit":null})", true, R"({"path":"/a","limit":50})"},
      {"test_echo", R"({"path":"/a","limit":7,"extra":{"x":1}})", true, R"({"path":"/a","limit":7})"},
      {"TEST_ECHO", R"({"path":"/a"})", false, "Command TEST_ECHO not found"},
      {"test_echo ", R"({"path":"/a"})", false, "Command test_echo  not found"},
      {"test_echo", "{}", false, "invalid args `path` for command `test_echo`: command test_echo missing required key path"},
      {"test_echo", R"({"Path":"/a"})", false,
       "invalid args `path` for command `test_echo`: command test_echo missing required key path"},
      {"test_echo", "[1,2]", false, "invalid args `path` for command `test_echo`: command test_echo missing required key path"},
      {"test_echo", "not json", false,
       "invalid args `path` for command `test_echo`: command test_echo missing required key path"},
      {"test_echo", R"({"path":5})", false,
       "invalid args `path` for command `test_echo`: invalid type: integer `5`, expected a string"},
      {"test_echo", R"({"path":null})", false,
       "invalid args `path` for command `test_echo`: invalid type: null, expected a string"},
      {"test_echo", R"({"path":"/a","limit":-1})", false,
       "invalid args `limit` for command `test_echo`: invalid value: integer `-1`, expected u64"},
      {"test_echo", R"({"path":"/a","limit":1.5})", false,
       "invalid args `limit` for command `test_echo`: invalid type: floating point `1.5`, expected u64"},
      // The first argument in the command's order decides, whatever else is wrong.
      {"test_echo", R"({"limit":"x"})", false,
       "invalid args `path` for command `test_echo`: command test_echo missing required key path"},
      {"test_no_args", R"({"anything":[1,2,3]})", true, "null"},
      {"test_throws", "{}", false, "Command test_throws failed with an internal fault: boom"},
  };
  for (const auto& c : cases) {
    const auto answer = call(c.name, c.args);
    EXPECT_EQ(answer.ok, c.ok) << c.name << " " << c.args;
    EXPECT_EQ(answer.payload, c.answer) << c.name << " " << c.args;
    // The blocking path must give the same answer as the asynchronous one in every case, unknown
    // names included.
    const auto blocking = dispatcher_->call_blocking(c.name, c.args);
    EXPECT_EQ(blocking.ok, c.ok);
    EXPECT_EQ(blocking.payload, c.answer);
  }
}

TEST_F(DispatcherTest, BytesPayloadNamesTheKey) {
  std::promise<corvane::platform::shell::Answer> answered;
  auto future = answered.get_future();
  corvane::platform::shell::Call c;
  c.command = "test_echo";
  // args_json is left unset. The flag alone must change the error from a missing key to one that
  // mentions the bytes payload.
  c.bytes_payload = true;
  // Capturing the local promise by reference works because the test waits on its future before
  // leaving the scope.
  ASSERT_TRUE(dispatcher_->invoke(c, [&](corvane::platform::shell::Answer a) { answered.set_value(std::move(a)); }));
  EXPECT_EQ(future.get().payload,
            "invalid args `path` for command `test_echo`: command test_echo expected a value for key path but the IPC "
            "call used a bytes payload");
}

TEST_F(DispatcherTest, AuditRuleAppendsOnlyAfterSuccessAndIgnoresAppendFailure) {
  // This call is refused by the handler and the next one while its arguments are read, so both
  // kinds of failure are shown to append nothing.
  EXPECT_FALSE(call("test_audited", R"({"path":"fail"})").ok);
  EXPECT_FALSE(call("test_audited", "{}").ok);
  EXPECT_TRUE(audits_.empty());

  const auto answer = call("test_audited", R"({"path":"/data/x"})");
  ASSERT_TRUE(answer.ok);
  ASSERT_EQ(audits_.size(), 1u) << "the event is appended before the answer arrives";
  EXPECT_EQ(audits_[0].operator_name, "OPERATOR");
  EXPECT_EQ(audits_[0].action, "TEST_ACTION");
  EXPECT_EQ(audits_[0].resource_id, "/data/x");
  EXPECT_EQ(audits_[0].outcome, "SUCCESS");
  // The event's details are the answer text itself, byte for byte.
  EXPECT_EQ(audits_[0].payload_json, answer.payload);

  EXPECT_TRUE(call("test_echo", R"({"path":"/a"})").ok);
  EXPECT_EQ(audits_.size(), 1u) << "commands without an audit action never append";

  fail_audit_ = true;
  const auto still = call("test_audited", R"({"path":"/data/y"})");
  EXPECT_TRUE(still.ok);
  EXPECT_EQ(still.payload, R"({"done":true})");
}

TEST_F(DispatcherTest, RowConversionsOptionalResultsAndEventIdsInTheAnswer) {
  // The "bad" row has no next key, yet the conversion's refusal is reported, so the conversion
  // runs before the following key is looked up. The row with 7 fails earlier still, on the type,
  // before the conversion sees a value.
  const CallCase cases[] = {
      {"test_then", R"({"id":"bad"})", false, "Refused: bad"},
      {"test_then", R"({"id":7,"next":"x"})", false,
       "invalid args `id` for command `test_then`: invalid type: integer `7`, expected a string"},
      {"test_then", R"({"id":"four"})", false,
       "invalid args `next` for command `test_then`: command test_then missing required key next"},
      {"test_then", R"({"id":"four","next":"x"})", true, "4"},
      {"test_maybe", "{}", true, "null"},
      {"test_maybe", R"({"found":true})", true, R"({"done":true})"},
  };
  for (const auto& c : cases) {
    const auto answer = dispatcher_->call_blocking(c.name, c.args);
    EXPECT_EQ(answer.ok, c.ok) << c.name << " " << c.args;
    EXPECT_EQ(answer.payload, c.answer) << c.name << " " << c.args;
  }
  EXPECT_TRUE(audits_.empty());

  // The details are the answer as written before the event's id was known.
  const auto stamped = call("test_stamped", "{}");
  ASSERT_TRUE(stamped.ok);
  // The id returned by the hook is put into the answer after the event was appended, so the answer
  // shows it while the recorded details below still hold null.
  EXPECT_EQ(stamped.payload, R"({"note":"n","event_id":")" + kEventId.to_string() + R"("})");
  ASSERT_EQ(audits_.size(), 1u);
  EXPECT_EQ(audits_[0].action, "STAMP");
  EXPECT_EQ(audits_[0].resource_id, "r");
  EXPECT_EQ(audits_[0].outcome, "PARTIAL");
  EXPECT_EQ(audits_[0].payload_json, R"({"note":"n","event_id":null})");

  // Without an appended event the answer names none, and still succeeds.
  fail_audit_ = true;
  // The hook throws, so there is no id to hand to the event_id_in_answer step and the field keeps
  // its null.
  const auto unstamped = call("test_stamped", "{}");
  EXPECT_TRUE(unstamped.ok);
  EXPECT_EQ(unstamped.payload, R"({"note":"n","event_id":null})");
}

TEST(DispatcherTable, RefusesTwoCommandsOfOneNameAtStartUp) {
  // The repeated names are not neighbours, so a check that compared only adjacent rows would miss
  // them. The handlers differ too: the name alone makes a duplicate.
  const CommandSpec twice[] = {
      command("first", [] {}),
      command("second", [] { return true; }),
      command("first", [] { return false; }),
  };
  auto storage = corvane::startup::open_storage(":memory:");
  ASSERT_TRUE(storage);
  auto created = corvane::dispatch::Dispatcher::create(corvane::startup::build_app_state(std::move(*storage)), twice,
                                                       {}, std::make_shared<corvane::runtime::ElasticPool>(1));
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), "command table names `first` twice");
}

TEST_F(DispatcherTest, ShortCallsAreAnsweredWhileMoreLongOnesRunThanThereAreCores) {
  Gate gate;
  g_gate = &gate;
  // hardware_concurrency() may return 0 when the count is unknown, and the test then still runs
  // two long calls. With 8 cores it runs 10, so a pool limited to one thread per core could not
  // start them all.
  const int long_calls = static_cast<int>(std::thread::hardware_concurrency()) + 2;
  std::vector<std::future<corvane::platform::shell::Answer>> pending;
  for (int i = 0; i < long_calls; i++) {
    auto promise = std::make_shared<std::promise<corvane::platform::shell::Answer>>();
    pending.push_back(promise->get_future());
    corvane::platform::shell::Call c;
    c.command = "test_long";
    ASSERT_TRUE(dispatcher_->invoke(c, [promise](corvane::platform::shell::Answer a) { promise->set_value(std::move(a)); }));
  }
  while (gate.waiting.load() < long_calls) std::this_thread::yield();
  // Sent after the loop above has seen every long call inside the gate, so all of them are
  // occupying a thread at this moment.
  const auto short_answer = call("test_echo", R"({"path":"/quick"})");
  EXPECT_TRUE(short_answer.ok);
  // A wait of zero seconds just asks for the state. A timeout means the long call is still
  // unanswered, which proves that the short one overtook it.
  for (auto& f : pending) EXPECT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // Must come before the get() calls below, which would otherwise wait for handlers that nobody
  // releases.
  gate.open();
  for (auto& f : pending) EXPECT_TRUE(f.get().ok);
  // Cleared after every long call was answered, because the gate is a local variable and dies with
  // this test.
  g_gate = nullptr;
}

}  // namespace
