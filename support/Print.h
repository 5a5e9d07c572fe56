// The formatted print engine: one engine, three thin variadic entry points.
#pragma once
#include "efi/Types.h"
#include "support/Pcd.h"

#define WIDE_OUTPUT 0x40u
#define VALUE_TEXT_SIZE 38

struct EFI_TIME {
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
  UINT8 Pad1;
  UINT32 Nanosecond;
  INT16 TimeZone;
  UINT8 Daylight;
  UINT8 Pad2;
};
static_assert(sizeof(EFI_TIME) == 16, "EFI_TIME is 16 bytes");

// Buffer holds BufferSize characters (8-bit, or 16-bit with WIDE_OUTPUT), the
// terminator included. Returns the number of characters stored before it.
UINTN FormatIntoBuffer(void *Buffer, UINTN BufferSize, UINTN Flags, const CHAR8 *Format,
                       VA_LIST Arguments);
UINTN FormatAscii(CHAR8 *Buffer, UINTN BufferSize, const CHAR8 *Format, ...);
// BufferSize in bytes; Buffer must be 2-byte aligned.
UINTN FormatWide(CHAR16 *Buffer, UINTN BufferSize, const CHAR8 *Format, ...);
UINTN FormatValue(void *Buffer, UINTN BufferSize, UINTN Flags, const CHAR8 *Format, ...);
