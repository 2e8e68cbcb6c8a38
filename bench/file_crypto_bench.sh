#!/usr/bin/env bash
# Single-file encryption through the command against age (installed by scripts/setup --bench).
#
# Encrypts and decrypts a file of QRV_CRYPTO_BENCH_MIB MiB of random bytes (default 1024) with
# encrypt_file / decrypt_file through build/qrv-call (the dispatcher the page uses: argument
# reading, body, audit event), for both of our ciphers, and with age under an X25519 identity
# followed by `sync` of its output (ours flushes its output before it takes its name, so age's
# is flushed too). Every timed run is pinned with taskset to the same cores: QRV_BENCH_CORES,
# else the cores this script was started on (the caller's affinity is kept, never widened).
# The runs alternate between the sides, QRV_CRYPTO_BENCH_RUNS rounds (default 3), each with
# a warm source and no dirty data of an earlier run; the best time of each is kept and the
# ratio ours / (age + sync) printed (target at most 1). Our times are whole commands, with one
# Argon2id derivation each (64 MiB, 3 passes, 4 lanes), printed apart for reference; age's
# X25519 recipient costs it nothing comparable.
# Then encrypts and decrypts a file of QRV_CRYPTO_BENCH_BIG_GIB GiB (default 4; 0 skips it)
# through the command and reports the peak resident set size of each run (target under
# 256 MiB).
# Built into build/bench as qrv_bench_file_crypto; run it through bench/run.
#   QRV_BENCH_CORES=LIST   cores for every timed run (taskset -c syntax)
#   TMPDIR                 where the files are made (needs about 3 x the larger size free)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
source "$here/clock.sh"
call="$here/../qrv-call"
driver="$here/qrv_file_crypto_driver"
mib="${QRV_CRYPTO_BENCH_MIB:-1024}"
runs="${QRV_CRYPTO_BENCH_RUNS:-3}"
big_gib="${QRV_CRYPTO_BENCH_BIG_GIB:-4}"

for program in "$call" "$driver"; do
  if [ ! -x "$program" ]; then
    echo "qrv_bench_file_crypto: $program is missing; build with -DQRV_BUILD_TESTS=ON" >&2
    exit 1
  fi
done
for peer in age age-keygen taskset sync cmp /usr/bin/time; do
  if ! command -v "$peer" >/dev/null 2>&1; then
    echo "qrv_bench_file_crypto: $peer is not installed (scripts/setup --bench installs age)" >&2
    exit 1
  fi
done
for number in "$mib" "$runs" "$big_gib"; do
  if ! [[ "$number" =~ ^[0-9]+$ ]]; then
    echo "qrv_bench_file_crypto: QRV_CRYPTO_BENCH_MIB, _RUNS and _BIG_GIB must be whole numbers" >&2
    exit 2
  fi
done
[ "$mib" -ge 1 ] && [ "$runs" -ge 1 ] || { echo "qrv_bench_file_crypto: MIB and RUNS start at 1" >&2; exit 2; }

cores="${QRV_BENCH_CORES:-$(taskset -pc $$ | sed 's/.*: //')}"
pinned() { taskset -c "$cores" "$@"; }

work="$(mktemp -d "${TMPDIR:-/tmp}/qrv-crypto-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir "$work/data"
export QRV_DATA_DIR="$work/data" QRV_LOG=off
head -c "$((mib * 1048576))" /dev/urandom > "$work/plain"
age-keygen -o "$work/key.txt" 2>/dev/null
recipient="$(age-keygen -y "$work/key.txt")"

