#!/usr/bin/env bash
# Image optimisation against the standard tools (cwebp from `webp`, vips from `libvips-tools`;
# scripts/setup --bench installs them).
#
# Makes QRV_IMAGE_BENCH_COUNT JPEG photos (default 20) of QRV_IMAGE_BENCH_SIZE (default
# 4000x3000) with ffmpeg's testsrc2, optionally with grain (noise as a camera sensor's, which
# no filter predicts, so both sides' deflate meets harder data), then, with a warm cache, best
# of QRV_IMAGE_BENCH_RUNS runs (default 1), every side pinned to the same cores
# (QRV_IMAGE_BENCH_CPUS, a taskset list; default the caller's own affinity):
#   - PNG, ours (level 9, filter chosen per row, bands deflated on every core) against
#     `vips copy in.jpg out.png[compression=9]`;
#   - WebP at quality 100 (lossless, no colour rounding), ours (qrv_image_driver, which calls the
#     core directly) against `cwebp -lossless` of each image.
# cwebp cannot read JPEG input on every build, so both WebP sides start from the same JPEGs
# only when it can; otherwise its input is the PNG vips wrote (printed). Prints wall times,
# output sizes and the ratios ours/peer (time and size), and checks that ImageMagick reads
# every PNG of ours with the same pixels as vips's (compare -metric AE = 0). Built into
# build/bench as qrv_bench_image; run it through bench/run.
#
#   QRV_IMAGE_BENCH_COUNT=N    images (default 20)
#   QRV_IMAGE_BENCH_SIZE=WxH   their size (default 4000x3000)
#   QRV_IMAGE_BENCH_GRAIN=N    strength of the grain, 0 for none (default 0)
#   QRV_IMAGE_BENCH_RUNS=N     timed runs per step, best kept (default 1)
#   QRV_IMAGE_BENCH_CPUS=LIST  the cores both sides run on (default: the cores this script was
#                              started on, so `taskset -c 6,7 bench/image_bench.sh` stays there)
#   QRV_IMAGE_BENCH_WEBP=0     leave the WebP comparison out
#   TMPDIR                     where the files are made
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
driver="$here/qrv_image_driver"
count="${QRV_IMAGE_BENCH_COUNT:-20}"
grain="${QRV_IMAGE_BENCH_GRAIN:-0}"
cpus="${QRV_IMAGE_BENCH_CPUS:-}"
webp="${QRV_IMAGE_BENCH_WEBP:-1}"
size="${QRV_IMAGE_BENCH_SIZE:-4000x3000}"
runs="${QRV_IMAGE_BENCH_RUNS:-1}"

if [ ! -x "$driver" ]; then
  echo "qrv_bench_image: $driver is missing; build with -DQRV_BUILD_TESTS=ON" >&2
  exit 1
fi
for peer in ffmpeg cwebp vips compare taskset python3; do
  if ! command -v "$peer" >/dev/null 2>&1; then
    echo "qrv_bench_image: $peer is not installed (scripts/setup --bench installs it)" >&2
    exit 1
  fi
done
for n in "$count" "$runs" "$((grain + 1))"; do
  if ! [[ "$n" =~ ^[0-9]+$ ]] || [ "$n" -lt 1 ]; then
    echo "qrv_bench_image: image and run counts must be whole numbers from 1" >&2
    exit 2
  fi
done
if ! [[ "$size" =~ ^[0-9]+x[0-9]+$ ]]; then
  echo "qrv_bench_image: QRV_IMAGE_BENCH_SIZE must read WIDTHxHEIGHT" >&2
  exit 2
fi

# This shell and everything it starts (ours, the peers, ffmpeg) run on the same cores: the
# ones asked for, else the ones the caller gave this shell (never widened to every core).
if [ -n "$cpus" ]; then
  taskset -pc "$cpus" $$ > /dev/null
else
  cpus="$(taskset -pc $$ | sed 's/.*: //')"
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/qrv-image-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir src
filter=()
if [ "$grain" -gt 0 ]; then filter=(-vf "noise=alls=$grain:allf=t"); fi
ffmpeg -v error -f lavfi -i "testsrc2=size=$size" "${filter[@]}" -frames:v "$count" -q:v 2 src/img%03d.jpg
mapfile -t sources < <(find src -name '*.jpg' | sort)
echo "images: ${#sources[@]} of $size (JPEG with grain $grain, $(du -sb src | cut -f1) bytes); cores $cpus"

# Best wall time in seconds of running "$@" $runs times; every run starts with an empty out/.
best() {
  local best_time=""
  for ((r = 0; r < runs; r++)); do
    rm -rf out && mkdir out
    local start end
    start=$(date +%s.%N)
    "$@" > /dev/null
    end=$(date +%s.%N)
    best_time=$(python3 -c "import sys; a=float(sys.argv[1]); b=sys.argv[2]; print(a if not b or a < float(b) else b)" \
      "$(python3 -c "print($end - $start)")" "$best_time")
  done
  echo "$best_time"
}
bytes_of() { du -sb out | cut -f1; }

peer_webp() {
  for f in "$@"; do cwebp -quiet -lossless "$f" -o "out/$(basename "${f%.*}").webp"; done
}
peer_png() {
  for f in "${sources[@]}"; do vips copy "$f" "out/$(basename "${f%.*}").png[compression=9]"; done
}

report() {  # name ours_time ours_bytes peer_time peer_bytes
  python3 - "$@" <<'PY'
import sys
name, ot, ob, pt, pb = sys.argv[1], float(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5])
print(f"{name}: ours {ot:.2f} s, {ob} bytes; peer {pt:.2f} s, {pb} bytes; "
      f"time ratio ours/peer {ot / pt:.2f}, size ratio {ob / pb:.3f}")
PY
}

t_png=$(best "$driver" png 85 out "${sources[@]}"); b_png=$(bytes_of)
mkdir -p pngs && cp out/*.png pngs/
t_vips=$(best peer_png); b_vips=$(bytes_of)
report "PNG (ours vs vips copy compression=9)" "$t_png" "$b_png" "$t_vips" "$b_vips"
differing=0
for f in out/*.png; do
  ae=$(compare -metric AE "pngs/$(basename "$f")" "$f" null: 2>&1 || true)
  if [ "$ae" != "0" ]; then
    echo "PNG $(basename "$f"): ImageMagick reads other pixels than vips's file ($ae)"
    differing=$((differing + 1))
  fi
done
echo "PNG pixels: $(( ${#sources[@]} - differing )) of ${#sources[@]} files equal to vips's (compare -metric AE = 0)"

if [ "$webp" = "0" ]; then exit 0; fi
webp_inputs=("${sources[@]}")
if ! cwebp -quiet "${sources[0]}" -o /dev/null 2>/dev/null; then
  echo "cwebp reads no JPEG here: both sides encode from the PNGs"
  mapfile -t webp_inputs < <(find pngs -name '*.png' | sort)
fi
t_webp=$(best "$driver" webp 100 out "${webp_inputs[@]}"); b_webp=$(bytes_of)
t_cwebp=$(best peer_webp "${webp_inputs[@]}"); b_cwebp=$(bytes_of)
report "WebP q100 (ours vs cwebp -lossless)" "$t_webp" "$b_webp" "$t_cwebp" "$b_cwebp"
