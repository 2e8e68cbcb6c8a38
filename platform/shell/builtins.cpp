// Built-in operations and the page's permission set; see builtins.h.
#include "platform/shell/builtins.h"

#include <array>
#include <utility>

#include "platform/shell/drops.h"
#include "platform/shell/json_text.h"
#include "platform/shell/shell_view.h"

namespace corvane::platform::shell {
namespace {

// Answers the built-in calls that handle_message passes on from the page. A call first has to
// match a row of the grant table for the view's label; it then goes to the event subscription pair
// or to a read-only query looked up by its full dotted name. Queries read the GTK window, the
// display or the runtime's configuration and give a JSON value, which becomes the answer's payload
// text. Subscribing and unsubscribing change the view's listener set, and the drag-and-drop code
// reads that set before it sends an event.
constexpr std::string_view kMainWindow = "main";

// A query needs a row here and one in kQueries: without the grant it is refused before the lookup,
// and without the query it is refused after it. The two event rows have no query because
// answer_builtin handles them by name.
constexpr std::array kPageGrants = {
    PermissionGrant{"app", "name", kMainWindow},
    PermissionGrant{"app", "version", kMainWindow},
    PermissionGrant{"app", "identifier", kMainWindow},
    PermissionGrant{"window", "label", kMainWindow},
    PermissionGrant{"window", "inner_size", kMainWindow},
    PermissionGrant{"window", "outer_size", kMainWindow},
    PermissionGrant{"window", "inner_position", kMainWindow},
    PermissionGrant{"window", "outer_position", kMainWindow},
    PermissionGrant{"window", "scale_factor", kMainWindow},
    PermissionGrant{"window", "title", kMainWindow},
    PermissionGrant{"window", "is_fullscreen", kMainWindow},
    PermissionGrant{"window", "is_minimized", kMainWindow},
    PermissionGrant{"window", "is_maximized", kMainWindow},
    PermissionGrant{"window", "is_focused", kMainWindow},
    PermissionGrant{"window", "is_decorated", kMainWindow},
    PermissionGrant{"window", "is_resizable", kMainWindow},
    PermissionGrant{"window", "is_visible", kMainWindow},
    PermissionGrant{"window", "monitors", kMainWindow},
    PermissionGrant{"event", "listen", kMainWindow},
    PermissionGrant{"event", "unlisten", kMainWindow},
};

using Json = nlohmann::json;

GtkWindow* window_of(const ShellView& view) { return GTK_WINDOW(view.window); }

int scale_of(const ShellView& view) { return gtk_widget_get_scale_factor(view.window); }

// A widget has no GdkWindow until it is realised. No state flags are reported then, so the
// fullscreen and minimised queries answer false instead of reading a null surface.
GdkWindowState window_state(const ShellView& view) {
  GdkWindow* surface = gtk_widget_get_window(view.window);
  return surface != nullptr ? gdk_window_get_state(surface) : static_cast<GdkWindowState>(0);
}

// The window with its frame, in logical pixels; the content area while not realised.
GdkRectangle outer_frame(const ShellView& view) {
  GdkRectangle frame{};
  if (GdkWindow* surface = gtk_widget_get_window(view.window); surface != nullptr) {
    gdk_window_get_frame_extents(surface, &frame);
  } else {
    gtk_window_get_position(window_of(view), &frame.x, &frame.y);
    gtk_window_get_size(window_of(view), &frame.width, &frame.height);
  }
  return frame;
}

// Turns logical pixels into physical ones: 800 by 600 at scale 2 is answered as 1600 by 1200. The
// caller must pass unscaled values, or the factor is applied twice.
Json size_json(int width, int height, int scale) {
  return {{"width", width * scale}, {"height", height * scale}};
}
Json position_json(int x, int y, int scale) { return {{"x", x * scale}, {"y", y * scale}}; }

Json inner_size(ShellView& view, const Json&) {
  int width = 0;
  int height = 0;
  gtk_window_get_size(window_of(view), &width, &height);
  return size_json(width, height, scale_of(view));
}

Json outer_size(ShellView& view, const Json&) {
  const GdkRectangle frame = outer_frame(view);
  return size_json(frame.width, frame.height, scale_of(view));
}

// Gives the corner of the content area in root window coordinates, whereas outer_position gives
// the corner of the frame around it. Before the window is realised, both fall back to
// gtk_window_get_position.
Json inner_position(ShellView& view, const Json&) {
  int x = 0;
  int y = 0;
  if (GdkWindow* surface = gtk_widget_get_window(view.window); surface != nullptr)
    gdk_window_get_origin(surface, &x, &y);
  else
    gtk_window_get_position(window_of(view), &x, &y);
  return position_json(x, y, scale_of(view));
}

Json outer_position(ShellView& view, const Json&) {
  const GdkRectangle frame = outer_frame(view);
  return position_json(frame.x, frame.y, scale_of(view));
}

// Lists the monitors of the display the window is on, in GDK's index order. The monitor objects
// stay owned by GDK, so none is released here.
Json monitors(ShellView& view, const Json&) {
  Json list = Json::array();
  GdkDisplay* display = gtk_widget_get_display(view.window);
  const int count = gdk_display_get_n_monitors(display);
  for (int index = 0; index < count; ++index) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, index);
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    // Each monitor is scaled by its own factor, not the window's: a logical width of 1920 at scale
    // 2 is answered as 3840, and its x and y are multiplied the same way.
    const int scale = gdk_monitor_get_scale_factor(monitor);
    // GDK may not know the model. The name is then JSON null, since a JSON string cannot be built
    // from a null pointer.
    const char* model = gdk_monitor_get_model(monitor);
    list.push_back({{"name", model != nullptr ? Json(model) : Json(nullptr)},
                    {"x", area.x * scale},
                    {"y", area.y * scale},
                    {"width", area.width * scale},
                    {"height", area.height * scale},
                    {"scale_factor", scale}});
  }
  return list;
}

