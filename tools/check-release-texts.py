#!/usr/bin/env python3
"""Checks that the release build compiled out every debug message below the
error level, format text included: each DEBUG_PRINT with a constant level in
the modules' sources is looked up (its format's bytes and the terminating
NUL) in the image of its module, in the default build and in the release
build. An ERROR format must be in both images, a progress (INFO) format in
the default image and nowhere in the release image. A trace (VERBOSE) format
must be in neither: its level is outside the default build's mask, and the
optimiser already drops such a call with the level test it inlines. The
search is the same on both sides, so an ERROR or INFO format it could not
find in a default image fails: the check cannot pass by finding nothing."""
import argparse
import pathlib
import re
import sys

MODULES = {"switchboard": "Switchboard.efi", "logbook": "Logbook.efi", "wakeup": "Wakeup.efi",
           "display-prefs": "DisplayPrefs.efi"}
CALL = re.compile(r'DEBUG_PRINT\(\s*(DEBUG_LEVEL_[A-Z]+)\s*,\s*((?:"(?:[^"\\]|\\.)*"\s*)+)')
PIECE = re.compile(r'"((?:[^"\\]|\\.)*)"')
ESCAPES = {"n": "\n", "r": "\r", "t": "\t", "\\": "\\", '"': '"', "0": "\0"}


def decode(literal):
    text = "".join(PIECE.findall(literal))
    return re.sub(r"\\(.)", lambda m: ESCAPES[m.group(1)], text).encode("latin-1")


def messages(source):
    """(module folder, level, format bytes, where) for every DEBUG_PRINT with a constant level."""
    found = []
    for folder in MODULES:
        for path in sorted((source / folder).glob("*.cpp")):
            text = path.read_text(encoding="utf-8")
            for call in CALL.finditer(text):
                line = text.count("\n", 0, call.start()) + 1
                found.append((folder, call.group(1), decode(call.group(2)), f"{path.relative_to(source)}:{line}"))
    return found


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--source", required=True)
    ap.add_argument("--default", required=True, help="folder of the default images")
    ap.add_argument("--release", required=True, help="folder of the release images")
    args = ap.parse_args()
    source = pathlib.Path(args.source)
    images = {}
    for build in ("default", "release"):
        for folder, name in MODULES.items():
            path = pathlib.Path(getattr(args, build)) / name
            if not path.is_file():
                print(f"missing {path}: build the {build} images first")
                return 1
            images[build, folder] = path.read_bytes()
    failed = 0
    counts = {}
    for folder, level, text, where in messages(source):
        needle = text + b"\0"
        in_default = needle in images["default", folder]
        in_release = needle in images["release", folder]
        kept = level == "DEBUG_LEVEL_ERROR"
        counts[level] = counts.get(level, 0) + 1
        problems = []
        if level != "DEBUG_LEVEL_VERBOSE" and not in_default:
            problems.append(f"not found in the default {MODULES[folder]}")
        if level == "DEBUG_LEVEL_VERBOSE" and in_default:
            problems.append(f"left in the default {MODULES[folder]}")
        if in_release != kept:
            problems.append(f"{'missing from' if kept else 'left in'} the release {MODULES[folder]}")
        if problems:
            failed += 1
            print(f"{where}: {level} {text!r}: {'; '.join(problems)}")
    print(", ".join(f"{count} {level}" for level, count in sorted(counts.items())) +
          f" formats checked, {failed} failed")
    if not counts:
        print("no DEBUG_PRINT found in the sources")
        return 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
