#!/usr/bin/python3
"""The Linux runner's step machine fails where it must: consoles written from
the runner's own step patterns, with one thing wrong at a time, and each
report naming the cycle and the step."""
import importlib.util
import os
import re
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
RUN_LINUX_SOURCE = importlib.util.spec_from_file_location("run_linux", os.path.join(HERE, "run-linux.py"))
run_linux = importlib.util.module_from_spec(RUN_LINUX_SOURCE)
RUN_LINUX_SOURCE.loader.exec_module(run_linux)

KERNEL, DEBUG = run_linux.KERNEL, run_linux.DEBUG
VECTOR = "991F0"


def step_line(pattern, cycle):
    """A console line the pattern accepts, the vectors filled in."""
    line = re.sub(r"\(\?P<\w+>\[0-9A-F\]\+\)", VECTOR, pattern)
    line = line.replace(r"\(", "(").replace(r"\)", ")").replace(r"\[", "[").replace(r"\]", "]")
    assert re.search(pattern, line), (pattern, line)
    return line


def transcript(cycles):
    """(console, line) of a good run: every step in order, with other lines between."""
    lines = [(DEBUG, "[pei] PEI test bed, scenario linux"), (KERNEL, "[    0.000000] Linux version 6.1.0")]
    for cycle in range(1, cycles + 1):
        for console, pattern, _, _ in run_linux.cycle_steps(cycle):
            lines.append((console, step_line(pattern, cycle)))
            lines.append((console, "[pei] InstallPpi 605EA650" if console == DEBUG else "[    3.0] OOM killer disabled."))
    for console, pattern, _, _ in run_linux.final_steps(cycles):
        lines.append((console, step_line(pattern, cycles + 1)))
    return lines


def feed(lines, cycles=3, seconds_per_line=0.01, run=None):
    run = run or run_linux.Run(cycles)
    for index, (console, line) in enumerate(lines):
        run.take(index * seconds_per_line, console, line)
        if run.failure is not None:
            break
    return run


def replace(lines, cycle, old, new):
    """The lines with the first line matching `old` in `cycle` (counted by /init's lines) replaced."""
    result, current, done = [], 0, False
    for console, line in lines:
        if re.match(r"init: cycle (\d+): suspending", line):
            current = int(line.split()[2].rstrip(":"))
        if not done and current == cycle and re.search(old, line):
            done = True
            if new is not None:
                result.append(new)
            continue
        result.append((console, line))
    assert done, old
    return result


