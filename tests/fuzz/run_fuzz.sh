#!/usr/bin/env bash
# Bounded fuzz runs (about a minute each by default) under AddressSanitizer, with clang 16's
# libFuzzer in a build folder of its own (build-fuzz, or QRV_FUZZ_BUILD): the argument reader
# (args), archive inspection and extraction (archives), vault and encrypted-file opening (vaults),
# PDF inspection (pdf), the scan of page contents against qpdf's parser (pdf_contents), the CSV
# reader, writer, inspection and deduplication (csv) and the image decoders (images).
# Usage: tests/fuzz/run_fuzz.sh [SECONDS] [TARGET...]   (targets: args archives vaults pdf pdf_contents csv images; default all)
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
build=${QRV_FUZZ_BUILD:-build-fuzz}
# clang 16 cannot use g++ 12's std::expected unless it is told that concepts are complete.
flags="-U__cpp_concepts -D__cpp_concepts=202002L -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer"
CC=clang-16 CXX=clang++-16 cmake -S . -B "$build" -G Ninja -DQRV_BUILD_TESTS=ON -DQRV_BUILD_GUI=OFF -DQRV_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" > "${TMPDIR:-/tmp}/qrv-build-fuzz.log"
shift || true
targets=("$@")
[ "${#targets[@]}" -gt 0 ] || targets=(args archives vaults pdf pdf_contents csv images)
for target in "${targets[@]}"; do
  ninja -C "$build" "qrv_fuzz_$target" >> "${TMPDIR:-/tmp}/qrv-build-fuzz.log"
  work=$(mktemp -d /tmp/qrv-fuzz-XXXXXX)
  cp "tests/fuzz/corpus/$target"/* "$work/"
  echo "== $target"
  # A target may come with a dictionary of its format's tokens (tests/fuzz/TARGET.dict).
  dict=()
  [ -f "tests/fuzz/$target.dict" ] && dict=(-dict="tests/fuzz/$target.dict")
  QRV_LOG=off "./$build/tests/qrv_fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 "${dict[@]}" "$work" 2>&1 | tee "$work.log" | tail -8
  rm -rf "$work"
done
