#!/usr/bin/env python3
"""Prints the layout of firmware volumes as our reader finds it: files, types,
sections, sizes and the dependency expressions decoded.

Usage: show-volumes.py VOLUME..."""
import pathlib
import struct
import sys
import textwrap

import modules
import pifv


def show(path):
    data = path.read_bytes()
    try:
        files = pifv.read_volume(data)
    except pifv.FormatError as error:
        print(f"{path.name}: not a valid volume: {error}")
        return False
    blocks, block_size = struct.unpack_from("<II", data, pifv.FV_HEADER_SIZE)
    header_length = struct.unpack_from("<H", data, 0x30)[0]
    print(f"{path.name}: {len(data)} bytes, FFS2, {blocks} blocks of {block_size}, "
          f"header {header_length} bytes, checksums valid")
    end = header_length
    for file in files:
        kind = pifv.FILE_TYPE_NAMES.get(file.type, f"type {file.type:#04x}")
        build, version = file.version or (None, "-")
        print(f"  {file.offset:#07x}  {file.name or '(no name)':<13} {kind:<7} {file.guid}  "
              f"{file.size:>6} bytes  version {version} build {build}")
        print("           " + ", ".join(
            f"{pifv.SECTION_NAMES.get(s.type, hex(s.type))} {s.size}" for s in file.sections))
        depex = file.depex
        if depex:
            pei = depex.type == pifv.SECTION_PEI_DEPEX
            text = "depends on: " + pifv.decode_depex(depex.body, modules.GUID_NAMES, pei)
            print(textwrap.fill(text, 100, initial_indent=" " * 11, subsequent_indent=" " * 23))
        end = file.offset + file.size
    print(f"  {pifv.align(end, pifv.FFS_ALIGNMENT):#07x}  free space, {len(data) - pifv.align(end, 8)} bytes of 0xFF")
    return True


def main(paths):
    ok = True
    for path in paths:
        ok = show(pathlib.Path(path)) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
