"""Expected transcripts of the PEI test bed with values bound from the run,
shared by run-scenario.py and run-cycles.py.

In an expected line:
  {hex} {dec} {*}      a hexadecimal number, a decimal number, any text: only
                       for values nobody can know before the run (timers);
  {hex=NAME}           a hexadecimal number (dec: decimal), remembered as NAME;
  {hex:EXPR}           a hexadecimal number (dec: decimal) equal to EXPR, names
                       and numbers joined by + and -;
  {line:PATH:TEXT}     the number of the one line of PATH (from the top of the
                       tree) that holds TEXT.
Names known before the run: Processors (from -smp); Machine.* (the chipset
facts of the machine, MACHINES); for each image X: X.ImageBase, X.SizeOfImage,
X.FixUps (HIGHLOW fix-ups) and X.FileSize from the PE32 section of its file in
the booted volume (rebased to run in place there) or, when the volume does not
hold it, from the image file; X.FileOffset (of its FFS file in the volume), and
X.<function> for every public symbol of its link map, at the address where the
test bed says it loaded X or runs it in place; Volume.Size.
"""
import os
import re
import sys

import pefile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "packaging"))
import pifv  # noqa: E402
import qemu_log  # noqa: E402

IMAGES = ("Switchboard.efi", "Logbook.efi", "Wakeup.efi")
TREE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".."))
LOADED_LINE = re.compile(r"\[pei\] (\w+): (?:image base 0x[0-9A-Fa-f]+, loaded|runs in place|not run in place) at 0x([0-9A-Fa-f]+),")
PLACEHOLDER = re.compile(r"\{([^{}]*)\}")
NUMBER = {"hex": ("[0-9A-Fa-f]+", 16), "dec": ("-?[0-9]+", 10)}

# What each chipset's PM block holds: the base Wakeup programs, the bits of the
# base register that hold a base, and the enable bit (HostBridge, BaseBits and
# AcpiEnable as include/hw/HostBridge.h, Piix4Pm.h and Ich9Lpc.h name them); what the BIOS's boot leaves (base 0x600, decoded) and what a wake leaves
# before the test bed looks (QEMU 7.2: pc keeps the BIOS's block, q35 resets it).
MACHINES = {
    "pc": {"HostBridge": 0x1237, "PmBase": 0xB000, "BaseBits": 0xFFC0, "AcpiEnable": 0x01, "BiosPmBase": 0x600,
           "WakePmBase": 0x600, "WakeAcpiControl": 0x01},
    "q35": {"HostBridge": 0x29C0, "PmBase": 0x0600, "BaseBits": 0xFF80, "AcpiEnable": 0x80, "BiosPmBase": 0x600,
            "WakePmBase": 0x000, "WakeAcpiControl": 0x00},
}


class ExpectError(Exception):
    """An expected file that cannot be read as written."""


def pe_facts(path, data=None):
    """ImageBase, SizeOfImage and the number of HIGHLOW fix-ups of a PE32 image
    (the file at path, or its bytes as data)."""
    try:
        pe = pefile.PE(path, fast_load=True) if data is None else pefile.PE(data=data, fast_load=True)
        pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]])
    except pefile.PEFormatError as error:
        raise ExpectError(f"{path}: {error.value}") from None
    fixups = sum(1 for block in getattr(pe, "DIRECTORY_ENTRY_BASERELOC", [])
                 for entry in block.entries if entry.type == pefile.RELOCATION_TYPE["IMAGE_REL_BASED_HIGHLOW"])
    return {"ImageBase": pe.OPTIONAL_HEADER.ImageBase, "SizeOfImage": pe.OPTIONAL_HEADER.SizeOfImage,
            "FixUps": fixups}


