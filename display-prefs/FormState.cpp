// The form state shows the stored preference as text and, when the mode list
// holds that size, the index of its first occurrence.
#include "display-prefs/FormState.h"

#include "display-prefs/StoredConfig.h"
#include "support/BaseMemory.h"
#include "support/Print.h"

EFI_STATUS FillFormState(MainFormState *State) {
  MemZero(State, sizeof(*State));
  PlatformConfigRecord Record;
  UINT64 ElementsPresent = 0;
  EFI_STATUS Status = ReadStoredConfig(&Record, &ElementsPresent);
  if (!EFI_ERROR(Status) && (ElementsPresent & ELEMENT_RESOLUTION) != 0) {
    FormatWide(State->CurrentText, sizeof(State->CurrentText), "%Ldx%Ld", (INT64)Record.Width,
               (INT64)Record.Height);
    for (UINTN Index = 0; Index < mGopModeCount; Index++) {
      if (mGopModes[Index].Width == Record.Width && mGopModes[Index].Height == Record.Height) {
        State->NextModeIndex = (UINT32)Index;
        break;
      }
    }
    return EFI_SUCCESS;
  }
  if (!EFI_ERROR(Status) || Status == EFI_NOT_FOUND) {
    FormatWide(State->CurrentText, sizeof(State->CurrentText), "Unset");
    return EFI_SUCCESS;
  }
  return Status;
}
