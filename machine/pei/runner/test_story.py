#!/usr/bin/python3
"""make run's short forms and its table: a dispatch folds into one line that
still names every PEIM and what it returned, GUIDs get the project's names,
the later cycles show only what cycle 1 did not, and a result line is read
back exactly as a runner printed it."""
import importlib.util
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import guid_names  # noqa: E402
import results  # noqa: E402
import story  # noqa: E402

SOURCE = importlib.util.spec_from_file_location("run_cycles", os.path.join(HERE, "run-cycles.py"))
run_cycles = importlib.util.module_from_spec(SOURCE)
SOURCE.loader.exec_module(run_cycles)

NAMES = {"0065D394-9951-4144-82A3-0AFC8579C251": "EFI_PEI_RSC_HANDLER_PPI"}
BOOT = [
    "[pei] ReportStatusCode 0x00000001 0x03020000 0",
    "[pei] InstallPpi 229832D3-7A30-4B36-B827-F40CB7D45436",
    "[pei] firmware volume: 24576 bytes, 3 PEIMs",
    "[pei] file A1432677-DC4C-434C-A413-9CF267235E6E at 0x68: PEIM Switchboard, PE32 6144 bytes, PEI_DEPEX 2 bytes",
    "[pei] dispatch round 1",
    "[pei] Switchboard: image base 0xC000A0, loaded at 0x1000000, 54 fix-ups",
    "[pei] starting Switchboard",
    "[pei] InstallPpi 0065D394-9951-4144-82A3-0AFC8579C251",
    "[pei] Switchboard returned Success",
    "[pei] host bridge device ID 0x1237",
    "[pei] starting Wakeup",
    "[pei] Wakeup returned Success",
    "[pei] dispatch round 2",
    "[pei] dispatch round 2 started nothing: 2 of 2 PEIMs ran",
    "[pei] ReportStatusCode 0x00000001 0x03020003 0",
    "[pei] InstallPpi 0065D394-9951-4144-82A3-0AFC8579C251",
    "Signal 0065D394-9951-4144-82A3-0AFC8579C251 to SMM - Enter",
    "[pei] journal  1: type 0x00000001 value 0x03020003 instance 0",
]


class ShortForms(unittest.TestCase):
    def test_a_boot(self):
        self.assertEqual(story.summary(BOOT, NAMES), [
            "[pei] firmware volume: 24576 bytes, 3 PEIMs",
            "[pei] host bridge device ID 0x1237",
            "[pei] dispatch: Switchboard, Wakeup returned Success; 2 of 2 PEIMs ran; "
            "PPIs installed: EFI_PEI_RSC_HANDLER_PPI",
            "[pei] InstallPpi 0065D394-9951-4144-82A3-0AFC8579C251 (EFI_PEI_RSC_HANDLER_PPI)",
            "Signal 0065D394-9951-4144-82A3-0AFC8579C251 (EFI_PEI_RSC_HANDLER_PPI) to SMM - Enter",
            "[pei] journal  1: type 0x00000001 value 0x03020003 instance 0",
        ])

    def test_a_dispatch_that_does_not_end_well_says_so(self):
        lines = BOOT[4:9] + ["[pei] Wakeup returned Not Found", "[pei] Logbook never ran: it waits for X"]
        self.assertEqual(story.summary(lines, NAMES), [
            "[pei] Logbook never ran: it waits for X",
            "[pei] dispatch: Switchboard returned Success, Wakeup returned Not Found; the transcript ends "
            "inside it; PPIs installed: EFI_PEI_RSC_HANDLER_PPI"])

    def test_later_cycles_show_what_cycle_one_did_not(self):
        def cycle(number, vector):
            return [f"[pei] cycle {number} of 2: saving boot", f"[pei] PM timer at 0xB008: 0x{number}1, then 0x{number}2",
                    f"[pei] cycle {number}: entering S3 through PM1a_CNT at 0xB004", "[bios] In resume (status=254)",
                    "[bios] table(50434146)=0x07fe18fd (via rsdt)", f"Transfer to 32bit OS waking vector - {vector}",
                    f"[os] cycle {number} of 2: 32-bit waking vector, OS memory and lock boxes byte-exact"]
        told = run_cycles.cycle_story(cycle(1, "103BBC") + cycle(2, "103BBC") + ["[pei] odd line", "[pei] result: pass"])
        # The BIOS's lines off its resume path stay in the whole console.
        self.assertEqual(told[:6], [line for line in cycle(1, "103BBC") if not line.startswith("[bios] table")])
        self.assertEqual(told[6:], [
            "[pei] cycle 2 of 2: saving boot", "[pei] cycle 2: entering S3 through PM1a_CNT at 0xB004",
            "[bios] In resume (status=254)", "Transfer to 32bit OS waking vector - 103BBC",
            "[os] cycle 2 of 2: 32-bit waking vector, OS memory and lock boxes byte-exact",
            "[pei] odd line", "[pei] result: pass", "(cycle 2: 1 more lines, as in cycle 1 but for their numbers)"])


