#!/usr/bin/env python3
"""End-to-end flows of the Media & Audio view, on files made here:

- a PNG (made with ImageMagick) is inspected and optimised to a scaled JPEG, which identify reads
  back; the destination follows the typed source and the format (.png becomes .jpg), a blank
  destination is refused by the page, optimising again asks before replacing (Cancel sends
  nothing, and leaves the file as it was);
- a clip made by ffmpeg from lavfi sources is inspected (the telemetry card against ffprobe),
  the codecs follow the format (webm brings VP9/Opus, mp4 afterwards keeps VP9; GIF turns the
  preset, CRF and audio codec off), and it is transcoded to MP4 at its own size and at 480p,
  each output checked with ffprobe; transcoding again asks before replacing, and the tab with
  its answer is there again after a visit to another view;
- its soundtrack is extracted to MP3 (checked with ffprobe: one MP3 stream, no video) and to
  M4R, AIFF and FLAC (each with the codec its format calls for), lossless formats turn the
  bitrate off, and the MP3 inspected in the video tab shows N/A where there is no video.

Run like flows.py (from a build folder made with -DQRV_BUILD_GUI=ON -DQRV_BUILD_TESTS=ON):
  tests/shell/run_under_xvfb.sh python3 tests/e2e/media_flows.py \\
      --program build/corvane-e2e --qrv-call build/qrv-call
"""

from __future__ import annotations

import json
import os
import subprocess
import sys
from pathlib import Path
from typing import Any

sys.path.insert(0, str(Path(__file__).resolve().parent))

from archive_flows import field_value, type_into  # noqa: E402
from backup_flows import is_disabled, set_text  # noqa: E402
from document_flows import answer_the_question, declining_the_replace_sends_nothing  # noqa: E402
from e2e_support import (  # noqa: E402
    App,
    FlowFailure,
    calls_settled,
    click_and_wait_for_answer,
    expect,
    expect_equal,
    main,
)
from vault_flows import choose_option, wait_for_value  # noqa: E402

FFMPEG_TIMEOUT = 120
PATHS_REQUIRED = "Both source and destination output paths are required."


def run_tool(*argv: str) -> str:
    done = subprocess.run(list(argv), capture_output=True, text=True, timeout=FFMPEG_TIMEOUT)
    if done.returncode != 0:
        raise FlowFailure(f"{' '.join(argv)} failed ({done.returncode}): {done.stdout}{done.stderr}")
    return done.stdout


def probe(path: Path) -> dict[str, Any]:
    return json.loads(run_tool("ffprobe", "-v", "error", "-show_format", "-show_streams", "-of", "json", str(path)))


def streams_of(path: Path, kind: str) -> list[dict[str, Any]]:
    return [stream for stream in probe(path)["streams"] if stream["codec_type"] == kind]


def make_clip(path: Path) -> None:
    """One second of a test picture (160×120, 10 frames a second) with a 440 Hz tone."""
    run_tool("ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
             "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=1",
             "-f", "lavfi", "-i", "sine=frequency=440:duration=1",
             "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", str(path))


def size_text(size: int) -> str:
    """The view's byte format."""
    if size <= 0:
        return "0 Bytes"
    units = ["Bytes", "KB", "MB", "GB", "TB"]
    index = 0
    while index < len(units) - 1 and size >= 1024 ** (index + 1):
        index += 1
    value = f"{size / 1024 ** index:.2f}".rstrip("0").rstrip(".")
    return f"{value} {units[index]}"


def fact(app: App, card: str, key: str) -> str:
    return app.text(f"{card}-{key}-value")


def wait_for_card(app: App, card: str, error: str, timeout: float = 30) -> None:
    """Waits for the card; a failure shown in the tab's error box ends the wait."""
    app.wait_for(lambda: app.visible(card) or app.visible(error), what=f"{card} or {error}", timeout=timeout)
    if app.visible(error):
        raise FlowFailure(f"the call failed instead: {app.text(error)}")


