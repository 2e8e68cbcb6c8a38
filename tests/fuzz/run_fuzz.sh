#!/usr/bin/env bash
# A bounded fuzz run of the argument reader (about a minute by default) under
# AddressSanitizer, with clang 16's libFuzzer in a build folder of its own.
# Usage: tests/fuzz/run_fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
# clang 16 cannot use g++ 12's std::expected unless it is told that concepts are complete.
flags="-U__cpp_concepts -D__cpp_concepts=202002L -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer"
CC=clang-16 CXX=clang++-16 cmake -S . -B build-fuzz -G Ninja -DQRV_BUILD_TESTS=ON -DQRV_BUILD_GUI=OFF -DQRV_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" > "${TMPDIR:-/tmp}/qrv-build-fuzz.log"
ninja -C build-fuzz qrv_fuzz_args >> "${TMPDIR:-/tmp}/qrv-build-fuzz.log"
work=$(mktemp -d /tmp/qrv-fuzz-XXXXXX)
cp tests/fuzz/corpus/args/* "$work/"
QRV_LOG=off ./build-fuzz/tests/qrv_fuzz_args -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 "$work" 2>&1 | tee "$work.log" | tail -25
rm -rf "$work"
