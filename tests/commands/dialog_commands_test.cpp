// The four file-dialog commands through the real name table and dispatcher, with a dialog
// service that records what it was asked and answers what the test queued.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/commands/dialog_commands.h"
#include "tests/commands/command_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace dialogs = corvane::platform::dialogs;
using corvane::platform::shell::Answer;
using Paths = std::vector<fs::path>;

// One dialog as the service was asked for it: `kind` is the name of the service method, not of the
// command, and the settings are a copy that outlives the call.
struct Request {
  std::string kind;
  dialogs::DialogSettings settings;
};

// Stands in for the desktop's dialogs. The four overrides share next(), which records the request,
// waits while dialogs are held and takes the next queued answer. The pool's threads call it while
// the test thread queues, holds and reads, so the shared fields are touched only under the mutex.
class FakeDialogs final : public dialogs::DialogService {
 public:
  std::optional<fs::path> open_file(const dialogs::DialogSettings& settings) override {
    return single(next("open_file", settings));
  }
  std::optional<Paths> open_files(const dialogs::DialogSettings& settings) override {
    return next("open_files", settings);
  }
  std::optional<fs::path> pick_folder(const dialogs::DialogSettings& settings) override {
    return single(next("pick_folder", settings));
  }
  std::optional<fs::path> save_file(const dialogs::DialogSettings& settings) override {
    return single(next("save_file", settings));
  }

  // The next dialog answers this (nullopt: the user cancels); without a queued answer it cancels.
  void queue(std::optional<Paths> answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Wakes nobody, because an open dialog waits for the hold to end and looks at the queue only
    // afterwards. Answers for held dialogs must therefore be queued before release().
    answers_.push_back(std::move(answer));
  }
  // While held, dialogs stay open until release().
  void hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Call this before starting the commands; a dialog that has already got past its wait is not
    // stopped.
    held_ = true;
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = false;
    // Wakes every waiting dialog at once, so the order in which they take their answers is not
    // fixed.
    changed_.notify_all();
  }
  // Waits until at least `count` dialogs are open together, and gives up after 30 seconds so that
  // a pool that doesn't grow fails the test instead of hanging it. Use it while dialogs are held,
  // since otherwise one may close before the next opens.
  bool wait_open(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return open_ >= count; });
  }
  std::vector<Request> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy, so the caller can read it without the lock while further dialogs are
    // recorded.
    return requests_;
  }

 private:
  // Turns a queued list into the answer of a one-path dialog. An empty list or one with several
  // paths counts as a cancel, so a wrongly queued answer shows up as null.
  static std::optional<fs::path> single(std::optional<Paths> paths) {
    if (!paths || paths->size() != 1) return std::nullopt;
    return paths->front();
  }

  std::optional<Paths> next(const char* kind, const dialogs::DialogSettings& settings) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Recorded before the wait, so a test can see the request while its dialog is still open.
    requests_.push_back({kind, settings});
    open_++;
    // For wait_open(), which waits on the same condition variable as the held dialogs; each side
    // checks its own condition again after waking.
    changed_.notify_all();
    // Gives up the mutex while waiting, which lets a second dialog enter and be counted.
    changed_.wait(lock, [&] { return !held_; });
    open_--;
    // No queued answer and a queued nullopt both end as a cancel. Tests that look only at the
    // settings can thus skip queue().
    if (answers_.empty()) return std::nullopt;
    auto answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::optional<Paths>> answers_;
  std::vector<Request> requests_;
  std::size_t open_ = 0;
  bool held_ = false;
};

class DialogCommandsTest : public qrv_test::CommandTest {
 protected:
  // One core worker: the pool must grow for a second open dialog.
  void SetUp() override { make_dispatcher(fake_); }
  // Builds the application around the given service. A test may call it again after SetUp to
  // replace the service, or pass null to have none.
  void make_dispatcher(std::shared_ptr<dialogs::DialogService> service) { build_app(std::move(service), 1); }

