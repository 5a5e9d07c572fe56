#!/usr/bin/python3
"""The soak runner fails where it must: a QEMU stand-in hands it a good run's
console lines and QMP events, with one thing wrong at a time, and each report
names the cycle and the step; the latency figures take the right ranks."""
import argparse
import importlib.util
import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
SOURCE = importlib.util.spec_from_file_location("soak", os.path.join(HERE, "soak.py"))
soak = importlib.util.module_from_spec(SOURCE)
SOURCE.loader.exec_module(soak)
from latency_plot import percentile, summary  # noqa: E402

DEBUG, KERNEL = soak.DEBUG, soak.KERNEL
SUSPEND = ("qmp", {"event": "SUSPEND"})
WAKEUP = ("qmp", {"event": "WAKEUP"})


def testbed_run(cycles):
    items = [(DEBUG, "SeaBIOS (version 1.16.2-debian-1.16.2-1)"), (DEBUG, "[pei] PEI test bed, scenario s3-soak")]
    for cycle in range(1, cycles + 1):
        items += [(DEBUG, f"[pei] cycle {cycle} of {cycles}: saving boot"),
                  (DEBUG, f"[pei] cycle {cycle}: entering S3 through PM1a_CNT at 0xb004"), SUSPEND, WAKEUP,
                  (DEBUG, "Jump to resume vector (00007000)"),
                  (DEBUG, f"[pei] re-entry stub: protected mode again after wake {cycle}"),
                  (DEBUG, "[pei] calling S3RestoreConfig2 as the DXE IPL does"),
                  (DEBUG, "[os32] entered at stack 0x1234: 0x0 0x0 0x0"),
                  (DEBUG, f"[os] cycle {cycle} of {cycles}: 32-bit waking vector, OS memory and lock boxes byte-exact")]
    return items + [(DEBUG, "[pei] result: pass"), ("exit", soak.TESTBED_PASS)]


def linux_run(cycles):
    items = [(DEBUG, "[pei] PEI test bed, scenario linux-soak"), (KERNEL, "[    0.000000] Linux version 6.1.0")]
    for cycle in range(1, cycles + 1):
        items += [(KERNEL, f"init: cycle {cycle}: suspending to RAM"),
                  (KERNEL, "[   3.1] ACPI: PM: Preparing to enter system sleep state S3"), SUSPEND, WAKEUP,
                  (DEBUG, "Jump to resume vector (0009A000)"),
                  (DEBUG, f"[linux] wake {cycle}: the BIOS entered the test bed's re-entry stub"),
                  (DEBUG, "[executor] real-mode transfer asked for vector 0x991F0, 0"),
                  (KERNEL, "[   3.2] ACPI: PM: Low-level resume complete"),
                  (KERNEL, "[   3.3] PM: suspend exit"),
                  (KERNEL, f"init: cycle {cycle}: resumed from suspend to RAM"),
                  (KERNEL, f"init: cycle {cycle}: memory pattern holds")]
    return items + [(KERNEL, f"init: all {cycles} cycles done"), (KERNEL, "[   9.0] reboot: Power down"),
                    ("exit", 0)]


class FakeMachine:
    """Hands out the script; an empty script is a step not seen in time."""

    def __init__(self, script):
        self.script = list(script)
        self.sent = []

    def next(self, timeout):
        if not self.script:
            return None
        item = self.script.pop(0)
        stamp = time.monotonic() + 0.004
        if item[0] == "qmp":
            return ("qmp", item[1], stamp)
        if item[0] == "exit":
            return ("exit", item[1], stamp)
        return ("line", item[0], item[1], stamp)

    def send(self, command, **arguments):
        self.sent.append(command)

    def stderr(self):
        return ""


def run(mode, script, cycles, release=False):
    args = argparse.Namespace(cycles=cycles, progress=0, release=release)
    machine = FakeMachine(script)
    runner = soak.Soak(args, machine, "s3-soak" if mode == "testbed" else "linux-soak")
    steps = (soak.testbed_cycle, soak.testbed_end) if mode == "testbed" else (soak.linux_cycle, soak.linux_end)
    try:
        runner.execute(*steps)
    except soak.SoakFailure as failure:
        return runner, str(failure)
    return runner, None


def without(script, index):
    return script[:index] + script[index + 1:]


def replaced(script, old, new):
    index = script.index(old)
    return script[:index] + [new] + script[index + 1:]


