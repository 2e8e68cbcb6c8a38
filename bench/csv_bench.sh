#!/usr/bin/env bash
# CSV deduplication against awk '!seen[$0]++' on one generated file.
#
# Makes a CSV of QRV_CSV_BENCH_MIB MiB (default 1024): a header and rows of six plain fields
# (no quotes, no line breaks inside fields), about 30% of the rows repeating an earlier one.
# Deduplicates it once with deduplicate_csv through qrv-call (whole row as the key,
# trim_whitespace false, case_sensitive true: the same rule as awk's) and once with awk, each
# under /usr/bin/time -v, and prints both wall times, the ratio and both peak memories. The
# two outputs must hold the same rows. Built into build/bench as qrv_bench_csv; run it through
# bench/run.
#
#   QRV_CSV_BENCH_MIB=N   size of the generated file in MiB (default 1024)
#   QRV_CSV_BENCH_AWK=P   the awk to compare with (default: awk on PATH)
#   TMPDIR                where the files are made (needs about three times the size free)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
source "$here/clock.sh"
call="$here/../qrv-call"
mib="${QRV_CSV_BENCH_MIB:-1024}"
awk_program="${QRV_CSV_BENCH_AWK:-awk}"

if [ ! -x "$call" ]; then
  echo "qrv_bench_csv: $call is missing; build with -DQRV_BUILD_TESTS=ON" >&2
  exit 1
fi
if [ ! -x /usr/bin/time ]; then
  echo "qrv_bench_csv: /usr/bin/time is not installed (Debian package time)" >&2
  exit 1
fi
for peer in "$awk_program" python3 cmp; do
  if ! command -v "$peer" >/dev/null 2>&1; then
    echo "qrv_bench_csv: $peer is not installed" >&2
    exit 1
  fi
done
if ! [[ "$mib" =~ ^[0-9]+$ ]] || [ "$mib" -lt 1 ]; then
  echo "qrv_bench_csv: QRV_CSV_BENCH_MIB must be a whole number from 1" >&2
  exit 2
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/qrv-csv-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "making a ${mib} MiB CSV with about 30% duplicate rows ..."
python3 - source.csv "$mib" <<'PY'
import random, sys

path, mib = sys.argv[1], int(sys.argv[2])
limit = mib << 20
rng = random.Random(20261216)
cities = ["Paris", "Rome", "Oslo", "Lisbon", "Vienna", "Prague", "Dublin", "Madrid"]
kept = []  # earlier rows that duplicates are drawn from (a bounded, moving sample)
with open(path, "w", newline="") as out:
    out.write("id,name,email,city,amount,note\n")
    written = 31
    serial = 0
    chunk = []
    while written < limit:
        if kept and rng.random() < 0.30:
            row = kept[rng.randrange(len(kept))]
        else:
            serial += 1
            row = "%d,user%d,user%d@example.org,%s,%d.%02d,note %x\n" % (
                serial, serial, serial, cities[serial % 8], rng.randrange(100000), rng.randrange(100), rng.getrandbits(40))
            if len(kept) < 100000:
                kept.append(row)
            else:
                kept[rng.randrange(len(kept))] = row
        chunk.append(row)
        written += len(row)
        if len(chunk) >= 10000:
            out.write("".join(chunk))
            chunk.clear()
    out.write("".join(chunk))
PY
cat source.csv >/dev/null

# Runs a command under /usr/bin/time -v; sets took_ms and peak_kib.
timed() {
  local report="$work/time.txt" start end
  sync
  now_us start
  /usr/bin/time -v -o "$report" "$@"
  now_us end
  took_ms=$(( (end - start) / 1000 ))
  peak_kib=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$report")
}

mkdir data
options=$(printf '{"options":{"source_csv":"%s","output_csv":"%s","trim_whitespace":false,"case_sensitive":true}}' \
  "$work/source.csv" "$work/ours.csv")
QRV_DATA_DIR="$work/data" QRV_LOG=off timed "$call" deduplicate_csv "$options" > answer.json
ours_ms=$took_ms
ours_kib=$peak_kib
timed "$awk_program" '!seen[$0]++' source.csv > awk.csv
awk_ms=$took_ms
awk_kib=$peak_kib

if ! cmp -s ours.csv awk.csv; then
  echo "qrv_bench_csv: the two outputs differ" >&2
  exit 1
fi
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
echo "answer: $(cat answer.json)"
echo "source $(stat -c %s source.csv) bytes, output $(stat -c %s ours.csv) bytes; awk: $("$awk_program" -W version 2>/dev/null | head -1 || echo "$awk_program")"
printf "deduplicate %d MiB   ours %7d ms (peak %7d KiB)   awk %7d ms (peak %7d KiB)   ours/awk = %s (memory %s)\n" \
  "$mib" "$ours_ms" "$ours_kib" "$awk_ms" "$awk_kib" "$(ratio "$ours_ms" "$awk_ms")" "$(ratio "$ours_kib" "$awk_kib")"
