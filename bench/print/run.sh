#!/usr/bin/env bash
# Instructions per call of the print engine and of the C library's vsnprintf on
# the same messages, counted by callgrind in an optimised host build.
set -euo pipefail
cd "$(dirname "$0")/../.."
program=$(bash bench/build-program.sh print_bench print)
exec /usr/bin/python3 bench/print/report.py "$program"
