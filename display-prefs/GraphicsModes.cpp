// Graphics output protocols are taken one by one, through the registration
// key, until one yields a mode list and the form accepts the question built
// from it; then the event is closed for good.
#include "display-prefs/GraphicsModes.h"

#include "display-prefs/DriverGuids.h"
#include "display-prefs/DxeServices.h"
#include "display-prefs/FormPackages.h"
#include "support/Debug.h"

ModeSize *mGopModes;
UINTN mGopModeCount;
EFI_EVENT mGopEvent;
void *GopRegistration;
EFI_HII_HANDLE FormPackagesHandle;

namespace {

constexpr EFI_GUID GraphicsOutputGuid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;

}  // namespace

extern "C" void EFIAPI OnGraphicsOutputArrival(EFI_EVENT Event, void *Context) {
  (void)Context;
  ASSERT(Event == mGopEvent);
  for (;;) {
    mGopModeCount = 0;
    mGopModes = nullptr;
    EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = nullptr;
    EFI_STATUS Status = gBS->LocateProtocol(&GraphicsOutputGuid, GopRegistration, (void **)&Gop);
    if (EFI_ERROR(Status) || Gop == nullptr) {
      return;  // no instance left for this key: stay armed for the next arrival
    }
    if (EFI_ERROR(CollectGraphicsModes(Gop))) {
      continue;
    }
    Status = InsertResolutionQuestion(FormPackagesHandle, &PlatformConfigGuid, MAIN_FORM_ID,
                                      mGopModeCount, mGopModes);
    if (!EFI_ERROR(Status)) {
      break;
    }
    PoolFree(mGopModes);
  }
  EFI_STATUS Status = gBS->CloseEvent(mGopEvent);
  ASSERT_EFI_ERROR(Status);
  mGopEvent = nullptr;
  GopRegistration = nullptr;
}

EFI_STATUS CollectGraphicsModes(EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop) {
  if (Gop->Mode == nullptr || Gop->Mode->MaxMode == 0) {
    return EFI_UNSUPPORTED;
  }
  UINT32 MaxMode = Gop->Mode->MaxMode;
  if (MaxMode > (UINT32)-1 / sizeof(ModeSize)) {
    return EFI_UNSUPPORTED;
  }
  mGopModeCount = MaxMode;
  mGopModes = (ModeSize *)PoolAlloc(MaxMode * sizeof(ModeSize));
  if (mGopModes == nullptr) {
    mGopModeCount = 0;
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINT32 ModeNumber = 0; ModeNumber < MaxMode; ModeNumber++) {
    UINTN SizeOfInfo = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = nullptr;
    EFI_STATUS Status = Gop->QueryMode(Gop, ModeNumber, &SizeOfInfo, &Info);
    if (EFI_ERROR(Status) || Info == nullptr) {
      PoolFree(mGopModes);
      mGopModes = nullptr;
      mGopModeCount = 0;
      return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
    }
    mGopModes[ModeNumber].Width = Info->HorizontalResolution;
    mGopModes[ModeNumber].Height = Info->VerticalResolution;
    PoolFree(Info);
  }
  return EFI_SUCCESS;
}
