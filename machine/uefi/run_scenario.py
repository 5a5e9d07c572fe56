#!/usr/bin/python3
"""Runs DisplayPrefs scenarios under U-Boot for x86 on QEMU and checks them.

    run_scenario.py --images build/firmware [--test-images build/test-images]
                    --scenario record-8 [--out DIR] [--show [driver]]

Each scenario boots a fresh machine with a FAT drive holding copies of the
images (the driver from --images, the test-only helpers from --test-images), stops U-Boot's autoboot, types the scenario's commands one by one (a
timeout on every step) and leaves two records in --out: <name>.serial.log (the
serial transcript) and <name>.debug.log (the debug console, port 0x402).
Exit status 0 when every scenario's check passed.
"""

import argparse
import os
import re
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scenarios  # noqa: E402
from uboot_session import MachineGone, StepTimeout, UBootSession  # noqa: E402

COMMAND_TIMEOUT = 20     # seconds for one command to come back to the prompt
HANG_SECONDS = 3         # no prompt for this long after the assertion: halted


class StepFailed(Exception):
    """A preparing command (a load) did not do its job."""


def images_needed(scenario):
    return sorted({command.split()[-1] for _, command in scenario.steps
                   if command.startswith("load ")})


# U-Boot's terminal-size query and cursor save/restore, left out of what is shown.
TERMINAL_CONTROL = re.compile(rb"\x1b(\[[0-9;?]*[A-Za-z]|[78])")


def printable(data):
    text = TERMINAL_CONTROL.sub(b"", data).decode("latin-1")
    return text.replace("\r\n", "\n").replace("\r", "")


class BootFailed(Exception):
    """U-Boot died or stalled before its first prompt: none of our images ran."""


# A U-Boot that never reaches its prompt has run none of our code; such a boot
# is tried again (seen once: QEMU ending during U-Boot's own start-up).
BOOT_ATTEMPTS = 3


def run_steps(session, scenario):
    try:
        recorded = [("boot", session.boot_to_prompt())]
    except (StepTimeout, MachineGone) as failure:
        raise BootFailed(str(failure)) from failure
    for label, command in scenario.steps:
        step = session.run(command, COMMAND_TIMEOUT, scenarios.ASSERT_LINE_WRITTEN, HANG_SECONDS)
        if command.startswith("load ") and b" bytes read" not in step.serial:
            raise StepFailed("%s: %s" % (command, printable(step.serial).strip()))
        recorded.append((label, step))
        if not step.prompt_returned:
            break
    return scenarios.Record(recorded)


def print_records(record, serial_log, debug_log):
    print("--- serial console (%s)" % serial_log)
    for _, step in record.steps[1:]:
        print("=> " + step.command)
        sys.stdout.write(printable(step.serial))
    print("--- debug console after the prompt (%s)" % debug_log)
    sys.stdout.write(printable(record.debug()))
    print("---")


def print_driver_step(record):
    driver = record.step("driver")
    print("What %s did under U-Boot (=> %s):" % (scenarios.DRIVER, driver.command))
    sys.stdout.write(printable(driver.serial))
    print("debug console: %r" % driver.debug.decode("latin-1"))


def image_source(image, images, test_images):
    return os.path.join(images if image == scenarios.DRIVER else test_images, image)


def log_paths(scenario, out_dir):
    return (os.path.join(out_dir, scenario.name + ".serial.log"),
            os.path.join(out_dir, scenario.name + ".debug.log"))


def record_scenario(scenario, images, test_images, out_dir):
    """Runs one scenario on a fresh machine: (record, []) when every step ran,
    (None, what went wrong) when the run itself failed. Prints nothing."""
    serial_log, debug_log = log_paths(scenario, out_dir)
    failures = []
    with tempfile.TemporaryDirectory(prefix="uboot-fat-") as fat_dir:
        for image in images_needed(scenario):
            source = image_source(image, images, test_images)
            if not os.path.isfile(source):
                return None, ["missing %s (build the firmware preset first)" % source]
            shutil.copy(source, fat_dir)
        for attempt in range(1, BOOT_ATTEMPTS + 1):
            try:
                with UBootSession(fat_dir, serial_log, debug_log, vga=scenario.vga) as session:
                    return run_steps(session, scenario), []
            except BootFailed as failure:
                failures.append("U-Boot did not reach its prompt (%s), attempt %d of %d"
                                % (failure, attempt, BOOT_ATTEMPTS))
            except (StepTimeout, MachineGone, StepFailed) as failure:
                failures.append(str(failure))
                if isinstance(failure, StepTimeout):
                    failures.append(printable(failure.seen))
                break
    return None, failures + ["serial transcript so far: %s" % serial_log]


def run_scenario(scenario, images, test_images, out_dir, show):
    serial_log, debug_log = log_paths(scenario, out_dir)
    record, failures = record_scenario(scenario, images, test_images, out_dir)
    if record is None:
        for failure in failures:
            print("%s: %s" % (scenario.name, failure))
        return False
    problems = scenario.check(record)
    status = "FAILED" if problems else "passed"
    print("%s: %s (%s)" % (scenario.name, status, scenario.summary))
    for problem in problems:
        print("  - " + problem)
    if show == "driver" and not problems:
        print_driver_step(record)
    elif show or problems:
        print_records(record, serial_log, debug_log)
    return not problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[1])
    parser.add_argument("--images", required=True, help="folder with DisplayPrefs.efi")
    parser.add_argument("--test-images", default=None,
                        help="folder with the test-only helper images "
                             "(default: test-images beside --images)")
    parser.add_argument("--scenario", action="append",
                        choices=sorted(scenarios.BY_NAME) + ["all"], required=True)
    parser.add_argument("--out", default=None, help="folder for the serial and debug records")
    parser.add_argument("--show", nargs="?", const="all", choices=["all", "driver"],
                        help="print the records of passed runs too (all, or the driver's step)")
    args = parser.parse_args()
    test_images = args.test_images or os.path.join(
        os.path.dirname(os.path.abspath(args.images)), "test-images")
    out_dir = args.out or os.path.join(args.images, "uboot-runs")
    os.makedirs(out_dir, exist_ok=True)
    chosen = scenarios.SCENARIOS if "all" in args.scenario else [
        scenarios.BY_NAME[name] for name in args.scenario]
    results = [run_scenario(scenario, args.images, test_images, out_dir, args.show)
               for scenario in chosen]
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