  // Through the shell's asynchronous path, as the page calls.
  std::future<Answer> start(const std::string& name, const std::string& args, const std::string& window = "main",
                            bool bytes = false) {
    // Returns at once with a future, so several calls can be under way together. `bytes` sends the
    // arguments as a raw payload instead of JSON.
    return invoke(name, args, window, bytes);
  }
  Answer call(const std::string& name, const std::string& args = "{}", const std::string& window = "main") {
    // Blocks until the answer is there, so it must not be used for a dialog while the fake is
    // held.
    return start(name, args, window).get();
  }

  // Created with the fixture, before SetUp hands it to the application; the shared pointer keeps
  // it reachable for the test as well.
  std::shared_ptr<FakeDialogs> fake_ = std::make_shared<FakeDialogs>();
};

// Rows with two bad arguments fix the reading order: `title` comes before `filters`, and for the
// save dialog `defaultName` stands between them. In the row with title "t", defaultName 5 and
// filters 7, the title is fine and the error names `defaultName`.
TEST_F(DialogCommandsTest, IllTypedArgumentsFailInReadingOrderAndOpenNoDialog) {
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {"select_file", R"({"title":5,"filters":7})",
       "invalid args `title` for command `select_file`: invalid type: integer `5`, expected a string"},
      {"select_files", R"({"filters":{}})",
       "invalid args `filters` for command `select_files`: invalid type: map, expected a sequence"},
      {"select_file", R"({"filters":[{"name":"x"}]})",
       "invalid args `filters` for command `select_file`: missing field `extensions`"},
      {"select_file", R"({"filters":[{"name":"x","extensions":["a"]},{"name":"y","extensions":[1]}]})",
       "invalid args `filters` for command `select_file`: invalid type: integer `1`, expected a string"},
      {"select_files", R"({"filters":[5]})",
       "invalid args `filters` for command `select_files`: invalid type: integer `5`, expected struct DialogFilter"},
      {"select_folder", R"({"title":true})",
       "invalid args `title` for command `select_folder`: invalid type: boolean `true`, expected a string"},
      {"select_save_file", R"({"title":"t","defaultName":5,"filters":7})",
       "invalid args `defaultName` for command `select_save_file`: invalid type: integer `5`, expected a string"},
      {"select_save_file", R"({"defaultName":"a.json","filters":"json"})",
       "invalid args `filters` for command `select_save_file`: invalid type: string \"json\", expected a sequence"},
  };
  for (const auto& c : cases) {
    const Answer answer = call(c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.command << " " << c.args;
    EXPECT_EQ(answer.payload, c.error) << c.command << " " << c.args;
  }
  // A raw payload has no keys, so the first argument the command reads, `title`, is the one that
  // fails.
  const Answer bytes = start("select_save_file", "", "main", true).get();
  EXPECT_EQ(bytes.payload,
            "invalid args `title` for command `select_save_file`: command select_save_file expected a value for key "
            "title but the IPC call used a bytes payload");
  EXPECT_TRUE(fake_->requests().empty()) << "no dialog opens for a call whose arguments fail";
}

