#!/usr/bin/env python3
"""End-to-end flows: the real program (corvane-e2e), its real page and dispatcher, driven
through WebKitWebDriver. Flows run in parallel workers (-j, one per core, at most 3), the page
tour by itself after them. A worker runs its flows one after another in one program session,
the page loaded anew and a new folder of its own for each flow; a flow marked @fresh (an empty
database or ledger, no job before it) and any flow after a failure get a new session. The
back end is also reached directly with qrv-call on the same folder, so what the page shows can
be compared with what the back end holds. Flows wait on the page's
own signals (painted, no typing pause waiting), never on a sleep.

Run (from a build folder made with -DQRV_BUILD_GUI=ON -DQRV_BUILD_TESTS=ON):
  ctest -L e2e --output-on-failure
or by hand, optionally one flow (-k part-of-its-name):
  tests/shell/run_under_xvfb.sh python3 tests/e2e/flows.py \\
      --program build/corvane-e2e --qrv-call build/qrv-call [-k audit] [-j 1]

To add a flow: write a function taking the App and add it to FLOWS. A flow shares its session
with the flows before it: count ledger events with app.audit_events (its own only), keep its
files in app.root, or mark it @fresh.
"""

from __future__ import annotations

import sqlite3
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from e2e_support import App, expect, expect_equal, fresh, main, spoils  # noqa: E402
from duplicate_flows import DUPLICATE_FLOWS  # noqa: E402
from archive_flows import ARCHIVE_FLOWS  # noqa: E402
from vault_flows import VAULT_FLOWS  # noqa: E402
from backup_flows import BACKUP_FLOWS  # noqa: E402
from document_flows import DOCUMENT_FLOWS  # noqa: E402
from table_office_flows import TABLE_OFFICE_FLOWS  # noqa: E402
from media_flows import MEDIA_FLOWS  # noqa: E402
from recovery_flows import RECOVERY_FLOWS  # noqa: E402
from productivity_flows import PRODUCTIVITY_FLOWS  # noqa: E402
from erasure_flows import ERASURE_FLOWS  # noqa: E402
from page_flows import PAGE_FLOWS  # noqa: E402
from page_tour import CHECKS, PAGE_TOUR, dismiss_toasts  # noqa: E402
from backup_flows import set_text  # noqa: E402

JOB_POLL_SECONDS = 3.0
POLL_MARGIN_SECONDS = 2.5


def card_ids(app: App) -> list[str | None]:
    return [card.attribute("data-capability-id") for card in app.all("capability-card")]


def dashboard_shows_what_the_back_end_holds(app: App) -> None:
    capabilities = app.qrv_call("get_capabilities")
    expect(len(capabilities) > 0, "the back end holds no capability")
    expected_ids = [capability["capability_id"] for capability in capabilities]
    app.wait_for(lambda: card_ids(app) == expected_ids,
                 what=f"the registry to show the {len(expected_ids)} capabilities in id order")

    status = app.qrv_call("get_storage_status")
    expect_equal(status["persistent"], True, "the back end's storage status")
    app.wait_for_text("dashboard-persistence-value", "SQLite WAL Active")
    expect_equal(app.text("dashboard-persistence-value"), "SQLite WAL Active", "the persistence tile")
    expect_equal(app.one("dashboard-persistence").attribute("title"), status["db_path"],
                 "the persistence tile's tooltip")
    expect_equal(app.text("dashboard-audit-chain-value"), "SHA-256 Chained", "the audit chain tile")
    # The banner claims only what holds: C++ is no memory-safe language, and erasure, renaming
    # and disposal do change files when the user asks.
    expect_equal(app.text("dashboard-claims"),
                 "Engineered with a native C++ core whose unit tests run under AddressSanitizer and "
                 "UndefinedBehaviorSanitizer, an embedded SQLite database with a write-ahead journal, and real "
                 "verification of outside adapters. Never simulates capabilities; recovery reads its sources "
                 "read-only, and files are erased, renamed or disposed of only when you ask, after a preview.",
                 "the banner's claims")
    expect(not app.visible("storage-warning"), "a storage warning is shown for a file database")
    expect(not app.visible("ipc-error-toast"), "start-up raised an error toast")


