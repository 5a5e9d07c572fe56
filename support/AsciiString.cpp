// 8-bit string lengths.
#include "support/BaseMemory.h"
#include "support/Debug.h"
#include "support/Pcd.h"

extern "C" {

UINTN AsciiStringLength(const CHAR8 *String) {
  ASSERT(String != NULL);
  UINTN Length;
  for (Length = 0; *String != '\0'; String++, Length++) {
    ASSERT(Length < _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength);
  }
  return Length;
}

UINTN AsciiStrnLenS(const CHAR8 *String, UINTN MaxSize) {
  if (String == NULL || MaxSize == 0) {
    return 0;
  }
  UINTN Length = 0;
  while (Length < MaxSize && String[Length] != '\0') {
    Length++;
  }
  return Length;
}

}  // extern "C"