def adapter_badge_matches_the_back_end(app: App) -> None:
    status = app.qrv_call("detect_ffmpeg_adapters")
    app.navigate("media")
    # The FFmpeg found on this machine is the system's (on PATH), not one shipped with the program.
    embedded = "/resources/bin/" in (status["ffmpeg_path"] or "")
    expected = ("Embedded Media Engine Ready" if not status["ffmpeg_available"] else
                "FFmpeg Adapter Ready (Embedded)" if embedded else "FFmpeg Adapter Ready (System)")
    app.wait_for(lambda: calls_settled(app, "detect_ffmpeg_adapters") >= 1, what="the adapter detection")
    app.wait_for_text("media-adapter-badge", expected)
    expect_equal(app.one("media-adapter-refresh").attribute("title"), "Refresh adapter status", "the refresh title")
    app.click("media-adapter-refresh")
    app.wait_for(lambda: calls_settled(app, "detect_ffmpeg_adapters") >= 2, what="the refreshed detection")
    expect_equal(app.text("media-adapter-badge"), expected, "the badge after the refresh")
    tabs = [(tab.text, tab.find_all('[data-testid$="-badge"]')[0].text)
            for tab in app.s.find_all('[data-testid="view-media"] [role="tab"]')]
    expect_equal([(text.removesuffix(badge).strip(), badge) for text, badge in tabs],
                 [("Native Image Optimizer", "Built-in Native Engine"),
                  ("Video Converter & Compressor", "Embedded Engine"),
                  ("Audio Extractor & Transcoder", "Embedded Engine")],
                 "the tabs in order, with their badges")


def image_tab_inspects_optimises_and_asks_before_replacing(app: App) -> None:
    photo = app.root / "shots.v2" / "photo.png"
    photo.parent.mkdir()
    run_tool("convert", "-size", "64x48", "gradient:red-blue", str(photo))

    app.navigate("media")
    expect("Inspect" in app.text("media-image-facts-empty"), "the metadata card's text before any inspection")
    # Typed key by key, the destination follows the source after the pause; a "." in the
    # folder name is no extension.
    type_into(app, "media-image-source-field", str(photo))
    wait_for_value(app, "media-image-destination-field", str(photo.parent / "photo_optimized.webp"),
                   "the destination proposed for the typed source")
    choose_option(app, "media-image-format", "png")
    wait_for_value(app, "media-image-destination-field", str(photo.parent / "photo_optimized.png"), "png's extension")
    # An edited destination keeps its name; the format still swaps its extension (.png → .jpg).
    written = app.root / "out" / "small.png"
    set_text(app, "media-image-destination-field", str(written))
    choose_option(app, "media-image-format", "jpeg")
    written = written.with_suffix(".jpg")
    wait_for_value(app, "media-image-destination-field", str(written), "jpeg's extension on the edited destination")
    set_text(app, "media-image-max-width", "3x2")
    expect_equal(field_value(app, "media-image-max-width"), "32", "the max width keeps digits only")

    inspection = app.qrv_call("inspect_image", {"path": str(photo)})
    app.click("media-image-inspect")
    wait_for_card(app, "media-image-facts-dimensions", "media-image-error")
    expect_equal(fact(app, "media-image-facts", "dimensions"), "64 × 48 px", "the dimensions")
    expect_equal(fact(app, "media-image-facts", "color"), inspection["color_type"], "the colour mode")
    expect_equal(fact(app, "media-image-facts", "size"), size_text(photo.stat().st_size), "the file size")

    app.click("media-image-optimize")
    wait_for_card(app, "media-image-result", "media-image-error")
    identified = run_tool("identify", "-format", "%m %w %h", str(written)).split()
    expect_equal(identified, ["JPEG", "32", "24"], "what identify reads in the output")
    expect_equal(fact(app, "media-image-result", "input"), size_text(photo.stat().st_size), "the input size")
    expect_equal(fact(app, "media-image-result", "output"), size_text(written.stat().st_size), "the output size")
    saved = (1 - written.stat().st_size / photo.stat().st_size) * 100
    saved_text = f"{-saved:.1f}% larger" if saved < 0 else f"{saved:.1f}% reduction"
    expect_equal(fact(app, "media-image-result", "saved"), saved_text, "the saved space")
    expect(fact(app, "media-image-result", "time").endswith(" ms"), "the processing time")

    # Again: the existing output is replaced only when the user says so.
    declining_the_replace_sends_nothing(app, "media-image-optimize", "optimize_image", written)
    optimised = calls_settled(app, "optimize_image")
    expect(app.visible("media-image-result"), "Cancel took the last result away")
    app.click("media-image-optimize")
    answer_the_question(app, f"Replace the existing file {written}?", accept=True)
    app.wait_for(lambda: calls_settled(app, "optimize_image") == optimised + 1, what="the second optimisation")
    wait_for_card(app, "media-image-result", "media-image-error")

    # A blank destination is refused by the page, and nothing is sent.
    app.click("media-image-destination-clear")
    app.click("media-image-optimize")
    app.wait_for_text("media-image-error", PATHS_REQUIRED)
    expect_equal(calls_settled(app, "optimize_image"), optimised + 1, "optimize_image calls with a blank destination")
    expect(not app.visible("media-image-result"), "the last result stayed beside the refusal")


