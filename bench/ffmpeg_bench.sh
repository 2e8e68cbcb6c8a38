#!/usr/bin/env bash
# Video transcoding against ffmpeg run directly with the same arguments, in one program.
#
# Makes two clips of ffmpeg's testsrc2 at 25 frames a second with a 440 Hz sine tone: a short
# one (QRV_FFMPEG_BENCH_SHORT seconds at QRV_FFMPEG_BENCH_SHORT_SIZE, default 2 s of 640x360)
# and a long one (QRV_FFMPEG_BENCH_LONG seconds at QRV_FFMPEG_BENCH_LONG_SIZE, default 30 s of
# 1280x720). Each is transcoded to MP4/H.264 with the default options (preset medium, AAC
# audio) by the driver qrv_ffmpeg_driver, which in one process takes turns between
#   - ours: transcode_video_job (discovery, encoder choice, output guard, the temporary output
#     and its rename all count), and
#   - ffmpeg: the same argument list the transcode builds, run directly,
# and keeps the best wall time of the rounds after the first (the first pays for the process's
# encoder probe). Prints both ratios ours/ffmpeg side by side, and checks that every output
# holds an H.264 and an AAC stream. Built into build/bench as qrv_bench_ffmpeg; run it through
# bench/run.
#
#   QRV_FFMPEG_BENCH_SHORT=N, QRV_FFMPEG_BENCH_SHORT_SIZE=WxH   the short clip (2, 640x360)
#   QRV_FFMPEG_BENCH_LONG=N,  QRV_FFMPEG_BENCH_LONG_SIZE=WxH    the long clip (30, 1280x720)
#   QRV_FFMPEG_BENCH_SHORT_RUNS=N, QRV_FFMPEG_BENCH_LONG_RUNS=N
#                               rounds per clip, the first not counted (default 16 and 4: a
#                               short round is over in a second, so more of them are needed
#                               before the best one stands out of a loaded machine's noise)
#   TMPDIR                      where the files are made
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
driver="$here/qrv_ffmpeg_driver"
short="${QRV_FFMPEG_BENCH_SHORT:-2}"
short_size="${QRV_FFMPEG_BENCH_SHORT_SIZE:-640x360}"
long="${QRV_FFMPEG_BENCH_LONG:-30}"
long_size="${QRV_FFMPEG_BENCH_LONG_SIZE:-1280x720}"
short_runs="${QRV_FFMPEG_BENCH_SHORT_RUNS:-16}"
long_runs="${QRV_FFMPEG_BENCH_LONG_RUNS:-4}"

if [ ! -x "$driver" ]; then
  echo "qrv_bench_ffmpeg: $driver is missing; build the bench targets" >&2
  exit 1
fi
for tool in ffmpeg ffprobe python3; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "qrv_bench_ffmpeg: $tool is not installed (scripts/setup installs it)" >&2
    exit 1
  fi
done
for n in "$short" "$long" "$short_runs" "$long_runs"; do
  if ! [[ "$n" =~ ^[0-9]+$ ]] || [ "$n" -lt 1 ]; then
    echo "qrv_bench_ffmpeg: the clip lengths and the run count must be whole numbers from 1" >&2
    exit 2
  fi
done
if [ "$short_runs" -lt 2 ] || [ "$long_runs" -lt 2 ]; then
  echo "qrv_bench_ffmpeg: the round counts must be 2 or more (the first round is not counted)" >&2
  exit 2
fi
for size in "$short_size" "$long_size"; do
  if ! [[ "$size" =~ ^[0-9]+x[0-9]+$ ]]; then
    echo "qrv_bench_ffmpeg: a clip size must read WIDTHxHEIGHT" >&2
    exit 2
  fi
done

work="$(mktemp -d "${TMPDIR:-/tmp}/qrv-ffmpeg-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"

# The encoder the transcode picks for "h264": the first of its candidates this build lists.
listing="$(ffmpeg -hide_banner -encoders 2>/dev/null)"
encoder=""
for candidate in libopenh264 h264_mf libx264; do
  if awk -v name="$candidate" 'length($1) == 6 && $1 !~ /=/ && $2 == name { found = 1 } END { exit !found }' \
      <<<"$listing"; then
    encoder="$candidate"
    break
  fi
done
if [ -z "$encoder" ]; then
  echo "qrv_bench_ffmpeg: this ffmpeg has no H.264 encoder" >&2
  exit 1
fi

# One clip: makes it, runs the driver, checks both outputs; prints the driver's last line and
# both output sizes.
measure() {
  local name="$1" seconds="$2" size="$3" runs="$4"
  local folder="$work/$name"
  mkdir -p "$folder"
  ffmpeg -v error -f lavfi -i "testsrc2=size=$size:rate=25:duration=$seconds" \
    -f lavfi -i "sine=frequency=440:duration=$seconds" \
    -c:v libx264 -preset ultrafast -crf 18 -c:a aac -shortest "$folder/source.mp4"
  # The arguments of transcode_video for the default options with that encoder.
  local direct_args=(-hide_banner -nostdin -loglevel error -y -i "file:$folder/source.mp4" -c:v "$encoder")
  case "$encoder" in
    libx264) direct_args+=(-preset medium) ;;
  esac
  direct_args+=(-pix_fmt yuv420p -c:a aac -f mp4 "file:$folder/direct.mp4")
  echo "$name clip: $seconds s of $size, $(stat -c %s "$folder/source.mp4") bytes; ffmpeg ${direct_args[*]}" >&2
  local report
  report="$(QRV_LOG=off "$driver" "$runs" "$folder/source.mp4" "$folder" -- ffmpeg "${direct_args[@]}")"
  sed 's/^/  /' <<<"$report" | grep round >&2
  for out in ours.mp4 direct.mp4; do
    local streams
    streams="$(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$folder/$out" | sort | tr '\n' ' ')"
    if [ "$streams" != "aac h264 " ]; then
      echo "qrv_bench_ffmpeg: $name/$out holds the streams '$streams', not H.264 and AAC" >&2
      exit 1
    fi
  done
  echo "$(tail -n 1 <<<"$report") ours_bytes=$(stat -c %s "$folder/ours.mp4") ffmpeg_bytes=$(stat -c %s "$folder/direct.mp4")"
}

short_report="$(measure short "$short" "$short_size" "$short_runs")"
long_report="$(measure long "$long" "$long_size" "$long_runs")"
python3 - "$short $short_size" "$short_report" "$long $long_size" "$long_report" <<'PY'
import sys
def fields(text):
    return {key: float(value) for key, value in (item.split("=") for item in text.split())}
rows = [(sys.argv[1], fields(sys.argv[2]), 1.10), (sys.argv[3], fields(sys.argv[4]), 1.02)]
print("transcode to mp4/h264, best of the rounds after the first, in one program:")
for clip, f, target in rows:
    seconds, size = clip.split()
    ratio = f["ours_ms"] / f["ffmpeg_ms"]
    verdict = "met" if ratio <= target else "NOT met"
    print(f"  {seconds:>3} s of {size:<9}: ours {f['ours_ms'] / 1000:7.3f} s ({int(f['ours_bytes'])} bytes), "
          f"ffmpeg {f['ffmpeg_ms'] / 1000:7.3f} s ({int(f['ffmpeg_bytes'])} bytes), "
          f"ratio ours/ffmpeg {ratio:.3f} (target {target:.2f} or less: {verdict})")
PY
