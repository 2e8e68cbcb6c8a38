#!/usr/bin/env python3
"""End-to-end checks of the page as a whole rather than of one view's work:

- the first paint of a scan with 10,000 duplicate groups (20,000 small files made here), timed
  from the scan's answer; only the rows on screen are in the page, and scrolling reaches the last;
- a tour of every built view (its tabs, results, failures and the job drawer) in a 1024×700
  window, screen by screen, which finds anything that scrolls sideways, cuts off its content or
  sticks out of its card or breaks a word across lines, toasts out of their column, and text whose contrast
  against the pixels behind it (text made transparent for one screenshot) is below 4.5:1. The
  tables are measured in wider windows too. Screenshots of each state go to the artifacts folder.

Run like flows.py (from a build folder made with -DQRV_BUILD_GUI=ON -DQRV_BUILD_TESTS=ON):
  tests/shell/run_under_xvfb.sh python3 tests/e2e/page_tour.py \\
      --program build/corvane-e2e --qrv-call build/qrv-call
"""

from __future__ import annotations

import base64
import sys
import time
import zipfile
from pathlib import Path
from typing import Any, Callable

sys.path.insert(0, str(Path(__file__).resolve().parent))

from archive_flows import type_into  # noqa: E402
from backup_flows import set_text  # noqa: E402
from document_flows import INFO, make_pdf  # noqa: E402
from table_office_flows import make_docx  # noqa: E402
from media_flows import make_clip, run_tool  # noqa: E402
from recovery_flows import make_disk_image, run_tool as run_system_tool  # noqa: E402
from e2e_support import WAIT_TIMEOUT, App, FlowFailure, WebDriverError, expect, expect_equal, main  # noqa: E402

CHECKS = (Path(__file__).resolve().parent / "page_checks.js").read_text()
SMALL_WINDOW = (1024, 700)
MINIMUM_CONTRAST = 4.5
# One deadline for a screenshot of a painted state, however busy the machine is; and how long
# a text still painted in its own colour is measured again before it counts.
PAINT_DEADLINE = 60.0
SHOWN_GRACE = 5.0

LARGE_GROUPS = 10_000
FIRST_PAINT_TARGET_MS = 500  # reported only: machines differ too much to assert it
FIRST_PAINT_BOUND_MS = 2_000
SCAN_TIMEOUT = 180.0


def page_check(app: App, call: str, *args: Any) -> Any:
    return app.s.execute(f"{CHECKS}\nreturn {call};", *args)


def set_window(app: App, width: int, height: int) -> None:
    app.s.command("POST", "/window/rect", {"width": width, "height": height})
    app.wait_for(lambda: app.s.execute("return [innerWidth, innerHeight];") == [width, height],
                 what=f"a {width}×{height} viewport")


def scroll_main(app: App, position: str) -> None:
    """Scrolls the main area to "top", "bottom" or a pixel offset, and waits two frames."""
    target = {"top": "0", "bottom": "main.scrollHeight"}.get(position, position)
    app.s.command("POST", "/execute/async", {
        "script": "const main = document.querySelector('[data-testid=\"main-area\"]');"
                  f"main.scrollTop = {target};"
                  "requestAnimationFrame(() => requestAnimationFrame(() => arguments[0](true)));",
        "args": []})
    # Rows drawn for the new position (long lists render only what is on screen) are painted too.
    app.wait_for(lambda: app.painted() > 0, what="the page painted after scrolling", timeout=PAINT_DEADLINE)


def main_scroll_positions(app: App) -> list[int]:
    """Offsets that show the whole main area one screen after another."""
    height, view = app.s.execute("const main = document.querySelector('[data-testid=\"main-area\"]');"
                                 "return [main.scrollHeight, main.clientHeight];")
    step = max(1, int(view * 0.9))
    return list(range(0, max(1, height - view + step), step))


def save_screenshot(app: App, name: str) -> None:
    app.artifacts.mkdir(parents=True, exist_ok=True)
    (app.artifacts / f"{app.name}-{name}.png").write_bytes(app.s.screenshot_png())


def dismiss_toasts(app: App) -> None:
    """Dismisses every toast (one may go by itself meanwhile)."""
    while found := app.all("ipc-error-toast-dismiss"):
        try:
            found[0].click()
        except WebDriverError as failure:
            if failure.error != "stale element reference":
                raise


# ---- first paint of a large answer ---------------------------------------------------------------

def make_pairs(folder: Path, pairs: int) -> None:
    """`pairs` pairs of identical 1,100-byte files, every pair with content of its own."""
    for index in range(pairs):
        sub = folder / f"part{index // 500:03d}"
        if index % 500 == 0:
            sub.mkdir(parents=True)
        content = f"duplicate pair {index:06d}\n".encode() * 50
        (sub / f"a{index:05d}.txt").write_bytes(content)
        (sub / f"b{index:05d}.txt").write_bytes(content)


