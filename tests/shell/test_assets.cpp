// The shell tests' front end; see test_assets.h.
#include "tests/shell/test_assets.h"

#include <brotli/encode.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qrv_shell_test {
namespace {

// Holds the page and script that the shell tests load, and turns them into a table of
// Brotli-compressed assets that later calls share. The page pulls in the module script, whose
// probes run strictly one after another: each ends by waiting for the answer to its own report, so
// a later phase starts only when the earlier one has been delivered. An exception thrown in a
// probe is caught at the end of the script and reported as phase "error", which gives the test a
// reason instead of silence.
constexpr std::string_view kIndexHtml = R"(<!doctype html>
<html lang="en">
  <head>
    <meta charset="UTF-8">
    <title>shell probe</title>
    <script type="module" crossorigin src="/assets/probe.js"></script>
  </head>
  <body><div id="root"></div></body>
</html>
)";

// Runs in the page. Each step's raw reply text is reported, so the test sees exactly what
// the shell answered. Phases: "calls", "navigation", then "listening" for the drag tests,
// after which every drag-drop event is collected and reported at each drop and leave.
constexpr std::string_view kProbeJs = R"JS(
const bridge = window.__QRV_SHELL__;
const handler = window.webkit.messageHandlers.qrv;
const post = (message) => handler.postMessage(message);
const call = (kind, cmd, args = {}) => post(JSON.stringify({ key: bridge.key, kind, cmd, args }));
const report = (phase, results) => call("command", "report", { phase, results });
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

const READS = ["app.name", "app.version", "app.identifier", "window.label", "window.inner_size",
  "window.outer_size", "window.inner_position", "window.outer_position", "window.scale_factor",
  "window.title", "window.is_fullscreen", "window.is_minimized", "window.is_maximized",
  "window.is_focused", "window.is_decorated", "window.is_resizable", "window.is_visible",
  "window.monitors"];
const REFUSED = [["window.set_size", { width: 10, height: 10 }], ["window.set_position", {}],
  ["window.hide", {}], ["window.close", {}], ["window.set_title", { title: "x" }],
  ["window.create", {}], ["webview.create", {}], ["menu.new", {}], ["tray.new", {}],
  ["path.resolve_directory", {}], ["event.emit", { event: "drag-drop" }],
  ["event.listen", { event: "theme-changed" }], ["window", {}], ["", {}]];

async function probeCalls() {
  const results = {
    bridge: bridge === undefined ? null
      : { protocol: bridge.protocol, key_length: bridge.key.length, frozen: Object.isFrozen(bridge) },
    secure_context: window.isSecureContext,
    eval_blocked: (() => { try { eval("1"); return false; } catch (error) { return true; } })(),
  };
  results.echo = await call("command", "echo", { text: "h\u00e9llo \"quoted\"", n: 5, nested: { list: [1, 2.5, null] } });
  results.unknown = await call("command", "no_such_command", {});
  results.wrong_key = await post(JSON.stringify({ key: "0".repeat(64), kind: "command", cmd: "echo_wrong_key", args: {} }));
  results.no_key = await post(JSON.stringify({ kind: "command", cmd: "echo_no_key", args: {} }));
  results.not_text = await post({ key: bridge.key, kind: "command", cmd: "echo_not_text", args: {} });
  results.from_worker = await call("command", "from_worker", { value: 42 });
  results.dropped_reply = await call("command", "dropped_reply", {});
  const parallel = await Promise.all([1, 2, 3, 4].map((n) => call("command", "from_worker", { value: n })));
  results.parallel = parallel;
  results.reads = {};
  for (const cmd of READS) results.reads[cmd] = await call("builtin", cmd, {});
  results.refused = {};
  for (const [cmd, args] of REFUSED) results.refused[cmd] = await call("builtin", cmd, args);
  await report("calls", results);
}

async function probeNavigation() {
  const link = document.createElement("a");
  link.href = "qrv://app/index.html#second";
  link.target = "_blank";
  document.body.appendChild(link);
  link.click();
  const opened = window.open("qrv://app/index.html");
  for (const target of ["https://example.invalid/", "qrv://other/index.html", "file:///etc/hostname"]) {
    location.href = target;
    await sleep(300);
  }
  await sleep(1000);
  await report("navigation", { href: location.href, window_open: opened === null ? null : "window" });
}

async function probeDrops() {
  const events = [];
  const listeners = {};
  Object.defineProperty(window, "__QRV_SHELL_EVENTS__", {
    value: Object.freeze({
      dispatch(name, payload) {
        if (name !== "drag-drop") return;
        events.push(payload);
        if (payload.type === "drop" || payload.type === "leave") report(payload.type, events.splice(0));
      },
    }),
  });
  const first = JSON.parse(await call("builtin", "event.listen", { event: "drag-drop" }));
  const second = JSON.parse(await call("builtin", "event.listen", { event: "drag-drop" }));
  const unlisten = await call("builtin", "event.unlisten", { id: second.value });
  await report("listening", { first, second, unlisten: JSON.parse(unlisten) });
}

try {
  await probeCalls();
  await probeNavigation();
  await probeDrops();
} catch (error) {
  await report("error", String(error && error.stack || error));
}
)JS";

// Compresses the whole text in one call, with no streaming state to carry. A failure throws
// instead of returning a short or empty vector, so a table is never built around a broken asset.
std::vector<std::uint8_t> compress(std::string_view text) {
  // The buffer is sized up front to Brotli's worst case for this input length, because the
  // one-shot encoder cannot grow its output and would fail if it ran out of room.
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()));
  // Goes in as the capacity of the buffer and comes back as the number of bytes written.
  std::size_t size = out.size();
  // 22 is the base-two logarithm of the window, about 4 MiB. That is far more than these texts
  // need, so a repeat can refer back to any earlier part of the text.
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, 22, BROTLI_MODE_TEXT, text.size(),
                             reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()))
    throw std::runtime_error("brotli compression failed");
  // Cuts off the unused tail of the worst-case buffer, so that the stored asset ends where the
  // Brotli stream ends.
  out.resize(size);
  return out;
}

// The members depend on their order: initialisers run in declaration order, so the compressed
// vectors exist before files names them, and files exists before table is built from it. Moving
// table up would read members not yet constructed.
struct Table {
  std::vector<std::uint8_t> index = compress(kIndexHtml);
  std::vector<std::uint8_t> probe = compress(kProbeJs);
  std::vector<std::uint8_t> hello = compress("hello from the scheme\n");
  // The keys are absolute paths with a leading slash. The second must stay equal to the src in the
  // page's script tag, or the probe would not load.
  std::vector<corvane::platform::assets::StoredAsset> files{
      {"/index.html", index}, {"/assets/probe.js", probe}, {"/hello.txt", hello}};
  corvane::platform::assets::AssetTable table{files};
};

}  // namespace

const corvane::platform::assets::AssetTable& test_assets() {
  // A function-local static: the first call builds it, and calls arriving meanwhile on other
  // threads wait for it. If compression throws, nothing is kept and the next call tries again. The
  // returned reference stays valid until statics are destroyed at exit.
  static const Table built;
  return built.table;
}

}  // namespace qrv_shell_test
