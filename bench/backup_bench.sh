#!/usr/bin/env bash
# Backup and restore against restic and borg (installed by scripts/setup --bench).
#
# Makes a tree of about QRV_BACKUP_BENCH_MIB MiB (default 2048) in a temporary folder: many small
# files, some mid-sized, a few large, and about 5% of the files copies of others. Then, with a
# warm cache:
#   1. a first backup of the tree with ours (the create_backup command through build/qrv-call,
#      the dispatcher the page uses), `restic backup` (repository format 1: no compression) and
#      `borg create --compression none` (repository without encryption, the closest to our plain
#      blobs);
#   2. 1% of the files rewritten, and a second backup with each;
#   3. a restore of the second snapshot with ours (restore_backup) and with `restic restore`,
#      both checked against the tree;
#   4. peak memory (/usr/bin/time -v) of ours backing up and restoring one file of
#      QRV_BACKUP_BENCH_BIG_MIB MiB (default 4096).
# Every timed command runs under `taskset -c` on the same cores: those of QRV_BENCH_CORES, else
# the ones this script was started on (the caller's affinity is kept, never widened).
# Prints our wall time as a ratio of each peer's. Built into build/bench as qrv_bench_backup.
#
#   QRV_BENCH_CORES=LIST        cores for every timed run (taskset -c syntax)
#   QRV_BACKUP_BENCH_MIB=N      tree size in MiB (default 2048)
#   QRV_BACKUP_BENCH_BIG_MIB=N  size of the large file for the memory check (default 4096; 0 skips)
#   TMPDIR                      where the trees and the repositories are made
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
call="$here/../qrv-call"
driver="$here/qrv_backup_driver"  # the memory check measures the core alone
mib="${QRV_BACKUP_BENCH_MIB:-2048}"
big_mib="${QRV_BACKUP_BENCH_BIG_MIB:-4096}"

if [ ! -x "$call" ]; then
  echo "qrv_bench_backup: $call is missing; build the qrv-call target" >&2
  exit 1
fi
if [ "$big_mib" -gt 0 ] && [ ! -x "$driver" ]; then
  echo "qrv_bench_backup: $driver is missing; build with -DQRV_BUILD_TESTS=ON" >&2
  exit 1
fi
for peer in restic borg python3 diff taskset /usr/bin/time; do
  if ! command -v "$peer" >/dev/null 2>&1; then
    echo "qrv_bench_backup: $peer is not installed (scripts/setup --bench installs it)" >&2
    exit 1
  fi
done

cores="${QRV_BENCH_CORES:-$(taskset -pc $$ | sed 's/.*: //')}"
pinned() { taskset -c "$cores" "$@"; }

work="$(mktemp -d "${TMPDIR:-/tmp}/qrv-backup-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
tree="$work/tree"
mkdir -p "$work/data"
export QRV_DATA_DIR="$work/data" QRV_LOG=off

# Our commands through the dispatcher, their JSON argument written to a file before the clock
# starts: create_backup REPOSITORY SOURCE and restore_backup REPOSITORY SNAPSHOT DESTINATION.
# The answer goes to answer.json; a failed command stops the bench.
json_text() { python3 -c 'import json, sys; print(json.dumps(sys.argv[1]))' "$1"; }
backup_args() {
  printf '{"options":{"repository_path":%s,"source_path":%s,"title":"bench"}}' \
    "$(json_text "$1")" "$(json_text "$2")" >"$work/backup.json"
}
restore_args() {
  printf '{"options":{"repository_path":%s,"snapshot_id":%s,"destination_path":%s}}' \
    "$(json_text "$1")" "$(json_text "$2")" "$(json_text "$3")" >"$work/restore.json"
}
ours() { pinned "$call" "$1" "@$2" >"$work/answer.json"; }
answered() { grep -q "\"$1\"" "$work/answer.json" || { cat "$work/answer.json" >&2; exit 1; }; }

# The peers read their secrets from the environment only; none is ever on a command line.
export RESTIC_PASSWORD="qrv-bench-$$-$RANDOM"
export BORG_PASSPHRASE="$RESTIC_PASSWORD"
export BORG_UNKNOWN_UNENCRYPTED_REPO_ACCESS_IS_OK=yes
export BORG_RELOCATED_REPO_ACCESS_IS_OK=yes
export BORG_BASE_DIR="$work/borg-home"
export RESTIC_CACHE_DIR="$work/restic-cache"

echo "making about $mib MiB of files in $tree ..."
python3 - "$tree" "$mib" <<'PY'
import os, random, sys

root, budget = sys.argv[1], int(sys.argv[2]) * 1024 * 1024
rng = random.Random(20261216)
folders = [os.path.join(root, "p%02d" % a, "q%02d" % b) for a in range(16) for b in range(16)]
for folder in folders:
    os.makedirs(folder, exist_ok=True)