def map_symbols(path):
    """RVA of each public symbol of an lld-link map, without the C underscore."""
    symbols = {}
    base = None
    with open(path, encoding="latin-1") as handle:
        for line in handle:
            found = re.search(r"Preferred load address is ([0-9a-fA-F]+)", line)
            if found:
                base = int(found.group(1), 16)
            found = re.match(r"\s*[0-9a-fA-F]{4}:[0-9a-fA-F]{8}\s+_([A-Za-z]\w*)\s+([0-9a-fA-F]{16})\s", line)
            if found and base is not None:
                symbols.setdefault(found.group(1), int(found.group(2), 16) - base)
    return symbols


def known_values(images, volume, lines, processors, machine=None):
    """The names an expected file may use without binding them."""
    with open(volume, "rb") as handle:
        data = handle.read()
    values = {"Volume.Size": len(data)}
    pe32 = {}       # the images as the volume carries them: rebased to run in place
    for data_checksums in (True, False):
        try:
            files = pifv.read_volume(data, data_checksums)
        except pifv.FormatError:
            continue    # a damaged volume: the test bed says what it refuses
        for file in files:
            values[f"{file.name}.FileOffset"] = file.offset
            if file.find(pifv.SECTION_PE32):
                pe32[file.name] = file.find(pifv.SECTION_PE32).body
        break
    loaded = {}
    for line in lines:
        found = LOADED_LINE.match(line)
        if found:
            loaded[found.group(1)] = int(found.group(2), 16)
    values["Processors"] = processors
    for fact, value in MACHINES.get(machine, {}).items():
        values[f"Machine.{fact}"] = value
    for name in IMAGES:
        stem = name[:-len(".efi")]
        path = os.path.join(images, name)
        values[f"{stem}.FileSize"] = len(pe32[stem]) if stem in pe32 else os.path.getsize(path)
        for fact, value in pe_facts(path, pe32.get(stem)).items():
            values[f"{stem}.{fact}"] = value
        map_path = os.path.join(images, stem + ".map")
        if stem in loaded and os.path.isfile(map_path):
            for symbol, rva in map_symbols(map_path).items():
                values[f"{stem}.{symbol}"] = loaded[stem] + rva
            values[f"{stem}.LoadedAt"] = loaded[stem]
    return values


def source_line(reference):
    path, _, text = reference.partition(":")
    try:
        with open(os.path.join(TREE, path), encoding="utf-8") as handle:
            numbers = [number for number, line in enumerate(handle, 1) if text in line]
    except FileNotFoundError:
        raise ExpectError(f"{{line:{reference}}}: no file {path}") from None
    if len(numbers) != 1:
        raise ExpectError(f"{{line:{reference}}}: {len(numbers)} lines of {path} hold that text, not one")
    return numbers[0]


def evaluate(expression, values):
    total = 0
    sign = 1
    for term in re.split(r"\s*([+-])\s*", expression.strip()):
        if term in ("+", "-"):
            sign = 1 if term == "+" else -1
            continue
        if re.fullmatch(r"0x[0-9A-Fa-f]+|[0-9]+", term):
            value = int(term, 0)
        elif term in values:
            value = values[term]
        else:
            hint = " (image names come from the image, its link map and the test bed's load line)" if "." in term else ""
            raise ExpectError(f"{{...:{expression}}}: {term or 'nothing'} is not bound{hint}")
        total += sign * value
    return total


