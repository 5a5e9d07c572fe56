#!/usr/bin/python3
"""Boots Debian's Linux kernel from the PEI test bed on QEMU and follows its
suspend-to-RAM cycles on the kernel's serial console and the test bed's debug
console.

The two consoles go to two files, read every few milliseconds; each line is
stamped with the time it was read, so the run can be told step by step:
for each cycle the kernel's suspend lines, the BIOS's resume path into the
test bed, Wakeup's S3 sequence, the hand-off to Linux's waking vector and
the kernel's resume lines, then /init's line. A step not seen within its
time limit, the other console's next step seen before it, a failed check of
the test bed, or QEMU ending early fails the run, naming the cycle and the
step. The waking vector Wakeup jumped to must
be the one Linux wrote into the test bed's FACS. No QMP: the RTC alarm /init
sets wakes the machine. QEMU's interrupt log must show the BIOS's own SMM
entries alone (at its boot and on each resume path): this scenario has no SMM
platform, so Wakeup sends no SMI. With --smm the test bed plays the SMM
platform on real SMRAM (scenario linux-smm, a VGA device behind ASEG): each
cycle must show SMM's record of the two milestones and /init's line with the
SMRAM register as the kernel reads it through sysfs, D_LCK set and D_OPEN
refused (pc: QEMU's i440FX keeps no lock, so the write opens and /init closes
it again); the log then holds Wakeup's SMI to itself in each resume and the
test bed's own SMIs besides.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qemu_command as qemu_command_line  # noqa: E402
import qemu_log  # noqa: E402
import results  # noqa: E402
from console_file import ConsoleFile  # noqa: E402
from expect import processor_count, smm_failures, testbed_smis  # noqa: E402

VOLUME = "Pei.fv"
LINUX_FILES = ("bzImage", "initramfs.cpio.gz")
POLL_SECONDS = 0.01
KERNEL, DEBUG = "kernel", "debug"
MARKER = "[pei] PEI test bed, scenario linux"

# Lines that end the run as failed, from either console.
FAILURES = (
    (DEBUG, re.compile(r"\[pei\] FAIL: |\[pei\] result: fail|\[pei\] exception |\[pei\] test bed assertion|ASSERT")),
    (KERNEL, re.compile(r"Kernel panic|BUG: |ACPI BIOS (Warning|Error)|ACPI (Error|Warning): |Incorrect checksum|"
                        r"init: cycle \d+: .* failed|init: cycle \d+: the RTC")),
)


def cycle_steps(cycle):
    """(console, pattern, step name, time limit in s) for one suspend/resume."""
    return [
        (KERNEL, rf"init: cycle {cycle}: suspending to RAM", "/init asks for the suspend", 120),
        (KERNEL, r"PM: suspend entry \(deep\)", "kernel: suspend entry", 30),
        (KERNEL, r"ACPI: PM: Preparing to enter system sleep state S3", "kernel: entering S3", 30),
        (DEBUG, r"Jump to resume vector \(", "BIOS: resume path after the RTC wake", 30),
        (DEBUG, rf"\[linux\] wake {cycle}: the BIOS entered the test bed's re-entry stub", "re-entry stub", 10),
        (DEBUG, rf"\[linux\] wake {cycle}: Linux wrote Firmware_Waking_Vector 0x(?P<written>[0-9A-F]+),",
         "the waking vector Linux wrote", 10),
        (DEBUG, r"\[pei\] after Wakeup: PM base register", "resume boot: Wakeup's chipset set-up", 10),
        (DEBUG, r"Enter S3 PEIM", "Wakeup: S3RestoreConfig2", 10),
        (DEBUG, r"Waking Vector = (?P<dumped>[0-9A-F]+)", "Wakeup: resume record dump", 10),
        (DEBUG, r"S3ResumeExecuteBootScript\(\)", "Wakeup: boot script hand-off", 10),
        (DEBUG, r"transfer control to Standalone Boot Script Executor", "Wakeup: executor entered", 10),
        (DEBUG, r"Signal EndOfS3Resume", "Wakeup: end of S3 resume", 10),
        (DEBUG, r"Transfer to 16bit OS waking vector - (?P<jumped>[0-9A-F]+)", "Wakeup: transfer to the waking vector",
         10),
        (DEBUG, r"\[executor\] leaving protected mode", "real-mode transfer to Linux", 10),
        (KERNEL, r"ACPI: PM: Low-level resume complete", "kernel: low-level resume", 30),
        (KERNEL, r"ACPI: PM: Waking up from system sleep state S3", "kernel: waking up from S3", 30),
        (KERNEL, r"PM: suspend exit", "kernel: suspend exit", 60),
        (KERNEL, rf"init: cycle {cycle}: resumed from suspend to RAM", "/init after the resume", 30),
    ]


# What /init prints after each resume with the SMM platform: the register locked and closed.
SMRAM_LINES = {
    "q35": r"SMRAM register 0x1a at offset 0x9d of 00:00\.0, D_LCK 1, D_OPEN written: 0x1a, refused: locked",
    "pc": r"SMRAM register 0x1a at offset 0x72 of 00:00\.0, D_LCK 1, D_OPEN written: 0x5a, opened: this chipset "
          r"model keeps no lock, closed again: 0x1a",
}


def smm_steps(steps, cycle, machine):
    """The steps of one cycle with the SMM platform: SMM's record of the
    milestones before the jump to Linux, /init's SMRAM line after the resume."""
    with_smm = []
    for step in steps:
        with_smm.append(step)
        if step[2] == "Wakeup: transfer to the waking vector":
            with_smm += [(DEBUG, r"^\[smm\] SMM received 8F9D4825-797D-48FC-8471-845025792EF6, MessageLength 0, size 20$",
                          "SMM's record: S3SmmInitDone", 10),
                         (DEBUG, r"^\[smm\] SMM received 96F5296D-05F7-4F3C-8467-E456890E0CB5, MessageLength 0, size 20$",
                          "SMM's record: EndOfS3Resume after it", 10)]
        if step[2] == "/init after the resume":
            with_smm.append((KERNEL, rf"init: cycle {cycle}: {SMRAM_LINES[machine]}$",
                             "/init: SMRAM locked as the kernel sees it", 30))
    return with_smm


