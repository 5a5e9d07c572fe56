#!/usr/bin/python3
"""Figures of the PEI images: their sizes, and the instructions of the S3
resume from the call of S3RestoreConfig2 to the 32-bit waking vector, counted
on QEMU with -icount shift=0 (the time stamp counter then advances by one per
instruction). The executor stand-in's own share is shown apart.

Usage: resume-bench.py [firmware dir]
"""
import os
import re
import subprocess
import sys

import pefile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "bench"))
import table  # noqa: E402
from size_goals import PEI_IMAGE_GOALS  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
GOALS = {name + ".efi": goal for name, goal in PEI_IMAGE_GOALS.items()}
EXECUTABLE = 0x20000000  # IMAGE_SCN_MEM_EXECUTE
COUNT_LINE = re.compile(r"waking vector: (\d+), (\d+) of them in the executor stand-in")


def image_figures(path):
    pe = pefile.PE(path)
    code = sum(s.Misc_VirtualSize for s in pe.sections if s.Characteristics & EXECUTABLE)
    data = sum(s.Misc_VirtualSize for s in pe.sections
               if not s.Characteristics & EXECUTABLE and s.Name.rstrip(b"\0") != b".reloc")
    fixups = sum(1 for block in getattr(pe, "DIRECTORY_ENTRY_BASERELOC", [])
                 for entry in block.entries if entry.type != 0)
    return os.path.getsize(path), code, data, fixups


def resume_instructions(firmware, machine):
    command = [sys.executable, os.path.join(HERE, "run-scenario.py"), "--show", "--machine", machine,
               "--scenario", "s3-32-bench", "--kernel", os.path.join(os.path.dirname(os.path.abspath(firmware)), "test-images", "PeiTestBed.elf"),
               "--images", firmware, "--exit-status", "WAKE32",
               "--qemu-arg=-icount", "--qemu-arg=shift=0"]
    output = subprocess.run(command, capture_output=True, text=True, check=False).stdout
    match = COUNT_LINE.search(output)
    return (int(match.group(1)), int(match.group(2))) if match else None


def main():
    firmware = sys.argv[1] if len(sys.argv) > 1 else "build/firmware"
    t = table.Table("PEI images against their size goals", f"bytes of each image in {firmware}: file, code, "
                    "data (virtual sizes), HIGHLOW fix-ups")
    for name, goal in GOALS.items():
        path = os.path.join(firmware, name)
        if not os.path.isfile(path):
            t.failed(name, "not built")
            continue
        size, code, data, fixups = image_figures(path)
        t.row(name, size, "B", goal=table.at_most(goal, "B"), compare=f"code {code}, data {data}, {fixups} fix-ups")
    t.print()
    print()
    t = table.Table("S3 resume on QEMU, S3RestoreConfig2 to the 32-bit waking vector",
                    "guest instructions (-icount shift=0: the time stamp counter counts instructions), s3-32-bench")
    for machine in ("pc", "q35"):
        counts = resume_instructions(firmware, machine)
        if counts is None:
            t.failed(machine, "run failed")
            continue
        total, executor = counts
        t.row(f"{machine}: Wakeup and Foundation", total - executor, "instr",
              compare=f"of {total} in all, {executor} in the executor stand-in")
    t.print()
    return 0


if __name__ == "__main__":
    sys.exit(main())
