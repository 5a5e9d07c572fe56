#!/usr/bin/python3
"""Boots the PEI test bed on QEMU with a firmware volume of PEIMs and one scenario.

The BIOS writes lines of its own to the debug console first; the transcript
is what follows the test bed's marker line. With --expect, every line of the
transcript must match the file line for line; lines starting with "#" are
comments. In an expected line:
  {hex} {dec} {*}      a hexadecimal number, a decimal number, any text: only
                       for values nobody can know before the run (timers);
  {hex=NAME}           a hexadecimal number (dec: decimal), remembered as NAME;
  {hex:EXPR}           a hexadecimal number (dec: decimal) equal to EXPR, names
                       and numbers joined by + and -;
  {line:PATH:TEXT}     the number of the one line of PATH (from the top of the
                       tree) that holds TEXT.
Names known before the run: Processors (from -smp), and for each image X:
X.ImageBase, X.SizeOfImage and X.FixUps (HIGHLOW fix-ups) from the image file,
X.FileSize, X.FileOffset (of its FFS file in the booted volume, when it is
there), and X.<function> for every public symbol of its link map, at the
address where the test bed says it loaded X; Volume.Size. The volume (-initrd)
is --volume, by default Pei.fv in the --images folder.

Every run also counts the SMM entries in QEMU's interrupt log: the BIOS's own
(qemu_log.BIOS_SMM_ENTRIES) and, with --smis (the scenario makes Wakeup send
its two SMIs), one in Wakeup's code for the SMI to itself and one on each other
processor (-smp N) for the SMI to all but itself. Every entry must return.

The run passes when the transcript matches, the SMM entries are exactly those,
and QEMU ends with the expected exit status, or, with --halts, when it is still
running (the module halted) a while after the last expected line appeared.
"""
import argparse
import difflib
import os
import re
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qemu_log  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "packaging"))
import pifv  # noqa: E402

IMAGES = ("Switchboard.efi", "Logbook.efi", "Wakeup.efi")
MARKER = "[pei] PEI test bed, scenario "
HALT_GRACE_SECONDS = 1.5
POLL_SECONDS = 0.05


TREE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".."))
LOADED_LINE = re.compile(r"\[pei\] (\w+): image base 0x[0-9A-Fa-f]+, loaded at 0x([0-9A-Fa-f]+),")
PLACEHOLDER = re.compile(r"\{([^{}]*)\}")
NUMBER = {"hex": ("[0-9A-Fa-f]+", 16), "dec": ("-?[0-9]+", 10)}


class ExpectError(Exception):
    """An expected file that cannot be read as written."""


def expected_lines(path):
    with open(path, encoding="utf-8") as handle:
        return [line.rstrip("\n") for line in handle if not line.startswith("#")]


def pe_facts(path):
    """ImageBase, SizeOfImage and the number of HIGHLOW fix-ups of a PE32 image."""
    with open(path, "rb") as handle:
        data = handle.read()
    nt = struct.unpack_from("<I", data, 0x3C)[0]
    if data[nt:nt + 4] != b"PE\0\0":
        raise ExpectError(f"{path}: no PE signature")
    sections, optional_size = struct.unpack_from("<H12xH", data, nt + 6)
    optional = nt + 24
    image_base, = struct.unpack_from("<I", data, optional + 28)
    size_of_image, = struct.unpack_from("<I", data, optional + 56)
    reloc_rva, reloc_size = struct.unpack_from("<II", data, optional + 96 + 5 * 8)
    table = optional + optional_size

    def file_offset(rva):
        for index in range(sections):
            virtual_size, virtual_address, raw_size, raw_offset = struct.unpack_from("<IIII", data, table + 40 * index + 8)
            if virtual_address <= rva < virtual_address + max(virtual_size, raw_size):
                return raw_offset + rva - virtual_address
        raise ExpectError(f"{path}: RVA 0x{rva:X} in no section")

    fixups = 0
    offset = 0
    while offset + 8 <= reloc_size:
        _, block_size = struct.unpack_from("<II", data, file_offset(reloc_rva + offset))
        if block_size < 8:
            raise ExpectError(f"{path}: relocation block of size {block_size}")
        entries = struct.unpack_from(f"<{(block_size - 8) // 2}H", data, file_offset(reloc_rva + offset) + 8)
        fixups += sum(1 for entry in entries if entry >> 12 == 3)
        offset += block_size
    return {"ImageBase": image_base, "SizeOfImage": size_of_image, "FixUps": fixups}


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