# Waits for the groups of the answer with arguments[0] groups (the clusters total shows it).
WATCH_FIRST_PAINT = """
window.__qrvFirstPaint = null;
const total = arguments[0].toLocaleString();
const watcher = new MutationObserver(() => {
  const tile = document.querySelector('[data-testid="duplicates-total-clusters-value"]');
  if (tile === null || tile.textContent !== total) return;
  if (document.querySelector('[data-testid="duplicate-group"]') === null) return;
  watcher.disconnect();
  const shown = Date.now();
  // The frame that shows the groups is painted after this frame's callbacks.
  requestAnimationFrame(() => setTimeout(() => {
    window.__qrvFirstPaint = { shown, painted: Date.now() };
  }, 0));
});
watcher.observe(document.body, { childList: true, characterData: true, subtree: true });
"""


# Whether a group card with the position chip arguments[0] is in the page.
GROUP_SHOWN = """
return [...document.querySelectorAll('[data-testid="duplicate-group"] header span:first-child')]
  .some((chip) => chip.textContent === arguments[0]);
"""
GROUP_AT_MIDDLE = """
const box = document.querySelector('[data-testid="main-area"]').getBoundingClientRect();
const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
return hit !== null && hit.closest('[data-testid="duplicate-group"]') !== null;
"""


def first_paint_of_ten_thousand_duplicate_groups(app: App) -> None:
    folder = app.root / "pairs"
    make_pairs(folder, LARGE_GROUPS)

    # A small scan first: the renderer's one-time start-up work (it took seconds on a loaded
    # machine, whatever the list's size) is not what this flow measures.
    app.navigate("duplicates")
    set_text(app, "duplicates-path-field", str(folder / "part000"))
    app.click("duplicates-scan")
    app.wait_for(lambda: app.all("duplicate-group"), what="the groups of the small scan", timeout=SCAN_TIMEOUT)
    app.s.execute("return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));")

    set_text(app, "duplicates-path-field", str(folder))
    app.s.execute(WATCH_FIRST_PAINT, LARGE_GROUPS)
    app.click("duplicates-scan")
    painted = app.wait_for(lambda: app.s.execute("return window.__qrvFirstPaint;"),
                           what="the first paint of the scan's groups", timeout=SCAN_TIMEOUT)
    answered = app.s.execute("const log = (window.__QRV_IPC_LOG__ || []).filter((e) => e.cmd === 'scan_duplicates');"
                             "return log.length === 0 ? null : log[log.length - 1];")
    expect(answered is not None and answered["ok"], f"the scan's answer: {answered!r}")
    elapsed = painted["painted"] - answered["at"]
    print(f"  scan of {2 * LARGE_GROUPS:,} files answered in {answered['ms'] / 1000:.1f} s; "
          f"first paint {elapsed} ms after the answer (target {FIRST_PAINT_TARGET_MS} ms; "
          f"{painted['shown'] - answered['at']} ms until the groups were in the page)")
    expect(elapsed < FIRST_PAINT_BOUND_MS, f"the first paint came {elapsed} ms after the answer")

    expect_equal(app.text("duplicates-total-clusters-value"),
                 app.s.execute("return arguments[0].toLocaleString();", LARGE_GROUPS), "the clusters total")
    rendered = len(app.all("duplicate-group"))
    expect(0 < rendered < 100, f"{rendered} of {LARGE_GROUPS} group cards are in the page")

    # The list follows the scroll: the middle of the main area shows a group wherever it is
    # scrolled to, the last group is reachable, and still few cards are in the page.
    for fraction in (0.25, 0.5, 0.75):
        scroll_main(app, f"Math.round(main.scrollHeight * {fraction})")
        app.wait_for(lambda: app.s.execute(GROUP_AT_MIDDLE), what=f"a group in view {fraction:.0%} down the list")
    scroll_main(app, "bottom")
    app.wait_for(lambda: app.s.execute(GROUP_SHOWN, f"#{LARGE_GROUPS}"), what="the last group at the bottom")
    rendered = len(app.all("duplicate-group"))
    expect(0 < rendered < 100, f"{rendered} group cards are in the page at the bottom of the list")


# ---- the tour of the views -------------------------------------------------------------------------

