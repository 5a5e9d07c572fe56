#!/usr/bin/env bash
# Instructions of the S3 resume path on the fake platform, from S3RestoreConfig2
# to the waking vector, split into lock box restore, console output and the rest,
# counted by callgrind in an optimised host build.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${BENCH_BUILD:-build/bench}
mkdir -p "$BUILD"
if ! { cmake --preset host -B "$BUILD" -DCMAKE_BUILD_TYPE=Release &&
       cmake --build "$BUILD" -j "$(nproc)" --target resume_bench; } >"$BUILD/resume-build.log" 2>&1; then
  tail -20 "$BUILD/resume-build.log"
  exit 1
fi
exec /usr/bin/python3 bench/resume/report.py "$BUILD/bench/resume/resume_bench"
