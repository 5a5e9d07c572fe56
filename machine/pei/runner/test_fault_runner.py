#!/usr/bin/python3
"""The fault runner's pieces fail where they must: the model of Wakeup's
restore on stores built here (both sides of each bound), and the verdict on
endings read from consoles written here, one thing wrong at a time."""
import importlib.util
import os
import struct
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import lockbox_store as store  # noqa: E402

SOURCE = importlib.util.spec_from_file_location("fault_inject", os.path.join(HERE, "fault-inject.py"))
fault_inject = importlib.util.module_from_spec(SOURCE)
SOURCE.loader.exec_module(fault_inject)

RAM = 0x1000000
CONTEXT, EXECUTOR, COPIES = 0x900000, 0x900100, 0x910000
OTHER = store.guid("C1C1E000-1111-4AAA-0102-030405060708")


def image(records):
    """RAM with a store of records (tag, home, copy bytes, flags), the copies at 0x910000."""
    data = bytearray(RAM)
    struct.pack_into("<I", data, store.STORE_BASE, store.SIGNATURE)
    copy = COPIES
    for slot, (tag, home, content, flags) in enumerate(records):
        data[copy:copy + len(content)] = content
        data[store.slot_address(slot):store.slot_address(slot) + store.RECORD_SIZE] = \
            tag + struct.pack("<QQIQ", home, copy, len(content), flags)
        copy += (len(content) + 15) & ~15
    return store.Image(data)


def resume_records(extra=()):
    return [(store.TAGS["anchor"], 0, struct.pack("<Q", CONTEXT), 0),
            (store.TAGS["context"], CONTEXT, bytes(range(48)), store.RESTORE_IN_PLACE),
            (store.TAGS["executor-pointer"], 0, struct.pack("<Q", EXECUTOR), 0),
            (store.TAGS["executor"], EXECUTOR, struct.pack("<Q", 0x1023C8), store.RESTORE_IN_PLACE)] + list(extra)


def end_of(records):
    try:
        return store.model_resume(image(records))
    except store.ResumeEnd as end:
        return (end.status, end.expression)


class LockBoxModelTest(unittest.TestCase):
    def test_bounds_and_lengths(self):
        last_page = 0xFFFFF000
        cases = [
            ("a good store goes on", resume_records(), (CONTEXT, EXECUTOR)),
            ("a home whose last byte is 0xFFFFFFFF is restored",
             resume_records([(OTHER, last_page, bytes(0x1000), store.RESTORE_IN_PLACE)]), (CONTEXT, EXECUTOR)),
            ("one byte more is refused",
             resume_records([(OTHER, last_page, bytes(0x1001), store.RESTORE_IN_PLACE)]),
             (store.UNSUPPORTED, store.STATUS_ASSERTION)),
            ("a home of 4 GiB is refused", resume_records([(OTHER, 1 << 32, bytes(1), store.RESTORE_IN_PLACE)]),
             (store.UNSUPPORTED, store.STATUS_ASSERTION)),
            ("a kept box is not restored in place, and not refused",
             resume_records([(OTHER, 1 << 32, bytes(1), 0)]), (CONTEXT, EXECUTOR)),
            ("a pointer box of 9 bytes does not fit",
             [(store.TAGS["anchor"], 0, bytes(9), 0)] + resume_records()[1:],
             (store.BUFFER_TOO_SMALL, store.STATUS_ASSERTION)),
            ("a pointer box of 4 bytes fills the low half",
             [(store.TAGS["anchor"], 0, struct.pack("<I", CONTEXT), 0)] + resume_records()[1:], (CONTEXT, EXECUTOR)),
            ("a zero address", [(store.TAGS["anchor"], 0, bytes(8), 0)] + resume_records()[1:],
             (None, "AcpiS3Context != ((void *) 0)")),
            ("the high half of an address is dropped",
             [(store.TAGS["anchor"], 0, struct.pack("<Q", CONTEXT | 1 << 32), 0)] + resume_records()[1:],
             (CONTEXT, EXECUTOR)),
            ("a context box without RESTORE_IN_PLACE",
             resume_records()[:1] + [(store.TAGS["context"], CONTEXT, bytes(48), 0)] + resume_records()[2:],
             (store.WRITE_PROTECTED, store.STATUS_ASSERTION)),
            ("no executor record", resume_records()[:3], (store.NOT_FOUND, store.STATUS_ASSERTION)),
        ]
        for name, records, expected in cases:
            with self.subTest(name):
                self.assertEqual(end_of(records), expected)

    def test_a_zero_length_slot_hides_the_slots_behind_it(self):
        records = resume_records()
        memory = image(records)
        struct.pack_into("<I", memory.data, store.slot_address(1) + 32, 0)
        self.assertEqual([record.slot for record in store.used_records(memory.read)], [0])
        with self.assertRaises(store.ResumeEnd) as end:
            store.model_resume(memory)
        self.assertEqual(end.exception.status, store.NOT_FOUND)

    def test_the_source_wrapping_past_4_gib_is_the_copy_assertion(self):
        memory = image(resume_records([(OTHER, 0x900400, bytes(16), store.RESTORE_IN_PLACE)]))
        struct.pack_into("<Q", memory.data, store.slot_address(4) + 24, 0xFFFFFFF8)
        with self.assertRaises(store.ResumeEnd) as end:
            store.model_resume(memory)
        self.assertEqual(end.exception.expression, store.SOURCE_WRAP)


