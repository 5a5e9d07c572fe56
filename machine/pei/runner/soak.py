#!/usr/bin/python3
"""Endurance runs: many S3 sleep and wake cycles in one QEMU process, every
wake sent over QMP.

--mode testbed runs the test bed's `s3-soak` scenario: each cycle a saving
boot, S3, the resume boot of the real images and the OS side's checks of its
memory pattern, its homes and every in-place record of the lock box store.
--mode linux boots Debian's kernel from the test bed (`linux-soak`): /init
writes a memory pattern before the first sleep and checks it after every
resume; no RTC alarm, the runner wakes each sleep.

Each cycle is a list of steps (data, below); the runner follows the consoles
through them, counts the real sleeps (one QMP SUSPEND event per cycle, none
other) and fails, naming the cycle and the step, on a sleep that did not
happen, a step not seen in time, QEMU ending early, a failure line of the test
bed, or a kernel line of error or warning class. It prints cycles done,
failures, the real-sleep count and the wake latency (QMP system_wakeup to the
OS's first line after the wake, stamped as the line arrives): min, median,
99th percentile and max, and writes a plot of it per cycle (SVG) whose path it
prints. Exit 0: every cycle passed; 1: a failure.
"""
import argparse
import collections
import json
import os
import re
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import exit_status  # noqa: E402
from latency_plot import summary, write_svg  # noqa: E402
from qemu_command import debug_devices  # noqa: E402
from socket_consoles import MachineError, SocketMachine  # noqa: E402

DEBUG, KERNEL = "dbg", "ser"
MARKER = "[pei] PEI test bed, scenario "
TESTBED_PASS = exit_status.PASS
LINUX_POWER_OFF = 0
CONTEXT = 30

# Lines that fail the run wherever they appear.
FAILURES = {
    DEBUG: re.compile(r"^\[[a-z0-9-]+\] (FAIL|exception)|ASSERT|test bed assertion|\[pei\] result: fail"),
    KERNEL: re.compile(r"WARNING|BUG|ACPI Error|ACPI BIOS (Error|Warning)|ACPI Warning|PM: Some devices failed|"
                       r"PM: suspend.*failed|Kernel panic|init: cycle \d+: .*failed"),
}
# Wakeup's progress messages, which release images must not write.
RELEASE_PROGRESS = re.compile(r"^(Enter S3 PEIM|AcpiS3Context|Waking Vector = |S3ResumeExecuteBootScript|"
                              r"transfer control to|Signal |Transfer to |S3ResumeBootOs)")
# Kernel lines that mean it came back from a sleep: seen while the runner
# waits for QEMU to suspend, the sleep did not happen.
RESUMED = re.compile(r"ACPI: PM: Low-level resume complete|PM: suspend exit|init: cycle \d+: resumed")

# Steps: ("line", console, pattern, name, seconds), ("suspend", name, seconds),
# ("wake", name), and "latency" marks the line whose arrival ends the wake.
def testbed_cycle(cycle, cycles):
    return [
        ("line", DEBUG, rf"^\[pei\] cycle {cycle} of {cycles}: saving boot$", "saving boot", 30),
        ("line", DEBUG, rf"^\[pei\] cycle {cycle}: entering S3 through PM1a_CNT", "saving boot: entering S3", 30),
        ("suspend", "suspend (QMP SUSPEND)", 10),
        ("wake", "system_wakeup"),
        ("line", DEBUG, r"Jump to resume vector \(", "BIOS: resume path", 10),
        ("line", DEBUG, rf"^\[pei\] re-entry stub: protected mode again after wake {cycle}$", "re-entry stub", 10),
        ("line", DEBUG, r"^\[pei\] calling S3RestoreConfig2 as the DXE IPL does$", "resume boot", 20),
        ("latency", DEBUG, r"^\[os(16|32)\] ", "resume to the OS waking vector", 20),
        ("line", DEBUG, rf"^\[os\] cycle {cycle} of {cycles}: .*byte-exact$", "OS side checks", 10),
    ]


def testbed_end(cycles):
    return [("line", DEBUG, r"^\[pei\] result: pass$", "test bed verdict", 30), ("exit", TESTBED_PASS, "QEMU exit", 10)]