def prepare_fixtures(app: App) -> dict[str, Path]:
    """Files for the tour: a folder with two duplicate groups, a ZIP, a PDF, a backup repository
    with one snapshot, a vault, and some audit events (the calls that make them record them)."""
    paths = {
        "duplicates": app.root / "dups",
        "zip": app.root / "bundle.zip",
        "source": app.root / "source",
        "repository": app.root / "repository",
        "vault": app.root / "project.qrvv",
        "restore": app.root / "restored",
        "pdf": app.root / "a rather long folder name for the documents" / "handbook.pdf",
    }
    paths["pdf"].parent.mkdir()
    paths["csv"] = paths["pdf"].parent / "customer export with many columns.csv"
    paths["docx"] = paths["pdf"].parent / "quarterly summary.docx"
    make_wide_csv(paths["csv"])
    make_docx(paths["docx"])
    paths["photo"] = app.root / "a rather long folder name for the pictures" / "holiday photo.png"
    paths["photo"].parent.mkdir()
    run_tool("convert", "-size", "320x200", "gradient:orange-purple", str(paths["photo"]))
    paths["clip"] = paths["photo"].parent / "holiday clip.mkv"
    make_clip(paths["clip"])
    make_pdf(paths["pdf"], pages=5, info={**INFO, "Title": "Employee Handbook, revised edition with appendices"})
    sub = paths["duplicates"] / "a rather long folder name that wraps in narrow cards" / "sub"
    sub.mkdir(parents=True)
    for name, content in (("notes.txt", b"duplicate text line\n" * 103), ("blob.bin", bytes(range(256)) * 12)):
        (paths["duplicates"] / name).write_bytes(content)
        (sub / name).write_bytes(content)
    with zipfile.ZipFile(paths["zip"], "w") as archive:
        archive.writestr(zipfile.ZipInfo("docs/"), b"")
        for index in range(30):
            archive.writestr(f"docs/chapter-{index:02d}/a-file-name-long-enough-to-need-some-room-{index}.txt",
                             b"text\n" * (index + 1) * 50)
    (paths["source"] / "docs").mkdir(parents=True)
    for index in range(12):
        (paths["source"] / "docs" / f"report-{index:02d}.txt").write_bytes(f"report {index}\n".encode() * 100)
    app.qrv_call("create_backup", {"options": {"repository_path": str(paths["repository"]),
                                               "source_path": str(paths["source"]), "title": "Weekly reports"}})
    app.qrv_call("create_vault", {"options": {"source_paths": [str(paths["source"])],
                                              "output_vault_path": str(paths["vault"]), "passphrase": "tour secret"}})
    (paths["restore"] / "docs").mkdir(parents=True)
    (paths["restore"] / "docs" / "report-00.txt").write_bytes(b"changed")
    paths["erase"] = app.root / "a rather long folder name for the files to erase"
    (paths["erase"] / "old statements").mkdir(parents=True)
    for index in range(3):
        (paths["erase"] / "old statements" / f"statement-{index:02d}.pdf").write_bytes(bytes(range(256)) * (index + 4))
    app.qrv_call("vacuum_database")
    return paths


def make_wide_csv(path: Path) -> None:
    """Thirty rows of twelve columns with long headers and fields, a field with line breaks, one
    with a long unbroken text, and ragged rows (shorter and longer than the header) that repeat
    an e-mail seen before, so a deduplication by that column drops them and succeeds."""
    headers = ["Customer Identifier", "Customer Email Address", "Full Legal Name", "Street Address Line",
               "City", "Postal Code", "Country or Territory", "Account Manager", "Signup Date",
               "Lifetime Order Value", "Preferred Contact Channel", "Free-form Notes"]
    lines = [",".join(headers)]
    ragged = {3: "C-9001,customer0@example.com,Short Row",
              5: "C-9002,customer1@example.com," + ",".join(f"extra field {n}" for n in range(14))}
    for index in range(30):
        if index in ragged:
            lines.append(ragged[index])
        notes = "Called twice,\nleft a message\nand wrote back" if index == 1 else f"note {index}"
        if index == 2:
            notes = "x" * 140
        fields = [f"C-{index:04d}", f"customer{index}@example.com", f"Customer Number {index} of the Tour",
                  f"{index} Long Street Name Avenue", "Springfield", f"{10000 + index}", "United Kingdom",
                  "Dana Example", "2024-01-01", f"{index * 101.5:.2f}", "E-mail", notes]
        line = ",".join(f'"{field}"' if "," in field or "\n" in field else field for field in fields)
        lines.append(line)
    path.write_text("\n".join(lines) + "\n", encoding="utf-8")


def answer_and_visit(app: App, visit: Callable[[str], None], state: str, field: str, text: str, button: str,
                     shown: str, what: str, timeout: float = WAIT_TIMEOUT) -> None:
    """Types `text` into `field`, presses `button`, waits until `shown` is on screen and visits
    the view in that state."""
    set_text(app, field, text)
    app.click(button)
    app.wait_for(lambda: app.visible(shown), what=what, timeout=timeout)
    visit(state)


