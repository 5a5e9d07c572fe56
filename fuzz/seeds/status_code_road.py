#!/usr/bin/python3
"""Writes the seed corpus of the status_code_road target in the layout it reads:

  u8 mode (bit 0: a progress-code PPI is installed before the router) |
  u8 actions (mod 17) | per action: u8 handler, u8 kind (0 none, 1 register,
  2 unregister, 3 report once), u8 target (255: the journal writer), u8 type,
  u16 value |
  foreign HOBs: u8 count (mod 17) | per HOB: u8 type choice, [u16 type],
  u16 length, [u8 name: 0 table, 1 journal, 2-5 near misses, 6 from input],
  u32 Reserved, then a table (u8 count, one u8 per entry: 0 blank, 1 writer,
  else a handler), a journal (u16 WrapCount, u8 NextRecord) or data bytes |
  operations: u8 op (mod 12): 0 router entry, 1 journal entry, 2 register,
  3 unregister, 4 null callback, 5 PostStatusCode, 6 DispatchStatusCode,
  10 register a run of handlers, 11 register/unregister the writer, each
  followed by u8 a, u8 b, u32 value [, u32 instance for 6]; 7 one foreign
  HOB (count, HOB); 8 u8: CreateHob records 8 * (n mod 32) bytes more;
  9 the next CreateHob fails.
"""
import os
import struct
import sys


def action(handler, kind, target, type_choice=0, value=0):
    return bytes([handler, kind, target, type_choice]) + struct.pack("<H", value)


def table_hob(entries, length=288):
    return bytes([3]) + struct.pack("<H", length) + bytes([0]) + struct.pack("<I", 0) + \
        bytes([len(entries)]) + bytes(entries)


def journal_hob(wrap, nxt):
    return bytes([3]) + struct.pack("<H", 1056) + bytes([1]) + struct.pack("<I", 0) + \
        struct.pack("<HB", wrap, nxt)


def plain_hob(choice, length, data=b""):
    return bytes([choice]) + struct.pack("<H", length) + struct.pack("<I", 0) + data


def near_miss(name, length=288):
    return bytes([3]) + struct.pack("<H", length) + bytes([name]) + struct.pack("<I", 0) + b"\x40" * 16


def op(code, a=0, b=1, value=0, instance=None):
    out = bytes([code, a, b]) + struct.pack("<I", value)
    if code == 6:
        out += struct.pack("<I", instance or 0)
    return out


SB, LB, REG, UNREG, NULLCB, POST, DISPATCH, EXTRA, FAIL, RANGE, WRITER = 0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11


def seed(mode=0, actions=(), hobs=(), ops=()):
    out = bytes([mode, len(actions)]) + b"".join(actions)
    out += bytes([len(hobs)]) + b"".join(hobs)
    return out + b"".join(ops)


SEEDS = {
    "road": seed(ops=[op(SB), op(LB), op(REG, 4), op(REG, 5), op(REG, 4), op(POST, 0, 1, 0x1000),
                      op(POST, 1, 1, 0x2000), op(POST, 4, 1, 0x3000), op(UNREG, 4), op(UNREG, 4),
                      op(POST, 2, 1, 0x4000), op(DISPATCH, 3, 0x0F, 0x5000, 7), op(NULLCB, 0, 1),
                      op(NULLCB, 0, 0)]),
    "full-table": seed(ops=[op(SB), op(RANGE, 0, 64), op(REG, 64), op(UNREG, 5), op(REG, 70),
                            op(REG, 71), op(POST, 0, 1, 1), op(UNREG, 64), op(REG, 64)]),
    "foreign-progress": seed(1, ops=[op(POST, 0, 1, 9), op(SB), op(POST, 0, 1, 10), op(LB), op(POST, 2, 1, 11)]),
    "journal-before-router": seed(ops=[op(LB)]),
    "journal-twice": seed(ops=[op(SB), op(LB), op(POST), op(LB)]),
    "journal-wrap": seed(ops=[op(SB), op(LB)] + [op(DISPATCH, n % 8, 1, n, n) for n in range(90)]),
    "earlier-instance": seed(hobs=[plain_hob(1, 40, b"\x11" * 32), table_hob([2 + 4 * k for k in range(64)]),
                                   near_miss(2), journal_hob(0xFFFF, 84), near_miss(4, 1056),
                                   table_hob([0, 2, 1, 0, 6])],
                             ops=[op(SB), op(LB), op(POST, 0, 1, 1), op(POST, 0, 1, 2), op(REG, 9), op(POST)]),
    "create-fails": seed(ops=[op(SB), op(FAIL), op(RANGE, 0, 70)]),
    "create-fails-at-entry": seed(ops=[op(FAIL), op(SB)]),
    "nested": seed(actions=[action(0, 3, 0, 0, 0x77), action(1, 1, 2), action(3, 2, 0), action(6, 1, 255)],
                   ops=[op(SB), op(REG, 0), op(REG, 1), op(REG, 3), op(POST, 0, 1, 5), op(POST, 0, 1, 6),
                        op(REG, 6), op(LB)]),
    "writer-before-journal": seed(ops=[op(SB), op(WRITER, 0, 1), op(POST)]),
    "recorded-longer": seed(ops=[bytes([EXTRA, 31]), op(SB), op(LB), op(POST), op(RANGE, 0, 70), op(POST),
                                 bytes([7, 1]) + plain_hob(1, 64), op(SB), op(POST)]),
}


def main(directory):
    os.makedirs(directory, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "corpus", "status_code_road"))
