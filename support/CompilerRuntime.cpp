// The two routines a compiler may call for structure copies and clears in a
// freestanding image. Both stand alone: the code generator asks for them only
// after link-time optimisation has dropped what the image does not use (a
// call into MemCopy's bitcode from here would find it discarded). Byte loops
// through volatile pointers, so the compiler cannot turn them back into calls
// to themselves.
#include "efi/Types.h"

extern "C" {

void *memcpy(void *Destination, const void *Source, decltype(sizeof 0) Length) {
  volatile UINT8 *To = (volatile UINT8 *)Destination;
  const volatile UINT8 *From = (const volatile UINT8 *)Source;
  for (decltype(sizeof 0) Index = 0; Index < Length; Index++) {
    To[Index] = From[Index];
  }
  return Destination;
}

void *memset(void *Buffer, int Value, decltype(sizeof 0) Length) {
  volatile UINT8 *Bytes = (volatile UINT8 *)Buffer;
  for (decltype(sizeof 0) Index = 0; Index < Length; Index++) {
    Bytes[Index] = (UINT8)Value;
  }
  return Buffer;
}

}  // extern "C"
