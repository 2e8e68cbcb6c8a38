// The GTK dialog service under Xvfb. Dialogs are asked for from worker threads, as the dialog
// commands do; they open on this test's main loop, the test answers them as a user would
// (cancel, pick a file, type a save name) and the answer comes back to the worker. A
// heartbeat on the main loop shows that the loop kept running while a worker waited.
//
// GtkFileChooserNative shows GTK's own GtkFileChooserDialog here (no desktop portal), which
// the test finds among the toplevel windows.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "platform/shell/gtk_dialogs.h"
#include "platform/shell/main_loop.h"
#include "platform/shell/window.h"

namespace {

namespace fs = std::filesystem;
namespace dialogs = corvane::platform::dialogs;
namespace shell = corvane::platform::shell;
using Paths = std::vector<fs::path>;

// Runs the main loop until `done` holds or `seconds` pass; answers `done()`.
bool pump_until(const std::function<bool()>& done, double seconds = 20) {
  // GLib's monotonic clock counts in microseconds, so 0.05 seconds becomes 50,000 and a change of
  // the wall clock cannot move the deadline.
  const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(seconds * 1e6);
  // The iteration below blocks until some source is ready. This timer does nothing except wake it
  // every 10 ms, so that `done` and the deadline are looked at even when GTK has no events.
  const guint wake = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(wake);
  // Asked once more after the loop, so a condition met by the last iteration counts even if the
  // deadline has passed. The predicate is therefore called repeatedly and must bear that.
  return done();
}

// The pointers are borrowed from GTK and hold only while the dialogs exist, so tests fetch the
// list again after a dialog has been answered instead of keeping an old one.
std::vector<GtkWidget*> visible_choosers() {
  std::vector<GtkWidget*> found;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    auto* widget = GTK_WIDGET(item->data);
    if (GTK_IS_FILE_CHOOSER_DIALOG(widget) && gtk_widget_get_visible(widget)) found.push_back(widget);
  }
  // The list itself belongs to the caller, but its widgets carry no extra reference, so only the
  // links are freed.
  g_list_free(toplevels);
  return found;
}

// Names come back in the order the chooser lists its filters. A filter without a name becomes an
// empty string, so that the count still shows it.
std::vector<std::string> filter_names(GtkFileChooser* chooser) {
  std::vector<std::string> names;
  GSList* filters = gtk_file_chooser_list_filters(chooser);
  for (GSList* item = filters; item != nullptr; item = item->next) {
    const char* name = gtk_file_filter_get_name(GTK_FILE_FILTER(item->data));
    names.emplace_back(name != nullptr ? name : "");
  }
  g_slist_free(filters);
  return names;
}

// Takes over a string GTK allocated and frees it. Null becomes "", so a poll such as
// `take_string(...) == folder_.native()` simply stays false until the chooser has a value.
std::string take_string(gchar* text) {
  std::string copy = text != nullptr ? text : "";
  g_free(text);
  return copy;
}

// Puts a bare name to the filter as a chooser would, without a file on disk. `contains` tells GTK
// which fields are filled in; the rest stay null.
bool filter_lists(GtkFileFilter* filter, const char* name) {
  GtkFileFilterInfo info{};
  info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
  info.display_name = name;
  return gtk_file_filter_filter(filter, &info);
}

