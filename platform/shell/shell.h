// The desktop shell: one GTK window holding one WebKitGTK web view that shows the embedded
// front end from the custom scheme "qrv" (origin "qrv://app"), and the call channel through
// which the page reaches the command dispatcher. This is the only code that includes GTK or
// WebKit; everything it needs of the rest of the program comes in through ShellConfig.
//
// Channel security: the page's script message handler "qrv" accepts a message only when the
// view's main frame shows our origin and the message carries the invocation key, a random
// value the shell injects into our main frame alone. Navigations and new windows outside our
// origin are refused. Calls of the page's own commands go to `invoke`; the shell's built-in
// operations are checked against the page's permission set and refused otherwise.
//
// Thread contract: run_shell() runs on the main thread and owns GTK for the rest of the run.
// A Reply may be called from any thread, exactly once; it hands the answer to the main loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/assets/asset_table.h"

namespace corvane::platform::shell {

// One call of a program command from the page.
struct Call {
  std::string command;
  // The argument object as compact JSON text; ignored when bytes_payload is set.
  std::string args_json = "{}";
  bool bytes_payload = false;
  std::string window_label = "main";
};

// Answer of one call: ok with the JSON text of the value, or a failure with its error text.
struct Answer {
  bool ok = false;
  std::string payload;  // JSON text when ok, the error text otherwise
};

using Reply = std::function<void(Answer)>;
// Answers true when the command name is known and its task has been started (the task then
// calls `reply` exactly once); false when the name is unknown, in which case the shell fails
// the call with "Command <name> not found".
using InvokeHandler = std::function<bool(Call call, Reply reply)>;

struct Identity {
  std::string name = "Corvane";
  std::string version = "0.2.0";
  std::string identifier = "com.halvornlabs.qrv";
};

struct ShellConfig {
  Identity identity;
  std::string window_label = "main";
  std::string title = "Corvane";
  int width = 1280;
  int height = 850;
  int min_width = 1024;
  int min_height = 700;
  const assets::AssetTable* assets = nullptr;
  InvokeHandler invoke;
  std::span<const std::uint8_t> icon_png;  // window icon; empty: none
  // Automation mode for WebDriver sessions: no window of our own; views are created on
  // the automation session's request.
  bool automation = false;
  // Test seam: called on the main thread once the window `window_label` is shown, with its
  // GtkWindow* and WebKitWebView* (the header stays free of GTK types). Destroying the window
  // ends run_shell() as a user's close does. Not called in automation mode.
  std::function<void(void* gtk_window, void* web_view)> on_window_shown;
};

// The program's window icon as PNG bytes, compiled in from platform/shell/icon.png.
std::span<const std::uint8_t> application_icon_png();

// Runs GTK, creates the window and the event loop; returns when the window closes (0) or
// when the shell cannot start (non-zero, with `error` filled in).
int run_shell(const ShellConfig& config, std::string& error);

}  // namespace corvane::platform::shell
