// Strings of a registered package list in every language it carries.
#pragma once
#include "efi/HiiPackage.h"

// Pool string "lang;lang;..." that the caller frees, or null.
CHAR8 *SupportedLanguagesGet(EFI_HII_HANDLE HiiHandle);
// The new string's ID, or 0 when it could not be added.
EFI_STRING_ID StringAddAllLanguages(EFI_HII_HANDLE HiiHandle, const CHAR16 *Text);
