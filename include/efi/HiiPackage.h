// HII package lists, package headers and the string package encoding
// (UEFI, chapter 33). All HII structures are byte-packed.
#pragma once
#include "efi/Types.h"

// Lays out the data that carries strings and forms to the HII database: a list header is followed
// by packages, each with its own 4-byte header, up to one of type EFI_HII_PACKAGE_END. A string
// package adds a header with the language and then a run of blocks holding the text. Lengths are
// stored in bytes, so a reader steps from one package to the next by the decoded length.
typedef void *EFI_HII_HANDLE;
typedef UINT16 EFI_STRING_ID;
typedef CHAR16 *EFI_STRING;

#define EFI_HII_PACKAGE_TYPE_ALL 0x00
#define EFI_HII_PACKAGE_TYPE_GUID 0x01
#define EFI_HII_PACKAGE_FORMS 0x02
#define EFI_HII_PACKAGE_STRINGS 0x04
#define EFI_HII_PACKAGE_FONTS 0x05
#define EFI_HII_PACKAGE_IMAGES 0x06
#define EFI_HII_PACKAGE_SIMPLE_FONTS 0x07
#define EFI_HII_PACKAGE_DEVICE_PATH 0x08
#define EFI_HII_PACKAGE_KEYBOARD_LAYOUT 0x09
#define EFI_HII_PACKAGE_ANIMATIONS 0x0A
#define EFI_HII_PACKAGE_END 0xDF

struct EFI_HII_PACKAGE_LIST_HEADER {
  EFI_GUID PackageListGuid;
  // Counts the whole list in bytes: this 20-byte header, the packages and the end package.
  UINT32 PackageLength;
};
static_assert(sizeof(EFI_HII_PACKAGE_LIST_HEADER) == 20, "package list header");

// Length is 24 bits, low byte first, then the 8-bit Type (no bit-fields).
struct EFI_HII_PACKAGE_HEADER {
  UINT8 Length[3];
  UINT8 Type;
};
static_assert(sizeof(EFI_HII_PACKAGE_HEADER) == 4, "package header");

// Joins the bytes one at a time, so no alignment is needed: 45 23 01 gives 0x012345. The length
// includes the 4-byte header.
inline UINT32 HiiPackageLength(const EFI_HII_PACKAGE_HEADER *Header) {
  return (UINT32)Header->Length[0] | ((UINT32)Header->Length[1] << 8) |
         ((UINT32)Header->Length[2] << 16);
}

// Leaves Type alone. Bits above 23 are dropped silently: 0x01000004 would be stored as 4, so
// Length must not exceed 0xFFFFFF.
inline void HiiPackageSetLength(EFI_HII_PACKAGE_HEADER *Header, UINT32 Length) {
  Header->Length[0] = (UINT8)Length;
  Header->Length[1] = (UINT8)(Length >> 8);
  Header->Length[2] = (UINT8)(Length >> 16);
}

struct __attribute__((packed)) EFI_HII_STRING_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
  UINT32 HdrSize;
  UINT32 StringInfoOffset;
  CHAR16 LanguageWindow[16];
  EFI_STRING_ID LanguageName;
  // First byte of a null-terminated language tag of variable length. For "en-US" the header takes
  // 46 + 6 = 52 bytes, so sizeof can't be used to find the string blocks.
  CHAR8 Language[1];
};
static_assert(__builtin_offsetof(EFI_HII_STRING_PACKAGE_HDR, HdrSize) == 4, "HdrSize");
static_assert(__builtin_offsetof(EFI_HII_STRING_PACKAGE_HDR, StringInfoOffset) == 8, "info");
static_assert(__builtin_offsetof(EFI_HII_STRING_PACKAGE_HDR, LanguageWindow) == 12, "window");
static_assert(__builtin_offsetof(EFI_HII_STRING_PACKAGE_HDR, LanguageName) == 44, "name");
static_assert(__builtin_offsetof(EFI_HII_STRING_PACKAGE_HDR, Language) == 46, "language");

// String information blocks: one type byte, then the block body.
#define EFI_HII_SIBT_END 0x00
#define EFI_HII_SIBT_STRING_SCSU 0x10
#define EFI_HII_SIBT_STRING_SCSU_FONT 0x11
#define EFI_HII_SIBT_STRINGS_SCSU 0x12
#define EFI_HII_SIBT_STRINGS_SCSU_FONT 0x13
#define EFI_HII_SIBT_STRING_UCS2 0x14
#define EFI_HII_SIBT_STRING_UCS2_FONT 0x15
#define EFI_HII_SIBT_STRINGS_UCS2 0x16
#define EFI_HII_SIBT_STRINGS_UCS2_FONT 0x17
#define EFI_HII_SIBT_DUPLICATE 0x20
#define EFI_HII_SIBT_SKIP2 0x21
#define EFI_HII_SIBT_SKIP1 0x22
#define EFI_HII_SIBT_EXT1 0x30
#define EFI_HII_SIBT_EXT2 0x31
#define EFI_HII_SIBT_EXT4 0x32
#define EFI_HII_SIBT_FONT 0x40

struct EFI_HII_STRING_BLOCK {
  UINT8 BlockType;
};

// Packing puts the text at offset 1, so it may be unaligned. A string of n units takes 3 + 2 * n
// bytes with its terminator: "OK" takes 7.
struct __attribute__((packed)) EFI_HII_SIBT_STRING_UCS2_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  CHAR16 StringText[1];
};
static_assert(sizeof(EFI_HII_SIBT_STRING_UCS2_BLOCK) == 3, "type byte, then UCS-2 text");

// The font information of the string protocol; the driver passes none.
struct EFI_FONT_INFO;
