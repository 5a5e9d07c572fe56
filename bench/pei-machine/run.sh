#!/usr/bin/env bash
# The PEI images' sizes and the S3 resume's instruction count on QEMU.
set -euo pipefail
cd "$(dirname "$0")/../.."
/usr/bin/python3 machine/pei/runner/resume-bench.py "${FIRMWARE_BUILD:-build/firmware}"
echo
/usr/bin/python3 machine/pei/runner/cycle-bench.py "${FIRMWARE_BUILD:-build/firmware}"
