#!/usr/bin/python3
"""The legend `make run` prints once at its top: who speaks on the consoles,
what the test bed's exit statuses mean (read from the header the test bed is
built with), and which error lines are expected, where and why."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import exit_status  # noqa: E402

PARTIES = [
    ("[pei]", "the PEI test bed (machine/pei): the PEI Foundation it plays for the real images, its checks"),
    ("[bios]", "QEMU's BIOS on its S3 resume path after a wake (marked so by the cycle runner; its "
               "other wake lines are in the whole console)"),
    ("[smm] [smi] [smm-s3]", "the test bed's SMM platform: SMRAM register, its SMI handler in SMRAM, SMM S3 code"),
    ("[os] [os16] [os32]", "the OS side the test bed plays in the sleep and wake cycles"),
    ("[wake16] [wake32]", "the test bed's waking vectors of the single S3 resume runs"),
    ("[executor]", "the test bed's stand-in for the boot script executor"),
    ("[linux]", "the test bed's Linux loader (boot protocol, ACPI tables handed to Linux)"),
    ("no prefix", "the module's own debug output: Wakeup's S3 sequence and resume record dump"),
]
EXPECTED_LINES = [
    ("Locate Smm Communicate Ppi failed (Not Found)!",
     "every S3 run without an SMM platform: Wakeup signals the end of the S3 resume to SMM, finds no SMM "
     "communication PPI and goes on to the waking vector, as it must"),
    ("SMM entries: 0 in Wakeup's code, 1 elsewhere, 1 returns",
     "counted in QEMU's interrupt log: the one SMM entry is the BIOS's own (it moves SMBASE at boot; pc's "
     "BIOS once more on each resume path); without SMM Wakeup sends no SMI. In the SMM runs the counts "
     "also hold the test bed's own SMIs and those Wakeup sends; each is checked against its expected count"),
    ("NewPackageList (...) = Invalid Parameter, ## Application failed, r = 9",
     "the U-Boot run uboot-record-8, on U-Boot's own HII database, which takes no forms package: "
     "DisplayPrefs undoes every step and returns EFI_OUT_OF_RESOURCES (9), the defined outcome there"),
]


def wrap(text, width, indent):
    lines, line = [], ""
    for word in text.split():
        if line and len(line) + 1 + len(word) > width:
            lines.append(line)
            line = word
        else:
            line = f"{line} {word}" if line else word
    lines.append(line)
    return ("\n" + " " * indent).join(lines)


def main():
    run_dir = sys.argv[1] if len(sys.argv) > 1 else "build/run"
    print("==== How to read make run ====")
    print("Who speaks (line prefixes):")
    for prefix, who in PARTIES:
        print(f"  {prefix:<20}{wrap(who, 76, 22)}")
    print("QEMU's exit status is the test bed's verdict (machine/pei/core/ExitStatus.h):")
    for name, (status, meaning) in exit_status.TABLE.items():
        print(f"  {status:<4}{name.lower():<11}{meaning}")
    print("  \"halted\": the module stopped for good, as that scenario requires (QEMU still running).")
    print("Error lines that belong to a passing run:")
    for line, why in EXPECTED_LINES:
        print(f"  \"{line}\"")
        print(f"      {wrap(why, 84, 6)}")
    print(f"Each run prints its short form; its whole console is kept under {run_dir}/ (path printed),")
    print("VERBOSE=1 make run prints every console in full. The table at the end lists every run.")


if __name__ == "__main__":
    main()
