"""Support for the end-to-end flows: a W3C WebDriver client over HTTP (standard library only),
WebKitWebDriver started on a free port, and an App that holds one program session with its
own data folder, dialog script and qrv-call.

An App is one program session (a new WebKitWebDriver and corvane-e2e --automation) with a new
temporary folder as QRV_DATA_DIR, HOME and XDG folders. Flows run in parallel workers (see main);
a worker runs its flows one after another in one shared session, each with a folder of its own
(app.root), an empty HOME, an empty dialog script and log, and the page loaded anew (its views,
toasts and call log as after a start). A flow that needs an empty database, a pristine ledger or
the program's first start is marked @fresh and starts a new session (fresh flows run first, so
each starts a worker's session); a flow that failed, or one marked @spoils, ends its session, so
the next flow starts a new one. The program's file dialogs answer from the App's
dialog script (see tests/e2e/scripted_dialogs.cpp).

Needs a display (DISPLAY); tests/shell/run_under_xvfb.sh gives one.
"""

from __future__ import annotations

import base64
import contextlib
import json
import os
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.error
import urllib.request
from pathlib import Path
from typing import Any, Callable

ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"
DRIVER_BINARY = "/usr/bin/WebKitWebDriver"
# Session creation hangs when the program cannot start a session, and takes a minute when the
# machine is busy: one deadline for both, a failure only when it is reached.
SESSION_TIMEOUT = 120.0
# WebDriver types a text key by key and answers when the last key is handled: a long path on
# a busy machine takes more than half a minute.
REQUEST_TIMEOUT = 120.0
WAIT_TIMEOUT = 20.0  # patience, not a promise: parallel sessions share the cores
# A node replaced by a re-render between its lookup and a read or click is looked up again,
# at most this many times in all.
STALE_LOOKUPS = 5
# The program's start under a loaded machine: one deadline for the window, the page and its first paint.
START_TIMEOUT = 120.0


class FlowFailure(AssertionError):
    """A flow's expectation did not hold."""


class WebDriverError(RuntimeError):
    def __init__(self, status: int, error: str, message: str):
        super().__init__(f"{status} {error}: {message}")
        self.error = error


def free_port() -> int:
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Element:
    def __init__(self, session: "Session", element_id: str):
        self.session = session
        self.id = element_id

    def _path(self, tail: str) -> str:
        return f"/element/{self.id}/{tail}"

    def click(self) -> None:
        self.session.command("POST", self._path("click"), {})

    @property
    def text(self) -> str:
        return self.session.command("GET", self._path("text"))

    def attribute(self, name: str) -> str | None:
        return self.session.command("GET", self._path(f"attribute/{name}"))

    def find_all(self, css: str) -> list["Element"]:
        found = self.session.command("POST", self._path("elements"), {"using": "css selector", "value": css})
        return [Element(self.session, item[ELEMENT_KEY]) for item in found]


