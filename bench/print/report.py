#!/usr/bin/env python3
"""Runs each message of print_bench under callgrind, once through the print
engine and once through vsnprintf, and prints instructions per call and their
ratio. Only cases whose two outputs are identical are compared."""
import re
import subprocess
import sys
import tempfile

CALLS = 2000
GOAL = 1.0


def instructions(program, case, side):
    """Instructions per call inside EnginePrint or LibcPrint."""
    toggle = "EnginePrint" if side == "engine" else "LibcPrint"
    with tempfile.NamedTemporaryFile(suffix=".out") as out:
        subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out.name}",
                        f"--toggle-collect={toggle}", program, case, side, str(CALLS)],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        text = open(out.name).read()
    return int(re.search(r"^summary:\s+(\d+)", text, re.M).group(1)) / CALLS


def main():
    program = sys.argv[1]
    check = subprocess.run([program, "check"], capture_output=True, text=True)
    print("Print engine against vsnprintf: instructions per call (callgrind, optimised host build)")
    print(f"{'message':<12} {'chars':>5} {'engine':>9} {'vsnprintf':>9} {'ratio':>6}")
    worst = 0.0
    for line in check.stdout.split("\n"):
        if not line:
            continue
        case, verdict, chars = line.split()
        if verdict != "identical":
            print(f"{case:<12} {chars:>5}  outputs differ, not compared")
            continue
        engine = instructions(program, case, "engine")
        libc = instructions(program, case, "libc")
        worst = max(worst, engine / libc)
        print(f"{case:<12} {chars:>5} {engine:>9.0f} {libc:>9.0f} {engine / libc:>6.2f}")
    print(f"worst ratio {worst:.2f} (goal at most {GOAL:.1f})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
