#!/usr/bin/python3
"""Writes the seed corpus of the lock_box target in the layout it reads:

  u8 flags (bit 0: the store carries its signature, else u32 of the input) |
  u8 fill of the sandbox | [u32 signature] | 8 bytes writer bookkeeping |
  u8 used slots (mod 93) | per slot: u8 tag (mod 4: the resume's four tags;
  bits 2-3: 1 first half changed, 2 second half, 3 sixteen bytes follow) |
  u8 home (mod 8: 0-4 in the sandbox, 5 above 4 GiB, 6 across 4 GiB, 7 a
  64-bit sum that wraps; bit 4: SavedAt with upper bits) | u16 home offset |
  u16 saved offset | u16 length - 1 | u32 upper bits | u32 flags high |
  u8 flags low | u8 operations (mod 9) | per operation: u8 op (mod 6: 0 in
  place, 1 into a buffer, 2 buffer without size, 3 size without buffer,
  4 all in place, 5 attach) | u8 tag (bit 7: the tag of a used slot) | u16
  buffer size
"""
import os
import struct
import sys


def slot(tag, home_choice, home_off, saved_off, length, high=0, in_place=True, flags_high=0):
    return bytes([tag, home_choice]) + struct.pack("<HHHIIB", home_off, saved_off, length - 1, high,
                                                   flags_high, 1 if in_place else 0)


def op(code, tag=0, size=0):
    return bytes([code, tag]) + struct.pack("<H", size)


def seed(slots, ops, signed=True, fill=0x11):
    out = bytes([1 if signed else 0, fill])
    if not signed:
        out += struct.pack("<I", 0x12345678)
    out += b"BOOKKEEP" + bytes([len(slots)]) + b"".join(slots)
    return out + bytes([len(ops)]) + b"".join(ops)


RESUME = [slot(0, 0, 0, 0x100, 8, in_place=False), slot(1, 0, 0x200, 0x300, 48),
          slot(2, 0, 0, 0x400, 8, in_place=False), slot(3, 0, 0x500, 0x600, 64)]

SEEDS = {
    "resume-order": seed(RESUME, [op(1, 0, 8), op(0, 1), op(1, 2, 8), op(0, 3), op(4)]),
    "unsigned-store": seed(RESUME, [op(5), op(4)], signed=False),
    "bad-arguments": seed(RESUME, [op(2, 0), op(3, 1, 8), op(0, 0), op(0, 2)]),
    "buffer-sizes": seed(RESUME, [op(1, 1, 47), op(1, 1, 48), op(1, 1, 49), op(1, 0, 0), op(1, 0, 7)]),
    "zero-length-hides": seed([slot(4, 0, 0, 8, 8), ], [op(0, 0), op(1, 0, 16), op(4)]),
    "duplicates": seed([slot(1, 0, 0x10, 0x800, 32), slot(1, 0, 0x20, 0x900, 32), slot(1 | 8, 0, 0x30, 0xA00, 16)],
                       [op(0, 1), op(4), op(0, 9)]),
    "overlaps": seed([slot(1, 0, 0x100, 0x80, 0x100), slot(2, 0, 0x80, 0x100, 0x100), slot(3, 0, 0x90, 0x90, 0x40)],
                     [op(4), op(0, 1), op(0, 2)]),
    "four-gib": seed([slot(0, 5, 0x10, 0x20, 8, high=1), slot(1, 6, 0, 0x30, 0x100, high=7),
                      slot(2, 7, 0, 0x40, 2, high=3), slot(3, 0x10, 0x50, 0x60, 4, high=0xFFFFFFFF)],
                     [op(0, 0), op(0, 1), op(0, 2), op(0, 3), op(4)]),
    "refused-midway": seed([slot(0, 0, 0x10, 0x20, 8), slot(1, 6, 0, 0x30, 0x10), slot(2, 0, 0x40, 0x50, 8)],
                           [op(4)]),
    "full-store": seed([slot(k % 4 | 4, 0, (k * 64) % 0x3000, 0x3000 + k * 8, 8) for k in range(92)],
                       [op(0, 0), op(4), op(1, 0x80 | 91, 8)]),
}


def main(directory):
    os.makedirs(directory, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "corpus", "lock_box"))
