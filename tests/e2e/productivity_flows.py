#!/usr/bin/env python3
"""End-to-end flows of the Productivity & AI view, on files made here:

- bulk rename: three files (two chosen in the dialog, one typed) previewed with a prefix and
  numbering, committed (the files carry their new names on disk, the manifest id is the audit
  event's resource) and undone (the old names are back); a rule that gives two files one name
  shows its collision and leaves the commit disabled;
- folder sync: a dry-run plan of a source against a target with a changed, a missing and an
  obsolete file; executing in mirror mode asks first (Cancel sends nothing and changes nothing),
  then copies, overwrites and deletes as planned;
- e-mail: a saved message's headers, snippet and attachment; a binary file gives the reader's
  error text;
- document analysis: with the consent unticked nothing is sent; after opting in, a PDF is
  classified, the report says it is machine-made, and the analysis is in the audit ledger.

Run like flows.py (from a build folder made with -DQRV_BUILD_GUI=ON -DQRV_BUILD_TESTS=ON):
  tests/shell/run_under_xvfb.sh python3 tests/e2e/productivity_flows.py \\
      --program build/corvane-e2e --qrv-call build/qrv-call
"""

from __future__ import annotations

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from archive_flows import dismiss_toasts, type_into  # noqa: E402
from backup_flows import is_disabled, set_text  # noqa: E402
from document_flows import answer_the_question, pdf_text  # noqa: E402
from e2e_support import App, calls_settled, expect, expect_equal, main  # noqa: E402
from vault_flows import choose_option  # noqa: E402

ENTER = "\ue007"  # the WebDriver key code of Enter

WORK_TIMEOUT = 30


def texts(app: App, name: str) -> list[str]:
    return [element.text for element in app.all(name)]


