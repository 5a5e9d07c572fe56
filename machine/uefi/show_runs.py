#!/usr/bin/python3
"""The U-Boot section of `make run`: DisplayPrefs.efi under U-Boot's UEFI.

    show_runs.py --images build/firmware [--test-images build/test-images] [--out DIR] [--verbose]

Runs three scenarios, each on a fresh QEMU machine, and tells for each what
ran, the lines that carry the story (the helpers' lines on U-Boot's serial
console, each expected error line with the reason it is expected) and the
verdict of the scenario's check. The full consoles stay in files whose paths
are printed; --verbose (VERBOSE=1 in the environment) prints them all.
Each run ends in one line for the summary table of `make run`:

    RESULT <run> <machine> <outcome> <what it showed>

with <outcome> "passed" or "FAILED" (machine/pei/runner/results.py reads it).
Exit status 0 when every run passed.
"""

import argparse
import os
import re
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_scenario as runner  # noqa: E402
import scenarios as S  # noqa: E402

MACHINE = "pc"  # qemu-system-i386's default machine, U-Boot for x86 on it

# GUIDs the project knows, by name.
GUID_NAMES = {
    S.PLATFORM_CONFIG_GUID: "PlatformConfigGuid",
}

INTRODUCTION = """\
U-Boot 2023.01 (Debian's u-boot-qemu) gives boot services, events and protocol
notification, variables, the HII string protocol, an HII database that takes
string packages but refuses a forms package, and, with QEMU's VGA card, a
graphics output protocol (GOP) of one mode. It has no PCD service and no
configuration routing; test-only images from build/test-images stand in:
PcdHelper.efi (the PCD service, prints each write), UefiProbe.efi (prints the
driver's protocol calls), HiiLayer.efi (holds the forms package and routes
configuration), GopArrival.efi (announces U-Boot's GOP again). The lines below
are theirs, on U-Boot's serial console; "->" says why a line is expected.
A pass: every line as the scenario expects and the debug console silent.
U-Boot's "No EFI system partition" and "Failed to persist EFI variables" in the
full consoles are expected: the FAT drive has no system partition, so variables
live in memory for the run."""

# Why each expected error (or surprising) line is the defined outcome.
NOTES = [
    (re.compile(r"LocateProtocol \(EFI_HII_(FONT|IMAGE)_PROTOCOL\) = Not Found"),
     "optional protocols, absent in U-Boot"),
    (re.compile(r"UefiProbe: NewPackageList \(.*\) = Invalid Parameter"),
     "expected: U-Boot's HII database takes no forms package"),
    (re.compile(r"UefiProbe: UninstallMultipleProtocolInterfaces"),
     "the driver takes its protocols down again (its undo chain)"),
    (re.compile(r"## Application failed, r = 9$"),
     "expected: EFI_OUT_OF_RESOURCES (0x80000009), the driver's defined status "
     "when its package list is refused"),
    (re.compile(r"HiiLayer: NewPackageList: .* = Success"),
     "the layer keeps the forms, U-Boot takes the strings"),
    (re.compile(r"registration\) = Not Found"),
     "expected: U-Boot's registration key skips the GOP it installed before the driver; "
     "the driver's event stays armed"),
    (re.compile(r"registration\) = Success"),
     "U-Boot's GOP arrives: the driver's notification takes it"),
    (re.compile(r"ExportPackageLists: .*U-Boot's own export: Not Found"),
     "U-Boot exports no package list; the layer gives back the forms it holds"),
    (re.compile(r"UpdatePackageList: .* = Success"),
     "the resolution question inserted after label 1"),
    (re.compile(r"GopArrival: no EFI_GRAPHICS_OUTPUT_PROTOCOL"),
     "expected: no display device, so U-Boot has no GOP"),
    (re.compile(r"ActionRequest 4$"),
     "EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT: the browser submits the form"),
    (re.compile(r"FormSubmit: RouteConfig = Success"),
     "the driver stores the mode the question shows, through U-Boot's SetVariable"),
    (re.compile(r"FormSubmit: RouteConfig = Invalid Parameter"),
     "expected: no mode list, so no resolution to choose; the driver stores nothing"),
]

START_UP = ["UefiProbe: " + line for line in S.START_UP_LOOKUPS]
PCD_LOOKUP = "UefiProbe: LocateProtocol (PcdDatabaseProtocol) = Success"
ACCESS_ARRIVED = "UefiProbe: EFI_HII_CONFIG_ACCESS_PROTOCOL arrived"


def named(text):
    for guid, name in GUID_NAMES.items():
        text = text.replace(guid, "%s %s" % (name, guid))
    return text


def show(line, indent="  "):
    print(indent + named(line))
    for pattern, note in NOTES:
        if pattern.search(line):
            print(indent + "    -> " + note)
            return


def shown_lines(step):
    """The helpers' lines of a step and U-Boot's report of a failed image."""
    text = runner.printable(step.serial)
    return [line for line in text.split("\n")
            if S.HELPER_WHOLE_LINE.match(line.encode("latin-1"))
            or S.APPLICATION_FAILED.match(line.encode("latin-1"))]


def show_stored(record, label="printenv", when="stored with setenv -e"):
    text = runner.printable(record.step(label).serial)
    stored = re.search(r"(\S+), DataSize = (0x[0-9a-f]+)\n\s+00000000: ((?:[0-9a-f]{2} )+)", text)
    if stored:
        data = bytes.fromhex(stored.group(3))
        value = " = {%d, %d}" % struct.unpack("<II", data) if len(data) == 8 else ""
        print('  "PlatformConfig" (%s) %s: %s, %d bytes: %s%s'
              % (named(S.PLATFORM_CONFIG_GUID), when, stored.group(1), int(stored.group(2), 16),
                 stored.group(3).strip(), value))