def failing_command_raises_its_toast(app: App) -> None:
    app.navigate("audit")
    app.script_dialogs("/nonexistent-dir/x.json")
    app.click("audit-export")
    cause = "No such file or directory (os error 2)"
    app.wait_for_text("ipc-error-toast-message", cause)
    expect_equal(app.text("ipc-error-toast-message"), cause, "the toast's message")
    expect_equal(app.text("ipc-error-toast-command"), "export_audit_log", "the toast's command")
    expect("Operation failed" in app.text("ipc-error-toast"), "the toast has no heading 'Operation failed'")
    # The page's own sentence carries the system's text without its error number; the toast
    # shows the back end's answer as it came.
    app.wait_for_text("audit-notice", "Export failed: No such file or directory")
    expect_equal(app.text("audit-notice"), "Export failed: No such file or directory", "the page's notice")

    requests = app.dialog_requests()
    expect_equal(len(requests), 1, "dialogs asked for")
    request = requests[0]
    expect_equal(request["kind"], "save_file", "the dialog's kind")
    expect_equal(request["owner"], "main", "the dialog's owner window")
    expect_equal(request["title"], "Export Audit Ledger to JSON", "the dialog's title")
    expect_equal(request["filters"], [{"label": "JSON Document (*.json)", "extensions": ["json"]}],
                 "the dialog's filters")
    name = request["proposed_name"] or ""
    expect(name.startswith("qrv_audit_ledger_") and name.endswith(".json") and name[17:-5].isdigit(),
           f"the proposed name {name!r} is not qrv_audit_ledger_<milliseconds>.json")

    app.click("ipc-error-toast-dismiss")
    app.wait_for(lambda: not app.visible("ipc-error-toast"), what="the toast to go away")


def toasts_keep_four_in_their_column_and_skip_inline_failures(app: App) -> None:
    # A failure the view shows in its own error box raises no toast as well.
    app.navigate("recovery")
    app.click("recovery-tab-mobile")
    set_text(app, "recovery-mobile-path-field", str(app.root / "no such backup"))
    app.click("recovery-mobile-start")
    app.wait_for(lambda: app.visible("recovery-mobile-error"), what="the inspection's error", timeout=30)
    # A toast is raised with the failure's answer, before the error box: once the box is painted,
    # a toast would be on the page too.
    app.settled("the page after the inspection's error")
    expect(not app.visible("ipc-error-toast"), "a failure shown in the view's error box was toasted too")
    log = app.s.execute("return window.__QRV_IPC_LOG__.filter((entry) => !entry.ok).map((entry) => entry.cmd);")
    expect("inspect_mobile_backup" in log, f"the failed call is not in the call log: {log}")

    # Five failures nobody shows: four toasts, the oldest gone, in a column at the bottom right.
    app.navigate("audit")
    for index in range(1, 6):
        app.script_dialogs(f"/nonexistent-dir-{index}/x.json")
        app.click("audit-export")
        app.wait_for(lambda: len(app.all("ipc-error-toast")) == min(index, 4), what=f"toast {index}")
    # The column re-renders as the oldest toast goes: a node read as it is replaced is read again.
    messages = app.wait_for(lambda: [toast.text for toast in app.all("ipc-error-toast-message")],
                            what="the toasts' messages")
    expect_equal(messages, ["No such file or directory (os error 2)"] * 4, "the four toasts' messages")
    placement = app.s.execute(f"{CHECKS}\nreturn toastPlacement();")
    expect_equal(placement, {"toasts": 4, "problems": []}, "the toasts' column")
    dismiss_toasts(app)


@fresh  # the drawer starts empty: no job made before it
def job_drawer_shows_a_job_made_by_the_back_end(app: App) -> None:
    app.click("header-active-jobs")
    app.one("job-drawer")
    app.one("job-drawer-empty")

    job = app.qrv_call("create_job", {"payload": {
        "job_type": "file_hash", "title": "Hash of the e2e fixture", "source_path": "/tmp/e2e-fixture.bin",
        "requires_elevation": False}})
    created = time.monotonic()
    card_css = f'[data-testid="job-card"][data-job-id="{job["id"]}"]'
    card = app.wait_for(lambda: app.s.find_all(card_css), what="the new job's card",
                        timeout=JOB_POLL_SECONDS + POLL_MARGIN_SECONDS)[0]
    print(f"  job card shown {time.monotonic() - created:.1f} s after create_job")
    expect_equal(card.attribute("data-job-status"), "queued", "the card's status")
    expect_equal(app.content("job-card-title"), "Hash of the e2e fixture", "the card's title")
    expect_equal(card.find_all('[data-testid="job-card-cancel"]'), [], "a queued job's Cancel button")
    app.wait_for_text("header-active-jobs-count", "1")

    app.qrv_call("cancel_job", {"id": job["id"]})
    app.wait_for(lambda: app.s.find_all(card_css)[0].attribute("data-job-status") == "cancelled",
                 what="the card to show the cancel", timeout=JOB_POLL_SECONDS + POLL_MARGIN_SECONDS)
    app.wait_for(lambda: not app.visible("header-active-jobs-count"), what="the active-job badge to go")


