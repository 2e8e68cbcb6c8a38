// The real shell under Xvfb: one run of run_shell() with the test page (test_assets.h) and a
// recording InvokeHandler. The page drives the call channel and reports what it got through
// the command "report"; the test then checks the scheme from a web view of its own, drags
// files onto the window with XTest, tries to shrink and grow the window and finally closes
// it. The run happens once for the suite and each test checks one part of what it recorded.
//
// Everything GTK happens on the test's main thread; only the "worker" commands answer from
// threads of their own.
#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "platform/shell/shell.h"
#include "tests/shell/test_assets.h"

// POSIX leaves this declaration to the program. The last test copies the environment from it for
// its child process.
extern char** environ;

// From GDK's X11 backend; declared here because the X11 headers' macros clash with GTest.
struct _XDisplay;
extern "C" struct _XDisplay* gdk_x11_display_get_xdisplay(GdkDisplay* display);

namespace shell = corvane::platform::shell;
using nlohmann::json;

namespace {

// The page sees window coordinates, so a drop here must arrive there as (420 - 160, 310 - 75),
// that is (260, 235).
constexpr int kDropX = 420;  // screen position of the drop; the window is centred at (160, 75)
constexpr int kDropY = 310;
// Only the first and the third line name local files. The page must get "/tmp/qrv drop/a.txt" and
// "/var/tmp/plain name.txt" and nothing of the comment, the web address or the other host.
constexpr const char* kDraggedUris =
    "file:///tmp/qrv%20drop/a.txt\r\n"
    "# a comment line\r\n"
    "/var/tmp/plain name.txt\r\n"
    "https://example.invalid/x\r\n"
    "file://otherhost/etc/passwd\r\n";

struct Size {
  int width = 0;
  int height = 0;
};

// What the one run saw.
struct Run {
  // Starts at -1 so that a run that never got as far as returning cannot pass for the expected 0.
  int status = -1;
  std::string error;
  bool timed_out = false;
  std::vector<shell::Call> calls;
  // Runs in step with `calls`: entry i tells on which thread call i arrived, so both must be
  // appended together.
  std::vector<bool> call_on_main_thread;
  std::map<std::string, json> reports;  // phase -> results
  std::vector<std::string> load_started;
  int create_requests = 0;
  std::string final_uri;
  std::string hello_type;
  std::string hello_body;
  std::string foreign_error;
  // Empty when XTest could be loaded. Otherwise it holds the reason, and the drag test skips
  // itself with it.
  std::string drag_skip_reason;
  Size shown;
  Size shrunk;
  Size grown;
  bool shrink_settled = false;
  bool grow_settled = false;
  // Threads started for the worker commands. They must be joined before this vector is destroyed,
  // since a std::thread that is still joinable then ends the process.
  std::vector<std::thread> workers;
};

// Filled in by callbacks on the main thread while run_shell() runs and read by the tests
// afterwards. The worker threads touch only their own captures, so there is no lock.
Run g_run;
std::thread::id g_main_thread;
// Both are borrowed from the shell. They are set in on_window_shown() and must not be used once
// finish() has destroyed the window.
GtkWindow* g_window = nullptr;
WebKitWebView* g_view = nullptr;

// --- small main-loop helpers -------------------------------------------------------------

// Polls `done` every 50 ms until it holds or `seconds` pass, then calls `next(held)`.
void wait_for(std::function<bool()> done, double seconds, std::function<void(bool)> next) {
  struct Wait {
    std::function<bool()> done;
    std::function<void(bool)> next;
    gint64 deadline;
  };
  // Lives on the heap because wait_for() returns at once, long before the condition is met. The
  // timer callback owns it from here on and frees it on its last round.
  auto* wait = new Wait{std::move(done), std::move(next),
                        g_get_monotonic_time() + static_cast<gint64>(seconds * 1e6)};
  g_timeout_add(50, [](gpointer data) -> gboolean {
    auto* w = static_cast<Wait*>(data);
    const bool held = w->done();
    // A condition met on the same tick as the deadline still counts as held, since `held` is
    // looked at first.
    if (!held && g_get_monotonic_time() < w->deadline) return G_SOURCE_CONTINUE;
    // The continuation is moved out and the state freed before it is called, so it may start
    // another wait or destroy the window without anything here being touched afterwards.
    auto next = std::move(w->next);
    delete w;
    next(held);
    return G_SOURCE_REMOVE;
  }, wait);
}

// Puts a task off until the loop is idle again, so that it runs outside the signal or call handler
// that asked for it. Destroying a widget from within its own signal handler is what this avoids.
void later(std::function<void()> task) {
  g_idle_add([](gpointer data) -> gboolean {
    // Takes ownership before the call, so the task is freed even though the source runs only once.
    std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(data));
    (*owned)();
    return G_SOURCE_REMOVE;
  }, new std::function<void()>(std::move(task)));
}