class GuidNames(unittest.TestCase):
    def test_definitions_in_c(self):
        text = ("#define EFI_PEI_RSC_HANDLER_PPI_GUID \\\n  { 0x0065D394, 0x9951, 0x4144, { 0x82, 0xA3, 0x0A, 0xFC, "
                "0x85, 0x79, 0xC2, 0x51 } }\nconstinit EFI_GUID gEndOfS3ResumeGuid = {\n    0x96F5296D, 0x05F7, 0x4F3C, "
                "{0x84, 0x67, 0xE4, 0x56, 0x89, 0x0E, 0x0C, 0xB5}};\n")
        self.assertEqual(guid_names.parse_c(text), {"0065D394-9951-4144-82A3-0AFC8579C251": "EFI_PEI_RSC_HANDLER_PPI",
                                                    "96F5296D-05F7-4F3C-8467-E456890E0CB5": "EndOfS3Resume"})

    def test_the_projects_names(self):
        names = guid_names.known()
        self.assertEqual(names["229832D3-7A30-4B36-B827-F40CB7D45436"], "EFI_PEI_PROGRESS_CODE_PPI")
        self.assertEqual(names["24C3BFE5-DA84-4171-9ED3-2EE56B088DC4"], "Wakeup's file")
        self.assertEqual(guid_names.named("x 00000000-0000-0000-0000-000000000000 y", names),
                         "x 00000000-0000-0000-0000-000000000000 y")


class ResultLines(unittest.TestCase):
    def test_lines_read_back(self):
        self.assertEqual(results.parse(results.line("s3-32", "pc", "ok", "exit status 101") + "\n"),
                         ("s3-32", "pc", "ok", "exit status 101"))
        self.assertEqual(results.parse("RESULT uboot-none q35 skipped"), ("uboot-none", "q35", "skipped", ""))
        self.assertEqual(results.parse("RESULT uboot-vga pc passed\n"), ("uboot-vga", "pc", "ok", ""))
        self.assertEqual(results.parse("RESULT setup-story host failed"), ("setup-story", "host", "FAILED", ""))
        for text in ("RESULT s3-32 pc fine", "RESULT s3-32", "s3-32 pc ok", " RESULT s3-32 pc ok"):
            with self.subTest(text=text):
                self.assertIsNone(results.parse(text))
        for bad in (("s3 32", "pc", "ok"), ("run", "", "ok"), ("run", "pc", "passed")):
            with self.subTest(bad=bad), self.assertRaises(ValueError):
                results.line(*bad)

    def test_collect_and_table(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "results.txt")
            script = os.path.join(HERE, "results.py")
            shown = subprocess.run([sys.executable, script, "collect", path], input="a\nRESULT normal pc ok 33\nb\n"
                                   "RESULT linux q35 FAILED at boot\n", capture_output=True, text=True, check=True)
            self.assertEqual(shown.stdout, "a\nb\n")
            table = subprocess.run([sys.executable, script, "table", path], capture_output=True, text=True)
            self.assertEqual(table.returncode, 1, table.stdout)
            self.assertIn("linux   q35     FAILED   at boot", table.stdout)
            self.assertIn("2 runs: 1 ok or skipped, 1 failed", table.stdout)
            with open(path, "w") as handle:
                handle.write("RESULT normal pc ok 33\nRESULT x q35 skipped no KVM\n")
            table = subprocess.run([sys.executable, script, "table", path], capture_output=True, text=True)
            self.assertEqual(table.returncode, 0, table.stdout)
            os.remove(path)
            table = subprocess.run([sys.executable, script, "table", path], capture_output=True, text=True)
            self.assertEqual((table.returncode, table.stdout.splitlines()[-1]), (1, "no run reported a result"))


if __name__ == "__main__":
    unittest.main()