class Line:
    """An expected line read once: its regular expression and its placeholders."""

    def __init__(self, expected):
        self.text = expected
        self.pieces = []    # literal text, or (kind, how, what, placeholder) with how "=", ":", "" or "line"
        self.checks = []    # (kind, how, what) of each regular expression group
        pattern = ""
        position = 0
        for found in PLACEHOLDER.finditer(expected):
            literal = expected[position:found.start()]
            pattern += re.escape(literal)
            self.pieces.append(literal)
            position = found.end()
            body = found.group(1)
            if body in NUMBER:
                pattern += NUMBER[body][0]
                self.pieces.append((body, "", "", found.group(0)))
            elif body == "*":
                pattern += ".*"
                self.pieces.append(("*", "", "", found.group(0)))
            elif body.startswith("line:"):
                number = str(source_line(body[len("line:"):]))
                pattern += number
                self.pieces.append(number)
            elif body[:4] in ("hex=", "dec=", "hex:", "dec:"):
                kind = body[:3]
                pattern += f"({NUMBER[kind][0]})"
                self.checks.append((kind, body[3], body[4:]))
                self.pieces.append((kind, body[3], body[4:], found.group(0)))
            else:
                raise ExpectError(f"unknown placeholder {{{body}}}")
        pattern += re.escape(expected[position:])
        self.pieces.append(expected[position:])
        self.regex = re.compile(pattern)

    def match(self, actual, values, bind_anyway=False):
        """None when actual is this line (its names then bound into values), else why not. With
        bind_anyway the names are bound even when a check fails (for a report that goes on)."""
        found = self.regex.fullmatch(actual)
        if not found:
            return "the line differs"
        bound = {}
        why = None
        for group, (kind, how, what) in enumerate(self.checks, 1):
            value = int(found.group(group), NUMBER[kind][1])
            if how == "=":
                if what in values or what in bound:
                    raise ExpectError(f"{{{kind}={what}}}: {what} is bound already")
                bound[what] = value
            elif why is None:
                want = evaluate(what, {**values, **bound})
                if value != want:
                    why = f"{{{kind}:{what}}} is {shown(kind, want)}, the console shows {found.group(group)}"
        if why is None or bind_anyway:
            values.update(bound)
        return why

    def filled(self, values):
        """The line with every value known in values put in; the rest stays a placeholder."""
        text = ""
        for piece in self.pieces:
            if isinstance(piece, str):
                text += piece
                continue
            kind, how, what, placeholder = piece
            if how == "=" and what in values:
                text += shown(kind, values[what], prefix=False)
            elif how == ":":
                try:
                    text += shown(kind, evaluate(what, values), prefix=False)
                except ExpectError:
                    text += placeholder
            else:
                text += placeholder
        return text


def shown(kind, value, prefix=True):
    if kind == "hex":
        return f"0x{value:X}" if prefix else f"{value:X}"
    return str(value)


def match_line(expected, actual, values):
    """None when actual matches expected (binding its names into values), else why not."""
    return Line(expected).match(actual, values)


def mismatches(actual, expected, values):
    """(index of the first line that differs, why), or None when all match."""
    for index, want in enumerate(expected):
        if index >= len(actual):
            return index, "the transcript ends here"
        why = match_line(want, actual[index], values)
        if why is not None:
            return index, why
    return None if len(actual) == len(expected) else (len(expected), "the transcript goes on")


RESYNC_LINES = 8
CONTEXT_LINES = 3


def _matches(line, actual, values):
    try:
        return line.match(actual, dict(values)) is None
    except ExpectError:
        return False


def align(actual, expected, values, open_end=False):
    """The transcript set against the expected lines, bound values filled in, as
    (mark, expected index, console index, why): "=" the same, "!" a line that
    differs, "-" an expected line the console lacks, "+" a console line not
    expected. After a difference the walk finds its place again a few lines on,
    so a missing or extra line shows as that alone. With open_end, console lines
    after the last expected one are left out (another part of the run)."""
    lines = [Line(text) for text in expected]
    values = dict(values)
    bound_at = {}
    steps = []
    i = j = 0
    while i < len(lines) or (j < len(actual) and not open_end):
        if i >= len(lines):
            steps.append(("+", None, j, "not expected"))
            j += 1
            continue
        if j >= len(actual):
            steps.append(("-", i, None, "the transcript ends before it"))
            i += 1
            continue
        before = set(values)
        try:
            why = lines[i].match(actual[j], values)
        except ExpectError as error:
            why = str(error)
        if why is None:
            bound_at.update({name: (i, j) for name in set(values) - before})
            steps.append(("=", i, j, None))
            i, j = i + 1, j + 1
            continue
        extra = next((k for k in range(1, RESYNC_LINES) if j + k < len(actual) and
                      _matches(lines[i], actual[j + k], values)), None)
        missing = next((k for k in range(1, RESYNC_LINES) if i + k < len(lines) and
                        _matches(lines[i + k], actual[j], values)), None)
        if extra is not None and (missing is None or extra <= missing):
            steps += [("+", None, j + k, "not expected") for k in range(extra)]
            j += extra
        elif missing is not None:
            steps += [("-", i + k, None, "not on the console") for k in range(missing)]
            i += missing
        else:
            try:
                lines[i].match(actual[j], values, bind_anyway=True)
            except ExpectError:
                pass
            bound_at.update({name: (i, j) for name in set(values) - before})
            steps.append(("!", i, j, why))
            i, j = i + 1, j + 1
    return steps, lines, values, bound_at


