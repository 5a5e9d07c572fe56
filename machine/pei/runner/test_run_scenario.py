#!/usr/bin/python3
"""run-scenario.py's verdict is strict: the test bed's start marker as a whole
line, every transcript line whole, QEMU's exit status the expected one, and a
scenario that must halt failing when QEMU exits; driven against
fake_qemu_scenario.py."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from fake_images import fill_image_folder  # noqa: E402

RUNNER = os.path.join(HERE, "run-scenario.py")
FAKE = os.path.join(HERE, "fake_qemu_scenario.py")
MARKER = "[pei] PEI test bed, scenario normal"
EXPECTED = ["[pei] Wakeup: image base 0x{hex:Wakeup.ImageBase}, loaded at 0x{hex=Wakeup.At}, 0 fix-ups",
            "[pei] result: pass"]
GOOD = [MARKER, "[pei] Wakeup: image base 0x400000, loaded at 0x1200000, 0 fix-ups", "[pei] result: pass"]


def run(lines, status, outcome):
    with tempfile.TemporaryDirectory() as folder:
        kernel, expect = fill_image_folder(folder, "normal.txt", "\n".join(EXPECTED) + "\n")
        command = [sys.executable, RUNNER, "--qemu", FAKE, "--machine", "pc", "--scenario", "normal",
                   "--kernel", kernel, "--images", folder, "--expect", expect,
                   "--timeout", "5"] + outcome
        environment = dict(os.environ, FAKE_QEMU_PLAN=json.dumps({"lines": lines, "status": status}))
        result = subprocess.run(command, capture_output=True, text=True, env=environment, timeout=60)
        return result.returncode, result.stdout + result.stderr


class Verdicts(unittest.TestCase):
    def test_each_verdict(self):
        # (console lines after the BIOS's, QEMU's exit status or None for a halt, the runner's
        #  outcome arguments, the runner's exit status, pieces its report must hold)
        cases = [
            (GOOD, 33, ["--exit-status", "33"], 0, ["normal on pc: exit status 33, 2 lines, ok"]),
            (GOOD, 33, ["--exit-status", "PASS"], 0, ["exit status 33, 2 lines, ok"]),
            (GOOD, 35, ["--exit-status", "33"], 1,
             ["expected exit status 33 (pass: every check of the scenario held), QEMU ended with exit status "
              "35 (fail: a check failed", "FAILED"]),
            (GOOD, 101, ["--exit-status", "33"], 1, ["QEMU ended with exit status 101 (wake32:"]),
            (GOOD, None, ["--exit-status", "33"], 1, ["QEMU ended with no exit within the time limit"]),
            (GOOD, None, ["--halts"], 0, ["normal on pc: halted, 2 lines, ok"]),
            (GOOD, 33, ["--halts"], 1, ["expected a halt, QEMU ended with exit status 33 (pass:", "FAILED"]),
            # The start marker: required, and as a whole line.
            ([], 33, ["--exit-status", "33"], 1,
             ["FAILED: the test bed's start marker \"[pei] PEI test bed, scenario normal\" never appeared "
              "on the debug console (1 lines before QEMU ended, exit status 33"]),
            ([MARKER + " again"] + GOOD[1:], 33, ["--exit-status", "33"], 1, ["start marker", "never appeared"]),
            (["x" + MARKER] + GOOD[1:], 33, ["--exit-status", "33"], 1, ["start marker", "never appeared"]),
            # Whole lines: extra text after or before a line, a line missing, one more.
            ([MARKER, GOOD[1] + " (and more)", GOOD[2]], 33, ["--exit-status", "33"], 1,
             ["transcript differs from", "at line 1: the line differs"]),
            ([MARKER, GOOD[1], " " + GOOD[2]], 33, ["--exit-status", "33"], 1, ["at line 2: the line differs"]),
            (GOOD[:2], 33, ["--exit-status", "33"], 1, ["at line 2: the transcript ends here"]),
            (GOOD + ["[pei] result: pass"], 33, ["--exit-status", "33"], 1, ["at line 3: the transcript goes on"]),
        ]
        for lines, status, outcome, code, pieces in cases:
            with self.subTest(lines=lines, status=status, outcome=outcome):
                found, output = run(lines, status, outcome)
                self.assertEqual(found, code, output)
                for piece in pieces:
                    self.assertIn(piece, output)

    def test_an_outcome_is_required_and_comes_from_the_table(self):
        for outcome, piece in (([], "one of the arguments --exit-status --halts is required"),
                               (["--exit-status", "34"], "invalid status value: '34'")):
            with self.subTest(outcome=outcome):
                code, output = run(GOOD, 33, outcome)
                self.assertEqual(code, 2, output)
                self.assertIn(piece, output)


if __name__ == "__main__":
    unittest.main()
