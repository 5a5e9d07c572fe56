#!/usr/bin/python3
"""The scenario checks catch the faults they are there for: each case takes
the record a correct driver leaves under U-Boot, breaks one thing in it, and
expects the check to report exactly one problem. Runs without QEMU."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scenarios as S  # noqa: E402
from uboot_session import Step  # noqa: E402

ASSERT_TEXT = (b"\r\nASSERT_EFI_ERROR (Status = Not Found)\r\nASSERT display-prefs/"
               b"DxeServices.cpp(124): !(((INTN)(RETURN_STATUS)(Status)) < 0)\r\n")


def probe_text(lines, prefix="UefiProbe"):
    return b"".join(b"%s: %s\r\n" % (prefix.encode(), line.encode()) for line in lines)


def good_driver_serial(pcd_writes):
    lines = S.START_UP_LOOKUPS + pcd_writes + S.PUBLISHED_REFUSED_UNDONE
    text = b"".join(b"%s: %s\r\n" % (b"PcdHelper" if line.startswith("Set") else b"UefiProbe",
                                     line.encode()) for line in lines)
    return b"Booting /DisplayPrefs.efi\r\n" + text + b"## Application failed, r = 9\r\n"


def good_record(stored, pcd_writes, **changes):
    """A passing record; changes replace the serial (or debug) text of a step."""
    steps = {
        "probe": probe_text(S.PROBE_FIRST_LINES),
        "pcd": probe_text(["InstallProtocolInterface (PcdDatabaseProtocol) = Success"],
                          "PcdHelper"),
        "printenv": stored,
        "driver": good_driver_serial(pcd_writes),
        "census": probe_text(["1 PcdDatabaseProtocol, 0 EFI_HII_CONFIG_ACCESS_PROTOCOL"]),
    }
    steps.update({k: v for k, v in changes.items() if k != "driver_debug"})
    debug = changes.get("driver_debug", b"")
    return S.Record([(label, Step(label, text, debug if label == "driver" else b"", True))
                     for label, text in steps.items()])


def halted_record(debug, driver_serial=None, prompt_returned=False):
    serial = driver_serial if driver_serial is not None else (
        b"Booting /DisplayPrefs.efi\r\n" + probe_text(
            S.START_UP_LOOKUPS + ["LocateProtocol (PcdDatabaseProtocol) = Not Found"]))
    return S.Record([("probe", Step("", probe_text(S.PROBE_FIRST_LINES), b"", True)),
                     ("driver", Step("", serial, debug, prompt_returned))])


NOT_DEFINED = b'Error: "PlatformConfig" not defined\r\n'
SIZE_8 = b"    NV|BS|RT, DataSize = 0x8\r\n"


class RefusedAndUndone(unittest.TestCase):
    def test_correct_records_pass(self):
        self.assertEqual(S.check_no_config(good_record(NOT_DEFINED, [])), [])
        self.assertEqual(S.check_record_8(good_record(SIZE_8, S.PCD_WRITES_1024_768)), [])

    def test_each_fault_is_reported(self):
        uninstall = b"UefiProbe: %s\r\n" % S.PUBLISHED_REFUSED_UNDONE[-1].encode()
        no_uninstall = good_driver_serial([]).replace(uninstall, b"")
        self.assertNotEqual(no_uninstall, good_driver_serial([]))
        cases = {
            "PCD write without a record": (S.check_no_config, good_record(
                NOT_DEFINED, [], driver=good_driver_serial(S.PCD_WRITES_1024_768))),
            "PCD writes out of order": (S.check_record_8, good_record(
                SIZE_8, [], driver=good_driver_serial(S.PCD_WRITES_1024_768[::-1]))),
            "protocols left installed": (S.check_no_config, good_record(
                NOT_DEFINED, [], driver=no_uninstall)),
            "another status returned": (S.check_no_config, good_record(
                NOT_DEFINED, [], driver=good_driver_serial([]).replace(b"r = 9", b"r = 2"))),
            "still installed afterwards": (S.check_no_config, good_record(
                NOT_DEFINED, [], census=probe_text(
                    ["1 PcdDatabaseProtocol, 1 EFI_HII_CONFIG_ACCESS_PROTOCOL"]))),
            "debug console not silent": (S.check_no_config, good_record(
                NOT_DEFINED, [], driver_debug=b"ExecutePlatformConfig: failed\r\n")),
            "record not stored": (S.check_record_8, good_record(
                NOT_DEFINED, S.PCD_WRITES_1024_768)),
            "probe saw another machine": (S.check_no_config, good_record(
                NOT_DEFINED, [], probe=probe_text(S.PROBE_FIRST_LINES[1:]))),
        }
        for name, (check, record) in cases.items():
            with self.subTest(name):
                self.assertEqual(len(check(record)), 1, check(record))


class Halted(unittest.TestCase):
    def test_assertion_at_the_pcd_lookup_passes(self):
        self.assertEqual(S.check_no_pcd_service(halted_record(ASSERT_TEXT)), [])

    def test_each_fault_is_reported(self):
        cases = {
            "returned to the prompt": halted_record(ASSERT_TEXT, prompt_returned=True),
            "no assertion": halted_record(b""),
            "other assertion text": halted_record(ASSERT_TEXT.replace(b"Not Found", b"Unsupported")),
            "more after the assertion": halted_record(ASSERT_TEXT + b"ASSERT again\r\n"),
            "halted before the PCD lookup": halted_record(
                ASSERT_TEXT, b"Booting /DisplayPrefs.efi\r\n" + probe_text(
                    S.START_UP_LOOKUPS[:3]
                    + ["LocateProtocol (EFI_HII_CONFIG_ROUTING_PROTOCOL) = Not Found"])),
        }
        for name, record in cases.items():
            with self.subTest(name):
                problems = S.check_no_pcd_service(record)
                self.assertEqual(len(problems), 1, problems)


def lines_text(lines):
    return b"".join(line.encode() + b"\r\n" for line in lines)


def gop_report(modes):
    return ["GopArrival: U-Boot's EFI_GRAPHICS_OUTPUT_PROTOCOL: MaxMode %d, current mode 0, "
            "frame buffer 0xD0000000" % len(modes)] + [
        "GopArrival: mode %d: %dx%d, pixel format 1, %d pixels per scan line" % (n, w, h, w)
        for n, (w, h) in enumerate(modes)]


def whole_record(display, modes=((1024, 768),), **changes):
    """A passing record of the whole-driver scenarios; changes replace the
    serial text of a step, or the driver's with driver_returned False/True."""
    modes = list(modes)
    steps = {
        "layer": lines_text(S.LAYER_FIRST_LINES),
        "probe": lines_text(S.PROBE_AFTER_LAYER[display]),
        "pcd": probe_text(["InstallProtocolInterface (PcdDatabaseProtocol) = Success"],
                          "PcdHelper"),
        "printenv": b"    00000000: " + S.record_dump(800, 600) + b"    ...\r\n",
        "driver": b"Booting /DisplayPrefs.efi\r\n" + lines_text(S.DRIVER_PUBLISHED),
        "gop": lines_text(gop_report(modes) + S.gop_arrival_lines(modes) if display
                          else S.NO_GOP_LINES),
        "form": lines_text(S.form_lines("800x600", modes if display else None)),
        "submit": lines_text(S.submit_lines(display)),
        "printenv-after": b"    00000000: " + (S.record_dump(*modes[0]) if display
                                                 else S.record_dump(800, 600)) + b"\r\n",
        "census": probe_text(["1 PcdDatabaseProtocol, 1 EFI_HII_CONFIG_ACCESS_PROTOCOL"]),
    }
    steps.update(changes)
    return S.Record([(label, Step(label, text, b"", True)) for label, text in steps.items()])


