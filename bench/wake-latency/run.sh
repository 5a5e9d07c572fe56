#!/usr/bin/env bash
# Wake latency side by side on QEMU pc under TCG: the BIOS alone resuming a
# minimal OS and our Linux initramfs, and the test bed's S3 cycle and Linux
# with the debug images, and with the release images in quiet mode (WAKES
# wakes each, default 20).
set -euo pipefail
cd "$(dirname "$0")/../.."
firmware=${FIRMWARE_BUILD:-build/firmware}
exec /usr/bin/python3 bench/wake-latency/report.py "${TEST_IMAGES:-build/test-images}/PeiTestBed.elf" "${firmware}" \
  "${FIRMWARE_RELEASE_BUILD:-build/firmware-release}" "${firmware}/linux" "${WAKES:-20}"
