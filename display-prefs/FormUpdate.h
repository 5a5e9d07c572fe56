// Splicing run-time opcodes into a form of a registered package list.
#pragma once
#include "display-prefs/OpCodeBuilder.h"

// Inserts everything of StartHandle after its first opcode (a label) right
// after the equal label inside form FormId of form set FormSetGuid.
EFI_STATUS FormInsertAtLabel(EFI_HII_HANDLE HiiHandle, const EFI_GUID *FormSetGuid,
                             EFI_FORM_ID FormId, const OpCodeHandle *StartHandle);
