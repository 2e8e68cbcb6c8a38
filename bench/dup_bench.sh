#!/usr/bin/env bash
# Duplicate scan against jdupes and rdfind (installed by scripts/setup --bench).
#
# Makes a tree of QRV_DUP_BENCH_FILES files (default 50000) of mixed sizes in a temporary
# folder: 20% are copies of other files, some share only a size with another file, some
# share the first 4096 bytes and differ in the tail; no hard links, no empty files. Then,
# with a warm cache, times our scan (qrv_dup_scan_driver, which calls the core scan
# directly), `jdupes -r` and `rdfind -dryrun true`, prints our time as a ratio of each
# peer's, checks that our duplicate sets equal jdupes', and reports our peak resident set
# size per file walked. Built into build/bench as qrv_bench_dup; run it through bench/run.
#
#   QRV_DUP_BENCH_FILES=N   number of files (default 50000)
#   QRV_DUP_BENCH_RUNS=N    timed runs per program (default 3, after one warm-up run)
#   TMPDIR                  where the tree is made
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
driver="$here/qrv_dup_scan_driver"
files="${QRV_DUP_BENCH_FILES:-50000}"
runs="${QRV_DUP_BENCH_RUNS:-3}"

if [ ! -x "$driver" ]; then
  echo "qrv_bench_dup: $driver is missing; build with -DQRV_BUILD_TESTS=ON" >&2
  exit 1
fi
for peer in jdupes rdfind python3; do
  if ! command -v "$peer" >/dev/null 2>&1; then
    echo "qrv_bench_dup: $peer is not installed (scripts/setup --bench installs the peers)" >&2
    exit 1
  fi
done

work="$(mktemp -d "${TMPDIR:-/tmp}/qrv-dup-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
tree="$work/tree"

echo "making $files files in $tree ..."
python3 - "$tree" "$files" <<'PY'
import os, random, sys

root, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(20240607)

def size_of():
    roll = rng.random()
    if roll < 0.80:
        return rng.randint(1, 8 * 1024)
    if roll < 0.98:
        return rng.randint(8 * 1024 + 1, 64 * 1024)
    return rng.randint(64 * 1024 + 1, 1024 * 1024)

folders = [os.path.join(root, "d%02d" % a, "s%02d" % b) for a in range(25) for b in range(20)]
for folder in folders:
    os.makedirs(folder, exist_ok=True)

originals = []  # contents that later files copy or imitate
made = 0

def put(data):
    global made
    path = os.path.join(folders[made % len(folders)], "f%06d.bin" % made)
    with open(path, "wb") as out:
        out.write(data)
    made += 1

duplicates = count * 20 // 100
same_size = count * 5 // 100
same_prefix = count * 5 // 100
unique = count - duplicates - same_size - same_prefix
for _ in range(unique):
    data = rng.randbytes(size_of())
    originals.append(data)
    put(data)
long_ones = [data for data in originals if len(data) > 4096]
plan = ["dup"] * duplicates + ["size"] * same_size + ["prefix"] * same_prefix
rng.shuffle(plan)
for kind in plan:
    if kind == "dup":
        put(rng.choice(originals))
    elif kind == "size":
        put(rng.randbytes(len(rng.choice(originals))))
    else:
        data = bytearray(rng.choice(long_ones))
        data[-1] ^= 0xFF
        put(bytes(data))
PY
du -sh "$tree" | awk '{print "tree size: " $1}'

# Warm the cache for everyone.
find "$tree" -type f -print0 | xargs -0 cat >/dev/null

source "$here/clock.sh"
# Mean wall time in milliseconds over the runs, after one warm-up run.
time_ms() {
  "$@" >/dev/null 2>&1
  local total=0 start end
  for _ in $(seq "$runs"); do
    now_us start
    "$@" >/dev/null 2>&1
    now_us end
    total=$((total + (end - start) / 1000))
  done
  echo $((total / runs))
}

ours_ms=$(time_ms "$driver" "$tree" "$work/ours.txt")
jdupes_ms=$(time_ms jdupes -r -q "$tree")
rdfind_ms=$(time_ms rdfind -dryrun true -makeresultsfile false "$tree")
jdupes -r -q "$tree" >"$work/jdupes.txt"

figures=$("$driver" "$tree" "$work/ours.txt")
echo "our scan: $figures"
if [ -x /usr/bin/time ]; then
  peak_kib=$(/usr/bin/time -v "$driver" "$tree" "$work/ours.txt" 2>&1 >/dev/null |
    awk -F': ' '/Maximum resident set size/ {print $2}')
  rss_source="/usr/bin/time -v"
else
  peak_kib=$(echo "$figures" | sed -n 's/.*peak_rss_kib=\([0-9]*\).*/\1/p')
  rss_source="getrusage"
fi
walked=$(echo "$figures" | sed -n 's/.*files=\([0-9]*\).*/\1/p')

python3 - "$work/ours.txt" "$work/jdupes.txt" <<'PY'
import sys

def groups(path):
    out, current = set(), []
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        for line in f:
            line = line.rstrip("\n")
            if line:
                current.append(line)
            elif current:
                out.add(frozenset(current))
                current = []
    if current:
        out.add(frozenset(current))
    return out

ours, theirs = groups(sys.argv[1]), groups(sys.argv[2])
if ours == theirs:
    print("duplicate sets: equal to jdupes' (%d groups)" % len(ours))
else:
    print("duplicate sets: DIFFER from jdupes' (ours %d, jdupes %d, only ours %d, only jdupes %d)"
          % (len(ours), len(theirs), len(ours - theirs), len(theirs - ours)))
PY

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
echo "files walked: $walked, timed runs: $runs (warm cache, mean wall time)"
echo "ours:   ${ours_ms} ms"
echo "jdupes: ${jdupes_ms} ms   ours/jdupes = $(ratio "$ours_ms" "$jdupes_ms")"
echo "rdfind: ${rdfind_ms} ms   ours/rdfind = $(ratio "$ours_ms" "$rdfind_ms")"
echo "peak RSS: ${peak_kib} KiB (${rss_source}), $(awk -v k="$peak_kib" -v n="$walked" \
  'BEGIN { if (n > 0) printf "%.0f", k * 1024 / n; else print "n/a" }') bytes per file walked"
