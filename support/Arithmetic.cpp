// 64-bit arithmetic without compiler helper routines.
#include "support/BaseMemory.h"
#include "support/Debug.h"

extern "C" {

// One 32-bit DIV: EDX:EAX / Divisor, with EDX below Divisor so it cannot fault.
static inline UINT32 Divide32(UINT32 High, UINT32 Low, UINT32 Divisor, UINT32 *Remainder) {
  UINT32 Quotient;
  UINT32 Rest;
  __asm__("divl %4" : "=a"(Quotient), "=d"(Rest) : "a"(Low), "d"(High), "rm"(Divisor) : "cc");
  *Remainder = Rest;
  return Quotient;
}

UINT64 DivRem64By32(UINT64 Dividend, UINT32 Divisor, UINT32 *Remainder) {
  UINT32 Rest;
  UINT32 High = Divide32(0, (UINT32)(Dividend >> 32), Divisor, &Rest);
  UINT32 Low = Divide32(Rest, (UINT32)Dividend, Divisor, &Rest);
  if (Remainder != NULL) {
    *Remainder = Rest;
  }
  return ((UINT64)High << 32) | Low;
}

UINT64 ShiftLeft64(UINT64 Operand, UINTN Count) {
  ASSERT(Count < 64);
  if (Count >= 64) {
    return 0;  // only reached if a debugger releases the assertion
  }
  return Operand << Count;
}

void ReadIdtr(IdtrImage *Image) { CpuReadIdtr(Image); }

}  // extern "C"