class LinuxRunnerChecks(unittest.TestCase):
    def test_a_good_run_passes_every_step(self):
        run = feed(transcript(3))
        self.assertIsNone(run.failure)
        self.assertEqual(run.next, len(run.steps))
        self.assertEqual(run.values[(2, "written")], int(VECTOR, 16))

    def test_each_fault_names_its_cycle_and_step(self):
        good = transcript(3)
        cases = [
            ("a failed check of the test bed", 2, r"Signal EndOfS3Resume",
             (DEBUG, "[pei] FAIL: the platform lock box restored in place"),
             'cycle 2, step "Wakeup: end of S3 resume"', "the platform lock box"),
            ("Wakeup jumps elsewhere", 3, r"Transfer to 16bit OS waking vector",
             (DEBUG, "Transfer to 16bit OS waking vector - 0"),
             'cycle 3, step "real-mode transfer to Linux"', "Wakeup jumped to 0x0"),
            ("Wakeup dumps another vector", 1, r"^Waking Vector = ",
             (DEBUG, "Waking Vector = 12345"),
             'cycle 1, step "real-mode transfer to Linux"', "dumped 0x12345"),
            ("an assertion of Wakeup", 1, r"S3ResumeExecuteBootScript",
             (DEBUG, "ASSERT [Wakeup] wakeup/BootScriptHandOff.cpp(40): Status"),
             'cycle 1, step "Wakeup: boot script hand-off"', "ASSERT"),
            ("a kernel complaint about the ACPI copy", 1, r"PM: suspend entry",
             (KERNEL, "ACPI BIOS Error (bug): Failure creating named object [\\_SB.PCI0], AE_ALREADY_EXISTS"),
             'cycle 1, step "kernel: suspend entry"', "AE_ALREADY_EXISTS"),
            ("/init cannot suspend", 2, r"init: cycle 2: suspending",
             (KERNEL, "init: cycle 2: suspend to RAM failed"),
             'cycle 2, step "/init asks for the suspend"', "suspend to RAM failed"),
        ]
        for name, cycle, old, new, where, why in cases:
            with self.subTest(name):
                run = feed(replace(good, cycle, old, new))
                self.assertIsNotNone(run.failure)
                self.assertIn(where, run.failure)
                self.assertIn(why, run.failure)

    def test_the_smm_platforms_steps(self):
        # With --smm: SMM's record of both milestones and /init's locked SMRAM line in every cycle.
        def smm_line(pattern):
            return pattern.strip("^$").replace("\\.", ".").replace("\\[", "[").replace("\\]", "]")

        def smm_transcript(machine):
            lines = [(DEBUG, "[pei] PEI test bed, scenario linux-smm")]
            for cycle in range(1, 4):
                for console, pattern, _, _ in run_linux.smm_steps(run_linux.cycle_steps(cycle), cycle, machine):
                    lines.append((console, smm_line(pattern) if pattern.endswith("$") else step_line(pattern, cycle)))
            return lines + [(console, step_line(pattern, 4)) for console, pattern, _, _ in run_linux.final_steps(3)]

        for machine in ("q35", "pc"):
            with self.subTest(machine):
                run = feed(smm_transcript(machine), run=run_linux.Run(3, smm_machine=machine))
                self.assertIsNone(run.failure)
                self.assertEqual(run.next, len(run.steps))
        open_line = (KERNEL, "init: cycle 2: SMRAM register 0x0a at offset 0x9d of 00:00.0, D_LCK 0, "
                             "D_OPEN written: 0x4a, opened: this chipset model keeps no lock, closed again: 0x0a")
        cases = [
            ("SMRAM not locked", r"init: cycle 2: SMRAM register", open_line,
             'cycle 2, step "/init: SMRAM locked as the kernel sees it"'),
            ("SMM never told of the end of the resume", r"SMM received 96F5296D", None,
             'cycle 2, step "SMM\'s record: EndOfS3Resume after it"'),
        ]
        for name, old, new, where in cases:
            with self.subTest(name):
                run = feed(replace(smm_transcript("q35"), 2, old, new), run=run_linux.Run(3, smm_machine="q35"))
                run.timed_out(run.step_started + 60)
                self.assertIsNotNone(run.failure)
                self.assertIn(where, run.failure)

    def test_the_start_marker_is_required_as_a_whole_line(self):
        good = transcript(3)
        for name, lines in (("no marker", good[1:]),
                            ("extra text", [(DEBUG, good[0][1] + " (again)")] + good[1:])):
            with self.subTest(name):
                run = feed(lines)
                self.assertIsNotNone(run.failure)
                self.assertIn('boot, step "the test bed\'s start marker"', run.failure)
        # Nothing at all: the step times out.
        run = feed([])
        self.assertTrue(run.timed_out(60.01))
        self.assertIn('boot, step "the test bed\'s start marker" (last step seen: "start"): not seen within 60 s',
                      run.failure)

    def test_a_missing_or_late_step_is_a_timeout_of_that_step(self):
        # No wake after the third S3 entry: the BIOS's resume path never comes.
        lines = transcript(3)
        cut = [index for index, (_, line) in enumerate(lines) if "Preparing to enter system sleep state S3" in line][2]
        run = feed(lines[:cut + 1])
        self.assertIsNone(run.failure)
        self.assertFalse(run.timed_out(run.step_started + 30))
        self.assertTrue(run.timed_out(run.step_started + 30.01))
        self.assertIn('cycle 3, step "BIOS: resume path after the RTC wake"', run.failure)
        self.assertIn("not seen within 30 s", run.failure)

    def test_a_step_skipped_is_named_when_the_other_console_moves_on(self):
        cases = [
            # Linux's resume lines arrive, but Wakeup's transfer never did.
            (1, r"Transfer to 16bit OS waking vector", 'cycle 1, step "Wakeup: transfer to the waking vector"',
             "Low-level resume complete"),
            # The next wake's BIOS lines before /init's line of this one.
            (2, r"init: cycle 2: resumed", 'cycle 2, step "/init after the resume"', "Jump to resume vector"),
            # Wakeup's lines without the kernel ever entering S3.
            (3, r"Preparing to enter system sleep state S3", 'cycle 3, step "kernel: entering S3"',
             "Jump to resume vector"),
        ]
        for cycle, dropped, where, seen in cases:
            with self.subTest(dropped):
                run = feed(replace(transcript(3), cycle, dropped, None))
                self.assertIsNotNone(run.failure)
                self.assertIn(where, run.failure)
                self.assertIn(seen, run.failure)


if __name__ == "__main__":
    unittest.main()