def known_values(images, volume, lines, processors):
    """The names an expected file may use without binding them."""
    with open(volume, "rb") as handle:
        data = handle.read()
    values = {"Volume.Size": len(data)}
    try:
        for file in pifv.read_volume(data):
            values[f"{file.name}.FileOffset"] = file.offset
    except pifv.FormatError:
        pass        # a damaged volume: the test bed says what it refuses
    loaded = {}
    for line in lines:
        found = LOADED_LINE.match(line)
        if found:
            loaded[found.group(1)] = int(found.group(2), 16)
    values["Processors"] = processors
    for name in IMAGES:
        stem = name[:-len(".efi")]
        values[f"{stem}.FileSize"] = os.path.getsize(os.path.join(images, name))
        for fact, value in pe_facts(os.path.join(images, name)).items():
            values[f"{stem}.{fact}"] = value
        map_path = os.path.join(images, stem + ".map")
        if stem in loaded and os.path.isfile(map_path):
            for symbol, rva in map_symbols(map_path).items():
                values[f"{stem}.{symbol}"] = loaded[stem] + rva
            values[f"{stem}.LoadedAt"] = loaded[stem]
    return values


def source_line(spec):
    path, _, text = spec.partition(":")
    try:
        with open(os.path.join(TREE, path), encoding="utf-8") as handle:
            numbers = [number for number, line in enumerate(handle, 1) if text in line]
    except FileNotFoundError:
        raise ExpectError(f"{{line:{spec}}}: no file {path}") from None
    if len(numbers) != 1:
        raise ExpectError(f"{{line:{spec}}}: {len(numbers)} lines of {path} hold that text, not one")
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


def match_line(expected, actual, values):
    """None when actual matches expected (binding its names into values), else why not."""
    pattern = ""
    checks = []   # (group, kind, name to bind or expression)
    position = 0
    for found in PLACEHOLDER.finditer(expected):
        pattern += re.escape(expected[position:found.start()])
        position = found.end()
        body = found.group(1)
        if body in NUMBER:
            pattern += NUMBER[body][0]
        elif body == "*":
            pattern += ".*"
        elif body.startswith("line:"):
            pattern += str(source_line(body[len("line:"):]))
        elif body[:4] in ("hex=", "dec=", "hex:", "dec:"):
            kind = body[:3]
            pattern += f"({NUMBER[kind][0]})"
            checks.append((kind, body[3], body[4:]))
        else:
            raise ExpectError(f"unknown placeholder {{{body}}}")
    pattern += re.escape(expected[position:])
    found = re.fullmatch(pattern, actual)
    if not found:
        return "the line differs"
    bound = {}
    for group, (kind, how, what) in enumerate(checks, 1):
        value = int(found.group(group), NUMBER[kind][1])
        if how == "=":
            if what in values or what in bound:
                raise ExpectError(f"{{{kind}={what}}}: {what} is bound already")
            bound[what] = value
        else:
            want = evaluate(what, {**values, **bound})
            if value != want:
                shown = f"0x{want:X}" if kind == "hex" else str(want)
                return f"{{{kind}:{what}}} is {shown}, the console shows {found.group(group)}"
    values.update(bound)
    return None


def mismatches(actual, expected, values):
    """(index of the first line that differs, why), or None when all match."""
    for index, want in enumerate(expected):
        if index >= len(actual):
            return index, "the transcript ends here"
        why = match_line(want, actual[index], values)
        if why is not None:
            return index, why
    return None if len(actual) == len(expected) else (len(expected), "the transcript goes on")


def transcript(log_path, scenario):
    try:
        with open(log_path, "rb") as handle:
            text = handle.read().decode("latin-1").replace("\r\n", "\n")
    except FileNotFoundError:
        return None
    marker = MARKER + scenario + "\n"
    start = text.find(marker)
    if start < 0:
        return None
    lines = text[start + len(marker):].split("\n")
    return lines[:-1] if lines[-1] == "" else lines


def processor_count(qemu_args):
    for index, arg in enumerate(qemu_args[:-1]):
        if arg == "-smp":
            first = qemu_args[index + 1].split(",")[0]
            return int(first.split("=")[1] if first.startswith("cpus=") else first)
    return 1


def smm_failures(args, lines, record):
    """What is wrong with the SMM entries of the run, as lines (none when all is right)."""
    if args.machine not in qemu_log.BIOS_SMM_ENTRIES:
        return [f"no count of the BIOS's own SMM entries on {args.machine}: add it to qemu_log.BIOS_SMM_ENTRIES"]
    if record is None:
        return ["QEMU wrote no interrupt log"]
    loaded = {found.group(1): int(found.group(2), 16) for found in map(LOADED_LINE.match, lines) if found}
    if "Wakeup" not in loaded:
        return ["the transcript does not say where Wakeup was loaded"]
    start = loaded["Wakeup"]
    size = pe_facts(os.path.join(args.images, "Wakeup.efi"))["SizeOfImage"]
    others = processor_count(args.qemu_arg) - 1
    bios = qemu_log.BIOS_SMM_ENTRIES[args.machine]
    inside = record.entries_in(start, size)
    outside = record.entries_outside(start, size)
    want_inside = 1 if args.smis else 0
    want_outside = bios + (others if args.smis else 0)
    print(f"SMM entries: {len(inside)} in Wakeup's code, {len(outside)} elsewhere, {record.returns} returns")
    failures = []
    if len(inside) != want_inside:
        failures.append(f"SMM entries in Wakeup's code (0x{start:X}, 0x{size:X} bytes): {len(inside)}, expected "
                        f"{want_inside} ({'the SMI to itself' if args.smis else 'this scenario sends no SMI'})")
    if len(outside) != want_outside:
        failures.append(f"SMM entries outside Wakeup's code: {len(outside)}, expected {want_outside} (the BIOS's {bios}"
                        + (f", one on each of the {others} other processors" if args.smis else "") + ")")
    if record.returns != len(record.entries):
        failures.append(f"SMM entries that never returned with RSM: {len(record.entries) - record.returns}")
    if failures:
        failures += [f"  {entry}" for entry in record.entries]
    return failures


