#!/usr/bin/env bash
# Boots the PEI volume on QEMU's pc and q35 machines through a normal boot and
# the S3 resumes, then three real sleep and wake cycles per machine, and
# prints the debug console of each run after the test bed's marker (the modules' own lines, the test bed's [pei] lines, the
# decoded journal) for a person to read; then Debian's kernel suspending to
# RAM three times on q35, its console and the debug console by cycle.
# Usage: show-runs.sh [firmware dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
firmware=${1:-build/firmware}
status=0
for machine in pc q35; do
  for run in normal:PASS chipset:PASS s3-32:WAKE32 s3-16:WAKE16; do
    scenario=${run%%:*}
    echo
    echo "==== ${scenario} on ${machine} ===="
    /usr/bin/python3 "${here}/run-scenario.py" --show --machine "${machine}" --scenario "${scenario}" \
      --exit-status "${run#*:}" --kernel "${firmware}/PeiTestBed.elf" --images "${firmware}" || status=1
  done
done
# The PEIMs where they lie in the volume, mapped where the build rebased them;
# a volume built for another address, refused there file by file.
for machine in pc q35; do
  echo
  echo "==== normal on ${machine}, every PEIM run in place from the mapped volume ===="
  /usr/bin/python3 "${here}/run-scenario.py" --show --machine "${machine}" --scenario normal --append fv=in-place \
    --exit-status PASS --kernel "${firmware}/PeiTestBed.elf" --images "${firmware}" \
    --expect "${here}/../scenarios/expected/normal-in-place.txt" || status=1
done
echo
echo "==== normal on pc in place, PeiOtherBase.fv: built for another address, refused by name ===="
/usr/bin/python3 "${here}/run-scenario.py" --show --machine pc --scenario normal --append fv=in-place \
  --volume "${firmware}/testbed-volumes/PeiOtherBase.fv" --exit-status FAIL --kernel "${firmware}/PeiTestBed.elf" \
  --images "${firmware}" --expect "${here}/../scenarios/expected/other-base-in-place.txt" || status=1
# One QEMU run per machine that sleeps and wakes three times (QMP system_wakeup).
for machine in pc q35; do
  echo
  echo "==== s3-cycle-32 on ${machine}: 3 real S3 sleep and wake cycles in one QEMU run ===="
  /usr/bin/python3 "${here}/run-cycles.py" --show --machine "${machine}" --scenario s3-cycle-32 --cycles 3 \
    --kernel "${firmware}/PeiTestBed.elf" --images "${firmware}" || status=1
done
# The same cycles with the SMM platform on real SMRAM: the test bed's SMI
# handler in SMRAM, the register before and after each MM access call, SMM's
# record of the milestones, and the OS side's lock check in every cycle.
for machine in pc q35; do
  echo
  echo "==== s3-cycle-smm-32 on ${machine}: 3 cycles with real SMRAM, closed and locked before the OS runs ===="
  /usr/bin/python3 "${here}/run-cycles.py" --show --machine "${machine}" --scenario s3-cycle-smm-32 --cycles 3 \
    --kernel "${firmware}/PeiTestBed.elf" --images "${firmware}" --smis \
    --expect "${here}/../scenarios/expected/s3-cycle-smm-32-${machine}.txt" --qemu-arg=-device --qemu-arg=VGA || status=1
done
echo
echo "==== Linux suspends to RAM three times on q35 ===="
/usr/bin/python3 "${here}/run-linux.py" --show --machine q35 --kernel "${firmware}/PeiTestBed.elf" \
  --images "${firmware}" --linux "${firmware}/linux" || status=1
exit ${status}
