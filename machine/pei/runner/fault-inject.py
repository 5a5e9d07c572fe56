#!/usr/bin/python3
"""Faults injected while the machine sleeps: one QEMU run per case of
fault_cases.py (or one run of random byte flips), each a cycle scenario of
the test bed with its RAM in a file shared with the runner.

The saving boot writes the store and the records and enters S3; at QMP
SUSPEND the runner changes guest memory through the shared file, then sends
system_wakeup and follows the debug console to where the wake ends: the OS
waking vector and the OS side's verdict, Wakeup's assertion report, the
major error code of an unusable FACS, or the transfer to a vector the OS did
not write. A
silence of HALT_SECONDS with QEMU running is a halt, and the processor's EIP
(QMP "info registers") must then lie in Wakeup's DeadLoop. Anything else
(an exception, a triple fault, another exit, a halt elsewhere, a hang) is
named as such. Each case passes when the ending and the memory checks after
it are the ones the table gives.

--random SEED damages --flips bytes (XOR with a non-zero byte) across the
used part of the store and the saved copies; the ending then comes from
lockbox_store.py's model of Wakeup's restore, run on the damaged memory.
Exit 0: every case ended where it must; 1: one did not.
"""
import argparse
import json
import os
import random
import re
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import exit_status  # noqa: E402
import lockbox_store as store  # noqa: E402
from expect import map_symbols, pe_facts  # noqa: E402
from fault_cases import CASES, CLASSES  # noqa: E402
from guest_memory import GuestMemory, backend_arguments  # noqa: E402
from qemu_command import debug_devices  # noqa: E402
from socket_consoles import MachineError, SocketMachine  # noqa: E402

DEBUG = "dbg"
MARKER = "[pei] PEI test bed, scenario "
RAM_MIB = 128
FACS = 0x900200
FACS_FIELDS = {"Signature": (0, 4), "Firmware_Waking_Vector": (12, 4), "X_Firmware_Waking_Vector": (24, 8)}
SAVED_AREA = 0x910000        # where the test bed's lock box writer puts the copies
HALT_SECONDS = 1.0
WAKE_SECONDS = 20.0
SLEEP_SECONDS = 20.0
LOADED = re.compile(r"^\[pei\] Wakeup: image base 0x[0-9A-F]+, loaded at 0x([0-9A-F]+),")
ASSERT_LINE = re.compile(r"^ASSERT (\S+)\((\d+)\): (.*)$")
STATUS_LINE = re.compile(r"^ASSERT_EFI_ERROR \(Status = (.*)\)$")
ERROR_CODE = "[pei] ReportStatusCode 0x80000002 0x03031004 0"
TRANSFER = re.compile(r"^Transfer to (16|32)bit OS waking vector - ([0-9A-F]+)$")
EIP = re.compile(r"EIP=([0-9a-fA-F]{8})")


class CaseError(Exception):
    pass


def testbed_symbols(path):
    """Address and size of each function of the test bed's ld.lld map."""
    symbols = {}
    with open(path, encoding="latin-1") as handle:
        for line in handle:
            found = re.match(r"^\s*([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)\s+\d+\s+([A-Za-z_]\w*)\(", line)
            if found:
                symbols.setdefault(found.group(3), (int(found.group(1), 16), int(found.group(2), 16)))
    return symbols


class Layout:
    """The records as the saving boot left them, before any change: where each
    box's record, copy and home are."""

    def __init__(self, memory, symbols):
        self.records = store.used_records(memory.read)
        self.symbols = symbols
        by_tag = {record.tag: record for record in self.records}
        self.boxes = {name: by_tag[tag] for name, tag in store.TAGS.items() if tag in by_tag}
        self.boxes.update({f"slot{record.slot}": record for record in self.records})
        missing = [name for name in store.TAGS if name not in self.boxes]
        if missing:
            raise CaseError(f"the saving boot left no record for {', '.join(missing)}")

    def box(self, name):
        if name not in self.boxes:
            raise CaseError(f"no lock box {name} in the store")
        return self.boxes[name]

    def address(self, where):
        if isinstance(where, int):
            return where
        kind, name, offset = where
        if kind == "symbol":
            return self.symbol(name) + offset
        record = self.box(name)
        offset = record.length if offset == "length" else offset
        return (record.home if kind == "home" else record.saved_at) + offset

    def symbol(self, name):
        if name not in self.symbols:
            raise CaseError(f"no function {name} in the test bed's link map")
        return self.symbols[name][0]

    def place(self, where):
        """(guest address, width) of a place a change names."""
        kind = where[0]
        if kind == "store":
            return store.STORE_BASE, 4
        if kind == "record":
            return self.box(where[1]).field(where[2])
        if kind == "facs":
            offset, width = FACS_FIELDS[where[1]]
            return FACS + offset, width
        _, name, offset, width = where
        record = self.box(name)
        return (record.saved_at if kind == "copy" else record.home) + offset, width