Size window_size() {
  Size size;
  gtk_window_get_size(g_window, &size.width, &size.height);
  return size;
}

void finish() {
  // The address has to be read before the destroy, which takes the view with it. WebKit gives null
  // when nothing is loaded.
  g_run.final_uri = webkit_web_view_get_uri(g_view) ? webkit_web_view_get_uri(g_view) : "";
  gtk_widget_destroy(GTK_WIDGET(g_window));  // as the user closing it
}

// --- window geometry --------------------------------------------------------------------

void check_geometry() {
  // First link of a chain of callbacks: note the opening size, ask for too small a size, note
  // where the window stops, ask for a larger one, note that and close. Nothing is asserted on the
  // way; the results go into g_run for the tests.
  g_run.shown = window_size();
  gtk_window_resize(g_window, 600, 400);
  // Waits for any change of width and not for 600, because the window is expected to stop at its
  // minimum of 1024 by 700 and never reach the size asked for.
  wait_for([] { return window_size().width != g_run.shown.width; }, 10, [](bool settled) {
    g_run.shrink_settled = settled;
    g_run.shrunk = window_size();
    gtk_window_resize(g_window, 1300, 860);
    // This size lies above the minimum, so here the exact width can be awaited. After 10 seconds
    // without it the run goes on and `grow_settled` stays false.
    wait_for([] { return window_size().width == 1300; }, 10, [](bool grown) {
      g_run.grow_settled = grown;
      g_run.grown = window_size();
      finish();
    });
  });
}

// --- drags with XTest -------------------------------------------------------------------

struct XTest {
  // These signatures must match the XTest functions they are cast from: display, screen, x, y and
  // delay here; display, button, pressed and delay below.
  int (*motion)(_XDisplay*, int, int, int, unsigned long) = nullptr;
  int (*button)(_XDisplay*, unsigned int, int, unsigned long) = nullptr;
};

// The library is looked up at run time, so a machine without it loses only the drag test and not
// the whole suite. On failure `why` gets the text that the skipped test shows.
std::optional<XTest> load_xtest(std::string& why) {
  // Not closed again, because the function pointers returned below are good only while the library
  // stays loaded.
  void* library = dlopen("libXtst.so.6", RTLD_NOW);
  if (library == nullptr) {
    why = std::string("libXtst.so.6 cannot be loaded (install libxtst6): ") + dlerror();
    return std::nullopt;
  }
  XTest xtest;
  xtest.motion = reinterpret_cast<decltype(xtest.motion)>(dlsym(library, "XTestFakeMotionEvent"));
  xtest.button = reinterpret_cast<decltype(xtest.button)>(dlsym(library, "XTestFakeButtonEvent"));
  if (xtest.motion == nullptr || xtest.button == nullptr) {
    why = "libXtst.so.6 lacks the XTest calls";
    return std::nullopt;
  }
  return xtest;
}

// Coordinates are on the screen, not in a window, and count only for moves. A press or release
// happens wherever the pointer is, so those steps carry zeros.
struct PointerStep {
  enum { move, press, release } action;
  int x;
  int y;
};

