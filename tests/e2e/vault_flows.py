#!/usr/bin/env python3
"""End-to-end flows of the Crypto Vaults view: a folder is packed into a vault with a recovery
phrase, which the page keeps with the vault's result; the vault is inspected and unlocked through
the page with the passphrase and with the phrase (unlocking over files already there asks first),
and the files are compared on disk. A file is encrypted and
decrypted back through the page. Both flows use passphrases with a trailing blank, which must
reach the back end exactly as typed on every tab.

Run like flows.py (from a build folder made with -DQRV_BUILD_GUI=ON -DQRV_BUILD_TESTS=ON):
  tests/shell/run_under_xvfb.sh python3 tests/e2e/vault_flows.py \\
      --program build/corvane-e2e --qrv-call build/qrv-call
"""

from __future__ import annotations

import json
import os
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from backup_flows import set_text  # noqa: E402
from e2e_support import App, FlowFailure, click_and_wait_for_answer, expect, expect_equal, main, testid  # noqa: E402

PASSPHRASE = "correct horse "  # the trailing blank is part of the key
AUTH_FAILED = ("Authentication or cryptographic verification failed: Authentication tag verification failed: "
               "corrupted ciphertext, tampered data, or incorrect passphrase.")

PROJECT_FILES = {
    "a.txt": b"alpha\n" * 200,  # 1,200 bytes
    "sub/b.bin": bytes(range(256)) * 8,  # 2,048 bytes
}


def type_into(app: App, name: str, text: str) -> None:
    """Types the text key by key at the end of the field, as a user does."""
    app.type_keys(name, text)


def field_value(app: App, name: str) -> str:
    app.one(name)
    return app.s.execute("return document.querySelector(arguments[0]).value;", testid(name))


def enabled(app: App, name: str) -> bool:
    return bool(app.s.command("GET", f"/element/{app.one(name).id}/enabled"))


def dismiss_toasts(app: App) -> None:
    while app.visible("ipc-error-toast-dismiss"):
        app.all("ipc-error-toast-dismiss")[0].click()


def choose_option(app: App, select: str, value: str) -> None:
    app.choose(select, value)


def dialogs_answered(app: App) -> int:
    """How many dialog calls the page has had answered (its call log)."""
    return app.s.execute("return (window.__QRV_IPC_LOG__ || []).filter((e) => e.cmd.startsWith('select_')).length;")


def choose_in_dialog(app: App, button: str, answer: object) -> dict:
    """Clicks a browse button whose dialog answers `answer`, waits until the page has the answer;
    returns the dialog's request."""
    before = dialogs_answered(app)
    app.script_dialogs(answer)
    app.click(button)
    app.wait_for(lambda: dialogs_answered(app) > before, what=f"the dialog of {button} to answer")
    return app.dialog_requests()[-1]


def wait_for_value(app: App, name: str, expected: str, what: str) -> None:
    try:
        app.wait_for(lambda: field_value(app, name) == expected, what=what)
    except FlowFailure:
        expect_equal(field_value(app, name), expected, what)


def wait_for_result(app: App, panel: str, title: str) -> None:
    """Waits for the tab's result panel; a failure shown in the tab's error panel ends the wait."""
    error = panel.replace("-result", "-error")
    app.wait_for(lambda: app.visible(panel) or app.visible(error), what=f"{testid(panel)} or its error", timeout=30)
    if app.visible(error):
        raise FlowFailure(f"the call failed instead: {app.text(error)}")
    expect(title in app.text(panel), f"{testid(panel)} shows {app.text(panel)!r}")


def tree(folder: Path) -> dict[str, bytes]:
    return {path.relative_to(folder).as_posix(): path.read_bytes()
            for path in sorted(folder.rglob("*")) if path.is_file()}


def file_size(size: int) -> str:
    """The page's size text for sizes below 1 MiB."""
    if size < 1024:
        return f"{size} Bytes"
    return f"{float(f'{size / 1024:.2f}'):g} KB"


def newest_audit(app: App) -> dict:
    return app.audit_events(1)[0]


def unlock_and_compare(app: App, secret_typed: str, destination: Path, expected: dict[str, bytes]) -> None:
    click_and_wait_for_answer(app, "vaults-unlock", "unlock_vault")
    wait_for_result(app, "vaults-unlock-result", "Extraction Completed")
    expect_equal(app.text("vaults-unlock-result-files"), f"{len(expected)} files", "the extracted file count")
    expect_equal(tree(destination), expected, f"the files unlocked into {destination}")
    event = newest_audit(app)
    expect_equal(event["action"], "VAULT_UNLOCK", "the newest audit action")
    expect(secret_typed.strip() not in event["payload_json"], "the secret is in the audit details")