def check(display):
    return S.BY_NAME["whole-vga" if display else "whole-no-display"].check


class Whole(unittest.TestCase):
    def test_correct_records_pass(self):
        self.assertEqual(check(True)(whole_record(True)), [])
        self.assertEqual(check(True)(whole_record(True, [(640, 480), (1024, 768)])), [])
        self.assertEqual(check(False)(whole_record(False)), [])

    def test_the_stored_size_is_the_current_option(self):
        form = S.form_lines("1024x768", [(640, 480), (1024, 768), (1024, 768)])
        self.assertIn('HiiLayer:       option 1 "1024x768" (current)', form)
        self.assertIn('HiiLayer:       option 0 "640x480"', form)
        self.assertIn('HiiLayer:       option 2 "1024x768"', form)

    def test_each_fault_is_reported(self):
        two = [(640, 480), (1024, 768)]
        good_form = S.form_lines("800x600", two)
        driver = lines_text(S.DRIVER_PUBLISHED)
        cases = {
            "no question with a display": (True, whole_record(
                True, two, form=lines_text(S.form_lines("800x600", None)))),
            "options not U-Boot's modes": (True, whole_record(
                True, two, form=lines_text(S.form_lines("800x600", two[::-1])))),
            "another option current": (True, whole_record(
                True, two, form=lines_text(good_form).replace(b" (current)", b""))),
            "question without a display": (False, whole_record(
                False, form=lines_text(S.form_lines("800x600", [(1024, 768)])))),
            "forms refused": (True, whole_record(True, driver=b"Booting /DisplayPrefs.efi\r\n"
                                                 + driver.replace(b"= Success\r\nUefiProbe: "
                                                                  b"LocateProtocol (EFI_GRAPHICS",
                                                                  b"= Invalid Parameter\r\n"
                                                                  b"UefiProbe: LocateProtocol "
                                                                  b"(EFI_GRAPHICS"))),
            "driver failed": (True, whole_record(
                True, driver=b"Booting /DisplayPrefs.efi\r\n" + driver
                + b"## Application failed, r = 9\r\n")),
            "no arrival through the key": (True, whole_record(
                True, two, gop=lines_text(gop_report(two) + S.gop_arrival_lines(two)).replace(
                    b"registration) = Success", b"registration) = Not Found"))),
            "no mode reported": (True, whole_record(True, gop=lines_text(S.NO_GOP_LINES))),
            "stored text lost": (True, whole_record(
                True, form=lines_text(S.form_lines("Unset", [(1024, 768)])))),
            "commit refused with a mode list": (True, whole_record(
                True, submit=lines_text(S.submit_lines(False)))),
            "commit stored nothing": (True, whole_record(
                True, **{"printenv-after": b"    00000000: " + S.record_dump(800, 600) + b"\r\n"})),
            "commit stored without a mode list": (False, whole_record(
                False, **{"printenv-after": b"    00000000: " + S.record_dump(1024, 768) + b"\r\n"})),
            "driver gone afterwards": (True, whole_record(True, census=probe_text(
                ["1 PcdDatabaseProtocol, 0 EFI_HII_CONFIG_ACCESS_PROTOCOL"]))),
            "layer not installed": (False, whole_record(False, layer=b"")),
        }
        for name, (display, record) in cases.items():
            with self.subTest(name):
                problems = check(display)(record)
                self.assertEqual(len(problems), 1, problems)


if __name__ == "__main__":
    unittest.main()
