#!/usr/bin/python3
"""The checks both machine runners share fail where they must: bound values in
the expected lines, and the SMM entries counted in QEMU's interrupt log."""
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import exit_status  # noqa: E402
import expect as runner  # noqa: E402
import qemu_log  # noqa: E402
from console_file import ConsoleFile  # noqa: E402

WAKEUP_AT = 0x1200000
WAKEUP_SIZE = 0x3A60


class BoundValues(unittest.TestCase):
    def test_lines(self):
        # (expected lines, console lines, None when they match or a piece of the reason)
        cases = [
            (["V 0x{hex=Vector}", "Waking Vector = {hex:Vector}"], ["V 0x7045", "Waking Vector = 7045"], None),
            (["V 0x{hex=Vector}", "Waking Vector = {hex:Vector}"], ["V 0x7045", "Waking Vector = 7046"],
             "{hex:Vector} is 0x7045, the console shows 7046"),
            (["V 0x{hex=Vector}", "Waking Vector = {hex:Vector}"], ["V 0x7045", "Waking Vector = 0"], "shows 0"),
            (["top 0x{hex=Top}", "at 0x{hex:Top-0xC}"], ["top 0x1000", "at 0xFF4"], None),
            (["top 0x{hex=Top}", "at 0x{hex:Top-0xC}"], ["top 0x1000", "at 0xFF0"], "is 0xFF4"),
            (["{dec:Processors-1} others"], ["1 others"], None),
            (["{dec:Processors-1} others"], ["2 others"], "is 1, the console shows 2"),
            (["base 0x{hex:Wakeup.ImageBase}"], ["base 0x400000"], None),
            (["base 0x{hex:Wakeup.ImageBase}"], ["base 0x400001"], "is 0x400000"),
            (["a {hex} b"], ["a 12 b"], None),
            (["a {hex} b"], ["a 12 c"], "differs"),
            # Whole lines: text after or before the expected line is a difference.
            (["one"], ["one two"], "differs"),
            (["one"], ["x one"], "differs"),
            (["a {hex}"], ["a 12 "], "differs"),
            (["one", "two"], ["one"], "ends here"),
            (["one"], ["one", "two"], "goes on"),
        ]
        for expected, console, reason in cases:
            with self.subTest(expected=expected, console=console):
                result = runner.mismatches(console, expected, {"Processors": 2, "Wakeup.ImageBase": 0x400000})
                if reason is None:
                    self.assertIsNone(result)
                else:
                    self.assertIsNotNone(result)
                    self.assertIn(reason, result[1])

    def test_expected_files_that_cannot_be_read(self):
        cases = [
            (["x {hex:Nobody}"], ["x 1"], "Nobody is not bound"),
            (["x {hex=Top}", "y {hex=Top}"], ["x 1", "y 1"], "Top is bound already"),
            (["x {hex=Processors}"], ["x 1"], "Processors is bound already"),
            (["x {word}"], ["x 1"], "unknown placeholder"),
            (["x {line:machine/pei/runner/test_runner_checks.py:no such text anywhere" + "!}"], ["x 1"],
             "0 lines"),
            (["x {line:machine/pei/runner/no-such-file.py:text}"], ["x 1"], "no file"),
        ]
        for expected, console, reason in cases:
            with self.subTest(expected=expected):
                with self.assertRaises(runner.ExpectError) as raised:
                    runner.mismatches(console, expected, {"Processors": 1})
                self.assertIn(reason, str(raised.exception))

    def test_mismatch_report_marks_only_the_lines_that_differ(self):
        expected = ["start", "vector 0x{hex=Vector}", "a", "b", "at {hex:Vector+0x10}", "c", "top {hex:Top}", "end"]
        console = ["start", "vector 0x7000", "a", "b", "at 7010", "c", "top 1000", "end"]
        known = {"Top": 0x1000}
        cases = [
            # (console, the marked lines the report must hold, exactly)
            (console, []),
            (console[:4] + ["at 7011"] + console[5:],
             ["-       at 7010    <- {hex:Vector+0x10} is 0x7010, the console shows 7011", "+    5  at 7011"]),
            (console[:3] + ["extra"] + console[3:], ["+    4  extra"]),
            (console[:3] + console[4:], ["-       b    <- not on the console"]),
            (console[:6] + ["top 1001", "end"],
             ["-       top 1000    <- {hex:Top} is 0x1000, the console shows 1001", "+    7  top 1001"]),
            (console[:7], ["-       end    <- the transcript ends before it"]),
            (console + ["more"], ["+    9  more"]),
            # The binding's own line differs: the later line that uses the name says so.
            (["start", "vector 0y7000"] + console[2:],
             ["-       vector 0x{hex=Vector}    <- the line differs", "+    2  vector 0y7000",
              "-       at {hex:Vector+0x10}    <- {...:Vector+0x10}: Vector is not bound", "+    5  at 7010"]),
        ]
        for lines, marked in cases:
            with self.subTest(lines=lines):
                report = runner.mismatch_report(lines, expected, known)
                self.assertEqual([line for line in report if line[:1] in "+-"], marked, "\n".join(report))
        report = runner.mismatch_report(console[:4] + ["at 7011"] + console[5:], expected, known)
        self.assertIn("  Vector = 0x7000 was bound by expected line 2 from console line 2", report)
        # With the file's line numbers (comment lines skipped) the binding's line is file:line.
        report = runner.mismatch_report(console[:4] + ["at 7011"] + console[5:], expected, known,
                                        where=("s3.txt", [3, 4, 5, 6, 7, 8, 9, 10]))
        self.assertIn("  Vector = 0x7000 was bound by s3.txt:4 from console line 2", report)
        report = runner.mismatch_report(console[:6] + ["top 1001", "end"], expected, known)
        self.assertIn("  Top = 0x1000 is known before the run", report)
        # A line that binds a name and fails a check shows the name's value from the console.
        self.assertIn("-       pair 5 1000    <- {hex:Top} is 0x1000, the console shows 1001",
                      runner.mismatch_report(["pair 5 1001"], ["pair {hex=Low} {hex:Top}"], known))
        # Open end: the console lines after the last expected one belong to another part of the run.
        self.assertEqual(runner.mismatch_report(console + ["next cycle"], expected, known, open_end=True), [])
        self.assertIn("+   10  extra", runner.mismatch_report(console[:1] + ["extra"] + console[1:] + ["next"],
                                                              expected, known, open_end=True, first_line=9))

    def test_source_line_is_the_one_line_holding_the_text(self):
        with open(os.path.join(HERE, "qemu_log.py"), encoding="utf-8") as handle:
            number = next(index for index, line in enumerate(handle, 1) if line.startswith("BIOS_SMM_ENTRIES"))
        self.assertIsNone(runner.mismatches([f"at {number}"], ["at {line:machine/pei/runner/qemu_log.py:BIOS_SMM_ENTRIES = }"], {}))
        self.assertIsNotNone(runner.mismatches([f"at {number + 1}"], ["at {line:machine/pei/runner/qemu_log.py:BIOS_SMM_ENTRIES = }"], {}))


