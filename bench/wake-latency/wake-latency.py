#!/usr/bin/python3
"""Wake latency of real S3 cycles on QEMU (TCG): from QMP `system_wakeup` to
the OS's first line after the wake, each console line stamped on the host as
it arrives (the consoles are unix sockets the runner reads, not files it
polls).

Runs, all with the same devices (-nodefaults: no VGA, so the BIOS runs no
option ROM on its resume path):
  minimal-os    the BIOS alone resuming a minimal OS of the test bed (no PEI
                module; its real-mode waking vector prints one line)
  debug         s3-cycle-32 with the debug images and the full console
  release       s3-cycle-32 with the release images, quiet (quiet=1)
The OS's line is the first its waking vector prints, before any check
("[os32] entered at stack ..." with the full console, "[os32] waking vector
reached" in quiet mode); the checks follow, and the run's verdict covers
them. Quiet runs also print, after the checks, the wake's steps in time
stamp counter ticks, converted to ms with the counter's rate measured
against the host's arrival stamps of those lines.

Every run must show the test bed's start marker, one real sleep per cycle
(QMP SUSPEND event and state "suspended"), the OS's line of each cycle, the
verdict "[pei] result: pass" and QEMU's exit status 33. With --check, a
quiet run's console must be exactly its expected lines (whole lines), the
BIOS's own lines of each wake (up to its "Jump to resume vector") aside.

Usage: wake-latency.py --kind KIND --kernel PeiTestBed.elf --images DIR
       [--cycles N] [--machine pc] [--check] [--json FILE]
"""
import argparse
import json
import os
import re
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "machine", "pei", "runner"))
import exit_status  # noqa: E402
from qemu_command import debug_devices  # noqa: E402
from qmp import Qmp, QmpError  # noqa: E402

PASS_STATUS = exit_status.PASS
MARKER = "[pei] PEI test bed, scenario "
BIOS_JUMP = re.compile(r"^Jump to resume vector \([0-9a-fA-F]+\)$")
STEPS = re.compile(r"^\[pei\] cycle (\d+) of (\d+): resume boot, 32-bit waking vector, OS memory and lock boxes "
                   r"byte-exact; wake steps in TSC ticks: re-entry stub (\d+), "
                   r"resume boot (\d+), S3RestoreConfig2 (\d+), executor (\d+), to the OS vector (\d+), "
                   r"OS checks (\d+); TSC (\d+)$")
STEP_NAMES = ("re-entry stub", "resume boot", "S3RestoreConfig2", "executor", "to the OS vector", "OS checks")
FAILURE = re.compile(r"FAIL|exception|ASSERT|test bed assertion|result: fail")

# Per kind: the scenario, quiet or not, and the OS's first line after the
# wake, printed at its waking vector before any check. Linux kinds boot
# Debian's kernel with our initramfs (/init: wake=qmp cycles=N), directly from
# the BIOS or from the test bed; their line is the kernel's first after the
# wake on the serial console.
KINDS = {
    "minimal-os": {"scenario": "minimal-os", "quiet": True,
                   "os_line": lambda line: line == "[os16] minimal OS: waking vector reached"},
    "debug": {"scenario": "s3-cycle-32", "quiet": False,
              "os_line": lambda line: line.startswith("[os32] entered at stack 0x")},
    "release": {"scenario": "s3-cycle-32", "quiet": True,
                "os_line": lambda line: line == "[os32] waking vector reached"},
    # The same with the PEIMs run in place in the mapped volume, as from flash.
    "release-in-place": {"scenario": "s3-cycle-32", "quiet": True, "append": "fv=in-place",
                         "os_line": lambda line: line == "[os32] waking vector reached"},
    "linux-bios": {"linux": True, "bios": True, "quiet": False},
    "linux-debug": {"linux": True, "scenario": "linux-soak", "quiet": False},
    "linux-release": {"linux": True, "scenario": "linux-soak", "quiet": True},
    "linux-release-in-place": {"linux": True, "scenario": "linux-soak", "quiet": True, "append": "fv=in-place"},
}
LINUX_FILES = ("bzImage", "initramfs.cpio.gz")
LINUX_COMMAND_LINE = "console=ttyS0 no_console_suspend loglevel=8 wake=qmp cycles={cycles}"
KERNEL_FAILURE = re.compile(r"Kernel panic|BUG: |WARNING|ACPI (BIOS )?(Error|Warning)|PM: .*failed|init: .*failed")
LINUX_PASS_STATUS = 0   # /init powers the machine off


