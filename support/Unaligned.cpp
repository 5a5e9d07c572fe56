// Little-endian loads at any alignment and the GUID operations built on them.
#include "support/BaseMemory.h"
#include "support/Debug.h"
#include "support/Unaligned.h"

extern "C" {

// Loads go through byte-aligned types that may alias, so a buffer can start at any address and
// belong to an object of any type. The GUID operations build on this by treating the 16 bytes as
// two 64-bit halves, at offsets 0 and 8.
UINT16 LoadUnaligned16(const void *Buffer) { return *(const UNALIGNED_UINT16 *)Buffer; }

UINT32 LoadUnaligned32(const void *Buffer) {
  ASSERT(Buffer != NULL);
  if (Buffer == NULL) {
    return 0;  // only reached if a debugger releases the assertion
  }
  return *(const UNALIGNED_UINT32 *)Buffer;
}

UINT64 LoadUnaligned64(const void *Buffer) { return *(const UNALIGNED_UINT64 *)Buffer; }

static void StoreUnaligned64(void *Buffer, UINT64 Value) { *(UNALIGNED_UINT64 *)Buffer = Value; }

EFI_GUID *GuidCopy(EFI_GUID *DestinationGuid, const EFI_GUID *SourceGuid) {
  // The first half is stored before the second is loaded, so copying a GUID onto itself works, but
  // a destination starting 1 to 15 bytes above the source would spoil the second half.
  StoreUnaligned64(DestinationGuid, LoadUnaligned64(SourceGuid));
  StoreUnaligned64((UINT8 *)DestinationGuid + 8, LoadUnaligned64((const UINT8 *)SourceGuid + 8));
  return DestinationGuid;
}

BOOLEAN GuidEqual(const EFI_GUID *Guid1, const EFI_GUID *Guid2) {
  UINT64 Low1 = LoadUnaligned64(Guid1);
  UINT64 High1 = LoadUnaligned64((const UINT8 *)Guid1 + 8);
  UINT64 Low2 = LoadUnaligned64(Guid2);
  UINT64 High2 = LoadUnaligned64((const UINT8 *)Guid2 + 8);
  return (BOOLEAN)(Low1 == Low2 && High1 == High2);
}

}  // extern "C"
