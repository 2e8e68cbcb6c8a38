#!/usr/bin/env bash
# Archive creation and extraction against GNU tar, pigz and bsdtar (libarchive-tools and pigz
# are installed by scripts/setup, pigz with --bench).
#
# Makes a tree of about QRV_ARCHIVE_BENCH_MIB MiB (default 1024) of mixed files in a temporary
# folder: many small text-like files, mid-sized ones, a few large ones, part compressible and
# part random. Then, with a warm cache, times:
#   - creating a ZIP (deflate level 6): ours, the create_archive command through build/qrv-call
#     (the dispatcher the page uses), against `bsdtar --format zip`;
#   - creating a TAR.GZ (gzip level 6): ours against `tar czf` (GNU tar piping into gzip),
#     `tar cf - | pigz -6` and `bsdtar -czf`;
#   - extracting bsdtar's archives: ours (extract_archive) against `bsdtar -x`.
# The runs of each step alternate between ours and the peers. Every timed command runs under
# `taskset -c` on the same cores: those of QRV_BENCH_CORES, else the ones this script was
# started on (the caller's affinity is kept, never widened). Our command flushes its output
# before placing it; each peer's creation is also shown with a flush of its output (sync FILE,
# timed after its run). Checks our archives with unzip -t, gzip -t and bsdtar, and that our
# extraction equals the source; prints our wall time as a ratio of each peer's. Built into
# build/bench as qrv_bench_archive; run it through bench/run.
#
#   QRV_BENCH_CORES=LIST       cores for every timed run (taskset -c syntax)
#   QRV_ARCHIVE_BENCH_MIB=N    tree size in MiB (default 1024)
#   QRV_ARCHIVE_BENCH_RUNS=N   timed runs per step and program (default 1)
#   TMPDIR                     where the tree and the archives are made
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
call="$here/../qrv-call"
mib="${QRV_ARCHIVE_BENCH_MIB:-1024}"
runs="${QRV_ARCHIVE_BENCH_RUNS:-1}"

if [ ! -x "$call" ]; then
  echo "qrv_bench_archive: $call is missing; build the qrv-call target" >&2
  exit 1
fi
for peer in bsdtar tar gzip pigz unzip python3 diff taskset; do
  if ! command -v "$peer" >/dev/null 2>&1; then
    echo "qrv_bench_archive: $peer is not installed (scripts/setup --bench installs it)" >&2
    exit 1
  fi
done

cores="${QRV_BENCH_CORES:-$(taskset -pc $$ | sed 's/.*: //')}"
pinned() { taskset -c "$cores" "$@"; }

work="$(mktemp -d "${TMPDIR:-/tmp}/qrv-archive-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
tree="$work/tree"
mkdir -p "$work/data"
export QRV_DATA_DIR="$work/data" QRV_LOG=off

echo "making about $mib MiB of files in $tree ..."
python3 - "$tree" "$mib" <<'PY'
import os, random, sys

root, budget = sys.argv[1], int(sys.argv[2]) * 1024 * 1024
rng = random.Random(20261216)
words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 10))) for _ in range(5000)]
text_block = b" ".join(rng.choice(words) for _ in range(400000))  # about 2.6 MiB of word salad

def content(size):
    if rng.random() < 0.6:  # compressible: a slice of the word salad
        start = rng.randrange(0, max(1, len(text_block) - size))
        data = text_block[start:start + size]
        while len(data) < size:
            data += text_block[: size - len(data)]
        return data
    return os.urandom(size)

made = total = 0
folders = [os.path.join(root, "p%02d" % a, "q%02d" % b) for a in range(16) for b in range(16)]
for folder in folders:
    os.makedirs(folder, exist_ok=True)
while total < budget:
    roll = rng.random()
    if roll < 0.85:
        size = rng.randint(1, 32 * 1024)
    elif roll < 0.995:
        size = rng.randint(32 * 1024, 2 * 1024 * 1024)
    else:
        size = rng.randint(16 * 1024 * 1024, 64 * 1024 * 1024)
    size = min(size, budget - total)
    with open(os.path.join(folders[made % len(folders)], "f%06d.dat" % made), "wb") as out:
        out.write(content(size))
    made += 1
    total += size
