#!/usr/bin/python3
"""Boots the PEI test bed on QEMU with the three PEI images and one scenario.

The BIOS writes lines of its own to the debug console first; the transcript
is what follows the test bed's marker line. With --expect, every line of the
transcript must match the file line for line ("{hex}", "{dec}" and "{*}" stand
for a hexadecimal number, a decimal number and any text; lines starting with
"#" are comments). The run passes when the transcript matches and QEMU ends
with the expected exit status, or, with --halts, when it is still running (the
module halted) a while after the last expected line appeared.
"""
import argparse
import difflib
import os
import re
import subprocess
import sys
import tempfile
import time

IMAGES = ("Switchboard.efi", "Logbook.efi", "Wakeup.efi")
MARKER = "[pei] PEI test bed, scenario "
HALT_GRACE_SECONDS = 1.5
POLL_SECONDS = 0.05


def expected_lines(path):
    with open(path, encoding="utf-8") as handle:
        return [line.rstrip("\n") for line in handle if not line.startswith("#")]


def line_pattern(expected):
    pattern = re.escape(expected)
    for token, regex in (("{hex}", "[0-9A-Fa-f]+"), ("{dec}", "-?[0-9]+"), ("{*}", ".*")):
        pattern = pattern.replace(re.escape(token), regex)
    return re.compile(pattern + r"\Z")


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


def mismatches(actual, expected):
    """Index of the first line that differs, or None when all match."""
    for index, want in enumerate(expected):
        if index >= len(actual) or not line_pattern(want).match(actual[index]):
            return index
    return None if len(actual) == len(expected) else len(expected)


def qemu_command(args, log_path):
    images = ",".join(os.path.join(args.images, name) for name in IMAGES)
    return [args.qemu, "-machine", args.machine, "-m", "128", "-display", "none", "-nodefaults",
            "-no-reboot", "-kernel", args.kernel, "-append", "scenario=" + args.scenario,
            "-initrd", images, "-chardev", "file,id=dbg,path=" + log_path,
            "-device", "isa-debugcon,iobase=0x402,chardev=dbg",
            "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04"] + args.qemu_arg


def run(args, log_path, expected):
    """Returns (exit status or None when it halted, transcript)."""
    process = subprocess.Popen(qemu_command(args, log_path), stdin=subprocess.DEVNULL)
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
            process.kill()
            process.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--qemu", default="qemu-system-i386")
    parser.add_argument("--machine", required=True)
    parser.add_argument("--kernel", required=True)
    parser.add_argument("--images", required=True, help="folder with the three PEI images")
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--expect", help="file of expected transcript lines")
    parser.add_argument("--exit-status", type=int, help="QEMU's expected exit status")
    parser.add_argument("--halts", action="store_true", help="the run must end in a halt")
    parser.add_argument("--timeout", type=float, default=30.0)
    parser.add_argument("--show", action="store_true", help="print the transcript")
    parser.add_argument("--qemu-arg", action="append", default=[])
    args = parser.parse_args()

    for path in [args.kernel] + [os.path.join(args.images, name) for name in IMAGES]:
        if not os.path.isfile(path):
            print(f"missing {path}: build the firmware preset first")
            return 1
    expected = expected_lines(args.expect) if args.expect else None
    with tempfile.TemporaryDirectory(prefix="pei-testbed-") as folder:
        log_path = os.path.join(folder, "debugcon.log")
        status, lines = run(args, log_path, expected)
    if lines is None:
        print("the test bed's marker never appeared on the debug console")
        return 1
    if args.show:
        print("\n".join(lines))
    failed = False
    if expected is not None:
        first_bad = mismatches(lines, expected)
        if first_bad is not None:
            failed = True
            print(f"transcript differs from {args.expect} at line {first_bad + 1}:")
            print("\n".join(difflib.unified_diff(expected, lines, "expected", "console", lineterm="")))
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
