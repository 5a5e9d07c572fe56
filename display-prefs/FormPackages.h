// The setup form and its English strings as HII package arrays: a UINT32
// total length that counts itself, then the package. The layouts spell out
// every opcode and string block, so the bytes are the structures themselves.
#pragma once
#include "efi/HiiPackage.h"
#include "efi/Ifr.h"

// Both totals include the 4-byte prefix and are checked against the structures below. A text that
// grows by one character adds 2 bytes to the strings total.
#define FORMS_ARRAY_LENGTH 178
#define STRINGS_ARRAY_LENGTH 999

// Form 1, its label and the questions of the form set.
#define MAIN_FORM_ID 1
// Together with LabelExtensionGuid this number identifies the insertion point; a label built by
// EmitGuidLabel must carry the same number to match.
#define RESOLUTION_LABEL_NUMBER 1
#define MAIN_VARSTORE_ID 1
#define QUESTION_CURRENT_TEXT 1
// The static form has no question with this ID, so one added at run time can take it without a
// clash.
#define QUESTION_NEXT_MODE 2
#define QUESTION_COMMIT 3
#define QUESTION_DISCARD 4

// String IDs of the string package.
#define STR_LANGUAGE_NAME 1
// No ID is stored in the string blocks: the reader counts them from 1. Inserting a string in the
// middle shifts the ones after it, so these numbers and the members of StringsPackageArray have to
// change together.
#define STR_FORMSET_TITLE 2
#define STR_FORMSET_HELP 3
#define STR_FORM_TITLE 4
#define STR_CURRENT_PROMPT 5
#define STR_CURRENT_HELP 6
#define STR_NEXT_MODE_PROMPT 7
#define STR_NEXT_MODE_HELP 8
#define STR_COMMIT 9
#define STR_DISCARD 10

// Packing is essential: without it a padding byte would separate the one-byte type from the 16-bit
// text.
template <UINTN Characters>
struct __attribute__((packed)) StringUcs2Block {
  UINT8 BlockType;
  CHAR16 StringText[Characters];
};

#define MAIN_VARSTORE_NAME "MainFormState"

// The name is stored in full with its terminator, so the opcode is 22 + 14 = 36 bytes long.
struct __attribute__((packed)) MainVarStoreOpCode {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  EFI_VARSTORE_ID VarStoreId;
  // Size of the form state described by the varstore, not of this opcode, although both are 36.
  UINT16 Size;
  CHAR8 Name[sizeof(MAIN_VARSTORE_NAME)];
};

// Members are in parse order, so moving one moves its opcode into another scope.
struct __attribute__((packed)) FormsPackageArray {
  UINT32 ArrayLength;
  EFI_HII_PACKAGE_HEADER Header;
  EFI_IFR_FORM_SET FormSet;
  EFI_GUID FormSetClassGuid;
  EFI_IFR_DEFAULTSTORE StandardDefaults;
  EFI_IFR_DEFAULTSTORE ManufacturingDefaults;
  MainVarStoreOpCode VarStore;
  EFI_IFR_FORM Form;
  EFI_IFR_STRING CurrentText;
  EFI_IFR_END CurrentTextEnd;
  EFI_IFR_GUID ResolutionLabel;
  // Kind byte and 16-bit label number. The label opcode's length, 18 + 3 = 21, must cover them, or
  // a parser would read them as the next opcode.
  UINT8 ResolutionLabelExtension[3];
  EFI_IFR_ACTION Commit;
  EFI_IFR_END CommitEnd;
  EFI_IFR_ACTION Discard;
  EFI_IFR_END DiscardEnd;
  EFI_IFR_END FormEnd;
  EFI_IFR_END FormSetEnd;
};
static_assert(sizeof(FormsPackageArray) == FORMS_ARRAY_LENGTH, "forms array");

#define TEXT_LANGUAGE_NAME u"English"
#define TEXT_FORMSET_TITLE u"TALO Platform Configuration"
#define TEXT_FORMSET_HELP u"Change various TALO platform settings."
#define TEXT_FORM_TITLE u"TALO Settings"
#define TEXT_CURRENT_PROMPT u"Preferred Resolution at Next Boot"
#define TEXT_CURRENT_HELP                                                                    \
  u"The preferred resolution of the Graphics Console at next boot. It might be unset, or " \
  u"even invalid (hence ignored) wrt. the video RAM size."
#define TEXT_NEXT_MODE_PROMPT u"Change Preferred Resolution for Next Boot"
#define TEXT_NEXT_MODE_HELP                                                               \
  u"You can specify a new preference for the Graphics Console here. The list is filtered " \
  u"against the video RAM size."
#define TEXT_COMMIT u"Commit Changes and Exit"
#define TEXT_DISCARD u"Discard Changes and Exit"

// Dividing the byte size gives the character count with the terminator: u"English" has 16 bytes,
// hence 8 characters and a block of 17 bytes.
#define UCS2_BLOCK(Text) StringUcs2Block<sizeof(Text) / sizeof(CHAR16)>
#define STRINGS_LANGUAGE "en-US"

struct __attribute__((packed)) StringsPackageArray {
  UINT32 ArrayLength;
  EFI_HII_PACKAGE_HEADER Header;
  UINT32 HdrSize;
  UINT32 StringInfoOffset;
  CHAR16 LanguageWindow[16];
  // Holds the ID of the string that names the language, not the name itself.
  EFI_STRING_ID LanguageName;
  CHAR8 Language[sizeof(STRINGS_LANGUAGE)];
  UCS2_BLOCK(TEXT_LANGUAGE_NAME) LanguageNameText;
  UCS2_BLOCK(TEXT_FORMSET_TITLE) FormSetTitle;
  UCS2_BLOCK(TEXT_FORMSET_HELP) FormSetHelp;
  UCS2_BLOCK(TEXT_FORM_TITLE) FormTitle;
  UCS2_BLOCK(TEXT_CURRENT_PROMPT) CurrentPrompt;
  UCS2_BLOCK(TEXT_CURRENT_HELP) CurrentHelp;
  UCS2_BLOCK(TEXT_NEXT_MODE_PROMPT) NextModePrompt;
  UCS2_BLOCK(TEXT_NEXT_MODE_HELP) NextModeHelp;
  UCS2_BLOCK(TEXT_COMMIT) Commit;
  UCS2_BLOCK(TEXT_DISCARD) Discard;
  UINT8 End;
};
static_assert(sizeof(StringsPackageArray) == STRINGS_ARRAY_LENGTH, "strings array");

// The definitions are constexpr, which alone would give them internal linkage; these declarations,
// seen first, make them visible to other sources.
extern const FormsPackageArray DisplayPrefsForms;
extern const StringsPackageArray DisplayPrefsStrings;
