#!/usr/bin/env python3
"""Prints the layout of firmware volumes as our reader finds it: files, types,
sections, sizes, the dependency expressions decoded, and for each PEIM where
its PE32 body lies, its section alignment and its ImageBase.

Usage: show-volumes.py VOLUME..."""
import pathlib
import struct
import sys
import textwrap

import in_place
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
    attributes, header_length = struct.unpack_from("<IH", data, 0x2C)
    print(f"{path.name}: {len(data)} bytes, FFS2, {blocks} blocks of {block_size}, "
          f"header {header_length} bytes, aligned to {1 << (attributes >> 16 & 0x1F)}, checksums valid")
    end = header_length
    mapped = set()      # each PEIM's ImageBase less its offset: where the volume must lie
    for file in files:
        kind = pifv.FILE_TYPE_NAMES.get(file.type, f"type {file.type:#04x}")
        build, version = file.version or (None, "-")
        print(f"  {file.offset:#07x}  {file.name or '(no name)':<13} {kind:<7} {file.guid}  "
              f"{file.size:>6} bytes  version {version} build {build}")
        print("           " + ", ".join(
            f"{pifv.SECTION_NAMES.get(s.type, hex(s.type))} {s.size}" for s in file.sections))
        pe32 = file.find(pifv.SECTION_PE32)
        if file.type == pifv.FV_FILETYPE_PEIM and pe32:
            body = file.offset + pe32.offset + pifv.SECTION_HEADER_SIZE
            try:
                base, alignment = in_place.image_base(pe32.body), in_place.section_alignment(pe32.body)
            except in_place.ImageError as error:
                print(f"           PE32 at {body:#07x}: {error}")
            else:
                mapped.add(base - body)
                print(f"           PE32 body at {body:#07x} (data aligned to {pifv.data_alignment(file.attributes)}), "
                      f"section alignment {alignment}, ImageBase {base:#010x} = {base - body:#010x} + {body:#x}"
                      f"{'' if body % alignment == 0 else ', NOT ALIGNED'}")
        depex = file.depex
        if depex:
            pei = depex.type == pifv.SECTION_PEI_DEPEX
            text = "depends on: " + pifv.decode_depex(depex.body, modules.GUID_NAMES, pei)
            print(textwrap.fill(text, 100, initial_indent=" " * 11, subsequent_indent=" " * 23))
        end = file.offset + file.size
    print(f"  {pifv.align(end, pifv.FFS_ALIGNMENT):#07x}  free space, {len(data) - pifv.align(end, 8)} bytes of 0xFF")
    if len(mapped) == 1:
        print(f"  its PEIMs run in place with the volume mapped at {mapped.pop():#010x}")
    elif mapped:
        print(f"  its PEIMs disagree on where the volume is mapped: {', '.join(f'{m:#x}' for m in sorted(mapped))}")
        return False
    return True


def main(paths):
    ok = True
    for path in paths:
        ok = show(pathlib.Path(path)) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