// Plays the steps one per 40 ms, so that GTK handles each event before the next.
void play(const XTest& xtest, std::vector<PointerStep> steps) {
  struct Play {
    XTest xtest;
    std::vector<PointerStep> steps;
    std::size_t next = 0;
  };
  // The first step also waits 40 ms, so a drag of twelve steps takes about half a second. The
  // callback owns the heap state and frees it after the last step.
  g_timeout_add(40, [](gpointer data) -> gboolean {
    auto* play = static_cast<Play*>(data);
    GdkDisplay* display = gdk_display_get_default();
    _XDisplay* x = gdk_x11_display_get_xdisplay(display);
    // The step is read before the count is checked, so the list must hold at least one.
    const PointerStep step = play->steps[play->next++];
    // Screen -1 stands for the screen the pointer is on, and the delay of 0 sends the event at
    // once. The pacing comes from the timer alone.
    if (step.action == PointerStep::move) play->xtest.motion(x, -1, step.x, step.y, 0);
    else play->xtest.button(x, 1, step.action == PointerStep::press, 0);
    // Xlib buffers requests. Without the flush a step could sit in the buffer and reach the server
    // together with a later one.
    gdk_display_flush(display);
    if (play->next < play->steps.size()) return G_SOURCE_CONTINUE;
    delete play;
    return G_SOURCE_REMOVE;
  }, new Play{xtest, std::move(steps)});
}

std::optional<XTest> g_xtest;
GtkWidget* g_source_window = nullptr;

void make_drag_source() {
  g_source_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(g_source_window), 150, 100);
  // At (0, 900) with 150 by 100 pixels the window's middle is (75, 950), where both drags begin.
  // It lies outside the shell's window, which starts at x = 160.
  gtk_window_move(GTK_WINDOW(g_source_window), 0, 900);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(g_source_window), box);
  static const GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint) {
                     // Format 8 marks the data as plain bytes. The length leaves out the
                     // terminating zero, which is not part of a URI list.
                     gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                                            reinterpret_cast<const guchar*>(kDraggedUris),
                                            static_cast<gint>(std::strlen(kDraggedUris)));
                   }),
                   nullptr);
  gtk_widget_show_all(g_source_window);
}

void start_drop_drag() {
  // After the press a few short moves take the pointer far enough for GTK to begin a drag. (150,
  // 880) is still left of the shell's window and (300, 600) is the first point inside it. The drop
  // point is sent twice, which leaves one more step over it before the release.
  play(*g_xtest, {{PointerStep::move, 75, 950}, {PointerStep::press, 0, 0},
                  {PointerStep::move, 80, 950}, {PointerStep::move, 90, 948},
                  {PointerStep::move, 110, 940}, {PointerStep::move, 150, 880},
                  {PointerStep::move, 300, 600}, {PointerStep::move, 400, 330},
                  {PointerStep::move, 410, 320}, {PointerStep::move, kDropX, kDropY},
                  {PointerStep::move, kDropX, kDropY}, {PointerStep::release, 0, 0}});
}

void start_leave_drag() {
  // Enters the window at (300, 600), wanders to (510, 410) and comes back out to (100, 945) before
  // the button is released over the source. The page must therefore see a leave and no drop.
  play(*g_xtest, {{PointerStep::move, 75, 950}, {PointerStep::press, 0, 0},
                  {PointerStep::move, 80, 950}, {PointerStep::move, 90, 948},
                  {PointerStep::move, 110, 940}, {PointerStep::move, 300, 600},
                  {PointerStep::move, 500, 400}, {PointerStep::move, 510, 410},
                  {PointerStep::move, 300, 600}, {PointerStep::move, 100, 945},
                  {PointerStep::move, 75, 950}, {PointerStep::release, 0, 0}});
}

void start_drags() {
  g_xtest = load_xtest(g_run.drag_skip_reason);
  // Without XTest the "drop" and "leave" reports that normally lead on to the geometry check would
  // never come, so it is started directly to let the run finish.
  if (!g_xtest) {
    check_geometry();
    return;
  }
  make_drag_source();
  // Give the source window a moment to be mapped before the pointer goes to it.
  wait_for([] { return gtk_widget_get_mapped(g_source_window) != FALSE; }, 10,
           [](bool) { start_drop_drag(); });
}

// --- the scheme, seen from a web view of the test's own ----------------------------------

struct SchemeProbe {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // 0 while our own file loads and is read, 1 while the other host is tried, 2 once the probe is
  // to be taken down.
  int stage = 0;
};