def apply_change(memory, layout, where, value):
    address, width = layout.place(where)
    if isinstance(value, bytes):
        data = value
    else:
        old = int.from_bytes(memory.read(address, width), "little")
        if isinstance(value, tuple) and value[0] == "add":
            number = old + value[1]
        elif isinstance(value, tuple) and value[0] == "symbol":
            number = layout.symbol(value[1])
        else:
            number = value
        data = (number & ((1 << (8 * width)) - 1)).to_bytes(width, "little")
    memory.write(address, data)
    return f"0x{address:X}: {data.hex()}"


def random_flips(memory, layout, seed, flips):
    """XORs flips random bytes of the store's used slots and header and of the
    saved copies with non-zero bytes."""
    generator = random.Random(seed)
    last = layout.records[-1]
    places = list(range(store.STORE_BASE, last.address + store.RECORD_SIZE))
    copies_end = max(record.saved_at + record.length for record in layout.records)
    places += list(range(SAVED_AREA, copies_end))
    for _ in range(flips):
        address = generator.choice(places)
        memory.write(address, bytes([memory.read(address, 1)[0] ^ generator.randrange(1, 256)]))
    return f"{flips} byte flips with seed {seed} over 0x{store.STORE_BASE:X}-0x{last.address + store.RECORD_SIZE:X} " \
           f"and 0x{SAVED_AREA:X}-0x{copies_end:X}"


def covered(ranges, target, length):
    """TRUE when every byte of target..+length lies in one of the ranges."""
    return all(any(start <= address < start + size for start, size in ranges)
               for address in range(target, target + length))


def predicted_end(memory, pristine, scenario):
    """Where the model of Wakeup's resume says the damaged wake must end."""
    image = store.Image(memory.read(0, memory.size))
    clean = store.Image(pristine)
    clean_context, clean_executor = store.model_resume(clean)
    clean_entry, clean_top, clean_end = store.model_hand_over(clean, clean_context, clean_executor)
    try:
        context, executor = store.model_resume(image)
        entry, top, end = store.model_hand_over(image, context, executor)
    except store.ResumeEnd as stop:
        if image.unknown or any(not covered(clean.written, target, length) for target, length in image.written):
            return ("writes-elsewhere", None)
        wrap = stop.expression in (store.DEST_WRAP, store.SOURCE_WRAP)
        source = None if wrap else store.MODE_SWITCH if "NewStack" in stop.expression or "EntryPoint" in \
            stop.expression else store.OS_WAKE if stop.expression == "((BOOLEAN)(0==1))" else "wakeup/RestoreConfig.cpp"
        return ("assert", stop.status, source, stop.expression)
    if image.unknown or any(not covered(clean.written, target, length) for target, length in image.written):
        # A restore wrote where the undamaged one does not: Wakeup goes on,
        # and what it overwrote decides the rest.
        return ("writes-elsewhere", context)
    if (entry, top) != (clean_entry, clean_top):
        return ("hand-over", context, executor, entry)
    if end[0] == "error-halt" or end != clean_end:
        return end
    bits = 32 if scenario == "s3-cycle-32" else 16
    homes_same = all(image.read(target, length) == clean.read(target, length) for target, length in clean.written)
    return ("os", bits, "pass") if homes_same else ("os", bits, "fail", r"^\[os\] ")


