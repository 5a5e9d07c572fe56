#!/usr/bin/python3
"""Runs an s3-cycle-* scenario of the PEI test bed: one QEMU process that
sleeps and wakes N times, driven over QMP.

For each cycle the runner waits for the test bed's "entering S3" line, then
for QMP's "suspended", sends `system_wakeup`, and follows the console through
the BIOS's "Jump to resume vector", the re-entry stub, the resume boot and the
OS's line for that cycle. A failure names the cycle and the step. The BIOS's
own lines of each wake are taken out of the transcript, which must then match
the expected file (one cycle's lines, "{cycle}" and "{cycles}" standing for
the numbers, the other placeholders those of expect.py, names bound afresh in
each cycle) once per cycle, followed by "[pei] result: pass".

Under TCG the runner also counts the SMM entries in QEMU's interrupt log, cut
where the machine sleeps: before the first sleep the BIOS's own; after each
wake the BIOS's resume path's, and with --smis one in Wakeup's code for the
SMI to itself and one on each other processor (-smp N). Every entry must return.

With --accel kvm the run uses KVM (-cpu host, smm=off); where /dev/kvm cannot
be opened or QEMU refuses KVM, the runner prints why and exits with 77
(CTest's SKIP_RETURN_CODE). Exit 0: pass, 1: fail.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import exit_status  # noqa: E402
import qemu_command as qemu_command_line  # noqa: E402
import guid_names  # noqa: E402
import qemu_log  # noqa: E402
import results  # noqa: E402
import story  # noqa: E402
from console_file import ConsoleFile  # noqa: E402
from expect import (ExpectError, expected_file, file_line, has_vga, known_values, mismatch_report, mismatches,  # noqa: E402
                    processor_count, smm_failures, testbed_smis)
from qmp import Qmp, QmpError  # noqa: E402

MARKER = "[pei] PEI test bed, scenario "
SKIP = 77
VERDICT = "[pei] result: pass"
NAMES = guid_names.known()
POLL_SECONDS = 0.002
CONTEXT_LINES = 3
FAILURE = re.compile(r"^\[[a-z0-9-]+\] (FAIL|exception)|ASSERT|test bed assertion")
BIOS_VECTOR = re.compile(r"Jump to resume vector \(([0-9a-fA-F]+)\)")


class RunFailure(Exception):
    pass


class Run:
    def __init__(self, args, folder):
        self.args = args
        self.console = ConsoleFile(os.path.join(folder, "debugcon.log"), MARKER + args.scenario)
        # Counted only against an expected file, so that the benchmarks run without the log.
        self.interrupt_log = None if args.accel == "kvm" or not args.expect else os.path.join(folder, "interrupts.log")
        self.cuts = []           # size of the interrupt log while asleep, per cycle
        self.qmp_path = os.path.join(folder, "qmp.sock")
        self.process = None
        self.qmp = None
        self.seen = 0            # console lines already looked at
        self.cycle = 0
        self.step = "start"
        self.bios_spans = []     # (first, last) line indexes of each wake's BIOS lines
        self.wall = []           # seconds from system_wakeup to the OS line, per cycle
        self.stub_counts = []    # the test bed's stub-to-vector time stamp difference

    def fail(self, what):
        raise RunFailure(f"cycle {self.cycle} of {self.args.cycles}, step '{self.step}': {what}")

    def failure_lines(self):
        """The failure lines, after the lines that led to the first one."""
        lines = self.console.lines
        first = next((index for index, line in enumerate(lines) if FAILURE.search(line)), len(lines))
        context = [line for line in lines[max(0, first - CONTEXT_LINES):first] if not FAILURE.search(line)]
        return context + [line for line in lines[first:] if FAILURE.search(line)]

    def wait_line(self, pattern, timeout):
        """Index and match of the next console line matching pattern."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        while True:
            self.console.poll()
            while self.seen < len(self.console.lines):
                line = self.console.lines[self.seen]
                self.seen += 1
                match = regex.search(line)
                if match:
                    return self.seen - 1, match
                if FAILURE.search(line):
                    self.settle()
                    self.fail("the test bed reported:\n  " + "\n  ".join(self.failure_lines()))
            status = self.process.poll()
            if status is not None:
                self.console.finish()
                if self.seen < len(self.console.lines):
                    continue
                self.fail(self.unstarted() + f"QEMU exited with status {exit_status.describe(status)} "
                          f"before the line /{pattern}/")
            if time.monotonic() > deadline:
                self.fail(self.unstarted() + f"no line /{pattern}/ within {timeout:g} s")
            time.sleep(POLL_SECONDS)

    def unstarted(self):
        if self.console.started:
            return ""
        return f"the test bed's start marker \"{self.console.marker}\" never appeared ({len(self.console.before)} " \
            "console lines before it); "

    def settle(self):
        """Lets QEMU finish writing its last lines (the verdict) for the report."""
        deadline = time.monotonic() + 2
        while self.process.poll() is None and time.monotonic() < deadline:
            time.sleep(0.02)
        self.console.poll()

    def wait_suspended(self, timeout):
        deadline = time.monotonic() + timeout
        status = None
        while time.monotonic() < deadline:
            try:
                status = self.qmp.status()
            except QmpError as error:
                self.fail(f"QMP failed: {error}")
            if status == "suspended":
                return
            time.sleep(0.01)
        self.fail(f"no QMP \"suspended\" within {timeout:g} s (status \"{status}\")")

    def cycle_once(self):
        timeout = self.args.step_timeout
        self.step = "saving boot"
        self.wait_line(rf"^\[pei\] cycle {self.cycle} of {self.args.cycles}: saving boot$", timeout)
        _, match = self.wait_line(rf"^\[pei\] cycle {self.cycle}: BIOS FACS at 0x[0-9A-F]+, "
                                  r"Firmware_Waking_Vector 0x([0-9A-F]+)$", timeout)
        vector = int(match.group(1), 16)
        entering, _ = self.wait_line(rf"^\[pei\] cycle {self.cycle}: entering S3 ", timeout)
        self.step = "suspend"
        self.wait_suspended(self.args.suspend_timeout)
        if self.interrupt_log:
            # QEMU writes each log message whole; the machine is stopped now.
            self.cuts.append(os.path.getsize(self.interrupt_log) if os.path.exists(self.interrupt_log) else 0)
        self.step = "wake"
        woken = time.monotonic()
        try:
            self.qmp.command("system_wakeup")
        except QmpError as error:
            self.fail(f"system_wakeup refused: {error}")
        self.step = "resume vector"
        _, match = self.wait_line(BIOS_VECTOR.pattern, timeout)
        if int(match.group(1), 16) != vector:
            self.fail(f"the BIOS jumped to 0x{match.group(1)}, the FACS was given 0x{vector:X}")
        self.step = "re-entry stub"
        stub, _ = self.wait_line(r"^\[pei\] re-entry stub: protected mode again after wake "
                                 rf"{self.cycle}$", timeout)
        self.bios_spans.append((entering + 1, stub))
        self.step = "resume boot"
        self.wait_line(r"^\[pei\] calling S3RestoreConfig2 as the DXE IPL does$", timeout)
        self.step = "resume to the OS waking vector"
        self.wait_line(r"^\[os(16|32)\] ", timeout)
        self.step = "OS waking vector checks"
        _, match = self.wait_line(rf"^\[os\] cycle {self.cycle}: time stamp counter from the re-entry stub "
                                  r"to the OS waking vector: (\d+)$", timeout)
        self.stub_counts.append(int(match.group(1)))
        self.wait_line(rf"^\[os\] cycle {self.cycle} of {self.args.cycles}: ", timeout)
        self.wall.append(time.monotonic() - woken)

    def execute(self):
        self.process = subprocess.Popen(qemu_command(self.args, self.console.path, self.qmp_path, self.interrupt_log),
                                        stdin=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            try:
                self.qmp = Qmp(self.qmp_path, alive=lambda: self.process.poll() is None)
            except QmpError as error:
                raise RunFailure(f"step 'start': {error}")
            for self.cycle in range(1, self.args.cycles + 1):
                self.cycle_once()
            self.step = "end"
            self.wait_line("^" + re.escape(VERDICT) + "$", self.args.step_timeout)
            try:
                status = self.process.wait(timeout=self.args.step_timeout)
            except subprocess.TimeoutExpired:
                self.fail("QEMU still running after the verdict")
            if status != exit_status.PASS:
                self.fail(f"QEMU exit status {exit_status.describe(status)}, expected "
                          f"{exit_status.describe(exit_status.PASS)}")
        finally:
            if self.qmp:
                self.qmp.close()
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait()
            self.console.finish()

    def shown(self):
        """The console after the marker, each wake's BIOS lines marked "[bios]"."""
        lines, start = [], 0
        for first, last in self.bios_spans:
            lines += self.console.lines[start:first]
            lines += ["[bios] " + line for line in self.console.lines[first:last]]
            start = last
        return lines + self.console.lines[start:]

    def transcript(self):
        """The console after the marker without the BIOS's lines of each wake."""
        lines, start = [], 0
        for first, last in self.bios_spans:
            lines += self.console.lines[start:first]
            start = last
        return lines + self.console.lines[start:]


def qemu_command(args, log_path, qmp_path, interrupt_log):
    return qemu_command_line.test_bed(args.qemu, args.machine, args.kernel,
                                      f"scenario={args.scenario} cycles={args.cycles}", [args.volume], log_path,
                                      accel=args.accel, qmp=qmp_path, interrupt_log=interrupt_log,
                                      icount=args.icount, extra=args.qemu_arg)


def kvm_refusal(args, folder):
    """Why KVM cannot be used here, or None."""
    try:
        os.close(os.open("/dev/kvm", os.O_RDWR))
    except OSError as error:
        return f"/dev/kvm cannot be opened: {error.strerror}"
    qmp_path = os.path.join(folder, "probe.sock")
    process = subprocess.Popen(qemu_command_line.kvm_probe(args.qemu, args.machine, qmp_path), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True)
    try:
        qmp = Qmp(qmp_path, timeout=10, alive=lambda: process.poll() is None)
        kvm = qmp.command("query-kvm")
        qmp.command("quit")
        qmp.close()
        if not (kvm.get("enabled") and kvm.get("present")):
            return f"QEMU reports KVM {kvm}"
        return None
    except QmpError:
        process.kill()
        return "-accel kvm does not start: " + (process.communicate()[1].strip() or "no message")
    finally:
        if process.poll() is None:
            process.wait(timeout=10)


def expected_lines(path, cycles):
    template = expected_file(path)[0]
    return [[line.replace("{cycle}", str(cycle)).replace("{cycles}", str(cycles)) for line in template]
            for cycle in range(1, cycles + 1)]


def cycle_values(args, chunk, cycle, processors):
    """The names one cycle's expected lines may use without binding them."""
    values = known_values(args.images, args.volume, chunk, processors, args.machine)
    if "Machine.PmBase" in values:
        # What the saving boot finds: the BIOS's block in the first cycle,
        # later the one Wakeup programmed in the resume boot before it.
        values["Cycle.PmBaseBefore"] = values["Machine.BiosPmBase" if cycle == 1 else "Machine.PmBase"]
    return values


def transcript_failures(args, lines, expected):
    """Lines saying where the transcript differs from the expected cycles, with
    names bound afresh in each cycle; none when it matches."""
    per_cycle = len(expected[0])
    processors = processor_count(args.qemu_arg)
    for cycle, want in enumerate(expected, 1):
        first = (cycle - 1) * per_cycle
        chunk = lines[first:first + per_cycle]
        try:
            bad = mismatches(chunk, want, cycle_values(args, chunk, cycle, processors))
        except ExpectError as error:
            return [f"{args.expect}: {error}"]
        if bad is not None:
            index, why = bad
            return [f"transcript differs from {args.expect} in cycle {cycle} "
                    f"(expected line {index + 1} of the cycle, {args.expect}:"
                    f"{file_line(expected_file(args.expect)[1], index)}; line {first + index + 1} of the run): {why}"] + \
                mismatch_report(lines[first:], want, cycle_values(args, chunk, cycle, processors), open_end=True,
                                first_line=first + 1, where=(args.expect, expected_file(args.expect)[1]))
    if lines[len(expected) * per_cycle:] != [VERDICT]:
        return [f"transcript after the last cycle is not \"{VERDICT}\" alone:"] + \
            lines[len(expected) * per_cycle:][:10]
    return []


SLEEP_LINE = re.compile(r"^\[pei\] cycle \d+: entering S3 ")


CYCLE_START = re.compile(r"^\[pei\] cycle (\d+) of \d+: saving boot$")
# Shown in every cycle: where it sleeps, how it wakes, where it lands.
CYCLE_KEY = re.compile(r"^\[pei\] cycle \d+( of \d+: (saving|resume) boot|: entering S3)|^\[bios\] .*resume|"
                       r"^\[pei\] re-entry stub|^Transfer to |^\[os\] cycle \d+ of|FAIL|^\[pei\] result")


def cycle_story(shown):
    """The short form of a cycle run: cycle 1's story in full; of each later
    cycle its key lines and any line of a shape cycle 1 did not have."""
    cycles = [[]]
    for line in shown:
        if CYCLE_START.match(line):
            cycles.append([])
        cycles[-1].append(line)
    told = []
    first_shapes = None
    for number, lines in enumerate(cycles):
        summary = story.summary(lines, NAMES)
        if number <= 1:
            told += summary
            if number == 1:
                first_shapes = {story.shape(line) for line in summary}
            continue
        kept = [line for line in summary if CYCLE_KEY.search(line) or story.shape(line) not in first_shapes]
        told += kept
        if len(summary) > len(kept):
            told.append(f"(cycle {number}: {len(summary) - len(kept)} more lines, as in cycle 1 but for their numbers)")
    return told


def smm_entry_failures(args, run, expected):
    """The SMM entries of each piece of the interrupt log: before the first
    sleep, and after each wake up to the next sleep or the end."""
    if run.interrupt_log is None:
        print("SMM entries not counted: KVM runs without SMM (smm=off) and without an interrupt log")
        return []
    pieces = run.smm
    if pieces is None:
        return ["QEMU wrote no interrupt log"]
    per_cycle = len(expected[0])
    failures = []
    processors = processor_count(args.qemu_arg)
    # The transcript cut where the log is: after each cycle's S3 entry.
    transcript = run.transcript()
    edges = [0] + [number + 1 for number, line in enumerate(transcript) if SLEEP_LINE.match(line)] + [len(transcript)]
    for index, record in enumerate(pieces):
        cycle = max(index, 1)
        chunk = run.transcript()[(cycle - 1) * per_cycle:cycle * per_cycle]
        if index == 0:
            where = " before the first sleep (cycle 1's saving boot)"
        else:
            where = f" after wake {index} (cycle {index}'s resume boot" + \
                (f", cycle {index + 1}'s saving boot)" if index < len(pieces) - 1 else ")")
        raised = testbed_smis(transcript[edges[index]:edges[index + 1]]) if index + 1 < len(edges) else 0
        failures += smm_failures(args.machine, args.images, chunk, record, processors, args.smis and index > 0,
                                 index > 0, where, args.smis_to_itself, testbed=raised,
                                 vga=has_vga(args.qemu_arg))
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--qemu", default="qemu-system-i386")
    parser.add_argument("--machine", required=True)
    parser.add_argument("--kernel", required=True)
    parser.add_argument("--images", required=True, help="folder with the firmware volume Pei.fv")
    parser.add_argument("--volume", help="the firmware volume to boot (default: Pei.fv in --images)")
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--cycles", type=int, default=3)
    parser.add_argument("--expect", help="file of one cycle's expected transcript lines")
    parser.add_argument("--accel", choices=("tcg", "kvm"), default="tcg")
    parser.add_argument("--icount", action="store_true", help="-icount shift=0: one tick per instruction")
    parser.add_argument("--step-timeout", type=float, default=30.0)
    parser.add_argument("--suspend-timeout", type=float, default=10.0)
    parser.add_argument("--show", action="store_true", help="print the transcript")
    parser.add_argument("--story", action="store_true",
                        help="print the short form: cycle 1's story lines, then what the later cycles do otherwise")
    parser.add_argument("--console-log", help="keep the whole debug console in this file")
    parser.add_argument("--smis", action="store_true", help="Wakeup sends its two SMIs in each resume boot")
    parser.add_argument("--smis-to-itself", type=int, default=1,
                        help="SMM entries of Wakeup's processor per resume boot with --smis")
    parser.add_argument("--qemu-arg", action="append", default=[])
    args = parser.parse_args()
    args.volume = args.volume or os.path.join(args.images, "Pei.fv")

    for path in (args.kernel, args.volume):
        if not os.path.isfile(path):
            print(f"missing {path}: build the firmware preset first")
            return 1
    label = f"{args.scenario} on {args.machine} ({args.accel}, {args.cycles} cycles)"
    with tempfile.TemporaryDirectory(prefix="pei-cycles-") as folder:
        if args.accel == "kvm":
            reason = kvm_refusal(args, folder)
            if reason:
                print(f"{label}: SKIPPED, {reason}")
                print(results.line(args.scenario, args.machine, "skipped", reason))
                return SKIP
        run = Run(args, folder)
        failure = None
        try:
            run.execute()
        except RunFailure as error:
            failure = str(error)
        stderr = run.process.stderr.read().decode(errors="replace").strip() if run.process else ""
        run.smm = qemu_log.read_smm(run.interrupt_log, run.cuts) if run.interrupt_log else None
        if args.console_log:
            os.makedirs(os.path.dirname(os.path.abspath(args.console_log)), exist_ok=True)
            with open(args.console_log, "w", encoding="latin-1") as copy:
                copy.write("\n".join(run.console.before + [run.console.marker] + run.shown()) + "\n")
    lines = run.transcript()
    if args.show:
        print("\n".join(run.shown()))
    elif args.story:
        print("\n".join("  " + line for line in cycle_story(run.shown())))
    if args.console_log:
        print(f"  whole console (the BIOS's wake lines marked [bios]): {args.console_log}")
    failed = failure is not None
    if failure:
        print(f"FAIL: {failure}")
        if stderr:
            print(f"QEMU said: {stderr}")
    elif args.expect:
        expected = expected_lines(args.expect, args.cycles)
        for number, line in enumerate(transcript_failures(args, lines, expected) + smm_entry_failures(args, run, expected)):
            failed = True
            print(("FAIL: " if number == 0 else "") + line)
    for cycle, (wall, count) in enumerate(zip(run.wall, run.stub_counts), 1):
        print(f"cycle {cycle}: {wall * 1000:.1f} ms from system_wakeup to the OS waking vector, "
              f"time stamp counter from the re-entry stub to it: {count}")
    print(f"{label}: {len(run.wall)} cycles completed, {'FAILED' if failed else 'ok'}")
    print(results.line(args.scenario, args.machine, "FAILED" if failed else "ok",
                       f"{len(run.wall)} of {args.cycles} sleep and wake cycles ({args.accel})"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