// Owns the main loop side of each test: a labelled host window, a tick counter and a temporary
// folder. The test body plays the user on this thread while detached workers wait in the service
// for their answers.
class GtkDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Unlike gtk_init, which ends the process without a display, the checking form returns false,
    // and the failed assertion keeps the test body from running.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run under tests/shell/run_under_xvfb.sh";
    // This is the thread that pumps the loop, so it must be the marked one; the last dialog test
    // relies on the service recognising it.
    shell::mark_main_thread();
    host_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Settings name their owner by label, and "main" is the default in settings() below. The
    // copied label is freed by g_free together with the window's data.
    g_object_set_data_full(G_OBJECT(host_), shell::kWindowLabelKey, g_strdup("main"), g_free);
    gtk_window_set_default_size(GTK_WINDOW(host_), 400, 300);
    gtk_widget_show(host_);
    // The counter is raised and read on the same thread, so a plain int is enough. The source
    // holds a pointer into the fixture and must be removed before the fixture goes.
    heartbeat_ = g_timeout_add(5, [](gpointer data) -> gboolean {
      ++*static_cast<int*>(data);
      return G_SOURCE_CONTINUE;
    }, &ticks_);
    // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/qrv-dialogs-XXXXXX";
    folder_ = mkdtemp(pattern);
  }

  void TearDown() override {
    // A test that stopped at a failed assertion can leave a dialog open with a worker waiting on
    // it. Cancelling gives that worker its answer.
    for (GtkWidget* chooser : visible_choosers()) gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    pump_until([] { return visible_choosers().empty(); }, 5);
    g_source_remove(heartbeat_);
    gtk_widget_destroy(host_);
    // The predicate never holds, so this just runs the loop for about 50 ms and lets GTK work off
    // what the destroyed window left behind.
    pump_until([] { return false; }, 0.05);
    // With an error code the removal does not throw, so a failed cleanup cannot fail the test.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // Asks for a dialog from a worker thread, as a command would. The thread is detached, so a
  // failed expectation never leaves the test waiting for a dialog that nobody answers.
  template <class Ask>
  auto ask(Ask ask_dialog) {
    using Answer = decltype(ask_dialog(std::declval<dialogs::DialogService&>()));
    // The worker holds its own share of the promise and of the service, so both stay alive if the
    // test ends while the detached thread is still waiting.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    std::thread([service = service_, ask_dialog, promise] { promise->set_value(ask_dialog(*service)); }).detach();
    return future;
  }

  // Polls with a zero wait because blocking this thread would stop the loop that shows the dialog
  // and carries its answer. get() uses the future up, so call this once per future.
  template <class T>
  T answer_of(std::future<T>& future) {
    EXPECT_TRUE(pump_until([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }))
        << "the worker got no answer";
    return future.get();
  }

  // The newest visible chooser once `count` are open.
  GtkWidget* chooser(std::size_t count = 1) {
    EXPECT_TRUE(pump_until([&] { return visible_choosers().size() >= count; })) << "no file chooser appeared";
    const auto open = visible_choosers();
    return open.empty() ? nullptr : open.back();
  }

  // Static, so that the worker's lambdas can build settings without capturing the fixture.
  static dialogs::DialogSettings settings(std::optional<std::string> title, std::vector<dialogs::FileFilter> filters,
                                          std::optional<std::string> proposed_name = std::nullopt,
                                          std::string owner = "main") {
    dialogs::DialogSettings made;
    made.owner_window = std::move(owner);
    made.title = std::move(title);
    made.filters = std::move(filters);
    made.proposed_name = std::move(proposed_name);
    return made;
  }

  std::shared_ptr<dialogs::DialogService> service_ = shell::make_gtk_dialog_service();
  GtkWidget* host_ = nullptr;
  guint heartbeat_ = 0;
  int ticks_ = 0;
  fs::path folder_;
};

TEST_F(GtkDialogsTest, FiltersKeepTheirLabelAndListEveryCase) {
  // A new filter has a floating reference. Sinking it makes this test the owner, which the unref
  // at the end balances.
  GtkFileFilter* pdf = GTK_FILE_FILTER(g_object_ref_sink(shell::make_gtk_file_filter({"PDF Documents", {"pdf"}})));
  EXPECT_STREQ(gtk_file_filter_get_name(pdf), "PDF Documents");
  EXPECT_TRUE(filter_lists(pdf, "scan.pdf"));
  EXPECT_TRUE(filter_lists(pdf, "SCAN.PDF"));
  EXPECT_FALSE(filter_lists(pdf, "scan.txt"));
  g_object_unref(pdf);

  GtkFileFilter* all = GTK_FILE_FILTER(g_object_ref_sink(shell::make_gtk_file_filter({"All Files", {"*"}})));
  // A name without any dot must match too, so "*" cannot be treated as just another extension.
  EXPECT_TRUE(filter_lists(all, "disk-image"));
  EXPECT_TRUE(filter_lists(all, "Photo.JPG"));
  g_object_unref(all);
}

