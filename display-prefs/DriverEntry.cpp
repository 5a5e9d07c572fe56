// The entry publishes the form: protocols on the image handle, the package
// list, and the graphics-arrival notification. A failure undoes the earlier
// steps in reverse order and returns the failing step's status.
#include "display-prefs/DriverEntry.h"

#include "display-prefs/ConfigAccess.h"
#include "display-prefs/DriverGuids.h"
#include "display-prefs/DxeServices.h"
#include "display-prefs/FormPackages.h"
#include "display-prefs/GraphicsModes.h"
#include "display-prefs/PackageList.h"
#include "support/Debug.h"

EFI_HII_CONFIG_ACCESS_PROTOCOL ConfigAccess;

// Not const: protocol interfaces are handed over as plain pointers.
DriverDevicePath PackageDevicePath = {
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}}, DriverIdGuid},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}},
};

namespace {

constexpr EFI_GUID DevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
constexpr EFI_GUID ConfigAccessGuid = EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID;
constexpr EFI_GUID GraphicsOutputGuid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;

EFI_STATUS InstallProtocols(EFI_HANDLE ImageHandle) {
  EFI_HANDLE Handle = ImageHandle;
  return gBS->InstallMultipleProtocolInterfaces(&Handle, &DevicePathGuid, &PackageDevicePath,
                                                &ConfigAccessGuid, &ConfigAccess, nullptr);
}

EFI_STATUS UninstallProtocols(EFI_HANDLE ImageHandle) {
  return gBS->UninstallMultipleProtocolInterfaces(ImageHandle, &DevicePathGuid, &PackageDevicePath,
                                                  &ConfigAccessGuid, &ConfigAccess, nullptr);
}

enum class UndoFrom { CloseEvent, Unregister, Uninstall };

EFI_STATUS Undo(UndoFrom Step, EFI_HANDLE ImageHandle, EFI_STATUS Status) {
  if (Step == UndoFrom::CloseEvent) {
    gBS->CloseEvent(mGopEvent);
    mGopEvent = nullptr;
    GopRegistration = nullptr;
  }
  if (Step == UndoFrom::CloseEvent || Step == UndoFrom::Unregister) {
    PackageListUnregister(FormPackagesHandle);
    FormPackagesHandle = nullptr;
  }
  UninstallProtocols(ImageHandle);
  return Status;
}

}  // namespace

EFI_STATUS DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = ConstructServices(ImageHandle, SystemTable);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ExecutePlatformConfig();
  ConfigAccess.ExtractConfig = ExtractConfig;
  ConfigAccess.RouteConfig = RouteConfig;
  ConfigAccess.Callback = Callback;
  Status = InstallProtocols(ImageHandle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  FormPackagesHandle = PackageListRegister(&DriverIdGuid, ImageHandle, &DisplayPrefsStrings,
                                           &DisplayPrefsForms, nullptr);
  if (FormPackagesHandle == nullptr) {
    return Undo(UndoFrom::Uninstall, ImageHandle, EFI_OUT_OF_RESOURCES);
  }
  Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnGraphicsOutputArrival, nullptr,
                            &mGopEvent);
  if (EFI_ERROR(Status)) {
    mGopEvent = nullptr;
    return Undo(UndoFrom::Unregister, ImageHandle, Status);
  }
  Status = gBS->RegisterProtocolNotify(&GraphicsOutputGuid, mGopEvent, &GopRegistration);
  if (EFI_ERROR(Status)) {
    return Undo(UndoFrom::CloseEvent, ImageHandle, Status);
  }
  // Graphics output protocols installed before this driver are handled now;
  // the notification runs before SignalEvent returns (TPL_CALLBACK).
  Status = gBS->SignalEvent(mGopEvent);
  ASSERT_EFI_ERROR(Status);
  return EFI_SUCCESS;
}

extern "C" {

EFI_STATUS EFIAPI DisplayPrefsEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return DriverEntry(ImageHandle, SystemTable);
}

// The firmware keeps an image whose unload fails, and the browser may still
// call its configuration access protocol: the protocols go first, and when
// they cannot go, nothing else does.
EFI_STATUS EFIAPI DriverUnload(EFI_HANDLE ImageHandle) {
  EFI_STATUS Status = UninstallProtocols(ImageHandle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (mGopEvent == nullptr) {
    ASSERT(mGopModes != NULL);
    if (mGopModes != nullptr) {  // null only if a debugger releases the assertion
      PoolFree(mGopModes);
    }
    mGopModes = nullptr;
    mGopModeCount = 0;
  } else {
    ASSERT(mGopModes == NULL);
    gBS->CloseEvent(mGopEvent);
    mGopEvent = nullptr;
    GopRegistration = nullptr;
  }
  PackageListUnregister(FormPackagesHandle);
  FormPackagesHandle = nullptr;
  return EFI_SUCCESS;
}

}  // extern "C"
