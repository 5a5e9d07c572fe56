#!/usr/bin/env python3
"""The one table shape of `make bench`.

Every benchmark prints its figures through this module, so every table reads
the same way: a title, one line on what is measured and how, then one row per
figure with its value, its goal or what it is compared with, and a verdict:

    == Print engine against vsnprintf
       instructions per call (callgrind, optimised host build)
       figure                  value  goal / comparison          result
       percent-d                 212  <= 1.00x vsnprintf (230)   ok

A figure with a goal gets "ok" or "missed"; a figure shown only beside a
comparison (a baseline measured in the same run) gets "-". A figure that
could not be measured gets "failed" and the reason in place of the value.

Use from Python:

    import table                       # sys.path has bench/ on it
    t = table.Table("Title", "what is measured and how")
    t.row("name", 212, goal=table.at_most(230, "vsnprintf"))
    t.row("name", 4.2, unit="ms", compare="2.9 ms BIOS alone (1.45x)")
    t.failed("name", "run failed: exit status 3")
    t.print()

or from a shell script, one row per line of tab-separated fields on stdin
(name, value, unit, goal kind ("<=", ">=", "=" or "" for a comparison), bound,
comparison text):

    printf 'Wakeup.efi\t9312\tB\t<=\t16384\t\n' | table.py "Title" "what"
"""
import sys


class Goal:
    """A bound on a figure: at most, at least or exactly a value."""

    def __init__(self, kind, bound, what=""):
        if kind not in ("<=", ">=", "="):
            raise ValueError(f"goal kind {kind!r}")
        self.kind, self.bound, self.what = kind, bound, what

    def met(self, value):
        if self.kind == "<=":
            return value <= self.bound
        if self.kind == ">=":
            return value >= self.bound
        return value == self.bound

    def text(self, unit):
        bound = _number(self.bound)
        suffix = f" {unit}" if unit and not self.what else ""
        what = f" {self.what}" if self.what else ""
        return f"{self.kind} {bound}{suffix}{what}"


def at_most(bound, what=""):
    return Goal("<=", bound, what)


def at_least(bound, what=""):
    return Goal(">=", bound, what)


def exactly(bound, what=""):
    return Goal("=", bound, what)


def _number(value):
    if isinstance(value, float):
        if value == int(value) and abs(value) >= 1000:
            return f"{int(value)}"
        if abs(value) >= 100:
            return f"{value:.0f}"
        if abs(value) >= 10:
            return f"{value:.1f}"
        return f"{value:.2f}"
    return f"{value}"


class Table:
    def __init__(self, title, measures):
        self.title, self.measures = title, measures
        self.rows = []
        self.notes = []

    def row(self, name, value, unit="", goal=None, compare=""):
        """One figure. With a goal the verdict is ok or missed; without one the
        comparison text says what the figure stands beside."""
        if goal is None and not compare:
            raise ValueError(f"figure {name!r} has neither a goal nor a comparison")
        shown = f"{_number(value)}{' ' + unit if unit else ''}"
        beside = goal.text(unit) if goal else ""
        if compare:
            beside = f"{beside}; {compare}" if beside else compare
        verdict = ("ok" if goal.met(value) else "missed") if goal else "-"
        self.rows.append((name, shown, beside, verdict))
        return verdict

    def failed(self, name, reason):
        self.rows.append((name, reason, "", "failed"))

    def note(self, text):
        """A line printed under the table (how a figure was derived, say)."""
        self.notes.append(text)

    def missed(self):
        return sum(1 for row in self.rows if row[3] in ("missed", "failed"))

    def lines(self):
        header = ("figure", "value", "goal / comparison", "result")
        widths = [max(len(r[i]) for r in self.rows + [header]) for i in range(4)]
        out = [f"== {self.title}", f"   {self.measures}"]
        for name, value, beside, verdict in [header] + self.rows:
            out.append(f"   {name:<{widths[0]}}  {value:>{widths[1]}}  {beside:<{widths[2]}}  {verdict}".rstrip())
        out += [f"   {note}" for note in self.notes]
        return out

    def print(self, stream=sys.stdout):
        print("\n".join(self.lines()), file=stream, flush=True)


def main(argv):
    if len(argv) != 3:
        print("usage: table.py TITLE WHAT-IS-MEASURED < rows (tab-separated)", file=sys.stderr)
        return 2
    table = Table(argv[1], argv[2])
    for line in sys.stdin:
        fields = line.rstrip("\n").split("\t")
        fields += [""] * (6 - len(fields))
        name, value, unit, kind, bound, compare = fields[:6]
        if value.startswith("failed:"):
            table.failed(name, value[len("failed:"):].strip())
            continue
        number = float(value) if "." in value else int(value)
        goal = None
        if kind:
            goal = Goal(kind, float(bound) if "." in bound else int(bound))
        table.row(name, number, unit, goal, compare)
    table.print()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
