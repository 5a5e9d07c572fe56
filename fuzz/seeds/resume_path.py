#!/usr/bin/python3
"""Writes the seed corpus of the resume_path target in the layout it reads:

  SMM: u8 choice (mod 8: 0-2 none, 3 "SMMS3_32", 4 "SMMS3_64", 5 "SMMS" and
  4 bytes, 6 4 bytes and "3_32", 7 8 bytes; bit 3 entry upper bits, bit 4
  stack base upper bits, bit 5 CR3 u64, bit 6 CR0 u32) [bytes] | u8 MM
  PPIs (Open, Close, Lock successes 2 bits each; bit 6 no MM access, bit 7
  no SMM communication) | u8 communicate status (bit 0: error) |
  records: u8 choice (mod 4: FACS table address kFacs, the other FACS, none,
  kept; (choice >> 2) mod 6: stack kept, base upper bits, size upper bits,
  top 0, top not aligned) [upper bits] | IdtrProfile, S3NvsPageTableAddress,
  S3DebugBufferAddress (u32 each) | executor entry upper bits |
  lock boxes: u8 (mod 8: 1 tag changed, 2 not in place, 3 pointer box length,
  4 pointer upper bits, 5 home across 4 GiB, 6 a slot of length 0; slot
  (choice >> 4) mod 5) [bytes] | two FACS: u8 choice (bits 0-2 zero: the
  signature follows; bit 3 16-bit vector; bits 4-5 32-bit vector; bit 6
  version follows) [u32 signature] [u32 vector] [upper bits] u32 Flags
  [u8 Version] u32 OSPM_Flags | u8 script status (bit 0: u64 follows) |
  u8 ends (bit 0: executor stays, bit 1: real-mode transfer returns).

"Upper bits" is a byte whose bit 0 says whether a u32 follows.
"""
import os
import struct
import sys

NO_UPPER = b"\0"


def upper(value):
    return b"\1" + struct.pack("<I", value)


def facs(choice=0x0F, vector16=0x9A000, x_upper=None, flags=0, version=None, ospm=0, signature=None):
    out = bytes([choice])
    if choice & 7 == 0:
        out += struct.pack("<I", signature)
    if choice & 8:
        out += struct.pack("<I", vector16)
    if choice & 0x30:
        out += x_upper if x_upper is not None else NO_UPPER
    out += struct.pack("<I", flags)
    if choice & 0x40:
        out += bytes([version])
    return out + struct.pack("<I", ospm)


def seed(smm=b"\0", records=b"\3" , boxes=b"\0", facs1=None, facs2=None, script=b"\0", ends=0):
    if not records.startswith(b"\3") and len(records) == 1:
        records += NO_UPPER
    out = smm + records + struct.pack("<III", 0x1DDD0, 0x5000, 0x7000) + NO_UPPER + boxes
    out += (facs1 or facs()) + (facs2 or facs()) + script + bytes([ends])
    return out


SMM32 = bytes([3, 0x15, 0])
SMM64 = bytes([4 | 0x20]) + struct.pack("<II", 0x00A00000, 1) + bytes([0x15, 0])

SEEDS = {
    "wake-16": seed(),
    "wake-32": seed(facs1=facs(0x1F, x_upper=NO_UPPER)),
    "wake-32-upper": seed(facs1=facs(0x1F, x_upper=upper(2))),
    "wake-64-asked": seed(facs1=facs(0x5F, x_upper=NO_UPPER, flags=2, version=2, ospm=1)),
    "wake-64-version-1": seed(facs1=facs(0x5F, x_upper=NO_UPPER, flags=2, version=1, ospm=1)),
    "real-mode-returns": seed(ends=2),
    "executor-stays": seed(ends=1),
    "script-failed": seed(script=b"\1" + struct.pack("<Q", 1 << 40)),
    "facs-signature": seed(facs1=facs(0x08, signature=0x12345678)),
    "facs-no-vector": seed(facs1=facs(0x01)),
    "facs-none": seed(records=b"\2"),
    "facs-other": seed(records=b"\1", facs2=facs(0x1F, x_upper=NO_UPPER)),
    "stack-top-zero": seed(records=bytes([3 | (3 << 2)])),
    "stack-misaligned": seed(records=bytes([3 | (4 << 2)])),
    "stack-upper": seed(records=bytes([3 | (1 << 2)]) + upper(5)),
    "smm-32": seed(smm=SMM32),
    "smm-64": seed(smm=SMM64),
    "smm-low-half-only": seed(smm=bytes([5]) + b"3_33" + bytes([0x15, 0])),
    "smm-no-mm-access": seed(smm=bytes([3, 0x40, 1])),
    "smm-open-fails": seed(smm=bytes([3, 0x00, 0])),
    "box-missing": seed(boxes=bytes([0x01 | (1 << 4)])),
    "box-not-in-place": seed(boxes=bytes([0x02 | (3 << 4)])),
    "pointer-too-long": seed(boxes=bytes([0x03 | (0 << 4), 9])),
    "pointer-short": seed(boxes=bytes([0x03 | (2 << 4), 1])),
    "pointer-upper": seed(boxes=bytes([0x04 | (0 << 4)]) + upper(1) + b"\1"),
    "pointer-zero": seed(boxes=bytes([0x04 | (2 << 4)]) + NO_UPPER + b"\0"),
    "extra-across-4gib": seed(boxes=bytes([0x05 | (4 << 4), 1])),
    "used-part-ends": seed(boxes=bytes([0x06 | (0 << 4), 3])),
}


def main(directory):
    os.makedirs(directory, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "corpus", "resume_path"))
