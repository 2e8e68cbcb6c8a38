#!/usr/bin/env python3
"""End-to-end flows of the page as a user meets it, across the views: a command that would
replace a file asks first (and Cancel sends nothing); a disposal leaves alone a file changed
since the scan and heads a disposal that failed as a failure; an archive's unsafe entries are
marked before extraction; typing a path raises no toast; a view keeps its fields and an answer
that arrived while it was away, and every view opens at its top.

Run like flows.py (from a build folder made with -DQRV_BUILD_GUI=ON -DQRV_BUILD_TESTS=ON):
  tests/shell/run_under_xvfb.sh python3 tests/e2e/page_flows.py \\
      --program build/corvane-e2e --qrv-call build/qrv-call
"""

from __future__ import annotations

import os
import sys
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from archive_flows import clear_and_type, field_value, type_into  # noqa: E402
from backup_flows import set_text  # noqa: E402
from duplicate_flows import TEXT_CONTENT, prepare_scan_folder  # noqa: E402
from e2e_support import App, calls_settled, expect, expect_equal, expect_final_answer, main, testid  # noqa: E402
from vault_flows import choose_in_dialog, enabled, wait_for_result, wait_for_value  # noqa: E402

ENTER = "\ue007"  # the WebDriver key code of Enter


def press_enter(app: App, name: str) -> None:
    app.s.command("POST", f"/element/{app.one(name).id}/value", {"text": ENTER})


def main_scroll(app: App) -> float:
    return app.s.execute(f"return document.querySelector('{testid('main-area')}').scrollTop;")


def replace_prompt_guards_typed_and_proposed_outputs(app: App) -> None:
    contract = app.root / "contract.pdf"
    original = os.urandom(3000)
    contract.write_bytes(original)
    sealed = app.root / "contract.pdf.enc"
    app.qrv_call("encrypt_file", {"options": {
        "source_path": str(contract), "output_path": str(sealed), "passphrase": "pw"}})
    edited = b"the edited contract, saved after it was encrypted"
    contract.write_bytes(edited)

    app.navigate("vaults")
    app.click("vaults-mode-file")

    # Typed key by key, the source proposes its output only after the pause, and never a root.
    type_into(app, "vaults-encrypt-source-field", "/")
    app.settled("the pause after the root")
    expect_equal(field_value(app, "vaults-encrypt-output-field"), "", "the output proposed for the root")
    type_into(app, "vaults-encrypt-source-field", str(contract)[1:])
    wait_for_value(app, "vaults-encrypt-output-field", f"{contract}.enc", "the output proposed for the typed source")
    # Once the user edits the output it stays as edited.
    type_into(app, "vaults-encrypt-output-field", "2")
    type_into(app, "vaults-encrypt-source-field", "x")
    app.settled("the pause after the edit of the source")
    expect_equal(field_value(app, "vaults-encrypt-output-field"), f"{contract}.enc2", "the edited output")

    # Decrypting proposes the original's path, which holds the edited file: the page asks first.
    app.click("vaults-tab-decrypt")
    choose_in_dialog(app, "vaults-decrypt-source-browse", str(sealed))
    wait_for_value(app, "vaults-decrypt-output-field", str(contract), "the proposed plaintext path")
    type_into(app, "vaults-decrypt-passphrase", "pw")
    app.click("vaults-decrypt")
    expect_equal(app.text("replace-prompt-text"), f"Replace the existing file {contract}?", "the question")
    app.click("replace-prompt-cancel")
    app.wait_for(lambda: not app.visible("replace-prompt"), what="the question to go")
    expect_equal(calls_settled(app, "decrypt_file"), 0, "decrypt calls after Cancel")
    expect_equal(contract.read_bytes(), edited, "the edited file after Cancel")
    expect(not app.visible("vaults-decrypt-result") and not app.visible("vaults-decrypt-error"),
           "Cancel left a result or an error")

    # Enter in the passphrase field decrypts too; this time the file is replaced.
    press_enter(app, "vaults-decrypt-passphrase")
    app.wait_for_text("replace-prompt-text", f"Replace the existing file {contract}?")
    app.click("replace-prompt-accept")
    wait_for_result(app, "vaults-decrypt-result", "File Decrypted & Authenticated")
    expect_equal(contract.read_bytes(), original, "the decrypted file after Replace")

    # A new output path is written without a question.
    fresh = app.root / "fresh.pdf"
    clear_and_type(app, "vaults-decrypt-output-clear", "vaults-decrypt-output-field", str(fresh))
    app.click("vaults-decrypt")
    app.wait_for(lambda: fresh.exists(), what="the fresh output")
    expect(not app.visible("replace-prompt"), "a question for a path that did not exist")
    expect_equal(fresh.read_bytes(), original, "the fresh output's bytes")


