#!/usr/bin/env python3
"""Links the probe (a large unaligned structure copy and a structure clear)
into each of the four images' own links, as the firmware build links them
(FIRMWARE_DIR/link-inputs/<Image>.rsp): each link must succeed and resolve the
memcpy and memset the probe makes the code generator call.

Usage: check-link-probe.py FIRMWARE_DIR --lld-link LLD_LINK --out DIR"""
import argparse
import pathlib
import re
import subprocess
import sys

IMAGES = ["Switchboard", "Logbook", "Wakeup", "DisplayPrefs"]
PROBE_SYMBOLS = ["_LinkProbeCopy", "_LinkProbeClear"]
RUNTIME_SYMBOLS = ["_memcpy", "_memset"]


def mapped_symbols(map_text):
    """Symbol names of lld-link's map: the column after a section:offset address."""
    names = set()
    for line in map_text.splitlines():
        fields = line.split()
        if len(fields) >= 2 and re.fullmatch(r"[0-9a-f]{4}:[0-9a-f]{8}", fields[0]):
            names.add(fields[1])
    return names


def link(lld_link, inputs, probe, name, out):
    image, map_file = out / f"{name}.efi", out / f"{name}.map"
    command = [lld_link, f"@{inputs / (name + '.rsp')}", probe, f"/out:{image}", f"/map:{map_file}"]
    command += [f"/include:{symbol}" for symbol in PROBE_SYMBOLS]
    run = subprocess.run(command, capture_output=True, text=True, timeout=60)
    if run.returncode != 0:
        report = (run.stdout + run.stderr).strip().splitlines()
        return [f"{name}: the link with the probe failed (status {run.returncode}): " + " / ".join(report[:4])]
    symbols = mapped_symbols(map_file.read_text(errors="replace"))
    missing = [s for s in PROBE_SYMBOLS + RUNTIME_SYMBOLS if s not in symbols]
    if missing:
        return [f"{name}: linked, but the map lacks {', '.join(missing)}: the probe no longer exercises the runtime"]
    print(f"{name}: linked with the probe, {', '.join(RUNTIME_SYMBOLS)} resolved")
    return []


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("firmware", type=pathlib.Path)
    parser.add_argument("--lld-link", required=True)
    parser.add_argument("--out", type=pathlib.Path, required=True)
    args = parser.parse_args()
    inputs = args.firmware / "link-inputs"
    probe_list = inputs / "LinkProbe.txt"
    if not probe_list.exists():
        print(f"{probe_list} missing: build the firmware preset first")
        return 1
    probe = probe_list.read_text().strip()
    args.out.mkdir(parents=True, exist_ok=True)
    problems = []
    for name in IMAGES:
        problems += link(args.lld_link, inputs, probe, name, args.out)
    print("\n".join(problems) if problems else "ok")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
