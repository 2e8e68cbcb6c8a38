// Drag and drop of files onto the web view; see drops.h.
#include "platform/shell/drops.h"

#include <optional>

#include <nlohmann/json.hpp>

#include "platform/shell/json_text.h"
#include "platform/shell/shell_view.h"

namespace corvane::platform::shell {
namespace {

// Follows file drags over the web view and reports them to the page as enter, over, drop and leave
// events. The GTK signal handlers share one tracker in the view: motion starts following a drag
// and requests its file list, and the arriving data triggers enter and, after a drop, the drop
// event. A leave is held back until the main loop is idle, because GTK also signals one just
// before a drop. Events become a JSON payload inside a small script, which is run only while the
// page has listeners and its main frame is ours. Handlers are attached once the web view exists
// and detached while it still does.
GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

// Lines of a URI list end in CR LF and the caller splits at LF, so the CR is still there to strip.
// A line of blanks alone becomes empty.
std::string_view trim_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
    line.remove_suffix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line;
}

std::optional<std::string> path_from_entry(std::string_view entry) {
  if (entry.starts_with('/')) return std::string(entry);
  const std::string uri(entry);
  gchar* hostname = nullptr;
  gchar* filename = g_filename_from_uri(uri.c_str(), &hostname, nullptr);
  std::optional<std::string> path;
  // A file on another host cannot be opened by that name here.
  const bool local = hostname == nullptr || g_ascii_strcasecmp(hostname, "localhost") == 0;
  if (filename != nullptr && local) path = std::string(filename);
  // Both strings belong to us after the call, also when the host is foreign and the path is
  // dropped; g_free accepts null.
  g_free(filename);
  g_free(hostname);
  return path;
}

// A drag is ours when it can carry file names and does not start in the view itself (the
// page's own element drags stay WebKit's).
bool is_file_drag(GtkWidget* widget, GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context) == widget) return false;
  for (GList* item = gdk_drag_context_list_targets(context); item != nullptr; item = item->next) {
    // Atoms are interned, so the same target name gives the same pointer.
    if (GDK_POINTER_TO_ATOM(item->data) == uri_list_atom()) return true;
  }
  return false;
}

