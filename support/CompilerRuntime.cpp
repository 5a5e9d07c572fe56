// The two routines a compiler may call for structure copies and clears in a
// freestanding image. Byte loops through volatile pointers, so the compiler
// cannot turn them back into calls to themselves.
#include "support/BaseMemory.h"

extern "C" {

void *memcpy(void *Destination, const void *Source, decltype(sizeof 0) Length) {
  return MemCopy(Destination, Source, Length);
}

void *memset(void *Buffer, int Value, decltype(sizeof 0) Length) {
  volatile UINT8 *Bytes = (volatile UINT8 *)Buffer;
  for (decltype(sizeof 0) Index = 0; Index < Length; Index++) {
    Bytes[Index] = (UINT8)Value;
  }
  return Buffer;
}

}  // extern "C"
