#!/usr/bin/env bash
# PDF split and merge through the commands, against qpdf and mutool (installed by
# scripts/setup --bench).
#
# Makes a one-page PDF (text in a compressed content stream, a font, an information
# dictionary), then with qpdf documents of QRV_PDF_BENCH_PAGES pages (default 600) and four
# times that from copies of it. Ours is timed through the dispatcher (build/qrv-call, as the
# page calls it), each peer in the same run, alternating, both pinned to the same two cores
# (QRV_BENCH_CORES, default the first two of the caller's own affinity); best of
# QRV_PDF_BENCH_RUNS runs (default 3), warm cache, wall time:
#   - split_pdf into one file per page beside `qpdf --split-pages big.pdf out-%d.pdf` followed
#     by one `sync` of its outputs, at both sizes; target ours/peer at most 1.2, and how each
#     time grows with four times the pages (linear: about x4);
#   - merge_pdfs of QRV_PDF_BENCH_MERGE_FILES copies (default 400) of the one-page PDF, and of
#     a quarter of them, beside `mutool merge` + sync of its output (target at most 1.2) and
#     `qpdf --empty --pages` + sync; and the same merges through the dispatcher of a running
#     process (build/qrv_dispatch_driver, the module loaded and the database open, as in the
#     program), best of the calls after its first;
#   - qrv-call's bare start: get_storage_status, which every other figure of ours includes.
# Ours flushes every output before it appears under its name; the peers are flushed by sync.
# Every output is checked for its page count. Built into build/bench as qrv_bench_pdf; run it
# through bench/run.
#
#   QRV_PDF_BENCH_PAGES=N         pages of the smaller split source (default 600)
#   QRV_PDF_BENCH_MERGE_FILES=N   files merged (default 400)
#   QRV_PDF_BENCH_RUNS=N          timed runs per step, best kept (default 3)
#   QRV_BENCH_CORES=LIST          cores both sides run on (taskset list)
#   TMPDIR                        where the files are made
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
call="$here/../qrv-call"
pages="${QRV_PDF_BENCH_PAGES:-600}"
merge_files="${QRV_PDF_BENCH_MERGE_FILES:-400}"
runs="${QRV_PDF_BENCH_RUNS:-3}"

driver="$here/../qrv_dispatch_driver"
for program in "$call" "$driver"; do
  if [ ! -x "$program" ]; then
    echo "qrv_bench_pdf: $program is missing; build the qrv-call and qrv_dispatch_driver targets" >&2
    exit 1
  fi
done
for peer in qpdf mutool python3 sync taskset; do
  if ! command -v "$peer" >/dev/null 2>&1; then
    echo "qrv_bench_pdf: $peer is not installed (scripts/setup installs it)" >&2
    exit 1
  fi
done
for count in "$pages" "$merge_files" "$runs"; do
  if ! [[ "$count" =~ ^[0-9]+$ ]] || [ "$count" -lt 1 ]; then
    echo "qrv_bench_pdf: page, file and run counts must be whole numbers from 1" >&2
    exit 2
  fi
done

work="$(mktemp -d "${TMPDIR:-/tmp}/qrv-pdf-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"

python3 - small.pdf <<'PY'
import sys, zlib

lines = b"".join(b"BT /F1 11 Tf 72 %d Td (Line %d of a one-page report, set in Helvetica.) Tj ET\n" % (740 - 14 * n, n + 1)
                 for n in range(45))
content = zlib.compress(lines, 6)
objects = [
    b"<< /Type /Catalog /Pages 2 0 R >>",
    b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
    b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(content) + content + b"\nendstream",
    b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    b"<< /Title (Report) /Author (Bench) /Producer (qrv_bench_pdf) /CreationDate (D:20260101120000Z) >>",
]
out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
offsets = []
for number, body in enumerate(objects, 1):
    offsets.append(len(out))
    out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
xref = len(out)
out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
out += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
out += b"trailer\n<< /Size %d /Root 1 0 R /Info 6 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
open(sys.argv[1], "wb").write(out)
PY
qpdf --check small.pdf >/dev/null