// An event with no listener or on a foreign page is dropped, not queued. The script runs without a
// callback, so its result and errors are ignored.
void dispatch(ShellView& view, const DragDropEvent& event) {
  if (view.drag_drop_listeners.empty() || !view.main_frame_is_ours()) return;
  const std::string script = event_dispatch_script(kDragDropEvent, drag_drop_payload(event));
  webkit_web_view_evaluate_javascript(view.web_view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

// Cancels a held-back leave, releases the drag context and clears the flags, position and queued
// requests. It works on an idle tracker too, and sends nothing to the page.
void forget_drag(DropTracker& drops) {
  if (drops.leave_source != 0) g_source_remove(drops.leave_source);
  if (drops.context != nullptr) g_object_unref(drops.context);
  drops = DropTracker{};
}

void follow_drag(DropTracker& drops, GdkDragContext* context) {
  forget_drag(drops);
  // The reference keeps the context alive while it is followed, so its address cannot be reused by
  // a later drag and the handlers can tell drags apart by pointer.
  drops.context = GDK_DRAG_CONTEXT(g_object_ref(context));
}

void set_position(ShellView& view, int x, int y) {
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(view.web_view));
  view.drops.x = x * scale;
  view.drops.y = y * scale;
}

void request_paths(ShellView& view, GdkDragContext* context, guint time, bool for_drop) {
  // Queued before the data is requested, so the entry is there whenever the answer comes. Answers
  // carry no mark of their own; on_drag_data_received pairs them with requests in order.
  view.drops.requests.push_back(for_drop);
  gtk_drag_get_data(GTK_WIDGET(view.web_view), context, uri_list_atom(), time);
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                        gpointer data) {
  if (!is_file_drag(widget, context)) return FALSE;
  auto& view = *static_cast<ShellView*>(data);
  auto& drops = view.drops;
  if (drops.context != context) {
    follow_drag(drops, context);
    set_position(view, x, y);
    // The paths come with the data; "enter" is sent when it arrives.
    request_paths(view, context, time, false);
  } else {
    if (drops.leave_source != 0) {
      // Left and came back within one main-loop turn: the drag never really left.
      g_source_remove(drops.leave_source);
      drops.leave_source = 0;
    }
    set_position(view, x, y);
    // Until the paths have arrived only the stored position moves on. The page therefore sees
    // enter before any over, and enter carries the latest position.
    if (drops.entered) dispatch(view, {DragDropKind::over, {}, drops.x, drops.y});
  }
  const GdkDragAction offered = gdk_drag_context_get_actions(context);
  // Copy is chosen whenever the source offers it, so copy plus move gives copy; a source offering
  // only link gets GDK's suggested action.
  gdk_drag_status(context,
                  (offered & GDK_ACTION_COPY) != 0 ? GDK_ACTION_COPY
                                                   : gdk_drag_context_get_suggested_action(context),
                  time);
  return TRUE;
}

gboolean send_held_back_leave(gpointer data) {
  auto& view = *static_cast<ShellView*>(data);
  // This source ends through its return value, so its id is cleared first to keep forget_drag from
  // removing it as well.
  view.drops.leave_source = 0;
  const bool entered = view.drops.entered;
  forget_drag(view.drops);
  // Leave is sent only if enter was, so a drag that goes before its paths arrive stays unseen by
  // the page. The flag is read before forget_drag clears it.
  if (entered) dispatch(view, {DragDropKind::leave, {}, 0, 0});
  return G_SOURCE_REMOVE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint /*time*/, gpointer data) {
  auto& view = *static_cast<ShellView*>(data);
  if (view.drops.context != context) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // GTK emits drag-leave before drag-drop as well, so leaving is only scheduled here; a drop or
  // motion in the same turn cancels it. After a drop none is scheduled, since the tracker must
  // last until the data arrives.
  if (view.drops.leave_source == 0 && !view.drops.dropped)
    view.drops.leave_source = g_idle_add(send_held_back_leave, &view);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                      gpointer data) {
  if (!is_file_drag(widget, context)) return FALSE;
  auto& view = *static_cast<ShellView*>(data);
  auto& drops = view.drops;
  if (drops.context != context) follow_drag(drops, context);
  if (drops.leave_source != 0) {
    g_source_remove(drops.leave_source);
    drops.leave_source = 0;
  }
  // Set after follow_drag, which resets the whole tracker and would clear the flag.
  drops.dropped = true;
  set_position(view, x, y);
  request_paths(view, context, time, true);
  return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint /*x*/, gint /*y*/,
                           GtkSelectionData* selection, guint /*info*/, guint time,
                           gpointer data) {
  auto& view = *static_cast<ShellView*>(data);
  auto& drops = view.drops;
  if (drops.context != context || drops.requests.empty()) {
    // An answer for a drag we followed and already forgot is still ours to swallow.
    if (is_file_drag(widget, context)) g_signal_stop_emission_by_name(widget, "drag-data-received");
    return;
  }
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  const bool for_drop = drops.requests.front();
  // If a drop follows before the first answer, the queue holds false then true: the first answer
  // sends enter, the second sends drop.
  drops.requests.pop_front();

  std::vector<std::string> paths;
  const gint length = gtk_selection_data_get_length(selection);
  // GTK reports a failed transfer with a negative length. It is treated like an empty list, so the
  // tracking still moves on.
  if (length > 0) {
    const auto* bytes = reinterpret_cast<const char*>(gtk_selection_data_get_data(selection));
    paths = paths_from_uri_list(std::string_view(bytes, static_cast<std::size_t>(length)));
  }

  // Whichever answer comes first sends enter, even the drop's own, so a drop is always preceded by
  // enter.
  if (!drops.entered) {
    drops.entered = true;
    dispatch(view, {DragDropKind::enter, paths, drops.x, drops.y});
  }
  if (!for_drop) return;

  // Position and paths are copied out before forget_drag clears the tracker. The source is told
  // the drop failed when no usable path came, and is never asked to delete its data.
  const DragDropEvent dropped{DragDropKind::drop, std::move(paths), drops.x, drops.y};
  gtk_drag_finish(context, !dropped.paths.empty(), FALSE, time);
  forget_drag(drops);
  dispatch(view, dropped);
}

}  // namespace

