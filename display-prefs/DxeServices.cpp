// Start-up of the driver's firmware references and the services built on them.
#include "display-prefs/DxeServices.h"

#include "display-prefs/DriverEntry.h"
#include "efi/LoadedImage.h"
#include "support/BaseMemory.h"
#include "support/Debug.h"

EFI_HANDLE gImageHandle;
EFI_SYSTEM_TABLE *gST;
EFI_BOOT_SERVICES *gBS;
EFI_RUNTIME_SERVICES *gRT;
EFI_DEVICE_PATH_UTILITIES_PROTOCOL *mDevicePathLibDevicePathUtilities;
EFI_HII_STRING_PROTOCOL *HiiStringService;
EFI_HII_DATABASE_PROTOCOL *HiiDatabaseService;
EFI_HII_CONFIG_ROUTING_PROTOCOL *HiiRoutingService;
EFI_HII_FONT_PROTOCOL *HiiFontService;
EFI_HII_IMAGE_PROTOCOL *HiiImageService;
PcdDatabaseProtocol *mPcd;

namespace {

constexpr EFI_GUID DevicePathUtilitiesGuid = EFI_DEVICE_PATH_UTILITIES_PROTOCOL_GUID;
constexpr EFI_GUID HiiStringGuid = EFI_HII_STRING_PROTOCOL_GUID;
constexpr EFI_GUID HiiDatabaseGuid = EFI_HII_DATABASE_PROTOCOL_GUID;
constexpr EFI_GUID HiiRoutingGuid = EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID;
constexpr EFI_GUID HiiFontGuid = EFI_HII_FONT_PROTOCOL_GUID;
constexpr EFI_GUID HiiImageGuid = EFI_HII_IMAGE_PROTOCOL_GUID;
constexpr EFI_GUID LoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
constexpr EFI_GUID PcdDatabaseGuid = PCD_DATABASE_PROTOCOL_GUID;

EFI_STATUS LocateDevicePathUtilities(void) {
  EFI_STATUS Status = gBS->LocateProtocol(&DevicePathUtilitiesGuid, nullptr,
                                          (void **)&mDevicePathLibDevicePathUtilities);
  ASSERT_EFI_ERROR(Status);
  ASSERT(mDevicePathLibDevicePathUtilities != NULL);
  ASSERT_EFI_ERROR(Status);
  return Status;
}

EFI_STATUS LocateHiiServices(void) {
  EFI_STATUS Status = gBS->LocateProtocol(&HiiStringGuid, nullptr, (void **)&HiiStringService);
  ASSERT_EFI_ERROR(Status);
  Status = gBS->LocateProtocol(&HiiDatabaseGuid, nullptr, (void **)&HiiDatabaseService);
  ASSERT_EFI_ERROR(Status);
  Status = gBS->LocateProtocol(&HiiRoutingGuid, nullptr, (void **)&HiiRoutingService);
  ASSERT_EFI_ERROR(Status);
  // The font and image services are optional.
  gBS->LocateProtocol(&HiiFontGuid, nullptr, (void **)&HiiFontService);
  gBS->LocateProtocol(&HiiImageGuid, nullptr, (void **)&HiiImageService);
  if (HiiStringService == nullptr || HiiDatabaseService == nullptr ||
      HiiRoutingService == nullptr) {
    return EFI_NOT_FOUND;  // only reached if a debugger releases the assertion
  }
  return EFI_SUCCESS;
}

EFI_STATUS HookUnload(void) {
  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(gImageHandle, &LoadedImageGuid, (void **)&LoadedImage);
  ASSERT_EFI_ERROR(Status);
  if (LoadedImage == nullptr) {
    return EFI_NOT_FOUND;  // only reached if a debugger releases the assertion
  }
  LoadedImage->Unload = DriverUnload;
  return EFI_SUCCESS;
}

}  // namespace

// Every failure here is an assertion first; the status only says, to a caller
// whose assertion report returned, that no reference may be used.
EFI_STATUS ConstructServices(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gImageHandle = ImageHandle;
  ASSERT(gImageHandle != NULL);
  gST = SystemTable;
  ASSERT(gST != NULL);
  if (gST == nullptr) {
    return EFI_INVALID_PARAMETER;  // only reached if a debugger releases the assertion
  }
  gBS = SystemTable->BootServices;
  ASSERT(gBS != NULL);
  gRT = SystemTable->RuntimeServices;
  ASSERT(gRT != NULL);
  if (gBS == nullptr || gRT == nullptr) {
    return EFI_INVALID_PARAMETER;  // only reached if a debugger releases the assertion
  }
  EFI_STATUS Status = LocateDevicePathUtilities();
  if (EFI_ERROR(Status) || mDevicePathLibDevicePathUtilities == nullptr) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;  // only reached if a debugger releases the assertion
  }
  Status = LocateHiiServices();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return HookUnload();
}

void *PoolAlloc(UINTN Size) {
  void *Buffer = nullptr;
  EFI_STATUS Status = gBS->AllocatePool(EfiBootServicesData, Size, &Buffer);
  if (EFI_ERROR(Status)) {
    return nullptr;
  }
  return Buffer;
}

void *PoolAllocZero(UINTN Size) {
  void *Buffer = PoolAlloc(Size);
  if (Buffer != nullptr) {
    MemZero(Buffer, Size);
  }
  return Buffer;
}

void PoolFree(void *Buffer) {
  EFI_STATUS Status = gBS->FreePool(Buffer);
  ASSERT_EFI_ERROR(Status);
}

PcdDatabaseProtocol *PcdServiceGet(void) {
  if (mPcd == nullptr) {
    EFI_STATUS Status = gBS->LocateProtocol(&PcdDatabaseGuid, nullptr, (void **)&mPcd);
    ASSERT_EFI_ERROR(Status);
    ASSERT(mPcd != NULL);
  }
  return mPcd;
}

EFI_STATUS VariableReadAll(const CHAR16 *Name, const EFI_GUID *VendorGuid, void **Value,
                           UINTN *Size) {
  *Value = nullptr;
  *Size = 0;
  UINTN DataSize = 0;
  EFI_STATUS Status = gRT->GetVariable(Name, VendorGuid, nullptr, &DataSize, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status;
  }
  UINTN BufferSize = DataSize;
  *Value = PoolAlloc(BufferSize);
  if (*Value == nullptr) {
    ASSERT(*Value != NULL);
    return EFI_OUT_OF_RESOURCES;
  }
  Status = gRT->GetVariable(Name, VendorGuid, nullptr, &DataSize, *Value);
  if (EFI_ERROR(Status)) {
    PoolFree(*Value);
    *Value = nullptr;
  } else if (DataSize > BufferSize) {
    // A service that claims more than the buffer holds: read only the buffer.
    DataSize = BufferSize;
  }
  *Size = DataSize;
  return Status;
}