def video_tab_links_codecs_inspects_and_transcodes(app: App) -> None:
    clip = app.root / "clip.mkv"
    make_clip(clip)

    app.navigate("media")
    app.click("media-tab-video")
    expect("ffprobe" in app.text("media-video-facts-empty"), "the telemetry card's text before any inspection")
    type_into(app, "media-video-source-field", str(clip))
    wait_for_value(app, "media-video-destination-field", str(app.root / "clip_transcoded.mp4"), "the proposal")

    # The format brings its codecs; only container-bound codecs are reset when leaving.
    steps = [
        ("webm", "vp9", "opus"),
        ("mp4", "vp9", "opus"),
        ("ogv", "theora", "vorbis"),
        ("mkv", "h264", "aac"),
        ("gif", "gif", "none"),
        ("mp4", "h264", "aac"),
    ]
    for format_word, video, audio in steps:
        choose_option(app, "media-video-format", format_word)
        expect_equal((field_value(app, "media-video-codec"), field_value(app, "media-video-audio-codec")),
                     (video, audio), f"the codecs after choosing {format_word}")
        wait_for_value(app, "media-video-destination-field", str(app.root / f"clip_transcoded.{format_word}"),
                       f"the destination after choosing {format_word}")
        gif = video == "gif"
        expect_equal([is_disabled(app, name) for name in ("media-video-preset", "media-video-crf",
                                                          "media-video-audio-codec", "media-video-resolution")],
                     [gif, gif, gif, False], f"the disabled settings for {format_word}")
    choose_option(app, "media-video-codec", "copy")
    expect_equal([is_disabled(app, name) for name in ("media-video-preset", "media-video-crf", "media-video-resolution",
                                                      "media-video-audio-codec")],
                 [True, True, True, False], "the disabled settings for a stream copy")
    choose_option(app, "media-video-codec", "h264")

    inspection = app.qrv_call("inspect_media", {"path": str(clip)})
    app.click("media-video-inspect")
    wait_for_card(app, "media-video-facts-format", "media-video-error")
    expect_equal(fact(app, "media-video-facts", "format"), inspection["format"] or inspection["format_name"],
                 "the container")
    expect_equal(fact(app, "media-video-facts", "resolution"), "160 × 120", "the resolution")
    expect_equal(fact(app, "media-video-facts", "duration"), f"{inspection['duration_seconds']:.1f}s", "the duration")
    expect_equal(fact(app, "media-video-facts", "video-codec"), inspection["video_codec"], "the video codec")
    expect_equal(fact(app, "media-video-facts", "audio-codec"), inspection["audio_codec"], "the audio codec")
    expect_equal(fact(app, "media-video-facts", "streams"), "2 tracks", "the streams")

    # At its own size ("original" sends no scaling), then at 480p into an edited destination.
    output = app.root / "clip_transcoded.mp4"
    app.click("media-video-transcode")
    wait_for_card(app, "media-video-result", "media-video-error", timeout=FFMPEG_TIMEOUT)
    [video] = streams_of(output, "video")
    expect_equal((video["codec_name"], video["width"], video["height"]), ("h264", 160, 120), "the MP4's video")
    expect_equal([stream["codec_name"] for stream in streams_of(output, "audio")], ["aac"], "the MP4's audio")
    expect_equal(fact(app, "media-video-result", "output"), size_text(output.stat().st_size), "the transcoded size")
    expect_equal(fact(app, "media-video-result", "input"), size_text(clip.stat().st_size), "the input size")
    expect(fact(app, "media-video-result", "time").endswith("s"), "the processing time")
    expect_equal(app.one("media-video-result-time").find_all("dt")[0].text.lower(), "processing time",
                 "the processing time's label")
    expect_equal(fact(app, "media-video-result", "codec"), "h264", "the codec used, as chosen")

    declining_the_replace_sends_nothing(app, "media-video-transcode", "transcode_video", output)
    transcoded = calls_settled(app, "transcode_video")

    scaled = app.root / "scaled" / "clip-480.mp4"
    set_text(app, "media-video-destination-field", str(scaled))
    choose_option(app, "media-video-resolution", "480p")
    app.click("media-video-transcode")
    app.wait_for(lambda: calls_settled(app, "transcode_video") == transcoded + 1, what="the 480p transcode",
                 timeout=FFMPEG_TIMEOUT)
    wait_for_card(app, "media-video-result", "media-video-error")
    [video] = streams_of(scaled, "video")
    expect_equal((video["width"], video["height"]), (854, 480), "the scaled video's size")

    # Leaving the view and coming back shows the tab as it was left, its answer included.
    app.navigate("dashboard")
    app.navigate("media")
    expect_equal(app.one("media-tab-video").attribute("aria-selected"), "true", "the tab shown on return")
    expect_equal(field_value(app, "media-video-destination-field"), str(scaled), "the destination on return")
    expect_equal(fact(app, "media-video-result", "output"), size_text(scaled.stat().st_size), "the result on return")

    # An output that is the source is the back end's to refuse, without a replace question:
    # under its own name and under a second name (a hard link).
    twin = app.root / "twin.mkv"
    os.link(clip, twin)
    for same in (clip, twin):
        set_text(app, "media-video-destination-field", str(same))
        settled = calls_settled(app, "transcode_video")
        app.click("media-video-transcode")
        app.wait_for(lambda: calls_settled(app, "transcode_video") == settled + 1 or app.visible("replace-prompt"),
                     what=f"the refusal of {same.name}", timeout=FFMPEG_TIMEOUT)
        expect(not app.visible("replace-prompt"), f"a replace question for the source itself ({same.name})")
        app.wait_for_text("media-video-error", "Output path must differ from the source video path.")

    # A WebM cannot hold H.264: the result names the codec that ran.
    webm = app.root / "clip_transcoded.webm"
    choose_option(app, "media-video-resolution", "original")
    choose_option(app, "media-video-format", "webm")
    set_text(app, "media-video-destination-field", str(webm))
    choose_option(app, "media-video-codec", "h264")
    settled = calls_settled(app, "transcode_video")
    app.click("media-video-transcode")
    app.wait_for(lambda: calls_settled(app, "transcode_video") == settled + 1, what="the WebM transcode",
                 timeout=FFMPEG_TIMEOUT)
    wait_for_card(app, "media-video-result", "media-video-error")
    [video] = streams_of(webm, "video")
    expect_equal(video["codec_name"], "vp9", "the WebM's video codec")
    app.wait_for(lambda: app.visible("media-video-result-codec"), what="the codec line")
    expect_equal(fact(app, "media-video-result", "codec"), "vp9 (h264 was chosen; WEBM cannot hold it)",
                 "the codec the WebM transcode used")

    # The facts of one video go when the source changes. The first inspection's facts are still
    # shown: wait for this one's call.
    click_and_wait_for_answer(app, "media-video-inspect", "inspect_media")
    wait_for_card(app, "media-video-facts-format", "media-video-error")
    set_text(app, "media-video-source-field", str(webm))
    app.wait_for(lambda: app.visible("media-video-facts-empty"), what="the old facts to go")


