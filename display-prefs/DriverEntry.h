// Entry, boot-time application of the stored preference, and unload.
#pragma once
#include "efi/HiiConfigAccess.h"
#include "efi/SystemTable.h"

#define PCD_CONSOLE_WIDTH_TOKEN 40
#define PCD_CONSOLE_HEIGHT_TOKEN 41
#define PCD_CONSOLE_RESOLUTION_ORIGIN_TOKEN 49

extern EFI_HII_CONFIG_ACCESS_PROTOCOL ConfigAccess;

EFI_STATUS DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
void ExecutePlatformConfig(void);

extern "C" {
// The image's entry point.
EFI_STATUS EFIAPI DisplayPrefsEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI DriverUnload(EFI_HANDLE ImageHandle);
}
