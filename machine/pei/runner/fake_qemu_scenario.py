#!/usr/bin/python3
"""A stand-in for QEMU in the tests of run-scenario.py: it writes the BIOS's
line, then the lines of FAKE_QEMU_PLAN (JSON: {"lines": [...], "status": N})
to the debug console, with -D an interrupt log holding the BIOS's one SMM
entry, and ends with exit status N, or with "status": null halts (sleeps
until the runner stops it)."""
import json
import os
import sys
import time

plan = json.loads(os.environ["FAKE_QEMU_PLAN"])
console_path = sys.argv[sys.argv.index("-chardev") + 1].split("path=")[1]
if "-D" in sys.argv:
    with open(sys.argv[sys.argv.index("-D") + 1], "w", encoding="latin-1") as log:
        log.write("SMM: enter\nEIP=000eaced EFL=00000002\nSMM: after RSM\nEIP=000eaced EFL=00000002\n")
with open(console_path, "w", encoding="latin-1") as console:
    for line in ["SeaBIOS (version fake)"] + plan["lines"]:
        console.write(line + "\r\n")
if plan["status"] is None:
    time.sleep(60)
sys.exit(plan["status"])
