// EFI_SYSTEM_TABLE (UEFI, chapter 4), IA32 layout, and the DXE image entry.
#pragma once
#include "efi/BootServices.h"
#include "efi/RuntimeServices.h"

// Ties the DXE phase together: an image receives this table at its entry point and reaches the
// boot services, runtime services, consoles and configuration tables through it. The layout
// assertions fix the offsets that separately built images rely on.
#define EFI_SYSTEM_TABLE_SIGNATURE 0x5453595320494249ull  // "IBI SYST"

// The console protocols are reached through the table but not used here.
struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL;
// Completed in SimpleTextOutput.h, which includes this header; pointers to the incomplete type are
// enough here.
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;

// Entries form an array without a terminator, so a search compares VendorGuid over
// NumberOfTableEntries entries of 20 bytes each.
struct EFI_CONFIGURATION_TABLE {
  EFI_GUID VendorGuid;
  void *VendorTable;
};
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 20, "configuration table entry");

struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *FirmwareVendor;
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn;
  EFI_HANDLE ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
  EFI_HANDLE StandardErrorHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErr;
  EFI_RUNTIME_SERVICES *RuntimeServices;
  // Valid only until ExitBootServices succeeds; RuntimeServices outlives it.
  EFI_BOOT_SERVICES *BootServices;
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE *ConfigurationTable;
};
static_assert(__builtin_offsetof(EFI_SYSTEM_TABLE, FirmwareVendor) == 24, "after the header");
static_assert(__builtin_offsetof(EFI_SYSTEM_TABLE, ConOut) == 44, "ConOut");
static_assert(__builtin_offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == 56, "RuntimeServices");
static_assert(__builtin_offsetof(EFI_SYSTEM_TABLE, BootServices) == 60, "BootServices");
static_assert(__builtin_offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == 68, "ConfigurationTable");
static_assert(sizeof(EFI_SYSTEM_TABLE) == 72, "system table");

typedef EFI_STATUS(EFIAPI *EFI_IMAGE_ENTRY_POINT)(EFI_HANDLE ImageHandle,
                                                 EFI_SYSTEM_TABLE *SystemTable);
