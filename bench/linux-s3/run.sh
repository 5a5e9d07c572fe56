#!/usr/bin/env bash
# Wall time of Debian's kernel suspending to RAM three times on the PEI test
# bed, per cycle (the RTC alarm's three seconds included) and for the whole
# run, on q35 and pc under TCG.
set -euo pipefail
cd "$(dirname "$0")/../.."
firmware=${FIRMWARE_BUILD:-build/firmware}
for machine in q35 pc; do
  /usr/bin/python3 machine/pei/runner/run-linux.py --bench --machine "${machine}" \
    --kernel "${TEST_IMAGES:-build/test-images}/PeiTestBed.elf" --images "${firmware}" --linux "${firmware}/linux" | grep -v '^cycle [0-9]*: Linux wrote\|^SMM entries\|^linux on'
done