class Wake:
    """One run: boots the scenario, damages memory at the sleep, follows the wake."""

    def __init__(self, args, folder, scenario):
        self.args, self.folder, self.scenario = args, folder, scenario
        self.machine = SocketMachine(folder, [DEBUG])
        self.ram = os.path.join("/dev/shm", f"pei-fault-{os.getpid()}-{os.path.basename(folder)}")
        self.lines = []           # debug console lines after the wake
        self.status = None        # QEMU's exit status, None while it runs
        self.eip = []

    def command(self):
        command = [self.args.qemu, "-kernel", self.args.kernel, "-append", f"scenario={self.scenario} cycles=1",
                   "-initrd", self.args.volume, "-display", "none", "-nodefaults", "-no-reboot"]
        command += backend_arguments(self.ram, RAM_MIB, self.args.machine)
        command += self.machine.chardev(DEBUG) + debug_devices(DEBUG)
        return command + self.machine.qmp_arguments()

    def until(self, test, seconds, what):
        deadline = time.monotonic() + seconds
        while True:
            item = self.machine.next(max(deadline - time.monotonic(), 0))
            if item is None:
                raise CaseError(f"{what}: not within {seconds:g} s")
            if item[0] == "exit":
                raise CaseError(f"{what}: QEMU ended with status {item[1]} first")
            if test(item):
                return item

    def sleep(self):
        started = [False]
        marker = MARKER + self.scenario

        def entering(item):
            if item[0] != "line":
                return False
            started[0] = started[0] or item[2] == marker
            if started[0] and re.match(r"^\[[a-z0-9-]+\] (FAIL|exception)", item[2]):
                raise CaseError(f"the saving boot failed: {item[2]}")
            return started[0] and item[2].startswith("[pei] cycle 1: entering S3")
        self.until(entering, SLEEP_SECONDS, f"the start marker \"{marker}\" and the saving boot's S3")
        self.until(lambda item: item[0] == "qmp" and item[1].get("event") == "SUSPEND", SLEEP_SECONDS,
                   "QMP SUSPEND")

    def follow(self):
        """Follows the wake until QEMU ends or the console falls silent."""
        self.machine.send("system_wakeup")
        deadline = time.monotonic() + WAKE_SECONDS
        while time.monotonic() < deadline:
            item = self.machine.next(HALT_SECONDS)
            if item is None:
                # Silent: halted in Wakeup's dead loop, or only slow (a busy
                # host), or stopped elsewhere, which the deadline then shows.
                eip = self.read_eip()
                if wakeup_function(self.args, self.lines, eip) == "DeadLoop":
                    self.eip = [eip, self.read_eip()]
                    return
                continue
            if item[0] == "exit":
                self.status = item[1]
                return
            if item[0] == "line":
                self.lines.append(item[2])
        self.eip = [self.read_eip(), self.read_eip()]

    def read_eip(self):
        self.machine.send("human-monitor-command", **{"command-line": "info registers"})
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            item = self.machine.next(1)
            if item and item[0] == "qmp" and isinstance(item[1].get("return"), str):
                found = EIP.search(item[1]["return"])
                return int(found.group(1), 16) if found else None
            if item and item[0] == "exit":
                self.status = item[1]
                return None
        return None


def wakeup_function(args, lines, eip):
    """Name of Wakeup's function that holds eip, or None outside Wakeup."""
    loaded = [int(found.group(1), 16) for found in map(LOADED.match, lines) if found]
    if eip is None or not loaded:
        return None
    base = loaded[-1]
    offset = eip - base
    if not 0 <= offset < pe_facts(os.path.join(args.images, "Wakeup.efi"))["SizeOfImage"]:
        return None
    symbols = sorted((rva, name) for name, rva in map_symbols(os.path.join(args.images, "Wakeup.map")).items())
    inside = [name for rva, name in symbols if rva <= offset]
    return inside[-1] if inside else "?"


def observed_end(args, wake):
    """What the console, the exit status and EIP say about where the wake ended."""
    lines = wake.lines
    where = "halted" if wake.status is None and wake.eip else \
        (f"QEMU exit status {wake.status}" if wake.status is not None else "still running")
    spin = [wakeup_function(args, lines, eip) for eip in wake.eip]
    halt = f"halt in Wakeup's {spin[0]}" if spin and spin[0] and len(set(spin)) == 1 else \
        ("halt outside Wakeup, EIP " + ", ".join(f"0x{eip:X}" if eip is not None else "?" for eip in wake.eip)
         if wake.eip else "")
    exception = next((line for line in lines if line.startswith("[pei] exception")), None)
    if exception:
        return ("exception", exception), where
    os_line = next((line for line in lines if re.match(r"^\[os(16|32)\] ", line)), None)
    transfer = next((found for found in map(TRANSFER.match, lines) if found), None)
    if transfer and not os_line:
        bits, vector = int(transfer.group(1)), int(transfer.group(2), 16)
        handed = f"[executor] real-mode transfer asked for vector 0x{vector:X}, 0" in lines and \
            wake.status == exit_status.FAIL
        return ("transfer", bits, vector, handed), where
    if os_line:
        bits = 16 if os_line.startswith("[os16]") else 32
        if "[pei] result: pass" in lines and wake.status == exit_status.PASS:
            return ("os", bits, "pass"), where
        if wake.status != exit_status.FAIL or not any(line.startswith("[pei] result: fail") for line in lines):
            return ("os", bits, "no verdict", wake.status), where
        return ("os", bits, "fail", [line for line in lines if line.startswith("[os]") or "FAIL" in line]), where
    report = next((index for index, line in enumerate(lines) if ASSERT_LINE.match(line)), None)
    if report is not None:
        found = ASSERT_LINE.match(lines[report])
        status = STATUS_LINE.match(lines[report - 2] if report >= 2 and lines[report - 1] == "" else
                                   lines[report - 1] if report >= 1 else "")
        return ("assert", status.group(1) if status else None, found.group(1), found.group(3), halt), where
    if ERROR_CODE in lines:
        return ("error-halt", halt, "Signal EndOfS3Resume" in lines), where
    return ("other", halt), where


