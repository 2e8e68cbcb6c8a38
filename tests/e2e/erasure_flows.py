#!/usr/bin/env python3
"""End-to-end flows of the Secure Erasure view in the real program: targets are collected and
inspected by the preflight (compared with what the back end answers for the same list), the
gate stays shut for every wrong phrase or without the acknowledgement and sends nothing, a
protected target and a target that became a link after its preflight are refused by the back
end with nothing destroyed, and a confirmed run shreds
the files, removes the folder and issues certificates that verify (and fail once altered).
The files are checked on disk after each step.

Run like flows.py (from a build folder made with -DQRV_BUILD_GUI=ON -DQRV_BUILD_TESTS=ON):
  tests/shell/run_under_xvfb.sh python3 tests/e2e/erasure_flows.py \\
      --program build/corvane-e2e --qrv-call build/qrv-call
"""

from __future__ import annotations

import json
import os
import math
import sys
from pathlib import Path
from typing import Any, Callable

sys.path.insert(0, str(Path(__file__).resolve().parent))

from archive_flows import field_value, type_into  # noqa: E402
from backup_flows import set_text  # noqa: E402
from e2e_support import (  # noqa: E402
    App,
    FlowFailure,
    calls_settled,
    click_and_wait_for_answer,
    expect,
    expect_equal,
    main,
    testid,
)
from page_flows import press_enter  # noqa: E402
from vault_flows import choose_in_dialog, choose_option, enabled  # noqa: E402

BYTE_UNITS = ("B", "KB", "MB", "GB", "TB")
# The certificate's display name of each media class.
MEDIA_NAMES = {
    "MagneticHdd": "Magnetic Hard Disk Drive (Rotational HDD)",
    "SolidStateDriveSsd": "Solid State Drive (SSD / NVMe / eMMC)",
    "UsbFlashNand": "USB Flash / Removable NAND",
    "Unknown": "Unclassified Storage Media",
}
# The first sentence of the gate's warning for each media class the preflight detects: only a
# rotational disk is promised that nothing can be recovered.
GATE_WARNING_STARTS = {
    "MagneticHdd": "This operation performs immediate, irreversible multi-pass physical sector overwrites.",
    "SolidStateDriveSsd": "This operation performs immediate, irreversible multi-pass logical overwrites.",
    "UsbFlashNand": "This operation performs immediate, irreversible multi-pass logical overwrites.",
    "Unknown": "This operation performs immediate, irreversible multi-pass overwrites at the logical file-system "
               "boundary.",
}
SHRED_TIMEOUT = 60.0