// GTK returns null while no title is set; the page gets an empty string, so the answer is a string
// either way.
Json title(ShellView& view, const Json&) {
  const char* text = gtk_window_get_title(window_of(view));
  return text != nullptr ? text : "";
}

using Query = Json (*)(ShellView&, const Json&);

// The read-only queries; each answers a JSON value and cannot fail.
const std::array<std::pair<std::string_view, Query>, 18> kQueries = {{
    {"app.name", [](ShellView& v, const Json&) { return Json(v.runtime->config.identity.name); }},
    {"app.version", [](ShellView& v, const Json&) { return Json(v.runtime->config.identity.version); }},
    {"app.identifier",
     [](ShellView& v, const Json&) { return Json(v.runtime->config.identity.identifier); }},
    {"window.label", [](ShellView& v, const Json&) { return Json(v.label); }},
    {"window.inner_size", inner_size},
    {"window.outer_size", outer_size},
    {"window.inner_position", inner_position},
    {"window.outer_position", outer_position},
    {"window.scale_factor", [](ShellView& v, const Json&) { return Json(scale_of(v)); }},
    {"window.title", title},
    {"window.is_fullscreen",
     [](ShellView& v, const Json&) { return Json((window_state(v) & GDK_WINDOW_STATE_FULLSCREEN) != 0); }},
    {"window.is_minimized",
     [](ShellView& v, const Json&) { return Json((window_state(v) & GDK_WINDOW_STATE_ICONIFIED) != 0); }},
    {"window.is_maximized",
     [](ShellView& v, const Json&) { return Json(gtk_window_is_maximized(window_of(v)) != FALSE); }},
    {"window.is_focused",
     [](ShellView& v, const Json&) { return Json(gtk_window_is_active(window_of(v)) != FALSE); }},
    {"window.is_decorated",
     [](ShellView& v, const Json&) { return Json(gtk_window_get_decorated(window_of(v)) != FALSE); }},
    {"window.is_resizable",
     [](ShellView& v, const Json&) { return Json(gtk_window_get_resizable(window_of(v)) != FALSE); }},
    {"window.is_visible",
     [](ShellView& v, const Json&) { return Json(gtk_widget_get_visible(v.window) != FALSE); }},
    {"window.monitors", monitors},
}};

// The payload has to be JSON text because envelope_text places it in the envelope unquoted; a null
// value becomes the text null. Refusals carry plain text instead, which envelope_text quotes.
Answer ok(const Json& value) { return {true, dump_json(value)}; }

Answer listen(ShellView& view, std::string_view cmd, const Json& args) {
  // Only our own web view's drag-and-drop events exist to be listened to.
  const auto event = args.is_object() ? args.find("event") : args.end();
  // The object test comes first because for other JSON kinds `event` is just the end iterator and
  // must not be dereferenced. A missing or non-string event name is refused like an unknown one.
  if (!args.is_object() || event == args.end() || !event->is_string() ||
      event->get_ref<const std::string&>() != kDragDropEvent)
    return {false, not_allowed_text(cmd)};
  // The counter only moves forward here, so a removed id is not handed out again by this function
  // and a late unlisten cannot hit a newer listener.
  const std::int64_t id = view.next_listener_id++;
  view.drag_drop_listeners.insert(id);
  return ok(id);
}

// Removing is lenient: a missing, non-integer or unknown id changes nothing and still answers
// null, so repeating the call does no harm.
Answer unlisten(ShellView& view, const Json& args) {
  if (args.is_object()) {
    const auto id = args.find("id");
    if (id != args.end() && id->is_number_integer())
      view.drag_drop_listeners.erase(id->get<std::int64_t>());
  }
  return ok(nullptr);
}

}  // namespace

std::span<const PermissionGrant> page_permissions() { return kPageGrants; }

// Splits at the first dot, so "window.inner_size" is tested as "window" and "inner_size". Module
// and operation must match exactly; only the window label is matched as a glob pattern. A name
// without a dot is refused.
bool is_granted(std::string_view cmd, std::string_view window_label) {
  const std::size_t dot = cmd.find('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view module = cmd.substr(0, dot);
  const std::string_view operation = cmd.substr(dot + 1);
  // g_pattern_match_simple needs null-terminated strings, which a string_view does not promise,
  // hence the copies.
  const std::string label(window_label);
  for (const PermissionGrant& grant : kPageGrants) {
    if (grant.module == module && grant.operation == operation &&
        g_pattern_match_simple(std::string(grant.windows).c_str(), label.c_str()))
      return true;
  }
  return false;
}

std::string not_allowed_text(std::string_view cmd) {
  return "Command " + std::string(cmd) + " not allowed by ACL";
}

Answer answer_builtin(ShellView& view, std::string_view cmd, const nlohmann::json& args) {
  // The grant is checked before any dispatch, so a refused call neither reads GTK state nor
  // touches the listener set.
  if (!is_granted(cmd, view.label)) return {false, not_allowed_text(cmd)};
  if (cmd == "event.listen") return listen(view, cmd, args);
  if (cmd == "event.unlisten") return unlisten(view, args);
  for (const auto& [name, query] : kQueries) {
    if (name == cmd) return ok(query(view, args));
  }
  // Granted but not carried out by this shell: refuse rather than pretend.
  return {false, not_allowed_text(cmd)};
}

}  // namespace corvane::platform::shell
