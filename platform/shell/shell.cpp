// run_shell(): GTK start-up, the web context (scheme, storage, automation) and the event
// loop. See shell.h for the contract; window.h, channel.h, scheme.h and drops.h for the parts.
#include "platform/shell/shell.h"

#include <cstdio>
#include <cstdlib>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/util/log.h"
#include "platform/shell/channel.h"
#include "platform/shell/main_loop.h"
#include "platform/shell/scheme.h"
#include "platform/shell/shell_view.h"
#include "platform/shell/window.h"

namespace corvane::platform::shell {
namespace {

// The web view keeps its storage between runs, under the user's XDG data and cache folders.
WebKitWebContext* make_context(const ShellConfig& config) {
  // An identifier "a.b" gives "a.b/webview" under both the data and the cache folder.
  const std::string folder = config.identity.identifier + "/webview";
  gchar* data_dir = g_build_filename(g_get_user_data_dir(), folder.c_str(), nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), folder.c_str(), nullptr);
  // The manager copies both strings while it is constructed, so they can be freed right after.
  WebKitWebsiteDataManager* storage = webkit_website_data_manager_new(
      "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  g_free(data_dir);
  g_free(cache_dir);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(storage);
  g_object_unref(storage);
  // Everything is served from memory; a browser-sized cache would only cost memory.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The caller owns this reference; run_shell() releases it after the loop.
  return context;
}

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession* /*session*/, gpointer data) {
  auto& runtime = *static_cast<ShellRuntime*>(data);
  return open_view(runtime, true)->web_view;
}

// Describes the program to the new session and connects the handler that opens a view whenever the
// session asks for one.
void on_automation_started(WebKitWebContext* /*context*/, WebKitAutomationSession* session,
                           gpointer data) {
  auto& runtime = *static_cast<ShellRuntime*>(data);
  const Identity& identity = runtime.config.identity;
  // Parts that sscanf cannot read stay 0: "0.2.0" gives 0, 2, 0, while "1.4" gives 1, 4, 0.
  unsigned major = 0;
  unsigned minor = 0;
  unsigned micro = 0;
  std::sscanf(identity.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, identity.name.c_str());
  webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                      static_cast<guint64>(micro));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), &runtime);
}

void warn_icon(const std::string& why) {
  corvane::log::get("corvane::platform::shell")
      ->warn("failed to load the default window icon from the application icon resource: {}", why);
}

}  // namespace

// Anything that can fail the start comes before the context and the first view exist, so the early
// returns have nothing to tear down. `config` must stay alive throughout, as the runtime keeps a
// reference to it.
int run_shell(const ShellConfig& config, std::string& error) {
  mark_main_thread();
  // Set before GTK starts, because GDK derives the window class from the program name during
  // initialisation. A name that is already set is kept.
  if (g_get_prgname() == nullptr) g_set_prgname(config.identity.identifier.c_str());
  // Unlike gtk_init(), this returns FALSE instead of ending the process, so the caller gets the
  // error text.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    error = std::string("GTK could not be initialised: cannot open the display") +
            (display != nullptr && *display != '\0' ? std::string(" ") + display : std::string());
    return 1;
  }
  g_set_application_name(config.identity.name.c_str());

  auto key = make_invocation_key();
  if (!key) {
    error = key.error();
    return 1;
  }
  ShellRuntime runtime(config);
  runtime.key = std::move(*key);

  if (!config.icon_png.empty()) {
    // A bad icon is only logged; the shell starts without it.
    std::string why;
    if (!install_default_icon(config.icon_png, why)) warn_icon(why);
  }

  runtime.context = make_context(config);
  // Registered before any view is opened, so the first load of the page already finds its handler.
  register_app_scheme(runtime.context, config.assets);

  if (config.automation) {
    webkit_web_context_set_automation_allowed(runtime.context, TRUE);
    g_signal_connect(runtime.context, "automation-started", G_CALLBACK(on_automation_started),
                     &runtime);
  } else {
    const auto view = open_view(runtime, false);
    if (config.on_window_shown) config.on_window_shown(view->window, view->web_view);
  }

  // Blocks until something calls gtk_main_quit().
  gtk_main();

  // The loop can also end with windows still open (a session that ended, a test's quit).
  while (!runtime.views.empty()) {
    // The loop removes nothing from `views` itself; it relies on the window's destruction to drop
    // the entry. The pointer is copied out first because the view can be released meanwhile.
    GtkWidget* window = runtime.views.back()->window;
    gtk_widget_destroy(window);
  }
  // The handler data points to `runtime` on this stack frame, so it must be disconnected before
  // returning, even if something else still holds the context.
  g_signal_handlers_disconnect_by_data(runtime.context, &runtime);
  g_object_unref(runtime.context);
  return 0;
}

}  // namespace corvane::platform::shell
