#!/usr/bin/env python3
"""End-to-end flows of the Archives view: a ZIP made here is inspected and extracted through the
page and the files are checked on disk (an extraction that would replace files asks first); a
folder typed into the Create tab is packed into a ZIP that unzip must accept.

Run like flows.py (from a build folder made with -DQRV_BUILD_GUI=ON -DQRV_BUILD_TESTS=ON):
  tests/shell/run_under_xvfb.sh python3 tests/e2e/archive_flows.py \\
      --program build/corvane-e2e --qrv-call build/qrv-call
"""

from __future__ import annotations

import re
import subprocess
import sys
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from e2e_support import App, calls_settled, expect, expect_equal, expect_final_answer, main, testid  # noqa: E402

# Three files of 4,096 bytes together, so the page's size reads "4 KB".
ZIP_FILES = {
    "docs/readme.txt": b"read me first\n" * 70 + b"end\n" * 5,  # 1,000 bytes
    "docs/sub/notes.txt": b"twenty-four bytes here.\n",
    "data.bin": bytes(range(256)) * 12,  # 3,072 bytes
}
ZIP_NAMES = ["docs/", "docs/readme.txt", "docs/sub/notes.txt", "data.bin"]


def make_zip(path: Path) -> None:
    with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        archive.writestr(zipfile.ZipInfo("docs/"), b"")
        for name in ZIP_NAMES[1:]:
            archive.writestr(name, ZIP_FILES[name])


def type_into(app: App, name: str, text: str) -> None:
    """Types the text key by key, as a user does: the page sees one change per character."""
    app.type_keys(name, text)


def field_value(app: App, name: str) -> str:
    app.one(name)
    return app.s.execute("return document.querySelector(arguments[0]).value;", testid(name))


def clear_and_type(app: App, button: str, name: str, text: str) -> None:
    """Empties the field with its clear button, then types `text`: keys sent before the page
    has re-rendered the emptied field would land after its old value."""
    app.click(button)
    app.wait_for(lambda: field_value(app, name) == "", what=f"{testid(name)} emptied by {testid(button)}")
    type_into(app, name, text)


def dismiss_toasts(app: App) -> None:
    while app.visible("ipc-error-toast-dismiss"):
        app.all("ipc-error-toast-dismiss")[0].click()


def expect_result_line(text: str, lead: str, items: int, size: str, path: Path) -> None:
    pattern = rf"{re.escape(lead)} {items} items \({re.escape(size)}\) in \d+ ms to {re.escape(str(path))}\."
    expect(re.fullmatch(pattern, text) is not None, f"the result line {text!r}")


def choose_format(app: App, value: str) -> None:
    app.choose("archives-format", value)


def inspect_and_extract_a_zip(app: App) -> None:
    archive = app.root / "bundle.zip"
    make_zip(archive)
    destination = app.root / "out" / "nested"

    app.navigate("archives")
    # Quoted as a file manager's "copy as path" gives it; the field inspects once the typing pauses,
    # and the inspection shown is the whole path's.
    typed = f"'{archive}'"
    type_into(app, "archives-path-field", typed)
    expect_final_answer(app, "archives-summary", "data-archive-path", str(archive))
    expect(not app.visible("archives-error"), "the typed path left an error on the page")
    expect(not app.visible("ipc-error-toast"), "typing the path raised a toast")
    expect_equal(field_value(app, "archives-destination-field"), str(app.root / "bundle_extracted"),
                 "the proposed destination")
    expect_equal(app.text("archives-traversal"), "All paths validated against traversal", "the traversal line")

    expect_equal(app.text("archives-summary-format-value"), "zip", "the container format")
    expect_equal(app.text("archives-summary-format-line"), "4 entries", "the entry count")
    expect_equal(app.text("archives-summary-uncompressed-value"), "4 KB", "the uncompressed size")
    expect_equal(app.text("archives-contents-title"), "Archive Contents (4 items)", "the contents heading")
    rows = app.all("archives-entry")
    expect_equal([row.attribute("data-path") for row in rows], ZIP_NAMES, "the entry rows")
    expect_equal([row.attribute("data-directory") for row in rows], ["true", "false", "false", "false"],
                 "the folder flags of the rows")
    crc = zipfile.ZipFile(archive).getinfo("data.bin").CRC
    data_row = rows[3]
    expect_equal(data_row.find_all(testid("archives-entry-crc"))[0].text, f"CRC: {crc:08x}", "the CRC of data.bin")
    expect_equal(data_row.find_all(testid("archives-entry-size"))[0].text, "3 KB", "the size of data.bin")
    expect_equal(rows[0].find_all(testid("archives-entry-crc")), [], "a CRC shown for the folder entry")

    # A destination chosen in the folder dialog, not there yet.
    app.script_dialogs(str(destination))
    app.click("archives-destination-browse")
    app.wait_for(lambda: field_value(app, "archives-destination-field") == str(destination),
                 what="the chosen destination")
    expect_equal(app.dialog_requests()[-1]["title"], "Select Extraction Destination Directory", "the dialog's title")
    app.click("archives-extract")
    result = app.wait_for_text("archives-extract-result", "Extraction complete!")
    expect_result_line(result, "Extraction complete! Unpacked", 4, "4 KB", destination)
    for name, content in ZIP_FILES.items():
        expect_equal((destination / name).read_bytes(), content, f"the extracted {name}")
    newest = app.audit_events(1)[0]
    expect_equal((newest["action"], newest["resource_id"]), ("ARCHIVE_EXTRACT", str(archive)),
                 "the newest audit event (the page sends the cleaned path)")

    # "Overwrite Existing" starts unticked: a changed file is left alone until it is ticked, and the
    # page says how many entries it skipped.
    changed = destination / "data.bin"
    changed.write_bytes(b"changed")
    app.click("archives-extract")
    app.wait_for_text("archives-extract-result", "Unpacked 1 items (0 Bytes)")
    expect_equal(app.text("archives-extract-skipped"),
                 "Skipped 3 entries: existing files were kept (Overwrite Existing is off).", "the skipped line")
    skipped_rows = app.all("archives-skipped-entry")
    expect_equal([(row.attribute("data-path"), row.attribute("data-reason")) for row in skipped_rows],
                 [(name, "already exists (overwrite is off)") for name in ZIP_NAMES[1:]], "the skipped entries named")
    expect_equal(changed.read_bytes(), b"changed", "the existing file without overwrite")

    # With overwrite the page counts the three files already there and asks; Cancel sends nothing.
    app.click("archives-overwrite")
    extractions = calls_settled(app, "extract_archive")
    app.click("archives-extract")
    expect_equal(app.text("replace-prompt-text"), f"Replace 3 existing files in {destination}?", "the question")
    app.click("replace-prompt-cancel")
    app.wait_for(lambda: not app.visible("replace-prompt"), what="the question to go")
    expect_equal(calls_settled(app, "extract_archive"), extractions, "extractions after Cancel")
    expect_equal(changed.read_bytes(), b"changed", "the existing file after Cancel")
    app.click("archives-extract")
    app.click("replace-prompt-accept")
    app.wait_for_text("archives-extract-result", "Unpacked 4 items (4 KB)")
    expect(not app.visible("archives-extract-skipped"), "a skipped line after an extraction that skipped nothing")
    expect_equal(changed.read_bytes(), ZIP_FILES["data.bin"], "the existing file with overwrite")