def disposal_leaves_a_file_changed_since_the_scan(app: App) -> None:
    """The page sends what the scan saw of each file; the back end leaves alone one that changed."""
    files = prepare_scan_folder(app.root)
    folder = files["text"].parent
    staging = app.root / "staging"

    app.navigate("duplicates")
    type_into(app, "duplicates-path-field", str(folder))
    press_enter(app, "duplicates-path-field")
    app.wait_for(lambda: len(app.all("duplicate-group")) == 2, what="two duplicate groups")

    # The copy is edited after the scan: same size, other bytes.
    changed = bytes(reversed(TEXT_CONTENT))
    files["text-copy"].write_bytes(changed)

    app.click("duplicates-mode-stage")
    type_into(app, "duplicates-staging-field", str(staging))
    app.click("duplicates-clean")
    app.wait_for(lambda: app.visible("duplicates-disposal-report"), what="the disposal report")

    # The edited file stays where it is; the unchanged copy is staged.
    expect(files["text-copy"].exists(), "the file edited after the scan was disposed of")
    expect_equal(files["text-copy"].read_bytes(), changed, "the file edited after the scan")
    expect(not files["binary-copy"].exists(), "the unchanged copy was not disposed of")
    failures = [row.text for row in app.all("duplicates-disposal-failure")]
    expect_equal(failures, [f"{files['text-copy']}: File changed since the scan"], "the failures shown")
    expect_equal(app.one("duplicates-disposal-report").attribute("data-outcome"), "partial", "the outcome")
    expect_equal(app.text("duplicates-disposal-summary"),
                 "Processed 1 of 2 duplicate files and moved 3 KB to the staging folder.", "the heading")


def all_failed_disposal_is_headed_as_a_failure(app: App) -> None:
    files = prepare_scan_folder(app.root)
    folder = files["text"].parent
    blocker = app.root / "blocker"
    blocker.write_bytes(b"a regular file, so no folder can be made below it")

    app.navigate("duplicates")
    type_into(app, "duplicates-path-field", str(folder))
    app.click("duplicates-scan")
    app.wait_for(lambda: len(app.all("duplicate-group")) == 2, what="two duplicate groups")
    app.click("duplicates-mode-stage")
    type_into(app, "duplicates-staging-field", str(blocker / "staging"))
    app.click("duplicates-clean")

    app.wait_for(lambda: app.visible("duplicates-disposal-report"), what="the disposal report")
    report = app.one("duplicates-disposal-report")
    expect_equal((report.attribute("data-outcome"), report.attribute("data-processed"), report.attribute("data-failed")),
                 ("failed", "0", "2"), "the report's outcome and counts")
    expect_equal(app.text("duplicates-disposal-summary"), "No duplicate files were processed: all 2 failed.",
                 "the heading")
    expect("Successfully" not in app.text("duplicates-disposal-report"), "a failed disposal reads as a success")
    expect_equal(len(app.all("duplicates-disposal-failure")), 2, "the failures listed")
    for name in ("text-copy", "binary-copy"):
        expect(files[name].exists(), f"{files[name]} left its folder although its disposal failed")
    expect_equal(len(app.all("duplicate-group")), 2, "the groups kept after a failed disposal")


