#!/usr/bin/env bash
# Folder sync through the command, as the page calls it (build/qrv-call create_sync_plan and
# execute_folder_sync, the plan handed over in a file), against rsync on the same trees.
#
# For each size (QRV_SYNC_BENCH_SIZES, default "12500 50000"; add 200000 for the large run) it
# makes a source tree of that many files (folders of 100 files, 512 B to 8 KiB each) and a copy
# of it made with `cp -a` (the equal target), then times, with a warm cache, the median of
# QRV_SYNC_BENCH_TRIALS trials (default 3) of
#   plan, empty target:   create_sync_plan          against  rsync -n -a src/ new/
#   plan, equal target:   create_sync_plan          against  rsync -n -a src/ equal/
#   execute, empty:       execute_folder_sync; sync against  rsync -a src/ new/; sync
#   execute, equal:       execute_folder_sync; sync against  rsync -a src/ equal/; sync
# Our execution flushes its files itself; the trailing `sync` makes both sides end with the
# data on disk. It prints each time, our time as a ratio of rsync's (target: 1.2 or less), and
# how each side grows from one size to the next (a x4 step gives x4 for a linear cost).
#
# Both sides run on the cores the caller gave this script (`taskset -c 6,7 bench/...`), pinned
# there explicitly with taskset, never moved elsewhere. On a shared machine the spread between
# trials is wide: compare the ratios of one run, not times across runs.
#
#   QRV_SYNC_BENCH_SIZES="N ..."  file counts (default "12500 50000")
#   QRV_SYNC_BENCH_TRIALS=N       trials per measurement (default 3)
#   TMPDIR                        where the trees are made (about 1.2 GiB per 200,000 files, x3)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
call="$here/../qrv-call"
sizes="${QRV_SYNC_BENCH_SIZES:-12500 50000}"
trials="${QRV_SYNC_BENCH_TRIALS:-3}"

if [ ! -x "$call" ]; then
  echo "qrv_bench_sync: $call is missing; build with -DQRV_BUILD_TESTS=ON" >&2
  exit 1
fi
for peer in rsync python3 taskset sync; do
  if ! command -v "$peer" >/dev/null 2>&1; then
    echo "qrv_bench_sync: $peer is not installed (scripts/setup installs it)" >&2
    exit 1
  fi
done
if ! [[ "$trials" =~ ^[1-9][0-9]*$ ]]; then
  echo "qrv_bench_sync: QRV_SYNC_BENCH_TRIALS must be a whole number from 1" >&2
  exit 2
fi
for size in $sizes; do
  if ! [[ "$size" =~ ^[1-9][0-9]*$ ]]; then
    echo "qrv_bench_sync: QRV_SYNC_BENCH_SIZES must hold whole numbers from 1" >&2
    exit 2
  fi
done

# The caller's cores, for both sides alike.
cpus="$(taskset -pc $$ | sed 's/.*: //')"
pin=(taskset -c "$cpus")

work="$(mktemp -d "${TMPDIR:-/tmp}/qrv-sync-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
# The command's database and every folder it could reach stay inside the work folder.
export QRV_DATA_DIR="$work/data" HOME="$work/home" XDG_DATA_HOME="$work/home/data"
export XDG_CONFIG_HOME="$work/home/config" XDG_CACHE_HOME="$work/home/cache" QRV_LOG=off
mkdir -p "$QRV_DATA_DIR" "$HOME"

source "$here/clock.sh"
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
json_text() { python3 -c 'import json, sys; print(json.dumps(sys.argv[1]))' "$1"; }