def tour(app: App, visit: Callable[[str], None]) -> None:
    """Shows every built view in its main states and calls `visit` with each state's name."""
    paths = prepare_fixtures(app)

    app.navigate("dashboard")
    app.wait_for(lambda: app.all("capability-card"), what="the capability cards")
    visit("dashboard")

    app.navigate("inspector")
    type_into(app, "inspector-path-field", str(paths["zip"]))
    app.click("inspector-inspect")
    app.wait_for(lambda: app.visible("inspector-facts") and app.visible("inspector-checksums"),
                 what="the inspection and the digests", timeout=30)
    visit("inspector")
    answer_and_visit(app, visit, "inspector-failure", "inspector-path-field", str(app.root / "missing.bin"),
                     "inspector-inspect", "inspector-error", "the inspector's error")
    dismiss_toasts(app)

    app.navigate("duplicates")
    type_into(app, "duplicates-path-field", str(paths["duplicates"]))
    app.click("duplicates-scan")
    app.wait_for(lambda: len(app.all("duplicate-group")) == 2, what="two duplicate groups", timeout=30)
    visit("duplicates")
    app.click("duplicates-mode-delete")
    app.click("duplicates-clean")
    app.wait_for(lambda: app.visible("duplicates-confirm"), what="the permanent-delete question")
    visit("duplicates-confirm")
    app.click("duplicates-confirm-cancel")

    app.navigate("documents")
    answer_and_visit(app, visit, "documents-inspect", "documents-inspect-source-field", str(paths["pdf"]),
                     "documents-inspect", "documents-facts", "the PDF's inspection", timeout=30)
    app.click("documents-pdf-tab-split")
    set_text(app, "documents-split-ranges", "1-2, 3, 4-5")
    app.wait_for(lambda: app.s.execute("return document.querySelector('[data-testid=\"documents-split\"]').disabled;")
                 is False, what="the proposed output folder")
    app.click("documents-split")
    app.wait_for(lambda: app.visible("documents-split-result"), what="the split's result", timeout=30)
    visit("documents-split")
    app.click("documents-pdf-tab-merge")
    for part in ("split_part_01_1_2.pdf", "split_part_03_4_5.pdf"):
        type_into(app, "documents-merge-add-field", str(paths["pdf"].parent / part))
        app.click("documents-merge-add-button")
    app.click("documents-merge")
    app.wait_for(lambda: app.visible("documents-merge-result"), what="the merge's result", timeout=30)
    visit("documents-merge")
    app.click("documents-pdf-tab-rotate")
    type_into(app, "documents-rotate-pages", "2, 9")
    app.click("documents-rotate")
    app.wait_for(lambda: app.visible("documents-error"), what="the rotation's refusal", timeout=30)
    visit("documents-rotate-failure")
    dismiss_toasts(app)
    app.click("documents-tab-csv")
    set_text(app, "documents-csv-source-field", str(paths["csv"]))
    app.click("documents-csv-inspect")
    app.wait_for(lambda: app.visible("documents-csv-preview"), what="the CSV's inspection", timeout=30)
    for header in ("Customer Email Address", "Full Legal Name"):
        app.s.find_all(f'[data-testid="documents-csv-key"][data-header="{header}"]')[0].click()
    app.s.find_all('[data-testid="documents-csv-key"][data-header="Full Legal Name"]')[0].click()
    app.click("documents-csv-deduplicate")
    app.wait_for(lambda: app.visible("documents-csv-result") or app.visible("documents-csv-error"),
                 what="the deduplication's answer", timeout=30)
    expect(app.visible("documents-csv-result"), f"the tour's deduplication failed: {app.text('documents-csv-error')}"
           if app.visible("documents-csv-error") else "no result")
    visit("documents-csv")
    answer_and_visit(app, visit, "documents-csv-failure", "documents-csv-source-field", str(app.root / "missing.csv"),
                     "documents-csv-inspect", "documents-csv-error", "the CSV inspection's error", timeout=30)
    dismiss_toasts(app)
    app.click("documents-tab-office")
    set_text(app, "documents-office-source-field", str(paths["docx"]))
    app.choose("documents-office-format", "pdf")
    app.wait_for(lambda: app.s.execute(
        "return document.querySelector('[data-testid=\"documents-office-convert\"]').disabled;") is False,
        what="the proposed output")
    app.click("documents-office-convert")
    app.wait_for(lambda: app.visible("documents-office-result") or app.visible("documents-office-error"),
                 what="the conversion's answer", timeout=180)
    visit("documents-office")
    answer_and_visit(app, visit, "documents-office-failure", "documents-office-source-field",
                     str(app.root / "missing.docx"), "documents-office-convert", "documents-office-error",
                     "the conversion's error", timeout=30)
    dismiss_toasts(app)

    app.navigate("media")
    visit("media-image-empty")
    type_into(app, "media-image-source-field", str(paths["photo"]))
    app.click("media-image-inspect")
    app.wait_for(lambda: app.visible("media-image-facts-dimensions"), what="the image's inspection", timeout=30)
    set_text(app, "media-image-max-width", "160")
    app.click("media-image-optimize")
    app.wait_for(lambda: app.visible("media-image-result") or app.visible("media-image-error"),
                 what="the optimisation's answer", timeout=30)
    expect(app.visible("media-image-result"), f"the tour's optimisation failed: {app.text('media-image-error')}"
           if app.visible("media-image-error") else "no result")
    visit("media-image")
    answer_and_visit(app, visit, "media-image-failure", "media-image-source-field", str(app.root / "missing.png"),
                     "media-image-inspect", "media-image-error", "the image inspection's error", timeout=30)
    dismiss_toasts(app)
    app.click("media-tab-video")
    type_into(app, "media-video-source-field", str(paths["clip"]))
    app.click("media-video-inspect")
    app.wait_for(lambda: app.visible("media-video-facts-format") or app.visible("media-video-error"),
                 what="the clip's inspection", timeout=30)
    app.click("media-video-transcode")
    app.wait_for(lambda: app.visible("media-video-result") or app.visible("media-video-error"),
                 what="the transcode's answer", timeout=120)
    dismiss_toasts(app)
    visit("media-video")
    app.click("media-tab-audio")
    type_into(app, "media-audio-source-field", str(paths["clip"]))
    app.click("media-audio-extract")
    app.wait_for(lambda: app.visible("media-audio-result") or app.visible("media-audio-error"),
                 what="the extraction's answer", timeout=120)
    dismiss_toasts(app)
    visit("media-audio")
    # A source without sound: the explanation in place of FFmpeg's line.
    silent = app.root / "silent.mkv"
    run_tool("ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
             "-i", "testsrc2=size=160x120:rate=10:duration=1", "-c:v", "libx264", "-pix_fmt", "yuv420p", str(silent))
    set_text(app, "media-audio-destination-field", str(app.root / "silent.mp3"))
    answer_and_visit(app, visit, "media-audio-failure", "media-audio-source-field", str(silent),
                     "media-audio-extract", "media-audio-error", "the extraction's error", timeout=120)

    tour_recovery(app, visit)

    app.navigate("productivity")
    renames = app.root / "a rather long folder name for the scanned pages"
    renames.mkdir()
    for index in range(40):
        (renames / f"scanned page of the board minutes {index:02d}.TXT").write_text(f"page {index}\n")
    app.script_dialogs([str(path) for path in sorted(renames.iterdir())])
    app.click("productivity-rename-add-files")
    app.wait_for(lambda: app.visible("productivity-rename-target"), what="the rename targets")
    type_into(app, "productivity-rule-prefix", "ARCHIVE_")
    app.click("productivity-rule-numbering")
    app.click("productivity-rule-lowercase")
    app.click("productivity-rename-preview-button")
    app.wait_for(lambda: app.visible("productivity-rename-preview-row"), what="the rename preview", timeout=30)
    visit("productivity-renamer")
    app.click("productivity-rename-commit")
    app.wait_for(lambda: app.visible("productivity-rename-done") or app.visible("productivity-rename-error"),
                 what="the rename's answer", timeout=30)
    visit("productivity-renamer-done")
    app.click("productivity-tab-sync")
    set_text(app, "productivity-sync-source-field", str(paths["source"]))
    answer_and_visit(app, visit, "productivity-sync", "productivity-sync-target-field", str(paths["restore"]),
                     "productivity-sync-plan-button", "productivity-sync-row", "the sync plan", timeout=30)
    app.click("productivity-tab-email")
    message = paths["pdf"].parent / "board minutes with attachments.eml"
    message.write_text("From: Dana Example <dana@example.org>\nTo: board@example.org, secretary@example.org\n"
                       "Subject: Minutes of the quarterly board meeting, with the signed resolutions\n"
                       "Date: Mon, 2 Sep 2024 10:00:00 +0000\n\nPlease find the minutes attached.\n--b\n"
                       "Content-Type: application/pdf\nContent-Disposition: attachment; "
                       "filename=\"signed resolutions of the quarterly board meeting.pdf\"\n--b--\n")
    answer_and_visit(app, visit, "productivity-email", "productivity-email-path-field", str(message),
                     "productivity-email-inspect", "productivity-email-result", "the e-mail's inspection", timeout=30)
    app.click("productivity-tab-ai")
    answer_and_visit(app, visit, "productivity-ai", "productivity-ai-path-field", str(paths["pdf"]),
                     "productivity-ai-analyze", "productivity-ai-report", "the document's report", timeout=30)
    answer_and_visit(app, visit, "productivity-ai-failure", "productivity-ai-path-field",
                     str(app.root / "missing.pdf"), "productivity-ai-analyze", "productivity-ai-error",
                     "the analysis' error", timeout=30)
    dismiss_toasts(app)

    app.navigate("archives")
    set_text(app, "archives-path-field", str(paths["zip"]))
    app.wait_for(lambda: app.visible("archives-summary"), what="the archive's summary")
    visit("archives-extract")
    app.click("archives-tab-create")
    type_into(app, "archives-item-field", str(paths["source"]))
    app.click("archives-add")
    visit("archives-create")

    app.navigate("vaults")
    type_into(app, "vaults-source-field", str(paths["source"]))
    app.click("vaults-add-path")
    visit("vaults-create")
    app.click("vaults-tab-unlock")
    type_into(app, "vaults-vault-field", str(paths["vault"]))
    type_into(app, "vaults-secret", "tour secret")
    app.click("vaults-preview")
    app.wait_for(lambda: app.visible("vaults-manifest"), what="the vault's manifest", timeout=30)
    visit("vaults-unlock")
    app.click("vaults-mode-file")
    visit("vaults-encrypt")
    app.click("vaults-tab-decrypt")
    visit("vaults-decrypt")

    app.navigate("backups")
    set_text(app, "backups-repository-field", str(paths["repository"]))
    app.wait_for_text("backups-stats-snapshots-value", "1")
    visit("backups-create")
    app.click("backups-tab-history")
    app.wait_for(lambda: app.visible("backups-history-inspect"), what="the snapshot in the history")
    app.click("backups-history-inspect")
    app.wait_for(lambda: app.visible("backups-manifest-entry"), what="the snapshot's manifest")
    visit("backups-history")
    app.click("backups-history-restore")
    answer_and_visit(app, visit, "backups-restore", "backups-restore-destination-field", str(paths["restore"]),
                     "backups-analyse", "backups-analysis-item", "the restore analysis")
    answer_and_visit(app, visit, "backups-restore-failure", "backups-restore-destination-field",
                     str(paths["repository"] / "inside"), "backups-analyse", "backups-analysis-error",
                     "the analysis' refusal")
    dismiss_toasts(app)
    app.click("backups-tab-drill")
    app.click("backups-drill-run")
    app.wait_for(lambda: app.visible("backups-drill-report"), what="the drill's report", timeout=30)
    visit("backups-drill")

    app.navigate("deletion")
    visit("deletion-empty")
    type_into(app, "deletion-path-field", str(paths["erase"]))
    app.click("deletion-add")
    type_into(app, "deletion-path-field", str(paths["erase"] / "a file that is not there any more.txt"))
    app.click("deletion-add")
    app.click("deletion-preflight")
    app.wait_for(lambda: app.visible("deletion-gate"), what="the preflight report", timeout=30)
    set_text(app, "deletion-confirmation", "PERMANENTLY SHRED 2 TARGETS")
    app.click("deletion-acknowledge")
    visit("deletion-report")
    app.click("deletion-execute")
    app.wait_for(lambda: app.visible("deletion-result") or app.visible("deletion-execution-error"),
                 what="the shredding's answer", timeout=60)
    expect(app.visible("deletion-result"), f"the tour's shredding failed: {app.text('deletion-execution-error')}"
           if app.visible("deletion-execution-error") else "no result")
    app.click("deletion-certificate-verify")
    visit("deletion-result")
    type_into(app, "deletion-path-field", app.env["HOME"])
    app.click("deletion-add")
    app.click("deletion-preflight")
    app.wait_for(lambda: app.visible("deletion-gate"), what="the home folder's preflight report", timeout=30)
    set_text(app, "deletion-confirmation", "PERMANENTLY SHRED 1 TARGETS")
    app.click("deletion-acknowledge")
    app.click("deletion-execute")
    app.wait_for(lambda: app.visible("deletion-execution-error"), what="the refusal of the home folder", timeout=30)
    visit("deletion-refusal")
    dismiss_toasts(app)

    app.navigate("audit")
    app.wait_for(lambda: len(app.all("audit-row")) >= 3, what="the audit events")
    app.wait_for(lambda: app.visible("audit-verify-result"), what="the chain's verification")
    visit("audit")

    app.navigate("settings")
    visit("settings")

    app.qrv_call("create_job", {"payload": {"job_type": "file_hash", "title": "Hash of a large file",
                                            "source_path": str(paths["zip"]), "requires_elevation": False}})
    app.click("header-active-jobs")
    app.wait_for(lambda: app.visible("job-card"), what="the job in the drawer", timeout=10)
    visit("job-drawer")
    app.click("job-drawer-close")


