// Entry, boot-time application of the stored preference, and unload.
#pragma once
#include "efi/HiiConfigAccess.h"
#include "efi/SystemTable.h"

// Token numbers of the dynamic PCD entries written at boot, as the platform's
// PCD database numbers them.
inline constexpr UINTN PcdConsoleWidth = 40;             // UINT32
inline constexpr UINTN PcdConsoleHeight = 41;            // UINT32
inline constexpr UINTN PcdConsoleResolutionOrigin = 49;  // UINT8

extern EFI_HII_CONFIG_ACCESS_PROTOCOL ConfigAccess;

EFI_STATUS DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
void ExecutePlatformConfig(void);

extern "C" {
// The image's entry point.
EFI_STATUS EFIAPI DisplayPrefsEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI DriverUnload(EFI_HANDLE ImageHandle);
}
