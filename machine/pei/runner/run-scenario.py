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
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import exit_status  # noqa: E402
import qemu_command as qemu_command_line  # noqa: E402
import qemu_log  # noqa: E402
import results  # noqa: E402
import story  # noqa: E402
from console_file import ConsoleFile  # noqa: E402
from expect import (IMAGES, ExpectError, expected_file, file_line, has_vga, known_values, mismatch_report, mismatches,  # noqa: E402
                    processor_count, smm_failures)

MARKER = "[pei] PEI test bed, scenario "
HALT_GRACE_SECONDS = 1.5
POLL_SECONDS = 0.05


def expected_lines(path):
    return expected_file(path)[0]


def qemu_command(args, log_path, int_log_path):
    return qemu_command_line.test_bed(args.qemu, args.machine, args.kernel,
                                      " ".join(["scenario=" + args.scenario] + args.append),
                                      [args.volume], log_path, interrupt_log=int_log_path, extra=args.qemu_arg)


def run(args, console, int_log_path, expected):
    """QEMU's exit status, None when it halted, or "timeout"; the console is read to its end."""
    process = subprocess.Popen(qemu_command(args, console.path, int_log_path), stdin=subprocess.DEVNULL)
    deadline = time.monotonic() + args.timeout
    halt_seen = None
    try:
        while time.monotonic() < deadline:
            status = process.poll()
            if status is not None:
                return status
            console.poll()
            if args.halts:
                if expected and len(console.lines) >= len(expected) and halt_seen is None:
                    halt_seen = time.monotonic()
                if halt_seen is not None and time.monotonic() - halt_seen > HALT_GRACE_SECONDS:
                    return None
            time.sleep(POLL_SECONDS)
        if args.halts:
            return None
        print(f"QEMU did not finish within {args.timeout} s")
        return "timeout"
    finally:
        if process.poll() is None:
            # SIGTERM lets QEMU close its logs.
            process.terminate()
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        console.finish()


def keep_console(path, copy):
    if copy:
        os.makedirs(os.path.dirname(os.path.abspath(copy)), exist_ok=True)
        shutil.copyfile(path, copy) if os.path.exists(path) else open(copy, "w").close()


def status_text(status):
    if status is None:
        return "no exit (halted)"
    if status == "timeout":
        return "no exit within the time limit"
    return "exit status " + exit_status.describe(status)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--qemu", default="qemu-system-i386")
    parser.add_argument("--machine", required=True)
    parser.add_argument("--kernel", required=True)
    parser.add_argument("--images", required=True, help="folder with the three PEI images and their maps")
    parser.add_argument("--volume", help="the firmware volume to boot (default: Pei.fv in --images)")
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--expect", help="file of expected transcript lines")
    outcome = parser.add_mutually_exclusive_group(required=True)
    outcome.add_argument("--exit-status", type=exit_status.status,
                         help="QEMU's expected exit status: a number or a name of the test bed's table "
                              f"({', '.join(exit_status.TABLE)})")
    outcome.add_argument("--halts", action="store_true", help="the run must end in a halt")
    parser.add_argument("--timeout", type=float, default=30.0)
    parser.add_argument("--show", action="store_true", help="print the transcript")
    parser.add_argument("--story", action="store_true",
                        help="print the transcript's short form (the modules' lines, the test bed's story lines)")
    parser.add_argument("--console-log", help="keep the whole debug console in this file")
    parser.add_argument("--name", help="the run's name in its result line (default: the scenario)")
    parser.add_argument("--smis", action="store_true", help="Wakeup sends its two SMIs in this scenario")
    parser.add_argument("--qemu-arg", action="append", default=[])
    parser.add_argument("--append", action="append", default=[], metavar="WORD",
                        help="a further word of the test bed's command line (fv=in-place)")
    args = parser.parse_args()
    args.volume = args.volume or os.path.join(args.images, "Pei.fv")

    for path in [args.kernel, args.volume] + [os.path.join(args.images, name) for name in IMAGES]:
        if not os.path.isfile(path):
            print(f"missing {path}: build the firmware preset first")
            return 1
    expected = expected_lines(args.expect) if args.expect else None
    with tempfile.TemporaryDirectory(prefix="pei-testbed-") as folder:
        console = ConsoleFile(os.path.join(folder, "debugcon.log"), MARKER + args.scenario)
        int_log_path = os.path.join(folder, "interrupts.log")
        status = run(args, console, int_log_path, expected)
        smm = qemu_log.read_smm(int_log_path)
        keep_console(console.path, args.console_log)
    if not console.started:
        print(results.line(args.name or args.scenario, args.machine, "FAILED", "no start marker"))
        print(f"FAILED: the test bed's start marker \"{console.marker}\" never appeared on the debug console "
              f"({len(console.before)} lines before QEMU ended, {status_text(status)})")
        return 1
    lines = console.lines
    if args.show:
        print("\n".join(lines))
    elif args.story:
        print("\n".join("  " + line for line in story.summary(lines)))
    if args.console_log:
        print(f"  whole console: {args.console_log}")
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
            print(f"transcript differs from {args.expect} at line "
                  f"{file_line(expected_file(args.expect)[1], first_bad[0])}: {first_bad[1]}")
            print("\n".join(mismatch_report(lines, expected, known_values(
                args.images, args.volume, lines, processor_count(args.qemu_arg), args.machine),
                where=(args.expect, expected_file(args.expect)[1]))))
    for failure in smm_failures(args.machine, args.images, lines, smm, processor_count(args.qemu_arg), args.smis,
                                vga=has_vga(args.qemu_arg)):
        failed = True
        print(failure)
    if args.halts and status is not None:
        failed = True
        print(f"expected a halt, QEMU ended with {status_text(status)}")
    if not args.halts and status != args.exit_status:
        failed = True
        print(f"expected exit status {exit_status.describe(args.exit_status)}, QEMU ended with {status_text(status)}")
    outcome = "halted" if status is None else f"exit status {status}"
    print(f"{args.scenario} on {args.machine}: {outcome}, {len(lines)} lines, {'FAILED' if failed else 'ok'}")
    print(results.line(args.name or args.scenario, args.machine, "FAILED" if failed else "ok",
                       "halted" if status is None else "no exit" if status == "timeout" else
                       f"exit status {status} ({exit_status.name_of(status) or 'not the test bed'})"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
