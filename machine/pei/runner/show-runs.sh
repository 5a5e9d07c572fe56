#!/usr/bin/env bash
# The PEI test bed's part of `make run`: the single boots on QEMU's pc and q35,
# one QEMU run of three real S3 sleep and wake cycles per machine, then Debian's
# kernel suspending to RAM three times on q35. Each run prints its short form
# (the modules' own lines and the test bed's story lines) and keeps its whole
# console under the log folder; VERBOSE=1 prints every console in full. Each
# run also prints its RESULT line (results.py) for the table at the end.
# Usage: show-runs.sh [firmware dir] [log folder] [test image dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
firmware=${1:-build/firmware}
logs=${2:-build/run/pei}
# The test bed kernel and its volumes: test-only images, apart from the product.
test_images=${3:-$(dirname "${firmware}")/test-images}
mode=--story
[[ "${VERBOSE:-0}" != 0 ]] && mode=--show
mkdir -p "${logs}"
status=0

echo
echo "==== PEI test bed: one boot per run on QEMU pc (PIIX4) and q35 (ICH9) ===="
echo "The test bed (a multiboot kernel playing the PEI Foundation) dispatches Switchboard, Logbook"
echo "and Wakeup from Pei.fv, checks what each did and ends QEMU with its verdict. A pass: every"
echo "check held, the journal decoded, and the run's exit status (33, or 101/45 for an S3 resume"
echo "that reached the 32-bit/16-bit waking vector)."
declare -A about=(
  [normal]="normal boot: five status codes routed by Switchboard into Logbook's journal"
  [chipset]="Wakeup programs the chipset's PM base and decoding; the PM timer then counts"
  [s3-32]="S3 resume: S3RestoreConfig2 restores the lock boxes, hands off to the boot script executor, jumps to the 32-bit waking vector"
  [s3-16]="S3 resume to a 16-bit (real-mode) waking vector"
)
for machine in pc q35; do
  for run in normal:PASS chipset:PASS s3-32:WAKE32 s3-16:WAKE16; do
    scenario=${run%%:*}
    echo
    echo "-- ${scenario} on ${machine}: ${about[${scenario}]}"
    /usr/bin/python3 "${here}/run-scenario.py" ${mode} --machine "${machine}" --scenario "${scenario}" \
      --exit-status "${run#*:}" --kernel "${test_images}/PeiTestBed.elf" --images "${firmware}" \
      --console-log "${logs}/${scenario}-${machine}.log" || status=1
  done
done

echo
echo "==== PEIMs run in place: Pei.fv mapped at the address the build rebased its PEIMs to ===="
echo "No copy, no relocation: the test bed checks each PEIM's ImageBase equals where it lies and"
echo "starts it there. A pass: the normal boot's checks and 33; a volume built for another address"
echo "is refused file by file, by name, and the run ends with 35 (fail), as it must."
for machine in pc q35; do
  echo
  echo "-- normal on ${machine}, every PEIM run in place from the mapped volume"
  /usr/bin/python3 "${here}/run-scenario.py" ${mode} --machine "${machine}" --scenario normal --append fv=in-place \
    --exit-status PASS --kernel "${test_images}/PeiTestBed.elf" --images "${firmware}" \
    --expect "${here}/../scenarios/expected/normal-in-place.txt" \
    --console-log "${logs}/normal-in-place-${machine}.log" --name normal-in-place || status=1
done
echo
echo "-- normal on pc in place, PeiOtherBase.fv: built for another address, refused by name"
/usr/bin/python3 "${here}/run-scenario.py" ${mode} --machine pc --scenario normal --append fv=in-place \
  --volume "${test_images}/testbed-volumes/PeiOtherBase.fv" --exit-status FAIL --kernel "${test_images}/PeiTestBed.elf" \
  --images "${firmware}" --expect "${here}/../scenarios/expected/other-base-in-place.txt" \
  --console-log "${logs}/other-base-in-place-pc.log" --name other-base-in-place || status=1

echo
echo "==== Real sleep and wake: three S3 cycles in one QEMU run per machine ===="
echo "Each cycle: a saving boot writes the lock boxes and resume records and sleeps through PM1a_CNT;"
echo "the runner waits for QMP \"suspended\" and sends system_wakeup; the BIOS's resume path jumps to"
echo "the test bed's re-entry stub; a resume boot runs the three images again and Wakeup resumes to"
echo "the OS waking vector. A pass: each cycle's OS memory and lock boxes byte-exact, then 33."
for machine in pc q35; do
  echo
  echo "-- s3-cycle-32 on ${machine}: cycle 1 in full, then what the later cycles do otherwise"
  /usr/bin/python3 "${here}/run-cycles.py" ${mode} --machine "${machine}" --scenario s3-cycle-32 --cycles 3 \
    --kernel "${test_images}/PeiTestBed.elf" --images "${firmware}" \
    --console-log "${logs}/s3-cycle-32-${machine}.log" || status=1
done
# The same cycles with the SMM platform on real SMRAM: the test bed's SMI
# handler in SMRAM, the register before and after each MM access call, SMM's
# record of the milestones, and the OS side's lock check in every cycle.
echo
echo "==== The same cycles with an SMM platform on real SMRAM (QEMU's VGA card present) ===="
echo "Wakeup opens SMRAM, enters the SMM S3 stand-in there (it moves every SMBASE into SMRAM),"
echo "sends its two SMIs (to all but itself, then to itself), closes and locks SMRAM through the"
echo "MM access PPI and tells SMM its two milestones through port 0xB2. A pass: as above, SMM's"
echo "record of the milestones in order, the OS side's line that SMRAM is locked in every cycle"
echo "(on pc QEMU's i440FX keeps no lock: that line says so), the SMM entries counted in QEMU's"
echo "interrupt log exactly those the test bed and Wakeup cause, and the transcript as expected."
for machine in pc q35; do
  echo
  echo "-- s3-cycle-smm-32 on ${machine}: 3 cycles with real SMRAM, closed and locked before the OS runs"
  /usr/bin/python3 "${here}/run-cycles.py" ${mode} --machine "${machine}" --scenario s3-cycle-smm-32 --cycles 3 \
    --kernel "${test_images}/PeiTestBed.elf" --images "${firmware}" --smis \
    --expect "${here}/../scenarios/expected/s3-cycle-smm-32-${machine}.txt" --qemu-arg=-device --qemu-arg=VGA \
    --console-log "${logs}/s3-cycle-smm-32-${machine}.log" || status=1
done
echo
echo "==== Debian's Linux suspends to RAM three times on q35 and Wakeup brings it back, SMRAM locked ===="
echo "The test bed boots the PEI images, then Debian's kernel; /init suspends to RAM, the RTC wakes"
echo "the machine, and each resume boot ends in Wakeup's jump to the waking vector Linux wrote."
echo "A pass: every step seen in order on the two consoles, three cycles, then power off. Steps as"
echo "they happen (seconds since QEMU started):"
linux_mode=${mode}
[[ "${mode}" == --story ]] || linux_mode="--show --story"
/usr/bin/python3 "${here}/run-linux.py" ${linux_mode} --smm --machine q35 --kernel "${test_images}/PeiTestBed.elf" \
  --images "${firmware}" --linux "${firmware}/linux" --keep "${logs}" || status=1
exit ${status}