// Last step of the probe and the way on to the drags. It must run through later(), because it
// destroys the view whose signals lead here.
void end_scheme_probe(SchemeProbe* probe) {
  gtk_widget_destroy(probe->window);
  delete probe;
  start_drags();
}

void probe_scheme() {
  // The view has none of the shell's handlers, so it goes wherever it is sent: here to a
  // file of ours and then to another host of our scheme, which only the handler can refuse.
  auto* probe = new SchemeProbe;
  // An offscreen window lets the view load without appearing on the screen, where it could cover
  // the shell's window or catch the pointer.
  probe->window = gtk_offscreen_window_new();
  // Custom schemes are registered per web context, so the view has to share the shell's to reach
  // its qrv handler.
  probe->view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(webkit_web_view_get_context(g_view)));
  gtk_container_add(GTK_CONTAINER(probe->window), GTK_WIDGET(probe->view));
  gtk_widget_show_all(probe->window);
  g_signal_connect(probe->view, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
                     auto* p = static_cast<SchemeProbe*>(data);
                     // A failure of the first load is not recorded here; it would show as an empty
                     // `hello_body`. Returning TRUE keeps WebKit from loading its own error page.
                     if (p->stage == 1) g_run.foreign_error = error->message;
                     return TRUE;
                   }),
                   probe);
  g_signal_connect(probe->view, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* p = static_cast<SchemeProbe*>(data);
    if (event != WEBKIT_LOAD_FINISHED) return;
    if (p->stage == 0) {
      WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
      WebKitURIResponse* response = webkit_web_resource_get_response(resource);
      g_run.hello_type = webkit_uri_response_get_mime_type(response);
      // The body is fetched asynchronously, and the stage moves to 1 only in this callback, just
      // before the second load starts. A finished load seen at stage 1 is therefore that of the
      // other host.
      webkit_web_resource_get_data(resource, nullptr, +[](GObject* source, GAsyncResult* result, gpointer d) {
        gsize length = 0;
        guchar* bytes = webkit_web_resource_get_data_finish(WEBKIT_WEB_RESOURCE(source), result, &length, nullptr);
        // The data has no terminating zero, hence the explicit length. The buffer belongs to the
        // caller, and g_free accepts the null of a failed read.
        if (bytes) g_run.hello_body.assign(reinterpret_cast<char*>(bytes), length);
        g_free(bytes);
        auto* p2 = static_cast<SchemeProbe*>(d);
        p2->stage = 1;
        webkit_web_view_load_uri(p2->view, "qrv://app.evil/hello.txt");
      }, p);
    } else if (p->stage == 1) {
      // WebKit reports a failed load as finished too, after "load-failed", so the message is
      // already stored. Moving to stage 2 makes sure the teardown is scheduled once.
      p->stage = 2;
      later([p] { end_scheme_probe(p); });
    }
  }), probe);
  // Started only after both signals are connected, so that no event of the first load is missed.
  webkit_web_view_load_uri(probe->view, "qrv://app/hello.txt");
}

// --- the page's reports -------------------------------------------------------------------

void on_report(const std::string& phase) {
  // The page's reports set the pace. "listening" leads to the scheme probe and from there to the
  // first drag, "drop" to the second drag, "leave" to the geometry check, which closes the window.
  // "error" closes it at once. Other phases are recorded and start nothing. Each step is put off
  // with later(), so it begins after the call handler has returned.
  if (phase == "listening") later(probe_scheme);
  else if (phase == "drop") later(start_leave_drag);
  else if (phase == "leave") later(check_geometry);
  else if (phase == "error") later(finish);
}

