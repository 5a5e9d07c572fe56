#!/usr/bin/env python3
"""Runs the status-code road under callgrind for each HOB-list length and
handler count, prints instructions per report and the slopes: per HOB walked
and per handler called, beyond the idle handlers' own instructions.

The fake Foundation's own work at the entry of every service (call counts,
fault injection, its guard and HOB header checks, which walk the whole list)
is test instrumentation that no Foundation does: its inclusive count, from
callgrind_annotate, is taken out of the figures and shown on a line of its own."""
import re
import subprocess
import sys
import os
import tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import table  # noqa: E402

HOBS = (10, 100, 1000)
HANDLERS = (1, 8, 64)
REPORTS = 200
GOAL_PER_HOB = 6
GOAL_PER_HANDLER = 40


# The fake Foundation's entry bookkeeping, called at the start of every service.
FAKE_CHECKS = "fakes::FakePeiFoundation::Enter("


def callgrind(program, hobs, handlers, toggle):
    """Instructions executed inside functions matching toggle, and of them the
    ones inside the fake Foundation's entry bookkeeping (callees included)."""
    with tempfile.NamedTemporaryFile(suffix=".out") as out:
        subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out.name}",
                        f"--toggle-collect={toggle}", program, str(hobs), str(handlers),
                        str(REPORTS)], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        text = open(out.name).read()
        annotated = subprocess.run(["callgrind_annotate", "--inclusive=yes", out.name],
                                   check=True, capture_output=True, text=True).stdout
    total = int(re.search(r"^summary:\s+(\d+)", text, re.M).group(1))
    checks = 0
    for line in annotated.splitlines():
        if FAKE_CHECKS in line:
            checks = int(line.split()[0].replace(",", ""))
            break
    return total, checks


def main():
    program = sys.argv[1]
    per_report = {}
    fake_checks = {}
    for hobs in HOBS:
        for handlers in HANDLERS:
            total, checks = callgrind(program, hobs, handlers, "MeasuredReports")
            per_report[hobs, handlers] = (total - checks) / REPORTS
            fake_checks[hobs, handlers] = checks / REPORTS
    idle = callgrind(program, HOBS[0], HANDLERS[-1], "*IdleHandler*")[0] / REPORTS / (HANDLERS[-1] - 1)

    t = table.Table("Status-code road: the fake Foundation, the router and the journal writer",
                    "instructions per report (callgrind, optimised host build), without the fake Foundation's "
                    "checks at each service entry")
    for hobs in HOBS:
        for handlers in HANDLERS:
            t.row(f"{hobs} HOBs ahead, {handlers} handler{'s' if handlers > 1 else ''}", per_report[hobs, handlers],
                  "instr", compare="the slopes below carry the goals")
    # Each report walks the list twice: the router to its end, the journal to
    # its HOB, which lies after the tables.
    walked = 2 * (HOBS[-1] - HOBS[0])
    for handlers in HANDLERS:
        slope = (per_report[HOBS[-1], handlers] - per_report[HOBS[0], handlers]) / walked
        t.row(f"per HOB walked ({handlers} handler{'s' if handlers > 1 else ''})", slope, "instr",
              goal=table.at_most(GOAL_PER_HOB))
    for hobs in HOBS:
        slope = (per_report[hobs, HANDLERS[-1]] - per_report[hobs, HANDLERS[0]]) / (HANDLERS[-1] - HANDLERS[0])
        t.row(f"per handler called ({hobs} HOBs), beyond its own {idle:.1f}", slope - idle, "instr",
              goal=table.at_most(GOAL_PER_HANDLER))
    for hobs in HOBS:
        t.row(f"fake Foundation's checks per report ({hobs} HOBs, 1 handler)", fake_checks[hobs, HANDLERS[0]],
              "instr", compare="test instrumentation, not counted above")
    t.print()


if __name__ == "__main__":
    main()