def byte_text(size: int) -> str:
    """The view's byte format: "0 B", "1.5 KB", "2 MB"."""
    if size <= 0:
        return "0 B"
    index = min(int(math.log2(size) // 10), len(BYTE_UNITS) - 1)
    value = f"{size / 1024 ** index:.2f}".rstrip("0").rstrip(".")
    return f"{value} {BYTE_UNITS[index]}"


def snapshot(paths: list[Path]) -> dict[str, bytes | None]:
    """The content of every file (None for a missing one)."""
    return {str(path): path.read_bytes() if path.is_file() else None for path in paths}


def listed_targets(app: App) -> list[str | None]:
    return [row.attribute("data-path") for row in app.all("deletion-target")]


def expect_shown(app: App, shown: Callable[[], Any], expected: Any, what: str) -> None:
    """What a list shows equals `expected` (a list renders its new rows a frame after it grows)."""
    try:
        app.wait_for(lambda: shown() == expected, what=what)
    except FlowFailure:
        expect_equal(shown(), expected, what)


def expect_targets(app: App, expected: list[str], what: str) -> None:
    expect_shown(app, lambda: listed_targets(app), expected, what)


def add_typed(app: App, path: Path | str) -> None:
    type_into(app, "deletion-path-field", str(path))
    app.click("deletion-add")
    app.wait_for(lambda: field_value(app, "deletion-path-field") == "", what="the path box to be emptied")


def run_preflight(app: App) -> None:
    # A report of an earlier preflight stays on screen until the page has taken the click.
    click_and_wait_for_answer(app, "deletion-preflight", "preview_secure_deletion")
    app.wait_for(lambda: app.visible("deletion-report") or app.visible("deletion-preview-error"),
                 what="the preflight report", timeout=30)
    if app.visible("deletion-preview-error"):
        raise FlowFailure(f"the preflight failed: {app.text('deletion-preview-error')}")


def acknowledged(app: App) -> bool:
    app.one("deletion-acknowledge")
    return app.s.execute("return document.querySelector(arguments[0]).checked;", testid("deletion-acknowledge"))


def confirm(app: App, typed: str, acknowledge: bool) -> None:
    """Types the phrase and sets the acknowledgement as a user does."""
    set_text(app, "deletion-confirmation", typed)
    if acknowledged(app) != acknowledge:
        app.click("deletion-acknowledge")
    app.wait_for(lambda: acknowledged(app) == acknowledge,
                 what=f"the acknowledgement {'ticked' if acknowledge else 'cleared'}")


def shred_audits(app: App) -> list[dict[str, Any]]:
    return [event for event in app.audit_events(100)
            if event["action"] == "SECURE_DELETION_SHRED"]


def report_matches_the_back_end(app: App, targets: list[str]) -> dict[str, Any]:
    """The report shows what the back end answers for the same list; answers that answer."""
    expected = app.qrv_call("preview_secure_deletion", {"targets": targets})
    expect_equal(app.text("deletion-report-totals"),
                 f"{expected['total_files']} files • {byte_text(expected['total_bytes'])}", "the report's totals")
    expect_shown(app, lambda: [row.text for row in app.all("deletion-warning")], expected["warnings"],
                 "the warnings shown")
    expect_equal(app.text("deletion-phrase"), expected["confirmation_phrase"], "the phrase shown")
    expect_equal(app.one("deletion-confirmation").attribute("placeholder"),
                 f'Type "{expected["confirmation_phrase"]}"', "the phrase field's placeholder")
    # The detected class is shown and selected, Unknown included: no run claims a medium nobody detected.
    detected = expected["detected_media_type"]
    expect_equal(app.one("deletion-detected-media").attribute("data-media"), detected, "the detected media shown")
    expect_equal(field_value(app, "deletion-media-type"), detected, "the media class selected after the preflight")
    warning = app.text("deletion-gate-warning")
    expect(warning.startswith(GATE_WARNING_STARTS[detected]), f"the gate's warning for {detected}: {warning!r}")
    expect((detected == "MagneticHdd") == ("impossible" in warning), f"the gate promises too much: {warning!r}")
    return expected


def erasure_gate_sends_nothing_until_both_stages_pass(app: App) -> None:
    folder = app.root / "erase"
    folder.mkdir()
    doc, other = folder / "doc.txt", folder / "other.txt"
    doc.write_bytes(b"keep me until confirmed\n" * 40)
    other.write_bytes(b"another file\n" * 10)
    home = Path(app.env["HOME"])
    diary = home / "diary.txt"
    diary.write_bytes(b"the user's own folder\n")
    watched = [doc, other, diary]
    before = snapshot(watched)

    app.navigate("deletion")
    expect_equal(app.content("deletion-target-count"), "Selected Targets (0)", "the empty list's heading")
    add_typed(app, doc)
    add_typed(app, other)
    run_preflight(app)
    report_matches_the_back_end(app, [str(doc), str(other)])
    expect_equal(app.text("deletion-phrase"), "PERMANENTLY SHRED 2 TARGETS", "the phrase for two targets")
    expect_equal(app.s.execute("return document.querySelector(arguments[0]).closest('label').textContent;",
                               testid("deletion-acknowledge")),
                 "I explicitly authorize the immediate, irreversible sanitization of these 2 targets.",
                 "the acknowledgement")

    # Re-adding a listed path changes nothing; a new preflight selects the detected class again
    # over a class the user chose.
    add_typed(app, doc)
    expect_targets(app, [str(doc), str(other)], "the list after re-adding a listed path")
    expect(app.visible("deletion-report"), "re-adding a listed path discarded the report")
    choose_option(app, "deletion-media-type", "MagneticHdd")
    run_preflight(app)
    report_matches_the_back_end(app, [str(doc), str(other)])

    # Every near miss keeps the button disabled, with or without the acknowledgement.
    for typed in ("PERMANENTLY SHRED 3 TARGETS", "PERMANENTLY SHRED 2 TARGETS.", "PERMANENTLY SHRED TWO TARGETS",
                  "PERMANENTLY  SHRED 2 TARGETS", "confirmed", ""):
        confirm(app, typed, acknowledge=True)
        expect(not enabled(app, "deletion-execute"), f"the execute button is enabled for {typed!r}")
    confirm(app, "PERMANENTLY SHRED 2 TARGETS", acknowledge=False)
    expect(not enabled(app, "deletion-execute"), "the execute button is enabled without the acknowledgement")
    confirm(app, "  permanently shred 2 targets ", acknowledge=True)
    expect(enabled(app, "deletion-execute"), "the execute button is disabled for the phrase in lower case")
    expect_equal(calls_settled(app, "execute_secure_deletion"), 0, "shredding calls sent")
    expect_equal(snapshot(watched), before, "the files after the gate was tried")

    # Removing a target discards the report and its authorisation; a new report asks for the new phrase.
    app.s.find_all(f'{testid("deletion-target")}[data-path="{other}"] {testid("deletion-target-remove")}')[0].click()
    app.wait_for(lambda: not app.visible("deletion-report") and not app.visible("deletion-gate"),
                 what="the report to be discarded")
    expect_targets(app, [str(doc)], "the list after removing a target")
    run_preflight(app)
    expect_equal(app.text("deletion-phrase"), "PERMANENTLY SHRED 1 TARGETS", "the phrase for one target")
    expect_equal(field_value(app, "deletion-confirmation"), "", "the typed phrase after a new preflight")
    confirm(app, "PERMANENTLY SHRED 2 TARGETS", acknowledge=True)
    expect(not enabled(app, "deletion-execute"), "the old phrase opens the new gate")

    # A protected folder (the user's home) passes the page's gate but the back end refuses the
    # run before anything is touched.
    add_typed(app, home)
    run_preflight(app)
    expected = report_matches_the_back_end(app, [str(doc), str(home)])
    expect(expected["contains_system_paths"], "the back end does not count the home folder as protected")
    expect(f"PROTECTED SYSTEM PATH DETECTED: {home}" in expected["warnings"], "the protected-path warning")
    confirm(app, "PERMANENTLY SHRED 2 TARGETS", acknowledge=True)
    app.click("deletion-execute")
    refusal = app.wait_for_text("deletion-execution-error", "CRITICAL REFUSAL", timeout=SHRED_TIMEOUT)
    expect_equal(refusal, f"Validation error: CRITICAL REFUSAL: Target '{home}' is a protected system directory. "
                          "Refusing destructive deletion.", "the refusal shown")
    expect(not app.visible("deletion-result"), "a refused run shows a result")
    expect_targets(app, [str(doc), str(home)], "the targets after the refusal")
    expect_equal(snapshot(watched), before, "the files after the refused run")
    expect_equal([event for event in shred_audits(app) if event["outcome"] == "SUCCESS"], [],
                 "shredding recorded as done")

    # A target that became a link after its preflight is refused with nothing destroyed, neither
    # the other target nor the file the link points to.
    app.s.find_all(f'{testid("deletion-target")}[data-path="{home}"] {testid("deletion-target-remove")}')[0].click()
    swapped = folder / "swapped.txt"
    swapped.write_bytes(b"a plain file at preflight time\n")
    add_typed(app, swapped)
    run_preflight(app)
    report_matches_the_back_end(app, [str(doc), str(swapped)])
    swapped.unlink()
    swapped.symlink_to(other)
    confirm(app, "PERMANENTLY SHRED 2 TARGETS", acknowledge=True)
    app.click("deletion-execute")
    refusal = app.wait_for_text("deletion-execution-error", "symbolic link", timeout=SHRED_TIMEOUT)
    expect_equal(refusal, f"Validation error: Target '{swapped}' is a symbolic link; secure deletion never follows "
                          "links.", "the link's refusal shown")
    expect(swapped.is_symlink(), "the link was removed")
    expect_equal(snapshot(watched), before, "the files after the link was refused")
    expect_equal([event for event in shred_audits(app) if event["outcome"] == "SUCCESS"], [],
                 "shredding recorded as done")


def erasure_shreds_confirmed_targets_and_verifies_certificates(app: App) -> None:
    folder = app.root / "erase"
    tree = folder / "project"
    (tree / "sub").mkdir(parents=True)
    single = folder / "statement.pdf"
    single.write_bytes(bytes(range(256)) * 20)  # 5 KB
    shredded = [single, tree / "notes.txt", tree / "sub" / "draft.bin"]
    shredded[1].write_bytes(b"meeting notes\n" * 100)
    shredded[2].write_bytes(b"\x00\x01draft" * 300)
    keep = folder / "keep.txt"
    keep.write_bytes(b"not a target\n")
    missing = folder / "missing.txt"
    sizes = {str(path): path.stat().st_size for path in shredded}
    contents = snapshot(shredded + [keep])

    app.navigate("deletion")
    # Enter in the path box adds the typed path; the folder comes from "+ Folder"; a path listed
    # already is not listed twice.
    type_into(app, "deletion-path-field", str(single))
    press_enter(app, "deletion-path-field")
    expect_targets(app, [str(single)], "the typed target")
    request = choose_in_dialog(app, "deletion-add-folder", str(tree))
    expect_equal((request["kind"], request["title"]), ("pick_folder", "Select Directory to Sanitize"),
                 "the folder dialog")
    add_typed(app, missing)
    add_typed(app, f"  {single}  ")
    targets = [str(single), str(tree), str(missing)]
    expect_targets(app, targets, "the targets listed")
    expect_equal(app.content("deletion-target-count"), "Selected Targets (3)", "the list's heading")

    run_preflight(app)
    expected = report_matches_the_back_end(app, targets)
    expect_equal(expected["total_files"], 3, "the files the back end counts")
    expect_equal(expected["confirmation_phrase"], "PERMANENTLY SHRED 3 TARGETS", "the back end's phrase")
    expect(f"Target does not exist: {missing}" in expected["warnings"], "the missing target's warning")
    expect_equal(snapshot(shredded + [keep]), contents, "the files after the preflight")

    expect_equal(field_value(app, "deletion-algorithm"), "Dod522022M", "the standard chosen at first")
    confirm(app, "  permanently shred 3 targets ", acknowledge=True)
    app.click("deletion-execute")
    app.wait_for(lambda: app.visible("deletion-result") or app.visible("deletion-execution-error"),
                 what="the shredding's answer", timeout=SHRED_TIMEOUT)
    if app.visible("deletion-execution-error"):
        raise FlowFailure(f"the shredding failed: {app.text('deletion-execution-error')}")

    # On disk: the files and the folder are gone, the file that was no target is untouched.
    for path in shredded:
        expect(not path.exists(), f"{path} still exists")
    expect(not tree.exists(), f"the emptied folder {tree} still exists")
    expect_equal(keep.read_bytes(), contents[str(keep)], "the file that was no target")
    expect_equal(sorted(entry.name for entry in folder.iterdir()), ["keep.txt"], "what is left in the folder")

    # The run as recorded: the targets in order, the standard and the medium the preflight detected.
    events = shred_audits(app)
    expect_equal([(event["resource_id"], event["outcome"]) for event in events],
                 [("; ".join(targets), "SUCCESS")], "the shredding's audit events")
    recorded = json.loads(events[0]["payload_json"])
    certificates = recorded["certificates"]
    expect_equal(sorted((c["target_path"], c["file_size_bytes"]) for c in certificates), sorted(sizes.items()),
                 "the certified files")
    medium = MEDIA_NAMES[expected["detected_media_type"]]
    expect_equal({(c["media_type"], c["algorithm_applied"], c["passes_completed"]) for c in certificates},
                 {(medium, "DoD 5220.22-M 3-Pass Overwrite & Verify", 3)}, "the certificates' medium and method")

    # The page shows the result and the certificates as the back end issued them.
    expect_equal(app.text("deletion-result-title"), "Secure Deletion Completed Successfully", "the result's title")
    expect_equal(app.text("deletion-result-files-value"), "3", "Files Sanitized")
    expect_equal(app.text("deletion-result-bytes-value"), byte_text(sum(sizes.values())), "Total Bytes Overwritten")
    expect_equal(app.text("deletion-result-certificates-value"), "3 Issued", "Audit Certificates")
    expect_equal(app.text("deletion-result-elapsed"), f"Elapsed: {recorded['duration_ms']} ms", "the elapsed time")
    expect_equal([a.text for a in app.all("deletion-advisory")], recorded["media_advisories"], "the advisories")
    expect_shown(app, lambda: [card.attribute("data-certificate-id") for card in app.all("deletion-certificate")],
                 [c["certificate_id"] for c in certificates], "the certificate cards")
    cards = app.all("deletion-certificate")
    for card, certificate in zip(cards, certificates):
        shown = {key: card.find_all(testid(f"deletion-certificate-{key}"))[0].text
                 for key in ("path", "status", "operator", "sha256", "evidence")}
        expect_equal(shown, {"path": certificate["target_path"], "status": certificate["verification_status"],
                             "operator": certificate["operator"], "sha256": certificate["original_sha256"],
                             "evidence": certificate["evidence_hash"]}, "a certificate card")
        expect_equal([item.text for item in card.find_all(testid("deletion-certificate-limitation"))],
                     [f"• {text}" for text in certificate["limitations_disclosed"]], "a card's disclosures")
    expect_targets(app, [], "the targets after the run")
    expect(not app.visible("deletion-report") and not app.visible("deletion-gate"), "the report after the run")

    # Verify Signature sends the certificate back as received.
    first = cards[0]
    first.find_all(testid("deletion-certificate-verify"))[0].click()
    app.wait_for(lambda: first.attribute("data-verified") == "true", what="the first certificate to verify")
    expect_equal(first.find_all(testid("deletion-certificate-verify"))[0].text, "Signature Valid",
                 "the verify button after a valid answer")

    # Copy JSON puts the certificate on the clipboard as indented JSON text (the clipboard
    # service is stood in for here); the copied text verifies, and fails once altered.
    app.s.execute("window.__copied = [];"
                  "Object.defineProperty(navigator, 'clipboard', {configurable: true, value: {"
                  "  writeText: async (text) => { window.__copied.push(text); }}});")
    second = cards[1]
    shown = app.watch_texts(f'{testid("deletion-certificate")} {testid("deletion-certificate-copy")}', 1)
    second.find_all(testid("deletion-certificate-copy"))[0].click()
    app.wait_for(lambda: "Copied" in [text.strip() for text in shown()], what="the copy button to read Copied")
    copied = app.s.execute("return window.__copied;")
    expect_equal(copied, [json.dumps(certificates[1], indent=2, ensure_ascii=False)], "the text put on the clipboard")
    certificate = json.loads(copied[0])
    expect_equal(app.qrv_call("verify_deletion_certificate", {"certificate": certificate}), True,
                 "the copied certificate's verification")
    for key, altered in (("target_path", certificate["target_path"] + "x"),
                         ("passes_completed", certificate["passes_completed"] + 1),
                         ("evidence_hash", certificate["evidence_hash"].upper())):
        expect_equal(app.qrv_call("verify_deletion_certificate", {"certificate": {**certificate, key: altered}}),
                     False, f"the verification with {key} altered")
    app.wait_for(lambda: second.find_all(testid("deletion-certificate-copy"))[0].text == "Copy JSON",
                 what="the copy button to read Copy JSON again", timeout=6)


def erasure_reports_a_folder_left_in_place(app: App) -> None:
    """A folder that keeps a FIFO stays on disk: the result says so and names it, and the
    confirmation counts the one target the phrase counts, not the files inside it."""
    folder = app.root / "erase-fifo" / "holder"
    folder.mkdir(parents=True)
    fifo = folder / "pipe"
    os.mkfifo(fifo)

    app.navigate("deletion")
    add_typed(app, folder)
    run_preflight(app)
    expected = report_matches_the_back_end(app, [str(folder)])
    expect_equal((expected["total_files"], expected["confirmation_phrase"]), (0, "PERMANENTLY SHRED 1 TARGETS"),
                 "the back end's count and phrase")
    expect_equal(app.s.execute("return document.querySelector(arguments[0]).closest('label').textContent;",
                               testid("deletion-acknowledge")),
                 "I explicitly authorize the immediate, irreversible sanitization of these 1 targets.",
                 "the acknowledgement beside the phrase for one target")
    confirm(app, "PERMANENTLY SHRED 1 TARGETS", acknowledge=True)
    app.click("deletion-execute")
    app.wait_for(lambda: app.visible("deletion-result") or app.visible("deletion-execution-error"),
                 what="the shredding's answer", timeout=SHRED_TIMEOUT)
    expect(fifo.exists() and folder.is_dir(), "the FIFO or its folder is gone")
    expect_equal(app.text("deletion-result-title"), "Secure Deletion Finished: the target is still on disk",
                 "the title of a run that left its folder")
    expect_equal(app.one("deletion-result").attribute("data-success"), "partial", "the result's outcome")
    expect_equal([item.text for item in app.all("deletion-remain")], [str(folder)], "what is still on disk")
    notes = [item.text for item in app.all("deletion-remain-note")]
    expect(any(note.startswith("NOT A REGULAR FILE: ") and str(fifo) in note for note in notes),
           f"the reason the folder stays is not shown: {notes}")


ERASURE_FLOWS = [
    erasure_gate_sends_nothing_until_both_stages_pass,
    erasure_shreds_confirmed_targets_and_verifies_certificates,
    erasure_reports_a_folder_left_in_place,
]

if __name__ == "__main__":
    sys.exit(main(ERASURE_FLOWS))
