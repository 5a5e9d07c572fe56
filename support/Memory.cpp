// Memory primitives with wrap-around checks for a 32-bit address space.
#include "support/BaseMemory.h"
#include "support/Debug.h"
#include "support/Unaligned.h"

// Both ranges of Length bytes (Length > 0) end at or below 0xFFFFFFFF.
static inline BOOLEAN RangesFit(const void *Destination, const void *Source, UINTN Length) {
  // Compares the last byte's offset with the room above each start, since adding Length to an
  // address could wrap. From 0xFFFFFFF0, a Length of 0x10 fits (0xF <= 0xF) and 0x11 does not. A
  // Length of 0 would wrap to 0xFFFFFFFF, so callers return early for it.
  return (BOOLEAN)((Length - 1) <= (0xFFFFFFFF - (UINTN)Destination) &&
                   (Length - 1) <= (0xFFFFFFFF - (UINTN)Source));
}

extern "C" {

void *MemZero(void *Buffer, UINTN Length) {
  if (Length == 0) {
    return Buffer;
  }
  ASSERT(Buffer != NULL);
  if (Buffer == NULL) {
    return Buffer;  // only reached if a debugger releases the assertion
  }
  // The right side is the number of bytes from Buffer to the top of the address space, 16 for
  // 0xFFFFFFF0. It cannot wrap to 0, as Buffer is not null here.
  ASSERT(Length <= (0xFFFFFFFF - (UINTN)Buffer + 1));
  if (Length > (0xFFFFFFFF - (UINTN)Buffer + 1)) {
    return Buffer;  // only reached if a debugger releases the assertion
  }
  volatile UNALIGNED_UINT32 *Words = (volatile UNALIGNED_UINT32 *)Buffer;
  UINTN Index;
  for (Index = 0; Index < Length / 4; Index++) {
    Words[Index] = 0;
  }
  volatile UINT8 *Bytes = (volatile UINT8 *)Buffer;
  // Clears the tail the word loop left: for a Length of 11, words cover bytes 0 to 7 and this loop
  // 8 to 10.
  for (Index = Length & ~(UINTN)3; Index < Length; Index++) {
    Bytes[Index] = 0;
  }
  return Buffer;
}

void *MemCopy(void *DestinationBuffer, const void *SourceBuffer, UINTN Length) {
  if (Length == 0) {
    return DestinationBuffer;
  }
  ASSERT((Length - 1) <= (0xFFFFFFFF - (UINTN)DestinationBuffer));
  ASSERT((Length - 1) <= (0xFFFFFFFF - (UINTN)SourceBuffer));
  if (!RangesFit(DestinationBuffer, SourceBuffer, Length) || DestinationBuffer == SourceBuffer) {
    return DestinationBuffer;
  }
  UINTN Destination = (UINTN)DestinationBuffer;
  UINTN Source = (UINTN)SourceBuffer;
  volatile UINT8 *To = (volatile UINT8 *)DestinationBuffer;
  const volatile UINT8 *From = (const volatile UINT8 *)SourceBuffer;
  // With Source 0x100, Destination 0x104 and Length 8, an ascending copy would overwrite 0x104 to
  // 0x107 before reading them.
  if (Source < Destination && Destination <= Source + Length - 1) {
    // Destination above an overlapping source: bytes from the last one down.
    for (UINTN Index = Length; Index > 0; Index--) {
      To[Index - 1] = From[Index - 1];
    }
    return DestinationBuffer;
  }
  volatile UNALIGNED_UINT32 *ToWords = (volatile UNALIGNED_UINT32 *)DestinationBuffer;
  const volatile UNALIGNED_UINT32 *FromWords = (const volatile UNALIGNED_UINT32 *)SourceBuffer;
  UINTN Index;
  // Ascending order also suits a destination below an overlapping source: each word is loaded
  // whole before its store, which reaches only source bytes already read.
  for (Index = 0; Index < Length / 4; Index++) {
    ToWords[Index] = FromWords[Index];
  }
  for (Index = Length & ~(UINTN)3; Index < Length; Index++) {
    To[Index] = From[Index];
  }
  return DestinationBuffer;
}

INTN MemCompare(const void *DestinationBuffer, const void *SourceBuffer, UINTN Length) {
  // Comes before the null assertions, so a zero Length or two null pointers compare as equal.
  if (Length == 0 || DestinationBuffer == SourceBuffer) {
    return 0;
  }
  ASSERT(DestinationBuffer != NULL);
  ASSERT(SourceBuffer != NULL);
  ASSERT((Length - 1) <= (0xFFFFFFFF - (UINTN)DestinationBuffer));
  ASSERT((Length - 1) <= (0xFFFFFFFF - (UINTN)SourceBuffer));
  if (DestinationBuffer == NULL || SourceBuffer == NULL ||
      !RangesFit(DestinationBuffer, SourceBuffer, Length)) {
    return 0;  // only reached if a debugger releases the assertion
  }
  const UINT8 *Left = (const UINT8 *)DestinationBuffer;
  const UINT8 *Right = (const UINT8 *)SourceBuffer;
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Left[Index] != Right[Index]) {
      // The bytes are widened as unsigned values first, so 0x01 against 0xFF gives -254.
      return (INTN)Left[Index] - (INTN)Right[Index];
    }
  }
  return 0;
}

}  // extern "C"