def bulk_rename_previews_commits_and_undoes(app: App) -> None:
    folder = app.root / "scans"
    folder.mkdir()
    names = ["draft-a.txt", "draft-b.txt", "draft-c.TXT"]
    for name in names:
        (folder / name).write_text(f"content of {name}\n")

    app.navigate("productivity")
    expect_equal(app.one("productivity-tab-renamer").attribute("aria-selected"), "true", "the first tab")
    expect(is_disabled(app, "productivity-rename-preview-button"), "the preview is enabled without targets")

    app.script_dialogs([str(folder / names[0]), str(folder / names[1])])
    app.click("productivity-rename-add-files")
    app.wait_for(lambda: len(app.all("productivity-rename-target")) == 2, what="the two chosen files")
    expect_equal(app.dialog_requests()[-1]["title"], "Select Files for Bulk Renaming", "the dialog's title")
    type_into(app, "productivity-rename-path-field", f"  {folder / names[2]}  ")
    app.click("productivity-rename-add")
    # Enter in the path box adds too; a path listed already is not listed twice.
    type_into(app, "productivity-rename-path-field", str(folder / names[0]) + ENTER)
    app.wait_for(lambda: len(app.all("productivity-rename-target")) == 3, what="three targets")
    expect_equal([element.attribute("data-path") for element in app.all("productivity-rename-target")],
                 [str(folder / name) for name in names], "the targets in order")

    type_into(app, "productivity-rule-prefix", "ARCHIVE_")
    type_into(app, "productivity-rule-search", "draft-")
    type_into(app, "productivity-rule-replace", "scan-")
    app.click("productivity-rule-numbering")
    set_text(app, "productivity-rule-start", "")  # left empty: sent as 1
    app.click("productivity-rule-lowercase")
    app.click("productivity-rename-preview-button")
    app.wait_for_text("productivity-rename-preview-heading", "Preview: 3 Items (Zero Collisions)",
                      timeout=WORK_TIMEOUT)
    proposed = ["ARCHIVE_scan-a_001.txt", "ARCHIVE_scan-b_002.txt", "ARCHIVE_scan-c_003.txt"]
    expect_equal(texts(app, "productivity-rename-proposed"), proposed, "the proposed names")
    expect_equal(texts(app, "productivity-rename-original"), names, "the original names")
    expect_equal(texts(app, "productivity-rename-state"), ["OK"] * 3, "the collision column")

    # A preview holds for its rule: another rule takes it away until it is made again.
    type_into(app, "productivity-rule-suffix", "_x")
    app.wait_for(lambda: not app.visible("productivity-rename-commit"), what="the preview of the old rule to go")
    set_text(app, "productivity-rule-suffix", "")
    app.wait_for(lambda: app.visible("productivity-rename-commit"), what="the preview of this rule again")

    # A preview holds for its files: a file gone since is found at the commit, nothing is renamed,
    # and the new preview is shown.
    gone = folder / names[1]
    kept = gone.read_text()
    gone.unlink()
    app.click("productivity-rename-commit")
    app.wait_for_text("productivity-rename-error", "The files changed since this preview was made", timeout=WORK_TIMEOUT)
    expect_equal(sorted(path.name for path in folder.iterdir()), sorted([names[0], names[2]]),
                 "the folder after a commit of a stale preview")
    expect_equal(texts(app, "productivity-rename-original"), [names[0], names[2]], "the new preview's files")
    expect(not any(event["action"] == "BULK_RENAME_EXECUTE" for event in app.audit_events(5)),
           "a stale preview was executed")
    gone.write_text(kept)
    app.click("productivity-rename-preview-button")
    app.wait_for_text("productivity-rename-preview-heading", "Preview: 3 Items (Zero Collisions)",
                      timeout=WORK_TIMEOUT)

    app.click("productivity-rename-commit")
    app.wait_for(lambda: app.visible("productivity-rename-done"), what="the rename's result", timeout=WORK_TIMEOUT)
    expect_equal(sorted(path.name for path in folder.iterdir()), proposed, "the folder after the rename")
    event = app.audit_events(1)[0]
    expect_equal(event["action"], "BULK_RENAME_EXECUTE", "the audit action")
    expect_equal(app.text("productivity-rename-done-title"), f"Rename Completed: Manifest ID {event['resource_id']}",
                 "the rename's heading")
    expect_equal(app.text("productivity-rename-done-count"), "3 files renamed atomically. Undo manifest recorded.",
                 "the rename's count")
    expect(not app.all("productivity-rename-target"), "the targets are still listed after the rename")
    expect(not app.visible("productivity-rename-preview"), "the preview is still shown after the rename")

    # The manifest outlives a visit to another view.
    app.navigate("dashboard")
    app.navigate("productivity")
    app.click("productivity-rename-undo")
    app.wait_for_text("productivity-rename-undone-title", "Successfully reversed 3 renamed items to original paths.",
                      timeout=WORK_TIMEOUT)
    expect_equal(sorted(path.name for path in folder.iterdir()), sorted(names), "the folder after the undo")
    expect(not app.visible("productivity-rename-undo"), "Undo is still offered after the undo")

    # Two files that end in one name: the second collides, and nothing can be committed.
    twins = ["memo.TXT", "memo.Txt"]
    for name in twins:
        (folder / name).write_text(name)
        type_into(app, "productivity-rename-path-field", str(folder / name) + ENTER)
    for field in ("prefix", "search", "replace"):
        set_text(app, f"productivity-rule-{field}", "")
    app.click("productivity-rule-numbering")  # off again; lower-case extensions stay on
    app.click("productivity-rename-preview-button")
    app.wait_for_text("productivity-rename-preview-heading", "Preview: 2 Items (1 Collisions Detected)",
                      timeout=WORK_TIMEOUT)
    expect_equal(texts(app, "productivity-rename-proposed"), ["memo.txt", "memo.txt"], "the twins' names")
    expect_equal(texts(app, "productivity-rename-state"), ["OK", "Collision"], "the collision column")
    expect(is_disabled(app, "productivity-rename-commit"), "the commit is enabled with a collision")
    # A change of the list discards the preview.
    app.all("productivity-rename-remove")[1].click()
    app.wait_for(lambda: not app.visible("productivity-rename-preview"), what="the preview to go")
    expect_equal(sorted(path.name for path in folder.iterdir()), sorted(names + twins), "the folder after the refusal")