def create_a_zip_from_a_typed_folder(app: App) -> None:
    project = app.root / "project"
    (project / "sub").mkdir(parents=True)
    (project / "a.txt").write_bytes(b"a" * 1024)
    (project / "sub" / "b.txt").write_bytes(b"b" * 512)

    app.navigate("archives")
    app.click("archives-tab-create")
    expect_equal(app.text("archives-add"), "Browse / Add Item", "the add button with an empty field")

    # The proposed output follows the separator the item uses: "\" for a Windows-style path ...
    type_into(app, "archives-item-field", "C:\\Work\\report")
    expect_equal(app.text("archives-add"), "Add Item", "the add button with a typed path")
    app.click("archives-add")
    expect_equal(field_value(app, "archives-output-field"), "C:\\Work\\archive.zip", "the output for a Windows path")
    app.click("archives-item-remove")
    app.click("archives-output-clear")

    # ... and "/" here.
    type_into(app, "archives-item-field", f"  {project}  ")
    app.click("archives-add")
    expect_equal([row.attribute("data-path") for row in app.all("archives-item-row")], [str(project)], "the items")
    expect_equal(field_value(app, "archives-item-field"), "", "the item field after adding")
    output = app.root / "archive.zip"
    expect_equal(field_value(app, "archives-output-field"), str(output), "the proposed output")
    choose_format(app, "tar.gz")
    expect_equal(field_value(app, "archives-output-field"), str(app.root / "archive.tar.gz"), "the output as tar.gz")
    choose_format(app, "zip")
    expect_equal(field_value(app, "archives-output-field"), str(output), "the output as zip again")
    expect_equal(app.text("archives-level-label"), "Level 6", "the compression level")

    app.click("archives-create")
    result = app.wait_for_text("archives-create-result", "Archive created successfully!")
    expect_result_line(result, "Archive created successfully! Packed", 2, "1.5 KB", output)
    tested = subprocess.run(["unzip", "-t", str(output)], capture_output=True, text=True, timeout=60)
    expect(tested.returncode == 0 and "No errors detected" in tested.stdout,
           f"unzip -t: {tested.stdout}{tested.stderr}")
    with zipfile.ZipFile(output) as archive:
        expect_equal(archive.namelist(), ["project/", "project/a.txt", "project/sub/", "project/sub/b.txt"],
                     "the archive's entries")
        expect_equal(archive.read("project/sub/b.txt"), b"b" * 512, "the packed b.txt")
        expect_equal(archive.getinfo("project/a.txt").compress_type, zipfile.ZIP_DEFLATED, "the method at level 6")
    newest = app.audit_events(1)[0]
    expect_equal((newest["action"], newest["resource_id"]), ("ARCHIVE_CREATE", str(output)), "the newest audit event")


ARCHIVE_FLOWS = [
    inspect_and_extract_a_zip,
    create_a_zip_from_a_typed_folder,
]

if __name__ == "__main__":
    sys.exit(main(ARCHIVE_FLOWS))