def verdict(expected, observed, lines):
    """None when the observed ending is the expected one, else why not."""
    kind = expected[0]
    if observed[0] != kind and kind not in ("hand-over", "writes-elsewhere"):
        return "ended elsewhere"
    if kind == "os":
        if observed[1] != expected[1]:
            return f"the {observed[1]}-bit vector ran, not the {expected[1]}-bit one"
        if observed[2] == "no verdict":
            return f"no verdict of the test bed after the OS vector, QEMU exit status {observed[3]}"
        if observed[2] != expected[2]:
            return f"the OS side's checks {'passed' if observed[2] == 'pass' else 'failed'}"
        if expected[2] == "fail" and not any(re.search(expected[3], line) for line in observed[3]):
            return f"no OS line /{expected[3]}/"
        return None
    if kind == "assert":
        _, status, source, expression = expected
        if observed[1] != status:
            return f"status {observed[1]}, expected {status}"
        if source is not None and observed[2] != source:
            return f"report from {observed[2]}, expected {source}"
        if observed[3] != expression:
            return f"assertion \"{observed[3]}\", expected \"{expression}\""
        if observed[4] != "halt in Wakeup's DeadLoop":
            return f"after the report: {observed[4] or 'no halt'}"
        return None
    if kind == "error-halt":
        if observed[2]:
            return "\"Signal EndOfS3Resume\" came after the error code"
        if observed[1] != "halt in Wakeup's DeadLoop":
            return f"after the error code: {observed[1] or 'no halt'}"
        if not any(line.startswith("[pei] InstallPpi 88C9D306-0900-4EB5-8260-3E2DBEDA1F89") for line in lines):
            return "the post-script PPI was not installed before the halt"
        return None
    if kind == "transfer":
        if observed[1:3] != expected[1:3]:
            return f"the {observed[1]}-bit vector 0x{observed[2]:X}"
        if expected[1] == 16 and not observed[3]:
            return "the executor's real-mode transfer was not asked for it (and stopped, status 35)"
        return None
    if kind == "writes-elsewhere":
        # Wakeup wrote where the damaged records say, or read what the RAM
        # file does not show: what it hit decides the rest; it must have
        # started the resume and, where it got that far, dumped this context.
        if "Enter S3 PEIM" not in lines:
            return "Wakeup's resume never started"
        line = f"AcpiS3Context = {expected[1]:X}" if expected[1] is not None else None
        return None if line is None or line in lines else f"no dump line \"{line}\""
    if kind == "hand-over":
        _, context, executor, entry = expected
        # The damage chose the records Wakeup goes on with: its dump must show
        # them; what runs after the hand-over is not Wakeup's.
        dump = [f"AcpiS3Context = {context:X}",
                f"EfiBootScriptExecutorVariable->BootScriptExecutorEntrypoint = {entry:X}"]
        missing = [line for line in dump if line not in lines]
        return f"no dump line \"{missing[0]}\"" if missing else None
    return "unknown ending in the table"


def memory_failures(memory, layout, checks):
    failures = []
    for check in checks:
        if check[0] == "holds":
            _, where, data = check
            got = memory.read(layout.address(where), len(data))
            if got != data:
                failures.append(f"0x{layout.address(where):X} holds {got.hex()}, expected {data.hex()}")
            continue
        kind, first, second, length = check
        a, b = memory.read(layout.address(first), length), memory.read(layout.address(second), length)
        if (a == b) != (kind == "same"):
            failures.append(f"0x{layout.address(first):X} holds {a.hex()}, 0x{layout.address(second):X} {b.hex()}: "
                            f"expected them {'equal' if kind == 'same' else 'different'}")
    return failures