def expected_file(path):
    """The expected lines of a file and the file's line number of each ("#" lines are comments)."""
    with open(path, encoding="utf-8") as handle:
        numbered = [(number, line.rstrip("\n")) for number, line in enumerate(handle, 1) if not line.startswith("#")]
    return [line for _, line in numbered], [number for number, _ in numbered]


def file_line(numbers, index):
    """The file line of expected line index; one past the last for the end of the file."""
    return numbers[index] if index < len(numbers) else (numbers[-1] + 1 if numbers else 1)


def mismatch_report(actual, expected, values, open_end=False, first_line=1, where=None):
    """Lines showing where the console differs from the expected lines: every
    bound value filled in, only the lines that really differ marked ("-" the
    expected, "+" the console), a few lines of context, and for a failed
    check the names it used with the lines that bound them. With where
    (the expected file's name and the file line of each expected line) a
    binding's line is named as file:line."""
    steps, lines, filled, bound_at = align(actual, expected, values, open_end)
    differing = [index for index, step in enumerate(steps) if step[0] != "="]
    if not differing:
        return []
    report = ["expected lines with the bound values filled in (-), against the console (+):"]
    shown_until = -1
    for index in differing:
        start = max(index - CONTEXT_LINES, shown_until + 1)
        if start > shown_until + 1 and shown_until >= 0:
            report.append("   ...")
        for mark, i, j, why in steps[start:index + CONTEXT_LINES + 1]:
            number = f"{first_line + j:>4}" if j is not None else "    "
            if mark == "=":
                report.append(f"  {number}  {actual[j]}")
            elif mark == "+":
                report.append(f"+ {number}  {actual[j]}")
            elif mark == "-":
                report.append(f"-       {lines[i].filled(filled)}    <- {why}")
            else:
                report.append(f"-       {lines[i].filled(filled)}    <- {why}")
                report.append(f"+ {number}  {actual[j]}")
        shown_until = max(shown_until, index + CONTEXT_LINES)
    for mark, i, j, why in (steps[index] for index in differing):
        if mark != "!":
            continue
        for name in sorted(set(re.findall(r"[A-Za-z_][\w.]*", " ".join(
                what for kind, how, what in lines[i].checks if how == ":")))):
            if name in bound_at:
                at_expected, at_console = bound_at[name]
                line = f"{where[0]}:{where[1][at_expected]}" if where else f"expected line {at_expected + 1}"
                report.append(f"  {name} = {shown('hex', filled[name])} was bound by {line} "
                              f"from console line {first_line + at_console}")
            elif name in values:
                report.append(f"  {name} = {shown('hex', values[name])} is known before the run")
    return report


def has_vga(qemu_args):
    return "VGA" in qemu_args


def processor_count(qemu_args):
    for index, arg in enumerate(qemu_args[:-1]):
        if arg == "-smp":
            first = qemu_args[index + 1].split(",")[0]
            return int(first.split("=")[1] if first.startswith("cpus=") else first)
    return 1


