#!/usr/bin/env python3
"""End-to-end flows of the Documents view's CSV Deduplication and Office Converter tabs:

- a CSV made here (a header, a field with a quoted line break, quotes and commas inside fields,
  a row with more fields than the header) is inspected, deduplicated by a chosen key column and
  the output read back with Python's csv module; deduplicating again asks before replacing the
  output, an output that is the source is refused by the page, a whole-row key that would write
  the ragged row fails and is shown as a failure, a new inspection resets the key columns;
- a DOCX made here is converted to PDF (checked with pdfinfo and pdftotext); converting again
  asks before replacing, also for an output without an extension (the format is added to it),
  and an output that is the source is refused by the page.

Run like flows.py (from a build folder made with -DQRV_BUILD_GUI=ON -DQRV_BUILD_TESTS=ON):
  tests/shell/run_under_xvfb.sh python3 tests/e2e/table_office_flows.py \\
      --program build/corvane-e2e --qrv-call build/qrv-call
"""

from __future__ import annotations

import csv
import re
import sys
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from archive_flows import dismiss_toasts, field_value, type_into  # noqa: E402
from backup_flows import set_text  # noqa: E402
from document_flows import (  # noqa: E402
    answer_the_question,
    declining_the_replace_sends_nothing,
    newest_audit,
    page_texts,
    pdf_info,
)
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

CONVERSION_TIMEOUT = 180  # a first LibreOffice start builds its profile

HEADER = ["id", "Name", "Email", "Notes"]
# Row 3 repeats row 1's e-mail in another case, row 5 repeats row 2's and has two fields more
# than the header (so only a key that drops it lets the file be written).
CSV_TEXT = (
    "id,Name,Email,Notes\r\n"
    '1,Alice,alice@example.com,"first line\nsecond line"\r\n'
    '2, Bob ,bob@example.com,"say ""hi"", twice"\r\n'
    "\r\n"
    "3,alice,ALICE@EXAMPLE.COM,same person\r\n"
    "4,Carol,carol@example.com,plain\r\n"
    "5,Bobby,bob@example.com,extra,fields,here\r\n"
)

DOCX_PARTS = {
    "[Content_Types].xml":
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
        '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
        '<Default Extension="xml" ContentType="application/xml"/>'
        '<Override PartName="/word/document.xml" '
        'ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>'
        '</Types>',
    "_rels/.rels":
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="rId1" '
        'Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" '
        'Target="word/document.xml"/></Relationships>',
    "word/document.xml":
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
        '<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>'
        '<w:p><w:pPr><w:pStyle w:val="Heading1"/></w:pPr><w:r><w:t>Quarterly Summary</w:t></w:r></w:p>'
        '<w:p><w:r><w:t>Revenue grew in every region.</w:t></w:r></w:p>'
        '</w:body></w:document>',
}


def make_docx(path: Path) -> None:
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as package:
        for name, text in DOCX_PARTS.items():
            package.writestr(name, text)


def read_csv(path: Path) -> list[list[str]]:
    with open(path, encoding="utf-8", newline="") as file:
        return list(csv.reader(file))


def key_text(app: App) -> str:
    return app.text("documents-csv-facts-key")


def pressed_keys(app: App) -> list[str | None]:
    return [key.attribute("data-header") for key in app.all("documents-csv-key")
            if key.attribute("aria-pressed") == "true"]


def click_key(app: App, header: str) -> None:
    app.s.find_all(f'[data-testid="documents-csv-key"][data-header="{header}"]')[0].click()


def checked(app: App, name: str) -> bool:
    app.one(name)
    return bool(app.s.execute("return document.querySelector(arguments[0]).checked;", f'[data-testid="{name}"]'))


def dedupe_counts(app: App) -> list[str]:
    return [app.text(f"documents-csv-result-{name}") for name in ("input", "output", "removed")]


