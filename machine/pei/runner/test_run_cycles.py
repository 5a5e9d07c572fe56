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
RUNNER = os.path.join(HERE, "run-cycles.py")
FAKE = os.path.join(HERE, "fake_qemu_cycles.py")

# One cycle as the fake writes it, the BIOS's lines left out.
TEMPLATE = """\
[pei] cycle {cycle} of {cycles}: saving boot
[pei] cycle {cycle}: BIOS FACS at 0x{hex}, Firmware_Waking_Vector 0x{hex}
[pei] cycle {cycle}: entering S3 through PM1a_CNT at 0x{hex}
[pei] re-entry stub: protected mode again after wake {cycle}
[pei] cycle {cycle} of {cycles}: resume boot
[pei] calling S3RestoreConfig2 as the DXE IPL does
[os32] entered at stack 0x{hex}: 0x0 0x0 0x0
[os] cycle {cycle}: time stamp counter from the re-entry stub to the OS waking vector: {dec}
[os] cycle {cycle} of {cycles}: 32-bit waking vector, OS memory and lock boxes byte-exact
"""


def run(plan, accel="tcg"):
    with tempfile.TemporaryDirectory() as folder:
        for name in ("PeiTestBed.elf", "Pei.fv"):
            open(os.path.join(folder, name), "w").close()
        expect = os.path.join(folder, "cycle.txt")
        with open(expect, "w") as handle:
            handle.write(TEMPLATE)
        command = [sys.executable, RUNNER, "--qemu", FAKE, "--machine", "pc", "--scenario", "s3-cycle-32",
                   "--cycles", "3", "--kernel", os.path.join(folder, "PeiTestBed.elf"), "--images", folder,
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
             ["FAIL: transcript differs from", "in cycle 2 (line 8 of the cycle, line 17 of the run)"]),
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