# The page count qpdf reads from a file.
npages() { qpdf --show-npages "$1"; }
expect_pages() {
  local file="$1" want="$2" got
  got=$(npages "$file")
  if [ "$got" != "$want" ]; then
    echo "qrv_bench_pdf: $file has $got pages, expected $want" >&2
    exit 1
  fi
}
# A folder's file count, checked against what a split of `want` pages writes.
expect_files() {
  local folder="$1" want="$2" got
  got=$(find "$folder" -maxdepth 1 -type f -name '*.pdf' | wc -l)
  if [ "$got" != "$want" ]; then
    echo "qrv_bench_pdf: $folder holds $got files, expected $want" >&2
    exit 1
  fi
}

large=$(( pages * 4 ))
sizes=("$pages" "$large")
# Both sides run on the same cores: the caller's choice, else the first two it may use.
cores="${QRV_BENCH_CORES:-$(python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0))[:2])))')}"
pin=(taskset -c "$cores")
echo "making split sources of ${sizes[*]} pages and $merge_files merge sources with qpdf ..."
for size in "${sizes[@]}"; do
  args=()
  for _ in $(seq "$size"); do args+=(small.pdf); done
  qpdf --empty --pages "${args[@]}" -- "big-$size.pdf"
  expect_pages "big-$size.pdf" "$size"
