#!/usr/bin/env bash
# The built-in document engine against LibreOffice and pandoc (installed by scripts/setup).
#
# Generates Markdown of QRV_OFFICE_BENCH_PAGES pages (default 200): per page a level-1 and two
# level-2 headings, four paragraphs and a six-row table, then a page break (a raw Word break,
# which pandoc passes through), and makes big.docx from it with `pandoc -o big.docx`. With a
# warm cache, best of QRV_OFFICE_BENCH_RUNS runs (default 3):
#   - DOCX -> PDF, ours (qrv_office_driver pdf, which calls the reader and writer directly)
#     against `soffice --headless --convert-to pdf` in a profile folder of its own. The first
#     soffice start builds that profile, so it is timed once on its own (cold) and then warm;
#     the ratio is taken on the warm time;
#   - DOCX -> Markdown, ours (qrv_office_driver md) against `pandoc -t markdown`;
#   - DOCX -> Markdown through the convert_office_doc command (build/qrv-call, LibreOffice
#     installed: the engine choice, the checks and the audit event included) against the same
#     `pandoc -t markdown`.
# Target for both ratios (ours / peer): below 1, faster than both peers. Every output is
# checked: each PDF has pages (pdfinfo), each Markdown file holds the generated headings.
# Built into build/bench as qrv_bench_office; run it through bench/run.
#
#   QRV_OFFICE_BENCH_PAGES=N   pages of the generated document (default 200)
#   QRV_OFFICE_BENCH_RUNS=N    timed runs per step, best kept (default 3)
#   TMPDIR                     where the files are made
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
driver="$here/qrv_office_driver"
call="$here/../qrv-call"
pages="${QRV_OFFICE_BENCH_PAGES:-200}"
runs="${QRV_OFFICE_BENCH_RUNS:-3}"

for program in "$driver" "$call"; do
  if [ ! -x "$program" ]; then
    echo "qrv_bench_office: $program is missing; build with -DQRV_BUILD_TESTS=ON" >&2
    exit 1
  fi
done
for peer in soffice pandoc pdfinfo python3; do
  if ! command -v "$peer" >/dev/null 2>&1; then
    echo "qrv_bench_office: $peer is not installed (scripts/setup installs it)" >&2
    exit 1
  fi
done
for count in "$pages" "$runs"; do
  if ! [[ "$count" =~ ^[0-9]+$ ]] || [ "$count" -lt 1 ]; then
    echo "qrv_bench_office: page and run counts must be whole numbers from 1" >&2
    exit 2
  fi
done

work="$(mktemp -d "${TMPDIR:-/tmp}/qrv-office-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"

python3 - big.md "$pages" <<'PY'
import sys

pages = int(sys.argv[2])
words = ("ledger vault archive record sample report review figure measure index volume "
         "section account balance schedule quarter summary detail partner region").split()
out = []
for page in range(1, pages + 1):
    out.append("# Chapter %d: Quarterly report\n" % page)
    for section in range(1, 3):
        out.append("## Section %d.%d\n" % (page, section))
        for para in range(2):
            seed = page * 31 + section * 7 + para
            text = " ".join(words[(seed + k * k) % len(words)] for k in range(45))
            out.append(text[0].upper() + text[1:] + ".\n")
    out.append("| Item | Region | Quantity | Amount |\n|------|--------|---------:|-------:|")
    for row in range(1, 7):
        out.append("| Item %d-%d | %s | %d | %d.%02d |"
                   % (page, row, words[(page + row) % len(words)], page * row, page + row, row * 7 % 100))
    out.append("")
    if page < pages:
        out.append('```{=openxml}\n<w:p><w:r><w:br w:type="page"/></w:r></w:p>\n```\n')
open(sys.argv[1], "w").write("\n".join(out) + "\n")
PY
echo "making a $pages-page big.docx with pandoc ..."
pandoc -o big.docx big.md
cat big.docx >/dev/null

