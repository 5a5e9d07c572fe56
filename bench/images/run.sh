#!/usr/bin/env bash
# Byte sizes of the firmware images and their sections in the default and the
# release build (make bench builds both first).
set -euo pipefail
cd "$(dirname "$0")/../.."
exec /usr/bin/python3 bench/images/report.py "${FIRMWARE_BUILD:-build/firmware}" \
  "${FIRMWARE_RELEASE_BUILD:-build/firmware-release}"
