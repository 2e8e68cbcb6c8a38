#!/usr/bin/env python3
"""End-to-end flow of the Duplicate Finder: a prepared folder is scanned through the page, the
groups it shows are compared with what the back end finds in the same folder, the redundant
copies are moved into a staging folder and the files are checked on disk.

Run like flows.py (from a build folder made with -DQRV_BUILD_GUI=ON -DQRV_BUILD_TESTS=ON):
  tests/shell/run_under_xvfb.sh python3 tests/e2e/duplicate_flows.py \\
      --program build/corvane-e2e --qrv-call build/qrv-call
"""

from __future__ import annotations

import os
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from backup_flows import set_text  # noqa: E402
from e2e_support import App, expect, expect_equal, main, testid  # noqa: E402

# The page's minimum size starts at 1 KB, so every prepared file is larger than that.
TEXT_CONTENT = b"duplicate text line\n" * 103  # 2,060 bytes
BINARY_CONTENT = bytes(range(256)) * 12  # 3,072 bytes
OLD, NEWER = 1_600_000_000, 1_700_000_000


def prepare_scan_folder(root: Path) -> dict[str, Path]:
    """Two groups (a text file and a binary file, one copy each) and one file of its own."""
    folder = root / "scan-me"
    (folder / "sub").mkdir(parents=True)
    files = {
        "text": folder / "notes.txt",
        "text-copy": folder / "sub" / "notes.txt",
        "binary": folder / "blob.bin",
        "binary-copy": folder / "sub" / "blob-copy.bin",
        "unique": folder / "unique.dat",
    }
    files["text"].write_bytes(TEXT_CONTENT)
    files["text-copy"].write_bytes(TEXT_CONTENT)
    files["binary"].write_bytes(BINARY_CONTENT)
    files["binary-copy"].write_bytes(BINARY_CONTENT)
    files["unique"].write_bytes(b"only one of these" * 100)
    # The oldest file of a group is its original.
    for name, path in files.items():
        stamp = NEWER if name.endswith("-copy") else OLD
        os.utime(path, (stamp, stamp))
    return files


def field_value(app: App, name: str) -> str:
    """The current text of an input (its property, which typing and choosing change)."""
    app.one(name)
    return app.s.execute("return document.querySelector(arguments[0]).value;", testid(name))


def shown_groups(app: App) -> list[list[tuple[str | None, str | None]]]:
    """Per group card: (path, original flag) of each file row, in the page's order."""
    groups = []
    for card in app.all("duplicate-group"):
        rows = card.find_all('[data-testid="duplicate-file"]')
        groups.append([(row.attribute("data-path"), row.attribute("data-original")) for row in rows])
    return groups


def scan_and_dispose_to_staging(app: App) -> None:
    files = prepare_scan_folder(app.root)
    folder = files["text"].parent
    staging = app.root / "staging" / "nested"

    app.navigate("duplicates")
    app.script_dialogs(str(folder))
    app.click("duplicates-path-browse")
    app.wait_for(lambda: field_value(app, "duplicates-path-field") == str(folder),
                 what="the chosen folder in the path field")
    app.click("duplicates-scan")
    app.wait_for(lambda: len(app.all("duplicate-group")) == 2, what="two duplicate groups")

    # The page shows the groups the back end finds, each with the oldest file as its original.
    report = app.qrv_call("scan_duplicates", {"path": str(folder), "recursive": True, "minSize": 1024})
    expected = sorted(sorted((entry["path"], "true" if entry["is_original"] else "false") for entry in group["files"])
                      for group in report["duplicate_groups"])
    expect_equal(sorted(sorted(group) for group in shown_groups(app)), expected, "the groups shown")
    expect_equal(expected, sorted([
        sorted([(str(files["binary"]), "true"), (str(files["binary-copy"]), "false")]),
        sorted([(str(files["text"]), "true"), (str(files["text-copy"]), "false")]),
    ]), "the back end's groups of the prepared folder")
    expect_equal(len(app.all("duplicate-file-original")), 2, "original tags")
    expect_equal(app.text("duplicates-total-scanned-value"), "5", "the scanned-files total")
    expect_equal(app.text("duplicates-total-clusters-value"), "2", "the clusters total")
    expect_equal(app.text("duplicates-total-copies-value"), "2", "the copies total")
    selected = [row.attribute("data-path") for row in app.all("duplicate-file")
                if row.attribute("data-selected") == "true"]
    expect_equal(sorted(selected), sorted([str(files["text-copy"]), str(files["binary-copy"])]),
                 "the files selected for disposal")

    # The disposal modes in Linux words: the desktop's trash is the recycle bin.
    expect_equal([app.s.execute("return document.querySelector(arguments[0]).closest('label').textContent;",
                                testid(f"duplicates-mode-{mode}")) for mode in ("recycle", "stage", "delete")],
                 ["Move to Trash (Safe)", "Move to Staging Isolation", "Permanent Shred"], "the disposal modes")

    # Staging into a folder that does not exist yet.
    app.click("duplicates-mode-stage")
    app.script_dialogs(str(staging))
    app.click("duplicates-staging-browse")
    app.wait_for(lambda: field_value(app, "duplicates-staging-field") == str(staging),
                 what="the chosen staging folder")
    expect_equal(app.text("duplicates-clean"), "Clean 2 Files (5.01 KB)", "the clean button")
    app.click("duplicates-clean")

    summary = app.wait_for_text("duplicates-disposal-summary", "Successfully processed")
    expect_equal(summary, "Successfully processed 2 duplicate files and moved 5.01 KB to the staging folder.",
                 "the disposal summary")
    expect(not app.visible("duplicates-disposal-failures"), "the disposal reported failures")
    newest = app.audit_events(1)[0]
    expect_equal(newest["action"], "DUPLICATE_DISPOSAL", "the newest audit event's action")
    expect_equal(app.text("duplicates-disposal-audit"), f"Audit ledger event: {newest['id']}", "the audit line")

    # The copies moved into the staging folder; the originals stayed where they were.
    for name in ("text-copy", "binary-copy"):
        expect(not files[name].exists(), f"{files[name]} is still in the scanned folder")
    expect_equal((staging / "notes.txt").read_bytes(), TEXT_CONTENT, "the staged text file")
    expect_equal((staging / "blob-copy.bin").read_bytes(), BINARY_CONTENT, "the staged binary file")
    for name in ("text", "binary", "unique"):
        expect(files[name].exists(), f"{files[name]} was moved although it is no redundant copy")

    # Both groups are down to their original, so none is left to show.
    app.wait_for(lambda: not app.visible("duplicate-group"), what="the groups to go")
    expect_equal(app.text("duplicates-total-clusters-value"), "0", "the clusters total after the disposal")
    app.wait_for_text("duplicates-empty", "No duplicate files found among 5 scanned file(s) (minimum size 1 KB).")