# A PDF must have pages; a Markdown file must hold the first and the last generated heading.
expect_pdf() {
  local file="$1" got
  got=$(pdfinfo "$file" 2>/dev/null | awk '/^Pages:/ { print $2 }')
  if [ -z "$got" ] || [ "$got" -lt 1 ]; then
    echo "qrv_bench_office: $file has no pages" >&2
    exit 1
  fi
  echo "$got"
}
expect_headings() {
  local file="$1" heading
  for heading in "Chapter 1: Quarterly report" "Section 1.2" "Chapter $pages: Quarterly report" "Section $pages.2"; do
    if ! grep -qF "$heading" "$file"; then
      echo "qrv_bench_office: $file lacks the heading \"$heading\"" >&2
      exit 1
    fi
  done
}

source "$here/clock.sh"
# One wall time in milliseconds; `prepare` runs before, untimed.
once_ms() {
  local prepare="$1"
  shift
  local start end
  eval "$prepare"
  sync
  now_us start
  "$@" >/dev/null 2>&1
  now_us end
  echo $(( (end - start) / 1000 ))
}
# Best wall time in milliseconds over the runs.
best_ms() {
  local best="" took
  for _ in $(seq "$runs"); do
    took=$(once_ms "$@")
    if [ -z "$best" ] || [ "$took" -lt "$best" ]; then best=$took; fi
  done
  echo "$best"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }

profile="file://$work/soffice-profile"
soffice_pdf() { soffice "-env:UserInstallation=$profile" --headless --convert-to pdf --outdir soffice-out big.docx; }

pdf_ours=$(best_ms "rm -f ours.pdf" "$driver" pdf big.docx ours.pdf)
pdf_ours_pages=$(expect_pdf ours.pdf)
pdf_soffice_cold=$(once_ms "rm -rf soffice-out" soffice_pdf)
expect_pdf soffice-out/big.pdf >/dev/null
pdf_soffice=$(best_ms "rm -rf soffice-out" soffice_pdf)
pdf_soffice_pages=$(expect_pdf soffice-out/big.pdf)

md_ours=$(best_ms "rm -f ours.md" "$driver" md big.docx ours.md)
expect_headings ours.md
md_pandoc=$(best_ms "rm -f pandoc.md" pandoc -t markdown -o pandoc.md big.docx)
expect_headings pandoc.md
mkdir -p data
convert_md() {
  QRV_DATA_DIR="$work/data" QRV_LOG=off "$call" convert_office_doc \
    "{\"options\":{\"source_path\":\"$work/big.docx\",\"output_path\":\"$work/command.md\",\"target_format\":\"md\"}}" \
    > command-answer.json
}
md_command=$(best_ms "rm -f command.md" convert_md)
if ! grep -qF "Converted via QRV Native Engine to MD" command-answer.json; then
  echo "qrv_bench_office: convert_office_doc answered: $(cat command-answer.json)" >&2
  exit 1
fi
expect_headings command.md

# Where our time goes, from the driver's own account of its last runs.
pdf_split=$("$driver" pdf big.docx ours.pdf)
md_split=$("$driver" md big.docx ours.md)

echo "$(soffice --version | head -1); $(pandoc --version | head -1); timed runs: $runs (best kept; warm cache, wall time)"
echo "source: $pages generated pages, big.docx $(stat -c %s big.docx) bytes"
printf "docx -> pdf        ours %7d ms   soffice %7d ms warm (%d ms cold, first start)   ours/soffice = %s   target < 1\n" \
  "$pdf_ours" "$pdf_soffice" "$pdf_soffice_cold" "$(ratio "$pdf_ours" "$pdf_soffice")"
printf "                   pages: ours %d, soffice %d; ours: %s\n" "$pdf_ours_pages" "$pdf_soffice_pages" "$pdf_split"
printf "docx -> markdown   ours %7d ms   pandoc  %7d ms   ours/pandoc = %s   target < 1\n" \
  "$md_ours" "$md_pandoc" "$(ratio "$md_ours" "$md_pandoc")"
printf "                   bytes: ours %d, pandoc %d; ours: %s\n" "$(stat -c %s ours.md)" "$(stat -c %s pandoc.md)" "$md_split"
printf "docx -> markdown   convert_office_doc %7d ms   pandoc  %7d ms   command/pandoc = %s   target <= 1\n" \
  "$md_command" "$md_pandoc" "$(ratio "$md_command" "$md_pandoc")"