// Stands in for the program's command layer. True means that the command is known and its reply
// has been given or handed to a thread. False leaves the call to the shell, which the page must
// then see as "Command ... not found".
bool record_call(shell::Call call, shell::Reply reply) {
  // Copied, not moved, because `call` is still used below and `name` refers into it.
  g_run.calls.push_back(call);
  g_run.call_on_main_thread.push_back(std::this_thread::get_id() == g_main_thread);
  const std::string& name = call.command;
  if (name == "echo") {
    reply({true, call.args_json});
    return true;
  }
  if (name == "report") {
    // Parses without exceptions, so broken text gives a discarded value instead of a throw through
    // GTK's C code.
    const json sent = json::parse(call.args_json, nullptr, false);
    const std::string phase = sent.value("phase", "");
    g_run.reports[phase] = sent.contains("results") ? sent["results"] : json();
    // The page's call is answered before the next stage is set off, so "report" is settled even
    // when that stage closes the window.
    reply({true, "null"});
    on_report(phase);
    return true;
  }
  if (name == "from_worker") {
    const json sent = json::parse(call.args_json, nullptr, false);
    // The value is turned back into JSON text and spliced into the answer: 42 sent by the page
    // returns as {"thread":"worker","value":42}. A missing value becomes null.
    const std::string value = sent.contains("value") ? sent["value"].dump() : "null";
    g_run.workers.emplace_back([reply, value] {
      reply({true, R"({"thread":"worker","value":)" + value + "}"});
      reply({true, R"("a second answer")"});  // must be ignored
    });
    return true;
  }
  if (name == "dropped_reply") {
    // Moves the reply into the thread and lets it be destroyed there without a call. The lambda
    // has to be mutable, since moving out of a capture changes it.
    g_run.workers.emplace_back([abandoned = std::move(reply)]() mutable { shell::Reply gone = std::move(abandoned); });
    return true;
  }
  return false;
}

void on_window_shown(void* window, void* web_view) {
  // The shell's interface passes plain pointers, and the GTK macros check the types as they cast.
  g_window = GTK_WINDOW(window);
  g_view = WEBKIT_WEB_VIEW(web_view);
  // The navigation test expects the start page as the single entry, so this has to be connected
  // before that page begins to load.
  g_signal_connect(g_view, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_STARTED) {
      const char* uri = webkit_web_view_get_uri(view);
      g_run.load_started.push_back(uri ? uri : "");
    }
  }), nullptr);
  // Counts requests for a new window that get as far as this signal; the test expects none. Null
  // declines to open one.
  g_signal_connect(g_view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
    ++g_run.create_requests;
    return nullptr;
  }), nullptr);
  // A safety net: if the page stops reporting, the run is closed after 150 seconds and marked, and
  // SetUp() then fails each test with the reports so far.
  g_timeout_add_seconds(150, [](gpointer) -> gboolean {
    g_run.timed_out = true;
    finish();
    return G_SOURCE_REMOVE;
  }, nullptr);
}

class ShellRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // GoogleTest can set a suite up again, for instance when tests are repeated, but GTK can be
    // started only once per process. Later rounds check the recorded run again.
    static bool ran = false;
    if (ran) return;
    ran = true;
    g_main_thread = std::this_thread::get_id();
    static shell::ShellConfig config;
    config.identity = {"Probe Name", "9.8.7", "org.example.probe"};
    config.title = "Shell Probe Title";
    config.assets = &qrv_shell_test::test_assets();
    config.invoke = record_call;
    config.icon_png = shell::application_icon_png();
    config.on_window_shown = on_window_shown;
    // Blocks until the window is closed. The whole chain of reports, drags and resizes happens
    // inside this call.
    g_run.status = shell::run_shell(config, g_run.error);
    // Some worker may still be finishing its reply when the loop ends; after the join nothing else
    // runs beside the tests.
    for (auto& worker : g_run.workers) worker.join();
  }

  static const json& report(const std::string& phase) {
    // A phase that never came gives this shared null, so callers can keep the reference and test
    // it with is_null().
    static const json none;
    const auto found = g_run.reports.find(phase);
    return found == g_run.reports.end() ? none : found->second;
  }

  // The reply text the page got for `name` in the "calls" phase, parsed.
  static json reply(const std::string& name) {
    const json& text = report("calls")[name];
    // The page reports each envelope as a string, so it is parsed a second time here. Anything
    // other than a string gives null, which equals no expected envelope.
    return text.is_string() ? json::parse(text.get<std::string>(), nullptr, false) : json();
  }

  static json error_reply(const std::string& message) { return {{"ok", false}, {"error", message}}; }

  static std::vector<std::string> commands_seen() {
    std::vector<std::string> names;
    for (const auto& call : g_run.calls) names.push_back(call.command);
    return names;
  }

  void SetUp() override {
    // Repeated before each test of the suite, so a run that went wrong fails with its cause
    // instead of a row of misleading mismatches.
    ASSERT_FALSE(g_run.timed_out) << "the page did not finish; reports: " << json(g_run.reports).dump();
    ASSERT_TRUE(report("error").is_null()) << report("error");
  }
};

