#!/usr/bin/env python3
"""The table of the soaks: cycles done, failures and real sleeps against their
goals, the wake latency figures beside each other, and each plot's path."""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import table  # noqa: E402


def main(arguments):
    faults = None
    if "--faults" in arguments:
        index = arguments.index("--faults")
        faults, arguments = arguments[index + 1], arguments[:index] + arguments[index + 2:]
    paths = [path for path in arguments if os.path.exists(path)]
    if not paths:
        print("no soak figures")
        return 1
    figures = [json.load(open(path, encoding="utf-8")) for path in paths]
    images = sorted({entry["images"] for entry in figures})
    t = table.Table("S3 soak: sleeps and wakes in one QEMU run, woken over QMP",
                    f"TCG; images from {', '.join(images)}; wake latency from system_wakeup to the OS's first line "
                    "after the wake, stamped on arrival")
    for entry in figures:
        name = f"{entry['mode']} {entry['machine']}"
        cycles = entry["cycles"]
        t.row(f"{name}: cycles done", entry["done"], goal=table.exactly(cycles))
        t.row(f"{name}: failures", entry["failures"], goal=table.exactly(0))
        t.row(f"{name}: real sleeps (QMP SUSPEND)", entry["sleeps"], goal=table.exactly(cycles))
        if "median" in entry:
            t.row(f"{name}: wake latency median", entry["median"], unit="ms",
                  compare=f"min {entry['min']:.2f}, p99 {entry['p99']:.2f}, max {entry['max']:.2f} ms")
            t.note(f"{name}: plot {entry['plot']}")
        if entry["failure"]:
            t.note(f"{name}: failed at {entry['failure']}")
    if faults and os.path.exists(faults):
        for case in json.load(open(faults, encoding="utf-8")):
            t.row(f"{case['name']}: ended where the design says", 1 if case["ok"] else 0, goal=table.exactly(1))
            t.note(f"{case['name']}: {case['ended']}")
    elif faults:
        t.failed("random byte flips", "the fault run wrote no figures")
    t.print()
    return 1 if t.missed() else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