def interrupt_log(*events):
    """A log in QEMU's form: ("enter", ip), ("enter", None) without a dump, ("rsm",)."""
    lines = ["Servicing hardware INT=0x08"]
    for event in events:
        if event[0] == "enter":
            lines.append("SMM: enter")
            if event[1] is not None:
                lines += ["EAX=00004200 EBX=fee00300 ECX=fee00300 EDX=00000000",
                          "ESI=00004200 EDI=00000000 EBP=00000000 ESP=00115eec",
                          f"EIP={event[1]:08x} EFL=00000046 [---Z-P-] CPL=0 II=0 A20=1 SMM=0 HLT=0",
                          "CR0=00000011 CR2=00000000 CR3=00000000 CR4=00000000"]
        else:
            lines += ["SMM: after RSM", "EIP=000eaced EFL=00000002 [-------] CPL=0 II=0 A20=1 SMM=0 HLT=0"]
    return "\n".join(lines) + "\n"


BIOS = ("enter", 0xEACED)
SELF = ("enter", WAKEUP_AT + 0x13D0)
OTHER = ("enter", 0xFD09A)
RSM = ("rsm",)


class SmmEntries(unittest.TestCase):
    def test_parse(self):
        record = qemu_log.parse_smm(interrupt_log(BIOS, RSM, OTHER, SELF, RSM, RSM, ("enter", None)))
        self.assertEqual([entry.ip for entry in record.entries], [0xEACED, 0xFD09A, WAKEUP_AT + 0x13D0, None])
        self.assertEqual(record.returns, 3)
        self.assertEqual(len(record.entries_in(WAKEUP_AT, WAKEUP_SIZE)), 1)
        self.assertEqual(len(record.entries_outside(WAKEUP_AT, WAKEUP_SIZE)), 3)
        # Both ends of the image.
        edges = qemu_log.parse_smm(interrupt_log(("enter", WAKEUP_AT - 1), ("enter", WAKEUP_AT),
                                                 ("enter", WAKEUP_AT + WAKEUP_SIZE - 1), ("enter", WAKEUP_AT + WAKEUP_SIZE)))
        self.assertEqual([entry.ip - WAKEUP_AT for entry in edges.entries_in(WAKEUP_AT, WAKEUP_SIZE)], [0, WAKEUP_SIZE - 1])

    def failures(self, machine, smis, processors, *events, lines=None, **options):
        """smm_failures on the events' log, as one text, the transcript only
        Wakeup's load line unless lines are given; options go to smm_failures."""
        lines = [f"[pei] Wakeup: image base 0x400000, loaded at 0x{WAKEUP_AT:X}, 185 fix-ups"] if lines is None else lines
        saved = runner.pe_facts
        runner.pe_facts = lambda path: {"SizeOfImage": WAKEUP_SIZE}
        try:
            return "\n".join(runner.smm_failures(machine, "unused", lines, qemu_log.parse_smm(interrupt_log(*events)),
                                                  processors, smis, **options))
        finally:
            runner.pe_facts = saved

    def assert_failure(self, found, failure):
        """None: nothing found wrong; otherwise the failure is among what was found."""
        if failure is None:
            self.assertEqual(found, "")
        else:
            self.assertIn(failure, found)

    def test_counts(self):
        # (machine, --smis, processors, events, None when right or a piece of the failure)
        cases = [
            ("pc", False, 1, [BIOS, RSM], None),
            ("pc", False, 1, [BIOS, RSM, SELF, RSM], "in Wakeup's code (0x1200000, 0x3A60 bytes): 1, expected 0"),
            ("pc", False, 1, [], "outside Wakeup's code: 0, expected 1"),
            ("isapc", False, 1, [], None),
            ("pc", True, 1, [BIOS, RSM, SELF, RSM], None),
            ("pc", True, 1, [BIOS, RSM], "in Wakeup's code (0x1200000, 0x3A60 bytes): 0, expected 1"),
            ("pc", True, 1, [BIOS, RSM, SELF, RSM, SELF, RSM], ": 2, expected 1"),
            ("pc", True, 1, [BIOS, RSM, SELF], "never returned with RSM: 1"),
            ("q35", True, 2, [BIOS, RSM, OTHER, RSM, SELF, RSM], None),
            ("q35", True, 2, [BIOS, RSM, SELF, RSM], "outside Wakeup's code: 1, expected 2"),
            # The SMI to itself sent to the other processor: three outside, none inside.
            ("q35", True, 2, [BIOS, RSM, OTHER, RSM, OTHER, RSM], "in Wakeup's code (0x1200000, 0x3A60 bytes): 0"),
            ("q35", True, 3, [BIOS, RSM, OTHER, RSM, SELF, RSM], "outside Wakeup's code: 2, expected 3"),
            ("microvm", False, 1, [], "no count of the BIOS's own SMM entries on microvm"),
        ]
        for machine, smis, processors, events, failure in cases:
            with self.subTest(machine=machine, smis=smis, processors=processors, events=events):
                found = self.failures(machine, smis, processors, *events)
                self.assert_failure(found, failure)

    def test_counts_after_a_wake(self):
        # The BIOS's resume path: one SMI on pc (SMBASE moved again), none on q35.
        cases = [
            ("pc", True, 1, [BIOS, RSM, SELF, RSM], None),
            ("pc", True, 1, [SELF, RSM], "outside Wakeup's code: 0, expected 1 (the BIOS's 1 on its resume path"),
            ("q35", True, 1, [SELF, RSM], None),
            ("q35", True, 1, [BIOS, RSM, SELF, RSM], "outside Wakeup's code: 1, expected 0"),
            ("q35", True, 2, [OTHER, RSM, SELF, RSM], None),
            ("q35", True, 2, [SELF, RSM], "expected 1 (the BIOS's 0 on its resume path, one on each of the 1 other"),
            ("q35", False, 1, [], None),
            ("isapc", False, 1, [], "no count of the BIOS's own SMM entries on isapc"),
        ]
        for machine, smis, processors, events, failure in cases:
            with self.subTest(machine=machine, smis=smis, processors=processors, events=events):
                found = self.failures(machine, smis, processors, *events, after_wake=True)
                self.assert_failure(found, failure)

    def test_counts_of_a_whole_run_with_wakes(self):
        # The Linux runs: no SMM platform, the BIOS's entries at boot and on each resume path alone.
        cases = [
            ("pc", [BIOS, RSM] * 4, None),
            ("pc", [BIOS, RSM] * 3, "expected 4 (the BIOS's 4: 1 at its boot, 1 on each of 3 resume paths)"),
            ("pc", [BIOS, RSM] * 4 + [SELF, RSM], "in Wakeup's code (0x1200000, 0x3A60 bytes) in the whole run: 1, expected 0"),
            ("q35", [BIOS, RSM], None),
            ("q35", [BIOS, RSM] * 2, "expected 1 (the BIOS's 1: 1 at its boot, 0 on each of 3 resume paths)"),
            ("isapc", [], "no count of the BIOS's own SMM entries on isapc"),
        ]
        for machine, events, failure in cases:
            with self.subTest(machine=machine, events=events):
                found = self.failures(machine, False, 1, *events, wakes=3, where=" in the whole run")
                self.assert_failure(found, failure)

    def test_the_test_beds_own_smis(self):
        # One per [smi] line, a SMBASE move one per processor, one per OS-side lock check.
        lines = ["[smi] SMBASE of processors 0 to 1 moved into SMRAM: processor 0 at 0xB0000, each next one 0x400 below",
                 "[smi] Communicate 8F9D4825-797D-48FC-8471-845025792EF6, MessageLength 0, size 20, SMRAM register 0x1A -> Success",
                 "[smm] Open(0): SMRAM register 0x0A -> 0x4A, Success",
                 "[os] cycle 2: SMRAM register 0x1A, D_OPEN written: 0x1A (refused); marker hidden outside SMM; SMM answers: locked, not broken",
                 "[os] cycle 2 of 3: 32-bit waking vector, OS memory and lock boxes byte-exact"]
        self.assertEqual(runner.testbed_smis(lines), 4)
        self.assertEqual(runner.testbed_smis(lines[2:3] + lines[4:]), 0)
        # With a VGA device the BIOS enters SMM three times at boot; the test bed's
        # SMIs count outside Wakeup's code.
        loaded = f"[pei] Wakeup: image base 0x400000, loaded at 0x{WAKEUP_AT:X}, 185 fix-ups"
        cases = [
            ([BIOS, RSM] * 3 + [OTHER, RSM], [loaded, lines[1]], True, None),
            ([BIOS, RSM] * 3, [loaded, lines[1]], True, "outside Wakeup's code: 3, expected 4 (the BIOS's 3, 1 raised by the test bed)"),
            ([BIOS, RSM] * 3, [loaded], False, "outside Wakeup's code: 3, expected 1"),
        ]
        for events, transcript, vga, failure in cases:
            with self.subTest(events=events, transcript=transcript, vga=vga):
                found = self.failures("pc", False, 1, *events, lines=transcript, vga=vga)
                self.assert_failure(found, failure)

    def test_log_cut_at_each_suspend(self):
        text = interrupt_log(BIOS, RSM) + interrupt_log(BIOS, RSM, SELF, RSM) + interrupt_log(SELF)
        first, second = len(interrupt_log(BIOS, RSM)), len(interrupt_log(BIOS, RSM, SELF, RSM))
        with open(os.path.join(self.folder(), "int.log"), "w", encoding="latin-1") as handle:
            handle.write(text)
        pieces = qemu_log.read_smm(handle.name, [first, first + second])
        self.assertEqual([[entry.ip for entry in piece.entries] for piece in pieces],
                         [[0xEACED], [0xEACED, WAKEUP_AT + 0x13D0], [WAKEUP_AT + 0x13D0]])
        self.assertEqual([piece.returns for piece in pieces], [1, 2, 0])
        self.assertIsNone(qemu_log.read_smm(os.path.join(self.folder(), "none.log"), [first]))

    def folder(self):
        if not hasattr(self, "_folder"):
            self._folder = tempfile.TemporaryDirectory()
            self.addCleanup(self._folder.cleanup)
        return self._folder.name

    def test_processor_count(self):
        for qemu_args, count in (([], 1), (["-smp", "2"], 2), (["-smp", "cpus=4,sockets=2"], 4), (["-m", "128"], 1)):
            with self.subTest(qemu_args=qemu_args):
                self.assertEqual(runner.processor_count(qemu_args), count)


