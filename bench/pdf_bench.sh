#!/usr/bin/env bash
# PDF split and merge against the qpdf program (installed by scripts/setup).
#
# Makes a one-page PDF (text in a compressed content stream, a font, an information
# dictionary), then with qpdf a document of QRV_PDF_BENCH_PAGES pages (default 600) from
# copies of it (`qpdf --empty --pages a.pdf a.pdf ... -- big.pdf`), and the same at a quarter
# of that size. With a warm cache, best of QRV_PDF_BENCH_RUNS runs (default 3):
#   - split into one file per page, ours (qrv_pdf_driver, which calls the core directly) and
#     `qpdf --split-pages big.pdf out-%d.pdf` followed by a sync of its outputs, at both sizes;
#     prints the ratio at the full size (target at most 1.5) and how each time grows from a
#     quarter of the pages to all of them (linear cost grows about x4; the source is loaded
#     once for all outputs);
#   - merge of QRV_PDF_BENCH_MERGE_FILES copies (default 200) of the one-page PDF, ours and
#     `qpdf --empty --pages *.pdf -- merged.pdf`; target ours/qpdf at most 1.2.
# Ours flushes every output to disk before renaming it into place and qpdf does not, so qpdf is
# also timed with its outputs flushed (sync FILE...) and both ratios are printed. Every output
# is checked for its page count. Built into build/bench as qrv_bench_pdf; run it through
# bench/run.
#
#   QRV_PDF_BENCH_PAGES=N         pages of the largest split source (default 600)
#   QRV_PDF_BENCH_MERGE_FILES=N   files merged (default 200)
#   QRV_PDF_BENCH_RUNS=N          timed runs per step, best kept (default 3)
#   TMPDIR                        where the files are made
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
driver="$here/qrv_pdf_driver"
pages="${QRV_PDF_BENCH_PAGES:-600}"
merge_files="${QRV_PDF_BENCH_MERGE_FILES:-200}"
runs="${QRV_PDF_BENCH_RUNS:-3}"

if [ ! -x "$driver" ]; then
  echo "qrv_bench_pdf: $driver is missing; build with -DQRV_BUILD_TESTS=ON" >&2
  exit 1
fi
for peer in qpdf python3 sync; do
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

quarter=$(( (pages + 3) / 4 ))
sizes=("$quarter" "$pages")
echo "making split sources of ${sizes[*]} pages and $merge_files merge sources with qpdf ..."
for size in "${sizes[@]}"; do
  args=()
  for _ in $(seq "$size"); do args+=(small.pdf); done
  qpdf --empty --pages "${args[@]}" -- "big-$size.pdf"
  expect_pages "big-$size.pdf" "$size"
done
mkdir merge
for n in $(seq -f '%05g' "$merge_files"); do cp small.pdf "merge/m-$n.pdf"; done
mapfile -t merge_sources < <(find merge -name 'm-*.pdf' | sort)
cat ./*.pdf merge/*.pdf >/dev/null

now_ns() { date +%s%N; }
# Best wall time in milliseconds over the runs; `prepare` runs before each run, untimed.
best_ms() {
  local prepare="$1"
  shift
  local best="" start end took
  for _ in $(seq "$runs"); do
    eval "$prepare"
    sync
    start=$(now_ns)
    "$@" >/dev/null
    end=$(now_ns)
    took=$(( (end - start) / 1000000 ))
    if [ -z "$best" ] || [ "$took" -lt "$best" ]; then best=$took; fi
  done
  echo "$best"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }

# qpdf, then its outputs flushed as ours are: the outputs' folder (or file), then qpdf's arguments.
qpdf_synced_split() {
  local folder="$1"
  shift
  qpdf "$@" && sync "$folder"/*.pdf
}
qpdf_synced() {
  local out="$1"
  shift
  qpdf "$@" && sync "$out"
}

declare -A split_ours split_qpdf split_qpdf_sync
for size in "${sizes[@]}"; do
  split_ours[$size]=$(best_ms "rm -rf split-ours" "$driver" split "big-$size.pdf" split-ours)
  expect_files split-ours "$size"
  expect_pages "$(find split-ours -name '*.pdf' | sort | tail -1)" 1
  split_qpdf[$size]=$(best_ms "rm -rf split-qpdf && mkdir split-qpdf" qpdf --split-pages "big-$size.pdf" split-qpdf/out-%d.pdf)
  expect_files split-qpdf "$size"
  split_qpdf_sync[$size]=$(best_ms "rm -rf split-qpdf && mkdir split-qpdf" qpdf_synced_split split-qpdf \
    --split-pages "big-$size.pdf" split-qpdf/out-%d.pdf)
done

merge_ours=$(best_ms "rm -f merged-ours.pdf" "$driver" merge merged-ours.pdf "${merge_sources[@]}")
expect_pages merged-ours.pdf "$merge_files"
merge_qpdf=$(best_ms "rm -f merged-qpdf.pdf" qpdf --empty --pages "${merge_sources[@]}" -- merged-qpdf.pdf)
expect_pages merged-qpdf.pdf "$merge_files"
merge_qpdf_sync=$(best_ms "rm -f merged-qpdf.pdf" qpdf_synced merged-qpdf.pdf --empty --pages "${merge_sources[@]}" \
  -- merged-qpdf.pdf)
echo "  merged outputs: ours $(stat -c %s merged-ours.pdf) bytes, qpdf $(stat -c %s merged-qpdf.pdf) bytes"

echo "$(qpdf --version | head -1), timed runs: $runs (best kept; warm cache, wall time)"
for size in "${sizes[@]}"; do
  printf "split %5d pages   ours %7d ms   qpdf %7d ms (flushed %7d ms)   ours/qpdf = %s (flushed %s)\n" "$size" \
    "${split_ours[$size]}" "${split_qpdf[$size]}" "${split_qpdf_sync[$size]}" \
    "$(ratio "${split_ours[$size]}" "${split_qpdf[$size]}")" "$(ratio "${split_ours[$size]}" "${split_qpdf_sync[$size]}")"
done
printf "split %d pages: ours/(qpdf --split-pages + sync) = %s   target <= 1.50\n" "$pages" \
  "$(ratio "${split_ours[$pages]}" "${split_qpdf_sync[$pages]}")"
printf "split growth from %d to %d pages (x%s pages): ours x%s; qpdf x%s, flushed x%s (linear: about x%s)\n" \
  "$quarter" "$pages" "$(ratio "$pages" "$quarter")" \
  "$(ratio "${split_ours[$pages]}" "${split_ours[$quarter]}")" "$(ratio "${split_qpdf[$pages]}" "${split_qpdf[$quarter]}")" \
  "$(ratio "${split_qpdf_sync[$pages]}" "${split_qpdf_sync[$quarter]}")" "$(ratio "$pages" "$quarter")"
printf "merge %5d files   ours %7d ms   qpdf %7d ms (flushed %7d ms)   ours/qpdf = %s (flushed %s)   target <= 1.20\n" \
  "$merge_files" "$merge_ours" "$merge_qpdf" "$merge_qpdf_sync" "$(ratio "$merge_ours" "$merge_qpdf")" \
  "$(ratio "$merge_ours" "$merge_qpdf_sync")"
