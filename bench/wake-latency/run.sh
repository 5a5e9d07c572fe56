#!/usr/bin/env bash
# Wake latency side by side on QEMU pc under TCG: the BIOS alone resuming a
# minimal OS, the test bed's S3 cycle with the debug images, and with the
# release images in quiet mode (WAKES wakes each, default 20).
set -euo pipefail
cd "$(dirname "$0")/../.."
exec /usr/bin/python3 bench/wake-latency/report.py "${FIRMWARE_BUILD:-build/firmware}/PeiTestBed.elf" \
  "${FIRMWARE_BUILD:-build/firmware}" "${FIRMWARE_RELEASE_BUILD:-build/firmware-release}" "${WAKES:-20}"
