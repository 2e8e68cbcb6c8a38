#!/usr/bin/env python3
"""End-to-end flows of the Recovery view, on a disk image made here without root: an MBR
(sfdisk) with one FAT partition (mkfs.vfat --offset) into which a PNG (ImageMagick) and a small
PDF are copied and then deleted again (mcopy/mdel), so only their unallocated bytes remain.

- the storage lists: the tab and the counts show what the back end lists, and a device's
  "Partitions" and "Health & TRIM" buttons start their commands at once;
- the image is carved (the table against qrv-call's carve, every candidate selected), the PNG
  alone is chosen and extracted (its bytes are the planted file's, the audit ledger has the
  extraction), extracting it again into the same folder replaces nothing, and the image's
  partition table is read (the page against qrv-call's answer);
- a carve that finds nothing says so and leaves nothing to extract; one that finds thousands
  renders only the rows on screen, and its selection toggles;
- the image is acquired (both digests against sha256sum and b3sum), the carving source then
  holds the new image, acquiring again asks before replacing it (Cancel sends nothing), an
  interrupted acquisition continues from its checkpoint without a question, and a blank path
  is refused by the page;
- a mobile backup folder and an encrypted ADB archive are inspected.

Run like flows.py (from a build folder made with -DQRV_BUILD_GUI=ON -DQRV_BUILD_TESTS=ON):
  tests/shell/run_under_xvfb.sh python3 tests/e2e/recovery_flows.py \\
      --program build/corvane-e2e --qrv-call build/qrv-call
"""

from __future__ import annotations

import hashlib
import json
import shutil
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from backup_flows import is_disabled, newest_audit, set_text  # noqa: E402
from document_flows import answer_the_question, declining_the_replace_sends_nothing  # noqa: E402
from media_flows import wait_for_card  # noqa: E402
from e2e_support import (  # noqa: E402
    App,
    FlowFailure,
    WebDriverError,
    calls_settled,
    click_and_wait_for_answer,
    expect,
    expect_equal,
    main,
    testid,
)
from vault_flows import field_value  # noqa: E402

TOOL_TIMEOUT = 60
SECTOR = 512
IMAGE_BYTES = 16 << 20
FAT_START_SECTOR = 2048
FAT_SECTORS = 20480


def run_tool(*argv: str, stdin: str | None = None) -> str:
    program = shutil.which(argv[0], path="/usr/sbin:/sbin:/usr/bin:/bin") or argv[0]
    done = subprocess.run([program, *argv[1:]], input=stdin, capture_output=True, text=True, timeout=TOOL_TIMEOUT)
    if done.returncode != 0:
        raise FlowFailure(f"{' '.join(argv)} failed ({done.returncode}): {done.stdout}{done.stderr}")
    return done.stdout


def tiny_pdf(text: str) -> bytes:
    """A one-page PDF that ends at its end-of-file marker (no line break after it), so the carved
    copy, which ends at the marker, is the whole file."""
    stream = f"BT /F1 18 Tf 20 60 Td ({text}) Tj ET"
    objects = [
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 120] /Resources << /Font << /F1 5 0 R >> >> "
        "/Contents 4 0 R >>",
        f"<< /Length {len(stream)} >>\nstream\n{stream}\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ]
    pdf = "%PDF-1.4\n"
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(pdf))
        pdf += f"{number} 0 obj\n{body}\nendobj\n"
    xref = len(pdf)
    pdf += f"xref\n0 {len(objects) + 1}\n0000000000 65535 f \n"
    pdf += "".join(f"{offset:010d} 00000 n \n" for offset in offsets)
    pdf += f"trailer\n<< /Size {len(objects) + 1} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF"
    return pdf.encode()


@dataclass
class DiskFixture:
    image: Path
    png: bytes
    pdf: bytes
    png_offset: int
    pdf_offset: int