# The driver's lines of the run before, so a run whose start is the same says so.
shown_before = {}


def show_driver(record):
    lines = shown_lines(record.step("driver"))
    if shown_before.get("lines") == lines:
        print("  => bootefi DisplayPrefs.efi: the same %d lines as uboot-%s"
              % (len(lines), shown_before["run"]))
        return
    shown_before.update(lines=lines, run=record.name)
    print("  => bootefi DisplayPrefs.efi")
    if lines[:len(START_UP)] == START_UP:
        print("  UefiProbe: start-up lookups: device path utilities, HII string, HII database, "
              "configuration routing found;")
        print("             HII font and HII image not found (optional)")
        lines = lines[len(START_UP):]
    # The PCD service's lookup and its writes on one line, in their order.
    writes = [line for line in lines if line.startswith("PcdHelper: Set")]
    if writes:
        print("  PcdHelper: " + ", ".join(line[len("PcdHelper: "):] for line in writes))
    for line in lines:
        if line not in writes and line != PCD_LOOKUP and line != ACCESS_ARRIVED:
            show(line)


def show_step(record, label, command):
    print("  => bootefi " + command)
    for line in shown_lines(record.step(label)):
        show(line)


def show_census(record):
    pcd, access = S.census(record.step("census")) or (None, None)
    print("  afterwards: %s PcdDatabaseProtocol, %s EFI_HII_CONFIG_ACCESS_PROTOCOL installed; "
          "debug console %s" % (pcd, access, "silent" if record.debug() == b"" else "NOT silent"))


def summary_refused(record):
    show_stored(record)
    show_driver(record)
    show_census(record)


def summary_whole(record):
    show_stored(record)
    show_driver(record)
    show_step(record, "gop", S.GOP_ARRIVAL)
    show_step(record, "form", S.HII_LAYER + " (started again: the form read back)")
    show_step(record, "submit", S.FORM_SUBMIT + " (\"Commit Changes and Exit\" pressed)")
    show_stored(record, "printenv-after", "afterwards, printenv -e")
    show_census(record)


# The runs of `make run`: scenario, heading, what a pass looks like, summary,
# what a pass showed (for the summary table).
RUNS = [
    ("record-8",
     "U-Boot's own HII database, \"PlatformConfig\" = {1024, 768}",
     "PCD tokens 40, 41, 49 written; the forms package refused; both protocols taken down; "
     "EFI_OUT_OF_RESOURCES; nothing left installed",
     summary_refused,
     "forms refused by U-Boot, the driver's steps undone (EFI_OUT_OF_RESOURCES)"),
    ("whole-vga",
     "DisplayPrefs whole over the HII layer, QEMU's VGA card, \"PlatformConfig\" = {800, 600}",
     "the form published, U-Boot's GOP arrives, the resolution question lists "
     "exactly U-Boot's modes, the commit stores the mode shown",
     summary_whole,
     "U-Boot's GOP arrived: the question with its mode; the commit stored it"),
    ("whole-no-display",
     "DisplayPrefs whole over the HII layer, no display device (-nodefaults, no VGA)",
     "the form published without the resolution question; the commit stores nothing",
     summary_whole,
     "no GOP: the form without the question; the commit refused"),
]


def print_full(record, serial_log, debug_log):
    print("  --- serial console (%s)" % serial_log)
    for _, step in record.steps[1:]:
        print("  => " + step.command)
        for line in runner.printable(step.serial).rstrip("\n").split("\n"):
            print("  " + line)
    print("  --- debug console after the prompt (%s): %r" % (
        debug_log, record.debug().decode("latin-1")))


def run(name, heading, passing, summary, showed, args, out_dir):
    scenario = S.BY_NAME[name]
    serial_log, debug_log = runner.log_paths(scenario, out_dir)
    print()
    print("--- uboot-%s: %s" % (name, heading))
    print("    a pass: %s" % passing)
    record, failures = runner.record_scenario(scenario, args.images, args.test_images, out_dir)
    if record is None:
        problems = failures
    else:
        problems = scenario.check(record)
        record.name = name
        if args.verbose:
            print_full(record, serial_log, debug_log)
        else:
            summary(record)
            print("  full console: %s (debug console: %s)" % (serial_log, debug_log))
    for problem in problems:
        print("  FAILED: " + problem)
    outcome = "FAILED" if problems else "passed"
    print("  %s: %s" % (outcome, "the defined outcome" if not problems
                        else "not the defined outcome (%s)" % scenario.summary))
    detail = problems[0].split("\n")[0][:60] if problems else showed
    print("RESULT uboot-%s %s %s %s" % (name, MACHINE, outcome, detail))
    return not problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--images", required=True, help="folder with DisplayPrefs.efi")
    parser.add_argument("--test-images", default=None,
                        help="folder with the helper images (default: test-images beside --images)")
    parser.add_argument("--out", default=None,
                        help="folder for the consoles (default: uboot-runs in --images)")
    parser.add_argument("--verbose", action="store_true", default=bool(os.environ.get("VERBOSE")),
                        help="print the whole consoles (also VERBOSE=1)")
    args = parser.parse_args()
    args.test_images = args.test_images or os.path.join(
        os.path.dirname(os.path.abspath(args.images)), "test-images")
    out_dir = args.out or os.path.join(args.images, "uboot-runs")
    os.makedirs(out_dir, exist_ok=True)
    print("==== DisplayPrefs.efi under U-Boot's UEFI (qemu-system-i386 -bios u-boot.rom) ====")
    print(INTRODUCTION)
    results = [run(*entry, args, out_dir) for entry in RUNS]
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