class VerdictTest(unittest.TestCase):
    DEADLOOP = "halt in Wakeup's DeadLoop"

    def test_each_ending_fails_on_what_it_must_not_see(self):
        assertion = ("assert", "Not Found", "wakeup/RestoreConfig.cpp", store.STATUS_ASSERTION)
        seen = ("assert", "Not Found", "wakeup/RestoreConfig.cpp", store.STATUS_ASSERTION, self.DEADLOOP)
        error = ("error-halt",)
        post = ["[pei] InstallPpi 88C9D306-0900-4EB5-8260-3E2DBEDA1F89"]
        cases = [
            (assertion, seen, [], None),
            (assertion, seen[:1] + ("Unsupported",) + seen[2:], [], "status Unsupported"),
            (assertion, seen[:4] + ("halt outside Wakeup, EIP 0x103ADB",), [], "after the report"),
            (assertion, seen[:2] + ("wakeup/ModeSwitch.cpp",) + seen[3:], [], "report from"),
            (assertion, ("os", 32, "pass"), [], "ended elsewhere"),
            (error, ("error-halt", self.DEADLOOP, False), post, None),
            (error, ("error-halt", self.DEADLOOP, True), post, "\"Signal EndOfS3Resume\" came"),
            (error, ("error-halt", self.DEADLOOP, False), [], "the post-script PPI"),
            (("os", 32, "pass"), ("os", 32, "pass"), [], None),
            (("os", 32, "pass"), ("os", 16, "pass"), [], "the 16-bit vector"),
            (("os", 32, "pass"), ("os", 32, "fail", ["[os] lock box"]), [], "the OS side's checks failed"),
            (("os", 32, "fail", r"^\[os\] lock box"), ("os", 32, "no verdict", None), [], "no verdict"),
            (("os", 32, "fail", r"^\[os\] lock box"), ("os", 32, "fail", ["[os] OS memory"]), [], "no OS line"),
            (("transfer", 16, 0x7000), ("transfer", 16, 0x7000, True), [], None),
            (("transfer", 16, 0x7000), ("transfer", 16, 0x7000, False), [], "the executor's real-mode"),
        ]
        for expected, observed, lines, why in cases:
            with self.subTest(expected=expected, observed=observed):
                result = fault_inject.verdict(expected, observed, lines)
                if why is None:
                    self.assertIsNone(result)
                else:
                    self.assertIsNotNone(result)
                    self.assertTrue(result.startswith(why), result)

    def test_the_console_names_the_ending(self):
        class Wake:
            status, eip = None, []
        report = ["Enter S3 PEIM", "", "ASSERT_EFI_ERROR (Status = Buffer Too Small)",
                  "ASSERT wakeup/RestoreConfig.cpp(113): " + store.STATUS_ASSERTION]
        cases = [
            (report, None, ("assert", "Buffer Too Small", "wakeup/RestoreConfig.cpp", store.STATUS_ASSERTION, "")),
            (["ASSERT wakeup/ModeSwitch.cpp(11): NewStack != ((void *) 0)"], None,
             ("assert", None, "wakeup/ModeSwitch.cpp", "NewStack != ((void *) 0)", "")),
            (["[os32] entered at stack 0x1", "[pei] result: pass"], fault_inject.exit_status.PASS, ("os", 32, "pass")),
            (["[os16] back in protected mode", "[pei] FAIL: x", "[pei] result: fail (1 checks)"],
             fault_inject.exit_status.FAIL, ("os", 16, "fail", ["[pei] FAIL: x"])),
            (["[os16] back in protected mode", "[pei] FAIL: x"], None, ("os", 16, "no verdict", None)),
            (["[os32] entered at stack 0x1", "[pei] result: pass"], 0, ("os", 32, "no verdict", 0)),
            (["[pei] exception 13 at 0x1"], fault_inject.exit_status.EXCEPTION, ("exception", "[pei] exception 13 at 0x1")),
            (["Transfer to 16bit OS waking vector - 7000", "[executor] real-mode transfer asked for vector 0x7000, 0"],
             fault_inject.exit_status.FAIL, ("transfer", 16, 0x7000, True)),
            (["Transfer to 16bit OS waking vector - 7000", "[executor] real-mode transfer asked for vector 0x7000, 0"],
             None, ("transfer", 16, 0x7000, False)),
            ([fault_inject.ERROR_CODE], None, ("error-halt", "", False)),
        ]
        for lines, status, expected in cases:
            with self.subTest(lines=lines[-1]):
                wake = Wake()
                wake.lines, wake.status = lines, status
                self.assertEqual(fault_inject.observed_end(None, wake)[0], expected)


if __name__ == "__main__":
    unittest.main()
