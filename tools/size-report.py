#!/usr/bin/env python3
"""Prints the size of every built firmware image and of its sections."""
import pathlib
import sys

import pefile

NAMES = ["Switchboard", "Logbook", "Wakeup", "DisplayPrefs"]


def main(directory: str) -> int:
    root = pathlib.Path(directory)
    print(f"{'image':<18}{'bytes':>8}  sections (virtual size)")
    for name in NAMES:
        path = root / f"{name}.efi"
        if not path.exists():
            print(f"{name + '.efi':<18}{'-':>8}  not built")
            continue
        pe = pefile.PE(str(path), fast_load=True)
        sections = ", ".join(
            "%s %d" % (s.Name.rstrip(b"\x00").decode(), s.Misc_VirtualSize) for s in pe.sections)
        print(f"{path.name:<18}{path.stat().st_size:>8}  {sections}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "build/firmware"))
