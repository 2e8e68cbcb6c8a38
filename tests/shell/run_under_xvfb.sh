#!/bin/bash
# Runs one test program on a private Xvfb display (1600x1000, 24 bits) with HOME and the XDG
# folders in a fresh temporary folder, so that the web view's storage and anything else the
# program writes never touches the user's data. The display number comes from Xvfb itself
# (-displayfd), so parallel runs cannot race for one.
#
# Usage: run_under_xvfb.sh <program> [arguments...]
set -euo pipefail

if [ "$#" -lt 1 ]; then
  echo "usage: $0 <program> [arguments...]" >&2
  exit 2
fi
for tool in Xvfb; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is missing: install the package xvfb (scripts/setup does)" >&2
    exit 1
  fi
done

scratch="$(mktemp -d "${TMPDIR:-/tmp}/qrv-shell-test.XXXXXX")"
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

mkdir -p "$scratch/home" "$scratch/data" "$scratch/config" "$scratch/cache" "$scratch/runtime"
chmod 700 "$scratch/runtime"
export HOME="$scratch/home"
export XDG_DATA_HOME="$scratch/data"
export XDG_CONFIG_HOME="$scratch/config"
export XDG_CACHE_HOME="$scratch/cache"
export XDG_RUNTIME_DIR="$scratch/runtime"
export QRV_DATA_DIR="$scratch/qrv-data"
export GDK_BACKEND=x11
export NO_AT_BRIDGE=1
# Xvfb has no graphics card, so GL goes through Mesa's software rasteriser, inside which the
# web view's GPU painting threads crash now and then (a page crash mid-test): paint on the CPU.
export WEBKIT_SKIA_ENABLE_CPU_RENDERING=1
unset WAYLAND_DISPLAY

Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 300); do
  if [ -s "$scratch/display" ]; then break; fi
  if ! kill -0 "$xvfb_pid" 2>/dev/null; then
    echo "Xvfb did not start:" >&2
    cat "$scratch/xvfb.log" >&2
    exit 1
  fi
  sleep 0.1
done
if [ ! -s "$scratch/display" ]; then
  echo "Xvfb did not report a display within 30 seconds" >&2
  exit 1
fi
export DISPLAY=":$(head -n 1 "$scratch/display")"

status=0
"$@" || status=$?
exit "$status"