def vault_created_with_a_phrase_unlocks_both_ways(app: App) -> None:
    project = app.root / "project"
    for name, content in PROJECT_FILES.items():
        (project / name).parent.mkdir(parents=True, exist_ok=True)
        (project / name).write_bytes(content)
    expected = {f"project/{name}": content for name, content in PROJECT_FILES.items()}
    vault = app.root / "project.qrvv"

    app.navigate("vaults")
    app.one("vaults-sources-empty")
    expect(not enabled(app, "vaults-create"), "the create button is enabled with nothing to pack")
    expect_equal(app.one("vaults-recovery").attribute("checked"), "true", "the recovery box at the start")

    # The same folder from the dialog twice and typed once is listed once; the first proposes the vault.
    request = choose_in_dialog(app, "vaults-add-folder", str(project))
    expect_equal(request["title"], "Select Directory to Add to Vault", "the folder dialog's title")
    choose_in_dialog(app, "vaults-add-folder", str(project))
    app.wait_for(lambda: app.visible("vaults-source-row"), what="the folder in the list")
    type_into(app, "vaults-source-field", f"  {project} ")
    app.click("vaults-add-path")
    expect_equal(field_value(app, "vaults-source-field"), "", "the source field after Add Path")
    expect_equal([row.attribute("data-path") for row in app.all("vaults-source-row")], [str(project)], "the sources")
    wait_for_value(app, "vaults-destination-field", str(vault), "the proposed vault")

    # The create button waits for matching passphrases; the alert shows only while both differ.
    type_into(app, "vaults-passphrase", PASSPHRASE)
    type_into(app, "vaults-confirm", PASSPHRASE.rstrip())
    app.one("vaults-mismatch")
    expect(not enabled(app, "vaults-create"), "the create button is enabled with differing passphrases")
    type_into(app, "vaults-confirm", " ")
    app.wait_for(lambda: not app.visible("vaults-mismatch"), what="the mismatch alert to go")
    expect(enabled(app, "vaults-create"), "the create button is disabled with everything given")

    app.click("vaults-create")
    wait_for_result(app, "vaults-create-result", "Vault Created Successfully")
    expect_equal(app.text("vaults-create-result-files"), "2", "Files Encrypted")
    expect_equal(app.text("vaults-create-result-plaintext"), "3.17 KB", "Plaintext Size")
    expect_equal(app.text("vaults-create-result-size"), file_size(vault.stat().st_size), "Vault Size")
    expect(app.text("vaults-create-result-duration").endswith("s"), "the duration in seconds")
    phrase = app.text("vaults-phrase-text")
    expect_equal(len(phrase.split(" ")), 12, f"the words of the phrase {phrase!r}")
    event = newest_audit(app)
    expect_equal((event["action"], event["resource_id"]), ("VAULT_CREATE", str(vault)), "the create audit event")
    expect_equal(json.loads(event["payload_json"])["bip39_recovery_phrase"], None, "the phrase in the audit details")

    # Copy puts exactly the phrase on the clipboard (the clipboard service is stood in for here),
    # and the button tells so for a while.
    app.s.execute("window.__copied = [];"
                  "Object.defineProperty(navigator, 'clipboard', {configurable: true, value: {"
                  "  writeText: async (text) => { window.__copied.push(text); }}});")
    shown = app.watch_texts(testid("vaults-phrase-copy"))
    app.click("vaults-phrase-copy")
    app.wait_for(lambda: any("Copied!" in text for text in shown()), what="the copy button to read Copied!")
    expect_equal(app.s.execute("return window.__copied;"), [phrase], "the text put on the clipboard")
    app.wait_for(lambda: app.text("vaults-phrase-copy") == "Copy", what="the copy button to read Copy again")

    # The result, phrase included, is still there after the view was left: it is never asked for again.
    app.navigate("archives")
    app.navigate("vaults")
    expect_equal(app.text("vaults-phrase-text"), phrase, "the recovery phrase after returning")
    app.one("vaults-create-result")

    # Unlock tab: choosing the vault proposes the folder; the header is read without a secret.
    app.click("vaults-tab-unlock")
    app.one("vaults-parameters-hint")
    request = choose_in_dialog(app, "vaults-vault-browse", str(vault))
    expect_equal((request["title"], [f["label"] for f in request["filters"]]),
                 ("Select Encrypted Vault Container", ["QRV Encrypted Vaults (.qrvv)", "All Files"]),
                 "the vault dialog's title and filters")
    unlocked = app.root / "project_unlocked"
    wait_for_value(app, "vaults-unlock-destination-field", str(unlocked), "the proposed folder")

    # Without its trailing blank the passphrase is a different key.
    type_into(app, "vaults-secret", PASSPHRASE.rstrip())
    app.click("vaults-preview")
    app.wait_for_text("vaults-unlock-error", "Authentication", timeout=30)
    expect_equal(app.text("vaults-unlock-error-message"), AUTH_FAILED, "the preview's error")
    app.one("vaults-parameters-hint")
    dismiss_toasts(app)

    type_into(app, "vaults-secret", " ")
    app.click("vaults-inspect")
    # The right secret is typed, but Inspect Header does not send it.
    app.wait_for(lambda: app.visible("vaults-parameters-lock"), what="the header's parameters", timeout=30)
    expect_equal(app.text("vaults-parameters-lock"), "Locked", "Lock Status after Inspect Header")
    expect(not app.visible("vaults-unlock-error"), "the error stays after a new inspection")
    expect_equal(app.text("vaults-parameters-version"), "v1", "Container Version")
    expect_equal(app.text("vaults-parameters-cipher"), "aes-256-gcm", "Cipher Algorithm")
    expect_equal(app.text("vaults-parameters-memory"), "64 MB", "Argon2 Memory")
    salt = vault.read_bytes()[23:39].hex()
    expect_equal(app.text("vaults-parameters-salt"), salt, "Salt Hex")
    expect(not app.visible("vaults-manifest"), "a header inspection listed files")

    app.click("vaults-preview")
    app.wait_for_text("vaults-parameters-lock", "Unlocked & Verified", timeout=30)
    expect_equal(app.text("vaults-manifest-title"), "Encrypted Manifest (2 files)", "the manifest's title")
    expect_equal(app.text("vaults-manifest-total"), "3.17 KB", "the manifest's total")
    entries = {row.attribute("data-path"): int(row.attribute("data-size") or -1)
               for row in app.all("vaults-manifest-entry")}
    expect_equal(entries, {name: len(content) for name, content in expected.items()}, "the manifest's entries")

    expect_equal(app.one("vaults-secret").attribute("type"), "password", "the secret field's type")
    app.click("vaults-secret-toggle")
    expect_equal(app.one("vaults-secret").attribute("type"), "text", "the secret field after Show")
    expect_equal(field_value(app, "vaults-secret"), PASSPHRASE, "the secret as typed")
    unlock_and_compare(app, PASSPHRASE, unlocked, expected)

    # Back on the page, the tab holds its fields and result. Unlocking into the same folder again
    # would replace both files: the page asks, and Cancel sends nothing.
    app.navigate("archives")
    app.navigate("vaults")
    app.one("vaults-unlock-result")
    expect_equal(field_value(app, "vaults-unlock-destination-field"), str(unlocked), "the kept folder")
    (unlocked / "project/a.txt").write_bytes(b"edited since")
    unlocks = app.s.execute("return (window.__QRV_IPC_LOG__ || []).filter((e) => e.cmd === 'unlock_vault').length;")
    app.click("vaults-unlock")
    app.wait_for_text("replace-prompt-text", f"Replace 2 existing files in {unlocked}?")
    app.click("replace-prompt-cancel")
    app.wait_for(lambda: not app.visible("replace-prompt"), what="the question to go")
    expect_equal(app.s.execute("return (window.__QRV_IPC_LOG__ || []).filter((e) => e.cmd === 'unlock_vault').length;"),
                 unlocks, "unlock calls after Cancel")
    expect_equal((unlocked / "project/a.txt").read_bytes(), b"edited since", "the edited file after Cancel")

    # The phrase (with stray blanks, as pasted) instead of the passphrase, into a typed folder.
    by_phrase = app.root / "by phrase"
    app.click("vaults-unlock-destination-clear")
    type_into(app, "vaults-unlock-destination-field", str(by_phrase))
    choose_in_dialog(app, "vaults-vault-browse", str(vault))
    wait_for_value(app, "vaults-vault-field", str(vault), "the chosen vault")
    expect_equal(field_value(app, "vaults-unlock-destination-field"), str(by_phrase), "a typed folder was replaced")
    pasted = "  " + "  ".join(phrase.split(" ")) + " "
    set_text(app, "vaults-secret", pasted)
    unlock_and_compare(app, phrase, by_phrase, expected)
    ledger = json.dumps(app.qrv_call("get_audit_events", {"limit": 100}))
    expect(phrase not in ledger and PASSPHRASE.strip() not in ledger, "a secret is in the audit ledger")


