/*
 * Walks the packages of an HII package list by byte offset and names their types. Both walks go
 * through PackageAt, which does the bounds checks, so neither steps outside PackageLength.
 * PackageListWalkable tells whether an end package is reached; NextPackage hands out one package
 * per call.
 */
#include "machine/uefi/HiiPackageWalk.h"

#include "machine/uefi/HelperConsole.h"
#include "support/BaseMemory.h"

namespace {

struct PackageTypeName {
  UINT8 Type;
  const CHAR8 *Name;
};

constexpr PackageTypeName PackageTypeNames[] = {
    {EFI_HII_PACKAGE_TYPE_GUID, "EFI_HII_PACKAGE_TYPE_GUID"},
    {EFI_HII_PACKAGE_FORMS, "EFI_HII_PACKAGE_FORMS"},
    {EFI_HII_PACKAGE_STRINGS, "EFI_HII_PACKAGE_STRINGS"},
    {EFI_HII_PACKAGE_FONTS, "EFI_HII_PACKAGE_FONTS"},
    {EFI_HII_PACKAGE_IMAGES, "EFI_HII_PACKAGE_IMAGES"},
    {EFI_HII_PACKAGE_SIMPLE_FONTS, "EFI_HII_PACKAGE_SIMPLE_FONTS"},
    {EFI_HII_PACKAGE_DEVICE_PATH, "EFI_HII_PACKAGE_DEVICE_PATH"},
    {EFI_HII_PACKAGE_END, "EFI_HII_PACKAGE_END"},
};

// Read bytewise because the list may lie at an unaligned address.
UINT32 ListLength(const EFI_HII_PACKAGE_LIST_HEADER *List) {
  return LoadUnaligned32((const UINT8 *)List +
                         __builtin_offsetof(EFI_HII_PACKAGE_LIST_HEADER, PackageLength));
}

// The package at Offset when its header and its whole length fit in the list.
const EFI_HII_PACKAGE_HEADER *PackageAt(const EFI_HII_PACKAGE_LIST_HEADER *List, UINT32 Offset) {
  UINT32 Length = ListLength(List);
  // Offset is compared first so the unsigned subtraction cannot wrap. With Length 28, a 4-byte
  // header at 24 just fits; at 26 only 2 bytes remain and the result is null.
  if (Offset > Length || Length - Offset < sizeof(EFI_HII_PACKAGE_HEADER)) {
    return nullptr;
  }
  const EFI_HII_PACKAGE_HEADER *Package =
      (const EFI_HII_PACKAGE_HEADER *)((const UINT8 *)List + Offset);
  UINT32 PackageLength = HiiPackageLength(Package);
  // The lower bound also keeps the walks moving: a package of length 0 would leave Offset where it
  // is forever.
  if (PackageLength < sizeof(EFI_HII_PACKAGE_HEADER) || PackageLength > Length - Offset) {
    return nullptr;
  }
  return Package;
}

}  // namespace

BOOLEAN PackageListWalkable(const EFI_HII_PACKAGE_LIST_HEADER *List) {
  for (UINT32 Offset = sizeof(EFI_HII_PACKAGE_LIST_HEADER);;) {
    const EFI_HII_PACKAGE_HEADER *Package = PackageAt(List, Offset);
    if (Package == nullptr) {
      return FALSE;
    }
    if (Package->Type == EFI_HII_PACKAGE_END) {
      return TRUE;
    }
    Offset += HiiPackageLength(Package);
  }
}

const EFI_HII_PACKAGE_HEADER *NextPackage(const EFI_HII_PACKAGE_LIST_HEADER *List,
                                          UINT32 *Offset) {
  const EFI_HII_PACKAGE_HEADER *Package = PackageAt(List, *Offset);
  // Null does not tell a proper end from a malformed package; callers that must know run
  // PackageListWalkable first.
  if (Package == nullptr || Package->Type == EFI_HII_PACKAGE_END) {
    return nullptr;
  }
  *Offset += HiiPackageLength(Package);
  return Package;
}

void PrintPackageType(const CHAR8 *Separator, UINT8 Type) {
  for (const PackageTypeName &Entry : PackageTypeNames) {
    if (Entry.Type == Type) {
      HelperPrint("%a%a", Separator, Entry.Name);
      return;
    }
  }
  HelperPrint("%atype 0x%02x", Separator, (UINTN)Type);
}