def crafted_archive_marks_its_unsafe_entries(app: App) -> None:
    archive = app.root / "crafted.zip"
    with zipfile.ZipFile(archive, "w") as crafted:
        crafted.writestr("first.txt", b"written before the stop")
        crafted.writestr("../../escape.txt", b"must never leave the destination")
        crafted.writestr("/rooted.txt", b"a root")
        crafted.writestr("last.txt", b"after the stop")
    destination = app.root / "work" / "out"

    app.navigate("archives")
    app.click("archives-tab-create")
    app.click("archives-tab-extract")
    # Typed in two goes with the page's answer between them, as a slow typist's pause gives:
    # the answer for the first part (a file that does not exist) must not outlive the final text.
    cut = len(str(archive)) - 4
    type_into(app, "archives-path-field", str(archive)[:cut])
    app.wait_for_text("archives-error-message", str(archive)[:cut], timeout=30)
    type_into(app, "archives-path-field", str(archive)[cut:])
    press_enter(app, "archives-path-field")  # inspects at once, or joins the pause's inspection
    expect_final_answer(app, "archives-summary", "data-archive-path", str(archive))
    expect(not app.visible("archives-error-message"), "the failure for the first part stayed beside the inspection")
    expect(not app.visible("ipc-error-toast"), "typing an archive path raised a toast")

    rows = {row.attribute("data-path"): row for row in app.all("archives-entry")}
    expect_equal({path: row.attribute("data-refused") for path, row in rows.items()},
                 {"first.txt": "false", "../../escape.txt": "traversal", "/rooted.txt": "root-or-prefix",
                  "last.txt": "false"}, "the entries marked as refused")
    tag = rows["../../escape.txt"].find_all(testid("archives-entry-refused"))[0]
    expect_equal(tag.attribute("title"),
                 "Path traversal attempt '..' detected in archive entry '../../escape.txt'. Extraction aborted.",
                 "the refused entry's reason")
    expect_equal(rows["first.txt"].find_all(testid("archives-entry-refused")), [], "a tag on a safe entry")
    traversal = app.one("archives-traversal")
    expect_equal((traversal.text, traversal.attribute("data-refused")),
                 ("2 unsafe entry paths: extraction would stop at the first", "2"), "the traversal line")

    # The extraction stops at the first unsafe entry; the page says what may be left behind.
    clear_and_type(app, "archives-destination-clear", "archives-destination-field", str(destination))
    app.click("archives-extract")
    app.wait_for_text("archives-error-message", "Path traversal attempt '..' detected in archive entry")
    expect_equal(app.text("archives-error-partial"),
                 f"The destination {destination} may hold the entries written before the failure.",
                 "the line on what the stop left")
    expect_equal((destination / "first.txt").read_bytes(), b"written before the stop", "the entry before the stop")
    for escaped in (app.root / "escape.txt", app.root / "work" / "escape.txt", destination / "last.txt"):
        expect(not escaped.exists(), f"{escaped} was written")


def typing_a_path_raises_no_toast(app: App) -> None:
    sample = app.root / "sample file.bin"
    sample.write_bytes(bytes(range(256)) * 4)
    missing = app.root / "missing.zip"

    # Archives: the failure for the path as typed, inline only.
    app.navigate("archives")
    type_into(app, "archives-path-field", str(missing))
    app.wait_for_text("archives-error-message", str(missing), timeout=30)
    app.settled("the inspection of the typed path")
    expect(str(missing) in app.text("archives-error-message"), "the failure shown is not the typed path's")
    expect(not app.visible("archives-summary"), "an inspection is shown for a path that does not exist")
    expect(not app.visible("ipc-error-toast"), "typing an archive path raised a toast")

    # Backups: the figures shown belong to the repository as typed, however slowly it came.
    app.navigate("backups")
    repository = app.root / "repository"
    type_into(app, "backups-repository-field", str(repository)[:-3])
    app.settled("the load of the first part")
    type_into(app, "backups-repository-field", str(repository)[-3:])
    expect_final_answer(app, "backups-stats-for", "data-repository", str(repository))
    expect_equal(app.text("backups-stats-snapshots-value"), "0", "the typed repository's snapshots")
    expect(not app.visible("backups-stats-error"), "a failure for the first part stayed beside the figures")
    expect(not app.visible("ipc-error-toast"), "typing a repository path raised a toast")

    # File Inspector: a missing file is one message, inline; a quoted path is accepted; Enter runs.
    app.navigate("inspector")
    expect(not enabled(app, "inspector-verify"), "Verify is enabled without a path")
    type_into(app, "inspector-expected", "00")
    expect(not enabled(app, "inspector-verify"), "Verify is enabled with a checksum but no path")
    type_into(app, "inspector-path-field", f'"{missing}"')
    press_enter(app, "inspector-path-field")
    app.wait_for_text("inspector-error", str(missing))
    expect_equal(len(app.all("inspector-error")), 1, "inline errors")
    expect(not app.visible("ipc-error-toast"), "a missing file raised a toast")

    app.click("inspector-path-clear")
    type_into(app, "inspector-path-field", f"'{sample}'")
    press_enter(app, "inspector-path-field")
    digest = app.wait_for(lambda: app.visible("inspector-checksums") and app.text("inspector-digest-sha256"),
                          what="the digests of the quoted path")
    expect(not app.visible("inspector-error"), "the error stayed after a good inspection")
    set_text(app, "inspector-expected", digest)
    press_enter(app, "inspector-expected")
    app.wait_for(lambda: app.visible("inspector-verify-result")
                 and app.one("inspector-verify-result").attribute("data-match") == "true", what="the match")


