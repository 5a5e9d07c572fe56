"""The test bed's exit statuses, read from the header the test bed is built
with (core/ExitStatus.h), so that the runners and the kernel cannot disagree.

Each line `#define TESTBED_EXIT_<NAME> <value>  // <status>: <meaning>` is one
entry; QEMU's isa-debug-exit ends QEMU with (value << 1) | 1.
"""
import os
import re

HEADER = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "core", "ExitStatus.h"))
_ENTRY = re.compile(r"^#define TESTBED_EXIT_([A-Z0-9_]+) +(0x[0-9A-Fa-f]+|[0-9]+) +// *([0-9]+): (.+)$")


class TableError(Exception):
    pass


def parse(text, where=HEADER):
    """{name: (status, meaning)} of the header's text."""
    table = {}
    for number, line in enumerate(text.splitlines(), 1):
        if not line.startswith("#define TESTBED_EXIT_") or line.startswith("#define TESTBED_EXIT_TEXT"):
            continue
        found = _ENTRY.match(line)
        if not found:
            raise TableError(f"{where}:{number}: not \"#define TESTBED_EXIT_NAME value  // status: meaning\"")
        name, value, status, meaning = found.groups()
        computed = (int(value, 0) << 1) | 1
        if int(status) != computed:
            raise TableError(f"{where}:{number}: TESTBED_EXIT_{name} {value} ends QEMU with {computed}, "
                             f"the comment says {status}")
        if name in table or any(computed == other for other, _ in table.values()):
            raise TableError(f"{where}:{number}: TESTBED_EXIT_{name} repeats a name or a status")
        table[name] = (computed, meaning.strip())
    if not table:
        raise TableError(f"{where}: no TESTBED_EXIT_ entries")
    return table


def load(path=HEADER):
    with open(path, encoding="utf-8") as handle:
        return parse(handle.read(), path)


TABLE = load()
PASS = TABLE["PASS"][0]
FAIL = TABLE["FAIL"][0]
EXCEPTION = TABLE["EXCEPTION"][0]
WAKE32 = TABLE["WAKE32"][0]
WAKE16 = TABLE["WAKE16"][0]


def status(text):
    """The exit status named ("PASS", "WAKE32", ...) or given as a number; either must be in the table."""
    for name, (known, _) in TABLE.items():
        if text.upper() == name or text == str(known):
            return known
    raise ValueError(f"{text} is not one of the test bed's exit statuses: "
                     + ", ".join(f"{known} {name}" for name, (known, _) in TABLE.items()))


def describe(value):
    """"33 (pass: every check ...)" or "7 (not one of the test bed's)"."""
    for name, (known, meaning) in TABLE.items():
        if known == value:
            return f"{value} ({name.lower()}: {meaning})"
    return f"{value} (not one of the test bed's statuses)"


def name_of(value):
    """"pass", "wake32", ...; None for a status not in the table."""
    return next((name.lower() for name, (known, _) in TABLE.items() if known == value), None)