def audio_tab_extracts_the_soundtrack(app: App) -> None:
    clip = app.root / "clip.mkv"
    make_clip(clip)

    app.navigate("media")
    app.click("media-tab-audio")
    expect("Extraction Guidelines" in app.text("media-audio-guidelines"), "the guidelines note")
    type_into(app, "media-audio-source-field", str(clip))
    output = app.root / "clip_extracted.mp3"
    wait_for_value(app, "media-audio-destination-field", str(output), "the proposal")
    for format_word, off in (("flac", True), ("wav", True), ("aiff", True), ("m4r", False), ("mp3", False)):
        choose_option(app, "media-audio-format", format_word)
        expect_equal(is_disabled(app, "media-audio-bitrate"), off, f"the bitrate's state for {format_word}")
    wait_for_value(app, "media-audio-destination-field", str(output), "the destination back in mp3")
    choose_option(app, "media-audio-bitrate", "128")

    app.click("media-audio-extract")
    wait_for_card(app, "media-audio-result", "media-audio-error", timeout=FFMPEG_TIMEOUT)
    expect_equal(streams_of(output, "video"), [], "video streams in the extracted file")
    [audio] = streams_of(output, "audio")
    expect_equal(audio["codec_name"], "mp3", "the extracted codec")
    expect(abs(int(audio["bit_rate"]) - 128_000) <= 16_000, f"the bitrate {audio['bit_rate']} is not about 128k")
    expect_equal(fact(app, "media-audio-result", "output"), size_text(output.stat().st_size), "the extracted size")
    expect(fact(app, "media-audio-result", "time").endswith("s"), "the elapsed time")

    # Extracting again asks first.
    declining_the_replace_sends_nothing(app, "media-audio-extract", "extract_audio", output)

    # The codec follows the format: a ringtone is AAC, FLAC is FLAC, and AIFF is sent as "aiff",
    # which FFmpeg writes as 16-bit big-endian samples, the plain AIFF form.
    for format_word, codec in (("m4r", "aac"), ("aiff", "pcm_s16be"), ("flac", "flac")):
        choose_option(app, "media-audio-format", format_word)
        written = output.with_suffix(f".{format_word}")
        wait_for_value(app, "media-audio-destination-field", str(written), f"the destination in {format_word}")
        extracted = calls_settled(app, "extract_audio")
        app.click("media-audio-extract")
        app.wait_for(lambda: calls_settled(app, "extract_audio") == extracted + 1, what=f"the {format_word} extraction",
                     timeout=FFMPEG_TIMEOUT)
        wait_for_card(app, "media-audio-result", "media-audio-error")
        expect_equal([stream["codec_name"] for stream in streams_of(written, "audio")], [codec],
                     f"the codec written for {format_word}")

    # A source without sound: the error says so, in place of FFmpeg's line, and raises no toast.
    silent = app.root / "silent.mkv"
    run_tool("ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
             "-i", "testsrc2=size=160x120:rate=10:duration=1", "-c:v", "libx264", "-pix_fmt", "yuv420p", str(silent))
    set_text(app, "media-audio-source-field", str(silent))
    set_text(app, "media-audio-destination-field", str(app.root / "silent.mp3"))
    app.click("media-audio-extract")
    app.wait_for(lambda: app.visible("media-audio-error"), what="the extraction's error", timeout=FFMPEG_TIMEOUT)
    expect_equal(app.text("media-audio-error"), f"{silent} has no audio stream, so there is no audio to extract.",
                 "the error of an extraction without audio")
    app.settled("the page after the extraction's error")
    expect(not app.visible("ipc-error-toast"), "the extraction's failure was toasted as well")

    # The MP3 has no video: the telemetry says N/A for it, and counts its one stream.
    app.click("media-tab-video")
    set_text(app, "media-video-source-field", str(output))
    app.click("media-video-inspect")
    wait_for_card(app, "media-video-facts-format", "media-video-error")
    expect_equal([fact(app, "media-video-facts", key) for key in ("resolution", "video-codec", "audio-codec",
                                                                 "streams")],
                 ["N/A", "N/A", "mp3", "1 tracks"], "the telemetry of an audio-only file")


MEDIA_FLOWS = [
    adapter_badge_matches_the_back_end,
    image_tab_inspects_optimises_and_asks_before_replacing,
    video_tab_links_codecs_inspects_and_transcodes,
    audio_tab_extracts_the_soundtrack,
]

if __name__ == "__main__":
    sys.exit(main(MEDIA_FLOWS))