# The running scan's line, the totals' mark, the scan button and the files total, once the line
# names the folder arguments[0] (null before).
RUNNING_SCAN_SHOWS = """
const read = (name) => document.querySelector(`[data-testid="${name}"]`);
const text = (name) => read(name).innerText.trim();
const line = read("duplicates-scanning");
if (line === null || !line.innerText.includes(`Scanning ${arguments[0]}...`)) return null;
return [text("duplicates-scanning"), read("duplicates-totals-frame").getAttribute("data-stale"),
        text("duplicates-scan"), text("duplicates-total-scanned-value")];
"""


def a_running_scan_says_so_over_the_old_totals(app: App) -> None:
    files = prepare_scan_folder(app.root)
    small = files["text"].parent
    # Two large files of one size, made of holes: the scan must read all of both to compare
    # them, which keeps it running while the page is looked at.
    large = app.root / "large"
    large.mkdir()
    for name in ("first.img", "second.img"):
        with open(large / name, "wb") as sparse:
            sparse.truncate(3 << 30)

    app.navigate("duplicates")
    set_text(app, "duplicates-path-field", str(small))
    app.click("duplicates-scan")
    app.wait_for(lambda: len(app.all("duplicate-group")) == 2, what="the first scan's groups", timeout=30)
    first_total = app.text("duplicates-total-scanned-value")

    set_text(app, "duplicates-path-field", str(large))
    app.click("duplicates-scan")
    # What the page shows while the scan runs, read in one go: a busy machine's requests may
    # take longer than the scan.
    status, stale, button, total = app.wait_for(lambda: app.s.execute(RUNNING_SCAN_SHOWS, str(large)),
                                                what=f"the line 'Scanning {large}...'")
    expect_equal(status, f"Scanning {large}... The totals below are from the previous scan of {small}.",
                 "the line over the old totals")
    expect_equal(stale, "true", "the old totals' mark")
    expect_equal(button, "Scanning...", "the scan button while it runs")
    expect_equal(total, first_total, "the old totals while the scan runs")

    app.wait_for(lambda: not app.visible("duplicates-scanning"), what="the scan of the large files", timeout=300)
    expect_equal(app.one("duplicates-totals-frame").attribute("data-stale"), "false", "the new totals' mark")
    expect_equal(app.text("duplicates-total-scanned-value"), "2", "the files of the new scan")
    expect_equal(app.text("duplicates-scan"), "Scan Directory", "the scan button after the scan")


DUPLICATE_FLOWS = [
    scan_and_dispose_to_staging,
    a_running_scan_says_so_over_the_old_totals,
]

if __name__ == "__main__":
    sys.exit(main(DUPLICATE_FLOWS))
