#!/usr/bin/env bash
# Instructions of the S3 resume path on the fake platform, from S3RestoreConfig2
# to the waking vector, split into lock box restore, console output and the rest,
# counted by callgrind in an optimised host build.
set -euo pipefail
cd "$(dirname "$0")/../.."
program=$(bash bench/build-program.sh resume_bench resume)
exec /usr/bin/python3 bench/resume/report.py "$program"
