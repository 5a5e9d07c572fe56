/*
 * Fills a fixed 64 KiB region with words computed from the cycle number and the word's offset,
 * then recomputes them to compare. No copy of the pattern is kept, so both calls need the same
 * Cycle.
 */
#include "machine/pei/os/OsMemory.h"

#include "machine/pei/core/Console.h"

namespace {
// Differs between cycles at every offset and between neighbouring offsets.
UINT32 PatternWord(UINT32 Cycle, UINTN Offset) { return (UINT32)(Offset * 0x9E3779B1u) ^ (Cycle * 0x01010101u); }
}  // namespace

void FillOsMemory(UINT32 Cycle) {
  auto *Words = (volatile UINT32 *)OS_MEMORY_BASE;
  // Offset counts 32-bit words, 0x4000 of them; the first word of cycle 2 is 0x02020202.
  for (UINTN Offset = 0; Offset < OS_MEMORY_SIZE / 4; Offset++) Words[Offset] = PatternWord(Cycle, Offset);
}

BOOLEAN OsMemoryHolds(UINT32 Cycle) {
  const auto *Words = (const volatile UINT32 *)OS_MEMORY_BASE;
  for (UINTN Offset = 0; Offset < OS_MEMORY_SIZE / 4; Offset++) {
    if (Words[Offset] != PatternWord(Cycle, Offset)) {
      PrintFailure("[os] OS memory at 0x%x holds 0x%08x, cycle %d wrote 0x%08x\n", OS_MEMORY_BASE + Offset * 4,
            Words[Offset], Cycle, PatternWord(Cycle, Offset));
      return FALSE;
    }
  }
  return TRUE;
}