def start_steps(smm=False):
    """The test bed's start marker, a whole line: without it nothing after it counts."""
    return [(DEBUG, "^" + re.escape(MARKER + ("-smm" if smm else "")) + "$", "the test bed's start marker", 60)]


# Release images print Wakeup's error-level lines alone: the step list keeps
# the test bed's lines and that one line, and any progress message fails.
RELEASE_DROPPED = ("Wakeup: S3RestoreConfig2", "Wakeup: resume record dump", "Wakeup: boot script hand-off",
                   "Wakeup: executor entered", "Wakeup: end of S3 resume", "Wakeup: transfer to the waking vector")
RELEASE_PROGRESS = re.compile(r"^(Enter S3 PEIM|AcpiS3Context|Waking Vector = |S3ResumeExecuteBootScript|"
                              r"transfer control to|Signal |Transfer to |S3ResumeBootOs)")


def release_steps(steps):
    kept = []
    for step in steps:
        if step[2] in RELEASE_DROPPED:
            if step[2] == "Wakeup: end of S3 resume":
                kept.append((DEBUG, r"^Locate Smm Communicate Ppi failed \(Not Found\)!$",
                             "Wakeup: its error-level line, no SMM communication", 10))
            if step[2] == "Wakeup: transfer to the waking vector":
                kept.append((DEBUG, r"\[executor\] real-mode transfer asked for vector 0x(?P<jumped>[0-9A-F]+), 0",
                             "Wakeup: transfer to the waking vector", 10))
            continue
        kept.append(step)
    return kept


def final_steps(cycles):
    return [
        (KERNEL, rf"init: all {cycles} cycles done", "/init done", 30),
        (KERNEL, r"reboot: Power down", "kernel: power off", 30),
    ]


def qemu_command(args, serial_path, debug_path, interrupt_log):
    modules = [args.volume] + [os.path.join(args.linux, name) for name in LINUX_FILES]
    return qemu_command_line.test_bed(args.qemu, args.machine, args.kernel,
                                      "scenario=linux-smm" if args.smm else "scenario=linux", modules, debug_path,
                                      memory=512, serial_log=serial_path, interrupt_log=interrupt_log,
                                      extra=args.qemu_arg + (["-device", "VGA"] if args.smm else []))