def linux_cycle(cycle, cycles):
    return [
        ("line", KERNEL, rf"init: cycle {cycle}: suspending to RAM", "/init asks for the suspend", 300),
        ("line", KERNEL, r"ACPI: PM: Preparing to enter system sleep state S3", "kernel: entering S3", 60),
        ("suspend", "suspend (QMP SUSPEND)", 30),
        ("wake", "system_wakeup"),
        ("line", DEBUG, r"Jump to resume vector \(", "BIOS: resume path", 10),
        ("line", DEBUG, rf"\[linux\] wake {cycle}: the BIOS entered the test bed's re-entry stub", "re-entry stub", 10),
        ("line", DEBUG, r"^\[executor\] real-mode transfer asked for vector 0x[0-9A-F]+, 0$",
         "Wakeup: transfer to Linux's waking vector", 20),
        ("latency", KERNEL, r"ACPI: PM: Low-level resume complete", "kernel: low-level resume", 30),
        ("line", KERNEL, r"PM: suspend exit", "kernel: suspend exit", 60),
        ("line", KERNEL, rf"init: cycle {cycle}: resumed from suspend to RAM", "/init after the resume", 60),
        ("line", KERNEL, rf"init: cycle {cycle}: memory pattern holds", "/init: memory pattern check", 120),
    ]


def linux_end(cycles):
    return [("line", KERNEL, rf"init: all {cycles} cycles done", "/init done", 60),
            ("line", KERNEL, r"reboot: Power down", "kernel: power off", 60),
            ("exit", LINUX_POWER_OFF, "QEMU exit", 30)]


class SoakFailure(Exception):
    pass


