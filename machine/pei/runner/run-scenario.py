#!/usr/bin/python3
"""Boots the PEI test bed on QEMU with a firmware volume of PEIMs and one scenario.

The BIOS writes lines of its own to the debug console first; the transcript
is what follows the test bed's marker line. With --expect, every line of the
transcript must match the file line for line; lines starting with "#" are
comments; the placeholders and the names known before the run are those of
expect.py. The volume (-initrd) is --volume, by default Pei.fv in the --images
folder.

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
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qemu_log  # noqa: E402
from expect import IMAGES, ExpectError, known_values, mismatches, processor_count, smm_failures  # noqa: E402

MARKER = "[pei] PEI test bed, scenario "
HALT_GRACE_SECONDS = 1.5
POLL_SECONDS = 0.05


def expected_lines(path):
    with open(path, encoding="utf-8") as handle:
        return [line.rstrip("\n") for line in handle if not line.startswith("#")]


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
                                                                 processor_count(args.qemu_arg), args.machine))
        except ExpectError as error:
            first_bad = None
            failed = True
            print(f"{args.expect}: {error}")
        if first_bad is not None:
            failed = True
            print(f"transcript differs from {args.expect} at line {first_bad[0] + 1}: {first_bad[1]}")
            print("\n".join(difflib.unified_diff(expected, lines, "expected", "console", lineterm="")))
    for failure in smm_failures(args.machine, args.images, lines, smm, processor_count(args.qemu_arg), args.smis):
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