class Run:
    def __init__(self, cycles, release=False, smm_machine=None):
        self.steps = [(0,) + step for step in start_steps(smm_machine is not None)]
        self.release = release
        for cycle in range(1, cycles + 1):
            steps = cycle_steps(cycle)
            if smm_machine:
                steps = smm_steps(steps, cycle, smm_machine)
            self.steps += [(cycle,) + step for step in (release_steps(steps) if release else steps)]
        self.steps += [(cycles + 1,) + step for step in final_steps(cycles)]
        self.next = 0
        self.events = []          # (seconds, console, line, cycle)
        self.reached = {}         # step index -> seconds
        self.values = {}          # (cycle, name) -> hex value
        self.failure = None
        self.step_started = 0.0
        self.on_step = None       # called with (seconds, cycle, step name, line) as each step is seen

    def block(self):
        """What the console shows now: 0 before the first step, else the cycle of the last step seen."""
        return self.steps[self.next - 1][0] if self.next > 0 else 0

    def where(self):
        if self.next >= len(self.steps):
            return "after the last step"
        cycle, _, _, name, _ = self.steps[self.next]
        last = self.steps[self.next - 1][3] if self.next > 0 else "start"
        label = "boot" if cycle == 0 else f"cycle {cycle}" if cycle <= self.cycles_total() else "after the cycles"
        return f"{label}, step \"{name}\" (last step seen: \"{last}\")"

    def cycles_total(self):
        return self.steps[-1][0] - 1

    def fail(self, why):
        if self.failure is None:
            self.failure = f"{self.where()}: {why}"

    def take(self, seconds, console, line):
        self.match(seconds, console, line)
        self.events.append((seconds, console, line, self.block()))

    def match(self, seconds, console, line):
        for source, pattern in FAILURES:
            if source == console and pattern.search(line):
                self.fail(f"{console} console: {line.strip()}")
        if self.release and console == DEBUG and RELEASE_PROGRESS.search(line):
            self.fail(f"a progress message from release images: {line.strip()}")
        if self.next >= len(self.steps):
            return
        cycle, source, pattern, name, _ = self.steps[self.next]
        # The consoles take turns; the other console's next step seen first
        # means this one was skipped.
        other = next((step for step in self.steps[self.next + 1:] if step[1] != source), None)
        if other is not None and console == other[1] and re.search(other[2], line):
            self.fail(f"the {console} console's \"{line.strip()}\" came before it")
            return
        match = re.search(pattern, line) if source == console else None
        if match is None:
            return
        self.reached[self.next] = seconds
        for key, value in match.groupdict().items():
            self.values[(cycle, key)] = int(value, 16)
        self.next += 1
        self.step_started = seconds
        if self.on_step:
            self.on_step(seconds, cycle, name, line)
        if name == "Wakeup: transfer to the waking vector":
            written = self.values.get((cycle, "written"))
            jumped = self.values.get((cycle, "jumped"))
            dumped = self.values.get((cycle, "dumped"))
            if written != jumped or (not self.release and written != dumped):
                dump = "" if dumped is None else f" (dumped 0x{dumped:X})"
                self.fail(f"Wakeup jumped to 0x{jumped:X}{dump}, Linux wrote 0x{written:X} "
                          "into the test bed's FACS")

    def timed_out(self, seconds):
        if self.next >= len(self.steps):
            return False
        limit = self.steps[self.next][4]
        if seconds - self.step_started > limit:
            self.fail(f"not seen within {limit} s")
            return True
        return False

    def step_time(self, cycle, name):
        for index, step in enumerate(self.steps):
            if step[0] == cycle and step[3] == name:
                return self.reached.get(index)
        return None


# The steps --story prints as they happen: boot, each suspend, each wake, each resume boot.
STORY_STEPS = {
    "the test bed's start marker": "boot: the test bed runs the PEI images' normal boot, then starts the kernel",
    "/init asks for the suspend": "Linux: /init asks for suspend to RAM",
    "kernel: entering S3": "Linux: entering S3 (the test bed's FACS holds Linux's waking vector)",
    "BIOS: resume path after the RTC wake": "wake: the RTC alarm; the BIOS's resume path",
    "re-entry stub": "resume boot: the BIOS enters the test bed's re-entry stub",
    "Wakeup: S3RestoreConfig2": "resume boot: the three images dispatched again; Wakeup's S3RestoreConfig2",
    "Wakeup: transfer to the waking vector": "resume boot: Wakeup jumps to Linux's waking vector",
    "kernel: waking up from S3": "Linux: waking up from S3",
    "/init after the resume": "Linux: /init runs again after the resume",
    "/init done": "Linux: /init done with every cycle",
    "kernel: power off": "Linux: power off",
}


