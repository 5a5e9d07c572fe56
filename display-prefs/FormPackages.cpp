// The setup form "TALO Platform Configuration" and its English strings.
#include "display-prefs/FormPackages.h"

#include "display-prefs/DriverGuids.h"
#include "efi/HiiConfigAccess.h"

namespace {

// The scope bit makes an opcode open a scope that a later END opcode has to close. The form set
// opcode, 23 + 16 = 39 bytes with its class GUID, is stored as 0xA7.
constexpr UINT8 Scoped(UINTN Length) { return (UINT8)(Length | EFI_IFR_SCOPE_BIT); }
constexpr UINT8 Unscoped(UINTN Length) { return (UINT8)Length; }

// The length is 24 bits wide, stored low byte first, and includes this header. The strings package
// of 995 bytes (0x3E3) becomes 0xE3, 0x03, 0x00.
constexpr EFI_HII_PACKAGE_HEADER PackageHeader(UINTN Length, UINT8 Type) {
  return {{(UINT8)Length, (UINT8)(Length >> 8), (UINT8)(Length >> 16)}, Type};
}

// Characters is deduced from the literal and counts its terminator, which must be stored because
// it marks where the block ends. The loop is needed since an array parameter cannot initialise an
// array member.
template <UINTN Characters>
constexpr StringUcs2Block<Characters> Ucs2(const CHAR16 (&Text)[Characters]) {
  StringUcs2Block<Characters> Block = {EFI_HII_SIBT_STRING_UCS2, {}};
  for (UINTN Index = 0; Index < Characters; Index++) {
    Block.StringText[Index] = Text[Index];
  }
  return Block;
}

constexpr EFI_IFR_END End = {{EFI_IFR_END_OP, Unscoped(sizeof(EFI_IFR_END))}};
constexpr UINT16 NoVarStoreInfo = 0xFFFF;
// Has to equal sizeof(MainFormState), which FormState.h asserts to be 36.
constexpr UINT16 MainFormStateSize = 36;

// Text serves as both prompt and help. Varstore ID 0 gives the question no storage, so choosing it
// is reported through the callback flag instead. Its scope is open, so an End must follow every
// use.
constexpr EFI_IFR_ACTION ActionQuestion(EFI_STRING_ID Text, EFI_QUESTION_ID QuestionId) {
  return {{EFI_IFR_ACTION_OP, Scoped(sizeof(EFI_IFR_ACTION))},
          {{Text, Text}, QuestionId, 0, NoVarStoreInfo, EFI_IFR_FLAG_CALLBACK},
          0};
}

}  // namespace

// Five opcodes open a scope here (form set, form, text question, two actions) and five End entries
// close them, innermost first. The package length is 178 - 4 = 174 because the UINT32 prefix is
// not part of the package.
constexpr FormsPackageArray DisplayPrefsForms = {
    FORMS_ARRAY_LENGTH,
    PackageHeader(FORMS_ARRAY_LENGTH - 4, EFI_HII_PACKAGE_FORMS),
    {{EFI_IFR_FORM_SET_OP, Scoped(sizeof(EFI_IFR_FORM_SET) + sizeof(EFI_GUID))},
     PlatformConfigGuid,
     STR_FORMSET_TITLE,
     STR_FORMSET_HELP,
     1},
    EFI_HII_PLATFORM_SETUP_FORMSET_GUID,
    {{EFI_IFR_DEFAULTSTORE_OP, Unscoped(sizeof(EFI_IFR_DEFAULTSTORE))}, 0,
     EFI_HII_DEFAULT_CLASS_STANDARD},
    {{EFI_IFR_DEFAULTSTORE_OP, Unscoped(sizeof(EFI_IFR_DEFAULTSTORE))}, 0,
     EFI_HII_DEFAULT_CLASS_MANUFACTURING},
    {{EFI_IFR_VARSTORE_OP, Unscoped(sizeof(MainVarStoreOpCode))},
     PlatformConfigGuid,
     MAIN_VARSTORE_ID,
     MainFormStateSize,
     MAIN_VARSTORE_NAME},
    {{EFI_IFR_FORM_OP, Scoped(sizeof(EFI_IFR_FORM))}, MAIN_FORM_ID, STR_FORM_TITLE},
    {{EFI_IFR_STRING_OP, Scoped(sizeof(EFI_IFR_STRING))},
     {{STR_CURRENT_PROMPT, STR_CURRENT_HELP},
      QUESTION_CURRENT_TEXT,
      MAIN_VARSTORE_ID,
      0,
      EFI_IFR_FLAG_READ_ONLY},
     0,
     16,
     0},
    End,
    {{EFI_IFR_GUID_OP, Unscoped(sizeof(EFI_IFR_GUID) + 3)}, LabelExtensionGuid},
    {0x00, RESOLUTION_LABEL_NUMBER & 0xFF, RESOLUTION_LABEL_NUMBER >> 8},
    ActionQuestion(STR_COMMIT, QUESTION_COMMIT),
    End,
    ActionQuestion(STR_DISCARD, QUESTION_DISCARD),
    End,
    End,
    End,
};

// The blocks must stay in the order of the STR_ numbers, since a string's ID is its position in
// the package.
constexpr StringsPackageArray DisplayPrefsStrings = {
    STRINGS_ARRAY_LENGTH,
    PackageHeader(STRINGS_ARRAY_LENGTH - 4, EFI_HII_PACKAGE_STRINGS),
    __builtin_offsetof(StringsPackageArray, LanguageNameText) - 4,
    __builtin_offsetof(StringsPackageArray, LanguageNameText) - 4,
    {},
    STR_LANGUAGE_NAME,
    STRINGS_LANGUAGE,
    Ucs2(TEXT_LANGUAGE_NAME),
    Ucs2(TEXT_FORMSET_TITLE),
    Ucs2(TEXT_FORMSET_HELP),
    Ucs2(TEXT_FORM_TITLE),
    Ucs2(TEXT_CURRENT_PROMPT),
    Ucs2(TEXT_CURRENT_HELP),
    Ucs2(TEXT_NEXT_MODE_PROMPT),
    Ucs2(TEXT_NEXT_MODE_HELP),
    Ucs2(TEXT_COMMIT),
    Ucs2(TEXT_DISCARD),
    EFI_HII_SIBT_END,
};
// Header 4, two offsets 8, language window 32, name ID 2 and "en-US" with its terminator 6 make
// 52, where the first string block starts.
static_assert(__builtin_offsetof(StringsPackageArray, LanguageNameText) - 4 == 52,
              "string package header of 52 bytes");
