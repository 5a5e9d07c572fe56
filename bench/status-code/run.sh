#!/usr/bin/env bash
# Instructions per status code on its road through the fake Foundation, the
# router and the journal writer, counted by callgrind in an optimised host build.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${BENCH_BUILD:-build/bench}
mkdir -p "$BUILD"
if ! { cmake --preset host -B "$BUILD" -DCMAKE_BUILD_TYPE=Release &&
       cmake --build "$BUILD" -j "$(nproc)" --target status_code_bench; } >"$BUILD/status-code-build.log" 2>&1; then
  tail -20 "$BUILD/status-code-build.log"
  exit 1
fi
exec /usr/bin/python3 bench/status-code/report.py "$BUILD/bench/status-code/status_code_bench"