class Soak:
    def __init__(self, args, machine, scenario):
        self.args = args
        self.machine = machine
        self.marker = MARKER + scenario
        self.started = False
        self.cycle = 0
        self.step = "start"
        self.sleeps = 0           # QMP SUSPEND events
        self.wakeups = 0          # QMP WAKEUP events
        self.asked_to_sleep = False
        self.latency = []         # ms per cycle
        self.woken_at = None
        self.recent = collections.deque(maxlen=CONTEXT)

    def fail(self, why):
        where = f"cycle {self.cycle} of {self.args.cycles}" if 0 < self.cycle <= self.args.cycles else \
            ("after the cycles" if self.cycle else "before the first cycle")
        raise SoakFailure(f"{where}, step '{self.step}': {why}")

    def take(self, timeout):
        """The next console line or QMP message, with the checks every one of them gets."""
        item = self.machine.next(timeout)
        if item is None:
            return None
        if item[0] == "line":
            _, console, text, _ = item
            self.recent.append(f"{'debug ' if console == DEBUG else 'kernel'} | {text}")
            if console == DEBUG and not self.started:
                if text == self.marker:
                    self.started = True
                return item if self.started else ("skip",)
            if console == DEBUG and self.args.release and RELEASE_PROGRESS.search(text):
                self.fail(f"a progress message from release images: {text}")
            if FAILURES[console].search(text):
                self.settle()
                self.fail(f"{'debug' if console == DEBUG else 'kernel'} console: {text}")
        elif item[0] == "qmp":
            event = item[1].get("event")
            if event == "SUSPEND":
                self.sleeps += 1
                if not self.asked_to_sleep:
                    self.fail(f"QMP SUSPEND number {self.sleeps} outside the cycle's sleep")
                self.asked_to_sleep = False
            elif event == "WAKEUP":
                self.wakeups += 1
            elif "error" in item[1]:
                self.fail(f"QMP refused a command: {item[1]['error'].get('desc')}")
        elif item[0] == "exit" and self.step != "QEMU exit":
            self.fail(f"QEMU ended with status {item[1]}" + (f": {self.machine.stderr()}" if self.machine.stderr() else ""))
        return item

    def settle(self):
        """Takes what the machine writes in the next moment (the rest of a report)."""
        deadline = time.monotonic() + 0.5
        while time.monotonic() < deadline:
            item = self.machine.next(0.05)
            if item is None or item[0] == "exit":
                break
            if item[0] == "line":
                self.recent.append(f"{'debug ' if item[1] == DEBUG else 'kernel'} | {item[2]}")

    def wait_line(self, console, pattern, seconds):
        regex = re.compile(pattern)
        deadline = time.monotonic() + seconds
        while True:
            item = self.take(max(deadline - time.monotonic(), 0))
            if item is None:
                if not self.started:
                    self.fail(f"no start marker \"{self.marker}\" within {seconds:g} s")
                self.fail(f"no line /{pattern}/ within {seconds:g} s")
            if item[0] == "line" and item[1] == console and regex.search(item[2]):
                return item

    def wait_suspend(self, seconds):
        before = self.sleeps
        self.asked_to_sleep = True
        deadline = time.monotonic() + seconds
        while self.sleeps == before:
            item = self.take(max(deadline - time.monotonic(), 0))
            if item is None:
                self.fail(f"no QMP SUSPEND within {seconds:g} s: the sleep did not happen")
            if item[0] == "line" and item[1] == KERNEL and RESUMED.search(item[2]):
                self.fail(f"the kernel came back without QEMU suspending: {item[2]}")

    def wait_exit(self, status, seconds):
        deadline = time.monotonic() + seconds
        while True:
            item = self.take(max(deadline - time.monotonic(), 0))
            if item is None:
                self.fail(f"QEMU still running {seconds:g} s after the last step")
            if item[0] == "exit":
                if item[1] != status:
                    self.fail(f"QEMU exit status {item[1]}, expected {status}")
                return

    def run_steps(self, steps):
        for step in steps:
            kind = step[0]
            if kind == "suspend":
                self.step = step[1]
                self.wait_suspend(step[2])
            elif kind == "wake":
                self.step = step[1]
                self.machine.send("system_wakeup")
                self.woken_at = time.monotonic()
            elif kind == "exit":
                self.step = step[2]
                self.wait_exit(step[1], step[3])
            else:
                _, console, pattern, name, seconds = step
                self.step = name
                item = self.wait_line(console, pattern, seconds)
                if kind == "latency":
                    self.latency.append((item[3] - self.woken_at) * 1000)

    def execute(self, cycle_steps, end_steps):
        for self.cycle in range(1, self.args.cycles + 1):
            self.run_steps(cycle_steps(self.cycle, self.args.cycles))
            if self.args.progress and self.cycle % self.args.progress == 0:
                print(f"  {self.cycle} cycles, {self.sleeps} real sleeps, last wake {self.latency[-1]:.2f} ms",
                      flush=True)
        self.cycle = self.args.cycles + 1
        self.run_steps(end_steps(self.args.cycles))
        if self.sleeps != self.args.cycles:
            self.fail(f"{self.sleeps} QMP SUSPEND events for {self.args.cycles} cycles")
        if self.wakeups != self.args.cycles:
            self.fail(f"{self.wakeups} QMP WAKEUP events for {self.args.cycles} cycles")


def qemu_command(args, machine):
    if args.mode == "testbed":
        command = [args.qemu, "-machine", args.machine, "-m", "128",
                   "-append", f"scenario=s3-soak cycles={args.cycles}", "-initrd", args.volume]
    else:
        modules = [args.volume] + [os.path.join(args.linux, name) for name in ("bzImage", "initramfs.cpio.gz")]
        command = [args.qemu, "-machine", args.machine, "-m", "512",
                   "-append", f"scenario=linux-soak cycles={args.cycles}", "-initrd", ",".join(modules)]
        command += machine.chardev(KERNEL) + ["-serial", "chardev:" + KERNEL]
    command += ["-display", "none", "-nodefaults", "-no-reboot", "-kernel", args.kernel]
    command += machine.chardev(DEBUG) + debug_devices(DEBUG)
    return command + machine.qmp_arguments() + args.qemu_arg


