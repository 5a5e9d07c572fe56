// Internal Forms Representation: opcodes and the structures the driver's form
// uses (UEFI, chapter 33.3.8). All IFR structures are byte-packed.
#pragma once
#include "efi/HiiPackage.h"

// Defines the byte encoding of a setup form as a stream of opcodes, each starting with an opcode
// byte and a combined length and scope byte. Structures for questions embed a shared question
// header, and several are followed by data of variable length. A reader moves by the encoded
// length, while an opcode with the scope flag stays open until its matching end opcode. The
// assertions check sizes because one byte of padding would shift the rest of the stream.
typedef UINT16 EFI_QUESTION_ID;
typedef UINT16 EFI_FORM_ID;
typedef UINT16 EFI_VARSTORE_ID;
typedef UINT16 EFI_DEFAULT_ID;

#define EFI_IFR_FORM_OP 0x01
#define EFI_IFR_SUBTITLE_OP 0x02
#define EFI_IFR_TEXT_OP 0x03
#define EFI_IFR_ONE_OF_OP 0x05
#define EFI_IFR_CHECKBOX_OP 0x06
#define EFI_IFR_NUMERIC_OP 0x07
#define EFI_IFR_PASSWORD_OP 0x08
#define EFI_IFR_ONE_OF_OPTION_OP 0x09
#define EFI_IFR_SUPPRESS_IF_OP 0x0A
#define EFI_IFR_ACTION_OP 0x0C
#define EFI_IFR_RESET_BUTTON_OP 0x0D
#define EFI_IFR_FORM_SET_OP 0x0E
#define EFI_IFR_REF_OP 0x0F
#define EFI_IFR_GRAY_OUT_IF_OP 0x19
#define EFI_IFR_STRING_OP 0x1C
#define EFI_IFR_VARSTORE_OP 0x24
#define EFI_IFR_VARSTORE_EFI_OP 0x26
#define EFI_IFR_END_OP 0x29
#define EFI_IFR_DEFAULT_OP 0x5B
#define EFI_IFR_DEFAULTSTORE_OP 0x5C
#define EFI_IFR_FORM_MAP_OP 0x5D
#define EFI_IFR_GUID_OP 0x5F

// Byte 1 of every opcode: the total length in bits 0-6, the scope flag in bit 7.
#define EFI_IFR_LENGTH_MASK 0x7F
#define EFI_IFR_SCOPE_BIT 0x80

struct EFI_IFR_OP_HEADER {
  UINT8 OpCode;
  UINT8 Length;  // Length in bits 0-6, Scope in bit 7
};
static_assert(sizeof(EFI_IFR_OP_HEADER) == 2, "opcode header");

struct __attribute__((packed)) EFI_IFR_STATEMENT_HEADER {
  EFI_STRING_ID Prompt;
  EFI_STRING_ID Help;
};

// The 11 bytes are 4 for the two string IDs, 6 for the three 16-bit fields and 1 for Flags. It
// follows the 2-byte opcode header, so fields specific to a question begin at offset 13.
struct __attribute__((packed)) EFI_IFR_QUESTION_HEADER {
  EFI_IFR_STATEMENT_HEADER Header;
  EFI_QUESTION_ID QuestionId;
  EFI_VARSTORE_ID VarStoreId;
  UINT16 VarStoreInfo;  // VarName or VarOffset
  UINT8 Flags;
};
static_assert(sizeof(EFI_IFR_QUESTION_HEADER) == 11, "question header");

// Question flags
#define EFI_IFR_FLAG_READ_ONLY 0x01
#define EFI_IFR_FLAG_CALLBACK 0x04
#define EFI_IFR_FLAG_RESET_REQUIRED 0x10
#define EFI_IFR_FLAG_OPTIONS_ONLY 0x80

// Numeric and one-of flags
#define EFI_IFR_NUMERIC_SIZE 0x03
#define EFI_IFR_NUMERIC_SIZE_1 0x00
#define EFI_IFR_NUMERIC_SIZE_2 0x01
#define EFI_IFR_NUMERIC_SIZE_4 0x02
#define EFI_IFR_NUMERIC_SIZE_8 0x03

// Option value types
#define EFI_IFR_TYPE_NUM_SIZE_8 0x00
#define EFI_IFR_TYPE_NUM_SIZE_16 0x01
#define EFI_IFR_TYPE_NUM_SIZE_32 0x02
#define EFI_IFR_TYPE_NUM_SIZE_64 0x03
#define EFI_IFR_TYPE_BOOLEAN 0x04
#define EFI_IFR_TYPE_TIME 0x05
#define EFI_IFR_TYPE_DATE 0x06
#define EFI_IFR_TYPE_STRING 0x07
#define EFI_IFR_TYPE_OTHER 0x08
#define EFI_IFR_TYPE_UNDEFINED 0x09
#define EFI_IFR_TYPE_ACTION 0x0A
#define EFI_IFR_TYPE_BUFFER 0x0B
#define EFI_IFR_TYPE_REF 0x0C

// One-of option flags
#define EFI_IFR_OPTION_DEFAULT 0x10
#define EFI_IFR_OPTION_DEFAULT_MFG 0x20

