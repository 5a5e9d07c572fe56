#!/usr/bin/python3
"""Writes the seed corpus of the hob_walk target in the layout it reads:

  u8 mode (bit 0 release halts, bit 1 search from a null start) | u8 HOB count |
  per HOB: u8 type choice mod 8 (0 handoff, 1 memory allocation, 2 resource,
  3-5 GUID, 6 unused, 7 type from the input) [u16 type] | u16 length | [u8 name choice: 0 table,
  1 journal, 2 anchor, 3-5 first half changed, 6-8 second half, 9 from input]
  | u32 Reserved | [16-byte name] | data |
  u16 extra searched type | u8 creations | per creation: u8 how (bits 0-1
  times 8 * next byte = extra recorded length; bits 2-3 both set: CreateHob
  fails, bit 4 then: success with no HOB) | u8 extra | u8 name | u16 size
"""
import os
import struct
import sys

def hob(choice, length, name=None, reserved=0, data=b"", type16=None):
    out = bytes([choice])
    if choice % 8 == 7:
        out += struct.pack("<H", type16)
    out += struct.pack("<H", length)
    if choice % 8 in (3, 4, 5):
        out += bytes([name])
        if name == 9:
            out += bytes(range(16))
    return out + struct.pack("<I", reserved) + data


def seed(mode, hobs, extra_type=0x0004, creations=()):
    out = bytes([mode, len(hobs)]) + b"".join(hobs) + struct.pack("<HB", extra_type, len(creations))
    for how, extra, name, size in creations:
        out += bytes([how, extra, name]) + struct.pack("<H", size)
    return out


SEEDS = {
    "empty": seed(0, []),
    "early-end": seed(0, [hob(7, 8, type16=0xFFFF), hob(3, 284, 0)], creations=[(0, 0, 0, 260)]),
    "duplicates": seed(0, [hob(3, 284, 0, data=b"\0" * 8), hob(2, 48), hob(3, 1056, 1),
                           hob(3, 32, 3), hob(4, 40, 6), hob(3, 288, 0), hob(6, 16)],
                       creations=[(0, 0, 0, 260), (1, 4, 1, 1032)]),
    "name-from-input": seed(2, [hob(3, 64, 9), hob(1, 56), hob(7, 24, type16=0x1234)], 0x1234,
                            [(3, 63, 3, 4095)]),
    "create-fails": seed(0, [hob(3, 284, 0)], creations=[(0x0C, 0, 0, 260)]),
    "create-yields-null": seed(1, [hob(3, 284, 0)], creations=[(0x1C, 0, 1, 1032), (0, 0, 1, 1032)]),
    "released-null-start": seed(3, [hob(2, 40)]),
    "long-hobs": seed(0, [hob(3, 2040, 1), hob(0, 2040), hob(3, 2040, 0)],
                      creations=[(2, 200, 0, 260), (2, 255, 1, 1032), (0, 0, 2, 0)]),
}


def main(directory):
    os.makedirs(directory, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "corpus", "hob_walk"))
