#!/usr/bin/env bash
# A short count of make soak: SOAK_BENCH_CYCLES (default 50) cycles of each soak.
set -euo pipefail
cd "$(dirname "$0")/../.."
SOAK_CYCLES=${SOAK_BENCH_CYCLES:-50} SOAK_OUTPUT=build/soak-bench bash bench/soak/soak.sh
