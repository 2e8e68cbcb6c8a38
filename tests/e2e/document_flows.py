#!/usr/bin/env python3
"""End-to-end flows of the Documents view's PDF Suite, on a four-page PDF made here (each page
shows its number, and the document carries an author, a creator and dates):

- the document is inspected, its metadata scrubbed into a copy beside it, which the page then
  shows; scrubbing again asks before replacing that copy; a missing file shows its failure;
- it is split into two ranges and then into single pages (a split that would replace files
  asks first, and one that would write onto its source is refused by the page), the parts are
  merged back in the order chosen on the page, and pages are rotated; every output is checked
  with qpdf and poppler's tools.

Run like flows.py (from a build folder made with -DQRV_BUILD_GUI=ON -DQRV_BUILD_TESTS=ON):
  tests/shell/run_under_xvfb.sh python3 tests/e2e/document_flows.py \\
      --program build/corvane-e2e --qrv-call build/qrv-call
"""

from __future__ import annotations

import re
import shutil
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from archive_flows import clear_and_type, dismiss_toasts, field_value, type_into  # noqa: E402
from backup_flows import set_text  # noqa: E402
from e2e_support import (  # noqa: E402
    App,
    FlowFailure,
    calls_settled,
    click_and_wait_for_answer,
    expect,
    expect_equal,
    main,
)
from vault_flows import choose_in_dialog, choose_option, enabled, wait_for_value  # noqa: E402

PAGES = 4
INFO = {
    "Title": "Quarterly Report",
    "Author": "Dana Example",
    "Creator": "Report Writer 2.1",
    "Producer": "e2e fixture",
    "CreationDate": "D:20240101120000Z",
    "ModDate": "D:20240202130000Z",
}


def pdf_text(text: str) -> str:
    return "(" + text.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)") + ")"


def make_pdf(path: Path, pages: int = PAGES, info: dict[str, str] | None = None) -> None:
    """A small valid PDF 1.4: page n shows "Page n"; `info` becomes its information dictionary."""
    objects: list[bytes] = []
    kids = " ".join(f"{4 + 2 * index} 0 R" for index in range(pages))
    objects.append(b"<< /Type /Catalog /Pages 2 0 R >>")
    objects.append(f"<< /Type /Pages /Kids [{kids}] /Count {pages} /MediaBox [0 0 612 792] >>".encode())
    objects.append(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    for index in range(pages):
        content = f"BT /F1 36 Tf 72 700 Td (Page {index + 1}) Tj ET".encode()
        objects.append(f"<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 3 0 R >> >> "
                       f"/Contents {5 + 2 * index} 0 R >>".encode())
        objects.append(b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content))
    if info is not None:
        objects.append(("<< " + " ".join(f"/{key} {pdf_text(value)}" for key, value in info.items()) + " >>").encode())
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (number, body)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
    trailer = f"<< /Size {len(objects) + 1} /Root 1 0 R" + (f" /Info {len(objects)} 0 R" if info else "") + " >>"
    out += f"trailer\n{trailer}\nstartxref\n{xref}\n%%EOF\n".encode()
    path.write_bytes(bytes(out))


def run_tool(*argv: str) -> str:
    done = subprocess.run(list(argv), capture_output=True, text=True, timeout=60)
    if done.returncode not in (0, 3):  # qpdf: 3 means warnings only
        raise FlowFailure(f"{' '.join(argv)} failed ({done.returncode}): {done.stdout}{done.stderr}")
    return done.stdout


def pdf_info(path: Path) -> dict[str, str]:
    fields = {}
    for line in run_tool("pdfinfo", "-f", "1", "-l", "9999", str(path)).splitlines():
        key, _, value = line.partition(":")
        fields[key.strip()] = value.strip()
    return fields


def page_texts(path: Path) -> list[str]:
    """The text of each page, as poppler reads it."""
    pages = run_tool("pdftotext", "-layout", str(path), "-").split("\f")
    return [" ".join(page.split()) for page in pages if page.strip()]