def rename_undo_that_stops_says_what_came_back(app: App) -> None:
    folder = app.root / "letters"
    folder.mkdir()
    names = ["one.txt", "two.txt", "three.txt"]
    for name in names:
        (folder / name).write_text(name)
    app.navigate("productivity")
    expect_equal(app.text("productivity-rename-folder-note"),
                 "A folder added here is renamed itself; the files inside it keep their names.", "the folder note")
    for name in names:
        type_into(app, "productivity-rename-path-field", str(folder / name) + ENTER)
    app.wait_for(lambda: len(app.all("productivity-rename-target")) == 3, what="three targets")
    type_into(app, "productivity-rule-prefix", "old_")
    app.click("productivity-rename-preview-button")
    app.wait_for_text("productivity-rename-preview-heading", "Preview: 3 Items (Zero Collisions)", timeout=WORK_TIMEOUT)
    app.click("productivity-rename-commit")
    app.wait_for(lambda: app.visible("productivity-rename-done"), what="the rename's result", timeout=WORK_TIMEOUT)

    # A new file takes one original name: that one cannot come back, the others do.
    blocker = folder / names[0]
    blocker.write_text("a new file under the old name")
    app.click("productivity-rename-undo")
    app.wait_for(lambda: app.visible("productivity-rename-partial"), what="the partial undo", timeout=WORK_TIMEOUT)
    back = sum((folder / name).exists() for name in names[1:])
    expect(back < 3, "the flow cannot tell a partial undo")
    expect_equal(app.text("productivity-rename-partial-title"),
                 f"The undo stopped part-way: {back} of 3 files renamed back, {3 - back} not.", "what came back")
    expect_equal(app.text("productivity-rename-partial-stopped"),
                 f"Not renamed back: {folder / 'old_one.txt'} → {blocker}", "the one that did not")
    expect_equal(blocker.read_text(), "a new file under the old name", "the file under the old name")
    expect(app.visible("productivity-rename-error"), "the failure itself is not shown")
    expect(app.visible("productivity-rename-undo"), "the undo cannot be tried again")


def folder_sync_plans_asks_and_mirrors(app: App) -> None:
    source = app.root / "source"
    target = app.root / "target"
    (source / "sub").mkdir(parents=True)
    target.mkdir()
    (source / "same.txt").write_bytes(b"unchanged\n")
    (target / "same.txt").write_bytes(b"unchanged\n")
    (source / "sub" / "new.txt").write_bytes(b"n" * 2048)
    (source / "changed.txt").write_bytes(b"the new version\n")
    (target / "changed.txt").write_bytes(b"old\n")
    (target / "obsolete.txt").write_bytes(b"obsolete\n")

    app.navigate("productivity")
    app.click("productivity-tab-sync")
    expect(is_disabled(app, "productivity-sync-plan-button"), "the plan is enabled without folders")
    set_text(app, "productivity-sync-source-field", str(source))
    type_into(app, "productivity-sync-target-field", str(target) + ENTER)  # Enter plans
    app.wait_for(lambda: app.visible("productivity-sync-plan"), what="the dry-run plan", timeout=WORK_TIMEOUT)
    # The identical file is skipped whether its times differ or not (the bytes are compared).
    expect_equal([app.text(f"productivity-sync-count-{key}") for key in ("copy", "overwrite", "delete", "skip")],
                 ["Copy: 1", "Overwrite: 1", "Delete: 1", "Skip Identical: 1"], "the plan's counts")
    rows = {row.find_all("span")[0].text: row.attribute("data-action") for row in app.all("productivity-sync-row")}
    expect_equal(rows["sub/new.txt"], "CopySourceToTarget", "the new file's action")
    expect_equal(rows["changed.txt"], "OverwriteTarget", "the changed file's action")
    shown = {row.find_all("span")[0].text: row.find_all("span")[1].text for row in app.all("productivity-sync-row")}
    expect_equal((shown["sub/new.txt"], shown["changed.txt"]), ("Copy", "Overwrite"), "the actions in the view's words")
    expect_equal(rows["obsolete.txt"], "DeleteFromTarget", "the obsolete file's action")
    new_row = next(row for row in app.all("productivity-sync-row") if row.find_all("span")[0].text == "sub/new.txt")
    expect_equal([span.text for span in new_row.find_all("span")[2:]], ["2.0 KB", "—"], "the new file's sizes")

    question = f"Replace 1 existing file and delete 1 file in {target}?"
    calls = calls_settled(app, "execute_folder_sync")
    app.click("productivity-sync-execute")
    answer_the_question(app, question, accept=False)
    expect_equal(calls_settled(app, "execute_folder_sync"), calls, "sync calls after Cancel")
    expect_equal((target / "changed.txt").read_bytes(), b"old\n", "the target file after Cancel")
    expect((target / "obsolete.txt").exists(), "the obsolete file went after Cancel")

    app.click("productivity-sync-execute")
    answer_the_question(app, question, accept=True)
    app.wait_for(lambda: app.visible("productivity-sync-result"), what="the sync's result", timeout=WORK_TIMEOUT)
    expect_equal(app.text("productivity-sync-result-title"),
                 "Synchronization Completed: Sync executed (mirror): 1 copied, 1 updated, 1 deleted",
                 "the sync's heading")
    expect_equal(app.text("productivity-sync-result-counts"), "Copied: 1 · Overwritten: 1 · Deleted: 1",
                 "the sync's counts")
    expect(app.text("productivity-sync-result-transfer").startswith("Transferred: 0.00 MB in "),
           "the sync's transfer line")
    expect(not app.visible("productivity-sync-plan"), "the executed plan is still shown")
    expect_equal((target / "changed.txt").read_bytes(), b"the new version\n", "the overwritten file")
    expect_equal((target / "sub" / "new.txt").read_bytes(), b"n" * 2048, "the copied file")
    expect(not (target / "obsolete.txt").exists(), "the obsolete file is still in the mirror")
    expect_equal(app.audit_events(1)[0]["action"], "FOLDER_SYNC_EXECUTE", "the audit action")

    # Update mode never deletes, so only a replacement is asked about; a plan of new files only
    # asks nothing.
    (target / "extra.txt").write_bytes(b"kept\n")
    choose_option(app, "productivity-sync-mode", "update")
    app.click("productivity-sync-plan-button")
    app.wait_for(lambda: app.visible("productivity-sync-plan"), what="the second plan", timeout=WORK_TIMEOUT)
    app.click("productivity-sync-execute")
    app.wait_for(lambda: app.visible("productivity-sync-result"), what="the update's result", timeout=WORK_TIMEOUT)
    expect_equal(app.text("productivity-sync-result-title"),
                 "Synchronization Completed: Sync executed (update): 0 copied, 0 updated, 0 deleted",
                 "the update's heading")
    expect((target / "extra.txt").exists(), "update mode deleted a target-only file")

    # A plan belongs to its folders: choosing another target discards it.
    app.click("productivity-sync-plan-button")
    app.wait_for(lambda: app.visible("productivity-sync-plan"), what="the third plan", timeout=WORK_TIMEOUT)
    set_text(app, "productivity-sync-target-field", str(app.root / "elsewhere"))
    app.wait_for(lambda: not app.visible("productivity-sync-plan"), what="the plan to go with its target")
    expect(not app.visible("productivity-sync-execute"), "Execute is offered without a plan")


