#!/usr/bin/env bash
# Window smoke test: starts the real program under Xvfb as a user would (temporary HOME,
# XDG folders and data folder), waits for its window, screenshots the screen and reads the
# dashboard's large heading ("High-Assurance Desktop Utilities & Tooling") back with tesseract. Usage: window_smoke.sh PATH_TO_CORVANE
set -euo pipefail
program=$(realpath "$1")
work=$(mktemp -d /tmp/qrv-smoke-XXXXXX)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config" \
       XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/runtime" QRV_DATA_DIR="$work/data" \
       NO_AT_BRIDGE=1 QRV_LOG=info
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

cat > "$work/inside.sh" <<'INNER'
#!/usr/bin/env bash
set -euo pipefail
work=$1 program=$2
"$program" > "$work/program.log" 2>&1 &
pid=$!
# The window is mapped first and sized a moment later, so wait for its final size.
window=""
for _ in $(seq 1 120); do
  window=$(xwininfo -root -tree 2>/dev/null | grep '"Corvane"' | head -1 || true)
  echo "$window" | grep -q '1280x850' && break
  kill -0 "$pid" 2>/dev/null || { echo "program ended early"; cat "$work/program.log"; exit 1; }
  sleep 0.5
done
[ -n "$window" ] || { echo "no window titled Corvane appeared"; cat "$work/program.log"; kill "$pid"; exit 1; }
echo "window: $window"
echo "$window" | grep -q '1280x850' || { echo "window is not 1280x850"; kill "$pid"; exit 1; }
# Give the page time to load and paint.
text=""
for _ in $(seq 1 20); do
  sleep 1
  import -window root "$work/screen.png"
  text=$(tesseract "$work/screen.png" - 2>/dev/null || true)
  echo "$text" | grep -q 'High-Assurance' && break
done
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
cp "$work/screen.png" "${QRV_SMOKE_SCREENSHOT:-/tmp/qrv-smoke-last.png}" 2>/dev/null || true
if ! echo "$text" | grep -q 'High-Assurance'; then
  echo "the page's heading was not read back from the screenshot; tesseract read:"
  echo "$text"
  cat "$work/program.log"
  exit 1
fi
grep -q "Starting Corvane (QRV) desktop engine..." "$work/program.log" || { echo "start line missing"; exit 1; }
test -f "$QRV_DATA_DIR/qrv_core.db" || { echo "database file missing"; exit 1; }
echo "smoke test passed"
INNER
chmod +x "$work/inside.sh"
xvfb-run -a -s "-screen 0 1600x1000x24" "$work/inside.sh" "$work" "$program"