TEST_F(ShellRun, ClosingTheWindowEndsTheRunWithZero) {
  EXPECT_EQ(g_run.status, 0) << g_run.error;
  EXPECT_TRUE(g_run.error.empty());
}

TEST_F(ShellRun, TheBridgeIsInOurSecurePage) {
  const json& calls = report("calls");
  ASSERT_TRUE(calls.is_object()) << "no report from the page";
  // The key length of 64 agrees with what make_invocation_key() produces.
  EXPECT_EQ(calls["bridge"], json({{"protocol", 1}, {"key_length", 64}, {"frozen", true}}));
  EXPECT_EQ(calls["secure_context"], true);
  // The responder's Content-Security-Policy header came through the scheme: eval is refused.
  EXPECT_EQ(calls["eval_blocked"], true);
}

TEST_F(ShellRun, CommandCallsReachTheHandlerAndResolveThePage) {
  // The text holds a non-ASCII letter and quotes, and the list mixes an integer, a fraction and
  // null, so a flaw in escaping or in number handling on the way there or back would show.
  const json sent = {{"text", "h\u00e9llo \"quoted\""}, {"n", 5}, {"nested", {{"list", {1, 2.5, nullptr}}}}};
  const auto echo = std::find_if(g_run.calls.begin(), g_run.calls.end(),
                                 [](const auto& call) { return call.command == "echo"; });
  ASSERT_NE(echo, g_run.calls.end());
  EXPECT_EQ(json::parse(echo->args_json), sent);
  EXPECT_EQ(echo->window_label, "main");
  EXPECT_FALSE(echo->bytes_payload);
  EXPECT_EQ(reply("echo"), json({{"ok", true}, {"value", sent}}));
  // Covers every recorded call, including the commands that are answered from another thread:
  // arrival is on the main thread even where the answer is not.
  for (std::size_t index = 0; index < g_run.calls.size(); ++index)
    EXPECT_TRUE(g_run.call_on_main_thread[index]) << g_run.calls[index].command;
}

TEST_F(ShellRun, UnknownCommandsAreNotFound) {
  EXPECT_EQ(reply("unknown"), error_reply("Command no_such_command not found"));
}

TEST_F(ShellRun, MessagesWithoutTheKeyNeverReachTheHandler) {
  // Both ends are checked. The page must get the refusal, and below none of the three command
  // names may appear among the recorded calls.
  for (const char* name : {"wrong_key", "no_key", "not_text"})
    EXPECT_EQ(reply(name), error_reply("invalid invocation key")) << name;
  for (const auto& seen : commands_seen()) {
    EXPECT_NE(seen, "echo_wrong_key");
    EXPECT_NE(seen, "echo_no_key");
    EXPECT_NE(seen, "echo_not_text");
  }
}

TEST_F(ShellRun, RepliesFromOtherThreadsArriveOnce) {
  // The worker also sent "a second answer"; getting 42 here shows that the first one counted.
  EXPECT_EQ(reply("from_worker"), json({{"ok", true}, {"value", {{"thread", "worker"}, {"value", 42}}}}));
  // Four calls were under way together and their threads may finish in any order, so entry n - 1
  // holding the value n shows that each reply went back to its own call.
  const json& parallel = report("calls")["parallel"];
  ASSERT_EQ(parallel.size(), 4u);
  for (int n = 1; n <= 4; ++n)
    EXPECT_EQ(json::parse(parallel[n - 1].get<std::string>()),
              json({{"ok", true}, {"value", {{"thread", "worker"}, {"value", n}}}}));
  // A task that lets its reply go without answering still settles the page's call.
  EXPECT_EQ(reply("dropped_reply"), error_reply("the command ended without an answer"));
}

