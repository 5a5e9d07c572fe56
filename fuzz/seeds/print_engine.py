#!/usr/bin/python3
"""Writes the seed corpus of the print_engine target: the formats the tests
use, each in the input layout the target reads:

  u16 BufferSize (mod 301) | u8 mode | u8 level | 64 x u32 slots | format NUL |
  4 x 8-bit text NUL | 2 x 16-bit text (u16 units, 0000) | 16-byte GUID | EFI_TIME

Pointer slots hold a selector: 8-bit text k is (k << 3) | 1, 16-bit text 1 is
1, 16-bit text 0 is 2 (3 at an odd address), GUID 1 (2 unaligned), time 1;
0 is a null pointer.
"""
import os
import struct
import sys

TEXTS8 = [b"abc", b"ab", b"\xe9\x80\xff", b"0123456789012345678901234567890123456789"]
TEXTS16 = ["wide \u20ac", "\u00e9\u0100x"]
GUID = bytes([0x1C, 0xC5, 0x35, 0x72, 0x80, 0x0C, 0xAB, 0x4C,
              0x87, 0xAC, 0x3B, 0x08, 0x4A, 0x63, 0x04, 0xB1])
TIME = struct.pack("<HBBBBBBIhBB", 2024, 3, 9, 7, 5, 0, 0, 0, 0, 0, 0)

T8 = lambda k: (k << 3) | 1  # noqa: E731
W1, W0, WODD, G, GU, TM = 1, 2, 3, 1, 2, 1

# (format, slots)
CASES = [
    (b"%d|%5d|%-5d|", [42, 42, 42]),
    (b"%05d", [0xFFFFFFD6]), (b"%+5d", [42]), (b"% d", [42]),
    (b"%.4d|%5.3d|%.05d|%-05d|", [42, 7, 7, 7]),
    (b"%,d|%,d|%,08d", [1234567, 0xFFFFFB2E, 1234]),
    (b"%d|%.0d|%+.0d", [0, 0, 0]),
    (b"%u|%d", [0xFFFFFFFF, 0xFFFFFFFF]),
    (b"%x|%8x|%8X|%-8X|", [255, 0xABCD, 0xABCD, 0xABCD]),
    (b"%lx|%ld|%lu", [0xFFFFFFFF, 0xFFFFFFFF, 0, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFF]),
    (b"%Ldx%Ld", [1024, 0, 768, 0]),
    (b"%p|%08p|%+p|%+x", [0x1234] * 4),
    (b"% u|%+u|%08.3x|%,x", [5, 5, 0xA, 0x123456]),
    (b"%.2a|%.5a|%-8.5a|%05a|", [T8(0), T8(1), T8(1), T8(1)]),
    (b"%a|%s|%S", [0, 0, 0]),
    (b"%c|%3c|", [0, 0x41]),
    (b"%%%q%i%D", []),
    (b"abc%", []), (b"abc%5", []),
    (b"a\nb|a\n\rb|a\r\nb|a\rb|a%5\nb", []),
    (b"%*d|%*d|", [6, 42, 0xFFFFFFFB, 42]),
    (b"%r %r %r %r %r|%-20r|", [0, 0x8000000E, 6, 0x80000022, 0x80000000, 0x80000002]),
    (b"%g|%.8g|%g|%g", [G, G, 0, GU]),
    (b"%t|%t", [TM, 0]),
    (b"%a|%s|%s|%s", [T8(2), W1, W0, WODD]),
    (b"Hello, world", []),
    (b"ab%5dcd", [1]),
    (b"ASSERT %a(%Lu): %a\n", [T8(3), 1234, 0, T8(0)]),
    (b"\nASSERT_EFI_ERROR (Status = %r)\n", [0x80000009]),
    (b"%a: %lx %08X %,ld %-*.*a|", [T8(0), 1, 2, 3, 0x1000, 0, 0xFFFFFFFF, 9, 3, T8(3)]),
    (b"%999999999d%4294967295x", [1, 2]),
    (b"%lc%d%la%lg%lp%lr%Ls", [65, 5, T8(0), G, 7, 0x8000000E, W1]),
]

# (size, mode) variants: mode bits 0-1 entry (FormatValue 8-bit / 16-bit,
# FormatAscii, FormatWide), bit 2 odd byte count, bits 3-5 fault (0 none,
# 1 null buffer, 2 null format, 3 odd FormatWide address, 4 DebugMessage,
# 5 BufferSize above the limit), bit 6 release the halt, bit 7 no console.
VARIANTS = [(256, 0), (6, 1), (1, 2), (16, 3 | 4), (0, 0), (300, 4 << 3)]
FAULTS = [(8, 1 << 3), (8, 2 << 3), (8, 3 << 3), (8, 5 << 3), (8, (1 << 3) | 0x40),
          (0, 2 << 3), (8, (3 << 3) | 0x80), (8, 4 << 3 | 0x80)]


def encode(size, mode, level, fmt, slots):
    slots = list(slots) + [0] * (64 - len(slots))
    out = struct.pack("<HBB", size, mode, level) + struct.pack("<64I", *slots)
    out += fmt + b"\0"
    for text in TEXTS8:
        out += text + b"\0"
    for text in TEXTS16:
        out += text.encode("utf-16-le") + b"\0\0"
    return out + GUID + TIME


def main(directory):
    os.makedirs(directory, exist_ok=True)
    seeds = []
    for n, (fmt, slots) in enumerate(CASES):
        for size, mode in VARIANTS:
            seeds.append(encode(size, mode, n % 4, fmt, slots))
    for size, mode in FAULTS:
        seeds.append(encode(size, mode, 0, b"%a %d", [T8(0), 5]))
    for n, seed in enumerate(seeds):
        with open(os.path.join(directory, "seed-%03d" % n), "wb") as f:
            f.write(seed)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "corpus", "print_engine"))
