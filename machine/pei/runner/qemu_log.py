"""QEMU's interrupt log (-d int) and what it tells about SMM.

Under TCG, QEMU writes "SMM: enter" followed by the processor state at each
entry into SMM, and "SMM: after RSM" followed by the state at each return.
The EIP of an entry is where the processor was interrupted: an SMI a module
sends to its own processor is taken right after the ICR write, inside that
module's code.
"""
import re

# SMM entries the BIOS makes on its own before the kernel runs: SeaBIOS moves
# the boot processor's SMBASE with one SMI on the machines that have SMM.
BIOS_SMM_ENTRIES = {"pc": 1, "q35": 1, "isapc": 0}
# With a VGA device SeaBIOS also enters SMM twice at boot for its calls into
# 32-bit code around the VGA option ROM (its resume path makes none).
BIOS_SMM_ENTRIES_WITH_VGA = {"pc": 3, "q35": 3, "isapc": 0}
# On the resume path after a wake (reset SMBASE): pc's BIOS moves the boot
# processor's SMBASE again with one SMI, q35's leaves it.
BIOS_RESUME_SMM_ENTRIES = {"pc": 1, "q35": 0}

_IP = re.compile(r"\b[ER]IP=([0-9a-fA-F]+)")


class SmmEntry:
    def __init__(self, ip, line_number):
        self.ip = ip                    # None when the state dump is missing
        self.line_number = line_number  # of "SMM: enter" in the log, from 1

    def __repr__(self):
        where = "unknown" if self.ip is None else f"0x{self.ip:X}"
        return f"SMM entry at {where} (log line {self.line_number})"


class SmmRecord:
    def __init__(self, entries, returns):
        self.entries = entries   # SmmEntry in log order
        self.returns = returns   # number of "SMM: after RSM"

    def entries_in(self, start, size):
        return [entry for entry in self.entries if entry.ip is not None and start <= entry.ip < start + size]

    def entries_outside(self, start, size):
        inside = self.entries_in(start, size)
        return [entry for entry in self.entries if entry not in inside]


def parse_smm(text):
    """SMM entries and returns of an interrupt log."""
    lines = text.splitlines()
    entries = []
    returns = 0
    for index, line in enumerate(lines):
        if line.startswith("SMM: enter"):
            ip = None
            # The state dump follows; with several processors another one's
            # lines may come in between, so take the first IP before the next event.
            for following in lines[index + 1:index + 40]:
                if following.startswith("SMM:"):
                    break
                match = _IP.search(following)
                if match:
                    ip = int(match.group(1), 16)
                    break
            entries.append(SmmEntry(ip, index + 1))
        elif line.startswith("SMM: after RSM"):
            returns += 1
    return SmmRecord(entries, returns)


def read_smm(path, cuts=()):
    """The SMM record of the log, or with cuts (byte offsets, taken while the
    machine was stopped) one record per piece between them; None without a log."""
    try:
        with open(path, "rb") as handle:
            text = handle.read().decode("latin-1")
    except FileNotFoundError:
        return None
    if not cuts:
        return parse_smm(text)
    edges = [0] + list(cuts) + [len(text)]
    return [parse_smm(text[first:last]) for first, last in zip(edges, edges[1:])]
