// Hand-off block headers (PI, volume 3).
#pragma once
#include "efi/Types.h"

// Describes the chain of hand-off blocks: each begins with a common header whose type selects the
// full layout and whose length leads to the next block, until the end type is met.
#define EFI_HOB_TYPE_HANDOFF 0x0001
#define EFI_HOB_TYPE_MEMORY_ALLOCATION 0x0002
#define EFI_HOB_TYPE_RESOURCE_DESCRIPTOR 0x0003
#define EFI_HOB_TYPE_GUID_EXTENSION 0x0004
#define EFI_HOB_TYPE_UNUSED 0xFFFE
#define EFI_HOB_TYPE_END_OF_HOB_LIST 0xFFFF

struct EFI_HOB_GENERIC_HEADER {
  UINT16 HobType;
  // Includes the header and any data after it. A walk adds this to the block's address, so a
  // length of 0 would keep it in place forever.
  UINT16 HobLength;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_HOB_GENERIC_HEADER) == 8, "HOB header");
static_assert(__builtin_offsetof(EFI_HOB_GENERIC_HEADER, HobLength) == 2, "HobLength");
static_assert(__builtin_offsetof(EFI_HOB_GENERIC_HEADER, Reserved) == 4, "Reserved");

// The payload follows at offset 24, so its room is HobLength - 24 bytes, which can include
// padding.
struct EFI_HOB_GUID_TYPE {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Name;
};
static_assert(sizeof(EFI_HOB_GUID_TYPE) == 24, "GUID HOB header; data starts at 24");
static_assert(__builtin_offsetof(EFI_HOB_GUID_TYPE, Name) == 8, "GUID HOB name");

typedef UINT32 EFI_BOOT_MODE;

struct EFI_HOB_HANDOFF_INFO_TABLE {
  EFI_HOB_GENERIC_HEADER Header;
  UINT32 Version;
  EFI_BOOT_MODE BootMode;
  EFI_PHYSICAL_ADDRESS EfiMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiEndOfHobList;
};
static_assert(sizeof(EFI_HOB_HANDOFF_INFO_TABLE) == 56, "PHIT HOB");
static_assert(__builtin_offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiMemoryTop) == 16, "PHIT memory top");

// One HOB seen as any of the types above, or as its raw bytes.
union EFI_PEI_HOB_POINTERS {
  EFI_HOB_GENERIC_HEADER *Header;
  EFI_HOB_HANDOFF_INFO_TABLE *HandoffInformationTable;
  EFI_HOB_GUID_TYPE *Guid;
  // Use this member to step by HobLength; adding to Header would scale by 8.
  UINT8 *Raw;
};
static_assert(sizeof(EFI_PEI_HOB_POINTERS) == sizeof(void *), "one pointer");
