// Code and data segment descriptors of a GDT with base 0: the access byte,
// the flags nibble, and the two 32-bit words a descriptor is written as.
#pragma once
#include "efi/Types.h"

#define SEGMENT_ACCESSED 0x01
#define SEGMENT_READ_WRITE 0x02       // code: readable; data: writable
#define SEGMENT_CODE 0x08             // executable
#define SEGMENT_CODE_OR_DATA 0x10     // S: not a system descriptor
#define SEGMENT_PRESENT 0x80          // DPL 0 in bits 5-6
#define   SEGMENT_DATA_ACCESS (SEGMENT_PRESENT | SEGMENT_CODE_OR_DATA | SEGMENT_READ_WRITE | SEGMENT_ACCESSED)
#define   SEGMENT_CODE_ACCESS (SEGMENT_DATA_ACCESS | SEGMENT_CODE)

#define SEGMENT_FLAG_64BIT 0x2        // L: 64-bit code
#define SEGMENT_FLAG_32BIT 0x4        // D/B: 32-bit operands and stack
#define SEGMENT_FLAG_4K_GRANULAR 0x8  // G: the limit counts 4-KiB pages

// Base 0 and a limit of 0xFFFFF (4 GiB with G) or 0xFFFF (64 KiB): the low word,
// and the high word from the access byte, the flags and limit bits 16-19.
#define SEGMENT_LOW_WORD 0x0000FFFFu
#define SEGMENT_HIGH_WORD(Access, Flags, LimitHigh) \
  ((UINT32)(Flags) << 20 | (UINT32)(LimitHigh) << 16 | (UINT32)(Access) << 8)

static_assert(SEGMENT_HIGH_WORD(SEGMENT_CODE_ACCESS, SEGMENT_FLAG_4K_GRANULAR | SEGMENT_FLAG_32BIT, 0xF) ==
                  0x00CF9B00u,
              "flat 32-bit code");
static_assert(SEGMENT_HIGH_WORD(SEGMENT_DATA_ACCESS, 0, 0) == 0x00009300u, "64-KiB 16-bit data");
