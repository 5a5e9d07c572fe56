#!/usr/bin/env bash
# Byte sizes of the firmware images and their sections, as the firmware preset
# built them (make bench builds it first).
set -euo pipefail
cd "$(dirname "$0")/../.."
echo "Firmware images: bytes on disk and sections (virtual size)"
exec /usr/bin/python3 tools/size-report.py "${FIRMWARE_BUILD:-build/firmware}"