TEST_F(ShellRun, BuiltInQueriesAnswerFromTheWindowAndTheIdentity) {
  const json& reads = report("calls")["reads"];
  ASSERT_TRUE(reads.is_object());
  // Unwraps the envelope recorded for a query, after checking that the query succeeded.
  const auto value = [&](const char* cmd) {
    const json envelope = json::parse(reads[cmd].get<std::string>(), nullptr, false);
    EXPECT_EQ(envelope["ok"], true) << cmd << ": " << envelope;
    return envelope["value"];
  };
  const struct {
    const char* cmd;
    json expected;
  } cases[] = {
      {"app.name", "Probe Name"},
      {"app.version", "9.8.7"},
      {"app.identifier", "org.example.probe"},
      {"window.label", "main"},
      {"window.title", "Shell Probe Title"},
      {"window.inner_size", {{"width", 1280}, {"height", 850}}},
      {"window.outer_size", {{"width", 1280}, {"height", 850}}},
      // Centred on the 1600x1000 screen (no window manager, so no frame).
      {"window.inner_position", {{"x", 160}, {"y", 75}}},
      {"window.outer_position", {{"x", 160}, {"y", 75}}},
      {"window.scale_factor", 1},
      {"window.is_fullscreen", false},
      {"window.is_minimized", false},
      {"window.is_maximized", false},
      {"window.is_decorated", true},
      {"window.is_resizable", true},
      {"window.is_visible", true},
  };
  // The expected position follows from centring: (1600 - 1280) / 2 = 160 and (1000 - 850) / 2 =
  // 75. A different virtual screen size needs new numbers here and in kDropX's neighbours.
  for (const auto& c : cases) EXPECT_EQ(value(c.cmd), c.expected) << c.cmd;
  // Only the type is checked, since without a window manager the focus is not something the test
  // controls.
  EXPECT_TRUE(value("window.is_focused").is_boolean());
  const json monitors = value("window.monitors");
  ASSERT_EQ(monitors.size(), 1u) << monitors;
  EXPECT_EQ(monitors[0]["x"], 0);
  EXPECT_EQ(monitors[0]["y"], 0);
  EXPECT_EQ(monitors[0]["width"], 1600);
  EXPECT_EQ(monitors[0]["height"], 1000);
  EXPECT_EQ(monitors[0]["scale_factor"], 1);
}

TEST_F(ShellRun, OtherBuiltInOperationsAreRefusedByTheAcl) {
  const json& refused = report("calls")["refused"];
  ASSERT_TRUE(refused.is_object());
  // An empty object would let the loop below pass without checking anything.
  ASSERT_FALSE(refused.empty());
  for (const auto& [cmd, text] : refused.items())
    EXPECT_EQ(json::parse(text.get<std::string>()), error_reply("Command " + cmd + " not allowed by ACL")) << cmd;
}

TEST_F(ShellRun, NavigationsAndNewWindowsOutsideOurOriginAreRefused) {
  const json& navigation = report("navigation");
  ASSERT_TRUE(navigation.is_object()) << "the page did not survive its navigation attempts";
  EXPECT_EQ(navigation["href"], "qrv://app/index.html");
  EXPECT_EQ(navigation["window_open"], nullptr);
  EXPECT_EQ(g_run.create_requests, 0);
  // One entry means that none of the page's attempts even began to load; the address alone would
  // not show a load that was started and then undone.
  EXPECT_EQ(g_run.load_started, std::vector<std::string>{"qrv://app/index.html"});
  EXPECT_EQ(g_run.final_uri, "qrv://app/index.html");
}

TEST_F(ShellRun, TheSchemeServesOurOriginOnly) {
  EXPECT_EQ(g_run.hello_type, "text/plain");
  EXPECT_EQ(g_run.hello_body, "hello from the scheme\n");
  EXPECT_EQ(g_run.foreign_error, "the qrv scheme serves only qrv://app");
}

