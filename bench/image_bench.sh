#!/usr/bin/env bash
# Image optimisation through the command, against the standard tools (vips from
# `libvips-tools`, cwebp from `webp`; scripts/setup --bench installs them).
#
# Makes QRV_IMAGE_BENCH_COUNT JPEG photos (default 20) of QRV_IMAGE_BENCH_SIZE (default
# 4000x3000) with ffmpeg's testsrc2, once plain and once with grain (noise as a camera
# sensor's, which no filter predicts, so both sides' deflate meets harder data). Ours runs
# optimize_image once per photo through the dispatcher (build/qrv-call, as the page calls it,
# its JSON read from a file), each peer once per photo too; both sides pinned to the same cores
# (QRV_BENCH_CORES, a taskset list; default the first two of the caller's own affinity, never
# widened), alternating, warm cache, best of QRV_IMAGE_BENCH_RUNS runs (default 1):
#   - PNG: ours (level 9, filter chosen per row, bands deflated on every core) against
#     `vips copy in.jpg out.png[compression=9]`; target ours/peer at most 1.2;
#   - WebP lossless: ours at quality 100 against `cwebp -lossless`; target at most 1.0;
#   - WebP lossy: ours at quality QRV_IMAGE_BENCH_LOSSY (default 85) against `cwebp -q` of it.
# Ours flushes every output before it appears under its name and appends an audit event per
# photo; the peers do neither. Prints wall time, CPU time (user + system of every process)
# and output bytes of both sides with the ratios ours/peer, and checks the pixels: every PNG
# of ours equals vips's and every lossless WebP of ours equals our PNG (ImageMagick compare
# -metric AE = 0). Built into build/bench as qrv_bench_image; run it through bench/run.
#
#   QRV_IMAGE_BENCH_COUNT=N    photos per set (default 20)
#   QRV_IMAGE_BENCH_SIZE=WxH   their size (default 4000x3000)
#   QRV_IMAGE_BENCH_GRAIN=N    strength of the grainy set's grain (default 10)
#   QRV_IMAGE_BENCH_SETS=LIST  which sets, of "plain grain" (default both)
#   QRV_IMAGE_BENCH_RUNS=N     timed runs per step, best kept (default 1)
#   QRV_IMAGE_BENCH_WEBP=0     leave both WebP comparisons out
#   QRV_IMAGE_BENCH_LOSSY=N    quality of the lossy WebP comparison, 0 to leave it out (default 85)
#   QRV_BENCH_CORES=LIST       the cores both sides run on
#   TMPDIR                     where the files are made
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
call="$here/../qrv-call"
count="${QRV_IMAGE_BENCH_COUNT:-20}"
grain="${QRV_IMAGE_BENCH_GRAIN:-10}"
sets="${QRV_IMAGE_BENCH_SETS:-plain grain}"
webp="${QRV_IMAGE_BENCH_WEBP:-1}"
lossy="${QRV_IMAGE_BENCH_LOSSY:-85}"
size="${QRV_IMAGE_BENCH_SIZE:-4000x3000}"
runs="${QRV_IMAGE_BENCH_RUNS:-1}"

if [ ! -x "$call" ]; then
  echo "qrv_bench_image: $call is missing; build the qrv-call target" >&2
  exit 1
fi
for peer in ffmpeg cwebp vips compare taskset python3; do
  if ! command -v "$peer" >/dev/null 2>&1; then
    echo "qrv_bench_image: $peer is not installed (scripts/setup --bench installs it)" >&2
    exit 1
  fi
done
if [ ! -x /usr/bin/time ]; then
  echo "qrv_bench_image: /usr/bin/time is not installed (Debian package time)" >&2
  exit 1
fi
for n in "$count" "$runs" "$grain" "$((lossy + 1))"; do
  if ! [[ "$n" =~ ^[0-9]+$ ]] || [ "$n" -lt 1 ]; then
    echo "qrv_bench_image: photo and run counts and the grain must be whole numbers from 1" >&2
    exit 2
  fi
done
if [ "$lossy" -gt 99 ]; then
  echo "qrv_bench_image: QRV_IMAGE_BENCH_LOSSY must be below 100 (100 is the lossless comparison)" >&2
  exit 2
