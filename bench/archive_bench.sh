#!/usr/bin/env bash
# Archive creation and extraction against bsdtar (libarchive-tools, installed by scripts/setup).
#
# Makes a tree of about QRV_ARCHIVE_BENCH_MIB MiB (default 1024) of mixed files in a temporary
# folder: many small text-like files, mid-sized ones, a few large ones, part compressible and
# part random. Then, with a warm cache, times for ZIP (deflate level 6) and TAR.GZ (gzip level 6):
# creating the archive (ours through qrv_archive_driver, which calls the core directly, and
# `bsdtar`), and extracting bsdtar's archive (ours and `bsdtar -x`). Prints our time as a ratio of
# bsdtar's and checks that our extracted tree equals the source. Built into build/bench as
# qrv_bench_archive; run it through bench/run.
#
#   QRV_ARCHIVE_BENCH_MIB=N    tree size in MiB (default 1024)
#   QRV_ARCHIVE_BENCH_RUNS=N   timed runs per step (default 1)
#   TMPDIR                     where the tree and the archives are made
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
driver="$here/qrv_archive_driver"
mib="${QRV_ARCHIVE_BENCH_MIB:-1024}"
runs="${QRV_ARCHIVE_BENCH_RUNS:-1}"

if [ ! -x "$driver" ]; then
  echo "qrv_bench_archive: $driver is missing; build with -DQRV_BUILD_TESTS=ON" >&2
  exit 1
fi
for peer in bsdtar python3 diff; do
  if ! command -v "$peer" >/dev/null 2>&1; then
    echo "qrv_bench_archive: $peer is not installed (scripts/setup installs it)" >&2
    exit 1
  fi
done

work="$(mktemp -d "${TMPDIR:-/tmp}/qrv-archive-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
tree="$work/tree"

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

now_ns() { date +%s%N; }
# Mean wall time in milliseconds over the runs; `prepare` runs before each run, untimed.
time_ms() {
  local prepare="$1"
  shift
  local total=0 start end
  for _ in $(seq "$runs"); do
    eval "$prepare"
    sync
    start=$(now_ns)
    "$@" >/dev/null
    end=$(now_ns)
    total=$((total + (end - start) / 1000000))
  done
  echo $((total / runs))
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }

report() {
  local label="$1" ours="$2" theirs="$3"
  printf "%-18s ours %7d ms   bsdtar %7d ms   ours/bsdtar = %s\n" "$label" "$ours" "$theirs" "$(ratio "$ours" "$theirs")"
}

cd "$work"
# Creation. Both archive the folder "tree" under its own name.
zc_ours=$(time_ms 'rm -f ours.zip' "$driver" create zip "$work/ours.zip" "$tree")
zc_bsd=$(time_ms 'rm -f bsd.zip' bsdtar --format zip --options zip:compression=deflate,zip:compression-level=6 \
  -cf "$work/bsd.zip" -C "$work" tree)
gc_ours=$(time_ms 'rm -f ours.tar.gz' "$driver" create tar.gz "$work/ours.tar.gz" "$tree")
gc_bsd=$(time_ms 'rm -f bsd.tar.gz' bsdtar -czf "$work/bsd.tar.gz" --options gzip:compression-level=6 -C "$work" tree)
ls -l ours.zip bsd.zip ours.tar.gz bsd.tar.gz | awk '{print "  " $9 ": " $5 " bytes"}'

# Extraction of bsdtar's archives.
ze_ours=$(time_ms 'rm -rf x-ours' "$driver" extract "$work/bsd.zip" "$work/x-ours")
ze_bsd=$(time_ms 'rm -rf x-bsd && mkdir x-bsd' bsdtar -xf "$work/bsd.zip" -C "$work/x-bsd")
diff -r "$tree" "$work/x-ours/tree" >/dev/null && echo "  ZIP: our extraction equals the source" ||
  echo "  ZIP: our extraction DIFFERS from the source"
ge_ours=$(time_ms 'rm -rf x-ours' "$driver" extract "$work/bsd.tar.gz" "$work/x-ours")
ge_bsd=$(time_ms 'rm -rf x-bsd && mkdir x-bsd' bsdtar -xzf "$work/bsd.tar.gz" -C "$work/x-bsd")
diff -r "$tree" "$work/x-ours/tree" >/dev/null && echo "  TAR.GZ: our extraction equals the source" ||
  echo "  TAR.GZ: our extraction DIFFERS from the source"

echo "tree: $(du -sm "$tree" | cut -f1) MiB, timed runs: $runs (warm cache, wall time)"
report "create ZIP" "$zc_ours" "$zc_bsd"
report "create TAR.GZ" "$gc_ours" "$gc_bsd"
report "extract ZIP" "$ze_ours" "$ze_bsd"
report "extract TAR.GZ" "$ge_ours" "$ge_bsd"
