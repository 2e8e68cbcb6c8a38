// The call channel; see channel.h.
#include "platform/shell/channel.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <webkit2/webkit2.h>

#include "core/records/json_numbers.h"
#include "core/records/json_parse.h"
#include "platform/shell/builtins.h"
#include "platform/shell/json_text.h"
#include "platform/shell/main_loop.h"
#include "platform/shell/origin.h"
#include "platform/shell/shell_view.h"

namespace corvane::platform::shell {
namespace {

// Comparison whose time does not depend on where the texts differ.
bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t index = 0; index < a.size(); ++index)
    difference |= static_cast<unsigned char>(a[index] ^ b[index]);
  return difference == 0;
}

// One WebKit reply waiting for its answer. Its WebKit objects are referenced until it is
// destroyed and released on the main thread only.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* js, std::weak_ptr<ShellView> view)
      : reply_(webkit_script_message_reply_ref(reply)),
        js_(JSC_CONTEXT(g_object_ref(js))),
        view_(std::move(view)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  ~PendingReply() {
    post_to_main([reply = reply_, js = js_, view = view_, answered = answered_.load()] {
      if (!answered) deliver(reply, js, view, envelope_text({false, std::string(kNoAnswerText)}));
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  }

  // Claims the one answer; false when it was given already.
  bool claim() { return !answered_.exchange(true); }

  void deliver_text(const std::string& text) const { deliver(reply_, js_, view_, text); }

 private:
  static void deliver(WebKitScriptMessageReply* reply, JSCContext* js,
                      const std::weak_ptr<ShellView>& view, const std::string& text) {
    if (view.expired()) return;  // the page that asked is gone
    JSCValue* value = jsc_value_new_string(js, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* js_;
  std::weak_ptr<ShellView> view_;
  std::atomic<bool> answered_{false};
};

Reply make_reply(std::shared_ptr<PendingReply> pending) {
  return [pending = std::move(pending)](Answer answer) {
    if (!pending->claim()) return;
    post_to_main([pending, text = envelope_text(answer)] { pending->deliver_text(text); });
  };
}

gboolean on_script_message(WebKitUserContentManager* /*manager*/, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto& view = *static_cast<ShellView*>(data);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value),
                                                view.weak_from_this());
  std::string text;
  if (jsc_value_is_string(value)) {
    gchar* raw = jsc_value_to_string(value);
    text = raw != nullptr ? raw : "";
    g_free(raw);
  }
  handle_message(view, text, make_reply(std::move(pending)));
  return TRUE;
}

}  // namespace

std::expected<std::string, std::string> make_invocation_key() {
  unsigned char bytes[32];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fmt::format("cannot make the invocation key: {}", std::strerror(errno)));
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  key.reserve(2 * sizeof bytes);
  for (const unsigned char byte : bytes) {
    key += kHex[byte >> 4];
    key += kHex[byte & 0x0f];
  }
  return key;
}

std::string bridge_script(std::string_view key) {
  return fmt::format(
      "Object.defineProperty(window, \"__QRV_SHELL__\", {{ value: Object.freeze({{ key: {}, "
      "protocol: {} }}), writable: false, configurable: false, enumerable: false }});",
      json_quote(key), kBridgeProtocol);
}

namespace {

// The message object itself is one level above the arguments, which the command layer caps at
// 128 levels.
constexpr int kMaxMessageDepth = 129;

// The arguments' text for the command layer: a marked number beyond a double's range is
// written back as such a number, so that the command layer refuses it by key. The depth is
// bounded by kMaxMessageDepth.
void append_args_text(std::string& out, const nlohmann::json& value, const std::string* marker) {
  if (marker != nullptr && value.is_string() && value.get_ref<const std::string&>().size() == marker->size() + 1 &&
      value.get_ref<const std::string&>().starts_with(*marker)) {
    out += value.get_ref<const std::string&>().back() == '-' ? "-1e400" : "1e400";
  } else if (value.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& element : value) {
      if (!first) out += ',';
      first = false;
      append_args_text(out, element, marker);
    }
    out += ']';
  } else if (value.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [name, element] : value.items()) {
      if (!first) out += ',';
      first = false;
      out += json_quote(name);
      out += ':';
      append_args_text(out, element, marker);
    }
    out += '}';
  } else {
    out += dump_json(value);
  }
}

}  // namespace