def tour_recovery(app: App, visit: Callable[[str], None]) -> None:
    """The Recovery view's tabs with their answers, on a disk image with two deleted files."""
    disk = make_disk_image(app.root / "a rather long folder name for the evidence")
    app.navigate("recovery")
    app.wait_for(lambda: not app.one("recovery-rescan").attribute("disabled"), what="the storage lists")
    visit("recovery-devices")
    app.click("recovery-tab-imaging")
    set_text(app, "recovery-imaging-source-field", str(disk.image))
    set_text(app, "recovery-imaging-destination-field", str(disk.image.parent / "copies" / "evidence_disk.raw"))
    app.click("recovery-imaging-start")
    app.wait_for(lambda: app.visible("recovery-acquisition-result") or app.visible("recovery-imaging-error"),
                 what="the acquisition's answer", timeout=60)
    visit("recovery-imaging")
    app.click("recovery-tab-carving")
    app.click("recovery-carving-start")
    app.wait_for(lambda: app.visible("recovery-carve-report") or app.visible("recovery-carving-error"),
                 what="the carve's answer", timeout=60)
    visit("recovery-carving")
    app.click("recovery-tab-extraction")
    set_text(app, "recovery-extraction-folder-field", str(disk.image.parent / "recovered files"))
    app.click("recovery-extraction-start")
    app.wait_for(lambda: app.visible("recovery-extraction-result") or app.visible("recovery-extraction-error"),
                 what="the extraction's answer", timeout=60)
    visit("recovery-extraction")
    app.click("recovery-tab-partitions")
    # A GPT disk: its entries are named "GPT Partition", two words that must not break inside.
    gpt = disk.image.parent / "gpt.img"
    with open(gpt, "wb") as sparse:
        sparse.truncate(4 << 20)
    run_system_tool("sfdisk", "--quiet", str(gpt), stdin="label: gpt\nstart=2048, size=2048\nstart=4096, size=2048\n")
    set_text(app, "recovery-partition-path-field", str(gpt))
    app.click("recovery-partition-start")
    set_text(app, "recovery-health-path-field", str(disk.image.parent))
    app.click("recovery-health-start")
    app.wait_for(lambda: (app.visible("recovery-partition-report") or app.visible("recovery-partition-error")) and
                 (app.visible("recovery-health-report") or app.visible("recovery-health-error")),
                 what="the partition table and the health report", timeout=60)
    dismiss_toasts(app)
    visit("recovery-partitions")
    app.click("recovery-tab-mobile")
    archive = disk.image.parent / "phone.ab"
    archive.write_bytes(b"ANDROID BACKUP\n1\n1\nAES-256\n")
    set_text(app, "recovery-mobile-path-field", str(archive))
    app.click("recovery-mobile-start")
    app.wait_for(lambda: app.visible("recovery-mobile-result") or app.visible("recovery-mobile-error"),
                 what="the backup's inspection", timeout=30)
    visit("recovery-mobile")
    answer_and_visit(app, visit, "recovery-mobile-failure", "recovery-mobile-path-field",
                     str(app.root / "missing backup"), "recovery-mobile-start", "recovery-mobile-error",
                     "the inspection's error", timeout=30)
    dismiss_toasts(app)


