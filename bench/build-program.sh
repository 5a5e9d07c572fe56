#!/usr/bin/env bash
# Builds one bench program in the optimised host build ${BENCH_BUILD:-build/bench}
# and prints its path; on a failed build prints the end of the build log instead.
#   bench/build-program.sh TARGET SUBDIR
set -euo pipefail
cd "$(dirname "$0")/.."
target=$1
subdir=$2
build=${BENCH_BUILD:-build/bench}
mkdir -p "$build"
if ! { cmake --preset host -B "$build" -DCMAKE_BUILD_TYPE=Release &&
       cmake --build "$build" -j "${JOBS:-3}" --target "$target"; } >"$build/$target-build.log" 2>&1; then
  tail -20 "$build/$target-build.log" >&2
  exit 1
fi
echo "$build/bench/$subdir/$target"
