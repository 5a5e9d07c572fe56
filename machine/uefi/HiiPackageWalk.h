// Test-only helper images: the packages of an HII package list, walked within
// its PackageLength, and their types by name.
#pragma once
#include "efi/HiiPackage.h"

// Every package lies inside the list's PackageLength, each at least a header
// long, and the walk meets an end package before the list ends.
BOOLEAN PackageListWalkable(const EFI_HII_PACKAGE_LIST_HEADER *List);

// The package at *Offset (start with sizeof (EFI_HII_PACKAGE_LIST_HEADER)),
// advancing *Offset past it; null at the end package or at anything that does
// not fit in the list.
const EFI_HII_PACKAGE_HEADER *NextPackage(const EFI_HII_PACKAGE_LIST_HEADER *List,
                                          UINT32 *Offset);

// Prints Separator and then the package type's name, or its number when unnamed.
void PrintPackageType(const CHAR8 *Separator, UINT8 Type);
