// The graphics modes offered in the form and the notification that fills the
// resolution question once a graphics output protocol exists.
#pragma once
#include "efi/GraphicsOutput.h"
#include "efi/HiiPackage.h"
#include "display-prefs/OpCodeBuilder.h"

#define RESOLUTION_TEXT_CHARS 16

struct ModeSize {
  UINT32 Width;
  UINT32 Height;
};
static_assert(sizeof(ModeSize) == 8, "one mode list entry");

extern ModeSize *mGopModes;
extern UINTN mGopModeCount;
extern EFI_EVENT mGopEvent;
extern void *GopRegistration;
extern EFI_HII_HANDLE FormPackagesHandle;

extern "C" void EFIAPI OnGraphicsOutputArrival(EFI_EVENT Event, void *Context);
EFI_STATUS CollectGraphicsModes(EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop);
EFI_STATUS InsertResolutionQuestion(EFI_HII_HANDLE HiiHandle, const EFI_GUID *FormSetGuid,
                                    EFI_FORM_ID FormId, UINTN ModeCount, const ModeSize *Modes);
EFI_STATUS BuildResolutionOptions(EFI_HII_HANDLE HiiHandle, OpCodeHandle **OptionsOpCodeHandle,
                                  UINTN ModeCount, const ModeSize *Modes);
