#!/usr/bin/env python3
"""The release build drops a lower-level message at compile time, whatever the
optimiser does: ReleaseDebugPrint.cpp compiled at -O0 as the default build and
with DEBUG_RELEASE_BUILD; the progress and trace formats must be in the
default object and not in the release one, the error format in both."""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
TEXTS = {b"progress message kept only in the default build": False,
         b"trace message kept only in the default build": False,
         b"error message kept in both builds": True}


def compile_object(compiler, folder, release):
    out = os.path.join(folder, "release.o" if release else "default.o")
    command = [compiler, "-m32", "-O0", "-std=c++20", "-DHOST_BUILD=1", "-c", os.path.join(HERE, "ReleaseDebugPrint.cpp"),
               "-I", os.path.join(ROOT, "include"), "-I", ROOT, "-o", out]
    if release:
        command.insert(1, "-DDEBUG_RELEASE_BUILD=1")
    subprocess.run(command, check=True)
    with open(out, "rb") as data:
        return data.read()


def main():
    compiler = sys.argv[1] if len(sys.argv) > 1 else "g++"
    failed = 0
    with tempfile.TemporaryDirectory(prefix="release-debug-print-") as folder:
        default, release = compile_object(compiler, folder, False), compile_object(compiler, folder, True)
    for text, in_release in TEXTS.items():
        problems = []
        if text not in default:
            problems.append("missing from the default object")
        if (text in release) != in_release:
            problems.append("left in the release object" if not in_release else "missing from the release object")
        print(f"{text.decode()}: {'; '.join(problems) or 'ok'}")
        failed += bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