def describe(end):
    kind = end[0]
    if kind == "os":
        return f"the {end[1]}-bit OS waking vector, OS checks {end[2]}"
    if kind == "assert":
        text = f"assertion \"{end[3]}\"" + (f" after ASSERT_EFI_ERROR (Status = {end[1]})" if end[1] else "")
        return text + (f" in {end[2]}" if end[2] else "") + (f", {end[4]}" if len(end) > 4 else ", halt in Wakeup's DeadLoop")
    if kind == "error-halt":
        return "FACS unusable: error code 0x80000002 0x03031004, " + (end[1] if len(end) > 1 else "halt in Wakeup's DeadLoop")
    if kind == "transfer":
        return f"Wakeup's transfer to the {end[1]}-bit vector 0x{end[2]:X}" + \
            (" through the executor's real-mode transfer" if len(end) < 4 or end[3] else "")
    if kind == "writes-elsewhere":
        return "the restore writing where the undamaged records do not (or reading what the RAM file does not show), " \
            "its end decided by what it hit"
    if kind == "hand-over":
        return f"hand-over as the damaged records say (AcpiS3Context 0x{end[1]:X}, executor record 0x{end[2]:X}, " \
            f"entry 0x{end[3]:X})"
    return " ".join(str(part) for part in end[1:])


def run_case(args, case):
    with tempfile.TemporaryDirectory(prefix="pei-fault-") as folder:
        wake = Wake(args, folder, case["scenario"])
        memory = None
        try:
            wake.machine.start(wake.command())
            wake.sleep()
            memory = GuestMemory(wake.ram)
            layout = Layout(memory, testbed_symbols(os.path.join(os.path.dirname(args.kernel), "PeiTestBed.map")))
            pristine = memory.read(0, memory.size) if case.get("random") else None
            if case.get("random"):
                changed = [random_flips(memory, layout, case["seed"], case["flips"])]
                case["end"] = predicted_end(memory, pristine, case["scenario"])
            else:
                changed = [apply_change(memory, layout, where, value) for where, value in case["change"]]
            wake.follow()
            observed, where = observed_end(args, wake)
            why = verdict(case["end"], observed, wake.lines)
            if why is None:
                failures = memory_failures(memory, layout, case.get("after", []))
                why = "; ".join(failures) if failures else None
        except (CaseError, MachineError) as error:
            observed, where, why, changed = ("none",), "", str(error), []
        finally:
            wake.machine.stop()
            if memory:
                memory.close()
            if os.path.exists(wake.ram):
                os.unlink(wake.ram)
    name = f"{case['class']}/{case['name']}"
    print(f"{name}: changed {', '.join(changed) if changed else 'nothing'}")
    print(f"{name}: ended at {describe(observed) if observed[0] != 'none' else 'no ending'} ({where})")
    case["ended"] = describe(observed) if observed[0] != "none" else "no ending"
    if why is None:
        print(f"{name}: ok, where the design says: {describe(case['end'])}")
        return True
    print(f"{name}: FAILED, expected {describe(case['end'])}: {why}")
    for line in wake.lines[-12:]:
        print(f"  debug | {line}")
    return False


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--qemu", default="qemu-system-i386")
    parser.add_argument("--machine", default="pc")
    parser.add_argument("--kernel", required=True, help="PeiTestBed.elf (its PeiTestBed.map beside it)")
    parser.add_argument("--images", required=True, help="folder with Pei.fv, Wakeup.efi and Wakeup.map")
    parser.add_argument("--volume", help="the firmware volume to boot (default: Pei.fv in --images)")
    parser.add_argument("--class", dest="klass", choices=CLASSES, action="append",
                        help="run the cases of this class (default: all)")
    parser.add_argument("--case", action="append", help="run only the case of this name")
    parser.add_argument("--random", type=int, metavar="SEED", help="one run of random byte flips instead")
    parser.add_argument("--flips", type=int, default=300)
    parser.add_argument("--summary", help="write each case's ending to this JSON file")
    args = parser.parse_args()
    args.volume = args.volume or os.path.join(args.images, "Pei.fv")
    for path in (args.kernel, args.volume, os.path.join(args.images, "Wakeup.map")):
        if not os.path.isfile(path):
            print(f"missing {path}: build the firmware preset first")
            return 1
    if args.random is not None:
        cases = [{"name": f"random-flips-seed-{args.random}", "class": "random", "scenario": "s3-cycle-32",
                  "random": True, "seed": args.random, "flips": args.flips}]
    else:
        cases = [case for case in CASES if (not args.klass or case["class"] in args.klass) and
                 (not args.case or case["name"] in args.case)]
        if not cases:
            print("no case selected")
            return 1
    cases = [dict(case) for case in cases]
    results = [run_case(args, case) for case in cases]
    if args.summary:
        with open(args.summary, "w", encoding="utf-8") as handle:
            json.dump([{"name": case["name"], "class": case["class"], "ok": ok, "ended": case.get("ended", "")}
                       for case, ok in zip(cases, results)], handle)
    print(f"fault injection on {args.machine}: {sum(results)} of {len(results)} cases ended where they must")
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