print("files: %d, bytes: %d" % (made, total))
PY
find "$tree" -type f -print0 | xargs -0 cat >/dev/null

# Our commands through the dispatcher, their JSON argument written to a file before the clock
# starts. A failed command stops the bench.
json_text() { python3 -c 'import json, sys; print(json.dumps(sys.argv[1]))' "$1"; }
create_args() {  # FORMAT OUTPUT SOURCE JSONFILE
  printf '{"options":{"archive_format":%s,"source_paths":[%s],"output_archive_path":%s,"compression_level":6}}' \
    "$(json_text "$1")" "$(json_text "$3")" "$(json_text "$2")" >"$4"
}
extract_args() {  # ARCHIVE DESTINATION JSONFILE
  printf '{"path":%s,"options":{"destination_dir":%s,"max_uncompressed_bytes":1099511627776}}' \
    "$(json_text "$1")" "$(json_text "$2")" >"$3"
}
ours() {
  pinned "$call" "$1" "@$2" >"$work/answer.json" || { cat "$work/answer.json" >&2; exit 1; }
}

source "$here/clock.sh"
# Wall time of one run in milliseconds; `prepare` runs before it, untimed.
once_ms() {
  local prepare="$1"
  shift
  eval "$prepare"
  sync
  local start end
  now_us start
  "$@" >/dev/null
  now_us end
  echo $(((end - start) / 1000))
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }

# Every step's programs in turn, `runs` times; the mean of each lands in mean_<key>.
declare -A total
step() {  # KEY PREPARE COMMAND... ; one run of one program
  local key="$1" prepare="$2" ms
  shift 2
  ms=$(once_ms "$prepare" "$@") || { echo "qrv_bench_archive: $* failed" >&2; exit 1; }
  total[$key]=$(( ${total[$key]:-0} + ms ))
}
mean() { echo $(( ${total[$1]} / runs )); }
# Our command makes its output durable before it appears under its name; the peers do not. The
# flush of a peer's output (sync FILE, timed right after the peer's run) lands in flush_<key>.
flushed() {  # KEY FILE
  local start end
  now_us start
  sync "$2"
  now_us end
  total[flush_$1]=$(( ${total[flush_$1]:-0} + (end - start) / 1000 ))
}

cd "$work"
create_args zip "$work/ours.zip" "$tree" "$work/zip.json"
create_args tar.gz "$work/ours.tar.gz" "$tree" "$work/tgz.json"
gnu_gzip() { tar -czf "$work/gnu.tar.gz" -C "$work" tree; }
gnu_pigz() { tar -cf - -C "$work" tree | pigz -6 >"$work/pigz.tar.gz"; }
export -f gnu_gzip gnu_pigz
export work
for _ in $(seq "$runs"); do
  step zip_ours 'rm -f ours.zip' ours create_archive "$work/zip.json"
  step zip_bsd 'rm -f bsd.zip' pinned bsdtar --format zip --options zip:compression=deflate,zip:compression-level=6 \
    -cf "$work/bsd.zip" -C "$work" tree
  flushed zip_bsd "$work/bsd.zip"
  step tgz_ours 'rm -f ours.tar.gz' ours create_archive "$work/tgz.json"
  step tgz_gnu 'rm -f gnu.tar.gz' pinned bash -c gnu_gzip
  flushed tgz_gnu "$work/gnu.tar.gz"
  step tgz_pigz 'rm -f pigz.tar.gz' pinned bash -c gnu_pigz
  flushed tgz_pigz "$work/pigz.tar.gz"
  step tgz_bsd 'rm -f bsd.tar.gz' pinned bsdtar -czf "$work/bsd.tar.gz" --options gzip:compression-level=6 -C "$work" tree
  flushed tgz_bsd "$work/bsd.tar.gz"