#define EFI_HII_DEFAULT_CLASS_STANDARD 0x0000
#define EFI_HII_DEFAULT_CLASS_MANUFACTURING 0x0001

struct EFI_HII_TIME {
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
};
struct __attribute__((packed)) EFI_HII_DATE {
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
};
struct __attribute__((packed)) EFI_HII_REF {
  EFI_QUESTION_ID QuestionId;
  EFI_FORM_ID FormId;
  EFI_GUID FormSetGuid;
  EFI_STRING_ID DevicePath;
};
static_assert(sizeof(EFI_HII_REF) == 22, "reference value");

// The value sits unaligned inside an option opcode, so its 64-bit member has
// the plain 64-bit type without the 8-byte alignment UINT64 carries.
typedef unsigned long long __attribute__((aligned(1))) UINT64_IFR;
#pragma pack(push, 1)
// Members share offset 0, and Type in the option says which one is valid. Packing and the
// byte-aligned 64-bit type keep the size at 22; 8-byte alignment would round it up to 24.
union EFI_IFR_TYPE_VALUE {
  UINT8 u8;
  UINT16 u16;
  UINT32 u32;
  UINT64_IFR u64;
  BOOLEAN b;
  EFI_HII_TIME time;
  EFI_HII_DATE date;
  EFI_STRING_ID string;
  EFI_HII_REF ref;
};
#pragma pack(pop)
static_assert(sizeof(EFI_IFR_TYPE_VALUE) == 22, "largest member: the reference");

struct __attribute__((packed)) EFI_IFR_FORM_SET {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  EFI_STRING_ID FormSetTitle;
  EFI_STRING_ID Help;
  // One class GUID adds 16 bytes, so such an opcode has length 23 + 16 = 39.
  UINT8 Flags;  // bits 0-1: number of class GUIDs that follow
};
static_assert(sizeof(EFI_IFR_FORM_SET) == 23, "form set without class GUIDs");

struct __attribute__((packed)) EFI_IFR_DEFAULTSTORE {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID DefaultName;
  UINT16 DefaultId;
};
static_assert(sizeof(EFI_IFR_DEFAULTSTORE) == 6, "default store");

struct __attribute__((packed)) EFI_IFR_VARSTORE {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  EFI_VARSTORE_ID VarStoreId;
  UINT16 Size;
  // Start of a null-terminated single-byte name, so "Cfg" makes the opcode 22 + 4 = 26 bytes.
  // sizeof counts just one byte of it.
  UINT8 Name[1];
};
static_assert(__builtin_offsetof(EFI_IFR_VARSTORE, Name) == 22, "name follows the size");

struct __attribute__((packed)) EFI_IFR_FORM {
  EFI_IFR_OP_HEADER Header;
  EFI_FORM_ID FormId;
  EFI_STRING_ID FormTitle;
};
static_assert(sizeof(EFI_IFR_FORM) == 6, "form");

// The fixed part is 4 bytes; the method entries, each a string ID and a GUID (18 bytes), follow
// it.
struct __attribute__((packed)) EFI_IFR_FORM_MAP {
  EFI_IFR_OP_HEADER Header;
  EFI_FORM_ID FormId;
};

struct __attribute__((packed)) EFI_IFR_STRING {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  // Both limits count characters, not bytes, and fit in 8 bits, so neither can exceed 255.
  UINT8 MinSize;
  UINT8 MaxSize;
  UINT8 Flags;
};
static_assert(sizeof(EFI_IFR_STRING) == 16, "string question");

struct __attribute__((packed)) EFI_IFR_ACTION {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  EFI_STRING_ID QuestionConfig;
};
static_assert(sizeof(EFI_IFR_ACTION) == 15, "action question");

struct __attribute__((packed)) EFI_IFR_ONE_OF {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT8 Flags;
  // MinValue, MaxValue, Step of the widest numeric size (u64).
  UINT8 Data[24];
};
static_assert(sizeof(EFI_IFR_ONE_OF) == 38, "one-of at full size");
static_assert(__builtin_offsetof(EFI_IFR_ONE_OF, Flags) == 13, "one-of flags");

struct __attribute__((packed)) EFI_IFR_ONE_OF_OPTION {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID Option;
  UINT8 Flags;
  UINT8 Type;
  // Only the bytes of the chosen type need to be encoded: a UINT8 option has length 6 + 1 = 7,
  // although the structure occupies 28.
  EFI_IFR_TYPE_VALUE Value;
};
static_assert(sizeof(EFI_IFR_ONE_OF_OPTION) == 28, "one-of option at full size");
static_assert(__builtin_offsetof(EFI_IFR_ONE_OF_OPTION, Value) == 6, "option value");

// Data defined by the GUID's owner follows at offset 18. The 7-bit length leaves at most 127 - 18
// = 109 bytes for it.
struct __attribute__((packed)) EFI_IFR_GUID {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
};
static_assert(sizeof(EFI_IFR_GUID) == 18, "GUID opcode");

// Closes the innermost open scope, so each opcode with the scope bit needs one.
struct EFI_IFR_END {
  EFI_IFR_OP_HEADER Header;
};
static_assert(sizeof(EFI_IFR_END) == 2, "end");