# The argument file of one of our commands.
options() {  # FILE SOURCE OUTPUT [CIPHER]
  local cipher=""
  [ $# -ge 4 ] && cipher=",\"cipher\":\"$4\""
  printf '{"options":{"source_path":"%s","output_path":"%s","passphrase":"benchmark passphrase"%s}}' \
    "$2" "$3" "$cipher" > "$1"
}
for cipher in aes-256-gcm xchacha20; do
  options "$work/enc-$cipher.json" "$work/plain" "$work/plain.$cipher" "$cipher"
  options "$work/dec-$cipher.json" "$work/plain.$cipher" "$work/back.$cipher"
done

# age, then its output flushed: OUTPUT and age's arguments (a program, for taskset to run).
age_synced=(sh -c 'age "$@" && sync "$0"')
# Times one run of a command, started with its output gone and nothing left to flush, and
# keeps the best wall ms under NAME.
declare -A best
timed() {  # NAME OUTPUT COMMAND...
  local name="$1" out="$2" start end
  shift 2
  rm -f "$out"
  sync
  now_us start
  if ! pinned "$@" > /dev/null; then
    echo "qrv_bench_file_crypto: $name failed" >&2
    exit 1
  fi
  now_us end
  local ms=$(((end - start) / 1000))
  if [ -z "${best[$name]:-}" ] || [ "$ms" -lt "${best[$name]}" ]; then best[$name]=$ms; fi
}

cat "$work/plain" > /dev/null  # warm the cache
# The data folder's database is made by the first command: not inside a timed run.
"$call" decrypt_file '{"options":{"source_path":"","output_path":"","passphrase":""}}' > /dev/null 2>&1 || true
echo "cores: $cores; ${mib} MiB; best of $runs alternating rounds"
for _ in $(seq "$runs"); do
  timed age_enc "$work/plain.age" "${age_synced[@]}" "$work/plain.age" -r "$recipient" -o "$work/plain.age" "$work/plain"
  for cipher in aes-256-gcm xchacha20; do
    timed "enc_$cipher" "$work/plain.$cipher" "$call" encrypt_file "@$work/enc-$cipher.json"
  done
  timed age_dec "$work/back.age" "${age_synced[@]}" "$work/back.age" -d -i "$work/key.txt" -o "$work/back.age" "$work/plain.age"
  for cipher in aes-256-gcm xchacha20; do
    timed "dec_$cipher" "$work/back.$cipher" "$call" decrypt_file "@$work/dec-$cipher.json"
  done
done
cmp "$work/plain" "$work/back.age"
for cipher in aes-256-gcm xchacha20; do cmp "$work/plain" "$work/back.$cipher"; done

argon=$(for _ in $(seq "$runs"); do pinned "$driver" argon2; done | sort -n | head -1)
echo "argon2id (65536 KiB, 3 passes, 4 lanes) on these cores: ${argon} ms per derivation (inside each of our times)"
echo "age + sync ${mib} MiB: encrypt ${best[age_enc]} ms, decrypt ${best[age_dec]} ms"
for cipher in aes-256-gcm xchacha20; do
  awk -v c="$cipher" -v e="${best[enc_$cipher]}" -v d="${best[dec_$cipher]}" -v ae="${best[age_enc]}" \
      -v ad="${best[age_dec]}" 'BEGIN {
    printf "ours %-11s encrypt %6d ms = %.2f x age + sync   decrypt %6d ms = %.2f x age + sync\n",
      c, e, e / ae, d, d / ad }'
done
rm -f "$work"/plain.* "$work"/back.*

if [ "$big_gib" -gt 0 ]; then
  head -c "$((big_gib * 1073741824))" /dev/urandom > "$work/big"
  for cipher in aes-256-gcm xchacha20; do
    options "$work/big-enc.json" "$work/big" "$work/big.enc" "$cipher"
    options "$work/big-dec.json" "$work/big.enc" "$work/big.back"
    enc_kib=$(pinned /usr/bin/time -f %M "$call" encrypt_file "@$work/big-enc.json" 2>&1 >/dev/null)
    dec_kib=$(pinned /usr/bin/time -f %M "$call" decrypt_file "@$work/big-dec.json" 2>&1 >/dev/null)
    cmp "$work/big" "$work/big.back"
    echo "peak memory ${big_gib} GiB $cipher: encrypt $((enc_kib / 1024)) MiB, decrypt $((dec_kib / 1024)) MiB"
    rm -f "$work/big.enc" "$work/big.back"
  done
fi