done
ls -l ours.zip bsd.zip ours.tar.gz gnu.tar.gz pigz.tar.gz bsd.tar.gz | awk '{print "  " $9 ": " $5 " bytes"}'

# Our archives as the standard tools read them, and their contents against the source.
unzip -tq ours.zip >/dev/null && echo "  ZIP: unzip -t passes" || echo "  ZIP: unzip -t FAILS"
gzip -t ours.tar.gz && echo "  TAR.GZ: gzip -t passes" || echo "  TAR.GZ: gzip -t FAILS"
for archive in ours.zip ours.tar.gz; do
  rm -rf check && mkdir check && bsdtar -xf "$archive" -C check
  diff -r "$tree" check/tree >/dev/null && echo "  $archive: bsdtar's extraction equals the source" ||
    echo "  $archive: bsdtar's extraction DIFFERS from the source"
done
rm -rf check

# Extraction of bsdtar's archives.
extract_args "$work/bsd.zip" "$work/x-ours" "$work/xzip.json"
extract_args "$work/bsd.tar.gz" "$work/x-ours" "$work/xtgz.json"
for _ in $(seq "$runs"); do
  step xzip_ours 'rm -rf x-ours' ours extract_archive "$work/xzip.json"
  step xzip_bsd 'rm -rf x-bsd && mkdir x-bsd' pinned bsdtar -xf "$work/bsd.zip" -C "$work/x-bsd"
done
diff -r "$tree" "$work/x-ours/tree" >/dev/null && echo "  ZIP: our extraction equals the source" ||
  echo "  ZIP: our extraction DIFFERS from the source"
for _ in $(seq "$runs"); do
  step xtgz_ours 'rm -rf x-ours' ours extract_archive "$work/xtgz.json"
  step xtgz_bsd 'rm -rf x-bsd && mkdir x-bsd' pinned bsdtar -xzf "$work/bsd.tar.gz" -C "$work/x-bsd"
done
diff -r "$tree" "$work/x-ours/tree" >/dev/null && echo "  TAR.GZ: our extraction equals the source" ||
  echo "  TAR.GZ: our extraction DIFFERS from the source"

report() {
  local label="$1" ours_ms="$2" peer="$3" theirs_ms="$4"
  printf "%-16s ours %7d ms   %-14s %7d ms   ours/peer = %s\n" "$label" "$ours_ms" "$peer" "$theirs_ms" \
    "$(ratio "$ours_ms" "$theirs_ms")"
}
# Creation: also against the peer followed by a flush of its output, as ours does.
report_created() {
  local label="$1" ours_ms="$2" peer="$3" key="$4"
  local theirs_ms flush_ms
  theirs_ms=$(mean "$key")
  flush_ms=$(mean "flush_$key")
  printf "%-16s ours %7d ms   %-14s %7d ms (+%5d ms flush)   ours/peer = %s, with flush = %s\n" "$label" \
    "$ours_ms" "$peer" "$theirs_ms" "$flush_ms" "$(ratio "$ours_ms" "$theirs_ms")" \
    "$(ratio "$ours_ms" "$((theirs_ms + flush_ms))")"
}
echo "tree: $(du -sm "$tree" | cut -f1) MiB, cores: $cores, timed runs: $runs (warm cache, wall time, mean)"
report_created "create ZIP" "$(mean zip_ours)" "bsdtar" zip_bsd
report_created "create TAR.GZ" "$(mean tgz_ours)" "tar czf" tgz_gnu
report_created "create TAR.GZ" "$(mean tgz_ours)" "tar | pigz -6" tgz_pigz
report_created "create TAR.GZ" "$(mean tgz_ours)" "bsdtar" tgz_bsd
report "extract ZIP" "$(mean xzip_ours)" "bsdtar" "$(mean xzip_bsd)"
report "extract TAR.GZ" "$(mean xtgz_ours)" "bsdtar" "$(mean xtgz_bsd)"
