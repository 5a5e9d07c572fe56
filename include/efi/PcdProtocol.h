// The platform's dynamic PCD service: a table of function pointers reached by
// token number. The driver calls entry 16 (SetUint8ByToken) and entry 18
// (SetUint32ByToken); the entries before them are declared by position only.
#pragma once
#include "efi/Types.h"

// 11B34006-D85B-4D0A-A290-D5A571310EF7
#define PCD_DATABASE_PROTOCOL_GUID \
  { 0x11B34006, 0xD85B, 0x4D0A, { 0xA2, 0x90, 0xD5, 0xA5, 0x71, 0x31, 0x0E, 0xF7 } }

typedef void(EFIAPI *PCD_PROTOCOL_ENTRY)(void);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET8)(UINTN TokenNumber, UINT8 Value);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET16)(UINTN TokenNumber, UINT16 Value);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET32)(UINTN TokenNumber, UINT32 Value);

#define PCD_PROTOCOL_ENTRIES_BEFORE_SET8 15

struct PCD_DATABASE_PROTOCOL {
  PCD_PROTOCOL_ENTRY Entry[PCD_PROTOCOL_ENTRIES_BEFORE_SET8];  // entries 1 to 15
  PCD_PROTOCOL_SET8 SetUint8ByToken;                           // entry 16
  PCD_PROTOCOL_SET16 SetUint16ByToken;                         // entry 17
  PCD_PROTOCOL_SET32 SetUint32ByToken;                         // entry 18
};
static_assert(__builtin_offsetof(PCD_DATABASE_PROTOCOL, SetUint8ByToken) == 60, "16th entry");
static_assert(__builtin_offsetof(PCD_DATABASE_PROTOCOL, SetUint32ByToken) == 68, "18th entry");
typedef PCD_DATABASE_PROTOCOL PcdDatabaseProtocol;
