#!/usr/bin/env bash
# Folder sync (plan + execute in one run) against `rsync -a` (installed by scripts/setup).
#
# Makes a source tree of QRV_SYNC_BENCH_FILES files (default 20000; 200 folders, 1 to 16 KiB
# each) and a target that matches it, plus 1% extra files only in the target. Then "1% changed":
# half of that 1% of the source files change size, the other half change content at the same
# size with a new modification time. With a warm cache, each trial copies the prepared target
# twice (untimed) and times
#   update: ours in mode "update" against `rsync -a src/ dst/`
#   mirror: ours in mode "mirror" against `rsync -a --delete src/ dst/`
# each on its own copy, checks that both targets end up with the same files, and prints the
# median wall time of QRV_SYNC_BENCH_TRIALS trials (default 3) and our time as a ratio of
# rsync's (target: 1.2 or less). Built into build/bench as qrv_bench_sync.
#
#   QRV_SYNC_BENCH_FILES=N   number of source files (default 20000)
#   QRV_SYNC_BENCH_TRIALS=N  trials per mode (default 3)
#   TMPDIR                   where the trees are made
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
driver="$here/qrv_sync_driver"
count="${QRV_SYNC_BENCH_FILES:-20000}"
trials="${QRV_SYNC_BENCH_TRIALS:-3}"

if [ ! -x "$driver" ]; then
  echo "qrv_bench_sync: $driver is missing; build with -DQRV_BUILD_TESTS=ON" >&2
  exit 1
fi
for peer in rsync python3 diff; do
  if ! command -v "$peer" >/dev/null 2>&1; then
    echo "qrv_bench_sync: $peer is not installed (scripts/setup installs it)" >&2
    exit 1
  fi
done

work="$(mktemp -d "${TMPDIR:-/tmp}/qrv-sync-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT

echo "making $count files in $work/src ..."
python3 - "$work" "$count" <<'PY'
import os, random, shutil, sys
work, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
src, dst = os.path.join(work, "src"), os.path.join(work, "dst")
names = []
for index in range(count):
    folder = os.path.join(src, "d%03d" % (index % 200))
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "f%05d.bin" % index)
    with open(path, "wb") as out:
        out.write(rng.randbytes(rng.randint(1024, 16384)))
    names.append(os.path.relpath(path, src))
shutil.copytree(src, dst, copy_function=shutil.copy2)
for index in range(count // 100):
    path = os.path.join(dst, "d%03d" % (index % 200), "extra%05d.bin" % index)
    with open(path, "wb") as out:
        out.write(rng.randbytes(2048))
changed = rng.sample(names, count // 100)
half = len(changed) // 2
for relative in changed[:half]:  # other size
    with open(os.path.join(src, relative), "ab") as out:
        out.write(b"grown")
for relative in changed[half:]:  # same size, other bytes, new time
    path = os.path.join(src, relative)
    with open(path, "r+b") as out:
        first = out.read(1)
        out.seek(0)
        out.write(bytes([first[0] ^ 0xFF]))
    stat = os.stat(path)
    os.utime(path, ns=(stat.st_atime_ns, stat.st_mtime_ns + 5_000_000_000))
PY

now_ns() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

for mode in update mirror; do
  rsync_flags=(-a)
  [ "$mode" = mirror ] && rsync_flags+=(--delete)
  ours_times=()
  rsync_times=()
  for trial in $(seq "$trials"); do
    rm -rf "$work/ours" "$work/peer"
    cp -a "$work/dst" "$work/ours"
    cp -a "$work/dst" "$work/peer"
    sync
    start=$(now_ns)
    figures=$("$driver" "$work/src" "$work/ours" "$mode")
    ours_times+=($(( ($(now_ns) - start) / 1000000 )))
    start=$(now_ns)
    rsync "${rsync_flags[@]}" "$work/src/" "$work/peer/"
    rsync_times+=($(( ($(now_ns) - start) / 1000000 )))
    if ! diff -r -q "$work/ours" "$work/peer" >/dev/null; then
      echo "qrv_bench_sync: $mode: the two targets differ" >&2
      exit 1
    fi
  done
  ours_ms=$(printf '%s\n' "${ours_times[@]}" | median)
  rsync_ms=$(printf '%s\n' "${rsync_times[@]}" | median)
  echo "$mode: $figures"
  awk -v mode="$mode" -v ours="$ours_ms" -v peer="$rsync_ms" 'BEGIN {
    ratio = peer > 0 ? ours / peer : 0
    printf "%s: ours %d ms, rsync -a%s %d ms, ratio %.2f (target <= 1.20)\n", mode, ours,
           mode == "mirror" ? " --delete" : "", peer, ratio }'
done