def qemu_command(args, log_path, int_log_path):
    return [args.qemu, "-machine", args.machine, "-m", "128", "-display", "none", "-nodefaults",
            "-no-reboot", "-kernel", args.kernel, "-append", "scenario=" + args.scenario,
            "-initrd", args.volume, "-chardev", "file,id=dbg,path=" + log_path,
            "-device", "isa-debugcon,iobase=0x402,chardev=dbg",
            "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04"] + qemu_log.log_arguments(int_log_path) + args.qemu_arg


def run(args, log_path, int_log_path, expected):
    """Returns (exit status or None when it halted, transcript)."""
    process = subprocess.Popen(qemu_command(args, log_path, int_log_path), stdin=subprocess.DEVNULL)
    deadline = time.monotonic() + args.timeout
    halt_seen = None
    try:
        while time.monotonic() < deadline:
            status = process.poll()
            if status is not None:
                return status, transcript(log_path, args.scenario)
            if args.halts:
                lines = transcript(log_path, args.scenario) or []
                if expected and len(lines) >= len(expected) and halt_seen is None:
                    halt_seen = time.monotonic()
                if halt_seen is not None and time.monotonic() - halt_seen > HALT_GRACE_SECONDS:
                    return None, transcript(log_path, args.scenario)
            time.sleep(POLL_SECONDS)
        if args.halts:
            return None, transcript(log_path, args.scenario)
        print(f"QEMU did not finish within {args.timeout} s")
        return "timeout", transcript(log_path, args.scenario)
    finally:
        if process.poll() is None:
            # SIGTERM lets QEMU close its logs.
            process.terminate()
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--qemu", default="qemu-system-i386")
    parser.add_argument("--machine", required=True)
    parser.add_argument("--kernel", required=True)
    parser.add_argument("--images", required=True, help="folder with the three PEI images and their maps")
    parser.add_argument("--volume", help="the firmware volume to boot (default: Pei.fv in --images)")
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--expect", help="file of expected transcript lines")
    parser.add_argument("--exit-status", type=int, help="QEMU's expected exit status")
    parser.add_argument("--halts", action="store_true", help="the run must end in a halt")
    parser.add_argument("--timeout", type=float, default=30.0)
    parser.add_argument("--show", action="store_true", help="print the transcript")
    parser.add_argument("--smis", action="store_true", help="Wakeup sends its two SMIs in this scenario")
    parser.add_argument("--qemu-arg", action="append", default=[])
    args = parser.parse_args()
    args.volume = args.volume or os.path.join(args.images, "Pei.fv")

    for path in [args.kernel, args.volume] + [os.path.join(args.images, name) for name in IMAGES]:
        if not os.path.isfile(path):
            print(f"missing {path}: build the firmware preset first")
            return 1
    expected = expected_lines(args.expect) if args.expect else None
    with tempfile.TemporaryDirectory(prefix="pei-testbed-") as folder:
        log_path = os.path.join(folder, "debugcon.log")
        int_log_path = os.path.join(folder, "interrupts.log")
        status, lines = run(args, log_path, int_log_path, expected)
        smm = qemu_log.read_smm(int_log_path)
    if lines is None:
        print("the test bed's marker never appeared on the debug console")
        return 1
    if args.show:
        print("\n".join(lines))
    failed = False
    if expected is not None:
        try:
            first_bad = mismatches(lines, expected, known_values(args.images, args.volume, lines,
                                                                 processor_count(args.qemu_arg)))
        except ExpectError as error:
            first_bad = None
            failed = True
            print(f"{args.expect}: {error}")
        if first_bad is not None:
            failed = True
            print(f"transcript differs from {args.expect} at line {first_bad[0] + 1}: {first_bad[1]}")
            print("\n".join(difflib.unified_diff(expected, lines, "expected", "console", lineterm="")))
    for failure in smm_failures(args, lines, smm):
        failed = True
        print(failure)
    if args.halts and status is not None:
        failed = True
        print(f"expected a halt, QEMU exited with status {status}")
    if not args.halts and args.exit_status is not None and status != args.exit_status:
        failed = True
        print(f"expected exit status {args.exit_status}, got {status}")
    outcome = "halted" if status is None else f"exit status {status}"
    print(f"{args.scenario} on {args.machine}: {outcome}, {len(lines)} lines, {'FAILED' if failed else 'ok'}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
