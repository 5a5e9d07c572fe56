#!/usr/bin/env python3
"""Byte sizes of the firmware images in the default and the release build,
their sections, and the PEI images against their size goals."""
import os
import pathlib
import sys

import pefile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import table  # noqa: E402
from size_goals import PEI_IMAGE_GOALS as GOALS  # noqa: E402

NAMES = ["Switchboard", "Logbook", "Wakeup", "DisplayPrefs"]


def sections(path):
    pe = pefile.PE(str(path), fast_load=True)
    return ", ".join("%s %d" % (s.Name.rstrip(b"\x00").decode(), s.Misc_VirtualSize) for s in pe.sections)


def main():
    default, release = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    t = table.Table("Firmware images: bytes on disk, default and release build",
                    f"{default} and {release}; sections with their virtual size")
    for name in NAMES:
        for label, folder in (("default", default), ("release", release)):
            path = folder / f"{name}.efi"
            if not path.exists():
                t.failed(f"{name}.efi {label}", f"not built in {folder}")
                continue
            size = path.stat().st_size
            beside = sections(path)
            other = default / f"{name}.efi"
            if label == "release" and other.exists():
                saved = other.stat().st_size - size
                beside = f"{saved} bytes ({100 * saved / other.stat().st_size:.0f}%) less than default; {beside}"
            if name in GOALS:
                t.row(f"{name}.efi {label}", size, "B", goal=table.at_most(GOALS[name], "B"), compare=beside)
            else:
                t.row(f"{name}.efi {label}", size, "B", compare=beside)
    t.print()
    return 0


if __name__ == "__main__":
    sys.exit(main())