std::vector<std::string> paths_from_uri_list(std::string_view text) {
  std::vector<std::string> paths;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = trim_line(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (auto path = path_from_entry(line)) paths.push_back(std::move(*path));
  }
  return paths;
}

// Paths go with enter and drop only, and leave has no position either, so values set for those
// fields in such events are ignored.
std::string drag_drop_payload(const DragDropEvent& event) {
  nlohmann::json payload = nlohmann::json::object();
  const auto position = [&] { return nlohmann::json{{"x", event.x}, {"y", event.y}}; };
  switch (event.kind) {
    case DragDropKind::enter:
      payload = {{"type", "enter"}, {"paths", event.paths}, {"position", position()}};
      break;
    case DragDropKind::over:
      payload = {{"type", "over"}, {"position", position()}};
      break;
    case DragDropKind::drop:
      payload = {{"type", "drop"}, {"paths", event.paths}, {"position", position()}};
      break;
    case DragDropKind::leave:
      payload = {{"type", "leave"}};
      break;
  }
  return dump_json(payload);
}

// The guard makes the script do nothing on a page that has not defined the events object. The name
// is quoted here, but the payload is inserted as it is and must already be JSON text.
std::string event_dispatch_script(std::string_view event_name, std::string_view payload_json) {
  const std::string name = json_quote(event_name);
  std::string script = "window.__QRV_SHELL_EVENTS__ && window.__QRV_SHELL_EVENTS__.dispatch(";
  script += name;
  script += ", ";
  script += payload_json;
  script += ")";
  return script;
}

void attach_drop_handling(ShellView& view) {
  GtkWidget* widget = GTK_WIDGET(view.web_view);
  // WebKit has made the view a drop target already; make sure file lists are among its
  // targets even if that ever changes.
  if (gtk_drag_dest_get_target_list(widget) == nullptr)
    gtk_drag_dest_set(widget, static_cast<GtkDestDefaults>(0), nullptr, 0, GDK_ACTION_COPY);
  gtk_drag_dest_add_uri_targets(widget);

  // Connected before WebKit's class handlers run: returning TRUE or stopping the emission
  // keeps the drag away from WebKit altogether.
  g_signal_connect(widget, "drag-motion", G_CALLBACK(on_drag_motion), &view);
  g_signal_connect(widget, "drag-leave", G_CALLBACK(on_drag_leave), &view);
  g_signal_connect(widget, "drag-drop", G_CALLBACK(on_drag_drop), &view);
  g_signal_connect(widget, "drag-data-received", G_CALLBACK(on_drag_data_received), &view);
}

// Each handler is matched by function and by the same data pointer used when connecting.
// Forgetting the drag also cancels the idle callback, which would otherwise run later with a
// pointer to this view.
void detach_drop_handling(ShellView& view) {
  g_signal_handlers_disconnect_by_func(view.web_view, reinterpret_cast<gpointer>(on_drag_motion), &view);
  g_signal_handlers_disconnect_by_func(view.web_view, reinterpret_cast<gpointer>(on_drag_leave), &view);
  g_signal_handlers_disconnect_by_func(view.web_view, reinterpret_cast<gpointer>(on_drag_drop), &view);
  g_signal_handlers_disconnect_by_func(view.web_view,
                                       reinterpret_cast<gpointer>(on_drag_data_received), &view);
  forget_drag(view.drops);
}

// Drops a drag in progress without sending leave, while the handlers stay connected; the next
// motion is then followed as a new drag.
void reset_drop_tracking(ShellView& view) { forget_drag(view.drops); }

}  // namespace corvane::platform::shell