TEST_F(ShellRun, ListenersAreCountedPerSubscription) {
  const json& listening = report("listening");
  ASSERT_TRUE(listening.is_object());
  EXPECT_EQ(listening["first"]["ok"], true);
  EXPECT_EQ(listening["second"]["ok"], true);
  // Each listen call gets an identifier of its own, so that ending one subscription leaves the
  // other in place.
  EXPECT_NE(listening["first"]["value"], listening["second"]["value"]);
  EXPECT_EQ(listening["unlisten"], json({{"ok", true}, {"value", nullptr}}));
}

TEST_F(ShellRun, FileDragsReachThePageWithPaths) {
  if (!g_run.drag_skip_reason.empty()) GTEST_SKIP() << g_run.drag_skip_reason;
  const std::vector<std::string> paths = {"/tmp/qrv drop/a.txt", "/var/tmp/plain name.txt"};

  const json& dropped = report("drop");
  // An enter, at least one over and the drop. The loop below covers everything between the first
  // and the last event.
  ASSERT_TRUE(dropped.is_array() && dropped.size() >= 3) << dropped;
  EXPECT_EQ(dropped.front()["type"], "enter");
  EXPECT_EQ(dropped.front()["paths"], json(paths));
  for (std::size_t index = 1; index + 1 < dropped.size(); ++index)
    EXPECT_EQ(dropped[index]["type"], "over") << dropped[index];
  EXPECT_EQ(dropped.back(), json({{"type", "drop"}, {"paths", paths},
                                  {"position", {{"x", kDropX - 160}, {"y", kDropY - 75}}}}));

  const json& left = report("leave");
  ASSERT_TRUE(left.is_array() && left.size() >= 2) << left;
  EXPECT_EQ(left.front()["type"], "enter");
  EXPECT_EQ(left.back(), json({{"type", "leave"}}));
  // The second drag ends over its source window, so a drop among these events would mean that
  // leaving was not noticed.
  for (const auto& event : left) EXPECT_NE(event["type"], "drop") << left;
}

TEST_F(ShellRun, TheWindowOpensAt1280x850AndStopsAt1024x700) {
  EXPECT_EQ(g_run.shown.width, 1280);
  EXPECT_EQ(g_run.shown.height, 850);
  EXPECT_TRUE(g_run.shrink_settled);
  // The request was 600 by 400; the window must stop at its minimum in both directions.
  EXPECT_EQ(g_run.shrunk.width, 1024);
  EXPECT_EQ(g_run.shrunk.height, 700);
  EXPECT_TRUE(g_run.grow_settled);
  EXPECT_EQ(g_run.grown.width, 1300);
  EXPECT_EQ(g_run.grown.height, 860);
}

// Without a display the shell reports the failure instead of running. GTK can be started
// only once per process, so the check runs in a child copy of this program.
TEST(ShellStart, FailsWithoutADisplay) {
  // The same test plays two parts. The variable is set only for the child, which makes the real
  // check and returns before it could start a child of its own.
  if (std::getenv("QRV_SHELL_TEST_NO_DISPLAY") != nullptr) {
    shell::ShellConfig config;
    config.assets = &qrv_shell_test::test_assets();
    std::string error;
    EXPECT_NE(shell::run_shell(config, error), 0);
    EXPECT_NE(error.find("cannot open the display"), std::string::npos) << error;
    return;
  }
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // Both variables go, because GTK could otherwise still open a display through the one that is
    // left. The "=" keeps other names that merely begin alike.
    if (!text.starts_with("DISPLAY=") && !text.starts_with("WAYLAND_DISPLAY=")) environment.emplace_back(text);
  }
  environment.emplace_back("QRV_SHELL_TEST_NO_DISPLAY=1");
  // Holds pointers into the strings above, so it is filled only once `environment` is complete;
  // adding an entry later could move them. The null marks the end of the list.
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // On Linux this path leads to the running program itself, so the child is the same binary
  // wherever it was built.
  std::string program = "/proc/self/exe";
  // Limits the child to this one test, so it never tries to start the whole shell suite without a
  // display.
  std::string filter = "--gtest_filter=ShellStart.FailsWithoutADisplay";
  char* argv[] = {program.data(), filter.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The exit code means something only after a normal exit, so a child ended by a signal is told
  // apart first. GoogleTest exits with a code other than 0 when a check failed.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's checks failed (see its output above)";
}

}  // namespace
