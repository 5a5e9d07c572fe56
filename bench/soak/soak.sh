#!/usr/bin/env bash
# make soak: SOAK_CYCLES (default 1000) S3 cycles of the test bed in one QEMU
# run on pc and q35, the same count of Linux suspends in one boot on pc and
# q35, every wake sent over QMP; then one wake after SOAK_FLIPS random byte
# flips (seed SOAK_SEED) of the lock box store and its copies. Prints the
# figures of each soak and the paths of the latency plots (build/soak/).
# Release images when the release build is there, else the default build.
set -uo pipefail
cd "$(dirname "$0")/../.."
cycles=${SOAK_CYCLES:-1000}
out=${SOAK_OUTPUT:-build/soak}
firmware=${SOAK_FIRMWARE:-}
if [ -z "$firmware" ]; then
  firmware=build/firmware
  [ -f build/firmware-release/Pei.fv ] && firmware=build/firmware-release
fi
release=()
[ "$firmware" = build/firmware-release ] && release=(--release)
runner=machine/pei/runner
mkdir -p "$out"
rm -f "$out"/*.json
status=0
for mode in testbed linux; do
  for machine in pc q35; do
    /usr/bin/python3 "$runner/soak.py" --mode "$mode" --machine "$machine" --cycles "$cycles" \
      --kernel build/test-images/PeiTestBed.elf --images "$firmware" --linux build/firmware/linux \
      --output "$out" --summary "$out/$mode-$machine.json" "${release[@]}" || status=1
  done
done
# The injected faults' runs read Wakeup's progress lines: the default build.
/usr/bin/python3 "$runner/fault-inject.py" --kernel build/test-images/PeiTestBed.elf --images build/firmware \
  --random "${SOAK_SEED:-1}" --flips "${SOAK_FLIPS:-300}" --summary "$out/faults.json" || status=1
echo
/usr/bin/python3 bench/soak/report.py "$out"/{testbed,linux}-*.json --faults "$out/faults.json" || status=1
exit $status
