#!/usr/bin/env bash
# Disk acquisition against dc3dd + b3sum, and signature carving against foremost and scalpel
# (all installed by scripts/setup --bench).
#
# Acquisition: a QRV_ACQ_BENCH_GIB GiB image file (default 4) of incompressible bytes is copied
# by our engine (qrv_recovery_driver acquire: one read pass, BLAKE3 and SHA-256, image synced)
# and by `dc3dd hash=sha256` followed by `b3sum` of its copy (the same two digests); the peer's
# time is shown without and with a `sync` of its copy, since ours includes the sync. Both
# copies' digests must agree.
#
# Carving: a QRV_CARVE_BENCH_GIB GiB image (default 2) holds planted JPEG, PNG, PDF and ZIP
# files, one per 8 MiB slot at a 4 KiB-aligned place, a few PNGs larger than 2 MiB, and some
# stretches of random bytes, in zeros. Our carve of every type followed by the extraction of
# every candidate (qrv_recovery_driver carve) is timed against `foremost -t jpg,png,pdf,zip`
# and `scalpel` with bench/scalpel.conf. A planted file counts as found when some output file
# has its SHA-256; the script prints found counts (files under 2 MiB) and time ratios.
#
#   QRV_ACQ_BENCH_GIB=N     acquisition source size in GiB (default 4)
#   QRV_CARVE_BENCH_GIB=N   carving image size in GiB (default 2)
# Header density: a 64 MiB image with the headers of JPEG, PNG, PDF and ZIP every 64 KiB (and
# none of their footers) is scanned against a 64 MiB image of zeros; the time ratio must stay
# at most 3 (a header waiting for its footer costs no read of its own).
#
#   QRV_RECOVERY_BENCH=acquire|carve|dense|both   which part to run (default both: all three)
#   TMPDIR                  where the files are made (needs about 3 x the acquisition size)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
driver="$here/qrv_recovery_driver"
conf="$here/scalpel.conf"
acq_gib="${QRV_ACQ_BENCH_GIB:-4}"
carve_gib="${QRV_CARVE_BENCH_GIB:-2}"
which_half="${QRV_RECOVERY_BENCH:-both}"

if [ ! -x "$driver" ]; then
  echo "qrv_bench_recovery: $driver is missing; build with -DQRV_BUILD_TESTS=ON" >&2
  exit 1
fi
peers="dc3dd b3sum foremost scalpel python3 convert sha256sum"
[ "$which_half" = dense ] && peers="python3"
for peer in $peers; do
  if ! command -v "$peer" >/dev/null 2>&1; then
    echo "qrv_bench_recovery: $peer is not installed (scripts/setup --bench installs the peers)" >&2
    exit 1
  fi
done

work="$(mktemp -d "${TMPDIR:-/tmp}/qrv-recovery-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT

source "$here/clock.sh"
elapsed() { python3 -c "import sys; print('%.3f' % ((int(sys.argv[2]) - int(sys.argv[1])) / 1e6))" "$1" "$2"; }
ratio() { python3 -c "import sys; b=float(sys.argv[2]); print('%.2f' % (float(sys.argv[1]) / b) if b > 0 else 'n/a')" "$1" "$2"; }
warm() { cat "$1" > /dev/null; }

