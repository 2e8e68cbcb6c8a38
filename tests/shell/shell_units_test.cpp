// The shell's pure rules, each group as a table: which URIs are ours, which channel messages
// pass, the reply envelopes, file lists from drags, drag-drop payloads, the page's
// permissions, the invocation key and the window icon.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "platform/shell/builtins.h"
#include "platform/shell/channel.h"
#include "platform/shell/drops.h"
#include "platform/shell/origin.h"
#include "platform/shell/window.h"

namespace shell = corvane::platform::shell;
using nlohmann::json;

namespace {

TEST(ShellOrigin, OnlyOurHostOnOurSchemeIsOurs) {
  const struct {
    const char* uri;
    bool ours;
  } cases[] = {
      {"qrv://app", true},
      {"qrv://app/", true},
      {"qrv://app/index.html", true},
      {"qrv://app/assets/core.js?x=1", true},
      {"qrv://app?x", true},
      {"qrv://app#top", true},
      {"qrv://application/", false},
      {"qrv://app.evil/", false},
      {"qrv://app:8080/", false},
      {"qrv://app@evil/", false},
      {"qrv://appx", false},
      {"qrv://other/index.html", false},
      {"QRV://app/", false},
      {"https://app/", false},
      {"file:///etc/passwd", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::is_app_uri(c.uri), c.ours) << c.uri;
    EXPECT_EQ(shell::navigation_allowed(c.uri), c.ours) << c.uri;
  }
}

TEST(ShellChannel, MessagesWithoutTheKeyOrFromAnotherPageAreRefused) {
  const std::string key(64, 'a');
  // Differs from the real key in its last character alone, so a comparison that stops early or
  // looks only at a prefix would be caught. The cases with 63 and 65 characters do the same for
  // the length.
  const std::string other_key = std::string(63, 'a') + "b";
  const auto message = [&](const json& fields) { return fields.dump(); };
  // The entries spoil the key, the kind, the command, the JSON form or the sender. The last one
  // carries the same text as the accepted "args missing" message below and is refused solely
  // because `from_our_page` is false.
  const struct {
    const char* what;
    std::string text;
    bool from_our_page;
  } refused[] = {
      {"wrong key", message({{"key", other_key}, {"kind", "command"}, {"cmd", "x"}, {"args", json::object()}}), true},
      {"key cut short", message({{"key", key.substr(0, 63)}, {"kind", "command"}, {"cmd", "x"}}), true},
      {"key longer", message({{"key", key + "a"}, {"kind", "command"}, {"cmd", "x"}}), true},
      {"key missing", message({{"kind", "command"}, {"cmd", "x"}}), true},
      {"key not a string", message({{"key", 1}, {"kind", "command"}, {"cmd", "x"}}), true},
      {"kind unknown", message({{"key", key}, {"kind", "event"}, {"cmd", "x"}}), true},
      {"kind missing", message({{"key", key}, {"cmd", "x"}}), true},
      {"cmd not a string", message({{"key", key}, {"kind", "command"}, {"cmd", 7}}), true},
      {"not JSON", "{\"key\":", true},
      {"JSON but not an object", message(json::array({key, "command", "x"})), true},
      {"empty text", "", true},
      {"right key, foreign main frame", message({{"key", key}, {"kind", "command"}, {"cmd", "x"}}), false},
  };
  for (const auto& c : refused)
    EXPECT_FALSE(shell::read_message(c.text, key, c.from_our_page).has_value()) << c.what;

  // Missing arguments are read as an empty object, while an array is handed on as it is. The
  // command name is neither trimmed nor put in lower case: "Get_Job " keeps its capitals and its
  // trailing space.
  const struct {
    const char* what;
    std::string text;
    const char* kind;
    const char* cmd;
    json args;
  } accepted[] = {
      {"command with args", message({{"key", key}, {"kind", "command"}, {"cmd", "list_jobs"}, {"args", {{"limit", 50}}}}),
       "command", "list_jobs", {{"limit", 50}}},
      {"builtin", message({{"key", key}, {"kind", "builtin"}, {"cmd", "app.version"}, {"args", json::object()}}),
       "builtin", "app.version", json::object()},
      {"args missing", message({{"key", key}, {"kind", "command"}, {"cmd", "x"}}), "command", "x", json::object()},
      // The dispatcher decides what a non-object argument means.
      {"args not an object", message({{"key", key}, {"kind", "command"}, {"cmd", "x"}, {"args", {1, 2}}}),
       "command", "x", json::array({1, 2})},
      {"name kept exactly", message({{"key", key}, {"kind", "command"}, {"cmd", "Get_Job "}}), "command", "Get_Job ",
       json::object()},
  };
  for (const auto& c : accepted) {
    const auto read = shell::read_message(c.text, key, true);
    ASSERT_TRUE(read.has_value()) << c.what;
    EXPECT_EQ(read->kind, c.kind) << c.what;
    EXPECT_EQ(read->cmd, c.cmd) << c.what;
    // Compared as parsed values, so spacing and the order of keys in the text do not matter here.
    // The number cases in the next test compare the text itself.
    EXPECT_EQ(json::parse(read->args_json), c.args) << c.what;
  }
}

// The window reads a message before the command layer does: a hostile nesting must not crash
// it, and what the command layer then sees must be what it would make of the same arguments.
TEST(ShellChannel, DeepMessagesAndOutOfRangeNumbersReachTheCommandLayerAsTheyWereSent) {
  const std::string key(64, 'a');
  // The arguments are spliced in as raw text. Building them as a json value would not work for
  // 1e400, which no double can hold, and this way the test decides every character that is sent.
  const auto with_args = [&](const std::string& args) {
    return R"({"key":")" + key + R"(","kind":"command","cmd":"hash_file","args":)" + args + "}";
  };
  // `depth` counts the arrays inside the arguments object: a depth of 2 gives {"path":[[]]}. The
  // object around them comes on top of that number.
  const auto nested_path = [](int depth) {
    return R"({"path":)" + std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']') + "}";
  };
  // The border lies between 128 and 129 arrays. Beyond it the message itself is still accepted
  // with its command, and only the arguments are replaced, so the call is answered as a command
  // with bad arguments and not as a refused message. The largest depths are there to expose
  // recursion that would exhaust the stack.
  const struct {
    int depth;
    bool kept;  // the arguments arrive whole; else as a text without any key
  } cases[] = {{127, true}, {128, true}, {129, false}, {200, false}, {20'000, false}, {100'000, false}};
  for (const auto& c : cases) {
    const auto read = shell::read_message(with_args(nested_path(c.depth)), key, true);
    ASSERT_TRUE(read.has_value()) << c.depth;
    EXPECT_EQ(read->cmd, "hash_file") << c.depth;
    // Parsing without exceptions yields a discarded value for text that is not JSON, and
    // is_object() is false for that, so such arguments count as not kept.
    const json args = json::parse(read->args_json, nullptr, false);
    EXPECT_EQ(args.is_object() && args.contains("path"), c.kept) << c.depth;
  }