// Missing, null and empty filters all lead to an empty list. Keys a command doesn't use are
// ignored: `defaultName` matters to the save dialog alone, the folder dialog drops filters, and
// "Title" is not `title`.
TEST_F(DialogCommandsTest, SettingsCarryWhatEachCommandReadsAndNothingElse) {
  struct Case {
    const char* command;
    std::string args;
    const char* kind;
    std::optional<std::string> title;
    std::vector<dialogs::FileFilter> filters;
    std::optional<std::string> proposed_name;
  };
  const std::vector<dialogs::FileFilter> data = {{"Data", {"json", "xml"}}, {"All Files", {"*"}}};
  // The same filters as `data`, in the form the page sends; change the two together.
  const char* data_json = R"([{"name":"Data","extensions":["json","xml"]},{"name":"All Files","extensions":["*"]}])";
  const std::vector<Case> cases = {
      {"select_file", "{}", "open_file", std::nullopt, {}, std::nullopt},
      {"select_file", R"({"title":null,"filters":null})", "open_file", std::nullopt, {}, std::nullopt},
      {"select_file", R"({"filters":[]})", "open_file", std::nullopt, {}, std::nullopt},
      {"select_file", (std::string(R"({"title":"Pick","defaultName":"ignored.txt","filters":)") + data_json + "}"),
       "open_file", "Pick", data, std::nullopt},
      {"select_files", (std::string(R"({"filters":)") + data_json + R"(,"Title":"wrong case"})"), "open_files",
       std::nullopt, data, std::nullopt},
      {"select_folder", (std::string(R"({"title":"Folder","defaultName":"x","filters":)") + data_json + "}"),
       "pick_folder", "Folder", {}, std::nullopt},
      {"select_save_file", R"({"defaultName":"report.json"})", "save_file", std::nullopt, {}, "report.json"},
      {"select_save_file", (std::string(R"({"title":"Save","defaultName":"a b.json","filters":)") + data_json + "}"),
       "save_file", "Save", data, "a b.json"},
  };
  for (const auto& c : cases) {
    // The fake keeps requests from earlier rows, so the test checks that exactly one was added and
    // then looks at the last.
    const std::size_t before = fake_->requests().size();
    ASSERT_TRUE(call(c.command, c.args).ok) << c.args;
    const auto requests = fake_->requests();
    ASSERT_EQ(requests.size(), before + 1) << c.args;
    const Request& request = requests.back();
    EXPECT_EQ(request.kind, c.kind) << c.args;
    EXPECT_EQ(request.settings.owner_window, "main") << c.args;
    EXPECT_EQ(request.settings.title, c.title) << c.args;
    // Fatal, because the loop below indexes both lists up to the expected size.
    ASSERT_EQ(request.settings.filters.size(), c.filters.size()) << c.args;
    for (std::size_t index = 0; index < c.filters.size(); index++) {
      EXPECT_EQ(request.settings.filters[index].label, c.filters[index].label) << c.args;
      EXPECT_EQ(request.settings.filters[index].extensions, c.filters[index].extensions) << c.args;
    }
    EXPECT_EQ(request.settings.proposed_name, c.proposed_name) << c.args;
  }
}

TEST_F(DialogCommandsTest, TheCallingWindowOwnsTheDialog) {
  ASSERT_TRUE(call("select_folder", "{}", "inspector").ok);
  EXPECT_EQ(fake_->requests().back().settings.owner_window, "inspector");
  // Calls the builder directly to show that the window given is the one set fact: without title
  // and filters the rest stays unset, including the proposed name.
  const auto settings = corvane::commands::build_file_dialog("main", std::nullopt, std::nullopt);
  EXPECT_EQ(settings.owner_window, "main");
  EXPECT_FALSE(settings.title);
  EXPECT_TRUE(settings.filters.empty());
  EXPECT_FALSE(settings.proposed_name);
}

