#!/usr/bin/python3
"""The U-Boot section of `make run` explains itself: on the records of
passing runs, every error line it shows (a Not Found, an Invalid Parameter,
U-Boot's "Application failed") is followed by the reason it is expected, and
the result line has the shape the summary table reads. Runs without QEMU."""

import contextlib
import io
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import show_runs  # noqa: E402
import test_scenario_checks as T  # noqa: E402

ERROR_LINE = re.compile(r"Not Found|Invalid Parameter|Application failed")


def summary(function, record):
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        function(record)
    return out.getvalue().split("\n")


def unexplained(lines):
    return [line for index, line in enumerate(lines)
            if ERROR_LINE.search(line) and "->" not in line and "(optional)" not in line
            and not (index + 1 < len(lines) and "    -> " in lines[index + 1])]


class Summaries(unittest.TestCase):
    def setUp(self):
        show_runs.shown_before.clear()

    def records(self):
        refused = T.good_record(T.SIZE_8, show_runs.S.PCD_WRITES_1024_768)
        refused.name = "record-8"
        vga = T.whole_record(True)
        vga.name = "whole-vga"
        none = T.whole_record(False)
        none.name = "whole-no-display"
        return [(show_runs.summary_refused, refused), (show_runs.summary_whole, vga),
                (show_runs.summary_whole, none)]

    def test_every_error_line_says_why_it_is_expected(self):
        for function, record in self.records():
            with self.subTest(record.name):
                lines = summary(function, record)
                self.assertTrue(any(ERROR_LINE.search(line) for line in lines))
                self.assertEqual(unexplained(lines), [])

    def test_an_error_line_without_a_note_is_found(self):
        function, record = self.records()[0]
        lines = [line for line in summary(function, record) if "EFI_OUT_OF_RESOURCES" not in line]
        self.assertEqual(unexplained(lines), ["  ## Application failed, r = 9"])

    def test_guids_carry_their_names(self):
        function, record = self.records()[1]
        text = "\n".join(summary(function, record))
        self.assertIn("PlatformConfigGuid 7235C51C-0C80-4CAB-87AC-3B084A6304B1", text)


if __name__ == "__main__":
    unittest.main()
