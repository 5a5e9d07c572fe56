#!/usr/bin/python3
"""Figures of the real sleep and wake cycles, per machine and cycle: guest
instructions from the re-entry stub (the first instruction after the BIOS's
resume path) to the OS waking vector and, of them, those from the call of
S3RestoreConfig2 on, counted with -icount shift=0 (the time stamp counter
then advances by one per instruction), and the wall time from
QMP's system_wakeup to the OS's line on the console, under TCG and, where
it starts, KVM.

Usage: cycle-bench.py [firmware dir]
"""
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "bench"))
import table  # noqa: E402
CYCLES = 3
MODULE = re.compile(r"time stamp counter from S3RestoreConfig2 to the waking vector: (\d+),")
FIGURES = re.compile(r"^cycle (\d+): ([0-9.]+) ms from system_wakeup to the OS waking vector, "
                     r"time stamp counter from the re-entry stub to it: (\d+)$", re.M)


def run(firmware, machine, accel, icount):
    command = [sys.executable, os.path.join(HERE, "run-cycles.py"), "--machine", machine,
               "--scenario", "s3-cycle-32", "--cycles", str(CYCLES), "--accel", accel,
               "--kernel", os.path.join(os.path.dirname(os.path.abspath(firmware)), "test-images", "PeiTestBed.elf"), "--images", firmware]
    if icount:
        command += ["--icount", "--show"]
    result = subprocess.run(command, capture_output=True, text=True, check=False)
    if result.returncode != 0:
        return None
    module = [int(count) for count in MODULE.findall(result.stdout)]
    figures = {}
    for cycle, wall, count in FIGURES.findall(result.stdout):
        index = int(cycle)
        figures[index] = (float(wall), int(count), module[index - 1] if index <= len(module) else 0)
    return figures


def main():
    firmware = sys.argv[1] if len(sys.argv) > 1 else "build/firmware"
    t = table.Table(f"S3 sleep and wake, s3-cycle-32, {CYCLES} cycles in one QEMU run per column",
                    "guest instructions from the re-entry stub to the OS waking vector (-icount shift=0), and wall "
                    "time from QMP system_wakeup to the OS's line (console file polled every 2 ms) under TCG and KVM")
    for machine in ("pc", "q35"):
        counted = run(firmware, machine, "tcg", True)
        tcg = run(firmware, machine, "tcg", False)
        kvm = run(firmware, machine, "kvm", False)
        for cycle in range(1, CYCLES + 1):
            name = f"{machine} cycle {cycle}"
            if counted and cycle in counted:
                t.row(f"{name}: instructions stub to vector", counted[cycle][1], "instr",
                      compare=f"{counted[cycle][2]} of them from S3RestoreConfig2 on")
            else:
                t.failed(f"{name}: instructions stub to vector", "run failed")
            if tcg and cycle in tcg:
                t.row(f"{name}: TCG wakeup to vector", tcg[cycle][0], "ms",
                      compare="bench/wake-latency has the host-stamped figure against the BIOS's own")
            else:
                t.failed(f"{name}: TCG wakeup to vector", "run failed")
            if kvm and cycle in kvm:
                t.row(f"{name}: KVM wakeup to vector", kvm[cycle][0], "ms",
                      compare="this KVM is a software one: function, not a speed figure")
            else:
                t.failed(f"{name}: KVM wakeup to vector", "no KVM run")
    t.print()
    return 0


if __name__ == "__main__":
    sys.exit(main())
