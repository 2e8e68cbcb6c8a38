// The windows of the shell: a GtkWindow holding one WebKitWebView that shows our page. The
// window "main" is centred, 1280 by 850 logical pixels by default, resizable down to its
// minimum size, shown and focused at once. Its view refuses every navigation and every new
// window outside our origin, keeps file drags to itself (drops.h) and talks to the program
// through the call channel (channel.h).
//
// Thread contract: main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/shell/shell_view.h"

namespace corvane::platform::shell {

// Object data key under which each window carries its label (a C string); the file dialogs
// find the calling page's window by it.
inline constexpr char kWindowLabelKey[] = "qrv-window-label";

// Opens a window with its view on the runtime's context and starts loading our page. An
// automation view is marked as controlled by automation and closes its window when the
// session asks; closing the last window of the run ends the main loop.
std::shared_ptr<ShellView> open_view(ShellRuntime& runtime, bool automation);

// Makes `png` the default icon of every window. On failure `error` says why.
bool install_default_icon(std::span<const std::uint8_t> png, std::string& error);

// The navigation policy: whether the view may go to `uri` (only our own origin).
bool navigation_allowed(std::string_view uri);

}  // namespace corvane::platform::shell
