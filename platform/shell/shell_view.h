// The state of one run of the shell and of each of its windows. A ShellRuntime lives for
// one run_shell() call; a ShellView for one window with its web view (the window "main", or
// in automation mode each window an automation session asks for). Signal handlers get the
// ShellView as their data pointer and are disconnected before the ShellView is released.
//
// Thread contract: main thread only. Other threads hold at most a weak_ptr to a ShellView
// and hand work to the main thread (main_loop.h), which checks that the view still exists.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/shell/drops.h"
#include "platform/shell/shell.h"

namespace corvane::platform::shell {

struct ShellRuntime;

struct ShellView : std::enable_shared_from_this<ShellView> {
  ShellRuntime* runtime = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* web_view = nullptr;
  WebKitUserContentManager* content = nullptr;  // owned by web_view
  bool automation = false;

  std::set<std::int64_t> drag_drop_listeners;
  std::int64_t next_listener_id = 1;
  DropTracker drops;

  // The URI of the view's main frame, "" when none.
  std::string main_frame_uri() const;
  bool main_frame_is_ours() const;
};

struct ShellRuntime {
  const ShellConfig& config;
  std::string key;  // the invocation key, 64 hex characters
  WebKitWebContext* context = nullptr;
  std::vector<std::shared_ptr<ShellView>> views;

  explicit ShellRuntime(const ShellConfig& shell_config) : config(shell_config) {}
};

}  // namespace corvane::platform::shell
