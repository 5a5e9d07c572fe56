// The record of the variable "PlatformConfig": the preferred console resolution.
#pragma once
#include "efi/Types.h"

struct PlatformConfigRecord {
  UINT32 Width;
  UINT32 Height;
};
static_assert(sizeof(PlatformConfigRecord) == 8, "two UINT32, no header");

#define ELEMENT_RESOLUTION 0x1ull
#define PLATFORM_CONFIG_ATTRIBUTES 7u  // non-volatile, boot service and runtime access

extern const CHAR16 PlatformConfigName[];

EFI_STATUS ReadStoredConfig(PlatformConfigRecord *Record, UINT64 *ElementsPresent);
EFI_STATUS WriteStoredConfig(UINT32 Width, UINT32 Height);
