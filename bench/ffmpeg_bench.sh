#!/usr/bin/env bash
# Video transcoding against ffmpeg run directly with the same arguments.
#
# Makes one clip of QRV_FFMPEG_BENCH_SECONDS seconds (default 60) of ffmpeg's testsrc2 at
# QRV_FFMPEG_BENCH_SIZE (default 640x360, 25 frames a second) with a 440 Hz sine tone, then
# transcodes it to MP4/H.264 with the default options (preset medium, AAC audio), best of
# QRV_FFMPEG_BENCH_RUNS runs (default 3) each:
#   - ours: transcode_video through qrv-call (a fresh process per run: start-up, FFmpeg's
#     discovery, the encoder probe, the temporary output and its rename all count);
#   - ffmpeg: the same argument list the transcode builds, run directly.
# Prints both wall times and the ratio ours/ffmpeg, and checks that both outputs hold an H.264
# and an AAC stream. Built into build/bench as qrv_bench_ffmpeg; run it through bench/run.
#
#   QRV_FFMPEG_BENCH_SECONDS=N   clip length (default 60)
#   QRV_FFMPEG_BENCH_SIZE=WxH    frame size (default 640x360)
#   QRV_FFMPEG_BENCH_RUNS=N      timed runs per side, best kept (default 3)
#   TMPDIR                       where the files are made
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
call="$here/../qrv-call"
seconds="${QRV_FFMPEG_BENCH_SECONDS:-60}"
size="${QRV_FFMPEG_BENCH_SIZE:-640x360}"
runs="${QRV_FFMPEG_BENCH_RUNS:-3}"

if [ ! -x "$call" ]; then
  echo "qrv_bench_ffmpeg: $call is missing; build with -DQRV_BUILD_TESTS=ON" >&2
  exit 1
fi
for tool in ffmpeg ffprobe python3; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "qrv_bench_ffmpeg: $tool is not installed (scripts/setup installs it)" >&2
    exit 1
  fi
done
for n in "$seconds" "$runs"; do
  if ! [[ "$n" =~ ^[0-9]+$ ]] || [ "$n" -lt 1 ]; then
    echo "qrv_bench_ffmpeg: the clip length and the run count must be whole numbers from 1" >&2
    exit 2
  fi
done
if ! [[ "$size" =~ ^[0-9]+x[0-9]+$ ]]; then
  echo "qrv_bench_ffmpeg: QRV_FFMPEG_BENCH_SIZE must read WIDTHxHEIGHT" >&2
  exit 2
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/qrv-ffmpeg-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir data

ffmpeg -v error -f lavfi -i "testsrc2=size=$size:rate=25:duration=$seconds" \
  -f lavfi -i "sine=frequency=440:duration=$seconds" \
  -c:v libx264 -preset ultrafast -crf 18 -c:a aac -shortest source.mp4
echo "clip: ${seconds} s of $size, $(stat -c %s source.mp4) bytes"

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
# The arguments of transcode_video for the default options with that encoder.
direct_args=(-hide_banner -nostdin -loglevel error -y -i "file:$work/source.mp4" -c:v "$encoder")
case "$encoder" in
  libx264) direct_args+=(-preset medium) ;;
esac
direct_args+=(-pix_fmt yuv420p -c:a aac -f mp4 "file:$work/direct.mp4")
echo "encoder: $encoder; ffmpeg ${direct_args[*]}"

options=$(python3 -c 'import json, sys; print(json.dumps({"options": {"source_path": sys.argv[1], "output_path": sys.argv[2]}}))' \
  "$work/source.mp4" "$work/ours.mp4")

# Best wall time in seconds of running "$@" $runs times; the output is removed before each run.
best() {
  local output="$1"
  shift
  local best_ns=""
  for ((r = 0; r < runs; r++)); do
    rm -f "$output"
    local start end
    start=$(date +%s%N)
    "$@" > /dev/null
    end=$(date +%s%N)
    local took=$((end - start))
    if [ -z "$best_ns" ] || [ "$took" -lt "$best_ns" ]; then best_ns=$took; fi
  done
  python3 -c "print(f'{$best_ns / 1e9:.3f}')"
}

ours() { QRV_DATA_DIR="$work/data" QRV_LOG=off "$call" transcode_video "$options"; }
direct() { ffmpeg "${direct_args[@]}"; }
probes() { ffmpeg -version && ffmpeg -hide_banner -encoders; }

t_ours=$(best ours.mp4 ours)
t_direct=$(best direct.mp4 direct)
# What every fresh qrv-call process adds before the transcode itself: FFmpeg's discovery runs
# "ffmpeg -version", and the encoder list is probed once per process ("-encoders").
t_probes=$(best probes.none probes)

for out in ours.mp4 direct.mp4; do
  streams="$(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$out" | sort | tr '\n' ' ')"
  if [ "$streams" != "aac h264 " ]; then
    echo "qrv_bench_ffmpeg: $out holds the streams '$streams', not H.264 and AAC" >&2
    exit 1
  fi
done
python3 - "$t_ours" "$t_direct" "$(stat -c %s ours.mp4)" "$(stat -c %s direct.mp4)" "$t_probes" <<'PY'
import sys
ours, direct, ours_bytes, direct_bytes = float(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
probes = float(sys.argv[5])
print(f"transcode to mp4/h264: ours {ours:.3f} s ({ours_bytes} bytes), ffmpeg {direct:.3f} s ({direct_bytes} bytes), "
      f"ratio ours/ffmpeg {ours / direct:.3f} (target 1.05 or less)")
print(f"  of the {ours - direct:.3f} s difference, the version and encoder probes of a fresh process take {probes:.3f} s")
PY