def make_disk_image(folder: Path) -> DiskFixture:
    """A 16 MiB image: an MBR with one FAT partition (sector 2048 on, 10 MiB) that held a PNG and
    a PDF, both deleted again without mounting."""
    folder.mkdir(parents=True, exist_ok=True)
    png_path, pdf_path = folder / "chart.png", folder / "report.pdf"
    run_tool("convert", "-size", "200x150", "gradient:red-blue", str(png_path))
    pdf_path.write_bytes(tiny_pdf("Corvane recovery flow"))
    image = folder / "disk.img"
    with open(image, "wb") as sparse:
        sparse.truncate(IMAGE_BYTES)
    run_tool("sfdisk", "--quiet", str(image),
             stdin=f"label: dos\nstart={FAT_START_SECTOR}, size={FAT_SECTORS}, type=c\n")
    offset = FAT_START_SECTOR * SECTOR
    run_tool("mkfs.vfat", "--offset", str(FAT_START_SECTOR), "-n", "EVIDENCE", str(image), str(FAT_SECTORS // 2))
    volume = f"{image}@@{offset}"
    run_tool("mcopy", "-i", volume, str(png_path), str(pdf_path), "::")
    run_tool("mdel", "-i", volume, "::chart.png", "::report.pdf")
    held = image.read_bytes()
    png, pdf = png_path.read_bytes(), pdf_path.read_bytes()
    png_offset, pdf_offset = held.find(png), held.find(pdf)
    expect(png_offset >= offset and pdf_offset >= offset, "the deleted files' bytes are not in the partition")
    return DiskFixture(image, png, pdf, png_offset, pdf_offset)


def shown_candidates(app: App) -> list[tuple[int, str | None]]:
    return [(int(row.attribute("data-offset") or -1), row.attribute("data-selected"))
            for row in app.all("recovery-candidate")]


def byte_text(count: int) -> str:
    """The view's byte format: 0 B, else a binary unit with at most two decimals."""
    if count <= 0:
        return "0 B"
    index = min((count.bit_length() - 1) // 10, 4)
    value = round(count / 1024 ** index, 2)
    return f"{value:g} {['B', 'KB', 'MB', 'GB', 'TB'][index]}"


def media_technology(report: dict) -> str:
    """The view's name of a medium: never "magnetic" unless the system says HDD."""
    if report["is_ssd"]:
        return "SSD (Solid State Drive)"
    return "HDD (Rotational Magnetic)" if report["media_type"].upper() == "HDD" else report["media_type"]


def storage_lists_show_what_the_back_end_lists(app: App) -> None:
    devices = app.qrv_call("list_storage_devices")
    volumes = app.qrv_call("list_storage_volumes")
    app.navigate("recovery")
    app.wait_for(lambda: calls_settled(app, "list_storage_volumes") >= 1, what="the storage lists")
    app.wait_for_text("recovery-tab-devices", f"Storage Devices ({len(devices)})")
    expect_equal(app.text("recovery-device-counts"),
                 f"Volumes: {len(volumes)} • Physical/Logical Units: {len(devices)}", "the counts")
    expect_equal([card.attribute("data-path") for card in app.all("recovery-device")],
                 [device["path"] for device in devices], "the device cards")
    expect_equal(len(app.all("recovery-volume")), len(volumes), "the volume rows")
    # Each card says how big the device is and which one the system runs from; each volume is
    # named whole (two loop volumes differ only past "VOL-loop"), with its device.
    cards = app.all("recovery-device")
    expect_equal([(card.find_all(testid("recovery-device-capacity"))[0].text,
                   len(card.find_all(testid("recovery-device-system")))) for card in cards],
                 [(f"Capacity: {byte_text(device['size_bytes'])}", 1 if device["is_system"] else 0)
                  for device in devices], "the devices' capacities and system marks")
    rows = app.all("recovery-volume")
    expect_equal([(row.find_all(testid("recovery-volume-name"))[0].text,
                   [line.text for line in row.find_all(testid("recovery-volume-device"))]) for row in rows],
                 [(volume["drive_letter"] or volume["volume_guid"],
                   [f"Device: {volume['device_path']}"] if volume.get("device_path") else []) for volume in volumes],
                 "the volumes' names and devices")
    if not devices:
        expect_equal(app.text("recovery-devices-empty"), "No storage devices found.", "the empty list")
    app.click("recovery-rescan")
    app.wait_for(lambda: calls_settled(app, "list_storage_devices") >= 2, what="the rescan")
    expect(not app.visible("ipc-error-toast"), "the storage lists raised a toast")
    if not devices:
        print("  (no storage device listed here: the device buttons are not tried)")
        return

    # "Image Drive" and "Scan & Carve" fill their tab's source and open it.
    path = devices[0]["path"]
    for button, tab, field in (("recovery-device-image", "imaging", "recovery-imaging-source-field"),
                               ("recovery-device-carve", "carving", "recovery-carving-source-field")):
        app.click("recovery-tab-devices")
        app.all(button)[0].click()
        expect_equal(app.one(f"recovery-tab-{tab}").attribute("aria-selected"), "true", f"the tab {button} opened")
        expect_equal(field_value(app, field), path, f"the source {button} filled in")

    # "Partitions" and "Health & TRIM" fill the path, open the tab and start the command at once.
    app.click("recovery-tab-devices")
    analyses = calls_settled(app, "analyze_partition_table")
    app.all("recovery-device-partitions")[0].click()
    app.wait_for(lambda: calls_settled(app, "analyze_partition_table") == analyses + 1, what="the partition analysis",
                 timeout=60)
    expect_equal(app.one("recovery-tab-partitions").attribute("aria-selected"), "true", "the tab opened")
    expect_equal(field_value(app, "recovery-partition-path-field"), path, "the partition path")
    expect(app.visible("recovery-partition-report") or app.visible("recovery-partition-error"),
           "the analysis shows neither its report nor its failure")
    app.navigate("recovery")
    app.click("recovery-tab-devices")
    assessments = calls_settled(app, "assess_storage_health")
    app.all("recovery-device-health")[0].click()
    app.wait_for(lambda: calls_settled(app, "assess_storage_health") == assessments + 1, what="the health assessment",
                 timeout=60)
    expect_equal(field_value(app, "recovery-health-path-field"), path, "the health path")
    expect(app.visible("recovery-health-report") or app.visible("recovery-health-error"),
           "the assessment shows neither its report nor its failure")
    if app.visible("recovery-health-report"):
        report = app.qrv_call("assess_storage_health", {"devicePath": path})
        expect_equal(app.text("recovery-health-facts-media-value"), media_technology(report), "the media technology")
        expect_equal([item.text for item in app.all("recovery-health-advisory")], report["advisories"],
                     "the advisories")


def carve_extract_one_candidate_and_read_the_partition_table(app: App) -> None:
    disk = make_disk_image(app.root / "evidence")
    expected = app.qrv_call("carve_disk_image", {"options": {"source_path": str(disk.image),
                                                             "signatures": ["jpeg", "png", "pdf", "zip", "sqlite"],
                                                             "max_file_size_bytes": 50 << 20}})
    offsets = [candidate["offset_bytes"] for candidate in expected["candidates"]]
    expect(disk.png_offset in offsets and disk.pdf_offset in offsets,
           f"the back end's carve missed a planted file: {offsets} against {disk.png_offset}, {disk.pdf_offset}")

    app.navigate("recovery")
    app.click("recovery-tab-carving")
    set_text(app, "recovery-carving-source-field", str(disk.image))
    app.click("recovery-carving-start")
    wait_for_card(app, "recovery-carve-report", "recovery-carving-error", timeout=60)
    expect(app.text("recovery-carve-summary").startswith(f"Found: {len(offsets)} • Scanned: 16 MB in "),
           f"the summary {app.text('recovery-carve-summary')!r}")
    expect_equal(shown_candidates(app), [(offset, "true") for offset in offsets], "the candidates, all selected")
    expect_equal(app.text("recovery-carve-proceed"), f"Proceed to Extraction ({len(offsets)})", "the proceed button")
    expect_equal(app.text("recovery-tab-extraction"), f"Extraction & Recovery ({len(offsets)})", "the tab's count")
    png_row = f'[data-testid="recovery-candidate"][data-offset="{disk.png_offset}"]'
    expect_equal(app.s.execute("return document.querySelector(arguments[0]).textContent;",
                               f'{png_row} [data-testid="recovery-candidate-offset"]'),
                 f"0x{disk.png_offset:X}", "the PNG's offset")

    # Deselect all, then choose the PNG alone.
    app.click("recovery-carve-toggle-all")
    app.wait_for(lambda: is_disabled(app, "recovery-carve-proceed"), what="no selection")
    expect_equal(app.text("recovery-carve-toggle-all"), "Select All", "the toggle with nothing selected")
    app.s.find_all(png_row)[0].click()
    app.wait_for_text("recovery-carve-proceed", "Proceed to Extraction (1)")
    app.click("recovery-carve-proceed")
    expect_equal(app.one("recovery-tab-extraction").attribute("aria-selected"), "true", "the extraction tab")
    expect_equal(field_value(app, "recovery-extraction-source-field"), str(disk.image), "the extraction source")
    app.click("recovery-extraction-start")
    app.wait_for_text("recovery-extraction-error", "Source image and destination recovery directory are required.")

    recovered = app.root / "recovered"
    set_text(app, "recovery-extraction-folder-field", str(recovered))
    expect_equal(app.text("recovery-extraction-start"), "Recover 1 Selected Files", "the recover button")
    # The refusal above stays on screen until the page has taken this click: wait for the call.
    click_and_wait_for_answer(app, "recovery-extraction-start", "extract_carved_candidates", timeout=60)
    wait_for_card(app, "recovery-extraction-result", "recovery-extraction-error", timeout=60)
    written = [Path(row.text) for row in app.all("recovery-extracted-file")]
    expect_equal(len(written), 1, "the files listed")
    expect_equal(written[0].parent, recovered, "the folder written to")
    expect_equal(hashlib.sha256(written[0].read_bytes()).hexdigest(), hashlib.sha256(disk.png).hexdigest(),
                 "the recovered PNG's digest")
    expect_equal(app.text("recovery-extraction-facts-count-value"), "1", "the recovered count")
    expect_equal(newest_audit(app), ("CARVE_EXTRACTION", str(recovered), "SUCCESS"), "the newest audit event")

    # Again into the same folder: nothing is asked and nothing is replaced.
    first = written[0].read_bytes()
    extractions = calls_settled(app, "extract_carved_candidates")
    app.click("recovery-extraction-start")
    app.wait_for(lambda: calls_settled(app, "extract_carved_candidates") == extractions + 1, what="the second extraction")
    expect(not app.visible("replace-prompt"), "an extraction asked to replace a file")
    wait_for_card(app, "recovery-extraction-result", "recovery-extraction-error", timeout=60)
    again = [Path(row.text) for row in app.all("recovery-extracted-file")]
    expect(len(again) == 1 and again[0] != written[0] and again[0].parent == recovered,
           f"the second extraction wrote {again} beside {written[0]}")
    expect_equal(written[0].read_bytes(), first, "the first recovered file after the second extraction")
    expect_equal(again[0].read_bytes(), disk.png, "the second copy")

    # The partition table of the same image.
    table = app.qrv_call("analyze_partition_table", {"sourcePath": str(disk.image)})
    app.click("recovery-tab-partitions")
    set_text(app, "recovery-partition-path-field", str(disk.image))
    app.click("recovery-partition-start")
    wait_for_card(app, "recovery-partition-report", "recovery-partition-error", timeout=60)
    expect_equal(app.text("recovery-partition-facts-type-value"), table["table_type"], "the table type")
    expect_equal(app.text("recovery-partition-facts-sector-value"), "512 Bytes/Sector", "the sector size")
    expect_equal(app.text("recovery-partition-facts-capacity-value"), "16 MB", "the capacity")
    starts = [int(cell.text) for cell in app.all("recovery-partition-lba")]
    expect_equal(starts, [entry["start_lba"] for entry in table["partitions"]], "the start sectors")
    expect(FAT_START_SECTOR in starts, f"the FAT partition is not listed: {starts}")
    expect_equal([cell.text for cell in app.all("recovery-partition-type")],
                 [entry["partition_type"] for entry in table["partitions"]], "the partition types")


def carve_that_finds_nothing_leaves_nothing_to_extract(app: App) -> None:
    blank = app.root / "blank.img"
    blank.write_bytes(bytes(1 << 20))
    app.navigate("recovery")
    app.click("recovery-tab-carving")
    app.click("recovery-carving-start")
    app.wait_for_text("recovery-carving-error", "Please specify a source disk image or device to carve.")
    set_text(app, "recovery-carving-source-field", str(blank))
    # The refusal above stays on screen until the page has taken this click: wait for the call.
    click_and_wait_for_answer(app, "recovery-carving-start", "carve_disk_image", timeout=60)
    wait_for_card(app, "recovery-carve-report", "recovery-carving-error", timeout=60)
    expect_equal(app.text("recovery-carve-empty"), "No matching file signatures detected in the specified disk range.",
                 "the empty table's text")
    expect_equal(app.text("recovery-carve-proceed"), "Proceed to Extraction (0)", "the proceed button")
    expect(is_disabled(app, "recovery-carve-proceed"), "Proceed is enabled with nothing to extract")
    app.click("recovery-tab-extraction")
    set_text(app, "recovery-extraction-folder-field", str(app.root / "out"))
    app.click("recovery-extraction-start")
    app.wait_for_text("recovery-extraction-error", "Please select at least one file candidate to extract.")
    expect_equal(calls_settled(app, "extract_carved_candidates"), 0, "extractions sent")


# Scrolls the table to its bottom, lets two frames pass so the rows just rendered are measured and
# the list has settled, then brings the last row into the window too and tells whether it lies
# wholly inside both the table's frame and the window.
BOTTOM_ROW_SETTLED = """
const [offset, done] = arguments;
const box = document.querySelector('[data-testid="recovery-candidates"] .overflow-y-auto');
const frames = (count, then) => count === 0 ? then() : requestAnimationFrame(() => frames(count - 1, then));
box.scrollTop = box.scrollHeight;
frames(2, () => {
  box.scrollTop = box.scrollHeight;
  frames(2, () => {
    const row = box.querySelector(`[data-testid="recovery-candidate"][data-offset="${offset}"]`);
    if (!row) return done(false);
    row.scrollIntoView({ block: "nearest" });
    const frame = box.getBoundingClientRect(), shown = row.getBoundingClientRect();
    done(shown.top >= frame.top && shown.bottom <= frame.bottom + 0.5
         && shown.top >= 0 && shown.bottom <= window.innerHeight + 0.5);
  });
});
"""


def click_bottom_row(app: App, offset: str) -> bool:
    """Clicks the table's last row once it has settled in view. The driver refuses a click on a row
    that moved after it was judged ("element not interactable") without dispatching it, so such a
    click is simply tried again."""
    if not app.s.command("POST", "/execute/async", {"script": BOTTOM_ROW_SETTLED, "args": [offset]}):
        return False
    found = app.s.find_all(f'[data-testid="recovery-candidate"][data-offset="{offset}"]')
    if not found:
        return False
    try:
        found[0].click()
    except WebDriverError as failure:
        if failure.error != "element not interactable":
            raise
        print("  the last row moved before the click; clicking it again")
        return False
    return True


def thousands_of_candidates_render_only_the_rows_on_screen(app: App) -> None:
    headers = app.root / "headers.img"
    count = 5000
    headers.write_bytes(b"".join(b"\x89PNG\r\n\x1a\n" + bytes(56) for _ in range(count)))
    app.navigate("recovery")
    app.click("recovery-tab-carving")
    set_text(app, "recovery-carving-source-field", str(headers))
    app.click("recovery-carving-start")
    wait_for_card(app, "recovery-carve-report", "recovery-carving-error", timeout=60)
    app.wait_for_text("recovery-carve-proceed", f"Proceed to Extraction ({count})")
    rendered = len(app.all("recovery-candidate"))
    expect(0 < rendered < 100, f"{rendered} of {count} candidate rows are in the page")
    last = str(64 * (count - 1))
    app.wait_for(lambda: click_bottom_row(app, last), what="a click on the last candidate at the bottom of the table")
    expect(len(app.all("recovery-candidate")) < 100, "the bottom of the table rendered every row")
    app.wait_for_text("recovery-carve-proceed", f"Proceed to Extraction ({count - 1})")
    expect_equal(app.text("recovery-carve-toggle-all"), "Select All", "the toggle with one row left out")
    app.click("recovery-carve-toggle-all")
    app.wait_for_text("recovery-carve-proceed", f"Proceed to Extraction ({count})")
    expect_equal(app.text("recovery-carve-toggle-all"), "Deselect All", "the toggle with every row chosen")


def acquisition_hashes_the_image_and_feeds_the_carving(app: App) -> None:
    disk = make_disk_image(app.root / "evidence")
    image = app.root / "copies" / "evidence_disk.raw"
    app.navigate("recovery")
    app.click("recovery-tab-imaging")
    app.click("recovery-imaging-start")
    app.wait_for_text("recovery-imaging-error", "Source media and destination image path are required.")
    set_text(app, "recovery-imaging-source-field", str(disk.image))
    set_text(app, "recovery-imaging-destination-field", str(image))
    # The refusal above stays on screen until the page has taken this click: wait for the call.
    click_and_wait_for_answer(app, "recovery-imaging-start", "acquire_disk_image", timeout=60)
    wait_for_card(app, "recovery-acquisition-result", "recovery-imaging-error", timeout=60)
    expect_equal(image.read_bytes(), disk.image.read_bytes(), "the image's bytes")
    sha256 = run_tool("sha256sum", str(image)).split()[0]
    blake3 = run_tool("b3sum", str(image)).split()[0]
    expect_equal(app.text("recovery-acquisition-sha256"), sha256, "the SHA-256 digest")
    expect_equal(app.text("recovery-acquisition-blake3"), blake3, "the BLAKE3 digest")
    grouped = app.s.execute("return arguments[0].toLocaleString();", IMAGE_BYTES)
    expect_equal(app.text("recovery-acquisition-bytes"), f"{grouped} (16 MB)", "the bytes acquired")
    expect(not Path(f"{image.with_suffix('')}.raw.checkpoint.json").exists(), "the checkpoint outlived the success")
    expect_equal(newest_audit(app), ("DISK_ACQUISITION", str(image), "SUCCESS"), "the newest audit event")

    app.click("recovery-acquisition-sha256-copy")
    app.wait_for(lambda: app.one("recovery-acquisition-sha256-copy").attribute("data-copied") == "true",
                 what="the copy tick")
    app.click("recovery-tab-carving")
    expect_equal(field_value(app, "recovery-carving-source-field"), str(image), "the carving source")

    # Again: the image is replaced only when the user says so.
    app.click("recovery-tab-imaging")
    declining_the_replace_sends_nothing(app, "recovery-imaging-start", "acquire_disk_image", image)
    expect(app.visible("recovery-acquisition-result"), "Cancel took the last result away")
    acquired = calls_settled(app, "acquire_disk_image")
    app.click("recovery-imaging-start")
    answer_the_question(app, f"Replace the existing file {image}?", accept=True)
    app.wait_for(lambda: calls_settled(app, "acquire_disk_image") == acquired + 1, what="the second acquisition")
    wait_for_card(app, "recovery-acquisition-result", "recovery-imaging-error", timeout=60)
    expect_equal(app.text("recovery-acquisition-sha256"), sha256, "the SHA-256 digest of the second image")

    # An interrupted acquisition continues without a question, and ends with the digests of
    # the whole source. Its image holds more than its last checkpoint counts (a killed copy
    # went on writing), and the checkpoint's digests are those of the counted prefix.
    prefix = 4 << 20
    head = image.with_name("prefix.bin")
    head.write_bytes(image.read_bytes()[:prefix])
    with open(image, "r+b") as cut:
        cut.truncate(prefix + (1 << 20) + 123)
    checkpoint = image.with_suffix(".raw.checkpoint.json")
    checkpoint.write_text(json.dumps({
        "source_path": str(disk.image), "destination_path": str(image), "bytes_completed": prefix,
        "total_bytes": IMAGE_BYTES, "blake3_rolling_hash": run_tool("b3sum", str(head)).split()[0],
        "sha256_rolling_hash": hashlib.sha256(head.read_bytes()).hexdigest(),
        "created_at": "2026-01-01T00:00:00+00:00"}, indent=2))
    head.unlink()
    acquired = calls_settled(app, "acquire_disk_image")
    app.click("recovery-imaging-start")
    app.wait_for(lambda: calls_settled(app, "acquire_disk_image") == acquired + 1, what="the resumed acquisition")
    expect(not app.visible("replace-prompt"), "resuming an interrupted image asked to replace it")
    wait_for_card(app, "recovery-acquisition-result", "recovery-imaging-error", timeout=60)
    expect_equal(app.text("recovery-acquisition-sha256"), sha256, "the SHA-256 digest of the resumed image")
    expect_equal(app.text("recovery-acquisition-blake3"), blake3, "the BLAKE3 digest of the resumed image")
    expect(not checkpoint.exists(), "the checkpoint outlived the resumed run")

    # A blank destination is refused by the page; nothing is sent and the error takes the last result's place.
    acquired = calls_settled(app, "acquire_disk_image")
    app.click("recovery-imaging-destination-clear")
    app.click("recovery-imaging-start")
    app.wait_for_text("recovery-imaging-error", "Source media and destination image path are required.")
    expect_equal(calls_settled(app, "acquire_disk_image"), acquired, "acquisitions sent with a blank destination")
    expect(not app.visible("recovery-acquisition-result"), "the last result stayed beside the refusal")


def mobile_backups_are_inspected(app: App) -> None:
    ios = app.root / "iphone-backup" / "00008030-001A2B3C4D5E"
    ios.mkdir(parents=True)
    (ios / "Info.plist").write_text(
        "<plist><dict><key>Device Name</key><string>Field iPhone</string>"
        "<key>IsEncrypted</key><false/></dict></plist>", encoding="utf-8")
    (ios / "Manifest.db").write_bytes(b"SQLite format 3\x00" + bytes(100))
    archive = app.root / "phone.ab"
    archive.write_bytes(b"ANDROID BACKUP\n1\n1\nAES-256\n" + bytes(64))

    app.navigate("recovery")
    # Carving reads every byte, live files included: the header promises no more than that.
    expect("from unallocated space" not in app.text("view-recovery"), "the header says carving reads only free space")
    app.click("recovery-tab-mobile")
    expect("idevicebackup2" in app.text("recovery-mobile-hint"), "the hint names where Linux keeps iOS backups")
    app.click("recovery-mobile-start")
    app.wait_for_text("recovery-mobile-error", "Please specify a mobile backup directory or archive path.")
    set_text(app, "recovery-mobile-path-field", str(ios))
    # The refusal above stays on screen until the page has taken this click: wait for the call.
    click_and_wait_for_answer(app, "recovery-mobile-start", "inspect_mobile_backup", timeout=60)
    wait_for_card(app, "recovery-mobile-result", "recovery-mobile-error", timeout=60)
    expect_equal(app.text("recovery-mobile-device"), "Field iPhone", "the device name")
    expect_equal(app.text("recovery-mobile-platform"), "Apple iOS Device Backup (iTunes / Finder Format)", "the kind")
    expect_equal(app.text("recovery-mobile-encryption"), "Unencrypted (Accessible)", "the encryption chip")
    expect_equal(app.text("recovery-mobile-facts-files-value"), "2", "the entries counted")
    # The time the answer carries is when the backup was looked at, and the line says so.
    expect(app.text("recovery-mobile-inspected").startswith("Inspected: "), "the inspection time's label")
    expect_equal(app.text("recovery-mobile-facts-categories-value"), "5 Identified", "the categories")
    expect(not app.visible("recovery-mobile-encrypted-note"), "an encryption note for a plain backup")

    set_text(app, "recovery-mobile-path-field", str(archive))
    app.click("recovery-mobile-start")
    app.wait_for_text("recovery-mobile-platform", "Android ADB Backup Archive (.ab)")
    expect_equal(app.text("recovery-mobile-device"), "Mobile Device Backup", "the device name of an archive")
    expect_equal(app.text("recovery-mobile-encryption"), "Encrypted Payload", "the encryption chip")
    expect("Hardware Encryption Detected:" in app.text("recovery-mobile-encrypted-note"), "the encryption note")

    missing = app.root / "no-such-backup"
    set_text(app, "recovery-mobile-path-field", str(missing))
    app.click("recovery-mobile-start")
    app.wait_for_text("recovery-mobile-error", f"Resource not found: Mobile backup directory not found: {missing}")
    expect(not app.visible("recovery-mobile-result"), "a failed inspection still shows the last result")


RECOVERY_FLOWS = [
    storage_lists_show_what_the_back_end_lists,
    carve_extract_one_candidate_and_read_the_partition_table,
    carve_that_finds_nothing_leaves_nothing_to_extract,
    thousands_of_candidates_render_only_the_rows_on_screen,
    acquisition_hashes_the_image_and_feeds_the_carving,
    mobile_backups_are_inspected,
]

if __name__ == "__main__":
    sys.exit(main(RECOVERY_FLOWS))
