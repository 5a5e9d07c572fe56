#!/usr/bin/env bash
# Instructions per status code on its road through the fake Foundation, the
# router and the journal writer, counted by callgrind in an optimised host build.
set -euo pipefail
cd "$(dirname "$0")/../.."
program=$(bash bench/build-program.sh status_code_bench status-code)
exec /usr/bin/python3 bench/status-code/report.py "$program"
