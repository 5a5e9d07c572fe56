// The one-of question "Change Preferred Resolution for Next Boot": one option
// per graphics mode, its value the mode's index, inserted after label 1.
#include "display-prefs/DxeServices.h"
#include "display-prefs/FormPackages.h"
#include "display-prefs/FormUpdate.h"
#include "display-prefs/GraphicsModes.h"
#include "display-prefs/HiiStrings.h"
#include "support/Print.h"

namespace {

// Byte offset of the mode index in the form's varstore: the 32 bytes of resolution text come
// first, so the 4-byte index fills bytes 32 to 35.
constexpr UINT16 NextModeIndexOffset = 32;

}  // namespace

EFI_STATUS BuildResolutionOptions(EFI_HII_HANDLE HiiHandle, OpCodeHandle **OptionsOpCodeHandle,
                                  UINTN ModeCount, const ModeSize *Modes) {
  OpCodeHandle *Options = OpCodeHandleNew();
  if (Options == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Index becomes the option's value, so Modes must keep the order of the list in which the chosen
  // value is later looked up.
  for (UINTN Index = 0; Index < ModeCount; Index++) {
    CHAR16 Text[RESOLUTION_TEXT_CHARS];
    FormatWide(Text, sizeof(Text), "%Ldx%Ld", (INT64)Modes[Index].Width,
               (INT64)Modes[Index].Height);
    EFI_STRING_ID TextId = StringAddAllLanguages(HiiHandle, Text);
    // String id 0 means that no string was added. The output pointer is written on success alone,
    // so after a failure the caller's null stays and nothing is freed twice.
    if (TextId == 0 || EmitOneOfOption(Options, TextId, Index) == nullptr) {
      OpCodeHandleFree(Options);
      return EFI_OUT_OF_RESOURCES;
    }
  }
  *OptionsOpCodeHandle = Options;
  return EFI_SUCCESS;
}

EFI_STATUS InsertResolutionQuestion(EFI_HII_HANDLE HiiHandle, const EFI_GUID *FormSetGuid,
                                    EFI_FORM_ID FormId, UINTN ModeCount, const ModeSize *Modes) {
  OpCodeHandle *Start = OpCodeHandleNew();
  if (Start == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  OpCodeHandle *Options = nullptr;
  // Preset so that a failed label emission falls through to the cleanup with the right status.
  EFI_STATUS Status = EFI_OUT_OF_RESOURCES;
  if (EmitGuidLabel(Start, RESOLUTION_LABEL_NUMBER) != nullptr) {
    Status = BuildResolutionOptions(HiiHandle, &Options, ModeCount, Modes);
    if (!EFI_ERROR(Status)) {
      if (EmitOneOf(Start, QUESTION_NEXT_MODE, MAIN_VARSTORE_ID, NextModeIndexOffset,
                    STR_NEXT_MODE_PROMPT, STR_NEXT_MODE_HELP, 0, EFI_IFR_NUMERIC_SIZE_4,
                    Options) == nullptr) {
        Status = EFI_OUT_OF_RESOURCES;
      } else {
        Status = FormInsertAtLabel(HiiHandle, FormSetGuid, FormId, Start);
      }
    }
  }
  // Options is still null when the label or the option list failed, and OpCodeHandleFree asserts
  // on null.
  if (Options != nullptr) {
    OpCodeHandleFree(Options);
  }
  OpCodeHandleFree(Start);
  return Status;
}