def email_inspection_shows_headers_and_refuses_binary(app: App) -> None:
    message = app.root / "mail" / "minutes.eml"
    message.parent.mkdir()
    message.write_bytes(b"From: Ann Example <ann@example.org>\r\nTo: bo@example.org, cy@example.org\r\n"
                        b"Subject: Board minutes\r\nDate: Mon, 2 Sep 2024 10:00:00 +0000\r\n"
                        b"Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
                        b"Content-Type: text/plain\r\n\r\nMinutes attached.\r\n--b\r\n"
                        b"Content-Type: application/pdf\r\n"
                        b"Content-Disposition: attachment; filename=\"minutes.pdf\"\r\n--b--\r\n")
    photo = app.root / "mail" / "photo.jpg"
    photo.write_bytes(b"\xff\xd8\xff\xe0\x00\x10JFIF\x00" + bytes(range(256)))

    app.navigate("productivity")
    app.click("productivity-tab-email")
    expect(is_disabled(app, "productivity-email-inspect"), "Inspect is enabled with a blank path")
    type_into(app, "productivity-email-path-field", str(message) + ENTER)
    app.wait_for(lambda: app.visible("productivity-email-result"), what="the inspection", timeout=WORK_TIMEOUT)
    # Five header fields were read (Content-Type among them); the card shows four: it says so.
    expect_equal(app.text("productivity-email-headers"), "Header Analysis (4 of 5 RFC-822 Headers Shown)",
                 "the header heading")
    expect_equal(app.text("productivity-email-date"), "Mon, 2 Sep 2024 10:00:00 +0000", "the date")
    expect_equal(app.text("productivity-email-from"), "Ann Example <ann@example.org>", "the sender")
    expect_equal(app.text("productivity-email-subject"), "Board minutes", "the subject")
    expect_equal(app.text("productivity-email-to"), "bo@example.org, cy@example.org", "the recipients")
    expect_equal(app.text("productivity-email-cc"), "—", "the copies")
    expect("Minutes attached." in app.text("productivity-email-snippet"), "the snippet")
    expect_equal([[span.text for span in row.find_all("span")] for row in app.all("productivity-email-attachment")],
                 [["minutes.pdf", "application/pdf", "(size unknown)"]], "the attachments (sizes are not measured)")

    set_text(app, "productivity-email-path-field", str(photo))
    app.click("productivity-email-inspect")
    app.wait_for(lambda: app.visible("productivity-email-error"), what="the binary file's refusal",
                 timeout=WORK_TIMEOUT)
    expect_equal(app.text("productivity-email-error-message"), "I/O error: stream did not contain valid UTF-8",
                 "the refusal")
    expect(not app.visible("productivity-email-result"), "a failed inspection still shows the earlier result")
    dismiss_toasts(app)