def wait_for_csv_answer(app: App, shown: str) -> None:
    """Waits for `shown` (the inspection or the result); a failure in the tab's error box ends the wait."""
    app.wait_for(lambda: app.visible(shown) or app.visible("documents-csv-error"), what=f"{shown} or the error",
                 timeout=30)
    if app.visible("documents-csv-error"):
        raise FlowFailure(f"the call failed instead: {app.text('documents-csv-error')}")


def csv_tab_inspects_and_deduplicates_by_a_key_column(app: App) -> None:
    source = app.root / "contacts.CSV"
    source.write_text(CSV_TEXT, encoding="utf-8", newline="")
    clean = app.root / "contacts_clean.csv"

    app.navigate("documents")
    expect_equal([app.text(f"documents-tab-{tab}") for tab in ("pdf", "csv", "office")],
                 ["PDF Suite", "CSV Deduplication", "Office Converter"], "the main tabs")
    app.click("documents-tab-csv")
    app.one("documents-csv-panel")
    expect(not app.visible("documents-pdf-tab-inspect"), "the PDF sub-tabs are shown on the CSV tab")
    expect(not enabled(app, "documents-csv-inspect"), "Inspect CSV is enabled with a blank path")
    expect(not app.visible("documents-csv-output"), "the output field is shown before an inspection")

    request = choose_in_dialog(app, "documents-csv-source-browse", str(app.root / "other.csv"))
    expect_equal((request["title"], [f["label"] for f in request["filters"]],
                  [f["extensions"] for f in request["filters"]]),
                 ("Select CSV Dataset", ["Tabular Files", "All Files"], [["csv", "tsv", "txt"], ["*"]]),
                 "the source dialog")
    # Typed key by key, the source proposes its output (at once when Inspect comes before the
    # pause in typing); the inspection keeps it.
    app.click("documents-csv-source-clear")
    type_into(app, "documents-csv-source-field", str(source))
    app.click("documents-csv-inspect")
    wait_for_csv_answer(app, "documents-csv-facts")
    expect_equal(field_value(app, "documents-csv-output-field"), str(clean), "the proposed output")
    expect_equal([app.text(f"documents-csv-facts-{name}") for name in ("rows", "columns", "key")],
                 ["5", "4", "Entire Row (All Cols)"], "the inspection's tiles")
    expect_equal([key.text for key in app.all("documents-csv-key")], HEADER, "the key buttons")

    # The preview: as wide as its widest row, the quoted line break inside one field.
    expect_equal([h.text for h in app.all("documents-csv-preview-header")], HEADER + ["—", "—"], "the table head")
    rows = app.all("documents-csv-preview-row")
    expect_equal([row.attribute("data-fields") for row in rows], ["4", "4", "4", "4", "6"], "fields per row")
    cells = app.s.execute(
        "return [...document.querySelectorAll('[data-testid=\"documents-csv-preview-row\"]')]"
        ".map((row) => [...row.querySelectorAll('[data-testid=\"documents-csv-preview-cell\"]')]"
        ".map((cell) => cell.textContent));")
    expect_equal(cells[0], ["1", "Alice", "alice@example.com", "first line\nsecond line"], "the first row")
    expect_equal(cells[1][1:], [" Bob ", "bob@example.com", 'say "hi", twice'], "the second row as read")
    expect_equal(cells[4], ["5", "Bobby", "bob@example.com", "extra", "fields", "here"], "the ragged row")

    # The whole row as the key writes the ragged row, which the back end refuses: a failure.
    app.click("documents-csv-deduplicate")
    app.wait_for(lambda: app.visible("documents-csv-error"), what="the whole-row deduplication to fail", timeout=30)
    expect(not app.visible("documents-csv-result"), "a failed deduplication shows a result")
    dismiss_toasts(app)
    if clean.exists():
        clean.unlink()

    # Keys in the order chosen; a second click takes one out again.
    click_key(app, "Name")
    click_key(app, "Email")
    app.wait_for_text("documents-csv-facts-key", "Name, Email")
    click_key(app, "Name")
    app.wait_for(lambda: key_text(app) == "Email", what="the key after taking Name out")
    expect_equal(pressed_keys(app), ["Email"], "the keys pressed")
    expect_equal((checked(app, "documents-csv-trim"), checked(app, "documents-csv-case")), (True, False),
                 "the check boxes at the start")

    # The whole-row failure stays on screen until the page has taken this click: wait for the call.
    click_and_wait_for_answer(app, "documents-csv-deduplicate", "deduplicate_csv")
    wait_for_csv_answer(app, "documents-csv-result")
    expect("Deduplication Complete!" in app.text("documents-csv-result"), "the result's heading")
    expect_equal(dedupe_counts(app), ["5", "3", "2"], "input, output and removed rows")
    expect_equal(app.text("documents-csv-result-saved"), f"Saved to: {clean}", "the saved line")
    expect_equal(read_csv(clean), [HEADER,
                                   ["1", "Alice", "alice@example.com", "first line\nsecond line"],
                                   ["2", "Bob", "bob@example.com", 'say "hi", twice'],
                                   ["4", "Carol", "carol@example.com", "plain"]], "the output file")
    expect(b"\r" not in clean.read_bytes().replace(b"first line\nsecond", b""), "the output has CR line ends")
    expect_equal(newest_audit(app), ("CSV_DEDUPLICATE", str(source)), "the deduplication's audit event")

    # Again onto the same file: Cancel sends nothing; Replace writes it, now case-sensitive.
    # The result belongs to the settings it ran with: it goes when they change.
    app.click("documents-csv-case")
    app.wait_for(lambda: not app.visible("documents-csv-result"), what="the result of the earlier settings to go")
    declining_the_replace_sends_nothing(app, "documents-csv-deduplicate", "deduplicate_csv", clean)
    calls = calls_settled(app, "deduplicate_csv")
    app.click("documents-csv-deduplicate")
    answer_the_question(app, f"Replace the existing file {clean}?", accept=True)
    app.wait_for(lambda: calls_settled(app, "deduplicate_csv") == calls + 1, what="the second deduplication",
                 timeout=30)
    wait_for_csv_answer(app, "documents-csv-result")
    expect_equal(dedupe_counts(app), ["5", "4", "1"], "the case-sensitive counts")
    expect_equal([row[0] for row in read_csv(clean)], ["id", "1", "2", "3", "4"], "the case-sensitive output")

    # An output that is the source (spelled another way) is refused by the page.
    set_text(app, "documents-csv-output-field", f"{app.root}/./contacts.CSV")
    app.click("documents-csv-deduplicate")
    app.wait_for_text("documents-csv-error", "The output file is the source CSV")
    expect(not app.visible("documents-csv-result"), "the last result stayed beside the new error")
    expect_equal(calls_settled(app, "deduplicate_csv"), calls + 1, "calls for an output that is the source")
    expect_equal(source.read_bytes(), CSV_TEXT.encode(), "the source after the refusal")

    # A new inspection resets the key; with the output cleared it proposes one of its own.
    app.click("documents-csv-output-clear")
    app.click("documents-csv-inspect")
    app.wait_for(lambda: not app.visible("documents-csv-error") and app.visible("documents-csv-facts"),
                 what="the new inspection", timeout=30)
    expect_equal((key_text(app), pressed_keys(app)), ("Entire Row (All Cols)", []), "the key after a new inspection")
    expect(not app.visible("documents-csv-result"), "the last result stayed after a new inspection")
    wait_for_value(app, "documents-csv-output-field", str(app.root / "contacts_deduplicated.csv"),
                   "the output an inspection proposes")

    # Another path takes the inspection away; a missing file shows the back end's text.
    missing = app.root / "missing.csv"
    set_text(app, "documents-csv-source-field", str(missing))
    expect(not app.visible("documents-csv-facts"), "the facts of another file stay shown for a new path")
    app.click("documents-csv-inspect")
    app.wait_for_text("documents-csv-error", "not found")
    expect_equal(app.text("documents-csv-error-message"), f"Resource not found: CSV file not found: {missing}",
                 "the missing file's error")
    dismiss_toasts(app)