def rotations(path: Path) -> list[int]:
    return [int(value) for value in re.findall(r"^Page +\d+ rot: +(\d+)$", run_tool("pdfinfo", "-f", "1", "-l", "9999",
                                                                                     str(path)), re.M)]


def check_pdf(path: Path) -> None:
    run_tool("qpdf", "--check", str(path))


def newest_audit(app: App) -> tuple[str, str]:
    event = app.audit_events(1)[0]
    return event["action"], event["resource_id"]


def wait_for_answer(app: App, result: str) -> str:
    """Waits for the panel's result; a failure shown in its error box ends the wait."""
    app.wait_for(lambda: app.visible(result) or app.visible("documents-error"), what=f"{result} or the error", timeout=30)
    if app.visible("documents-error"):
        raise FlowFailure(f"the call failed instead: {app.text('documents-error')}")
    return app.text(f"{result}-message")


def answer_the_question(app: App, question: str, accept: bool) -> None:
    app.wait_for_text("replace-prompt-text", question)
    expect_equal(app.text("replace-prompt-text"), question, "the question")
    app.click("replace-prompt-accept" if accept else "replace-prompt-cancel")
    app.wait_for(lambda: not app.visible("replace-prompt"), what="the question to go")


def declining_the_replace_sends_nothing(app: App, button: str, command: str, output: Path) -> None:
    """Clicks `button`, answers Cancel to replacing `output`: no call, the file as it was."""
    calls = calls_settled(app, command)
    before = output.read_bytes()
    app.click(button)
    answer_the_question(app, f"Replace the existing file {output}?", accept=False)
    expect_equal(calls_settled(app, command), calls, f"{command} calls after Cancel")
    expect_equal(output.read_bytes(), before, "the existing file after Cancel")


