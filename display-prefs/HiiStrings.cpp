// New run-time strings go into every language of the package list but the
// "x-UEFI" ones (configuration keywords, not texts for a person).
#include "display-prefs/HiiStrings.h"

#include "display-prefs/DxeServices.h"
#include "support/BaseMemory.h"
#include "support/Debug.h"
#include "support/Pcd.h"

namespace {

constexpr CHAR8 KeywordLanguagePrefix[] = "x-UEFI";

// Size with the terminator, or 0 when the string exceeds the configured limit.
UINTN AsciiStrSize(const CHAR8 *String) {
  UINTN Length = AsciiStrnLenS(String, _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength + 1);
  if (Length > _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength) {
    return 0;
  }
  return Length + 1;
}

// Compares at most Length characters; 0 when they are equal.
INTN AsciiStringCompareBounded(const CHAR8 *FirstString, const CHAR8 *SecondString,
                               UINTN Length) {
  if (Length == 0) {
    return 0;
  }
  ASSERT(AsciiStrSize (FirstString));
  ASSERT(AsciiStrSize (SecondString));
  ASSERT(Length <= _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength);
  while (*FirstString != '\0' && *SecondString != '\0' && *FirstString == *SecondString &&
         Length > 1) {
    FirstString++;
    SecondString++;
    Length--;
  }
  return (INTN)(UINT8)*FirstString - (INTN)(UINT8)*SecondString;
}

BOOLEAN IsKeywordLanguage(const CHAR8 *Language) {
  return AsciiStringCompareBounded(Language, KeywordLanguagePrefix,
                                   AsciiStringLength(KeywordLanguagePrefix)) == 0;
}

// Ends the language at Cursor and returns where the next one starts, or null.
CHAR8 *CutLanguage(CHAR8 *Cursor) {
  while (*Cursor != '\0' && *Cursor != ';') {
    Cursor++;
  }
  if (*Cursor == '\0') {
    return nullptr;
  }
  *Cursor = '\0';
  return Cursor + 1;
}

}  // namespace

CHAR8 *SupportedLanguagesGet(EFI_HII_HANDLE HiiHandle) {
  UINTN Size = 0;
  EFI_STATUS Status = HiiStringService->GetLanguages(HiiStringService, HiiHandle, nullptr, &Size);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  CHAR8 *Languages = (CHAR8 *)PoolAllocZero(Size);
  if (Languages == nullptr) {
    return nullptr;
  }
  Status = HiiStringService->GetLanguages(HiiStringService, HiiHandle, Languages, &Size);
  if (EFI_ERROR(Status)) {
    PoolFree(Languages);
    return nullptr;
  }
  return Languages;
}

EFI_STRING_ID StringAddAllLanguages(EFI_HII_HANDLE HiiHandle, const CHAR16 *Text) {
  ASSERT(HiiHandle != NULL);
  CHAR8 *Languages = SupportedLanguagesGet(HiiHandle);
  if (Languages == nullptr) {
    return 0;
  }
  EFI_STATUS Status = EFI_INVALID_PARAMETER;
  EFI_STRING_ID StringId = 0;
  for (CHAR8 *Language = Languages; Language != nullptr;) {
    CHAR8 *Next = CutLanguage(Language);
    if (!IsKeywordLanguage(Language)) {
      if (StringId == 0) {
        Status = HiiStringService->NewString(HiiStringService, HiiHandle, &StringId, Language,
                                             nullptr, Text, nullptr);
      } else {
        Status = HiiStringService->SetString(HiiStringService, HiiHandle, StringId, Language,
                                             Text, nullptr);
      }
      if (EFI_ERROR(Status)) {
        break;
      }
    }
    Language = Next;
  }
  PoolFree(Languages);
  return EFI_ERROR(Status) ? 0 : StringId;
}