done
mkdir merge
for n in $(seq -f '%05g' "$merge_files"); do cp small.pdf "merge/m-$n.pdf"; done
mapfile -t merge_sources < <(find "$work/merge" -name 'm-*.pdf' | sort)
cat ./*.pdf merge/*.pdf >/dev/null
mkdir data

source "$here/clock.sh"
# One timed run in milliseconds; `prepare` runs before it, untimed.
once_ms() {
  local prepare="$1"
  shift
  eval "$prepare"
  sync
  local start end
  now_us start
  "${pin[@]}" "$@" >/dev/null
  now_us end
  echo $(( (end - start) / 1000 ))
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
min() { if [ -z "$1" ] || [ "$2" -lt "$1" ]; then echo "$2"; else echo "$1"; fi; }

# Ours through the dispatcher, with its own data folder and no log output.
ours=(env QRV_DATA_DIR="$work/data" QRV_LOG=off "$call")
# The peers, then their outputs flushed with one sync.
qpdf_split_synced() { qpdf --split-pages "$1" "$2/out-%d.pdf" && sync "$2"/*.pdf; }
qpdf_merge_synced() { local out="$1"; shift; qpdf --empty --pages "$@" -- "$out" && sync "$out"; }
mutool_merge_synced() { local out="$1"; shift; mutool merge -o "$out" "$@" && sync "$out"; }
export -f qpdf_split_synced qpdf_merge_synced mutool_merge_synced

json_list() { python3 -c 'import json, sys; print(json.dumps(sys.argv[1:]))' "$@"; }

declare -A split_ours split_peer
for size in "${sizes[@]}"; do
  options="{\"options\":{\"source_pdf\":\"$work/big-$size.pdf\",\"output_dir\":\"$work/split-ours\",\"page_ranges\":\"all\",\"output_prefix\":null}}"
  best_ours="" best_peer=""
  for _ in $(seq "$runs"); do
    best_ours=$(min "$best_ours" "$(once_ms "rm -rf split-ours" "${ours[@]}" split_pdf "$options")")
    best_peer=$(min "$best_peer" "$(once_ms "rm -rf split-qpdf && mkdir split-qpdf" bash -c 'qpdf_split_synced "$0" "$1"' \
      "big-$size.pdf" split-qpdf)")
  done
  expect_files split-ours "$size"
  expect_pages "$(find split-ours -name '*.pdf' | sort | tail -1)" 1
  expect_files split-qpdf "$size"
  split_ours[$size]=$best_ours
  split_peer[$size]=$best_peer
done

# Merge at a quarter of the files and at all of them, each a prefix of the sorted sources.
merge_counts=("$(( merge_files / 4 > 0 ? merge_files / 4 : 1 ))" "$merge_files")
declare -A merge_ours merge_mutool merge_qpdf merge_warm
for count in "${merge_counts[@]}"; do
  sources=("${merge_sources[@]:0:$count}")
  printf '{"options":{"source_pdfs":%s,"output_pdf":"%s"}}' "$(json_list "${sources[@]}")" "$work/merged-ours.pdf" \
    > "merge-$count.json"
  best_ours="" best_mutool="" best_qpdf=""
  for _ in $(seq "$runs"); do
    best_ours=$(min "$best_ours" "$(once_ms "rm -f merged-ours.pdf" "${ours[@]}" merge_pdfs "@$work/merge-$count.json")")
    best_mutool=$(min "$best_mutool" "$(once_ms "rm -f merged-mutool.pdf" bash -c 'mutool_merge_synced "$@"' _ \
      merged-mutool.pdf "${sources[@]}")")
    best_qpdf=$(min "$best_qpdf" "$(once_ms "rm -f merged-qpdf.pdf" bash -c 'qpdf_merge_synced "$@"' _ \
      merged-qpdf.pdf "${sources[@]}")")
  done
  expect_pages merged-ours.pdf "$count"
  expect_pages merged-mutool.pdf "$count"
  expect_pages merged-qpdf.pdf "$count"
  merge_ours[$count]=$best_ours
  merge_mutool[$count]=$best_mutool
  merge_qpdf[$count]=$best_qpdf
  # The same call in a running process, as the page makes it: the first call (which loads the
  # engine module) is left out, the best of the others kept.
  rm -f merged-ours.pdf
  sync
  merge_warm[$count]=$(env QRV_DATA_DIR="$work/data" QRV_LOG=off "${pin[@]}" "$driver" merge_pdfs \
    "@$work/merge-$count.json" "$(( runs + 1 ))" | tail -n +2 | sort -n | head -1)
  expect_pages merged-ours.pdf "$count"
done

# The dispatcher's bare start: a command that reads one row and writes nothing of its own.
start_ms=""
for _ in $(seq "$runs"); do start_ms=$(min "$start_ms" "$(once_ms ":" "${ours[@]}" get_storage_status)"); done

echo "$(qpdf --version | head -1), mutool $(mutool -v 2>&1 | head -1 | awk '{print $NF}'); cores $cores;" \
  "timed runs: $runs (best kept, alternating; warm cache, wall time)"
for size in "${sizes[@]}"; do
  printf "split %5d pages   split_pdf %7d ms   qpdf --split-pages + sync %7d ms   ours/peer = %s   target <= 1.20\n" \
    "$size" "${split_ours[$size]}" "${split_peer[$size]}" "$(ratio "${split_ours[$size]}" "${split_peer[$size]}")"
done
printf "split growth from %d to %d pages (x4 pages): ours x%s, peer x%s (linear: about x4)\n" "$pages" "$large" \
  "$(ratio "${split_ours[$large]}" "${split_ours[$pages]}")" "$(ratio "${split_peer[$large]}" "${split_peer[$pages]}")"
for count in "${merge_counts[@]}"; do
  printf "merge %5d files   merge_pdfs %7d ms   mutool merge + sync %7d ms   ours/mutool = %s   target <= 1.20\n" \
    "$count" "${merge_ours[$count]}" "${merge_mutool[$count]}" "$(ratio "${merge_ours[$count]}" "${merge_mutool[$count]}")"
  printf "merge %5d files   merge_pdfs %7d ms   qpdf --empty --pages + sync %7d ms   ours/qpdf = %s\n" \
    "$count" "${merge_ours[$count]}" "${merge_qpdf[$count]}" "$(ratio "${merge_ours[$count]}" "${merge_qpdf[$count]}")"
  printf "merge %5d files   in a running process %5d ms   mutool merge + sync %7d ms   ours/mutool = %s\n" \
    "$count" "${merge_warm[$count]}" "${merge_mutool[$count]}" "$(ratio "${merge_warm[$count]}" "${merge_mutool[$count]}")"
done
printf "qrv-call start       get_storage_status %7d ms   (loading, database open, one command, exit)\n" "$start_ms"