fi
if ! [[ "$size" =~ ^[0-9]+x[0-9]+$ ]]; then
  echo "qrv_bench_image: QRV_IMAGE_BENCH_SIZE must read WIDTHxHEIGHT" >&2
  exit 2
fi
for set in $sets; do
  if [ "$set" != plain ] && [ "$set" != grain ]; then
    echo "qrv_bench_image: QRV_IMAGE_BENCH_SETS holds \"$set\"; the sets are plain and grain" >&2
    exit 2
  fi
done

# Both sides run on the same cores: the caller's choice, else the first two it may use.
cores="${QRV_BENCH_CORES:-$(python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0))[:2])))')}"
pin=(taskset -c "$cores")

work="$(mktemp -d "${TMPDIR:-/tmp}/qrv-image-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir data

# The photos of one set in src-SET/, listed in $work/SET.list.
make_set() {
  local set="$1" filter=()
  if [ "$set" = grain ]; then filter=(-vf "noise=alls=$grain:allf=t"); fi
  mkdir "src-$set"
  "${pin[@]}" ffmpeg -v error -f lavfi -i "testsrc2=size=$size" "${filter[@]}" -frames:v "$count" -q:v 2 \
    "src-$set/img%03d.jpg"
  find "$work/src-$set" -name '*.jpg' | sort > "$set.list"
  cat "src-$set"/*.jpg > /dev/null
}

# Writes one optimize_image argument file per photo of a set for a target word and quality,
# into args-SET-WORD-QUALITY/, the outputs going to out/.
make_arguments() {
  python3 - "$work" "$1" "$2" "$3" <<'PY'
import json, os, sys
work, set_name, word, quality = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
folder = os.path.join(work, f"args-{set_name}-{word}-{quality}")
os.makedirs(folder)
for source in open(os.path.join(work, f"{set_name}.list")).read().split():
    stem = os.path.splitext(os.path.basename(source))[0]
    options = {"source_path": source, "output_path": os.path.join(work, "out", f"{stem}.{word}"),
               "target_format": word, "quality": quality}
    with open(os.path.join(folder, stem + ".json"), "w") as out:
        json.dump({"options": options}, out)
PY
}

# Ours: one command per photo, as the page sends them. A failed command stops the benchmark.
ours_all() {
  local folder="$1" file
  for file in "$folder"/*.json; do
    QRV_DATA_DIR="$work/data" QRV_LOG=off "$call" optimize_image "@$file" > /dev/null
  done
}
vips_all() {
  local source
  while read -r source; do vips copy "$source" "out/$(basename "${source%.*}").png[compression=9]"; done < "$1"
}
cwebp_all() {  # list, cwebp options...
  local list="$1" source
  shift
  while read -r source; do cwebp -quiet "$@" "$source" -o "out/$(basename "${source%.*}").webp"; done < "$list"
}
export -f ours_all vips_all cwebp_all
export work call

# One timed run of "$@" on the pinned cores with an empty out/: sets run_wall and run_cpu
# (seconds; CPU time is user + system of every process it started).
timed() {
  rm -rf out && mkdir out
  sync
  "${pin[@]}" /usr/bin/time -f '%e %U %S' -o time.txt "$@"
  read -r run_wall user system < time.txt
  run_cpu=$(python3 -c "print(round($user + $system, 2))")
}
bytes_of() { du -sb "$1" | cut -f1; }
keep_less() { python3 -c "import sys; a, b = sys.argv[1], sys.argv[2]; print(a if not b or float(a) < float(b) else b)" "$1" "$2"; }

# Ours and the peer alternating, best of $runs; each side's outputs of its last run are kept
# in keep-NAME-ours/ and keep-NAME-peer/. Prints one line with both sides and the ratios.
compare_step() {  # name target ours_command... -- peer_command...
  local name="$1" target="$2"
  shift 2
  local ours_command=() peer_command=()
  while [ "$1" != "--" ]; do ours_command+=("$1"); shift; done
  shift
  peer_command=("$@")
  local ours_wall="" ours_cpu="" peer_wall="" peer_cpu="" ours_bytes peer_bytes
  for ((r = 0; r < runs; r++)); do
    timed "${ours_command[@]}"
    ours_wall=$(keep_less "$run_wall" "$ours_wall"); ours_cpu=$(keep_less "$run_cpu" "$ours_cpu")
    rm -rf "keep-$name-ours" && mv out "keep-$name-ours"
    timed "${peer_command[@]}"
    peer_wall=$(keep_less "$run_wall" "$peer_wall"); peer_cpu=$(keep_less "$run_cpu" "$peer_cpu")
    rm -rf "keep-$name-peer" && mv out "keep-$name-peer"
  done
  ours_bytes=$(bytes_of "keep-$name-ours")
  peer_bytes=$(bytes_of "keep-$name-peer")
  python3 - "$name" "$target" "$ours_wall" "$ours_cpu" "$ours_bytes" "$peer_wall" "$peer_cpu" "$peer_bytes" <<'PY'
import sys
name, target = sys.argv[1], sys.argv[2]
ow, oc, ob, pw, pc, pb = (float(v) for v in sys.argv[3:])
line = (f"{name:<34} ours {ow:7.2f} s (cpu {oc:7.2f} s) {int(ob):>11} bytes   peer {pw:7.2f} s (cpu {pc:7.2f} s) "
        f"{int(pb):>11} bytes   ours/peer: time {ow / pw:.2f}, cpu {oc / pc:.2f}, size {ob / pb:.3f}")
if target != "-":
    line += f"   target <= {target}"
print(line)
PY
}

# Every file of ours in the folder ($1, of extension $2) holds the same pixels as its namesake
# PNG in $3.
check_pixels() {
  local folder="$1" extension="$2" reference="$3" what="$4" file ae differing=0 total=0
  for file in "$folder"/*."$extension"; do
    total=$((total + 1))
    ae=$(compare -metric AE "$reference/$(basename "${file%.*}").png" "$file" null: 2>&1 || true)
    if [ "$ae" != "0" ]; then
      echo "  $(basename "$file"): other pixels than $what ($ae)"
      differing=$((differing + 1))
    fi
  done
  echo "  pixels: $((total - differing)) of $total files equal to $what (compare -metric AE = 0)"
}

echo "vips $(vips --version | awk '{print $1}' | sed 's/vips-//'), cwebp $(cwebp -version); cores $cores;" \
  "timed runs: $runs (best kept, alternating; warm cache)"
for set in $sets; do
  make_set "$set"
  list="$work/$set.list"
  echo "== $set: $count photos of $size ($(bytes_of "src-$set") bytes of JPEG$([ "$set" = grain ] && echo ", grain $grain"))"
  make_arguments "$set" png 85
  compare_step "PNG $set (vips copy compression=9)" 1.2 bash -c 'ours_all "$0"' "$work/args-$set-png-85" \
    -- bash -c 'vips_all "$0"' "$list"
  check_pixels "keep-PNG $set (vips copy compression=9)-ours" png "keep-PNG $set (vips copy compression=9)-peer" \
    "vips's PNG"
  if [ "$webp" = "0" ]; then continue; fi
  if ! cwebp -quiet "$(head -1 "$list")" -o /dev/null 2>/dev/null; then
    echo "qrv_bench_image: cwebp reads no JPEG here, so the WebP sides cannot start from the same file" >&2
    exit 1
  fi
  make_arguments "$set" webp 100
  compare_step "WebP lossless $set (cwebp -lossless)" 1.0 bash -c 'ours_all "$0"' "$work/args-$set-webp-100" \
    -- bash -c 'cwebp_all "$0" -lossless' "$list"
  check_pixels "keep-WebP lossless $set (cwebp -lossless)-ours" webp "keep-PNG $set (vips copy compression=9)-ours" \
    "our PNG"
  if [ "$lossy" -gt 0 ]; then
    make_arguments "$set" webp "$lossy"
    compare_step "WebP q$lossy $set (cwebp -q $lossy)" - bash -c 'ours_all "$0"' "$work/args-$set-webp-$lossy" \
      -- bash -c 'cwebp_all "$0" -q '"$lossy" "$list"
  fi
  rm -rf keep-* "src-$set"
done
