#!/usr/bin/python3
"""The result line each run of `make run` prints, and the table made of them.

    RESULT <run> <machine> <outcome> [<what it showed>]

<run> and <machine> are single words (the scenario, `uboot-record-8`, ...;
`pc`, `q35`, `host`); <outcome> is `ok` (or `passed`), `FAILED` (or `failed`) or
`skipped`; the rest of
the line is free text for the table. `collect FILE` passes its input through
line by line, keeping the result lines for FILE alone; `table FILE` prints
the table and exits 1 when a run did not end ok or skipped.
"""
import sys

PREFIX = "RESULT "
OUTCOMES = ("ok", "FAILED", "skipped")


def line(run, machine, outcome, detail=""):
    if outcome not in OUTCOMES or not run or not machine or " " in run + machine:
        raise ValueError(f"not a result: {run!r} {machine!r} {outcome!r}")
    return f"{PREFIX}{run} {machine} {outcome}" + (f" {detail}" if detail else "")


# Other words runners print for the same outcomes.
SYNONYMS = {"passed": "ok", "failed": "FAILED", "fail": "FAILED"}


def parse(text):
    """(run, machine, outcome, detail), or None for a line that is not a result."""
    if not text.startswith(PREFIX):
        return None
    parts = text[len(PREFIX):].rstrip("\n").split(" ", 3)
    if len(parts) < 3:
        return None
    outcome = SYNONYMS.get(parts[2], parts[2])
    if outcome not in OUTCOMES:
        return None
    return parts[0], parts[1], outcome, parts[3] if len(parts) > 3 else ""


def collect(path):
    with open(path, "a", encoding="utf-8") as results:
        for text in iter(sys.stdin.readline, ""):
            if parse(text):
                results.write(text if text.endswith("\n") else text + "\n")
                results.flush()
            else:
                sys.stdout.write(text)
                sys.stdout.flush()
    return 0


def table(path):
    try:
        with open(path, encoding="utf-8") as handle:
            rows = [row for row in map(parse, handle) if row]
    except FileNotFoundError:
        rows = []
    width = max([len("run")] + [len(run) for run, _, _, _ in rows])
    print(f"{'run':<{width}}  {'machine':<8}{'outcome':<9}what it showed")
    for run, machine, outcome, detail in rows:
        print(f"{run:<{width}}  {machine:<8}{outcome:<9}{detail}")
    bad = [row for row in rows if row[2] == "FAILED"]
    if not rows:
        print("no run reported a result")
        return 1
    print(f"{len(rows)} runs: {len(rows) - len(bad)} ok or skipped, {len(bad)} failed")
    return 1 if bad else 0


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("collect", "table"):
        print(__doc__)
        sys.exit(2)
    sys.exit(collect(sys.argv[2]) if sys.argv[1] == "collect" else table(sys.argv[2]))
