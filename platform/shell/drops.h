// Files dragged onto the web view. WebKit registers the view as a drop target and would
// either hand the drag to the page as HTML5 drag data (which carries no paths) or navigate
// to the dropped file:// URI. The shell takes every drag that offers "text/uri-list" and
// does not come from the view itself: WebKit's own handlers never see it, the URIs are turned
// into local paths, and while the page listens for "drag-drop" it receives the events enter,
// over, drop and leave with positions in physical pixels relative to the view.
//
// GTK emits "drag-leave" right before "drag-drop" as well, so a leave is held back until the
// main loop is idle and cancelled when a drop follows.
//
// Thread contract: everything here runs on the GTK main thread, except the pure helpers
// (paths_from_uri_list, drag_drop_payload, event_dispatch_script), which may run anywhere.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>

namespace corvane::platform::shell {

struct ShellView;

// The local paths named by a text/uri-list: one entry per line, "#" lines and blank lines
// skipped. A "file:" URI is decoded (its host must be empty or "localhost"); a line that is
// already an absolute path is taken as it is; anything else (http URIs, relative names) is
// left out.
std::vector<std::string> paths_from_uri_list(std::string_view text);

enum class DragDropKind { enter, over, drop, leave };

struct DragDropEvent {
  DragDropKind kind = DragDropKind::leave;
  std::vector<std::string> paths;  // enter and drop only
  int x = 0;                       // physical pixels, enter, over and drop only
  int y = 0;
};

// The event's payload as JSON text.
std::string drag_drop_payload(const DragDropEvent& event);

// The script that hands one event to the page's registry, if the page has one.
std::string event_dispatch_script(std::string_view event_name, std::string_view payload_json);

// The page event a drop raises; the page's own listener for it is granted by name.
inline constexpr std::string_view kDragDropEvent = "drag-drop";

// The drag that is being followed on one view.
struct DropTracker {
  GdkDragContext* context = nullptr;  // referenced while followed
  bool entered = false;               // "enter" has been sent
  bool dropped = false;               // "drop" seen; awaiting its data
  int x = 0;                          // last position, physical pixels
  int y = 0;
  std::deque<bool> requests;          // data requests in flight; true for the drop's
  guint leave_source = 0;             // pending held-back leave
};

// Connects the drag handlers to the view's web view (before WebKit's class handlers).
void attach_drop_handling(ShellView& view);
// Disconnects them and forgets the drag; called before the view goes away.
void detach_drop_handling(ShellView& view);
// Forgets the current drag without sending anything (the page was replaced).
void reset_drop_tracking(ShellView& view);

}  // namespace corvane::platform::shell
