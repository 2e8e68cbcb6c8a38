#!/usr/bin/env python3
"""End-to-end flow of the Backups view: a folder is backed up twice through the page (one file
changed in between), the history shows both snapshots, the first one is analysed against and
restored into another folder with two conflict strategies and the files are compared with the
first state on disk; the integrity drill passes, and fails once a blob is damaged.

Run like flows.py (from a build folder made with -DQRV_BUILD_GUI=ON -DQRV_BUILD_TESTS=ON):
  tests/shell/run_under_xvfb.sh python3 tests/e2e/backup_flows.py \\
      --program build/corvane-e2e --qrv-call build/qrv-call
"""

from __future__ import annotations

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from archive_flows import clear_and_type, dismiss_toasts, field_value, type_into  # noqa: E402
from e2e_support import App, expect, expect_equal, main, testid  # noqa: E402

# 4,096 bytes in three distinct files, so the first snapshot reads "4 KB".
FIRST_STATE = {
    "docs/a.txt": b"alpha line\n" * 93 + b"a",  # 1,024 bytes
    "b.bin": bytes(range(256)) * 8,  # 2,048 bytes
    "sub/c.txt": b"c" * 1024,
}
CHANGED_A = b"z" * 512  # the second snapshot's docs/a.txt: 3,584 bytes in all, "3.5 KB"


SET_TEXT = """
const [selector, text, done] = arguments;
// The value the page rendered into the field (React's prop), not its DOM value, which the
// setter below changes whether or not the page sees the edit.
const rendered = () => {
  const field = document.querySelector(selector);
  const props = field && Object.keys(field).find((key) => key.startsWith("__reactProps$"));
  return props ? String(field[props].value) : null;
};
const before = rendered();
const field = document.querySelector(selector);
Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, text);
field.dispatchEvent(new Event('input', { bubbles: true }));
requestAnimationFrame(() => requestAnimationFrame(() => done([before, rendered()])));
"""


def set_text(app: App, name: str, text: str) -> None:
    """Replaces a plain text field's value the way the page sees a user's edit (one input event).
    On a loaded machine an edit made right after a tab switch was twice not seen by the page;
    the field is read two frames later and the edit made again while the page shows no change
    (a page that rewrites the text, as a digits-only field does, has seen it)."""
    for attempt in range(3):
        app.one(name)
        before, after = app.s.command("POST", "/execute/async", {"script": SET_TEXT, "args": [testid(name), text]})
        if after == text or after != before:
            return
        print(f"  {name}: the page still showed {after!r} after the edit (try {attempt + 1})", flush=True)


def is_disabled(app: App, name: str) -> bool:
    return app.one(name).attribute("disabled") is not None


def verdicts(app: App) -> dict[str | None, str | None]:
    return {row.attribute("data-path"): row.attribute("data-verdict") for row in app.all("backups-analysis-item")}


def newest_audit(app: App) -> tuple[str, str, str]:
    event = app.audit_events(1)[0]
    return event["action"], event["resource_id"], event["outcome"]


def create_snapshot(app: App, title: str) -> str:
    """Submits the Create tab with the title and answers the new snapshot's id."""
    set_text(app, "backups-create-title", title)
    before = app.all("backups-create-id")
    previous = before[0].text if before else None
    app.click("backups-create-submit")
    app.wait_for(lambda: app.visible("backups-create-id") and app.text("backups-create-id") != previous,
                 what=f"the result of the snapshot {title!r}")
    return app.text("backups-create-id")


def restore_with(app: App, strategy: str, counts: list[str]) -> None:
    """Restores with the strategy; waits for the result's restored, skipped, overwritten and bytes."""
    app.click(f"backups-strategy-{strategy}")
    app.click("backups-restore-submit")
    names = ("restored", "skipped", "overwritten", "bytes")
    app.wait_for(lambda: app.visible("backups-restore-result")
                 and [app.text(f"backups-restore-{name}") for name in names] == counts,
                 what=f"the restore with {strategy} to report {counts}")


