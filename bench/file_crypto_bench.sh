#!/usr/bin/env bash
# Single-file encryption against age (installed by scripts/setup --bench).
#
# Encrypts and decrypts a file of QRV_CRYPTO_BENCH_MIB MiB of random bytes (default 1024) with
# both of our ciphers and with age under an X25519 identity (so that age does no passphrase
# work), with a warm cache, each QRV_CRYPTO_BENCH_RUNS times (default 3, best run kept). Our
# Argon2id derivation (64 MiB, 3 passes, 4 lanes) is timed apart and subtracted, so that the
# ratio compares bulk encryption only; our figure is ours / age's (target at most 1). Our
# outputs are flushed to disk (fsync) before they are renamed into place and age's are not, so
# age is also timed with its output flushed (sync FILE) and both ratios are printed.
# Then encrypts and decrypts a file of QRV_CRYPTO_BENCH_BIG_GIB GiB (default 4; 0 skips it)
# and reports the peak resident set size of each run (target under 256 MiB).
# Built into build/bench as qrv_bench_file_crypto; run it through bench/run.
#   TMPDIR   where the files are made (needs about 3 x the large size free)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
driver="$here/qrv_file_crypto_driver"
mib="${QRV_CRYPTO_BENCH_MIB:-1024}"
runs="${QRV_CRYPTO_BENCH_RUNS:-3}"
big_gib="${QRV_CRYPTO_BENCH_BIG_GIB:-4}"

if [ ! -x "$driver" ]; then
  echo "qrv_bench_file_crypto: $driver is missing; build with -DQRV_BUILD_TESTS=ON" >&2
  exit 1
fi
for peer in age age-keygen /usr/bin/time; do
  if ! command -v "$peer" >/dev/null 2>&1; then
    echo "qrv_bench_file_crypto: $peer is not installed (scripts/setup --bench installs age)" >&2
    exit 1
  fi
done

work="$(mktemp -d "${TMPDIR:-/tmp}/qrv-crypto-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
head -c "$((mib * 1048576))" /dev/urandom > "$work/plain"
age-keygen -o "$work/key.txt" 2>/dev/null
recipient="$(age-keygen -y "$work/key.txt")"

now_ms() { date +%s%3N; }
# Best wall time in ms of a command over the runs.
best_ms() {
  local best=""
  for _ in $(seq "$runs"); do
    local start end
    start=$(now_ms)
    "$@" > /dev/null
    end=$(now_ms)
    local took=$((end - start))
    if [ -z "$best" ] || [ "$took" -lt "$best" ]; then best=$took; fi
  done
  echo "$best"
}

cat "$work/plain" > /dev/null  # warm the cache
argon=$(for _ in $(seq "$runs"); do "$driver" argon2; done | sort -n | head -1)
echo "argon2id (65536 KiB, 3 passes, 4 lanes): ${argon} ms per derivation (excluded below)"

# age, then its output flushed as ours is: OUTPUT followed by age's arguments.
age_synced() {
  local out="$1"
  shift
  age "$@" && sync "$out"
}

age_enc=$(best_ms age -r "$recipient" -o "$work/plain.age" "$work/plain")
age_dec=$(best_ms age -d -i "$work/key.txt" -o "$work/plain.age.back" "$work/plain.age")
cmp "$work/plain" "$work/plain.age.back"
age_enc_sync=$(best_ms age_synced "$work/plain.age" -r "$recipient" -o "$work/plain.age" "$work/plain")
age_dec_sync=$(best_ms age_synced "$work/plain.age.back" -d -i "$work/key.txt" -o "$work/plain.age.back" "$work/plain.age")
echo "age ${mib} MiB: encrypt ${age_enc} ms, decrypt ${age_dec} ms; with its output flushed: encrypt ${age_enc_sync} ms, decrypt ${age_dec_sync} ms"

for cipher in aes-256-gcm xchacha20; do
  enc=$(best_ms "$driver" encrypt "$work/plain" "$work/plain.$cipher" "$cipher")
  dec=$(best_ms "$driver" decrypt "$work/plain.$cipher" "$work/plain.$cipher.back")
  cmp "$work/plain" "$work/plain.$cipher.back"
  bulk_enc=$((enc - argon)); bulk_dec=$((dec - argon))
  [ "$bulk_enc" -gt 0 ] || bulk_enc=1
  [ "$bulk_dec" -gt 0 ] || bulk_dec=1
  awk -v c="$cipher" -v m="$mib" -v e="$bulk_enc" -v d="$bulk_dec" -v ae="$age_enc" -v ad="$age_dec" \
      -v aes="$age_enc_sync" -v ads="$age_dec_sync" 'BEGIN {
    printf "ours %s %d MiB (bulk): encrypt %d ms (%.2f x age, %.2f x age flushed), decrypt %d ms (%.2f x age, %.2f x age flushed)\n",
      c, m, e, e / ae, e / aes, d, d / ad, d / ads }'
  rm -f "$work/plain.$cipher" "$work/plain.$cipher.back"
done
rm -f "$work/plain.age" "$work/plain.age.back"

if [ "$big_gib" -gt 0 ]; then
  head -c "$((big_gib * 1073741824))" /dev/urandom > "$work/big"
  for cipher in aes-256-gcm xchacha20; do
    enc_kib=$(/usr/bin/time -f %M "$driver" encrypt "$work/big" "$work/big.enc" "$cipher" 2>&1 >/dev/null)
    dec_kib=$(/usr/bin/time -f %M "$driver" decrypt "$work/big.enc" "$work/big.back" 2>&1 >/dev/null)
    cmp "$work/big" "$work/big.back"
    echo "peak memory ${big_gib} GiB $cipher: encrypt $((enc_kib / 1024)) MiB, decrypt $((dec_kib / 1024)) MiB"
    rm -f "$work/big.enc" "$work/big.back"
  done
fi
