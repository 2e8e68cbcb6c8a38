#!/usr/bin/env bash
# Shredding against coreutils: a file of QRV_SHRED_BENCH_MIB MiB of random bytes (default 1024)
# is shredded with Nist80088Clear (one random pass, made durable with fdatasync, renamed and
# unlinked, with the SHA-256 of its content for the certificate) without read-back, and against
# `sh -c 'sha256sum f && shred -n 1 -u f'`, which reads, writes one random pass, syncs and
# unlinks the same way; the figure is ours / theirs (target at most 1.2). The verifying run
# (every pass read back after its cached pages were dropped) is reported apart, with no target.
# Each run starts on a fresh copy written out to the disk (sync) with its pages in the cache,
# best of QRV_SHRED_BENCH_RUNS (default 3).
# Built into build/bench as qrv_bench_shred; run it through bench/run.
#   TMPDIR   where the files are made (needs about 2 x the size free; not a tmpfs)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
driver="$here/qrv_shred_driver"
mib="${QRV_SHRED_BENCH_MIB:-1024}"
runs="${QRV_SHRED_BENCH_RUNS:-3}"

if [ ! -x "$driver" ]; then
  echo "qrv_bench_shred: $driver is missing; build with -DQRV_BUILD_TESTS=ON" >&2
  exit 1
fi
for peer in shred sha256sum; do
  if ! command -v "$peer" >/dev/null 2>&1; then
    echo "qrv_bench_shred: $peer is not installed (coreutils)" >&2
    exit 1
  fi
done

work="$(mktemp -d "${TMPDIR:-/tmp}/qrv-shred-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
head -c "$((mib * 1048576))" /dev/urandom > "$work/master"
sync "$work/master"

source "$here/clock.sh"
# A fresh victim, on disk and in the cache, as a file the user just saved would be.
fresh() {
  cp "$work/master" "$work/victim"
  sync "$work/victim"
  cat "$work/victim" > /dev/null
}

best() {
  local best=""
  for _ in $(seq "$runs"); do
    local took
    took=$("$@")
    if [ -z "$best" ] || [ "$took" -lt "$best" ]; then best=$took; fi
  done
  echo "$best"
}

peer_once() {
  fresh
  local start end
  now_us start
  sh -c 'sha256sum "$1" > /dev/null && shred -n 1 -u "$1"' sh "$work/victim"
  now_us end
  echo $(((end - start) / 1000))
}
ours_once() {
  fresh
  local start end
  now_us start
  "$driver" "$work/victim" "$1" > /dev/null
  now_us end
  test ! -e "$work/victim"
  echo $(((end - start) / 1000))
}

peer=$(best peer_once)
ours=$(best ours_once noverify)
verified=$(best ours_once verify)
echo "file: ${mib} MiB, best of ${runs}"
echo "sha256sum && shred -n 1 -u:            ${peer} ms"
echo "Nist80088Clear, no read-back, renamed: ${ours} ms"
awk -v a="$ours" -v b="$peer" 'BEGIN { printf "ratio ours/peer: %.2f (target <= 1.20)\n", a / b }'
echo "Nist80088Clear, read back from disk:   ${verified} ms (no target)"
