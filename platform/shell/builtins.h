// The shell's built-in operations that the page may use, and the page's permission set.
// The page of the window "main" is granted read-only queries (identity, window geometry and
// states, monitors) and the subscription to the "drag-drop" event; every other operation
// (resizing, moving, hiding, closing or retitling the window, new windows or web views,
// menus, tray, ...) is refused with "Command <cmd> not allowed by ACL" and nothing runs.
// Operation names are "<module>.<operation>", e.g. "window.inner_size".
//
// Sizes and positions are answered in physical pixels: GTK's logical pixels times the scale
// factor of the window (of the monitor, for monitors).
//
// Thread contract: main thread only (the answers read GTK state).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/shell/shell.h"

namespace corvane::platform::shell {

struct ShellView;

struct PermissionGrant {
  std::string_view module;
  std::string_view operation;
  std::string_view windows;  // glob pattern of the window labels granted
};

// The page's grants, one per operation.
std::span<const PermissionGrant> page_permissions();

// True when `cmd` names a granted operation for the window `window_label`.
bool is_granted(std::string_view cmd, std::string_view window_label);

std::string not_allowed_text(std::string_view cmd);

// Answers one built-in call of the view's page.
Answer answer_builtin(ShellView& view, std::string_view cmd, const nlohmann::json& args);

}  // namespace corvane::platform::shell