def pdf_suite_inspects_and_scrubs_a_document(app: App) -> None:
    report = app.root / "report.pdf"
    make_pdf(report, info=INFO)
    sanitized = app.root / "report_sanitized.pdf"

    app.navigate("documents")
    expect_equal([tab.text for tab in app.all("documents-tab-pdf")], ["PDF Suite"], "the main tab")
    expect_equal(app.one("documents-pdf-tab-inspect").attribute("aria-selected"), "true", "the first sub-tab")
    app.one("documents-inspect-panel")
    expect(not enabled(app, "documents-inspect"), "Inspect is enabled with a blank path")

    request = choose_in_dialog(app, "documents-inspect-source-browse", str(report))
    expect_equal((request["title"], [f["label"] for f in request["filters"]]),
                 ("Select PDF Document to Inspect", ["PDF Documents", "All Files"]), "the dialog's title and filters")
    app.click("documents-inspect")
    app.wait_for(lambda: app.visible("documents-facts"), what="the inspection", timeout=30)
    shown = {name: app.text(f"documents-facts-{name}") for name in
             ("pages", "version", "encrypted", "privacy", "title", "author", "creator", "producer", "created",
              "modified")}
    expect_equal(shown, {"pages": "4", "version": "PDF 1.4", "encrypted": "No", "privacy": "Contains Metadata",
                         "title": INFO["Title"], "author": INFO["Author"], "creator": INFO["Creator"],
                         "producer": INFO["Producer"], "created": INFO["CreationDate"],
                         "modified": INFO["ModDate"]}, "the inspection shown")

    # The scrub writes a copy beside the source and shows that copy's facts.
    app.click("documents-scrub")
    app.wait_for_text("documents-notice", "Metadata scrubbed successfully", timeout=30)
    expect_equal(app.text("documents-notice"), f"Metadata scrubbed successfully. Saved to: {sanitized}", "the notice")
    app.wait_for_text("documents-facts-privacy", "Scrubbed")
    expect_equal([app.text(f"documents-facts-{name}") for name in ("pages", "title", "author", "created")],
                 ["4", "<empty>", "<empty>", "<empty>"], "the scrubbed copy's facts")
    check_pdf(sanitized)
    info = pdf_info(sanitized)
    expect("Author" not in info and "Title" not in info and info["Pages"] == "4", f"pdfinfo of the copy: {info}")
    expect_equal(pdf_info(report)["Author"], INFO["Author"], "the source's author after the scrub")
    expect_equal(newest_audit(app), ("PDF_SCRUB_METADATA", str(report)), "the scrub's audit event")

    # Scrubbing again would replace the copy: Cancel sends nothing, Replace writes it again.
    sanitized.write_bytes(b"an edited copy")
    declining_the_replace_sends_nothing(app, "documents-scrub", "scrub_pdf_metadata", sanitized)
    scrubs = calls_settled(app, "scrub_pdf_metadata")
    app.click("documents-scrub")
    answer_the_question(app, f"Replace the existing file {sanitized}?", accept=True)
    app.wait_for(lambda: calls_settled(app, "scrub_pdf_metadata") == scrubs + 1, what="the second scrub", timeout=30)
    app.wait_for(lambda: sanitized.read_bytes().startswith(b"%PDF-"), what="the copy written again")
    check_pdf(sanitized)

    # A missing file shows the back end's text in the panel; another sub-tab clears it and the notice.
    missing = app.root / "missing.pdf"
    set_text(app, "documents-inspect-source-field", str(missing))
    expect(not app.visible("documents-facts"), "the facts of another file stay shown for a new path")
    app.click("documents-inspect")
    app.wait_for_text("documents-error", "Resource not found")
    expect_equal(app.text("documents-error-message"), f"Resource not found: PDF file not found: {missing}",
                 "the missing file's error")
    dismiss_toasts(app)
    app.click("documents-pdf-tab-split")
    expect(not app.visible("documents-error") and not app.visible("documents-notice"),
           "the error or the notice stayed after a sub-tab change")
    # The one source path is shared by the panels.
    expect_equal(field_value(app, "documents-split-source-field"), str(missing), "the split panel's source")
    app.click("documents-pdf-tab-rotate")
    expect_equal(field_value(app, "documents-rotate-source-field"), str(missing), "the rotate panel's source")

    # The outputs that follow the source: never the source itself, a folder or the root.
    root = app.root
    for typed, rotated, folder in (
        (f"{root}/Scan.PDF", f"{root}/Scan_rotated.pdf", str(root)),
        ("notes.pdf", "notes_rotated.pdf", ""),
        (f"{root}/scan", f"{root}/scan_rotated.pdf", str(root)),
        ("/top.pdf", "/top_rotated.pdf", ""),
        (f"{root}/", "", ""),
    ):
        set_text(app, "documents-rotate-source-field", typed)
        wait_for_value(app, "documents-rotate-output-field", rotated, f"the rotated file proposed for {typed}")
        expect_equal(split_folder(app), folder, f"the split folder proposed for {typed}")