def expected_quiet(kind, cycles):
    """The whole lines of a quiet run after the marker, per cycle (BIOS lines aside)."""
    lines = []
    for cycle in range(1, cycles + 1):
        if kind == "minimal-os":
            if cycle == 1:
                lines.append(re.escape(f"[pei] cycle 1 of {cycles}: entering S3 through PM1a_CNT at 0x") + "[0-9A-F]{4}")
            lines.append(re.escape("[os16] minimal OS: waking vector reached"))
            lines.append(re.escape(f"[os] cycle {cycle} of {cycles}: minimal OS woke through the BIOS alone"))
            if cycle < cycles:
                lines.append(re.escape(f"[pei] cycle {cycle + 1} of {cycles}: entering S3 through PM1a_CNT at 0x") +
                             "[0-9A-F]{4}")
        else:   # release, release-in-place
            lines.append(re.escape(f"[pei] cycle {cycle} of {cycles}: saving boot"))
            lines.append(re.escape("Locate Smm Communicate Ppi failed (Not Found)!"))
            lines.append(re.escape("[os32] waking vector reached"))
            lines.append(STEPS.pattern.replace(r"(\d+) of (\d+)", f"{cycle} of {cycles}", 1))
    lines.append(re.escape("[pei] result: pass"))
    return lines


class Console:
    """A QEMU chardev that connects to our unix socket: every line with the
    host's monotonic time at which its last byte arrived."""

    def __init__(self, path):
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.server.bind(path)
        self.server.listen(1)
        self.lines = []
        self.changed = threading.Condition()
        self.closed = False
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        connection, _ = self.server.accept()
        pending = b""
        while True:
            data = connection.recv(65536)
            now = time.monotonic()
            if not data:
                break
            pending += data
            *complete, pending = pending.split(b"\n")
            if complete:
                with self.changed:
                    self.lines += [(now, line.decode("latin-1").rstrip("\r")) for line in complete]
                    self.changed.notify_all()
        with self.changed:
            self.closed = True
            self.changed.notify_all()

    def wait_for(self, test, start, timeout, after=0.0):
        """Index of the first line from index start on, arrived after the
        time after, for which test holds, or None."""
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                for index in range(start, len(self.lines)):
                    if self.lines[index][0] >= after and test(self.lines[index][1]):
                        return index
                remaining = deadline - time.monotonic()
                if remaining <= 0 or self.closed:
                    return None
                self.changed.wait(remaining)


class RunFailure(Exception):
    lines = []


def qemu_command(args, kind, images, console_path, qmp_path, serial_path):
    setting = KINDS[kind]
    common = ["-m", "512" if setting.get("linux") else "128", "-display", "none", "-nodefaults", "-no-reboot",
              "-chardev", f"socket,id=dbg,path={console_path}"] + debug_devices("dbg") + [
              "-qmp", f"unix:{qmp_path},server=on,wait=off", "-S"] + (["-icount", "shift=0"] if args.icount else [])
    if not setting.get("bios"):
        append = f"scenario={setting['scenario']} cycles={args.cycles}" + (" quiet=1" if setting["quiet"] else "")
        append += f" {setting['append']}" if "append" in setting else ""
    if setting.get("linux"):
        linux = [os.path.join(args.linux, name) for name in LINUX_FILES]
        common += ["-chardev", f"socket,id=ser,path={serial_path}", "-serial", "chardev:ser"]
        if setting.get("bios"):
            return [args.qemu_linux, "-machine", args.machine, "-kernel", linux[0], "-initrd", linux[1],
                    "-append", LINUX_COMMAND_LINE.format(cycles=args.cycles)] + common
        return [args.qemu_linux, "-machine", args.machine, "-kernel", args.kernel, "-append", append,
                "-initrd", ",".join([os.path.join(images, "Pei.fv")] + linux)] + common
    volume = os.path.join(images, "Pei.fv")
    return [args.qemu, "-machine", args.machine, "-kernel", args.kernel, "-append", append, "-initrd", volume] + common