@fresh  # shows the whole ledger
@spoils  # breaks the ledger's chain
def audit_view_shows_events_and_the_verify_result(app: App) -> None:
    app.qrv_call("vacuum_database")
    events = app.qrv_call("get_audit_events", {"limit": 100})
    expect(len(events) >= 1, "vacuum_database appended no audit event")

    app.navigate("audit")
    row_ids = lambda: [row.attribute("data-event-id") for row in app.all("audit-row")]  # noqa: E731
    app.wait_for(lambda: row_ids() == [event["id"] for event in events], what="the rows of the ledger, newest first")
    expect_equal(app.all("audit-row-action")[0].text, "DATABASE_VACUUM", "the newest row's action")
    verified = app.one("audit-verify-result")
    app.wait_for(lambda: verified.attribute("data-verified") == "true", what="the chain to verify")
    expect("Tamper-Free" in verified.text, "the verified banner's text")

    # An event appended while the view is open appears on refresh only.
    app.qrv_call("vacuum_database")
    newest = app.qrv_call("get_audit_events", {"limit": 1})[0]
    app.click("audit-refresh")
    app.wait_for(lambda: row_ids()[:1] == [newest["id"]], what="the refreshed list to show the new event")

    # A cancelled dialog exports nothing; a chosen path exports the whole ledger.
    destination = app.root / "ledger.json"
    app.script_dialogs(None, str(destination))
    app.click("audit-export")
    app.wait_for(lambda: len(app.dialog_requests()) == 1, what="the first save dialog")
    app.click("audit-export")
    notice = app.wait_for_text("audit-notice", "Successfully exported")
    expect_equal(notice, f"Successfully exported {len(events) + 1} audit records to {destination}", "the notice")
    expect(destination.exists(), "the export file was not written")
    exports = [e for e in app.qrv_call("get_audit_events", {"limit": 100}) if e["action"] == "AUDIT_EXPORT"]
    expect_equal(len(exports), 1, "exports recorded (the cancelled dialog must not export)")

    # A ledger changed behind the program's back fails verification.
    with sqlite3.connect(app.data_dir / "qrv_core.db") as database:
        database.execute("UPDATE audit_events SET outcome = 'FAILED' WHERE id = ?", (events[-1]["id"],))
    app.click("audit-verify")
    app.wait_for(lambda: app.one("audit-verify-result").attribute("data-verified") == "false",
                 what="the mismatch banner after tampering")
    expect("Integrity Mismatch" in app.text("audit-verify-result"), "the mismatch banner's text")


def settings_rescan_replaces_the_capability_list(app: App) -> None:
    by_id = [capability["capability_id"] for capability in app.qrv_call("get_capabilities")]
    app.wait_for(lambda: card_ids(app) == by_id, what="the start-up list in id order")
    catalogue_order = [capability["capability_id"] for capability in app.qrv_call("rescan_capabilities")]
    expect(catalogue_order != by_id, "rescan and get_capabilities give the same order; the flow cannot tell them apart")

    app.navigate("settings")
    app.wait_for_text("settings-capability-total", str(len(by_id)))
    app.click("settings-rescan")
    app.wait_for_text("settings-rescan-result", f"Scanned {len(catalogue_order)} platform capabilities across system PATH.")
    expect_equal(app.text("settings-capability-total"), str(len(catalogue_order)), "the total after the rescan")

    # The shell's list was replaced: the dashboard now shows the rescan's catalogue order.
    app.navigate("dashboard")
    app.wait_for(lambda: card_ids(app) == catalogue_order, what="the dashboard to show the rescanned list")


def dashboard_and_settings_claim_only_what_this_build_does(app: App) -> None:
    app.navigate("dashboard")
    app.wait_for(lambda: app.all("capability-card"), what="the capability cards")
    ocr = [card for card in app.all("capability-card") if card.attribute("data-capability-id") == "CAP-DOC-03"]
    expect(len(ocr) == 1, "the text recognition record on the dashboard")
    expect("Unsupported" in ocr[0].text, "text recognition, which this build does not do, shown as available")
    for view, claims in (("media", ("AVIF", "RAW")), ("archives", ("7z",))):
        card = app.text(f"workflow-card-{view}")
        for claim in claims:
            expect(claim not in card, f"the {view} card offers {claim}, which this build refuses")
    app.navigate("settings")
    page = app.text("view-settings")
    for claim in ("out-of-process", "never overwritten"):
        expect(claim not in page, f"Settings claims '{claim}', which is not so")


FLOWS = [
    dashboard_shows_what_the_back_end_holds,
    dashboard_and_settings_claim_only_what_this_build_does,
    failing_command_raises_its_toast,
    toasts_keep_four_in_their_column_and_skip_inline_failures,
    job_drawer_shows_a_job_made_by_the_back_end,
    audit_view_shows_events_and_the_verify_result,
    settings_rescan_replaces_the_capability_list,
    *DUPLICATE_FLOWS,
    *ARCHIVE_FLOWS,
    *VAULT_FLOWS,
    *BACKUP_FLOWS,
    *DOCUMENT_FLOWS,
    *TABLE_OFFICE_FLOWS,
    *MEDIA_FLOWS,
    *RECOVERY_FLOWS,
    *PRODUCTIVITY_FLOWS,
    *ERASURE_FLOWS,
    *PAGE_FLOWS,
    *PAGE_TOUR,
]

if __name__ == "__main__":
    sys.exit(main(FLOWS, alone=tuple(PAGE_TOUR)))
