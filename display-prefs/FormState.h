// The varstore "MainFormState" behind the form, built fresh on every call.
#pragma once
#include "display-prefs/GraphicsModes.h"

struct MainFormState {
  CHAR16 CurrentText[RESOLUTION_TEXT_CHARS];
  UINT32 NextModeIndex;
};
static_assert(sizeof(MainFormState) == 36, "varstore size");
static_assert(__builtin_offsetof(MainFormState, NextModeIndex) == 32, "one-of offset");

EFI_STATUS FillFormState(MainFormState *State);
