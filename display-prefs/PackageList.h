// Registration and removal of the driver's HII package list.
#pragma once
#include "efi/HiiPackage.h"

// Each argument after DeviceHandle is a package array (a UINT32 total length
// that counts itself, then one package); a null entry ends the list.
EFI_HII_HANDLE PackageListRegister(const EFI_GUID *PackageListGuid, EFI_HANDLE DeviceHandle, ...);
void PackageListUnregister(EFI_HII_HANDLE HiiHandle);