  // These are compared character by character. 1e400 overflows a double, so a reader that parsed
  // the arguments and wrote them out again could not return the same text; it has to pass the
  // original on, at the top level as well as inside nested values.
  const struct {
    const char* args;
    const char* sent_on;
  } numbers[] = {
      {R"({"limit":1e400})", R"({"limit":1e400})"},
      {R"({"limit":-1e400})", R"({"limit":-1e400})"},
      {R"({"o":{"previewLimit":[1e400]}})", R"({"o":{"previewLimit":[1e400]}})"},
      {R"({"limit":2.5,"n":null})", R"({"limit":2.5,"n":null})"},
  };
  for (const auto& c : numbers) {
    const auto read = shell::read_message(with_args(c.args), key, true);
    ASSERT_TRUE(read.has_value()) << c.args;
    EXPECT_EQ(read->args_json, c.sent_on) << c.args;
  }
}

// A successful payload is already JSON and goes into the envelope as it stands, with an empty one
// standing for null. A failed payload is plain text and has to be escaped: a newline becomes \n
// and a quote \". A byte that is not UTF-8 turns into U+FFFD, the three bytes ef bf bd, so that
// the envelope stays valid JSON.
TEST(ShellChannel, EnvelopesCarryTheValueOrTheErrorText) {
  const struct {
    shell::Answer answer;
    const char* envelope;
  } cases[] = {
      {{true, R"({"a":[1,2]})"}, R"({"ok":true,"value":{"a":[1,2]}})"},
      {{true, "null"}, R"({"ok":true,"value":null})"},
      {{true, ""}, R"({"ok":true,"value":null})"},
      {{false, "Command x not found"}, R"({"ok":false,"error":"Command x not found"})"},
      {{false, "line\n\"quoted\" \\ tab\t"}, R"({"ok":false,"error":"line\n\"quoted\" \\ tab\t"})"},
      {{false, "bad \xff byte"}, "{\"ok\":false,\"error\":\"bad \xef\xbf\xbd byte\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::envelope_text(c.answer), c.envelope) << c.answer.payload;
}

// A key is 64 lower-case hex digits, which is 32 bytes. Four rounds must give four different keys;
// the set would come out smaller if one were repeated.
TEST(ShellChannel, InvocationKeysAreFreshHex) {
  std::set<std::string> seen;
  for (int round = 0; round < 4; ++round) {
    const auto key = shell::make_invocation_key();
    ASSERT_TRUE(key.has_value()) << key.error();
    EXPECT_EQ(key->size(), 64u);
    EXPECT_EQ(key->find_first_not_of("0123456789abcdef"), std::string::npos) << *key;
    seen.insert(*key);
  }
  EXPECT_EQ(seen.size(), 4u);
  const std::string script = shell::bridge_script("00ff");
  // The key must stand in the script as a quoted string literal, since it is handed to the page as
  // JavaScript source.
  EXPECT_NE(script.find("\"00ff\""), std::string::npos) << script;
  EXPECT_NE(script.find("__QRV_SHELL__"), std::string::npos) << script;
}

// Percent escapes are decoded to raw bytes: %C3%A9 becomes c3 a9, the UTF-8 form of one letter.
// Lines may end in CRLF, in a bare newline or, for the last one, in nothing. Entries that name no
// local absolute path are dropped one by one without spoiling their neighbours.
TEST(ShellDrops, UriListsBecomeLocalPaths) {
  const struct {
    const char* what;
    const char* text;
    std::vector<std::string> paths;
  } cases[] = {
      {"file URIs decoded", "file:///tmp/a%20b.txt\r\nfile:///home/u/%C3%A9t%C3%A9.pdf\r\n",
       {"/tmp/a b.txt", "/home/u/\xc3\xa9t\xc3\xa9.pdf"}},
      {"localhost is local", "file://localhost/srv/x", {"/srv/x"}},
      {"other hosts are not", "file://fileserver/srv/x\r\n", {}},
      {"plain absolute paths kept", "/var/tmp/plain name.txt\n/opt/x\n", {"/var/tmp/plain name.txt", "/opt/x"}},
      {"comments and blank lines skipped", "# from a file manager\r\n\r\nfile:///a\r\n   \r\n", {"/a"}},
      {"web and relative entries dropped", "https://example.invalid/x\r\nrelative/name\r\nfile:///b", {"/b"}},
      {"no trailing newline", "file:///c", {"/c"}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::paths_from_uri_list(c.text), c.paths) << c.what;
}

// The kind decides which fields are written, not which are filled in: "over" leaves out the paths
// it was given, and "leave" leaves out both paths and position. A drop without files still carries
// an empty array, so the page can read `paths` without a check.
TEST(ShellDrops, PayloadsHaveTheFourShapes) {
  using Kind = shell::DragDropKind;
  const struct {
    shell::DragDropEvent event;
    json payload;
  } cases[] = {
      {{Kind::enter, {"/a", "/b c"}, 10, 20},
       {{"type", "enter"}, {"paths", {"/a", "/b c"}}, {"position", {{"x", 10}, {"y", 20}}}}},
      {{Kind::over, {"/ignored"}, 11, 21}, {{"type", "over"}, {"position", {{"x", 11}, {"y", 21}}}}},
      {{Kind::drop, {"/home/u/a.txt"}, 12, 22},
       {{"type", "drop"}, {"paths", {"/home/u/a.txt"}}, {"position", {{"x", 12}, {"y", 22}}}}},
      {{Kind::drop, {}, 0, 0}, {{"type", "drop"}, {"paths", json::array()}, {"position", {{"x", 0}, {"y", 0}}}}},
      {{Kind::leave, {"/ignored"}, 5, 5}, {{"type", "leave"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(json::parse(shell::drag_drop_payload(c.event)), c.payload) << c.payload;

  // A file name that is not UTF-8 still reaches the page, with U+FFFD for the bad byte.
  const std::string odd = shell::drag_drop_payload({Kind::drop, {"/tmp/\xff.bin"}, 1, 2});
  // That the text parses at all is part of the test, because raw invalid UTF-8 would not be valid
  // JSON.
  EXPECT_EQ(json::parse(odd)["paths"][0], "/tmp/\xef\xbf\xbd.bin");

  // The payload goes in unquoted, as a JavaScript object literal, while the event name is quoted.
  // The `&&` guard turns the script into a no-op on a page that has not set up its event object.
  EXPECT_EQ(shell::event_dispatch_script("drag-drop", R"({"type":"leave"})"),
            R"(window.__QRV_SHELL_EVENTS__ && window.__QRV_SHELL_EVENTS__.dispatch("drag-drop", {"type":"leave"}))");
}

// Both the command and the window label must match in full. "main2" and "window.inner_size.x"
// would slip through a prefix match, and "window." or ".inner_size" through a match on one half of
// the name. Granting a command therefore means listing its whole name.
TEST(ShellPermissions, OnlyReadQueriesAndDragEventsOfTheMainWindow) {
  const struct {
    const char* cmd;
    const char* window;
    bool granted;
  } cases[] = {
      {"app.version", "main", true},
      {"window.inner_size", "main", true},
      {"window.monitors", "main", true},
      {"event.listen", "main", true},
      {"event.unlisten", "main", true},
      {"window.inner_size", "settings", false},
      {"window.inner_size", "main2", false},
      {"window.set_size", "main", false},
      {"window.close", "main", false},
      {"window.set_title", "main", false},
      {"webview.create", "main", false},
      {"event.emit", "main", false},
      {"tray.new", "main", false},
      {"window", "main", false},
      {"window.", "main", false},
      {".inner_size", "main", false},
      {"window.inner_size.x", "main", false},
      {"", "main", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::is_granted(c.cmd, c.window), c.granted) << c.cmd << " / " << c.window;
  // Checks the list itself as well, so that a grant added for some other window is noticed even if
  // the table above has no case for it.
  for (const auto& grant : shell::page_permissions()) EXPECT_EQ(grant.windows, "main");
  EXPECT_EQ(shell::not_allowed_text("window.set_size"), "Command window.set_size not allowed by ACL");
}

TEST(ShellIcon, TheBuiltInIconLoadsAndBrokenDataIsReported) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  // Naming the type ties the loader to PNG, so an icon stored in another image format would fail
  // here.
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  const auto png = shell::application_icon_png();
  ASSERT_TRUE(gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr));
  // Closing tells the loader that no more data follows and reports an incomplete image. It has to
  // come before the pixbuf is judged.
  ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
  GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader);
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 128);
  EXPECT_EQ(gdk_pixbuf_get_height(icon), 128);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(icon));
  // The pixbuf belongs to the loader and was not referenced separately, so it may not be used
  // after this line.
  g_object_unref(loader);

  const std::uint8_t garbage[] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 0};
  const struct {
    const char* what;
    std::span<const std::uint8_t> png;
    bool loads;
  } cases[] = {{"built-in icon", png, true},
               {"cut-off PNG", garbage, false},
               {"empty", {}, false}};
  for (const auto& c : cases) {
    // A fresh string for each case, because the check below ties it to the result: it is empty
    // exactly when the icon loaded.
    std::string error;
    EXPECT_EQ(shell::install_default_icon(c.png, error), c.loads) << c.what;
    EXPECT_EQ(error.empty(), c.loads) << c.what << ": " << error;
  }
}

}  // namespace