def tell_step(seconds, cycle, name, line):
    if name in STORY_STEPS:
        where = f"cycle {cycle}" if name not in ("the test bed's start marker", "/init done", "kernel: power off") \
            else "       "
        print(f"  {seconds:6.1f} s  {where}  {STORY_STEPS[name]}", flush=True)
        if name == "Wakeup: transfer to the waking vector":
            print(f"                     {line.strip()}", flush=True)


def follow(args, folder):
    serial = ConsoleFile(os.path.join(folder, "serial.log"))
    debug = ConsoleFile(os.path.join(folder, "debug.log"))
    run = Run(args.cycles, args.release, args.machine if args.smm else None)
    if args.story:
        run.on_step = tell_step
    start = time.monotonic()
    process = subprocess.Popen(qemu_command(args, serial.path, debug.path, os.path.join(folder, "interrupts.log")),
                               stdin=subprocess.DEVNULL)
    status = None
    kernel_seen = False
    try:
        while True:
            status = process.poll()
            now = time.monotonic() - start
            # Within one poll the debug console's lines go first: the test bed
            # speaks only while Linux is asleep, and hands over before Linux runs.
            # The serial console is read first, so every debug line written
            # before the kernel line read is in the file by the debug read.
            kernel_lines = serial.poll()
            for line in debug.poll():
                run.take(now, DEBUG, line)
            for line in kernel_lines:
                if args.story and not kernel_seen:
                    kernel_seen = True
                    print(f"  {now:6.1f} s           boot: the kernel's first line: {line.strip()}", flush=True)
                run.take(now, KERNEL, line)
            if status is not None or run.failure is not None or run.timed_out(now) or now > args.timeout:
                break
            time.sleep(POLL_SECONDS)
        if run.failure is not None and status is None:
            time.sleep(0.5)      # let the test bed finish its report
            now = time.monotonic() - start
            for name, console in ((DEBUG, debug), (KERNEL, serial)):
                for line in console.poll():
                    run.events.append((now, name, line, run.block()))
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    elapsed = time.monotonic() - start
    if run.failure is None and run.next < len(run.steps):
        run.fail(f"QEMU ended with status {status} before it" if status is not None
                 else f"the run's limit of {args.timeout} s passed")
    if run.failure is None and status != 0:
        run.fail(f"QEMU ended with status {status}, not 0 (power off)")
    return run, status, elapsed


def show(run, cycles):
    """Both consoles, interleaved in the order read, one block per cycle."""
    current = None
    for _, console, line, cycle in run.events:
        if cycle != current:
            current = cycle
            title = ("boot: the test bed's normal boot, then the kernel's" if cycle == 0 else
                     f"cycle {cycle}" if cycle <= cycles else "after the cycles")
            print(f"\n==== {title}: kernel console and the test bed's debug console ====")
        print(f"{'kernel' if console == KERNEL else 'debug '} | {line}")


def report_vectors(run, cycles):
    for cycle in range(1, cycles + 1):
        written = run.values.get((cycle, "written"))
        jumped = run.values.get((cycle, "jumped"))
        if written is not None and jumped is not None:
            print(f"cycle {cycle}: Linux wrote waking vector 0x{written:X} into the test bed's FACS; "
                  f"Wakeup jumped to 0x{jumped:X}")


