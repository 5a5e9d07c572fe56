#!/bin/bash
# Runs every libFuzzer target of a fuzz build for a bounded time and prints
# one line per target: executions, coverage, features, corpus size, findings.
#
#   tools/run-fuzzers.sh BUILD_DIR [SECONDS] [TARGET...]
#
# Each target starts from its seed corpus fuzz/corpus/<target>/ (read only) and
# keeps what it finds in BUILD_DIR/fuzz-corpus/<target>/, with the dictionary
# fuzz/<target>.dict when there is one; crash inputs go to
# BUILD_DIR/fuzz-artifacts/<target>/. FUZZ_PARALLEL=N runs up to N targets at
# once (default 1). The exit status is 1 when any target reported a finding.
set -u
build=${1:?usage: run-fuzzers.sh BUILD_DIR [SECONDS] [TARGET...]}
seconds=${2:-60}
shift $(($# < 2 ? $# : 2))
root=$(cd "$(dirname "$0")/.." && pwd)
parallel=${FUZZ_PARALLEL:-1}

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for exe in "$build"/fuzzers/*; do
    [ -x "$exe" ] && targets+=("$(basename "$exe")")
  done
fi
if [ ${#targets[@]} -eq 0 ]; then
  echo "run-fuzzers: no fuzz targets in $build/fuzzers" >&2
  exit 2
fi

run_one() {
  local name=$1
  local work="$build/fuzz-corpus/$name" artifacts="$build/fuzz-artifacts/$name/"
  local dict=()
  mkdir -p "$work" "$artifacts"
  [ -f "$root/fuzz/$name.dict" ] && dict=(-dict="$root/fuzz/$name.dict")
  "$build/fuzzers/$name" -max_total_time="$seconds" -timeout=25 -print_final_stats=1 "${dict[@]}" \
    -artifact_prefix="$artifacts" "$work" "$root/fuzz/corpus/$name" >"$build/fuzz-$name.log" 2>&1
  echo $? >"$build/fuzz-$name.rc"
}

running=0
for name in "${targets[@]}"; do
  if [ ! -x "$build/fuzzers/$name" ]; then
    echo "run-fuzzers: no target $name" >&2
    exit 2
  fi
  run_one "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

status=0
printf '%-22s %12s %9s %8s %8s %7s  %s\n' target executions exec/s cov ft corpus result
for name in "${targets[@]}"; do
  log="$build/fuzz-$name.log"
  rc=$(cat "$build/fuzz-$name.rc")
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corp=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$last")
  if [ "$rc" = 0 ]; then
    result="no finding"
  else
    result="FINDING (exit $rc): $(grep -m1 -E 'ERROR: |FUZZ FINDING|runtime error' "$log") -> $(ls "$build/fuzz-artifacts/$name/" | head -1)"
    status=1
  fi
  printf '%-22s %12s %9s %8s %8s %7s  %s\n' "$name" "${execs:-?}" "${rate:-?}" "${cov:-?}" \
    "${ft:-?}" "${corp:-?}" "$result"
done
exit $status