def wait_suspended(qmp, process, cycle, timeout=30.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise RunFailure(f"cycle {cycle}: QEMU ended with status {process.returncode} before the sleep")
        if qmp.status() == "suspended":
            return
        time.sleep(0.001)
    raise RunFailure(f"cycle {cycle}: QEMU not suspended within {timeout} s")


class WakeRun:
    """One QEMU process of one kind, woken cycle by cycle."""

    def __init__(self, args, kind, images, folder):
        self.args, self.kind, self.setting, self.cycles = args, kind, KINDS[kind], args.cycles
        self.console = Console(os.path.join(folder, kind + ".dbg.sock"))
        self.linux = self.setting.get("linux", False)
        self.serial = Console(os.path.join(folder, kind + ".ser.sock")) if self.linux else None
        self.qmp_path = os.path.join(folder, kind + ".qmp.sock")
        command = qemu_command(args, kind, images, self.console.server.getsockname(), self.qmp_path,
                               self.serial.server.getsockname() if self.linux else None)
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE)
        self.latencies, self.steps, self.spans, self.first_lines = [], [], [], []
        self.invalidated = []     # QEMU's TB invalidate count at each sleep
        self.qmp = None
        self.position = 0

    def failure(self, why):
        time.sleep(0.3)      # the rest of the test bed's report
        failure = RunFailure(f"{self.kind}: {why}")
        failure.lines = [line for _, line in self.console.lines]
        if self.serial is not None:
            failure.lines += ["(serial)"] + [line for _, line in self.serial.lines]
        return failure

    def start(self):
        try:
            self.qmp = Qmp(self.qmp_path, timeout=20, alive=lambda: self.process.poll() is None)
            # Started stopped (-S), so no event of the run comes before QMP listens.
            self.qmp.command("cont")
        except (QmpError, OSError) as error:
            raise self.failure(error) from None
        if self.setting.get("bios"):
            if self.serial.wait_for(lambda line: line.startswith("[    0.000000] Linux version "), 0, 60) is None:
                raise self.failure("no kernel start line on the serial console")
        elif self.console.wait_for(lambda line: line == MARKER + self.setting["scenario"], 0, 30) is None:
            raise self.failure("no test bed start marker on the debug console")

    def wake(self, cycle):
        console = self.console
        try:
            wait_suspended(self.qmp, self.process, cycle)
            # QEMU sets the state before it sends the event: each real sleep
            # must show its own SUSPEND before the wake.
            deadline = time.monotonic() + 5
            while self.sleeps() < cycle:
                if time.monotonic() > deadline:
                    raise RunFailure(f"cycle {cycle}: \"suspended\" but no QMP SUSPEND event for this sleep")
                self.qmp.status()
                time.sleep(0.001)
            self.invalidated.append(self.tb_invalidations())
            with console.changed:
                position = len(console.lines)
            self.spans.append(position)
            woken = time.monotonic()
            try:
                self.qmp.command("system_wakeup")
            except (OSError, QmpError) as error:
                # After the last wake the test bed may finish and QEMU quit
                # before QMP answers.
                if cycle != self.cycles:
                    raise RunFailure(f"cycle {cycle}: system_wakeup: {error}") from None
        except (QmpError, OSError, RunFailure) as error:
            raise self.failure(error) from None
        if self.linux:
            # The kernel's first line after the wake, whatever it says.
            found = self.serial.wait_for(lambda line: True, 0, 60, after=woken)
            if found is None:
                raise self.failure(f"cycle {cycle}: no kernel line within 60 s of system_wakeup")
            stamp, line = self.serial.lines[found]
            self.first_lines.append(line)
            self.latencies.append(stamp - woken)
            bad = next((text for _, text in self.serial.lines if KERNEL_FAILURE.search(text)), None) or \
                next((text for _, text in console.lines if FAILURE.search(text)), None)
            if bad is not None:
                raise self.failure(f"cycle {cycle}: {bad}")
            return
        wanted = self.setting["os_line"]
        found = console.wait_for(lambda line: wanted(line) or FAILURE.search(line) is not None, position, 30)
        if found is None:
            raise self.failure(f"cycle {cycle}: no OS line within 30 s of system_wakeup")
        stamp, line = console.lines[found]
        if not wanted(line):
            raise self.failure(f"cycle {cycle}: {line}")
        self.latencies.append(stamp - woken)
        if self.kind in ("release", "release-in-place"):
            index = console.wait_for(lambda text: STEPS.match(text) is not None or FAILURE.search(text) is not None,
                                     found, 10)
            match = STEPS.match(console.lines[index][1]) if index is not None else None
            if match is None:
                raise self.failure(f"cycle {cycle}: no wake steps line")
            self.steps.append((console.lines[index][0], [int(v) for v in match.groups()[2:]]))
        self.position = found + 1

    def finish(self):
        console = self.console
        if self.linux:
            done = self.serial.wait_for(lambda line: line == f"init: all {self.cycles} cycles done", 0, 60)
        else:
            verdict = console.wait_for(lambda line: line.startswith("[pei] result: "), self.position, 30)
        try:
            status = self.process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            raise self.failure("QEMU did not end within 60 s of the last wake") from None
        sleeps = self.sleeps()
        self.close()
        console.thread.join(timeout=5)
        self.lines = [line for _, line in console.lines]
        if self.linux:
            self.serial.thread.join(timeout=5)
            bad = next((text for _, text in self.serial.lines if KERNEL_FAILURE.search(text)), None)
            if bad is not None:
                raise self.failure(f"kernel: {bad}")
            if done is None:
                raise self.failure(f"no \"init: all {self.cycles} cycles done\"")
            if status != LINUX_PASS_STATUS:
                raise self.failure(f"QEMU exit status {status}, not {LINUX_PASS_STATUS} (power off)")
        else:
            if verdict is None or console.lines[verdict][1] != "[pei] result: pass":
                raise self.failure("verdict " + (console.lines[verdict][1] if verdict is not None else "missing"))
            if status != PASS_STATUS:
                raise self.failure(f"QEMU exit status {status}, not {PASS_STATUS}")
        if sleeps != self.cycles:
            raise self.failure(f"{sleeps} QMP SUSPEND events for {self.cycles} cycles")

    def tb_invalidations(self):
        """QEMU's count of translated blocks thrown away so far (TCG)."""
        text = self.qmp.command("human-monitor-command", **{"command-line": "info jit"}) or ""
        match = re.search(r"TB invalidate count\s+(\d+)", text)
        return int(match.group(1)) if match else None

    def sleeps(self):
        return sum(1 for event in self.qmp.events if event.get("event") == "SUSPEND")

    def close(self):
        if self.qmp is not None:
            self.qmp.close()
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def run_together(args, kinds):
    """The kinds' QEMU runs side by side, woken in turn, cycle by cycle: only
    one of them is awake at a time, and all see the same load of the host."""
    with tempfile.TemporaryDirectory(prefix="wake-latency-") as folder:
        runs = [WakeRun(args, kind, images, folder) for kind, images in kinds]
        try:
            for run in runs:
                run.start()
            for cycle in range(1, args.cycles + 1):
                for run in runs:
                    run.wake(cycle)
            for run in runs:
                run.finish()
        finally:
            for run in runs:
                run.close()
    return runs