# The states whose tables are also checked in wider windows (where their rows take one line).
WIDER_STATES = {"audit", "backups-history", "documents-csv", "recovery-carving", "recovery-partitions",
                "productivity-sync", "productivity-renamer"}
WIDER_WINDOWS = ((1280, 850), (1600, 1000))
# The states whose toasts are checked: views with long forms, wide tables or the job drawer open.
TOAST_STATES = {"duplicates", "documents-split", "documents-office", "media-video", "vaults-unlock",
                "backups-restore", "deletion-report", "audit", "job-drawer", "recovery-extraction",
                "productivity-renamer"}
RAISE_TOASTS = """
for (let index = 1; index <= 5; index += 1) {
  window.dispatchEvent(new CustomEvent("qrv:ipc-error", { detail: {
    cmd: "export_audit_log",
    message: `Failure ${index}: No such file or directory (os error 2): /home/user/some/rather/long/path/file.json`,
  } }));
}
"""


PROBE = "qrv-check-probe"
ADD_WIDE_PROBE = f"""
const probe = document.createElement("button");
probe.id = "{PROBE}";
probe.textContent = "Probe";
probe.style.cssText = "flex: none; min-width: 2000px;";
document.querySelector('[data-testid="main-area"] section').append(probe);
"""
# Pale text, and a field whose value has the colour of its own background (it shows in its own
# colour behind the hidden text, and must still count).
ADD_PALE_PROBE = f"""
const probe = document.createElement("div");
probe.id = "{PROBE}";
probe.style.cssText = "position: fixed; left: 400px; top: 300px; padding: 8px; z-index: 100; "
  + "background: #fffdfa; font-size: 16px;";
const pale = document.createElement("p");
pale.textContent = "Probe";
pale.style.color = "#b4aca2";
const unseen = document.createElement("input");
unseen.value = "Unseen";
unseen.setAttribute("aria-label", "Unseen probe");
unseen.style.cssText = "background: #fffdfa; color: #fffdfa; border: none;";
probe.append(pale, unseen);
document.body.append(probe);
"""
REMOVE_PROBE = f"document.getElementById('{PROBE}').remove();"
# Two frames that may scroll sideways, in a card of their own: one within the card (fine), one
# wider than the card.
ADD_SCROLLER_PROBES = f"""
const card = document.createElement("section");
card.id = "{PROBE}";
card.style.cssText = "display: block; width: 100%; max-width: 100%;";
for (const [text, style] of [["Fits", "width: 100%;"], ["Wide", "width: 2000px;"]]) {{
  const frame = document.createElement("div");
  frame.setAttribute("data-scroll-sideways", "");
  frame.style.cssText = style + " overflow-x: auto;";
  const content = document.createElement("p");
  content.textContent = text;
  content.style.cssText = "width: 3000px;";
  frame.append(content);
  card.append(frame);
}}
document.querySelector('[data-testid="main-area"] [data-testid^="view-"]').append(card);
"""