std::optional<ChannelMessage> read_message(std::string_view text, std::string_view key,
                                           bool main_frame_is_ours) {
  if (!main_frame_is_ours) return std::nullopt;
  // A message nesting deeper than the command layer reads is not built as a tree at all (a deep
  // tree would overflow the stack of every recursive walk over it); its arguments reach the
  // command layer as a text it refuses the way it refuses too deep a text.
  // A number beyond a double's range would fail the whole message: it is marked, and written
  // back into the arguments' text as such a number for the command layer to refuse by key.
  const auto marked = records::mark_out_of_range_numbers(text);
  const std::string_view readable = marked ? std::string_view(marked->text) : text;
  const records::WatchedParse parsed = records::parse_bounded(readable, kMaxMessageDepth, /*allow_exceptions=*/false);
  const bool too_deep = parsed.cut;
  const nlohmann::json& message = parsed.value;
  if (!message.is_object()) return std::nullopt;
  const auto field = [&](const char* name) -> const nlohmann::json* {
    const auto found = message.find(name);
    return found == message.end() ? nullptr : &*found;
  };
  const nlohmann::json* sent_key = field("key");
  if (sent_key == nullptr || !sent_key->is_string() ||
      !same_key(sent_key->get_ref<const std::string&>(), key))
    return std::nullopt;
  const nlohmann::json* kind = field("kind");
  const nlohmann::json* cmd = field("cmd");
  if (kind == nullptr || !kind->is_string() || cmd == nullptr || !cmd->is_string())
    return std::nullopt;

  ChannelMessage read;
  read.kind = kind->get<std::string>();
  if (read.kind != "command" && read.kind != "builtin") return std::nullopt;
  read.cmd = cmd->get<std::string>();
  if (too_deep) {
    read.args_json = "[]";  // not an argument object: no key can be read from it
  } else if (const nlohmann::json* args = field("args"); args != nullptr) {
    read.args = *args;
    read.args_json.clear();
    append_args_text(read.args_json, *args, marked ? &marked->marker : nullptr);
  }
  return read;
}

std::string envelope_text(const Answer& answer) {
  if (answer.ok)
    return "{\"ok\":true,\"value\":" + (answer.payload.empty() ? std::string("null") : answer.payload) +
           "}";
  return "{\"ok\":false,\"error\":" + json_quote(answer.payload) + "}";
}

void handle_message(ShellView& view, std::string_view text, Reply reply) {
  const auto message = read_message(text, view.runtime->key, view.main_frame_is_ours());
  if (!message) {
    reply({false, std::string(kInvalidKeyText)});
    return;
  }
  if (message->kind == "builtin") {
    reply(answer_builtin(view, message->cmd, message->args));
    return;
  }

  const std::string not_found = "Command " + message->cmd + " not found";
  const InvokeHandler& invoke = view.runtime->config.invoke;
  if (!invoke) {
    reply({false, not_found});
    return;
  }
  Call call{message->cmd, message->args_json, false, view.label};
  bool known = false;
  try {
    known = invoke(std::move(call), reply);
  } catch (const std::exception& fault) {
    reply({false, fault.what()});
    return;
  } catch (...) {
    reply({false, "unexpected fault in the command dispatcher"});
    return;
  }
  if (!known) reply({false, not_found});
}

WebKitUserContentManager* make_content_manager(ShellView& view) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string signal = "script-message-with-reply-received::" + std::string(kMessageHandlerName);
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_script_message), &view);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content, std::string(kMessageHandlerName).c_str(), nullptr);

  // The key goes into our main frame alone: other frames and other origins never see it.
  const std::string allow = std::string(kAppOrigin) + "/*";
  const gchar* const allow_list[] = {allow.c_str(), nullptr};
  const std::string source = bridge_script(view.runtime->key);
  WebKitUserScript* script = webkit_user_script_new(
      source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  return content;
}

void release_content_manager(ShellView& view) {
  if (view.content == nullptr) return;
  webkit_user_content_manager_unregister_script_message_handler(
      view.content, std::string(kMessageHandlerName).c_str());
  g_signal_handlers_disconnect_by_func(view.content, reinterpret_cast<gpointer>(on_script_message),
                                       &view);
  view.content = nullptr;
}

}  // namespace corvane::platform::shell