def vault_view_encrypts_a_file_and_decrypts_it_back(app: App) -> None:
    secret = app.root / "secret.pdf"
    content = os.urandom(5000)
    secret.write_bytes(content)
    encrypted = app.root / "secret.pdf.enc"
    restored = app.root / "restored" / "secret.pdf"
    passphrase = "pass word "

    app.navigate("vaults")
    app.click("vaults-mode-file")
    app.one("vaults-encrypt-tab")
    choose_in_dialog(app, "vaults-encrypt-source-browse", str(secret))
    wait_for_value(app, "vaults-encrypt-output-field", str(encrypted), "the proposed encrypted file")
    choose_option(app, "vaults-encrypt-cipher", "xchacha20-poly1305")
    expect(not enabled(app, "vaults-encrypt"), "the encrypt button is enabled without a passphrase")
    type_into(app, "vaults-encrypt-passphrase", passphrase)
    app.click("vaults-encrypt")
    wait_for_result(app, "vaults-encrypt-result", "File Encrypted Successfully")
    expect_equal(app.text("vaults-encrypt-result-input"), "4.88 KB", "Original Size")
    expect_equal(app.text("vaults-encrypt-result-output"), "4.97 KB", "Encrypted Size")
    expect(app.text("vaults-encrypt-result-duration").endswith(" ms"), "the processing time in ms")
    sealed = encrypted.read_bytes()
    expect_equal((sealed[:13], sealed[13], len(sealed)), (b"QRV_FILE_ENC\x01", 2, len(content) + 90),
                 "the encrypted file's magic, cipher id and length")

    # The key came from the passphrase with its blank: the back end refuses it without.
    try:
        app.qrv_call("decrypt_file", {"options": {
            "source_path": str(encrypted), "output_path": str(app.root / "probe"), "passphrase": passphrase.rstrip()}})
        raise AssertionError("the passphrase without its trailing blank opened the file")
    except FlowFailure as failure:
        expect("Authentication" in str(failure), f"the probe failed otherwise: {failure}")

    # Decrypt tab: a typed output stays when the source is chosen later; its folder is created.
    app.click("vaults-tab-decrypt")
    type_into(app, "vaults-decrypt-output-field", str(restored))
    request = choose_in_dialog(app, "vaults-decrypt-source-browse", str(encrypted))
    expect_equal((request["title"], [f["label"] for f in request["filters"]]),
                 ("Select Encrypted File to Decrypt", ["QRV Encrypted Files (.enc)", "All Files"]),
                 "the decrypt dialog's title and filters")
    wait_for_value(app, "vaults-decrypt-source-field", str(encrypted), "the chosen encrypted file")
    expect_equal(field_value(app, "vaults-decrypt-output-field"), str(restored), "a typed output was replaced")

    type_into(app, "vaults-decrypt-passphrase", passphrase.rstrip())
    app.click("vaults-decrypt")
    app.wait_for_text("vaults-decrypt-error", "Authentication", timeout=30)
    expect_equal(app.text("vaults-decrypt-error-message"), AUTH_FAILED, "the wrong passphrase's error")
    expect(not restored.exists(), "a failed decryption wrote its output")
    dismiss_toasts(app)

    type_into(app, "vaults-decrypt-passphrase", " ")
    click_and_wait_for_answer(app, "vaults-decrypt", "decrypt_file")
    wait_for_result(app, "vaults-decrypt-result", "File Decrypted & Authenticated")
    expect(not app.visible("vaults-decrypt-error"), "the error stays after a success")
    expect_equal(app.text("vaults-decrypt-result-output"), "4.88 KB", "Decrypted Size")
    expect_equal(restored.read_bytes(), content, "the decrypted bytes")
    event = newest_audit(app)
    expect_equal((event["action"], event["resource_id"]), ("FILE_DECRYPT", str(encrypted)), "the decrypt audit event")

    # The encrypt tab kept its fields and result while the other tab was shown.
    app.click("vaults-tab-encrypt")
    app.one("vaults-encrypt-result")
    expect_equal(field_value(app, "vaults-encrypt-cipher"), "xchacha20-poly1305", "the kept cipher")


VAULT_FLOWS = [
    vault_created_with_a_phrase_unlocks_both_ways,
    vault_view_encrypts_a_file_and_decrypts_it_back,
]

if __name__ == "__main__":
    sys.exit(main(VAULT_FLOWS))
