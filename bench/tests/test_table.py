#!/usr/bin/env python3
"""The bench table's verdicts on both sides of each bound, and the figure
that has neither goal nor comparison refused."""
import io
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import table  # noqa: E402


class Verdicts(unittest.TestCase):
    def test_bounds(self):
        cases = [  # goal, value, verdict
            (table.at_most(10), 10, "ok"), (table.at_most(10), 11, "missed"),
            (table.at_most(1.3), 1.3, "ok"), (table.at_most(1.3), 1.31, "missed"),
            (table.at_least(20), 20, "ok"), (table.at_least(20), 19, "missed"),
            (table.exactly(0), 0, "ok"), (table.exactly(0), 1, "missed"),
        ]
        for goal, value, verdict in cases:
            with self.subTest(goal=goal.text(""), value=value):
                t = table.Table("t", "m")
                self.assertEqual(t.row("f", value, goal=goal), verdict)
                self.assertEqual(t.lines()[-1].split()[-1], verdict)

    def test_comparison_only_has_no_verdict(self):
        t = table.Table("t", "m")
        self.assertEqual(t.row("f", 4.5, "ms", compare="BIOS alone 3.0 ms (1.50x)"), "-")
        self.assertEqual(t.missed(), 0)

    def test_a_figure_needs_a_goal_or_a_comparison(self):
        with self.assertRaises(ValueError):
            table.Table("t", "m").row("f", 1)

    def test_failed_and_missed_are_counted(self):
        t = table.Table("t", "m")
        t.row("a", 2, goal=table.at_most(1))
        t.failed("b", "run failed: exit status 3")
        t.row("c", 0, goal=table.at_most(1))
        self.assertEqual(t.missed(), 2)
        out = io.StringIO()
        t.print(out)
        lines = out.getvalue().splitlines()
        self.assertEqual(lines[0], "== t")
        self.assertIn("run failed: exit status 3", lines[4])
        self.assertTrue(lines[4].endswith("failed"))

    def test_shell_rows(self):
        rows = "Wakeup.efi\t9312\tB\t<=\t16384\t\nLogbook.efi\t7000\tB\t<=\t6144\t\nx\t1.5\tms\t\t\tbaseline 1.0 ms\n"
        run = subprocess.run([sys.executable, os.path.join(os.path.dirname(HERE), "table.py"), "T", "M"],
                             input=rows, capture_output=True, text=True, check=True)
        lines = run.stdout.splitlines()
        self.assertTrue(lines[3].startswith("   Wakeup.efi") and lines[3].endswith("ok"), lines[3])
        self.assertTrue(lines[4].endswith("missed"), lines[4])
        self.assertTrue(lines[5].endswith("-") and "baseline 1.0 ms" in lines[5], lines[5])


if __name__ == "__main__":
    unittest.main()
