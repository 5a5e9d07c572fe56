#!/usr/bin/env bash
# Instructions per call of the print engine and of the C library's vsnprintf on
# the same messages, counted by callgrind in an optimised host build.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${BENCH_BUILD:-build/bench}
mkdir -p "$BUILD"
if ! { cmake --preset host -B "$BUILD" -DCMAKE_BUILD_TYPE=Release &&
       cmake --build "$BUILD" -j "$(nproc)" --target print_bench; } >"$BUILD/print-build.log" 2>&1; then
  tail -20 "$BUILD/print-build.log"
  exit 1
fi
exec /usr/bin/python3 bench/print/report.py "$BUILD/bench/print/print_bench"
