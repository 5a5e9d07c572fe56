#!/usr/bin/python3
"""run-cycles.py names the cycle and the step of every failure, compares the
transcript without the BIOS's wake lines, and skips a KVM run KVM refuses;
driven against fake_qemu_cycles.py."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from fake_images import fill_image_folder  # noqa: E402

RUNNER = os.path.join(HERE, "run-cycles.py")
FAKE = os.path.join(HERE, "fake_qemu_cycles.py")

# One cycle as the fake writes it, the BIOS's lines left out.
TEMPLATE = """\
[pei] cycle {cycle} of {cycles}: saving boot
[pei] Wakeup: image base 0x{hex:Wakeup.ImageBase}, loaded at 0x1200000, {dec:Wakeup.FixUps} fix-ups
[pei] cycle {cycle}: BIOS FACS at 0x{hex}, Firmware_Waking_Vector 0x{hex}
[pei] cycle {cycle}: entering S3 through PM1a_CNT at 0x{hex}
[pei] re-entry stub: protected mode again after wake {cycle}
[pei] cycle {cycle} of {cycles}: resume boot
[pei] Wakeup: image base 0x{hex:Wakeup.ImageBase}, loaded at 0x1200000, {dec:Wakeup.FixUps} fix-ups
[pei] calling S3RestoreConfig2 as the DXE IPL does
[os32] entered at stack 0x{hex}: 0x0 0x0 0x0
[os] cycle {cycle}: time stamp counter from the re-entry stub to the OS waking vector: {dec}
[os] cycle {cycle} of {cycles}: 32-bit waking vector, OS memory and lock boxes byte-exact
"""


def run(plan, accel="tcg"):
    with tempfile.TemporaryDirectory() as folder:
        kernel, expect = fill_image_folder(folder, "cycle.txt", TEMPLATE)
        command = [sys.executable, RUNNER, "--qemu", FAKE, "--machine", "pc", "--scenario", "s3-cycle-32",
                   "--cycles", "3", "--kernel", kernel, "--images", folder,
                   "--expect", expect, "--accel", accel, "--step-timeout", "2", "--suspend-timeout", "1"]
        environment = dict(os.environ, FAKE_QEMU_PLAN=json.dumps(plan))
        result = subprocess.run(command, capture_output=True, text=True, env=environment, timeout=60)
        return result.returncode, result.stdout


class Failures(unittest.TestCase):
    def test_each_failure_names_cycle_and_step(self):
        # (plan, exit status, pieces the report must hold)
        cases = [
            ({}, 0, ["3 cycles completed, ok"]),
            ({"cycle": 2, "fault": "no-suspend"}, 1,
             ["FAIL: cycle 2 of 3, step 'suspend': no QMP \"suspended\" within 1 s (status \"running\")"]),
            ({"cycle": 1, "fault": "no-vector"}, 1,
             ["FAIL: cycle 1 of 3, step 'resume vector': no line /Jump to resume vector"]),
            ({"cycle": 3, "fault": "other-vector"}, 1,
             ["FAIL: cycle 3 of 3, step 'resume vector': the BIOS jumped to 0x7010, the FACS was given 0x7000"]),
            ({"cycle": 1, "fault": "exit-in-resume"}, 1,
             ["FAIL: cycle 1 of 3, step 'resume boot': the test bed reported:", "[pei] exception 13"]),
            ({"cycle": 2, "fault": "fail-at-os"}, 1,
             ["FAIL: cycle 2 of 3, step 'OS waking vector checks': the test bed reported:",
              "[os] OS memory at 0x1800000 holds 0x00000000, cycle 2 wrote 0x02020202",
              "[pei] FAIL: OS memory holds this cycle's pattern", "1 cycles completed, FAILED"]),
            ({"cycle": 2, "fault": "extra-line"}, 1,
             ["FAIL: transcript differs from", "in cycle 2 (expected line 10 of the cycle, ", "cycle.txt:10; line 21 of the run)"]),
            # The verdict: QEMU's pass status, and the verdict line alone after the last cycle.
            ({"fault": "exit-status"}, 1,
             ["FAIL: cycle 3 of 3, step 'end': QEMU exit status 35 (fail: a check failed, or the test bed gave up), "
              "expected 33 (pass: every check of the scenario held)"]),
            ({"fault": "line-before-verdict"}, 1,
             ["FAIL: transcript after the last cycle is not \"[pei] result: pass\" alone:", "[pei] one more line"]),
            ({"fault": "line-after-verdict"}, 1,
             ["FAIL: transcript after the last cycle is not \"[pei] result: pass\" alone:", "[pei] one more line"]),
            # The start marker is required: a run with no output at all fails.
            ({"fault": "no-output"}, 1,
             ["FAIL: cycle 1 of 3, step 'saving boot': the test bed's start marker \"[pei] PEI test bed, scenario "
              "s3-cycle-32\" never appeared (0 console lines before it); QEMU exited with status 33"]),
            # The SMM entries of each piece of the interrupt log, cut at each sleep.
            ({"cycle": 2, "fault": "smi-before-sleep"}, 1,
             ["FAIL: SMM entries in Wakeup's code (0x1200000, 0x4000 bytes) after wake 1 (cycle 1's resume boot, "
              "cycle 2's saving boot): 1, expected 0",
              "SMM entries before the first sleep (cycle 1's saving boot): 0 in Wakeup's code, 1 elsewhere, 1 returns"]),
            ({"cycle": 3, "fault": "no-bios-smi"}, 1,
             ["FAIL: SMM entries outside Wakeup's code after wake 3 (cycle 3's resume boot): 0, expected 1 "
              "(the BIOS's 1 on its resume path",
              "SMM entries after wake 2 (cycle 2's resume boot, cycle 3's saving boot): 0 in Wakeup's code, 1 elsewhere"]),
        ]
        for plan, status, pieces in cases:
            with self.subTest(plan=plan):
                code, output = run(plan)
                self.assertEqual(code, status, output)
                for piece in pieces:
                    self.assertIn(piece, output)

    def test_refused_kvm_is_a_skip_with_its_reason(self):
        code, output = run({"fault": "refuse-kvm"}, accel="kvm")
        if not os.access("/dev/kvm", os.R_OK | os.W_OK):
            self.assertIn("SKIPPED, /dev/kvm cannot be opened", output)
        else:
            self.assertIn("SKIPPED, -accel kvm does not start: Could not access KVM kernel module", output)
        self.assertEqual(code, 77, output)


if __name__ == "__main__":
    unittest.main()