def wakeup_code(images, lines):
    """(start, size) of Wakeup's code where the transcript says it was loaded, or None."""
    loaded = {found.group(1): int(found.group(2), 16) for found in map(LOADED_LINE.match, lines) if found}
    if "Wakeup" not in loaded:
        return None
    return loaded["Wakeup"], pe_facts(os.path.join(images, "Wakeup.efi"))["SizeOfImage"]


# Each SMI the test bed raises itself prints one line: its own calls into SMM,
# and the OS side's lock check at the waking vector.
# The SMBASE move is one line for one SMI per processor.
TESTBED_SMI_LINE = re.compile(r"^\[smi\] |^\[os\] cycle \d+: SMRAM register ")
SMBASE_MOVE_LINE = re.compile(r"^\[smi\] SMBASE of processors 0 to (\d+) moved")


def testbed_smis(lines):
    """The SMIs the test bed raised in these transcript lines."""
    count = 0
    for line in lines:
        move = SMBASE_MOVE_LINE.match(line)
        count += int(move.group(1)) + 1 if move else 1 if TESTBED_SMI_LINE.match(line) else 0
    return count


def smm_failures(machine, images, lines, record, processors, smis, after_wake=False, where="", to_itself=1,
                 wakes=0, testbed=None, vga=False):
    """What is wrong with the SMM entries of a boot, as lines (none when all is
    right): the BIOS's own (at its boot, or on its resume path after a wake),
    and with smis to_itself in Wakeup's code for the SMIs its processor takes
    and one on each other processor; with wakes (a whole run, not cut) the
    BIOS's resume paths of that many wakes too; and the test bed's own SMIs
    (testbed, default: those its lines name); vga: QEMU has a VGA device.
    Every entry must return."""
    table = qemu_log.BIOS_RESUME_SMM_ENTRIES if after_wake else \
        qemu_log.BIOS_SMM_ENTRIES_WITH_VGA if vga else qemu_log.BIOS_SMM_ENTRIES
    if machine not in table or (wakes and machine not in qemu_log.BIOS_RESUME_SMM_ENTRIES):
        return [f"no count of the BIOS's own SMM entries on {machine}: add it to qemu_log"]
    if record is None:
        return ["QEMU wrote no interrupt log"]
    code = wakeup_code(images, lines)
    if code is None:
        return ["the transcript does not say where Wakeup was loaded"]
    start, size = code
    others = processors - 1
    bios = table[machine] + wakes * qemu_log.BIOS_RESUME_SMM_ENTRIES.get(machine, 0)
    inside = record.entries_in(start, size)
    outside = record.entries_outside(start, size)
    want_inside = to_itself if smis else 0
    testbed = testbed_smis(lines) if testbed is None else testbed
    want_outside = bios + (others if smis else 0) + testbed
    print(f"SMM entries{where}: {len(inside)} in Wakeup's code, {len(outside)} elsewhere, {record.returns} returns")
    failures = []
    if len(inside) != want_inside:
        failures.append(f"SMM entries in Wakeup's code (0x{start:X}, 0x{size:X} bytes){where}: {len(inside)}, expected "
                        f"{want_inside} ({'the SMIs its processor takes' if smis else 'this boot sends no SMI'})")
    if len(outside) != want_outside:
        failures.append(f"SMM entries outside Wakeup's code{where}: {len(outside)}, expected {want_outside} "
                        f"(the BIOS's {bios}{' on its resume path' if after_wake else ''}"
                        + (f": {table[machine]} at its boot, {qemu_log.BIOS_RESUME_SMM_ENTRIES[machine]} on each of "
                           f"{wakes} resume paths" if wakes else "")
                        + (f", one on each of the {others} other processors" if smis else "")
                        + (f", {testbed} raised by the test bed" if testbed else "") + ")")
    if record.returns != len(record.entries):
        failures.append(f"SMM entries that never returned with RSM{where}: {len(record.entries) - record.returns}")
    if failures:
        failures += [f"  {entry}" for entry in record.entries]
    return failures
