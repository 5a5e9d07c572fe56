// EFI_LOADED_IMAGE_PROTOCOL (UEFI, chapter 9), IA32 layout.
#pragma once
#include "efi/SystemTable.h"

// 5B1B31A1-9562-11D2-8E3F-00A0C969723B
#define EFI_LOADED_IMAGE_PROTOCOL_GUID \
  { 0x5B1B31A1, 0x9562, 0x11D2, { 0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } }
#define EFI_LOADED_IMAGE_PROTOCOL_REVISION 0x1000u

struct EFI_LOADED_IMAGE_PROTOCOL {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_HANDLE DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL *FilePath;
  void *Reserved;
  UINT32 LoadOptionsSize;
  void *LoadOptions;
  void *ImageBase;
  // ImageBase ends at byte 36, so 4 bytes of padding put this 8-byte-aligned field at 40. With
  // only 4-byte alignment for UINT64, it and the fields after it would each sit 4 bytes too low.
  UINT64 ImageSize;
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  EFI_IMAGE_UNLOAD Unload;
};
static_assert(__builtin_offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageBase) == 32, "ImageBase");
static_assert(__builtin_offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageSize) == 40,
              "ImageSize is naturally aligned");
static_assert(__builtin_offsetof(EFI_LOADED_IMAGE_PROTOCOL, Unload) == 56, "Unload");
// Unload ends at byte 60; the 8-byte alignment of ImageSize rounds the structure up to 64.
static_assert(sizeof(EFI_LOADED_IMAGE_PROTOCOL) == 64, "loaded image protocol");