class ExitStatusTable(unittest.TestCase):
    def test_the_test_beds_header(self):
        self.assertEqual((exit_status.PASS, exit_status.FAIL, exit_status.EXCEPTION, exit_status.WAKE32,
                          exit_status.WAKE16), (33, 35, 37, 101, 45))
        self.assertEqual(exit_status.status("wake16"), 45)
        self.assertEqual(exit_status.status("101"), 101)
        for text in ("34", "0x10", "TEXT", ""):
            with self.subTest(text=text), self.assertRaises(ValueError):
                exit_status.status(text)
        self.assertIn("not one of the test bed's", exit_status.describe(3))

    def test_headers_that_cannot_be_read(self):
        good = "#define TESTBED_EXIT_PASS 0x10  // 33: held\n"
        cases = [
            ("#define TESTBED_EXIT_PASS 0x10  // 32: held\n", "ends QEMU with 33, the comment says 32"),
            ("#define TESTBED_EXIT_PASS 0x10\n", "not \"#define"),
            (good + "#define TESTBED_EXIT_OTHER 0x10  // 33: again\n", "repeats a name or a status"),
            (good + good, "repeats"),
            ("#define TESTBED_EXIT_TEXT(Name) #Name\n", "no TESTBED_EXIT_ entries"),
        ]
        self.assertEqual(exit_status.parse(good), {"PASS": (33, "held")})
        for text, reason in cases:
            with self.subTest(text=text):
                with self.assertRaises(exit_status.TableError) as raised:
                    exit_status.parse(text, "h")
                self.assertIn(reason, str(raised.exception))


class FollowedConsole(unittest.TestCase):
    def test_complete_lines_after_the_whole_marker_line(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "console.log")
            console = ConsoleFile(path, "[pei] start")
            self.assertEqual(console.poll(), [])          # no file yet
            with open(path, "wb") as handle:
                handle.write(b"BIOS\r\nx[pei] start\r\n[pei] start\r\none\r\ntw")
                handle.flush()
                self.assertEqual(console.poll(), ["BIOS", "x[pei] start", "[pei] start", "one"])
                self.assertEqual((console.before, console.lines, console.started),
                                 (["BIOS", "x[pei] start"], ["one"], True))
                handle.write(b"o\r\nthr\xe9")
                handle.flush()
                self.assertEqual(console.poll(), ["two"])
                self.assertEqual(console.finish(), ["thr\xe9"])
            self.assertEqual(console.lines, ["one", "two", "thr\xe9"])
            self.assertEqual(console.finish(), [])


if __name__ == "__main__":
    unittest.main()
