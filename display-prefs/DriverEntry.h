// Entry, boot-time application of the stored preference, and unload.
#pragma once
#include "efi/DevicePath.h"
#include "efi/HiiConfigAccess.h"
#include "efi/SystemTable.h"

// Token numbers of the dynamic PCD entries written at boot, as the platform's
// PCD database numbers them.
inline constexpr UINTN PcdConsoleWidth = 40;             // UINT32
inline constexpr UINTN PcdConsoleHeight = 41;            // UINT32
inline constexpr UINTN PcdConsoleResolutionOrigin = 49;  // UINT8

// The device path installed on the image handle: the routing header of the
// form's configuration strings names it.
struct __attribute__((packed)) DriverDevicePath {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
static_assert(sizeof(DriverDevicePath) == 24, "vendor node and end node");

extern DriverDevicePath PackageDevicePath;
extern EFI_HII_CONFIG_ACCESS_PROTOCOL ConfigAccess;

EFI_STATUS DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
void ExecutePlatformConfig(void);

extern "C" {
// The image's entry point.
EFI_STATUS EFIAPI DisplayPrefsEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// EFI_SUCCESS, or the status of the protocols' uninstall with nothing undone.
EFI_STATUS EFIAPI DriverUnload(EFI_HANDLE ImageHandle);
}
