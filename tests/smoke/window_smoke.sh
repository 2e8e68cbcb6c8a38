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
# One deadline for the whole wait, however busy the machine is: the window's final size (it is
# mapped first and sized a moment later), then the painted page. The page has painted when two
# screenshots a moment apart are the same and not the empty window; only then is the screen read,
# and read again after each further change until the heading is found or the deadline passes.
deadline=$(( SECONDS + ${QRV_SMOKE_DEADLINE:-240} ))
window=""
while (( SECONDS < deadline )); do
  window=$(xwininfo -root -tree 2>/dev/null | grep '"Corvane"' | head -1 || true)
  echo "$window" | grep -q '1280x850' && break
  kill -0 "$pid" 2>/dev/null || { echo "program ended early"; cat "$work/program.log"; exit 1; }
  sleep 0.5
done
[ -n "$window" ] || { echo "no window titled Corvane appeared"; cat "$work/program.log"; kill "$pid"; exit 1; }
echo "window: $window"
echo "$window" | grep -q '1280x850' || { echo "window is not 1280x850"; kill "$pid"; exit 1; }
# The upper part of the window, where the dashboard's heading stands: less for tesseract to read.
origin=$(echo "$window" | grep -o '1280x850+[0-9]*+[0-9]*' | head -1 | cut -d+ -f2-)
crop="1280x420+${origin%%+*}+${origin##*+}"
text=""
previous=""
read_sum=""
reads=0
while (( SECONDS < deadline )); do
  sleep 1
  kill -0 "$pid" 2>/dev/null || { echo "program ended early"; cat "$work/program.log"; exit 1; }
  import -window root -crop "$crop" +repage "$work/screen.png"
  # The pixels' signature and their number of colours (the PNG's own time stamps differ
  # between two shots of one picture).
  read -r sum colours < <(identify -format '%# %k\n' "$work/screen.png" 2>/dev/null || echo "none 0")
  [ -n "${QRV_SMOKE_DEBUG:-}" ] && echo "shot: $sum $colours"
  if [ "$sum" != "$previous" ] || [ "$sum" = "$read_sum" ] || [ "${colours:-0}" -lt 16 ]; then
    previous=$sum
    continue
  fi
  read_sum=$sum
  reads=$(( reads + 1 ))
  # One thread: its OpenMP threads spin against each other on a busy machine (minutes per read).
  text=$(OMP_THREAD_LIMIT=1 tesseract "$work/screen.png" - 2>/dev/null || true)
  echo "$text" | grep -q 'High-Assurance' && break
done
echo "screen read $reads time(s) in $SECONDS s"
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