def measure_hidden_text(app: App) -> dict[str, Any]:
    """Hides the page's text, waits for the page to paint that, screenshots what lies behind it
    and measures the contrast. A piece of text whose lowest pixel is its own colour was still
    painted in that screenshot (once, in CI, a field's value): the page is measured again, and
    such a piece counts only when it is still painted SHOWN_GRACE seconds later."""
    deadline = time.monotonic() + SHOWN_GRACE
    attempt = 0
    while True:
        attempt += 1
        before = app.painted()
        page_check(app, "collectTextAndHideIt()")
        app.wait_for_paint(before, "the page with its text hidden", timeout=PAINT_DEADLINE)
        answer = screenshot_hidden_text(app)
        shown = [failure["where"] for failure in answer["failures"] if failure["shown"]]
        if not shown or time.monotonic() > deadline:
            return answer
        print(f"  {shown[0]} was still painted with the text hidden (try {attempt}); measured again", flush=True)
        time.sleep(0.5)


def screenshot_hidden_text(app: App) -> dict[str, Any]:
    """Screenshots the page with its text hidden and measures the contrast against it; a
    screenshot of an earlier frame (it happens, even after the page's paint) is taken again,
    until PAINT_DEADLINE."""
    deadline = time.monotonic() + PAINT_DEADLINE
    while True:
        png = base64.b64encode(app.s.screenshot_png()).decode()
        answer = app.s.command("POST", "/execute/async", {
            "script": f"{CHECKS}\nmeasureContrast(arguments[0], arguments[1], arguments[arguments.length - 1]);",
            "args": [png, MINIMUM_CONTRAST]})
        if "error" in answer:
            raise FlowFailure(answer["error"])
        if not answer.get("stale"):
            return answer
        if time.monotonic() > deadline:
            raise FlowFailure(f"no screenshot showed the page with its text hidden within {PAINT_DEADLINE:g} s")
        time.sleep(0.2)