def backup_twice_restore_the_first_and_drill(app: App) -> None:
    source = app.root / "source"
    for name, content in FIRST_STATE.items():
        (source / name).parent.mkdir(parents=True, exist_ok=True)
        (source / name).write_bytes(content)
    repository = app.root / "repository"
    restored = app.root / "restored"

    app.navigate("backups")
    expect_equal(app.one("backups-tab-create").attribute("aria-selected"), "true", "the first tab")
    expect(is_disabled(app, "backups-refresh"), "Refresh is enabled without a repository")

    # A chosen folder that is no repository yet loads its (empty) statistics at once.
    app.script_dialogs(str(repository))
    app.click("backups-repository-browse")
    app.wait_for_text("backups-stats-snapshots-value", "0")
    expect_equal(app.dialog_requests()[-1]["title"], "Select Backup Repository Directory", "the dialog's title")
    expect_equal(field_value(app, "backups-create-repository-field"), str(repository), "the Create tab's repository")
    expect(not repository.exists(), "loading the statistics created the repository")

    # Choosing the source proposes a title from its folder name.
    app.script_dialogs(str(source))
    app.click("backups-create-source-browse")
    app.wait_for(lambda: field_value(app, "backups-create-title") == "Backup of source", what="the proposed title")
    expect_equal(app.dialog_requests()[-1]["title"], "Select Source Directory to Back Up", "the dialog's title")
    set_text(app, "backups-create-title", "   ")
    app.click("backups-create-submit")
    app.wait_for_text("backups-create-error",
                      "Repository path, source directory, and snapshot title are required.")

    first_id = create_snapshot(app, "First state")
    expect(not app.visible("backups-create-error"), "the required-fields message stayed after a creation")
    expect_equal(app.text("backups-create-files"), "3", "the files of the first snapshot")
    expect_equal(app.text("backups-create-bytes"), "4 KB", "the size of the first snapshot")
    expect_equal(app.text("backups-create-ratio"), "0.0% savings", "the first snapshot's deduplication")
    expect_equal(newest_audit(app), ("BACKUP_CREATE", str(repository), "SUCCESS"), "the newest audit event")
    app.wait_for_text("backups-stats-snapshots-value", "1")

    (source / "docs/a.txt").write_bytes(CHANGED_A)
    second_id = create_snapshot(app, "Second state")
    expect(second_id != first_id, "the second snapshot has the first one's id")
    expect_equal(app.text("backups-create-bytes"), "3.5 KB", "the size of the second snapshot")
    # Only the changed file is new: 1 - 512 / 3584.
    expect_equal(app.text("backups-create-ratio"), "85.7% savings", "the second snapshot's deduplication")

    # Both snapshots hold 7,680 bytes; the blobs 4,608 bytes (the first state and the changed file).
    app.wait_for_text("backups-stats-snapshots-value", "2")
    expect_equal(app.text("backups-stats-logical-value"), "7.5 KB", "the logical size")
    expect_equal(app.text("backups-stats-physical-value"), "4.5 KB", "the blob store's size")
    expect_equal(app.text("backups-stats-savings-value"), "40.0%", "the savings")
    expect_equal(app.text("backups-stats-savings-line"), "(3 KB saved)", "the bytes saved")
    expect_equal(app.text("backups-tab-history"), "Snapshots History (2)", "the history tab's label")

    # The history, newest first; the first snapshot's manifest as the back end holds it.
    app.click("backups-tab-history")
    rows = app.wait_for(lambda: app.all("backups-history-row") if len(app.all("backups-history-row")) == 2 else [],
                        what="two history rows")
    expect_equal([row.attribute("data-snapshot-id") for row in rows], [second_id, first_id], "the history's order")
    expect_equal([row.find_all(testid("backups-history-title"))[0].text for row in rows],
                 ["Second state", "First state"], "the history's titles")
    expect_equal([row.find_all(testid("backups-history-size"))[0].text for row in rows], ["3.5 KB", "4 KB"],
                 "the history's sizes")
    rows[1].find_all(testid("backups-history-inspect"))[0].click()
    app.wait_for(lambda: app.visible("backups-manifest")
                 and app.one("backups-manifest").attribute("data-snapshot-id") == first_id,
                 what="the first snapshot's manifest")
    expect_equal(app.text("backups-manifest-title"), "Snapshot Manifest: First state", "the manifest's title")
    expect_equal(app.text("backups-manifest-line"), f"ID: {first_id} • Files: 3 • Logical: 4 KB",
                 "the manifest's line")
    held = app.qrv_call("get_backup_manifest", {"repoPath": str(repository), "snapshotId": first_id})
    shown = {row.attribute("data-path"): row.find_all(testid("backups-manifest-hash"))[0].text
             for row in app.all("backups-manifest-entry")}
    expect_equal(shown, {entry["relative_path"]: entry["blake3_hash"] for entry in held["entries"]},
                 "the manifest's entries and digests")
    expect_equal(set(shown), set(FIRST_STATE), "the first snapshot's files")

    # "Restore" on a row fills in the id and opens the restore tab, without analysing.
    rows = app.all("backups-history-row")
    rows[1].find_all(testid("backups-history-restore"))[0].click()
    app.wait_for(lambda: app.visible("backups-restore-tab"), what="the restore tab")
    expect_equal(field_value(app, "backups-restore-id"), first_id, "the snapshot id to restore")
    expect(not app.visible("backups-analysis"), "an analysis ran on opening the restore tab")
    expect(is_disabled(app, "backups-restore-submit"), "restore is enabled before any analysis")

    app.click("backups-analyse")
    app.wait_for_text("backups-analysis-error", "Repository path, snapshot ID, and destination path are required.")
    type_into(app, "backups-restore-destination-field", str(repository / "inside"))
    app.click("backups-analyse")
    app.wait_for_text("backups-analysis-error", "Restoring directly inside the backup repository directory is forbidden.")
    expect(is_disabled(app, "backups-restore-submit"), "restore is enabled after a failed analysis")
    dismiss_toasts(app)

    # The destination already holds the second state's a.txt: a conflict the analysis must show.
    (restored / "docs").mkdir(parents=True)
    (restored / "docs/a.txt").write_bytes(CHANGED_A)
    clear_and_type(app, "backups-restore-destination-clear", "backups-restore-destination-field", str(restored))
    app.click("backups-analyse")
    app.wait_for(lambda: app.visible("backups-analysis"), what="the dry-run analysis")
    expect(not app.visible("backups-analysis-error"), "the analysis error stayed after a successful analysis")
    expect_equal(verdicts(app), {"docs/a.txt": "ConflictModified", "b.bin": "NewFile", "sub/c.txt": "NewFile"},
                 "the verdicts before restoring")
    expect_equal([app.text(f"backups-analysis-{name}") for name in ("total", "new", "identical", "modified")],
                 ["Total: 3", "New: 2", "Identical: 0", "Modified: 1"], "the analysis' counts")
    conflict = [row for row in app.all("backups-analysis-item") if row.attribute("data-path") == "docs/a.txt"][0]
    expect_equal([conflict.find_all(testid(f"backups-analysis-{size}-size"))[0].text for size in ("snapshot", "target")],
                 ["1 KB", "512 B"], "the conflicting row's sizes")
    new_row = [row for row in app.all("backups-analysis-item") if row.attribute("data-path") == "b.bin"][0]
    expect_equal(new_row.find_all(testid("backups-analysis-target-size"))[0].text, "—", "a new file's target size")
    expect_equal(sorted(restored.rglob("*")), [restored / "docs", restored / "docs/a.txt"],
                 "what the dry run left in the destination")

    # "Skip Existing" (the default) leaves the local file; "Overwrite Target" replaces it.
    restore_with(app, "skip_existing", ["2", "1", "0", "3 KB"])
    expect_equal((restored / "docs/a.txt").read_bytes(), CHANGED_A, "the local file after skipping")
    app.wait_for(lambda: verdicts(app)["b.bin"] == "Identical", what="the analysis to run again after the restore")
    expect_equal(newest_audit(app), ("BACKUP_RESTORE", str(restored), "SUCCESS"), "the newest audit event")

    # Every target exists by now (the skipping run wrote the other two), so all three are replaced.
    restore_with(app, "overwrite", ["3", "0", "3", "4 KB"])
    app.wait_for(lambda: set(verdicts(app).values()) == {"Identical"}, what="every file identical after overwriting")
    for name, content in FIRST_STATE.items():
        expect_equal((restored / name).read_bytes(), content, f"the restored {name}")
    expect_equal(sorted(str(path.relative_to(restored)) for path in restored.rglob("*") if path.is_file()),
                 sorted(FIRST_STATE), "the files in the destination")

    # The drill checks the four distinct contents of both snapshots.
    app.click("backups-tab-drill")
    app.click("backups-drill-run")
    app.wait_for(lambda: app.visible("backups-drill-report"), what="the drill's report")
    expect_equal(app.text("backups-drill-verdict"), "Repository Cryptographically Sound", "the drill's verdict")
    expect_equal(app.text("backups-drill-badge"), "PASSED", "the drill's badge")
    expect_equal([app.text(f"backups-drill-{name}") for name in ("snapshots", "checked", "healthy", "damaged")],
                 ["2", "4", "4", "0"], "the drill's counts")
    expect(app.text("backups-drill-line").startswith(f"Target: {repository} • Duration: "), "the drill's line")
    expect_equal(newest_audit(app), ("BACKUP_INTEGRITY_DRILL", str(repository), "SUCCESS"), "the drill's audit event")

    digest = {entry["relative_path"]: entry["blake3_hash"] for entry in held["entries"]}["b.bin"]
    blob = repository / "blobs" / digest[:2] / digest[2:4] / digest
    blob.write_bytes(b"X" + FIRST_STATE["b.bin"][1:])
    app.click("backups-drill-run")
    app.wait_for_text("backups-drill-badge", "FAILED")
    expect_equal(app.text("backups-drill-verdict"), "Integrity Drill Failure — Corruption Detected", "the verdict")
    expect_equal([app.text(f"backups-drill-{name}") for name in ("healthy", "damaged")], ["3", "1"],
                 "the counts with a damaged blob")
    expect_equal(newest_audit(app), ("BACKUP_INTEGRITY_DRILL", str(repository), "INTEGRITY_DRILL_FAILURE"),
                 "the failed drill's audit event")


BACKUP_FLOWS = [
    backup_twice_restore_the_first_and_drill,
]

if __name__ == "__main__":
    sys.exit(main(BACKUP_FLOWS))