def document_analysis_needs_consent_and_says_it_is_machine_made(app: App) -> None:
    contract = app.root / "docs" / "service contract.pdf"
    contract.parent.mkdir()
    content = f"BT /F1 18 Tf 72 700 Td {pdf_text('This Agreement binds both parties to every clause')} Tj ET".encode()
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
               b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
               b"/Contents 5 0 R >>",
               b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content)]
    body = b"%PDF-1.4\n"
    offsets = []
    for index, item in enumerate(objects):
        offsets.append(len(body))
        body += b"%d 0 obj\n%s\nendobj\n" % (index + 1, item)
    xref = len(body)
    body += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    body += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
    body += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    contract.write_bytes(body)

    app.navigate("productivity")
    app.click("productivity-tab-ai")
    expect_equal(app.one("productivity-ai-opt-in").attribute("checked") is not None, True, "the consent at first")
    app.click("productivity-ai-opt-in")
    set_text(app, "productivity-ai-path-field", f' "{contract}" ')
    calls = calls_settled(app, "analyze_document_intelligence")
    app.click("productivity-ai-analyze")
    app.wait_for_text("productivity-ai-error-message",
                      "Explicit operator opt-in consent is required before running AI document analysis.")
    expect_equal(calls_settled(app, "analyze_document_intelligence"), calls, "analysis calls without consent")
    app.click("productivity-ai-error-dismiss")
    app.wait_for(lambda: not app.visible("productivity-ai-error"), what="the dismissed error to go")

    app.click("productivity-ai-opt-in")
    app.click("productivity-ai-analyze")
    app.wait_for(lambda: app.visible("productivity-ai-report"), what="the report", timeout=WORK_TIMEOUT)
    expect_equal(app.text("productivity-ai-category"), "Legal Contract / Agreement (89% Confidence)", "the category")
    expect_equal(app.text("productivity-ai-review"), "Human Review Recommended", "the review notice")
    expect_equal(app.text("productivity-ai-machine-made"), "Machine-generated report", "the machine-made notice")
    expect_equal(app.text("productivity-ai-type"), "PDF", "the file type")
    expect_equal(app.text("productivity-ai-words"), "8 words", "the word count")
    # The figure is the rule's, whatever number of keywords matched: the note says how many did;
    # a one-page document was read whole, so no note limits the word count.
    expect_equal(app.text("productivity-ai-confidence-note"),
                 "The confidence is the fixed figure of the first keyword rule that matched: 3 keywords of that rule "
                 "matched.", "the confidence's note")
    expect(not app.visible("productivity-ai-words-note"), "no note on a document read whole")
    expect(app.text("productivity-ai-recommendation").startswith("Format is PDF: "), "the recommendation")
    expect_equal(texts(app, "productivity-ai-topic"), ["#agreement", "#binds", "#parties", "#every", "#clause"],
                 "the key topics")
    expect(app.text("productivity-ai-summary").startswith(
        "Classified as 'Legal Contract / Agreement' (8 words analyzed)."), "the summary")
    event = app.audit_events(1)[0]
    expect_equal((event["action"], event["resource_id"]), ("DOCUMENT_INTELLIGENCE_ANALYZE", str(contract)),
                 "the audit event (the page sends the cleaned path)")


PRODUCTIVITY_FLOWS = [
    bulk_rename_previews_commits_and_undoes,
    rename_undo_that_stops_says_what_came_back,
    folder_sync_plans_asks_and_mirrors,
    email_inspection_shows_headers_and_refuses_binary,
    document_analysis_needs_consent_and_says_it_is_machine_made,
]

if __name__ == "__main__":
    sys.exit(main(PRODUCTIVITY_FLOWS))