# make_tree ROOT COUNT
make_tree() {
  python3 - "$1" "$2" <<'PY'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(41)
payload = rng.randbytes(8192 + 4096)
for index in range(count):
    folder = os.path.join(root, "d%03d" % (index // 5000), "e%03d" % ((index // 100) % 50))
    if index % 100 == 0:
        os.makedirs(folder, exist_ok=True)
    start = rng.randrange(4096)
    with open(os.path.join(folder, "f%06d.bin" % index), "wb") as out:
        out.write(payload[start:start + rng.randint(512, 8192)])
PY
}

# ms COMMAND...: runs it and prints its wall time in milliseconds.
ms() {
  local start end
  now_us start
  "$@"
  now_us end
  echo $(( (end - start) / 1000 ))
}

plan_ours() { "${pin[@]}" "$call" create_sync_plan "@$1" > "$2"; }
plan_peer() { "${pin[@]}" rsync -n -a "$1/" "$2/"; }
execute_ours() { "${pin[@]}" "$call" execute_folder_sync "@$1" > /dev/null; "${pin[@]}" sync; }
execute_peer() { "${pin[@]}" rsync -a "$1/" "$2/"; "${pin[@]}" sync; }

# The last figures per measurement, for the growth lines.
declare -A last_ours last_peer last_size
results=()

# report NAME SIZE OURS_MS PEER_MS PEER_TEXT
report() {
  local name="$1" size="$2" ours="$3" peer="$4" peer_text="$5" growth=""
  if [ -n "${last_size[$name]:-}" ]; then
    growth=$(awk -v a="${last_ours[$name]}" -v b="$ours" -v c="${last_peer[$name]}" -v d="$peer" \
      -v n0="${last_size[$name]}" -v n1="$size" 'BEGIN {
        printf "; growth x%.1f files: ours x%.2f, rsync x%.2f", n1 / n0, (a > 0 ? b / a : 0), (c > 0 ? d / c : 0) }')
  fi
  local line
  line=$(awk -v name="$name" -v size="$size" -v ours="$ours" -v peer="$peer" -v text="$peer_text" -v g="$growth" 'BEGIN {
    printf "%-17s %7d files: ours %6d ms, %s %6d ms, ratio %.2f (target <= 1.20)%s", name, size, ours, text, peer,
           (peer > 0 ? ours / peer : 0), g }')
  echo "$line"
  results+=("$line")
  last_ours[$name]=$ours
  last_peer[$name]=$peer
  last_size[$name]=$size
}

echo "cores: $cpus; trials: $trials; sizes: $sizes"
for size in $sizes; do
  src="$work/src-$size"
  equal="$work/equal-$size"
  new="$work/new-$size"
  echo "making $size files ..."
  make_tree "$src" "$size"
  cp -a "$src" "$equal"
  rm -rf "$new"
  sync

  # Plans: the argument files, one warm-up run of each side, then alternating trials.
  for target in new equal; do
    target_dir="$work/$target-$size"
    printf '{"sourceDir":%s,"targetDir":%s}' "$(json_text "$src")" "$(json_text "$target_dir")" \
      > "$work/plan-args-$target"
    plan_ours "$work/plan-args-$target" "$work/plan-$target.json"
    plan_peer "$src" "$target_dir"
    ours_times=()
    peer_times=()
    for _ in $(seq "$trials"); do
      ours_times+=("$(ms plan_ours "$work/plan-args-$target" "$work/plan-$target.json")")
      peer_times+=("$(ms plan_peer "$src" "$target_dir")")
    done
    report "plan, $target target" "$size" "$(printf '%s\n' "${ours_times[@]}" | median)" \
      "$(printf '%s\n' "${peer_times[@]}" | median)" "rsync -n -a"
    { printf '{"plan":'; cat "$work/plan-$target.json"; printf ',"mode":"update"}'; } > "$work/execute-args-$target"
  done

  # Execution into an empty target: each trial starts from a missing target with nothing
  # dirty in the cache.
  ours_times=()
  peer_times=()
  for _ in $(seq "$trials"); do
    rm -rf "$new"
    sync
    ours_times+=("$(ms execute_ours "$work/execute-args-new")")
    if rsync -a -n -i --delete "$src/" "$new/" | grep -v "^\.d" | grep -q .; then
      echo "qrv_bench_sync: our copy differs from the source in what rsync compares" >&2
      exit 1
    fi
    rm -rf "$new"
    sync
    peer_times+=("$(ms execute_peer "$src" "$new")")
  done
  report "execute, empty" "$size" "$(printf '%s\n' "${ours_times[@]}" | median)" \
    "$(printf '%s\n' "${peer_times[@]}" | median)" "rsync -a + sync"
  rm -rf "$new"

  # Execution into the equal target: nothing to copy, every file looked at.
  ours_times=()
  peer_times=()
  for _ in $(seq "$trials"); do
    ours_times+=("$(ms execute_ours "$work/execute-args-equal")")
    peer_times+=("$(ms execute_peer "$src" "$equal")")
  done
  report "execute, equal" "$size" "$(printf '%s\n' "${ours_times[@]}" | median)" \
    "$(printf '%s\n' "${peer_times[@]}" | median)" "rsync -a + sync"

  rm -rf "$src" "$equal" "$work"/plan-*.json "$work"/execute-args-*
  sync
done

echo "== summary (ours / rsync, both pinned to cores $cpus)"
printf '%s\n' "${results[@]}"