// Paths come back as JSON text, with quotes and backslashes escaped. Multiple selection keeps the
// order of the dialog, so /b/2.txt stays ahead of /a/1.txt, and a single chosen file still comes
// as a list of one.
TEST_F(DialogCommandsTest, AnswersArePathTextsOrNullOnCancel) {
  struct Case {
    const char* command;
    std::optional<Paths> chosen;
    const char* answer;
  };
  const std::vector<Case> cases = {
      {"select_file", std::nullopt, "null"},
      {"select_files", std::nullopt, "null"},
      {"select_folder", std::nullopt, "null"},
      {"select_save_file", std::nullopt, "null"},
      {"select_file", Paths{"/tmp/say \"hi\"\\x.txt"}, R"("/tmp/say \"hi\"\\x.txt")"},
      {"select_folder", Paths{"/srv/data"}, R"("/srv/data")"},
      {"select_save_file", Paths{"/home/me/out.json"}, R"("/home/me/out.json")"},
      {"select_files", Paths{"/b/2.txt", "/a/1.txt"}, R"(["/b/2.txt","/a/1.txt"])"},
      {"select_files", Paths{"/only.txt"}, R"(["/only.txt"])"},
      // A name that is not valid UTF-8 reaches the page with U+FFFD in place of the bad byte.
      {"select_file", Paths{"/tmp/caf\xe9.txt"}, "\"/tmp/caf\xef\xbf\xbd.txt\""},
      {"select_files", Paths{"/tmp/\xff", "/tmp/ok"}, "[\"/tmp/\xef\xbf\xbd\",\"/tmp/ok\"]"},
  };
  for (const auto& c : cases) {
    // Queued before the call, as the dialog takes its answer as soon as it opens. A nullopt here
    // is an explicit cancel.
    fake_->queue(c.chosen);
    const Answer answer = call(c.command);
    EXPECT_TRUE(answer.ok) << c.command << " " << c.answer;
    EXPECT_EQ(answer.payload, c.answer) << c.command;
  }
}

TEST_F(DialogCommandsTest, WithoutADialogServiceEveryDialogAnswersNull) {
  // Replaces the application from SetUp with one that has no service. To the page this looks the
  // same as a cancelled dialog: success with null.
  make_dispatcher(nullptr);
  for (const char* command : {"select_file", "select_files", "select_folder", "select_save_file"}) {
    const Answer answer = call(command, R"({"title":"t"})");
    EXPECT_TRUE(answer.ok) << command;
    EXPECT_EQ(answer.payload, "null") << command;
  }
  EXPECT_EQ(call("select_file", R"({"title":1})").payload,
            "invalid args `title` for command `select_file`: invalid type: integer `1`, expected a string")
      << "arguments are read before the missing service matters";
}

// Covers a chosen path and a cancel; the second call has nothing queued. The list of events must
// still be empty after both.
TEST_F(DialogCommandsTest, DialogsRecordNoAuditEvent) {
  fake_->queue(Paths{"/tmp/out.json"});
  ASSERT_TRUE(call("select_save_file", R"({"defaultName":"out.json"})").ok);
  ASSERT_TRUE(call("select_file").ok);
  const Answer events = call("get_audit_events");
  ASSERT_TRUE(events.ok) << events.payload;
  EXPECT_EQ(events.payload, "[]");
}

TEST_F(DialogCommandsTest, OpenDialogsNeitherBlockEachOtherNorOtherCommands) {
  // One core worker: both dialogs block theirs, and the pool still answers a third call.
  fake_->hold();
  // Both calls reach the service and stop there, each occupying a worker, before the third is
  // sent.
  auto first = start("select_file", R"({"title":"first"})");
  auto second = start("select_file", R"({"title":"second"})");
  ASSERT_TRUE(fake_->wait_open(2)) << "both dialogs are open at once";
  auto status = start("get_storage_status", "{}");
  // Bounded, so a pool without a free worker fails the test here instead of blocking in get().
  ASSERT_EQ(status.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(status.get().ok);
  // A wait of zero only asks for the state: the first dialog is still open, so the status answer
  // did not depend on its closing.
  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  // One path and one cancel, queued while both dialogs are still held, so that neither finds the
  // queue empty on release.
  fake_->queue(Paths{"/one"});
  fake_->queue(std::nullopt);
  fake_->release();
  const Answer a = first.get();
  const Answer b = second.get();
  ASSERT_TRUE(a.ok && b.ok);
  // Each call gets its own answer, whichever dialog closed first.
  EXPECT_EQ(std::multiset<std::string>({a.payload, b.payload}), std::multiset<std::string>({"\"/one\"", "null"}));
}

}  // namespace