def check_quiet(kind, cycles, lines, spans):
    """None when the quiet console is exactly the expected lines, else why not.
    spans: for each wake, the index of the first line after system_wakeup."""
    marker = next((i for i, line in enumerate(lines) if line.startswith(MARKER)), None)
    if marker is None:
        return "no start marker"
    # The BIOS speaks first after each wake, up to its jump to the vector.
    dropped = set()
    for position in spans:
        # The test bed's last lines before the sleep may arrive after the
        # runner saw "suspended"; the BIOS's lines begin after them.
        first = next((i for i in range(position, len(lines)) if not lines[i].startswith("[")), len(lines))
        jump = next((i for i in range(first, len(lines)) if BIOS_JUMP.match(lines[i])), None)
        if jump is None:
            return f"no \"Jump to resume vector\" after the wake at line {first}"
        dropped.update(range(first, jump + 1))
    body = [line for i, line in enumerate(lines) if i > marker and i not in dropped]
    expected = expected_quiet(kind, cycles)
    for number, (pattern, line) in enumerate(zip(expected, body), 1):
        if not re.fullmatch(pattern, line):
            return f"line {number}: \"{line}\" is not /{pattern}/"
    if len(body) != len(expected):
        return f"{len(body)} lines, {len(expected)} expected; first extra or missing: " + \
            (body[len(expected)] if len(body) > len(expected) else expected[len(body)])
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kind", action="append", required=True,
                        help="KIND or KIND=IMAGES; several run side by side, woken in turn")
    parser.add_argument("--kernel", required=True)
    parser.add_argument("--images", help="images of a --kind without its own")
    parser.add_argument("--machine", default="pc")
    parser.add_argument("--cycles", type=int, default=20)
    parser.add_argument("--qemu", default="qemu-system-i386")
    parser.add_argument("--qemu-linux", default="qemu-system-x86_64", help="for the Linux kinds (an x86_64 kernel)")
    parser.add_argument("--linux", help="folder with bzImage and initramfs.cpio.gz, for the Linux kinds")
    parser.add_argument("--check", action="store_true", help="quiet runs: the console must be the expected lines")
    parser.add_argument("--json", help="write the figures here")
    parser.add_argument("--icount", action="store_true",
                        help="-icount shift=0: the time stamp counter counts instructions (the steps' instructions)")
    parser.add_argument("--console", help="write each run's debug console to this path + .KIND.txt")
    args = parser.parse_args()
    kinds = []
    for entry in args.kind:
        kind, _, images = entry.partition("=")
        if kind not in KINDS or not (images or args.images):
            parser.error(f"--kind {entry}: a kind of {sorted(KINDS)} and its images")
        kinds.append((kind, images or args.images))
    try:
        runs = run_together(args, kinds)
    except RunFailure as failure:
        print(f"wake latency on {args.machine}: FAILED: {failure}")
        print("\n".join(f"  | {line}" for line in failure.lines[-20:]))
        return 1
    figures = {}
    for run in runs:
        if args.console:
            with open(f"{args.console}.{run.kind}.txt", "w") as out:
                out.write("".join(line + "\n" for line in run.lines))
        if args.check and run.setting["quiet"]:
            problem = check_quiet(run.kind, args.cycles, run.lines, run.spans)
            if problem:
                print(f"wake latency {run.kind} on {args.machine}: FAILED: quiet console: {problem}")
                print("\n".join(run.lines[-12:]))
                return 1
        ms = [value * 1000 for value in run.latencies]
        print(f"wake latency {run.kind} on {args.machine}: {len(ms)} wakes, min {min(ms):.2f} ms, "
              f"median {statistics.median(ms):.2f} ms, max {max(ms):.2f} ms, {len(run.lines)} console lines, ok")
        figures[run.kind] = {"latencies_ms": ms, "steps": run.steps, "lines": len(run.lines),
                             "first_lines": sorted(set(run.first_lines)),
                             "tb_invalidated_per_cycle": [b - a for a, b in zip(run.invalidated, run.invalidated[1:])
                                                          if a is not None and b is not None],
                             "bytes": sum(len(line) + 2 for line in run.lines)}
    if args.json:
        with open(args.json, "w") as out:
            json.dump(figures, out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
