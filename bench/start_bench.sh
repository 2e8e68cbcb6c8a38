#!/usr/bin/env bash
# qrv-call's start, the part of every command-level figure that is not the command's own work.
#
# Times, with hyperfine, qrv-call running a command that needs no engine module
# (get_storage_status) and one small command per engine module (a one-page PDF's inspection,
# its keyword analysis through the page-text engine, a 4 x 4 PNG, a TAR.GZ of one file), beside
# an empty program's start (/bin/true), and prints each median, its ratio to the empty start
# and how many shared objects the run mapped (LD_DEBUG=files): a command pays only for the
# library families it uses. Built into build/bench as qrv_bench_start; run it through bench/run.
#
#   QRV_BENCH_CORES=LIST   cores for every timed run (taskset -c syntax; default: this script's)
#   QRV_START_BENCH_RUNS=N runs per command (default 40)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
call="$here/../qrv-call"
runs="${QRV_START_BENCH_RUNS:-40}"

if [ ! -x "$call" ]; then
  echo "qrv_bench_start: $call is missing; build with -DQRV_BUILD_TESTS=ON" >&2
  exit 1
fi
for peer in hyperfine python3 tar taskset; do
  if ! command -v "$peer" >/dev/null 2>&1; then
    echo "qrv_bench_start: $peer is not installed" >&2
    exit 1
  fi
done
cores="${QRV_BENCH_CORES:-$(taskset -pc $$ | sed 's/.*: //')}"

work="$(mktemp -d "${TMPDIR:-/tmp}/qrv-start-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
export QRV_DATA_DIR="$work/data"

python3 - "$work/small.png" "$work/one.pdf" <<'PY'
import struct, sys, zlib
# A one-page PDF with a line of text, its cross-reference table counted here.
content = b"BT /F1 12 Tf 72 720 Td (Invoice due in thirty days) Tj ET"
objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
           b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
           b" /Resources << /Font << /F1 5 0 R >> >> >>",
           b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
           b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
pdf, offsets = b"%PDF-1.7\n", []
for number, body in enumerate(objects, 1):
    offsets.append(len(pdf))
    pdf += b"%d 0 obj\n" % number + body + b"\nendobj\n"
xref = len(pdf)
pdf += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
pdf += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
pdf += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
open(sys.argv[2], "wb").write(pdf)
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
rows = b"".join(b"\x00" + b"\xff\x00\x00" * 4 for _ in range(4))
with open(sys.argv[1], "wb") as out:
    out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 4, 4, 8, 2, 0, 0, 0))
              + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
PY
echo hello > "$work/a.txt"
tar -czf "$work/one.tar.gz" -C "$work" a.txt
printf '{"path":"%s"}' "$work/one.pdf" > "$work/pdf.json"
printf '{"path":"%s","optIn":true}' "$work/one.pdf" > "$work/intel.json"
printf '{"path":"%s"}' "$work/small.png" > "$work/png.json"
printf '{"path":"%s"}' "$work/one.tar.gz" > "$work/tar.json"

commands=("get_storage_status" "inspect_pdf @$work/pdf.json" "analyze_document_intelligence @$work/intel.json"
  "inspect_image @$work/png.json" "inspect_archive @$work/tar.json")
for command in "${commands[@]}"; do
  # shellcheck disable=SC2086
  "$call" $command > /dev/null
done

hyperfine_args=(-N -w 3 -r "$runs" --export-json "$work/times.json" /bin/true)
for command in "${commands[@]}"; do hyperfine_args+=("$call $command"); done
echo "cores $cores, load: $(cut -d' ' -f1-3 /proc/loadavg)"
taskset -c "$cores" hyperfine "${hyperfine_args[@]}" > /dev/null

for command in "${commands[@]}"; do
  # shellcheck disable=SC2086
  LD_DEBUG=files "$call" $command 2>&1 > /dev/null | grep -c 'calling init:' > "$work/objects.$(echo "$command" | cut -d' ' -f1)" || true
done
python3 - "$work" <<'PY'
import json, os, statistics, sys
work = sys.argv[1]
results = json.load(open(os.path.join(work, "times.json")))["results"]
empty = statistics.median(results[0]["times"])
print(f"{'command':32} {'median ms':>10} {'x empty':>8} {'objects':>8}")
print(f"{'(empty program)':32} {empty * 1000:10.1f} {1.0:8.1f} {'':>8}")
for result in results[1:]:
    name = result["command"].split()[1]
    median = statistics.median(result["times"])
    objects = open(os.path.join(work, "objects." + name)).read().strip()
    print(f"{name:32} {median * 1000:10.1f} {median / empty:8.1f} {objects:>8}")
PY