class Session:
    """One W3C WebDriver session."""

    def __init__(self, base_url: str, capabilities: dict[str, Any]):
        self.base_url = base_url
        created = self._request("POST", "/session", {"capabilities": {"alwaysMatch": capabilities}},
                                timeout=SESSION_TIMEOUT)
        self.id = created["sessionId"]

    def _request(self, method: str, path: str, body: Any = None, timeout: float = REQUEST_TIMEOUT) -> Any:
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base_url + path, data=data, method=method,
                                         headers={"Content-Type": "application/json; charset=utf-8"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                payload = json.loads(response.read() or b"{}")
        except urllib.error.HTTPError as failure:
            try:
                value = json.loads(failure.read()).get("value", {})
            except ValueError:
                value = {}
            raise WebDriverError(failure.code, value.get("error", "?"), value.get("message", "")) from None
        return payload.get("value")

    def command(self, method: str, path: str, body: Any = None) -> Any:
        return self._request(method, f"/session/{self.id}{path}", body)

    def close(self) -> None:
        try:
            self._request("DELETE", f"/session/{self.id}", timeout=10)
        except (OSError, WebDriverError):
            pass

    def find_all(self, css: str) -> list[Element]:
        found = self.command("POST", "/elements", {"using": "css selector", "value": css})
        return [Element(self, item[ELEMENT_KEY]) for item in found]

    def execute(self, script: str, *args: Any) -> Any:
        return self.command("POST", "/execute/sync", {"script": script, "args": list(args)})

    def screenshot_png(self) -> bytes:
        # Two animation frames first, or the picture may still show the previous paint.
        self.command("POST", "/execute/async", {
            "script": "const done = arguments[0];"
                      "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));",
            "args": []})
        return base64.b64decode(self.command("GET", "/screenshot"))


def testid(name: str) -> str:
    return f'[data-testid="{name}"]'


class App:
    """The program under test in one WebDriver session, with its own data folder."""

    def __init__(self, program: str, qrv_call: str, artifacts: Path, name: str):
        self.program = program
        self.qrv_call_binary = qrv_call
        self.artifacts = artifacts
        self.name = name
        # The session's folders live in `base`; `root` is the running flow's own folder.
        self.base = Path(tempfile.mkdtemp(prefix=f"qrv-e2e-{name}-"))
        self.root = self.base
        self.data_dir = self.base / "qrv-data"
        self.dialog_script = self.base / "dialog-script.txt"
        self.dialog_log = self.base / "dialog-log.jsonl"
        self.flows_begun = 0
        self.audit_before: frozenset[Any] = frozenset()
        self.env = dict(os.environ)
        # The web engine's caches and storage live beside HOME, not in it: it writes them while
        # a flow runs, and flows that walk HOME must see only what they put there.
        for variable, folder in (("HOME", "home"), ("XDG_DATA_HOME", "xdg/data"),
                                 ("XDG_CONFIG_HOME", "xdg/config"), ("XDG_CACHE_HOME", "xdg/cache"),
                                 ("XDG_RUNTIME_DIR", "runtime")):
            path = self.base / folder
            path.mkdir(parents=True, exist_ok=True)
            self.env[variable] = str(path)
        os.chmod(self.base / "runtime", 0o700)
        self.env.update({
            "QRV_DATA_DIR": str(self.data_dir),
            "QRV_E2E_DIALOG_SCRIPT": str(self.dialog_script),
            "QRV_E2E_DIALOG_LOG": str(self.dialog_log),
            "QRV_LOG": self.env.get("QRV_LOG", "info"),
            "NO_AT_BRIDGE": "1",
            "GDK_BACKEND": "x11",
        })
        self.env.pop("WAYLAND_DISPLAY", None)
        self.driver: subprocess.Popen[bytes] | None = None
        self.driver_log = self.base / "webdriver.log"
        self.session: Session | None = None
        self.start_window = (0, 0)

    # --- life cycle ------------------------------------------------------------------------

    def start(self) -> "App":
        port = free_port()
        log = open(self.driver_log, "wb")
        # A group of its own, so that stop() also ends a program the driver started but no
        # session took over (a session start that ran out of time), which would outlive it.
        self.driver = subprocess.Popen([DRIVER_BINARY, f"--port={port}"], env=self.env, stdout=log,
                                       stderr=subprocess.STDOUT, start_new_session=True)
        base = f"http://127.0.0.1:{port}"
        deadline = time.monotonic() + 10
        while True:
            try:
                with urllib.request.urlopen(base + "/status", timeout=2) as response:
                    if json.loads(response.read()).get("value", {}).get("ready"):
                        break
            except OSError:
                pass
            if self.driver.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError(f"WebKitWebDriver did not start; see {self.driver_log}")
            time.sleep(0.1)
        self.session = Session(base, {
            "webkitgtk:browserOptions": {"binary": self.program, "args": ["--automation"]},
        })
        self.wait_for_start("the dashboard painted after start-up")
        self.start_window = self.window_size()
        return self

    def window_size(self) -> tuple[int, int]:
        rect = self.s.command("GET", "/window/rect")
        return rect["width"], rect["height"]

    def wait_for_start(self, what: str) -> None:
        # A page still loading on a busy machine may leave a request unanswered: within the
        # start's deadline that is "not yet", not a failure.
        self.wait_for(lambda: self.visible("view-dashboard") and self.painted() > 0,
                      what=what, timeout=START_TIMEOUT, starting=True)

    def begin_flow(self, name: str) -> None:
        """Readies the session for the flow `name`. After an earlier flow: its dialog answers and
        requests are dropped, HOME is emptied, the window gets its first size back and the page is
        loaded anew, so the flow sees the page as after a start (no view's state, no toast, an
        empty call log). The flow gets a new
        folder of its own as `root`, and the ledger's events so far are noted (see audit_events)."""
        if self.flows_begun:
            for leftover in (self.dialog_script, self.dialog_log):
                leftover.unlink(missing_ok=True)
            home = Path(self.env["HOME"])
            for entry in home.iterdir():
                if entry.is_dir() and not entry.is_symlink():
                    shutil.rmtree(entry)
                else:
                    entry.unlink()
            if self.window_size() != self.start_window:
                width, height = self.start_window
                self.s.command("POST", "/window/rect", {"width": width, "height": height})
            self.s.command("POST", "/refresh", {})
            self.wait_for_start("the dashboard painted after the page was loaded anew")
        self.flows_begun += 1
        self.name = name
        self.root = self.base / f"flow-{self.flows_begun}"
        self.root.mkdir()
        # Read from the database itself: a qrv-call per flow costs a process start for a list of ids.
        with contextlib.closing(sqlite3.connect(self.data_dir / "qrv_core.db")) as database:
            self.audit_before = frozenset(row[0] for row in database.execute("SELECT id FROM audit_events"))

    def end_flow(self) -> None:
        """Removes the passed flow's own folder; the session stays for the next flow."""
        shutil.rmtree(self.root, ignore_errors=True)
        self.root = self.base

    def audit_events(self, limit: int = 100) -> list[dict[str, Any]]:
        """The ledger's events made since this flow began, newest first, at most `limit`: in a
        shared session, what earlier flows recorded is not this flow's."""
        events = self.qrv_call("get_audit_events", {"limit": limit + len(self.audit_before)})
        return [event for event in events if event["id"] not in self.audit_before][:limit]

    def painted(self) -> int:
        """The page's painted signal: how many frames it has painted after a change of the page,
        while no change waits to be painted (0 while one does)."""
        return int(self.s.execute("const data = document.documentElement.dataset;"
                                  "return data.painting ? '0' : (data.painted || '0');"))

    def wait_for_paint(self, after: int, what: str, timeout: float = WAIT_TIMEOUT) -> int:
        """Waits until the page has painted every change made since the count `after` was read."""
        return self.wait_for(lambda: (count := self.painted()) > after and count, what=f"a paint of {what}",
                             timeout=timeout)

    def settled(self, what: str = "the page to settle", timeout: float = WAIT_TIMEOUT) -> None:
        """Waits until no pause in typing waits to run and every change of the page is painted:
        what the page does after the typing stopped has been started and is on screen."""
        self.wait_for(lambda: self.s.execute("const data = document.documentElement.dataset;"
                                             "return !data.typingPause && !data.painting && !!data.painted;"),
                      what=what, timeout=timeout)

    def stop(self, failed: bool) -> None:
        if failed and self.session is not None:
            self.save_failure_artifacts()
        if self.session is not None:
            self.session.close()
        if self.driver is not None:
            self.driver.terminate()
            try:
                self.driver.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.driver.kill()
                self.driver.wait()
            try:
                os.killpg(self.driver.pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass
        if failed:
            self.artifacts.mkdir(parents=True, exist_ok=True)
            for log in (self.driver_log, self.dialog_log):
                if log.exists():
                    shutil.copy(log, self.artifacts / f"{self.name}-{log.name}")
        shutil.rmtree(self.base, ignore_errors=True)

    def save_failure_artifacts(self) -> None:
        self.artifacts.mkdir(parents=True, exist_ok=True)
        try:
            (self.artifacts / f"{self.name}.png").write_bytes(self.s.screenshot_png())
            html = self.s.execute("return document.documentElement.outerHTML;")
            (self.artifacts / f"{self.name}.html").write_text(html)
        except Exception as failure:  # the artifacts must never hide the flow's own failure
            print(f"  (no screenshot: {failure})")

    @property
    def s(self) -> Session:
        assert self.session is not None
        return self.session

    # --- the page ---------------------------------------------------------------------------

    def all(self, name: str) -> list[Element]:
        return self.s.find_all(testid(name))

    def one(self, name: str) -> Element:
        found = self.wait_for(lambda: self.all(name), what=f"an element {testid(name)}")
        return found[0]

    def visible(self, name: str) -> bool:
        return bool(self.all(name))

    def _on_current(self, name: str, act: Callable[[Element], Any]) -> Any:
        """`act` on the element named `name`; an element the page replaced between the lookup and
        the act (a re-render) is looked up again, so the act reaches the node on the page now."""
        for _ in range(STALE_LOOKUPS - 1):
            try:
                return act(self.one(name))
            except WebDriverError as failure:
                if failure.error != "stale element reference":
                    raise
        return act(self.one(name))

    def click(self, name: str) -> None:
        self._on_current(name, lambda element: element.click())

    def type_keys(self, name: str, text: str) -> None:
        """Types `text` key by key into the element `name`, as a user does: the page sees one
        change per key (one request, which WebDriver answers after the last key)."""
        self._on_current(name, lambda element: self.s.command("POST", f"/element/{element.id}/value",
                                                              {"text": text}))

    def choose(self, name: str, value: str) -> None:
        """Picks the option `value` of the select `name` with a click, as a user does. On a busy
        machine a click on an option was now and then not taken (the select kept its value): the
        click is made again while the select shows no change, three times at most."""
        option = f'{testid(name)} option[value="{value}"]'
        chosen = lambda: self.s.execute("return document.querySelector(arguments[0]).value;", testid(name)) == value  # noqa: E731
        for attempt in range(3):
            self.wait_for(lambda: self.s.find_all(option), what=f"the option {value} of {testid(name)}")[0].click()
            try:
                self.wait_for(chosen, what=f"the choice {value}", timeout=WAIT_TIMEOUT if attempt == 2 else 5)
                return
            except FlowFailure:
                if attempt == 2:
                    raise
                print(f"  {name}: the click on {value} was not taken (try {attempt + 1})", flush=True)

    def watch_texts(self, css: str, index: int = 0) -> Callable[[], list[str]]:
        """Notes every text the `index`th element matching `css` shows from now on; answers a
        reader of the texts noted. A text shown for a moment (a "Copied" that goes after two
        seconds) is seen however slowly the flow polls."""
        key = f"__qrvTexts{time.monotonic_ns()}"
        self.s.execute("const [css, index, key] = arguments; const seen = window[key] = [];"
                       "const note = () => { const node = document.querySelectorAll(css)[index];"
                       "  const text = node ? node.textContent : null;"
                       "  if (text !== null && seen[seen.length - 1] !== text) seen.push(text); };"
                       "note();"
                       "new MutationObserver(note).observe(document.body,"
                       "  {subtree: true, childList: true, characterData: true});", css, index, key)
        return lambda: self.s.execute("return window[arguments[0]] || [];", key)

    def text(self, name: str) -> str:
        return self._on_current(name, lambda element: element.text)

    def content(self, name: str) -> str:
        """The element's DOM text (textContent). WebKitWebDriver's rendered text leaves out text
        cut off with an ellipsis (overflow hidden), as the job card's title is."""
        self.one(name)
        return self.s.execute("return document.querySelector(arguments[0]).textContent;", testid(name))

    def navigate(self, view_id: str) -> None:
        self.click(f"nav-{view_id}")
        self.wait_for(lambda: self.visible(f"view-{view_id}"), what=f"the view {view_id}")

    def wait_for(self, condition: Callable[[], Any], what: str, timeout: float = WAIT_TIMEOUT,
                 starting: bool = False) -> Any:
        """Polls `condition` until it gives a true value, which is returned. While `starting`, a
        request that timed out counts as not yet."""
        deadline = time.monotonic() + timeout
        last_error: Exception | None = None
        while True:
            try:
                value = condition()
                if value:
                    return value
            except WebDriverError as failure:
                if failure.error not in ("stale element reference", "no such element"):
                    raise
                last_error = failure
            except TimeoutError as failure:
                if not starting:
                    raise
                last_error = failure
            if time.monotonic() > deadline:
                detail = f" (last error: {last_error})" if last_error else ""
                raise FlowFailure(f"timed out after {timeout:g} s waiting for {what}{detail}")
            time.sleep(0.1)

    def wait_for_text(self, name: str, expected: str, timeout: float = WAIT_TIMEOUT) -> str:
        """Waits until the first element `name` shows a text containing `expected`."""
        seen: list[str] = []

        def check() -> bool:
            found = self.all(name)
            seen[:] = [found[0].text] if found else []
            return bool(seen) and expected in seen[0]

        try:
            self.wait_for(check, what=f"{testid(name)} to show {expected!r}", timeout=timeout)
        except FlowFailure as failure:
            raise FlowFailure(f"{failure}; it shows {seen!r}") from None
        return seen[0]

    # --- the back end and the dialogs --------------------------------------------------------

    def qrv_call(self, command: str, args: Any = None) -> Any:
        """Runs one command through qrv-call on the program's data folder; answers its JSON."""
        argv = [self.qrv_call_binary, command] + ([] if args is None else [json.dumps(args)])
        done = subprocess.run(argv, env=self.env, capture_output=True, timeout=60)
        if done.returncode != 0:
            raise FlowFailure(f"qrv-call {command} failed ({done.returncode}): "
                              f"{done.stdout.decode(errors='replace')}{done.stderr.decode(errors='replace')}")
        return json.loads(done.stdout)

    def script_dialogs(self, *answers: Any) -> None:
        """Queues the next dialog answers: a path text, a list of paths, or None for a cancel."""
        with open(self.dialog_script, "a", encoding="utf-8") as script:
            for answer in answers:
                script.write(("" if answer is None else json.dumps(answer)) + "\n")

    def dialog_requests(self) -> list[dict[str, Any]]:
        if not self.dialog_log.exists():
            return []
        return [json.loads(line) for line in self.dialog_log.read_text().splitlines() if line]


def expect(condition: bool, message: str) -> None:
    if not condition:
        raise FlowFailure(message)


def expect_equal(actual: Any, expected: Any, what: str) -> None:
    if actual != expected:
        raise FlowFailure(f"{what}: expected {expected!r}, got {actual!r}")


def expect_final_answer(app: App, name: str, attribute: str, final: str) -> None:
    """Once the typing has settled, the answer on the page is the one for the final text, and
    it stays: a late answer for an earlier text never replaces it."""
    app.wait_for(lambda: app.visible(name) and app.one(name).attribute(attribute) == final,
                 what=f"{testid(name)} for {final!r}", timeout=30)
    app.settled(f"the page after the answer for {final!r}")
    shown = [element.attribute(attribute) for element in app.all(name)]
    expect_equal(shown, [final], f"the answers shown in {testid(name)} once the typing settled")


def calls_settled(app: App, command: str) -> int:
    """How many calls of the command have been answered (the page's call log)."""
    return app.s.execute("return (window.__QRV_IPC_LOG__ || []).filter((e) => e.cmd === arguments[0]).length;",
                         command)


def click_and_wait_for_answer(app: App, button: str, command: str, timeout: float = 30) -> None:
    """Clicks the button and waits until the call it makes is answered: an error or result panel
    of an earlier call stays on screen until the page has taken the click, so a wait for "result
    or error" right after the click could read the old panel."""
    before = calls_settled(app, command)
    app.click(button)
    app.wait_for(lambda: calls_settled(app, command) > before, what=f"the {command} call of {button}", timeout=timeout)


Flow = Callable[[App], None]


def default_jobs() -> int:
    """Parallel sessions: one per core this process may use, at most three (each session is a
    program with its web processes; more than that only queues them for the cores)."""
    try:
        cores = len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        cores = os.cpu_count() or 1
    return max(1, min(3, cores))


class _PerThreadOutput:
    """sys.stdout while flows run in parallel: what a flow prints is kept in its thread's buffer
    and printed in one piece when the flow ends, so the log reads flow by flow."""

    def __init__(self, target: Any):
        import threading

        self.target = target
        self.local = threading.local()

    def write(self, text: str) -> int:
        buffer = getattr(self.local, "buffer", None)
        return (buffer if buffer is not None else self.target).write(text)

    def flush(self) -> None:
        if getattr(self.local, "buffer", None) is None:
            self.target.flush()


class Worker:
    """Runs flows one after another, in one program session shared by the flows that need no
    fresh state; a flow marked @fresh gets a new session, which the flows after it share."""

    def __init__(self, options: Any, artifacts: Path):
        self.options = options
        self.artifacts = artifacts
        self.shared: App | None = None
        self.starts = 0
        self.start_seconds = 0.0

    def _start(self, name: str) -> App:
        app = App(self.options.program, self.options.qrv_call, self.artifacts, name)
        began = time.monotonic()
        try:
            app.start()
        except BaseException:
            app.stop(True)
            raise
        took = time.monotonic() - began
        self.starts += 1
        self.start_seconds += took
        print(f"  program session started in {took:.1f} s", flush=True)
        return app

    def _session_for(self, flow: Flow) -> App:
        if not is_fresh(flow) and self.shared is not None:
            try:
                began = time.monotonic()
                self.shared.begin_flow(flow.__name__)
                print(f"  shared session readied in {time.monotonic() - began:.1f} s", flush=True)
                return self.shared
            except Exception as failure:  # the session, not the flow, broke: the flow gets a new one
                print(f"  the shared session could not be readied ({failure}); starting a new one", flush=True)
                self.shared.stop(False)
                self.shared = None
        app = self._start(flow.__name__)
        try:
            app.begin_flow(flow.__name__)
        except BaseException:
            app.stop(True)
            raise
        if self.shared is not None:
            self.shared.stop(False)
        self.shared = app
        return app

    def run(self, flow: Flow) -> tuple[bool, str]:
        """Runs one flow; answers whether it passed and what it printed."""
        import contextlib
        import io

        out = io.StringIO()
        routed = sys.stdout if isinstance(sys.stdout, _PerThreadOutput) else None

        @contextlib.contextmanager
        def captured() -> Any:
            if routed is None:
                yield
                return
            routed.local.buffer = out
            try:
                yield
            finally:
                routed.local.buffer = None

        with captured():
            flow_started = time.monotonic()
            app: App | None = None
            failed = True
            try:
                app = self._session_for(flow)
                began = time.monotonic()
                flow(app)
                failed = False
                print(f"PASS {flow.__name__} ({time.monotonic() - began:.1f} s, "
                      f"{time.monotonic() - flow_started:.1f} s with the session)", flush=True)
            except Exception:
                print(f"FAIL {flow.__name__} ({time.monotonic() - flow_started:.1f} s)", flush=True)
                traceback.print_exc(file=sys.stdout)
            finally:
                if app is None:
                    pass  # the session did not start; it was stopped with its logs kept
                elif failed or is_spoiling(flow):
                    # A failed flow may leave the page or the program in any state: its session
                    # ends here, and the next flow starts a new one.
                    app.stop(failed)
                    self.shared = None
                else:
                    app.end_flow()
                if failed:
                    print(f"  artifacts in {self.artifacts}", flush=True)
        return not failed, out.getvalue()

    def close(self) -> None:
        if self.shared is not None:
            self.shared.stop(False)
            self.shared = None


def fresh(flow: Flow) -> Flow:
    """Marks a flow that needs a new session: an empty database or ledger, no job made before
    it, or the program's first start. Fresh flows run first; the flows after one share its
    session, unless it is marked @spoils too."""
    flow.qrv_fresh = True  # type: ignore[attr-defined]
    return flow


def spoils(flow: Flow) -> Flow:
    """Marks a flow that leaves its session unfit for the flows after it (it breaks the ledger,
    say): its session ends with it."""
    flow.qrv_spoils = True  # type: ignore[attr-defined]
    return flow


def is_fresh(flow: Flow) -> bool:
    return bool(getattr(flow, "qrv_fresh", False))


def is_spoiling(flow: Flow) -> bool:
    return bool(getattr(flow, "qrv_spoils", False))


def main(flows: list[Flow], alone: tuple[Flow, ...] = ()) -> int:
    """Runs the flows in `options.jobs` parallel workers (each worker has its own program and
    data folder, so workers cannot see each other; see Worker), then the flows of `alone` one by
    one in a new session: those measure the screen and are given the machine to themselves."""
    import argparse
    import queue
    import threading

    parser = argparse.ArgumentParser(description="Runs the end-to-end flows against the program.")
    parser.add_argument("--program", required=True, help="the corvane-e2e program")
    parser.add_argument("--qrv-call", required=True, help="the qrv-call tool")
    parser.add_argument("--artifacts", default=os.path.join(tempfile.gettempdir(), "qrv-e2e-artifacts"),
                        help="where screenshots and logs of failed flows go")
    parser.add_argument("-k", dest="only", default="", help="run only flows whose name contains this")
    parser.add_argument("-j", "--jobs", type=int, default=int(os.environ.get("QRV_E2E_JOBS", "0")) or default_jobs(),
                        help="flows run in parallel sessions (default: one per core, at most 3; QRV_E2E_JOBS)")
    options = parser.parse_args()
    options.jobs = max(1, options.jobs)

    if not os.path.exists(DRIVER_BINARY):
        print(f"{DRIVER_BINARY} is missing: install the package webkit2gtk-driver (scripts/setup does)")
        return 1
    if not os.environ.get("DISPLAY"):
        print("no DISPLAY: run this under tests/shell/run_under_xvfb.sh")
        return 1

    artifacts = Path(options.artifacts)
    selected = [flow for flow in flows if options.only in flow.__name__]
    # Fresh flows first: each then starts a worker's session instead of a session of its own.
    together = sorted((flow for flow in selected if flow not in alone), key=lambda flow: not is_fresh(flow))
    by_itself = [flow for flow in selected if flow in alone]
    failures = 0
    printing = threading.Lock()
    started = time.monotonic()
    print(f"{len(together)} flows in {options.jobs} parallel workers ({sum(map(is_fresh, together))} in a new "
          f"session), then {len(by_itself)} by themselves", flush=True)

    def report(outcome: tuple[bool, str]) -> None:
        nonlocal failures
        passed, printed = outcome
        with printing:
            if not passed:
                failures += 1
            if printed:
                stream = sys.stdout.target if isinstance(sys.stdout, _PerThreadOutput) else sys.stdout
                stream.write(printed)
                stream.flush()

    workers = [Worker(options, artifacts) for _ in range(options.jobs)]
    if options.jobs > 1:
        waiting: queue.SimpleQueue[Flow] = queue.SimpleQueue()
        for flow in together:
            waiting.put(flow)

        def work(worker: Worker) -> None:
            try:
                while True:
                    try:
                        flow = waiting.get_nowait()
                    except queue.Empty:
                        return
                    report(worker.run(flow))
            finally:
                worker.close()

        sys.stdout = _PerThreadOutput(sys.stdout)
        threads = [threading.Thread(target=work, args=(worker,)) for worker in workers]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        sys.stdout = sys.stdout.target
    else:
        for flow in together:
            report(workers[0].run(flow))
        workers[0].close()
    # A session of their own, which the earlier flows' records do not lengthen.
    workers.append(Worker(options, artifacts))
    for flow in by_itself:
        report(workers[-1].run(flow))
    workers[-1].close()
    starts = sum(worker.starts for worker in workers)
    start_seconds = sum(worker.start_seconds for worker in workers)
    print(f"{starts} program sessions started, {start_seconds:.1f} s in all")
    print(f"{len(selected) - failures} of {len(selected)} flows passed in {time.monotonic() - started:.1f} s")
    return 1 if failures or not selected else 0