made = total = 0
written = []
while total < budget:
    roll = rng.random()
    if roll < 0.85:
        size = rng.randint(1, 32 * 1024)
    elif roll < 0.997:
        size = rng.randint(32 * 1024, 2 * 1024 * 1024)
    else:
        size = rng.randint(64 * 1024 * 1024, 192 * 1024 * 1024)
    size = min(size, budget - total)
    path = os.path.join(folders[made % len(folders)], "f%06d.dat" % made)
    if written and rng.random() < 0.05:  # a copy of an earlier small or mid-sized file
        source = rng.choice(written)
        with open(source, "rb") as f:
            data = f.read()
        size = len(data)
    else:
        data = os.urandom(size)
        if size <= 2 * 1024 * 1024:
            written.append(path)
    with open(path, "wb") as out:
        out.write(data)
    made += 1
    total += size
print("files: %d, bytes: %d" % (made, total))
PY
find "$tree" -type f -print0 | xargs -0 cat >/dev/null

source "$here/clock.sh"
# Wall time of one run in milliseconds; the command's output is discarded.
time_ms() {
  sync
  local start end
  now_us start
  "$@" >/dev/null
  now_us end
  echo $(((end - start) / 1000))
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
report() {
  local label="$1" ours="$2" peer="$3" theirs="$4"
  printf "%-22s ours %7d ms   %-6s %7d ms   ours/%s = %s\n" "$label" "$ours" "$peer" "$theirs" "$peer" \
    "$(ratio "$ours" "$theirs")"
}
size_mib() { du -sm "$1" | cut -f1; }

restic_repo="$work/restic"
borg_repo="$work/borg"
ours_repo="$work/ours"
restic init --repository-version 1 --repo "$restic_repo" >/dev/null
borg init --encryption none "$borg_repo"

backup_args "$ours_repo" "$tree"
b1_ours=$(time_ms ours create_backup "$work/backup.json")
answered snapshot_id
b1_restic=$(time_ms pinned restic backup --repo "$restic_repo" --quiet "$tree")
b1_borg=$(time_ms pinned borg create --compression none "$borg_repo::first" "$tree")

echo "rewriting 1% of the files ..."
python3 - "$tree" <<'PY'
import os, random, sys
rng = random.Random(7)
files = sorted(os.path.join(d, n) for d, _, names in os.walk(sys.argv[1]) for n in names)
for path in rng.sample(files, max(1, len(files) // 100)):
    size = os.path.getsize(path)
    with open(path, "wb") as out:
        out.write(os.urandom(max(1, size)))
PY

b2_ours=$(time_ms ours create_backup "$work/backup.json")
answered snapshot_id
b2_restic=$(time_ms pinned restic backup --repo "$restic_repo" --quiet "$tree")
b2_borg=$(time_ms pinned borg create --compression none "$borg_repo::second" "$tree")

latest="$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["snapshot_id"])' "$work/answer.json")"
restore_args "$ours_repo" "$latest" "$work/r-ours"
r_ours=$(time_ms ours restore_backup "$work/restore.json")
answered restored_files_count
r_restic=$(time_ms pinned restic restore latest --repo "$restic_repo" --target "$work/r-restic")
diff -r "$tree" "$work/r-ours" >/dev/null && echo "  our restore equals the tree" ||
  echo "  our restore DIFFERS from the tree"
diff -r "$tree" "$work/r-restic$tree" >/dev/null && echo "  restic's restore equals the tree" ||
  echo "  restic's restore DIFFERS from the tree"
rm -rf "$work/r-ours" "$work/r-restic"

echo "tree: $(size_mib "$tree") MiB in $(find "$tree" -type f | wc -l) files (warm cache, wall time, one run each, cores $cores)"
echo "repositories: ours $(size_mib "$ours_repo") MiB, restic $(size_mib "$restic_repo") MiB, borg $(size_mib "$borg_repo") MiB"
report "first backup" "$b1_ours" restic "$b1_restic"
report "first backup" "$b1_ours" borg "$b1_borg"
report "second backup (1%)" "$b2_ours" restic "$b2_restic"
report "second backup (1%)" "$b2_ours" borg "$b2_borg"
report "restore" "$r_ours" restic "$r_restic"

if [ "$big_mib" -gt 0 ]; then
  rm -rf "$tree" "$restic_repo" "$borg_repo" "$ours_repo"
  mkdir -p "$work/big"
  head -c "$((big_mib * 1024 * 1024))" /dev/urandom >"$work/big/large.bin"
  peak() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'; }
  backup_kib=$(peak "$driver" backup "$work/big-repo" "$work/big")
  id="$(cd "$work/big-repo/snapshots" && ls -- *.json)"
  restore_kib=$(peak "$driver" restore "$work/big-repo" "${id%.json}" "$work/big-restore")
  cmp -s "$work/big/large.bin" "$work/big-restore/large.bin" && echo "  the large file restored intact" ||
    echo "  the large file restored DIFFERENT"
  printf "peak memory, one %d MiB file: backup %d MiB, restore %d MiB (target < 256 MiB)\n" "$big_mib" \
    $((backup_kib / 1024)) $((restore_kib / 1024))
fi