TEST_F(GtkDialogsTest, AnOpenDialogShowsItsSettingsAndACancelAnswersNothing) {
  auto answer = ask([](dialogs::DialogService& service) {
    return service.open_files(settings("Pick documents", {{"Documents", {"pdf", "txt"}}, {"All Files", {"*"}}}));
  });
  GtkWidget* dialog = chooser();
  ASSERT_NE(dialog, nullptr);
  GtkFileChooser* file_chooser = GTK_FILE_CHOOSER(dialog);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Pick documents");
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(host_)) << "owned by the calling window";
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
  EXPECT_EQ(gtk_file_chooser_get_action(file_chooser), GTK_FILE_CHOOSER_ACTION_OPEN);
  EXPECT_TRUE(gtk_file_chooser_get_select_multiple(file_chooser));
  EXPECT_EQ(filter_names(file_chooser), (std::vector<std::string>{"Documents", "All Files"}));
  EXPECT_STREQ(gtk_file_filter_get_name(gtk_file_chooser_get_filter(file_chooser)), "Documents");

  // The worker waits while the main loop goes on.
  const int before = ticks_;
  // Five more ticks of the 5 ms heartbeat can only come from the loop being served while the
  // worker is still blocked.
  EXPECT_TRUE(pump_until([&] { return ticks_ >= before + 5; })) << "the main loop stalled while the dialog was open";
  EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  EXPECT_EQ(answer_of(answer), std::nullopt);
}

TEST_F(GtkDialogsTest, APickedFileComesBackToTheWorker) {
  const fs::path picked = folder_ / "Chosen File.TXT";
  // The temporary stream closes at the end of this statement, so the file is on disk before the
  // chooser is told to select it.
  std::ofstream(picked) << "x";
  auto answer = ask([](dialogs::DialogService& service) { return service.open_file(settings(std::nullopt, {})); });
  GtkWidget* dialog = chooser();
  ASSERT_NE(dialog, nullptr);
  GtkFileChooser* file_chooser = GTK_FILE_CHOOSER(dialog);
  // The settings passed no filter, and the dialog is expected to offer "All Files" by itself.
  EXPECT_EQ(filter_names(file_chooser), (std::vector<std::string>{"All Files"}));
  EXPECT_FALSE(gtk_file_chooser_get_select_multiple(file_chooser));
  gtk_file_chooser_select_filename(file_chooser, picked.c_str());
  // The chooser applies a selection asynchronously. Accepting before it reports the path could
  // answer without the file.
  ASSERT_TRUE(pump_until([&] { return take_string(gtk_file_chooser_get_filename(file_chooser)) == picked.native(); }));
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  EXPECT_EQ(answer_of(answer), std::optional<fs::path>(picked));
}

// The name "report" goes in, the filter supplies "json", and the worker must get report.json in
// the folder chosen below.
TEST_F(GtkDialogsTest, ASaveNameWithoutExtensionGetsTheDefaultOne) {
  auto answer = ask([](dialogs::DialogService& service) {
    return service.save_file(settings("Export", {{"JSON Document", {"json"}}}, "report"));
  });
  GtkWidget* dialog = chooser();
  ASSERT_NE(dialog, nullptr);
  GtkFileChooser* file_chooser = GTK_FILE_CHOOSER(dialog);
  EXPECT_EQ(gtk_file_chooser_get_action(file_chooser), GTK_FILE_CHOOSER_ACTION_SAVE);
  EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(file_chooser)) << "replacing a file must be confirmed";
  EXPECT_EQ(take_string(gtk_file_chooser_get_current_name(file_chooser)), "report");
  gtk_file_chooser_set_current_folder(file_chooser, folder_.c_str());
  // The folder also changes asynchronously, and the expected answer is built from it, so accept
  // only once it has taken effect.
  ASSERT_TRUE(pump_until([&] { return take_string(gtk_file_chooser_get_current_folder(file_chooser)) == folder_.native(); }));
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  EXPECT_EQ(answer_of(answer), std::optional<fs::path>(folder_ / "report.json"));
}