run_acquire() {
  local src="$work/source.bin"
  echo "== acquisition: making a ${acq_gib} GiB source ..."
  python3 - "$src" "$acq_gib" <<'PY'
import os, sys
path, gib = sys.argv[1], int(sys.argv[2])
chunk = os.urandom(64 << 20)
with open(path, "wb") as out:
    for i in range(gib * 16):
        # Each 64 MiB piece differs from the last, so nothing repeats at any block size.
        out.write(chunk[i % 4096:] + chunk[:i % 4096])
PY
  warm "$src"
  local t0 t1 ours_line ours
  now_us t0
  ours_line=$("$driver" acquire "$src" "$work/ours.raw")
  now_us t1
  ours=$(elapsed "$t0" "$t1")
  rm -f "$work/ours.raw"
  warm "$src"
  local peer_copy peer_b3 peer_sync
  now_us t0
  dc3dd if="$src" of="$work/peer.raw" hash=sha256 log="$work/dc3dd.log" > /dev/null 2>&1
  now_us t1
  peer_copy=$(elapsed "$t0" "$t1")
  now_us t0
  sync "$work/peer.raw"
  now_us t1
  peer_sync=$(elapsed "$t0" "$t1")
  now_us t0
  local b3
  b3=$(b3sum --no-names "$work/peer.raw")
  now_us t1
  peer_b3=$(elapsed "$t0" "$t1")
  local peer_sha
  peer_sha=$(grep -i -o -E '[0-9a-f]{64} \(sha256\)' "$work/dc3dd.log" | head -1 | cut -d' ' -f1)
  rm -f "$work/peer.raw"
  local our_sha our_b3
  our_sha=$(sed -E 's/.*sha256=([0-9a-f]+).*/\1/' <<<"$ours_line")
  our_b3=$(sed -E 's/.*blake3=([0-9a-f]+).*/\1/' <<<"$ours_line")
  local peer_total peer_total_sync
  peer_total=$(python3 -c "import sys; print('%.3f' % (float(sys.argv[1]) + float(sys.argv[2])))" "$peer_copy" "$peer_b3")
  peer_total_sync=$(python3 -c "import sys; print('%.3f' % sum(map(float, sys.argv[1:])))" "$peer_copy" "$peer_b3" "$peer_sync")
  echo "ours (copy + BLAKE3 + SHA-256 + sync): ${ours} s"
  echo "dc3dd hash=sha256: ${peer_copy} s, b3sum: ${peer_b3} s, sync of its copy: ${peer_sync} s"
  echo "ratio ours / (dc3dd + b3sum): $(ratio "$ours" "$peer_total")   with its sync: $(ratio "$ours" "$peer_total_sync")"
  if [ "$our_sha" = "$peer_sha" ] && [ "$our_b3" = "$b3" ]; then
    echo "digests agree (sha256 $our_sha, blake3 $our_b3)"
  else
    echo "DIGESTS DIFFER: ours sha256=$our_sha blake3=$our_b3, peers sha256=$peer_sha blake3=$b3"
  fi
  rm -f "$src"
}

