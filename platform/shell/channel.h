// The call channel between the page and the program: the script message handler "qrv"
// (registered with reply, in the default script world) and the bridge object
// `window.__QRV_SHELL__` that carries the invocation key into our main frame only.
//
// Each message is one JSON text {"key","kind","cmd","args"}. A message is accepted only while
// the view's main frame is on our origin and only with the key; anything else, including a
// message that is not such a JSON text, is answered "invalid invocation key" and goes no
// further. Every message is answered exactly once with a JSON envelope text
// {"ok":true,"value":...} or {"ok":false,"error":"..."}.
//
// Thread contract: the handler runs on the main thread and calls `invoke` there. The Reply
// handed to `invoke` may be called from any thread (later calls are ignored); the answer is
// delivered on the main thread, and dropped when the view has gone by then. A Reply whose
// last copy is destroyed unanswered answers the page with kNoAnswerText.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/shell/shell.h"

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace corvane::platform::shell {

struct ShellView;

inline constexpr std::string_view kMessageHandlerName = "qrv";
inline constexpr std::string_view kInvalidKeyText = "invalid invocation key";
inline constexpr std::string_view kNoAnswerText = "the command ended without an answer";
inline constexpr int kBridgeProtocol = 1;

// 32 bytes from the kernel's random source as 64 lower-case hex characters.
std::expected<std::string, std::string> make_invocation_key();

// The document-start script that defines window.__QRV_SHELL__.
std::string bridge_script(std::string_view key);

struct ChannelMessage {
  std::string kind;  // "command" or "builtin"
  std::string cmd;
  nlohmann::json args = nlohmann::json::object();
  std::string args_json = "{}";  // compact JSON text of args
};

// The message when it passes the channel's checks, nullopt when it is to be refused with
// kInvalidKeyText: main frame not ours, not a JSON object text, key missing or different,
// kind not "command"/"builtin", cmd not a string. A missing args is an empty object.
std::optional<ChannelMessage> read_message(std::string_view text, std::string_view key,
                                           bool main_frame_is_ours);

// The envelope text of an answer; an ok answer's payload is taken as JSON text.
std::string envelope_text(const Answer& answer);

// Makes the view's content manager with the handler and the bridge script installed; the
// caller hands it to the new web view and drops its own reference afterwards.
WebKitUserContentManager* make_content_manager(ShellView& view);
// Stops answering messages for the view; called before the view goes away.
void release_content_manager(ShellView& view);

// Routes one accepted-or-not message text of `view` (exposed for the handler and tests).
void handle_message(ShellView& view, std::string_view text, Reply reply);

}  // namespace corvane::platform::shell