def bench(run, cycles, elapsed, machine):
    """Wall time between steps as the runner saw them (10 ms polls), one table."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "bench"))
    import table  # noqa: E402
    t = table.Table(f"Linux suspend to RAM on {machine}, {cycles} cycles, woken by Wakeup",
                    "wall time between the runner's stamps of the consoles' lines (10 ms polls, TCG); the RTC "
                    "alarm fires 3 s after /init sets it")
    for cycle in range(1, cycles + 1):
        entry = run.step_time(cycle, "kernel: suspend entry")
        wake = run.step_time(cycle, "BIOS: resume path after the RTC wake")
        handed = run.step_time(cycle, "real-mode transfer to Linux")
        done = run.step_time(cycle, "/init after the resume")
        if None in (entry, wake, handed, done):
            t.failed(f"cycle {cycle}", "incomplete")
            continue
        t.row(f"cycle {cycle}: suspend entry to the BIOS's resume", wake - entry, "s",
              compare="the alarm's 3 s included")
        t.row(f"cycle {cycle}: resume boot and Wakeup", handed - wake, "s", compare="test bed and images")
        t.row(f"cycle {cycle}: Linux's resume to /init's line", done - handed, "s", compare="the kernel's own")
    t.row("whole run, QEMU start to power off", elapsed, "s", compare=f"{cycles} cycles and the boot")
    t.print()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--qemu", default="qemu-system-x86_64")
    parser.add_argument("--machine", required=True)
    parser.add_argument("--kernel", required=True, help="PeiTestBed.elf")
    parser.add_argument("--images", required=True, help="folder with the firmware volume Pei.fv")
    parser.add_argument("--volume", help="the firmware volume to boot (default: Pei.fv in --images)")
    parser.add_argument("--linux", required=True, help="folder with bzImage and initramfs.cpio.gz")
    parser.add_argument("--cycles", type=int, default=3, help="the cycles /init runs")
    parser.add_argument("--timeout", type=float, default=600.0, help="limit for the whole run, in s")
    parser.add_argument("--show", action="store_true", help="print both consoles by cycle")
    parser.add_argument("--story", action="store_true", help="print the main steps as they happen")
    parser.add_argument("--bench", action="store_true", help="print the wall time per cycle")
    parser.add_argument("--keep", help="copy the two console logs into this folder")
    parser.add_argument("--smm", action="store_true", help="the SMM platform on real SMRAM (scenario linux-smm)")
    parser.add_argument("--release", action="store_true",
                        help="release images: Wakeup's error-level lines only, a progress message fails")
    parser.add_argument("--qemu-arg", action="append", default=[])
    args = parser.parse_args()

    args.volume = args.volume or os.path.join(args.images, VOLUME)
    needed = [args.kernel, args.volume]
    needed += [os.path.join(args.linux, name) for name in LINUX_FILES]
    for path in needed:
        if not os.path.isfile(path):
            print(f"missing {path}: build the firmware preset first")
            return 1
    with tempfile.TemporaryDirectory(prefix="pei-linux-") as folder:
        run, status, elapsed = follow(args, folder)
        smm = qemu_log.read_smm(os.path.join(folder, "interrupts.log"))
        if args.keep:
            os.makedirs(args.keep, exist_ok=True)
            for name in ("serial.log", "debug.log"):
                if os.path.exists(os.path.join(folder, name)):
                    with open(os.path.join(folder, name), "rb") as source:
                        with open(os.path.join(args.keep, f"linux-{args.machine}.{name}"), "wb") as target:
                            target.write(source.read())
    if args.show:
        show(run, args.cycles)
        print()
    if args.keep:
        print(f"  whole consoles: {os.path.join(args.keep, f'linux-{args.machine}.serial.log')} (kernel), "
              f"{os.path.join(args.keep, f'linux-{args.machine}.debug.log')} (test bed and BIOS)")
    if args.bench:
        bench(run, args.cycles, elapsed, args.machine)
    report_vectors(run, args.cycles)
    if run.failure is not None:
        print(f"linux on {args.machine}: FAILED at {run.failure}")
        print(results.line("linux", args.machine, "FAILED", run.failure.split(":")[0]))
        for _, console, line, _ in run.events[-12:]:
            print(f"  {console:6} | {line}")
        return 1
    debug_lines = [line for _, console, line, _ in run.events if console == DEBUG]
    failures = smm_failures(args.machine, args.images, debug_lines, smm, processor_count(args.qemu_arg), args.smm,
                            wakes=args.cycles, where=" in the whole run", to_itself=args.cycles,
                            testbed=testbed_smis(debug_lines), vga=args.smm)
    if failures:
        print(f"linux on {args.machine}: FAILED, the SMM entries are not "
              + ("the BIOS's, Wakeup's and the test bed's alone" if args.smm else "the BIOS's alone"))
        print("\n".join(failures))
        print(results.line("linux", args.machine, "FAILED", "SMM entries not the BIOS's alone"))
        return 1
    print(f"linux on {args.machine}: {args.cycles} suspend/resume cycles, QEMU powered off, {elapsed:.1f} s, ok")
    print(results.line("linux", args.machine, "ok", f"Debian's kernel: {args.cycles} suspend/resume cycles, "
                                                     "powered off"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
