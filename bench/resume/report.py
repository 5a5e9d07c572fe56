#!/usr/bin/env python3
"""Runs the S3 resume under callgrind with two sizes of an extra in-place lock
box and prints the instructions of the path from S3RestoreConfig2 to the
waking vector: lock box restore (and per KiB restored), console output, the
fake platform (processor double and PEI Foundation, subtracted), and the rest
of the module's code."""
import re
import subprocess
import sys
import tempfile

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
    print("S3 resume, S3RestoreConfig2 to the 16-bit waking vector, no SMM: instructions "
          "(callgrind, optimised host build)")
    print(f"{'restored':>10} | {'total':>9} | {'lock box restore':>16} | {'console output':>14} | "
          f"{'fake platform':>13} | {'rest':>7}")
    for kib in SIZES_KIB:
        r = rows[kib]
        print(f"{r['restored'] / 1024:>6.1f} KiB | {r['total']:>9} | {r['lockbox']:>16} | "
              f"{r['console']:>14} | {r['platform']:>13} | {r['rest']:>7}")
    small, large = rows[SIZES_KIB[0]], rows[SIZES_KIB[-1]]
    per_kib = (large["lockbox"] - small["lockbox"]) / ((large["restored"] - small["restored"]) / 1024)
    print(f"lock box restore per KiB restored: {per_kib:.1f} instructions")
    print(f"console output: {small['lines']} lines, {small['chars']} bytes, "
          f"{small['console'] / small['chars']:.1f} instructions per byte (module code; the double's "
          f"port and CPUID work is under fake platform)")
    print(f"rest (module code outside lock box restore and console): {small['rest']} instructions "
          f"(goal under {GOAL_REST}); includes the executor stand-in's few instructions")


if __name__ == "__main__":
    main()