def pdf_suite_splits_merges_back_and_rotates(app: App) -> None:
    report = app.root / "report.pdf"
    make_pdf(report, info=INFO)
    parts = app.root / "parts"

    app.navigate("documents")
    app.click("documents-pdf-tab-split")
    expect(not enabled(app, "documents-split"), "Split is enabled without a source")
    # Typed key by key, the source proposes its folder after the pause; an edited folder stays.
    type_into(app, "documents-split-source-field", str(report))
    wait_for_value(app, "documents-split-output-field", str(app.root), "the proposed output folder")
    clear_and_type(app, "documents-split-output-clear", "documents-split-output-field", str(parts))
    type_into(app, "documents-split-source-field", " ")
    app.settled("the pause after the edit of the source")
    expect_equal(field_value(app, "documents-split-output-field"), str(parts), "the edited folder")
    expect_equal((field_value(app, "documents-split-ranges"), field_value(app, "documents-split-prefix")),
                 ("all", "split"), "the ranges and the prefix at the start")

    set_text(app, "documents-split-ranges", "1-2, 4")
    app.click("documents-split")
    expect_equal(wait_for_answer(app, "documents-split-result"), "Successfully split into 2 file(s)", "the message")
    first, second = parts / "split_part_01_1_2.pdf", parts / "split_part_02_4.pdf"
    expect_equal([item.text for item in app.all("documents-split-result-file")], [str(first), str(second)],
                 "the files listed")
    expect(app.text("documents-split-result-duration").endswith(" ms"), "the duration")
    for path, texts in ((first, ["Page 1", "Page 2"]), (second, ["Page 4"])):
        check_pdf(path)
        expect_equal(page_texts(path), texts, f"the pages of {path.name}")
    expect_equal(newest_audit(app), ("PDF_SPLIT", str(report)), "the split's audit event")

    # Again into the same folder: both files would be replaced, and the page asks first.
    splits = calls_settled(app, "split_pdf")
    app.click("documents-split")
    answer_the_question(app, f"Replace 2 existing files in {parts}?", accept=False)
    expect_equal(calls_settled(app, "split_pdf"), splits, "split calls after Cancel")
    # Blank ranges split per page; a blank prefix leaves the source's stem to name the files.
    set_text(app, "documents-split-ranges", " ")
    set_text(app, "documents-split-prefix", "")
    # The first split's result stays on screen until the page has taken this click: wait for the call.
    click_and_wait_for_answer(app, "documents-split", "split_pdf")
    expect_equal(wait_for_answer(app, "documents-split-result"), "Successfully split into 4 file(s)", "per page")
    singles = [parts / f"report_page_{page:03d}.pdf" for page in range(1, PAGES + 1)]
    expect_equal([item.text for item in app.all("documents-split-result-file")], [str(p) for p in singles], "files")
    expect_equal([page_texts(path) for path in singles], [[f"Page {n}"] for n in range(1, PAGES + 1)], "one page each")

    # Merge the parts back: a path typed twice is listed once, and one entry cannot be merged.
    app.click("documents-pdf-tab-merge")
    app.one("documents-merge-empty")
    type_into(app, "documents-merge-add-field", f" {second} ")
    app.click("documents-merge-add-button")
    type_into(app, "documents-merge-add-field", str(second))
    app.click("documents-merge-add-button")
    expect_equal(field_value(app, "documents-merge-add-field"), str(second), "the field after adding a listed path")
    expect_equal([row.attribute("data-path") for row in app.all("documents-merge-row")], [str(second)], "the list")
    expect(not enabled(app, "documents-merge"), "Merge is enabled with one entry")
    app.click("documents-merge-add-clear")
    wait_for_value(app, "documents-merge-output-field", str(parts / "split_part_02_4_merged.pdf"), "the output")

    request = choose_in_dialog(app, "documents-merge-browse", [str(first), str(second), str(singles[2])])
    expect_equal((request["title"], [f["label"] for f in request["filters"]]),
                 ("Select Multiple PDF Documents", ["PDF Documents", "All Files"]), "the dialog's title and filters")
    rows = lambda: [row.attribute("data-path") for row in app.all("documents-merge-row")]  # noqa: E731
    app.wait_for(lambda: rows() == [str(second), str(first), str(singles[2])], what="the chosen files appended")
    expect_equal([row.text for row in app.all("documents-merge-row")][0], f"1. {second}", "the first row's text")
    app.all("documents-merge-remove")[2].click()
    app.all("documents-merge-up")[1].click()
    app.wait_for(lambda: rows() == [str(first), str(second)], what="the order after a move and a removal")
    expect(not enabled(app, "documents-merge-up") and not enabled_at(app, "documents-merge-down", 1),
           "the first row moves up or the last row moves down")

    # An output that is one of the sources is refused by the page.
    merges = calls_settled(app, "merge_pdfs")
    set_text(app, "documents-merge-output-field", str(first))
    app.click("documents-merge")
    app.wait_for_text("documents-error", "one of the PDFs to merge")
    expect_equal(calls_settled(app, "merge_pdfs"), merges, "merge calls for an output that is a source")

    merged = app.root / "merged.pdf"
    set_text(app, "documents-merge-output-field", str(merged))
    # The refusal stays on screen until the page has taken this click: wait for the call.
    click_and_wait_for_answer(app, "documents-merge", "merge_pdfs")
    expect_equal(wait_for_answer(app, "documents-merge-result"), "Successfully merged 2 PDFs", "the merge message")
    check_pdf(merged)
    expect_equal(page_texts(merged), ["Page 1", "Page 2", "Page 4"], "the merged pages in order")
    expect_equal(pdf_info(merged)["PDF version"], "1.5", "the merged header version")
    expect_equal(newest_audit(app), ("PDF_MERGE", str(merged)), "the merge's audit event")

    # Rotate: the shared source is there, with its proposed output.
    app.click("documents-pdf-tab-rotate")
    expect_equal(field_value(app, "documents-rotate-source-field").strip(), str(report), "the rotate source")
    rotated = app.root / "report_rotated.pdf"
    wait_for_value(app, "documents-rotate-output-field", str(rotated), "the proposed rotated file")
    choose_option(app, "documents-rotate-degrees", "270")
    type_into(app, "documents-rotate-pages", "1, x, 3")
    app.click("documents-rotate")
    expect_equal(wait_for_answer(app, "documents-rotate-result"), "Rotated 2 of 4 page(s) by 270 degrees", "rotation")
    check_pdf(rotated)
    expect_equal(rotations(rotated), [270, 0, 270, 0], "the rotated file's pages")
    expect_equal(newest_audit(app), ("PDF_ROTATE", str(report)), "the rotation's audit event")

    # The same output again asks. Pieces of the pages text are read from their leading digits.
    for text, turned, pages in (("2-4", 1, [0, 270, 0, 0]), ("x", 4, [270] * 4)):
        set_text(app, "documents-rotate-pages", text)
        app.click("documents-rotate")
        answer_the_question(app, f"Replace the existing file {rotated}?", accept=True)
        app.wait_for_text("documents-rotate-result-message", f"Rotated {turned} of 4 page(s) by 270 degrees", timeout=30)
        expect_equal(rotations(rotated), pages, f"the pages turned for {text!r}")
    rotated_calls = calls_settled(app, "rotate_pdf")
    set_text(app, "documents-rotate-output-field", f"{app.root}//./report.pdf")
    app.click("documents-rotate")
    app.wait_for_text("documents-error", "The output file is the source PDF")
    expect_equal(calls_settled(app, "rotate_pdf"), rotated_calls, "rotate calls for an output that is the source")
    expect_equal(pdf_info(report)["Pages"], "4", "the source after the refusal")

    # A split that would write onto its own source is refused by the page, and nothing is sent.
    doc = app.root / "split_1.pdf"
    shutil.copy(report, doc)
    app.click("documents-pdf-tab-split")
    set_text(app, "documents-split-source-field", str(doc))
    set_text(app, "documents-split-output-field", str(app.root))
    set_text(app, "documents-split-prefix", "split")
    set_text(app, "documents-split-ranges", "1")
    splits = calls_settled(app, "split_pdf")
    app.click("documents-split")
    app.wait_for_text("documents-error", "which is the source PDF")
    expect_equal(app.text("documents-error-message"),
                 f"The split would write {doc}, which is the source PDF: change the prefix or the output folder.",
                 "the refusal")
    expect_equal(calls_settled(app, "split_pdf"), splits, "split calls onto the source")
    expect_equal(pdf_info(doc)["Pages"], "4", "the source after the refusal")


def split_folder(app: App) -> str:
    """The split panel's output folder, seen from the rotate panel (and back)."""
    app.click("documents-pdf-tab-split")
    value = field_value(app, "documents-split-output-field")
    app.click("documents-pdf-tab-rotate")
    return value


def enabled_at(app: App, name: str, index: int) -> bool:
    element = app.all(name)[index]
    return bool(app.s.command("GET", f"/element/{element.id}/enabled"))


DOCUMENT_FLOWS = [
    pdf_suite_inspects_and_scrubs_a_document,
    pdf_suite_splits_merges_back_and_rotates,
]

if __name__ == "__main__":
    sys.exit(main(DOCUMENT_FLOWS))