def report(args, soak, failure, seconds):
    label = f"soak {args.mode} on {args.machine}"
    done = len(soak.latency) if failure is None else max(soak.cycle - 1, 0)
    print(f"{label}: {done} cycles done of {args.cycles}, failures {0 if failure is None else 1}, "
          f"real sleeps (QMP SUSPEND) {soak.sleeps}, wakes (QMP WAKEUP) {soak.wakeups}, {seconds:.1f} s")
    if soak.latency:
        lowest, median, p99, highest = summary(soak.latency)
        print(f"{label}: wake latency, system_wakeup to the OS's first line, ms: min {lowest:.2f} / "
              f"median {median:.2f} / p99 {p99:.2f} / max {highest:.2f}")
        os.makedirs(args.output, exist_ok=True)
        base = os.path.join(args.output, f"{args.mode}-{args.machine}")
        write_svg(base + ".svg", soak.latency, f"Wake latency per cycle: {args.mode} on {args.machine} "
                  f"({len(soak.latency)} cycles)")
        with open(base + ".csv", "w", encoding="utf-8") as handle:
            handle.write("cycle,wake_latency_ms\n")
            handle.writelines(f"{cycle},{value:.3f}\n" for cycle, value in enumerate(soak.latency, 1))
        print(f"{label}: plot {os.path.abspath(base + '.svg')}")
    if failure is not None:
        print(f"{label}: FAILED at {failure}")
        print("\n".join("  " + line for line in soak.recent))
    if args.summary:
        figures = {"mode": args.mode, "machine": args.machine, "images": args.images, "release": args.release, "cycles": args.cycles,
                   "done": done, "failures": 0 if failure is None else 1, "failure": failure,
                   "sleeps": soak.sleeps, "seconds": round(seconds, 1)}
        if soak.latency:
            figures.update(zip(("min", "median", "p99", "max"), (round(v, 3) for v in summary(soak.latency))))
            figures["plot"] = os.path.abspath(os.path.join(args.output, f"{args.mode}-{args.machine}.svg"))
        with open(args.summary, "w", encoding="utf-8") as handle:
            json.dump(figures, handle)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mode", choices=("testbed", "linux"), required=True)
    parser.add_argument("--qemu")
    parser.add_argument("--machine", required=True)
    parser.add_argument("--kernel", required=True, help="PeiTestBed.elf")
    parser.add_argument("--images", required=True, help="folder with the firmware volume Pei.fv")
    parser.add_argument("--volume", help="the firmware volume to boot (default: Pei.fv in --images)")
    parser.add_argument("--linux", help="folder with bzImage and initramfs.cpio.gz (--mode linux)")
    parser.add_argument("--cycles", type=int, default=int(os.environ.get("SOAK_CYCLES", "1000")))
    parser.add_argument("--output", default="build/soak", help="folder for the plot and the per-cycle figures")
    parser.add_argument("--release", action="store_true",
                        help="release images: a progress message of Wakeup fails the run")
    parser.add_argument("--summary", help="write the figures to this JSON file")
    parser.add_argument("--progress", type=int, default=0, help="print a line every N cycles")
    parser.add_argument("--qemu-arg", action="append", default=[])
    args = parser.parse_args()
    args.volume = args.volume or os.path.join(args.images, "Pei.fv")
    args.qemu = args.qemu or ("qemu-system-i386" if args.mode == "testbed" else "qemu-system-x86_64")
    needed = [args.kernel, args.volume]
    if args.mode == "linux":
        if not args.linux:
            parser.error("--mode linux needs --linux")
        needed += [os.path.join(args.linux, name) for name in ("bzImage", "initramfs.cpio.gz")]
    for path in needed:
        if not os.path.isfile(path):
            print(f"missing {path}: build the firmware preset first")
            return 1
    steps = (testbed_cycle, testbed_end) if args.mode == "testbed" else (linux_cycle, linux_end)
    scenario = "s3-soak" if args.mode == "testbed" else "linux-soak"
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="pei-soak-") as folder:
        machine = SocketMachine(folder, [KERNEL, DEBUG] if args.mode == "linux" else [DEBUG])
        soak = Soak(args, machine, scenario)
        failure = None
        try:
            machine.start(qemu_command(args, machine))
            soak.execute(*steps)
        except SoakFailure as error:
            failure = str(error)
        except MachineError as error:
            failure = f"step 'start': {error}"
        finally:
            machine.stop()
    report(args, soak, failure, time.monotonic() - started)
    return 0 if failure is None else 1


if __name__ == "__main__":
    sys.exit(main())
