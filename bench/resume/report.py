#!/usr/bin/env python3
"""Runs the S3 resume under callgrind with two sizes of an extra in-place lock
box and prints the instructions of the path from S3RestoreConfig2 to the
waking vector: lock box restore (and per KiB restored), console output, the
fake platform (processor double and PEI Foundation, subtracted), and the rest
of the module's code."""
import re
import subprocess
import sys
import os
import tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import table  # noqa: E402

SIZES_KIB = (4, 64)
GOAL_REST = 20000

# The processor seam as the host double implements it, and the fake
# Foundation's services: what the module calls on the platform.
SEAM = ("CpuIoRead8 CpuIoRead16 CpuIoRead32 CpuIoWrite8 CpuIoWrite16 CpuIoWrite32 "
        "CpuIoWriteString8 CpuCpuid CpuCpuidEx CpuReadMsr CpuWriteMsr CpuReadIdtr CpuWriteIdtr "
        "CpuReadGdtr CpuWriteGdtr CpuLoadDataSegments CpuReadCs CpuReadCr0 CpuWriteCr0 CpuReadCr3 "
        "CpuWriteCr3 CpuReadCr4 CpuWriteCr4 CpuReadEflags CpuDisableInterrupts CpuEnableInterrupts "
        "CpuPause CpuMmioRead32 CpuMmioWrite32").split()
PLATFORM = SEAM + ["*Thunk*"]
# Seam calls that only the console makes on this path: the port probe, the
# string write and the SEV test's CPUID.
CONSOLE_SEAM = ["CpuIoRead8", "CpuIoWriteString8", "CpuCpuid"]


def callgrind(program, kib, toggles):
    with tempfile.NamedTemporaryFile(suffix=".out") as out:
        args = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out.name}"]
        args += [f"--toggle-collect={t}" for t in toggles]
        run = subprocess.run(args + [program, str(kib)], check=True, capture_output=True, text=True)
        text = open(out.name).read()
    return int(re.search(r"^summary:\s+(\d+)", text, re.M).group(1)), run.stdout


def measure(program, kib):
    total, stdout = callgrind(program, kib, ["MeasuredResume"])
    restored, lines, chars = map(int, re.search(r"restored (\d+) lines (\d+) bytes (\d+)", stdout).groups())
    lockbox, _ = callgrind(program, kib, ["RestoreLockBox", "RestoreAllLockBoxInPlace"])
    console, _ = callgrind(program, kib, ["DebugMessage"])
    platform, _ = callgrind(program, kib, PLATFORM)
    console_platform, _ = callgrind(program, kib, CONSOLE_SEAM)
    return {
        "total": total,
        "lockbox": lockbox,
        "console": console - console_platform,
        "platform": platform,
        "rest": total - lockbox - console - (platform - console_platform),
        "restored": restored,
        "lines": lines,
        "chars": chars,
    }


def main():
    program = sys.argv[1]
    rows = {kib: measure(program, kib) for kib in SIZES_KIB}
    t = table.Table("S3 resume on the host, S3RestoreConfig2 to the 16-bit waking vector, no SMM",
                    "instructions (callgrind, optimised host build) with an extra in-place lock box of "
                    + " and ".join(f"{kib} KiB" for kib in SIZES_KIB))
    for kib in SIZES_KIB:
        r = rows[kib]
        size = f"{r['restored'] / 1024:.1f} KiB restored"
        t.row(f"{size}: total", r["total"], "instr", compare="the sum of the four rows below")
        t.row(f"{size}: lock box restore", r["lockbox"], "instr", compare="grows with the bytes restored")
        t.row(f"{size}: console output", r["console"], "instr", compare=f"{r['lines']} lines, {r['chars']} bytes")
        t.row(f"{size}: fake platform", r["platform"], "instr", compare="the double's seam and Foundation: not the module's")
        t.row(f"{size}: rest of the module", r["rest"], "instr",
              goal=table.at_most(GOAL_REST, "(the executor stand-in's few included)"))
    small, large = rows[SIZES_KIB[0]], rows[SIZES_KIB[-1]]
    per_kib = (large["lockbox"] - small["lockbox"]) / ((large["restored"] - small["restored"]) / 1024)
    t.row("lock box restore per KiB restored", per_kib, "instr", compare="the slope between the two sizes")
    t.row("console output per byte", small["console"] / small["chars"], "instr",
          compare="module code; the double's port and CPUID work is under fake platform")
    t.print()


if __name__ == "__main__":
    main()
