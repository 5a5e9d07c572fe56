// Memory, 8-bit string, GUID and 64-bit arithmetic primitives.
#pragma once
#include "efi/Types.h"
#include "support/Processor.h"

extern "C" {
// Declares the C-linkage primitives that the support code shares. Lengths are counts of bytes, and
// MemZero and MemCopy return the buffer they were given to write.
void *MemZero(void *Buffer, UINTN Length);
void *MemCopy(void *DestinationBuffer, const void *SourceBuffer, UINTN Length);
INTN MemCompare(const void *DestinationBuffer, const void *SourceBuffer, UINTN Length);
UINTN AsciiStringLength(const CHAR8 *String);
// Returns 0 for a null String and at most MaxSize, where AsciiStringLength asserts on null.
UINTN AsciiStrnLenS(const CHAR8 *String, UINTN MaxSize);
UINT16 LoadUnaligned16(const void *Buffer);
UINT32 LoadUnaligned32(const void *Buffer);
UINT64 LoadUnaligned64(const void *Buffer);
EFI_GUID *GuidCopy(EFI_GUID *DestinationGuid, const EFI_GUID *SourceGuid);
BOOLEAN GuidEqual(const EFI_GUID *Guid1, const EFI_GUID *Guid2);
UINT64 DivRem64By32(UINT64 Dividend, UINT32 Divisor, UINT32 *Remainder);
UINT64 ShiftLeft64(UINT64 Operand, UINTN Count);
void ReadIdtr(IdtrImage *Image);
}
