// Windows and their web views; see window.h.
#include "platform/shell/window.h"

#include <algorithm>

#include "platform/shell/channel.h"
#include "platform/shell/origin.h"

namespace corvane::platform::shell {

// Yields an empty string in two cases: the view has no web view (before open_view makes it and
// after on_window_destroy clears it), or WebKit has no address to report.
std::string ShellView::main_frame_uri() const {
  const char* uri = web_view != nullptr ? webkit_web_view_get_uri(web_view) : nullptr;
  return uri != nullptr ? uri : "";
}

bool ShellView::main_frame_is_ours() const { return is_app_uri(main_frame_uri()); }

namespace {

// Follows the chain from decision to action to request to address. A gap at any link gives an
// empty string, which navigation_allowed then judges like any other address.
std::string request_uri(WebKitNavigationPolicyDecision* decision) {
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
  WebKitURIRequest* request = action != nullptr ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  return uri != nullptr ? uri : "";
}

// TRUE tells WebKit that the decision was settled here; FALSE leaves it to WebKit's default
// handling, as for response decisions.
gboolean on_decide_policy(WebKitWebView* /*web_view*/, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer /*data*/) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
      if (navigation_allowed(request_uri(WEBKIT_NAVIGATION_POLICY_DECISION(decision))))
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // The program has one window; links and scripts never open another.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

void on_load_changed(WebKitWebView* /*web_view*/, WebKitLoadEvent event, gpointer data) {
  // Until the commit the old document is still showing and may yet stay, so its listeners must
  // survive the earlier load events.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // A new document: the old page's listeners and any drag it followed are gone with it.
  auto& view = *static_cast<ShellView*>(data);
  view.drag_drop_listeners.clear();
  reset_drop_tracking(view);
}

void on_automation_close(WebKitWebView* /*web_view*/, gpointer data) {
  auto& view = *static_cast<ShellView*>(data);
  // Destroying the window runs on_window_destroy, which may free the view, so nothing may touch
  // `view` after this call.
  if (view.window != nullptr) gtk_widget_destroy(view.window);
}

void on_window_destroy(GtkWidget* /*window*/, gpointer data) {
  auto* view = static_cast<ShellView*>(data);
  // Taken before the erase below: the last line still needs the runtime when the view may no
  // longer exist.
  ShellRuntime& runtime = *view->runtime;
  // The web view still exists here; its handlers go before it does.
  detach_drop_handling(*view);
  release_content_manager(*view);
  // Matches every handler connected with `view` as its data, so no signal can reach the view after
  // it is gone. It needs web_view, hence its place before the pointers are cleared.
  g_signal_handlers_disconnect_by_data(view->web_view, view);
  view->window = nullptr;
  view->web_view = nullptr;

  const auto found = std::find_if(runtime.views.begin(), runtime.views.end(),
                                  [&](const auto& held) { return held.get() == view; });
  if (found != runtime.views.end()) runtime.views.erase(found);  // view is freed here
  // gtk_main_quit is only valid inside a running loop; a window destroyed before gtk_main starts
  // finds level 0 and skips it.
  if (runtime.views.empty() && gtk_main_level() > 0) gtk_main_quit();
}

}  // namespace

bool navigation_allowed(std::string_view uri) { return is_app_uri(uri); }

std::shared_ptr<ShellView> open_view(ShellRuntime& runtime, bool automation) {
  const ShellConfig& config = runtime.config;
  auto view = std::make_shared<ShellView>();
  view->runtime = &runtime;
  view->label = config.window_label;
  view->automation = automation;
  // The runtime's list keeps a share of the view. The signal handlers below get only a raw
  // pointer, which stays valid until on_window_destroy erases this entry.
  runtime.views.push_back(view);

  // Must come before the web view, because WebKit accepts the content manager, the context and the
  // automation flag only at construction.
  WebKitUserContentManager* content = make_content_manager(*view);
  view->content = content;
  view->web_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,                    //
                                                "web-context", runtime.context,          //
                                                "user-content-manager", content,         //
                                                "is-controlled-by-automation", automation,  //
                                                nullptr));
  g_object_unref(content);  // the view holds it from here on

  WebKitSettings* settings = webkit_web_view_get_settings(view->web_view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);

  // Connected before the load starts, so the first navigation to our page passes through
  // on_decide_policy as well.
  g_signal_connect(view->web_view, "decide-policy", G_CALLBACK(on_decide_policy), view.get());
  g_signal_connect(view->web_view, "load-changed", G_CALLBACK(on_load_changed), view.get());
  if (automation)
    g_signal_connect(view->web_view, "close", G_CALLBACK(on_automation_close), view.get());
  attach_drop_handling(*view);

  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  view->window = GTK_WIDGET(window);
  // The window owns this copy of the label and releases it with g_free.
  g_object_set_data_full(G_OBJECT(window), kWindowLabelKey, g_strdup(view->label.c_str()), g_free);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  gtk_widget_set_size_request(view->window, config.min_width, config.min_height);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(window, TRUE);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view->web_view));
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), view.get());

  webkit_web_view_load_uri(view->web_view, std::string(kAppPage).c_str());
  gtk_widget_show_all(view->window);
  gtk_window_present(window);
  gtk_widget_grab_focus(GTK_WIDGET(view->web_view));
  return view;
}

bool install_default_icon(std::span<const std::uint8_t> png, std::string& error) {
  if (png.empty()) {
    error = "the icon data is empty";
    return false;
  }
  GError* failure = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &failure);
  if (loader == nullptr) {
    error = failure != nullptr ? failure->message : "no PNG loader";
    if (failure != nullptr) g_error_free(failure);
    return false;
  }
  const bool written = gdk_pixbuf_loader_write(loader, png.data(), png.size(), &failure);
  // A loader is closed exactly once, whether the data was good or not.
  const bool closed = gdk_pixbuf_loader_close(loader, written ? &failure : nullptr);
  // The loader owns this pixbuf, so it has to be handed to GTK before the loader is released
  // below.
  GdkPixbuf* icon = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (icon != nullptr) {
    gtk_window_set_default_icon(icon);
  } else {
    error = failure != nullptr ? failure->message : "the icon data holds no image";
  }
  if (failure != nullptr) g_error_free(failure);
  g_object_unref(loader);
  return icon != nullptr;
}

}  // namespace corvane::platform::shell
