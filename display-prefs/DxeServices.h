// The driver's references to the firmware: service tables, located protocols,
// pool wrappers, the lazily located PCD service and the whole-variable read.
// Every other file of the driver reaches the platform only through these.
#pragma once
#include "efi/DevicePath.h"
#include "efi/HiiConfigRouting.h"
#include "efi/HiiDatabase.h"
#include "efi/HiiFontImage.h"
#include "efi/HiiString.h"
#include "efi/PcdProtocol.h"
#include "efi/SystemTable.h"

extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;
extern EFI_RUNTIME_SERVICES *gRT;
extern EFI_DEVICE_PATH_UTILITIES_PROTOCOL *mDevicePathLibDevicePathUtilities;
extern EFI_HII_STRING_PROTOCOL *HiiStringService;
extern EFI_HII_DATABASE_PROTOCOL *HiiDatabaseService;
extern EFI_HII_CONFIG_ROUTING_PROTOCOL *HiiRoutingService;
extern EFI_HII_FONT_PROTOCOL *HiiFontService;
extern EFI_HII_IMAGE_PROTOCOL *HiiImageService;
extern PcdDatabaseProtocol *mPcd;

// Records the tables, locates the protocols and hooks DriverUnload into the
// image's loaded-image protocol. Failures are assertions; an error status is
// returned only when such an assertion report returned.
EFI_STATUS ConstructServices(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Pool memory of type EfiBootServicesData; a failed allocation gives null.
void *PoolAlloc(UINTN Size);
void *PoolAllocZero(UINTN Size);
void PoolFree(void *Buffer);

PcdDatabaseProtocol *PcdServiceGet(void);

// Reads a whole variable into a new pool buffer that the caller frees on success.
EFI_STATUS VariableReadAll(const CHAR16 *Name, const EFI_GUID *VendorGuid, void **Value,
                           UINTN *Size);