def wait_for_conversion(app: App) -> str:
    app.wait_for(lambda: app.visible("documents-office-result") or app.visible("documents-office-error"),
                 what="the conversion's result or its error", timeout=CONVERSION_TIMEOUT)
    if app.visible("documents-office-error"):
        raise FlowFailure(f"the conversion failed instead: {app.text('documents-office-error')}")
    return app.text("documents-office-result-message")


def office_tab_converts_a_docx_to_pdf(app: App) -> None:
    source = app.root / "report.docx"
    make_docx(source)
    pdf = app.root / "report.pdf"
    adapters = app.qrv_call("detect_office_adapters")

    app.navigate("documents")
    app.click("documents-tab-office")
    app.one("documents-office-panel")
    badge = ("Built-In Native Engine + LibreOffice Suite Ready" if adapters["libreoffice_available"]
             else "Built-In Offline Engine Active (No External LibreOffice Required)")
    app.wait_for_text("documents-office-badge", badge)
    expect_equal(app.text("documents-office-badge"), badge, "the adapter badge")
    groups = app.s.execute(
        "return [...document.querySelectorAll('[data-testid=\"documents-office-format\"] optgroup')]"
        ".map((group) => [group.label, [...group.querySelectorAll('option')].map((o) => o.value)]);")
    expect_equal(groups, [["Word & Text Documents", ["docx", "doc", "rtf", "odt", "txt", "md", "html", "pdf", "epub"]],
                          ["Spreadsheet & Tabular Data", ["xlsx", "xls", "ods", "csv"]],
                          ["Presentations", ["pptx", "ppt", "odp"]]], "the format groups")
    expect_equal(field_value(app, "documents-office-format"), "docx", "the first format")
    expect(not app.visible("documents-office-engine"), "the engine line is shown without a source")

    # The output follows the source and the format, and is never the source itself.
    type_into(app, "documents-office-source-field", str(source))
    wait_for_value(app, "documents-office-output-field", str(app.root / "report_converted.docx"),
                   "the output proposed in the source's own format")
    choose_option(app, "documents-office-format", "pdf")
    wait_for_value(app, "documents-office-output-field", str(pdf), "the output for the format pdf")
    # The engine line names the engine that will run: LibreOffice only where it is found and can
    # export the target from the source's kind.
    native = "Built-In Native Offline Engine (No External LibreOffice Required)"
    suite = "LibreOffice Suite (the built-in engine takes over if LibreOffice fails)"
    found = adapters["libreoffice_available"]
    for name, target, by_suite in (("report.docx", "pdf", True), ("report.docx", "xlsx", False),
                                   ("Sheet.XLSX", "csv", True), ("sheet.csv", "docx", False),
                                   ("deck.pptx", "html", False), ("deck.pptx", "pdf", True),
                                   ("deck.odp", "txt", False), ("page.htm", "epub", False),
                                   ("page.htm", "pdf", True), ("paper.pdf", "docx", False),
                                   ("notes.md", "pdf", False), ("archive.tar", "pdf", False)):
        set_text(app, "documents-office-source-field", str(app.root / name))
        choose_option(app, "documents-office-format", target)
        route = f"{name.rsplit('.', 1)[1].upper()} → {target.upper()}"
        expected = f"Engine for {route}: {suite if by_suite and found else native}"
        app.wait_for(lambda: app.text("documents-office-engine") == expected, what=f"the engine line for {route}")
    set_text(app, "documents-office-source-field", "")
    set_text(app, "documents-office-output-field", "")
    choose_option(app, "documents-office-format", "docx")
    type_into(app, "documents-office-source-field", str(source))
    wait_for_value(app, "documents-office-output-field", str(app.root / "report_converted.docx"),
                   "the output proposed in the source's own format again")
    choose_option(app, "documents-office-format", "pdf")
    wait_for_value(app, "documents-office-output-field", str(pdf), "the output for the format pdf again")
    expect_equal(app.text("documents-office-engine"), f"Engine for DOCX → PDF: {suite if found else native}",
                 "the engine line")

    app.click("documents-office-convert")
    message = wait_for_conversion(app)
    expect(re.fullmatch(r"Converted via (LibreOffice|QRV Native Engine) to PDF \(\d+ bytes\) in \d+ ms", message)
           is not None, f"the message {message!r}")
    expect_equal(app.text("documents-office-result-output"), f"Output: {pdf}", "the output line")
    expect(app.text("documents-office-result-duration").endswith(" ms"), "the duration")
    info = pdf_info(pdf)
    expect(int(info.get("Pages", "0")) >= 1, f"pdfinfo of the output: {info}")
    text = " ".join(page_texts(pdf))
    expect("Quarterly Summary" in text and "Revenue grew in every region." in text, f"the PDF's text: {text!r}")
    expect_equal(newest_audit(app), ("OFFICE_CONVERT", str(source)), "the conversion's audit event")

    # Again: the page asks first, also when the output has no extension (the format is added).
    calls = calls_settled(app, "convert_office_doc")
    written = pdf.read_bytes()
    app.click("documents-office-convert")
    answer_the_question(app, f"Replace the existing file {pdf}?", accept=False)
    set_text(app, "documents-office-output-field", str(app.root / "report"))
    app.click("documents-office-convert")
    answer_the_question(app, f"Replace the existing file {pdf}?", accept=False)
    expect_equal((calls_settled(app, "convert_office_doc"), pdf.read_bytes()), (calls, written), "after Cancel")
    app.click("documents-office-convert")
    answer_the_question(app, f"Replace the existing file {pdf}?", accept=True)
    wait_for_value(app, "documents-office-output-field", str(app.root / "report"), "the output as typed")
    app.wait_for(lambda: calls_settled(app, "convert_office_doc") == calls + 1, what="the second conversion",
                 timeout=CONVERSION_TIMEOUT)
    wait_for_conversion(app)
    expect_equal(app.text("documents-office-result-output"), f"Output: {pdf}", "the output with the format added")

    # An output that is the source, typed or reached by adding the format, is refused by the page.
    # The result of the PDF conversion goes with the change of the format.
    choose_option(app, "documents-office-format", "docx")
    app.wait_for(lambda: not app.visible("documents-office-result"), what="the PDF conversion's result to go")
    for typed in (str(source), str(app.root / "report"), f"{app.root}//report.docx"):
        set_text(app, "documents-office-output-field", typed)
        app.click("documents-office-convert")
        app.wait_for_text("documents-office-error", "The output file is the source document")
        set_text(app, "documents-office-output-field", "")
    expect_equal(calls_settled(app, "convert_office_doc"), calls + 1, "calls for an output that is the source")
    expect(zipfile.is_zipfile(source), "the source after the refusals")

    # A missing source shows the back end's text as a failure.
    missing = app.root / "missing.docx"
    set_text(app, "documents-office-source-field", str(missing))
    set_text(app, "documents-office-output-field", str(app.root / "missing.pdf"))
    app.click("documents-office-convert")
    app.wait_for_text("documents-office-error", "not found", timeout=30)
    expect_equal(app.text("documents-office-error-message"),
                 f"Resource not found: Source document not found: {missing}", "the missing source's error")
    expect(not app.visible("documents-office-result"), "a failed conversion shows a result")
    dismiss_toasts(app)


TABLE_OFFICE_FLOWS = [
    csv_tab_inspects_and_deduplicates_by_a_key_column,
    office_tab_converts_a_docx_to_pdf,
]

if __name__ == "__main__":
    sys.exit(main(TABLE_OFFICE_FLOWS))