class SoakRunnerTest(unittest.TestCase):
    def test_good_runs_count_every_sleep_and_wake(self):
        for mode, script in (("testbed", testbed_run(3)), ("linux", linux_run(3))):
            with self.subTest(mode=mode):
                runner, failure = run(mode, script, 3)
                self.assertIsNone(failure)
                self.assertEqual((runner.sleeps, runner.wakeups, len(runner.latency)), (3, 3, 3))
                self.assertEqual(runner.machine.sent, ["system_wakeup"] * 3)
                self.assertTrue(all(0 < value < 1000 for value in runner.latency))

    def test_each_fault_names_its_cycle_and_step(self):
        good_tb, good_linux = testbed_run(3), linux_run(3)
        second_suspend_tb = [i for i, item in enumerate(good_tb) if item == SUSPEND][1]
        second_suspend_linux = [i for i, item in enumerate(good_linux) if item == SUSPEND][1]
        cases = [
            ("testbed", good_tb[:1] + good_tb[2:4], "cycle 1 of 3, step 'saving boot': no start marker"),
            ("testbed", good_tb[:second_suspend_tb],
             "cycle 2 of 3, step 'suspend (QMP SUSPEND)': no QMP SUSPEND"),
            ("testbed", good_tb[:5] + [SUSPEND] + good_tb[5:],
             "cycle 1 of 3, step 'BIOS: resume path': QMP SUSPEND number 2 outside the cycle's sleep"),
            ("testbed", replaced(good_tb, (DEBUG, "[pei] re-entry stub: protected mode again after wake 3"),
                                 (DEBUG, "[pei] FAIL: the BIOS's FACS found")),
             "cycle 3 of 3, step 're-entry stub': debug console: [pei] FAIL"),
            ("testbed", good_tb[:10] + [("exit", 35)],
             "cycle 1 of 3, step 'OS side checks': QEMU ended with status 35"),
            ("testbed", good_tb[:-1] + [("exit", 35)], "after the cycles, step 'QEMU exit': QEMU exit status 35"),
            ("testbed", good_tb[:-2], "after the cycles, step 'test bed verdict': no line"),
            ("testbed", without(good_tb, good_tb.index(WAKEUP)), "after the cycles, step 'QEMU exit': 2 QMP WAKEUP"),
            ("linux", without(good_linux, second_suspend_linux)[:second_suspend_linux + 5],
             "cycle 2 of 3, step 'suspend (QMP SUSPEND)': the kernel came back without QEMU suspending"),
            ("linux", good_linux[:9] + [(KERNEL, "[   3.3] WARNING: CPU: 0 PID: 1 at kernel/cpu.c:1")] +
             good_linux[9:], "cycle 1 of 3, step 'kernel: low-level resume': kernel console: [   3.3] WARNING"),
            ("linux", replaced(good_linux, (KERNEL, "init: cycle 2: memory pattern holds"),
                               (KERNEL, "init: cycle 2: memory pattern check failed")),
             "cycle 2 of 3, step '/init: memory pattern check': kernel console: init: cycle 2: memory pattern check"),
            ("linux", replaced(good_linux, (KERNEL, "[   3.3] PM: suspend exit"),
                               (KERNEL, "[   3.3] PM: suspend devices failed")),
             "cycle 1 of 3, step 'kernel: suspend exit': kernel console: [   3.3] PM: suspend devices failed"),
            ("linux", replaced(good_linux, (KERNEL, "[   3.3] PM: suspend exit"),
                               (KERNEL, "[   3.3] PM: Some devices failed to resume")),
             "cycle 1 of 3, step 'kernel: suspend exit': kernel console: [   3.3] PM: Some devices failed"),
            ("linux", replaced(good_linux, (KERNEL, "[   3.2] ACPI: PM: Low-level resume complete"),
                               (KERNEL, "[   3.2] ACPI Error: AE_NOT_FOUND")),
             "cycle 1 of 3, step 'kernel: low-level resume': kernel console: [   3.2] ACPI Error"),
            ("linux", good_linux[:3] + [(KERNEL, "[   3.0] BUG: unable to handle page fault")] + good_linux[3:],
             "cycle 1 of 3, step 'kernel: entering S3': kernel console: [   3.0] BUG"),
        ]
        for mode, script, expected in cases:
            with self.subTest(expected=expected):
                _, failure = run(mode, script, 3)
                self.assertIsNotNone(failure)
                self.assertTrue(failure.startswith(expected), failure)

    def test_release_images_write_no_progress_message(self):
        good = testbed_run(2)
        self.assertIsNone(run("testbed", good, 2, release=True)[1])
        with_progress = good[:8] + [(DEBUG, "Enter S3 PEIM")] + good[8:]
        self.assertIsNone(run("testbed", with_progress, 2)[1])
        cases = [(with_progress, "cycle 1 of 2, step 'resume boot': a progress message from release"),
                 (good[:9] + [(DEBUG, "Transfer to 32bit OS waking vector - 102A40")] + good[9:],
                  "cycle 1 of 2, step 'resume to the OS waking vector': a progress message from release")]
        for script, expected in cases:
            with self.subTest(expected=expected):
                _, failure = run("testbed", script, 2, release=True)
                self.assertIsNotNone(failure)
                self.assertTrue(failure.startswith(expected), failure)

    def test_latency_figures_take_the_nearest_ranks(self):
        values = [float(v) for v in range(100, 0, -1)]
        self.assertEqual(summary(values), (1.0, 50.0, 99.0, 100.0))
        self.assertEqual(summary([7.0]), (7.0, 7.0, 7.0, 7.0))
        self.assertEqual(percentile(list(range(1, 201)), 0.99), 198)
        with self.assertRaises(ValueError):
            percentile([], 0.5)


if __name__ == "__main__":
    unittest.main()
