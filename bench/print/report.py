#!/usr/bin/env python3
"""Runs each message of print_bench under callgrind, once through the print
engine and once through vsnprintf, and prints instructions per call and their
ratio. Only cases whose two outputs are identical are compared."""
import re
import subprocess
import sys
import os
import tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import table  # noqa: E402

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
    t = table.Table("Print engine against vsnprintf",
                    "instructions per call (callgrind, optimised host build); goal: the engine at most "
                    f"{GOAL:.1f}x vsnprintf on each message whose two outputs are identical")
    for line in check.stdout.split("\n"):
        if not line:
            continue
        case, verdict, chars = line.split()
        if verdict != "identical":
            t.failed(f"{case} ({chars} chars)", "outputs differ, not compared")
            continue
        engine = instructions(program, case, "engine")
        libc = instructions(program, case, "libc")
        t.row(f"{case} ({chars} chars)", round(engine), "instr",
              goal=table.at_most(round(libc * GOAL), f"(vsnprintf {libc:.0f}, ratio {engine / libc:.2f})"))
    t.print()
    return 0


if __name__ == "__main__":
    sys.exit(main())