run_carve() {
  local img="$work/carve.img"
  echo "== carving: making a ${carve_gib} GiB image with planted files ..."
  python3 - "$work" "$img" "$carve_gib" <<'PY'
import hashlib, io, os, random, subprocess, sys, zipfile

work, image, gib = sys.argv[1], sys.argv[2], int(sys.argv[3])
pool = os.path.join(work, "pool")
os.makedirs(pool, exist_ok=True)
rng = random.Random(20261216)
slot = 8 << 20
slots = (gib << 30) // slot

def pdf_bytes(index):
    words = " ".join(rng.choice(["disk", "image", "carve", "sector", "block", "file"]) for _ in range(rng.randint(50, 60000)))
    stream = "BT /F1 12 Tf 20 700 Td (%s) Tj ET" % words
    objs = ["<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
            "<< /Length %d >>\nstream\n%s\nendstream" % (len(stream), stream)]
    out = "%PDF-1.4\n"
    offsets = []
    for i, o in enumerate(objs):
        offsets.append(len(out))
        out += "%d 0 obj\n%s\nendobj\n" % (i + 1, o)
    xref = len(out)
    out += "xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    out += "".join("%010d 00000 n \n" % at for at in offsets)
    out += "trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF" % (len(objs) + 1, xref)
    return out.encode()

def zip_bytes(index):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for n in range(rng.randint(1, 4)):
            text = "\n".join("entry %d line %d %s" % (index, k, rng.random()) for k in range(rng.randint(100, 30000)))
            z.writestr("doc%d.txt" % n, text)
    return buf.getvalue()

def convert(args, name):
    path = os.path.join(pool, name)
    subprocess.run(["convert"] + args + [path], check=True)
    with open(path, "rb") as f:
        return f.read()

planted = []
for i in range(slots):
    kind = ("jpg", "png", "pdf", "zip")[i % 4]
    if i % 61 == 60:
        data, kind = convert(["-seed", str(i), "-size", "1800x1800", "xc:gray", "+noise", "Random", "-depth", "8"], "big%d.png" % i), "png"
    elif kind == "jpg":
        w = rng.randint(200, 1600)
        data = convert(["-seed", str(i), "-size", "%dx%d" % (w, w * 3 // 4), "plasma:fractal", "-quality", "85"], "p%d.jpg" % i)
    elif kind == "png":
        w = rng.randint(100, 500)
        data = convert(["-seed", str(i), "-size", "%dx%d" % (w, w * 3 // 4), "plasma:fractal"], "p%d.png" % i)
    elif kind == "pdf":
        data = pdf_bytes(i)
    else:
        data = zip_bytes(i)
    offset = i * slot + rng.randrange(0, (4 << 20) // 4096) * 4096
    planted.append((offset, kind, data))

with open(image, "wb") as out:
    out.truncate(gib << 30)
    for index, (offset, kind, data) in enumerate(planted):
        out.seek(offset)
        out.write(data)
        if index % 4 == 3:  # some incompressible stretches after a file, as on a used disk
            out.write(os.urandom(1 << 20))
with open(os.path.join(work, "planted.txt"), "w") as manifest:
    for offset, kind, data in planted:
        manifest.write("%s %s %d %d\n" % (hashlib.sha256(data).hexdigest(), kind, len(data), offset))
print("planted %d files (%d under 2 MiB)" % (len(planted), sum(1 for p in planted if len(p[2]) < (2 << 20))))
PY
  found() {  # folder -> "found/total" of the planted files under 2 MiB
    python3 - "$work/planted.txt" "$1" <<'PY'
import hashlib, os, sys
planted = [line.split() for line in open(sys.argv[1])]
small = {p[0] for p in planted if int(p[2]) < (2 << 20)}
seen = set()
for folder, _, names in os.walk(sys.argv[2]):
    for name in names:
        h = hashlib.sha256()
        with open(os.path.join(folder, name), "rb") as f:
            for chunk in iter(lambda: f.read(1 << 20), b""):
                h.update(chunk)
        seen.add(h.hexdigest())
by_kind = {}
for p in planted:
    if int(p[2]) < (2 << 20):
        hit = by_kind.setdefault(p[1], [0, 0])
        hit[1] += 1
        hit[0] += p[0] in seen
print("%d/%d (%s)" % (len(small & seen), len(small), ", ".join("%s %d/%d" % (k, v[0], v[1]) for k, v in sorted(by_kind.items()))))
PY
  }
  local t0 t1 ours_line ours fm sc
  warm "$img"
  now_us t0
  ours_line=$("$driver" carve "$img" "$work/ours")
  now_us t1
  ours=$(elapsed "$t0" "$t1")
  echo "ours: ${ours} s ($ours_line), found $(found "$work/ours")"
  rm -rf "$work/ours"
  warm "$img"
  now_us t0
  foremost -Q -t jpg,png,pdf,zip -i "$img" -o "$work/foremost" > /dev/null 2>&1 || true
  now_us t1
  fm=$(elapsed "$t0" "$t1")
  echo "foremost: ${fm} s, found $(found "$work/foremost")"
  rm -rf "$work/foremost"
  warm "$img"
  now_us t0
  scalpel -c "$conf" -o "$work/scalpel" "$img" > /dev/null 2>&1 || true
  now_us t1
  sc=$(elapsed "$t0" "$t1")
  echo "scalpel: ${sc} s, found $(found "$work/scalpel")"
  rm -rf "$work/scalpel"
  echo "ratio ours / foremost: $(ratio "$ours" "$fm")   ours / scalpel: $(ratio "$ours" "$sc")"
}

run_dense() {
  echo "== carving: header-dense 64 MiB against zeros 64 MiB ..."
  python3 - "$work/zeros.img" "$work/dense.img" <<'PY'
import sys
size = 64 << 20
with open(sys.argv[1], "wb") as out:
    out.truncate(size)
heads = [b"\xff\xd8\xff\xe0", b"\x89PNG\r\n\x1a\n", b"%PDF-1.7", b"PK\x03\x04"]
image = bytearray(size)
for at in range(0, size, 64 << 10):
    for k, head in enumerate(heads):
        image[at + k * 1024:at + k * 1024 + len(head)] = head
with open(sys.argv[2], "wb") as out:
    out.write(image)
PY
  best() {  # image -> the best of three scan times in ms
    local b="" line ms
    for _ in 1 2 3; do
      line=$("$driver" scan "$1")
      ms=$(sed -E 's/.*scan_ms=([0-9]+).*/\1/' <<<"$line")
      if [ -z "$b" ] || [ "$ms" -lt "$b" ]; then b=$ms; fi
    done
    echo "$b"
  }
  warm "$work/zeros.img"
  warm "$work/dense.img"
  local zeros dense
  zeros=$(best "$work/zeros.img")
  dense=$(best "$work/dense.img")
  echo "zeros 64 MiB: ${zeros} ms, header-dense 64 MiB: ${dense} ms ($("$driver" scan "$work/dense.img" | sed -E 's/.*(candidates=[0-9]+).*/\1/'))"
  echo "ratio header-dense / zeros: $(ratio "$dense" "$zeros") (at most 3)"
  rm -f "$work/zeros.img" "$work/dense.img"
}

case "$which_half" in
  acquire) run_acquire ;;
  carve) run_carve ;;
  dense) run_dense ;;
  *) run_acquire; run_carve; run_dense ;;
esac