def a_view_keeps_its_answer_while_away(app: App) -> None:
    project = app.root / "big project"
    project.mkdir()
    (project / "bulk.bin").write_bytes(os.urandom(48 * 1024 * 1024))  # keeps the vault busy for a while
    vault = app.root / "big project.qrvv"

    app.navigate("vaults")
    choose_in_dialog(app, "vaults-add-folder", str(project))
    wait_for_value(app, "vaults-destination-field", str(vault), "the proposed vault")
    type_into(app, "vaults-passphrase", "long wait")
    type_into(app, "vaults-confirm", "long wait")
    app.click("vaults-create")
    app.wait_for_text("vaults-create", "Deriving Key & Encrypting Vault...")

    # Away while the vault is made: the answer lands in the page's store, not in a dropped view.
    app.navigate("inspector")
    type_into(app, "inspector-path-field", str(vault))
    app.wait_for(lambda: any(event["action"] == "VAULT_CREATE"
                             for event in app.audit_events(5)),
                 what="the vault to be made", timeout=120)
    app.navigate("vaults")
    wait_for_result(app, "vaults-create-result", "Vault Created Successfully")
    expect_equal(app.text("vaults-create-result-files"), "1", "Files Encrypted")
    phrase = app.text("vaults-phrase-text")
    expect_equal(len(phrase.split(" ")), 12, "the words of the phrase shown on return")
    opened = app.qrv_call("inspect_vault", {"vaultPath": str(vault), "passphrase": phrase})
    expect_equal(opened["is_unlocked"], True, "the vault opened with the phrase shown on return")
    expect_equal([source.attribute("data-path") for source in app.all("vaults-source-row")], [str(project)],
                 "the sources kept")

    # The other view kept its field too; every view opens at its top.
    app.s.execute(f"document.querySelector('{testid('main-area')}').scrollTop = 100000;")
    expect(main_scroll(app) > 0, "the vault page cannot scroll; the flow cannot tell a reset")
    app.navigate("inspector")
    expect_equal(main_scroll(app), 0, "the inspector's scroll offset on opening")
    expect_equal(field_value(app, "inspector-path-field"), str(vault), "the inspector's kept path")
    app.navigate("vaults")
    expect_equal(main_scroll(app), 0, "the vault page's scroll offset on opening")
    expect_equal(app.text("vaults-phrase-text"), phrase, "the phrase after a second return")


def a_long_path_shows_its_end(app: App) -> None:
    """A path longer than its field shows its end, the file's name, once the field is left;
    the field keeps room for a path (300 px at least)."""
    long_path = "/".join([str(app.root)] + ["a folder with a long name"] * 6 + ["the file.bin"])
    app.navigate("inspector")
    type_into(app, "inspector-path-field", long_path)
    app.s.execute("document.querySelector(arguments[0]).blur();", testid("inspector-path-field"))
    app.settled("the page after the field was left")
    left, width, shown = app.s.execute(
        "const f = document.querySelector(arguments[0]); return [f.scrollLeft, f.scrollWidth, f.clientWidth];",
        testid("inspector-path-field"))
    expect(width > shown, f"the path fits its field ({width} px in {shown} px); the flow cannot tell")
    expect(shown >= 300, f"the path field is {shown} px wide")
    expect(left + shown >= width - 2, f"the field shows {left}..{left + shown} px of {width}: the end is hidden")


PAGE_FLOWS = [
    replace_prompt_guards_typed_and_proposed_outputs,
    disposal_leaves_a_file_changed_since_the_scan,
    all_failed_disposal_is_headed_as_a_failure,
    crafted_archive_marks_its_unsafe_entries,
    typing_a_path_raises_no_toast,
    a_view_keeps_its_answer_while_away,
    a_long_path_shows_its_end,
]

if __name__ == "__main__":
    sys.exit(main(PAGE_FLOWS))