def check_the_checks(app: App) -> None:
    """The checks find what they are for: a button wider than its card, and pale text."""
    app.s.execute(ADD_WIDE_PROBE)
    found = page_check(app, "layoutProblems()")
    app.s.execute(REMOVE_PROBE)
    expect(any('"Probe" sticks out of its card' in problem for problem in found) and
           any("[main-area]" in problem and "scrolls sideways" in problem for problem in found),
           f"the layout check missed a button wider than its card: {found}")
    app.s.execute(ADD_SCROLLER_PROBES)
    found = page_check(app, "layoutProblems()")
    app.s.execute(REMOVE_PROBE)
    expect([problem for problem in found if '"Fits"' in problem] == [] and
           any('"Wide" sticks out of its card' in problem for problem in found),
           f"the layout check took a sideways frame that fits for a fault, or missed one too wide: {found}")
    app.s.execute(ADD_PALE_PROBE)  # about 2.2:1 on porcelain, and 1:1
    found = measure_hidden_text(app)["failures"]
    app.s.execute(REMOVE_PROBE)
    expect(sorted(failure["text"] for failure in found if failure["ratio"] < 2.5) == ["Probe", "Unseen"],
           f"the contrast check did not single out the pale probe and the unseen field: {found}")


SIDEBAR_ENTRIES_OUT_OF_VIEW = """
const nav = document.querySelector('[data-testid="sidebar-nav"]');
const box = nav.getBoundingClientRect();
return [...nav.querySelectorAll('button')].filter((entry) => {
  const part = entry.getBoundingClientRect();
  return part.top < box.top - 0.5 || part.bottom > box.bottom + 0.5;
}).map((entry) => entry.textContent);
"""


def every_view_fits_a_small_window_with_legible_text(app: App) -> None:
    set_window(app, *SMALL_WINDOW)
    # Every sidebar entry, the last ones included, is in view without scrolling the list.
    expect_equal(app.s.execute(SIDEBAR_ENTRIES_OUT_OF_VIEW), [], "sidebar entries out of view at 1024×700")
    check_the_checks(app)
    problems: list[str] = []
    unreadable: list[str] = []
    measured = 0

    def visit(state: str) -> None:
        nonlocal measured
        # Screen by screen down the main area: the layout, then the contrast of all text shown.
        positions = main_scroll_positions(app)
        for position in positions:
            scroll_main(app, str(position))
            where = f"{state} (at {position} px)"
            problems.extend(f"{where}: {problem}" for problem in page_check(app, "layoutProblems()"))
            if position in (positions[0], positions[-1]):
                save_screenshot(app, f"{state}-{position}")
            answer = measure_hidden_text(app)
            measured += answer["checked"]
            for failure in answer["failures"]:
                line = f"{state}: {failure['ratio']}:1 {failure['where']} ({failure['color']} on {failure['behind']})"
                if line not in unreadable:
                    unreadable.append(line)
        if state in WIDER_STATES:
            # The tables take another shape in wider windows: that one fits as well.
            for size in WIDER_WINDOWS:
                set_window(app, *size)
                for position in ("top", "bottom"):
                    scroll_main(app, position)
                    problems.extend(f"{state} at {size[0]}×{size[1]} ({position}): {problem}"
                                    for problem in page_check(app, "layoutProblems()"))
                save_screenshot(app, f"{state}-{size[0]}x{size[1]}")
            set_window(app, *SMALL_WINDOW)
        if state in TOAST_STATES:
            # Five failures leave four toasts, in their column at the bottom right, legible.
            app.s.execute(RAISE_TOASTS)
            app.wait_for(lambda: len(app.all("ipc-error-toast")) == 4, what="four toasts")
            for position in ("top", "bottom"):
                scroll_main(app, position)
                found = page_check(app, "toastPlacement()")
                expect(found["toasts"] == 4, f"{state}: {found['toasts']} toasts on screen, not four")
                problems.extend(f"{state} ({position}) toasts: {problem}" for problem in found["problems"])
                problems.extend(f"{state} ({position}) with toasts: {problem}"
                                for problem in page_check(app, "layoutProblems()"))
            save_screenshot(app, f"{state}-toasts")
            # The toasts' own text; the page's text beside them is measured without toasts above
            # (a toast lies over the page, and its shadow darkens what is next to it).
            unreadable.extend(f"{state} with toasts: {failure['ratio']}:1 {failure['where']}"
                              for failure in measure_hidden_text(app)["failures"]
                              if "ipc-error-toast" in failure["where"])
            dismiss_toasts(app)
        scroll_main(app, "top")

    started = time.monotonic()
    tour(app, visit)
    print(f"  {measured} pieces of text measured in {time.monotonic() - started:.0f} s")
    report = []
    if problems:
        report.append(f"{len(problems)} layout problems:\n  " + "\n  ".join(problems))
    if unreadable:
        report.append(f"{len(unreadable)} texts below {MINIMUM_CONTRAST}:1:\n  " + "\n  ".join(unreadable))
    if report:
        raise FlowFailure("\n".join(report))


PAGE_TOUR = [
    first_paint_of_ten_thousand_duplicate_groups,
    every_view_fits_a_small_window_with_legible_text,
]

if __name__ == "__main__":
    sys.exit(main(PAGE_TOUR))
