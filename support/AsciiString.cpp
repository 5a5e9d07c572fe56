// 8-bit string lengths.
#include "support/BaseMemory.h"
#include "support/Debug.h"
#include "support/Pcd.h"
#include "support/Unaligned.h"

extern "C" {

UINTN AsciiStringLength(const CHAR8 *String) {
  ASSERT(String != NULL);
  if (String == NULL) {
    return 0;  // only reached if a debugger releases the assertion
  }
  UINTN Length;
  for (Length = 0; *String != '\0'; String++, Length++) {
    ASSERT(Length < _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength);
  }
  return Length;
}

// Non-zero when a byte of Word is 0; exact about whether one is there.
static inline UINT32 WordHasZeroByte(UINT32 Word) {
  return (Word - 0x01010101u) & ~Word & 0x80808080u;
}

// Reads single bytes up to a 4-byte boundary, aligned words up to a 16-byte
// boundary, then aligned 16-byte blocks. Neither an aligned word nor an aligned
// block spans two pages, so the bytes read past the terminator are readable
// wherever the terminator is; they do not change the result. Those reads are
// deliberate, hence no address-sanitizer checks here.
__attribute__((no_sanitize_address)) UINTN AsciiStrnLenS(const CHAR8 *String, UINTN MaxSize) {
  if (String == NULL || MaxSize == 0) {
    return 0;
  }
  UINTN Length = 0;
  while (((UINTN)(String + Length) & 3) != 0) {
    if (Length == MaxSize || String[Length] == '\0') {
      return Length;
    }
    Length++;
  }
  while (((UINTN)(String + Length) & 15) != 0 && MaxSize - Length >= 4 &&
         WordHasZeroByte(*(const UNALIGNED_UINT32 *)(String + Length)) == 0) {
    Length += 4;
  }
  if (((UINTN)(String + Length) & 15) == 0) {
    while (MaxSize - Length >= 16) {
      const UNALIGNED_UINT32 *Words = (const UNALIGNED_UINT32 *)(String + Length);
      if ((WordHasZeroByte(Words[0]) | WordHasZeroByte(Words[1]) | WordHasZeroByte(Words[2]) |
           WordHasZeroByte(Words[3])) != 0) {
        break;
      }
      Length += 16;
    }
  }
  while (Length < MaxSize && String[Length] != '\0') {
    Length++;
  }
  return Length;
}

}  // extern "C"