TEST_F(GtkDialogsTest, AnExistingFileOfTheFullerNameIsAskedAboutAgain) {
  std::ofstream(folder_ / "report.json") << "{}";
  auto answer = ask([](dialogs::DialogService& service) {
    return service.save_file(settings("Export", {{"JSON Document", {"json"}}}, "report"));
  });
  GtkWidget* first = chooser();
  ASSERT_NE(first, nullptr);
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(first), folder_.c_str());
  ASSERT_TRUE(pump_until([&] { return take_string(gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(first))) == folder_.native(); }));
  // No file is called plain "report", so the clash with report.json arises only after the
  // extension has been added.
  gtk_dialog_response(GTK_DIALOG(first), GTK_RESPONSE_ACCEPT);

  // The dialog comes back proposing the name that exists, so that its own overwrite
  // confirmation guards the file.
  GtkWidget* again = nullptr;
  // Searches by proposed name and not by window order, because the first dialog may still be among
  // the visible ones.
  ASSERT_TRUE(pump_until([&] {
    for (GtkWidget* open : visible_choosers()) {
      if (take_string(gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(open))) == "report.json") again = open;
    }
    return again != nullptr;
  })) << "no second dialog proposing report.json";
  // The chooser takes its folder asynchronously.
  EXPECT_TRUE(pump_until([&] { return take_string(gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(again))) == folder_.native(); }))
      << "the second dialog is not in the folder of the first";
  // Accepting the first dialog must not have released the worker: its answer depends on the
  // second.
  EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  gtk_dialog_response(GTK_DIALOG(again), GTK_RESPONSE_CANCEL);
  EXPECT_EQ(answer_of(answer), std::nullopt);
  std::ifstream kept(folder_ / "report.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "{}");
}

TEST_F(GtkDialogsTest, TheFolderDialogShowsNoFilterAndAnUnknownOwnerGivesNoOwner) {
  auto answer = ask([](dialogs::DialogService& service) {
    // A filter is passed on purpose, to show that a folder dialog leaves it out, and no window
    // carries the label "gone".
    return service.pick_folder(settings(std::nullopt, {{"Documents", {"pdf"}}}, std::nullopt, "gone"));
  });
  GtkWidget* dialog = chooser();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  EXPECT_TRUE(filter_names(GTK_FILE_CHOOSER(dialog)).empty());
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), nullptr);
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  EXPECT_EQ(answer_of(answer), std::nullopt);
}

TEST_F(GtkDialogsTest, TwoDialogsOpenTogetherAndAnswerIndependently) {
  auto first = ask([](dialogs::DialogService& service) { return service.open_file(settings("first", {})); });
  auto second = ask([](dialogs::DialogService& service) { return service.open_file(settings("second", {})); });
  ASSERT_NE(chooser(2), nullptr);
  // The workers race, so the dialogs may open in either order and are told apart by title. The
  // loop walks a copied list, which a closing dialog does not disturb.
  for (GtkWidget* open : visible_choosers()) {
    if (std::string(gtk_window_get_title(GTK_WINDOW(open))) == "second") {
      gtk_dialog_response(GTK_DIALOG(open), GTK_RESPONSE_CANCEL);
    }
  }
  EXPECT_EQ(answer_of(second), std::nullopt);
  EXPECT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the other dialog is still open";
  ASSERT_EQ(visible_choosers().size(), 1u);
  gtk_dialog_response(GTK_DIALOG(visible_choosers().front()), GTK_RESPONSE_CANCEL);
  EXPECT_EQ(answer_of(first), std::nullopt);
}

// SetUp marked this thread as the main one. The call has to return without a pump, since nobody
// else would run the loop meanwhile.
TEST_F(GtkDialogsTest, AskedOnTheMainThreadItAnswersNothingAtOnce) {
  // Blocking here would stop the loop the dialog needs.
  EXPECT_EQ(service_->open_file(settings("x", {})), std::nullopt);
  EXPECT_TRUE(visible_choosers().empty());
}

}  // namespace
