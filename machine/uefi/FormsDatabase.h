// Test-only HII layer (HiiLayer.efi): U-Boot's HII database refuses forms
// packages, so this layer stands in front of it. Forms packages stay here;
// every other package goes on to U-Boot, whose handle names the list, so its
// string protocol serves the list's strings as usual.
#pragma once
#include "efi/HiiDatabase.h"

// One package list that came with forms: U-Boot's handle for the rest of it
// and the forms packages, back to back, in pool memory of ours.
struct HeldList {
  EFI_HII_HANDLE Handle;
  EFI_HANDLE DriverHandle;
  EFI_GUID PackageListGuid;
  UINT8 *Forms;
  UINT32 FormsLength;
};

// Lists with forms the layer can hold at once; one more is refused with
// EFI_OUT_OF_RESOURCES before U-Boot sees it.
constexpr UINTN MAX_HELD_LISTS = 8;

// The layer's database in front of Firmware: Firmware's members, but
// NewPackageList, RemovePackageList, UpdatePackageList and ExportPackageLists
// of the layer, which pass to Firmware what it takes.
EFI_HII_DATABASE_PROTOCOL *FormsDatabaseOver(const EFI_HII_DATABASE_PROTOCOL *Firmware);

// Puts the layer's database in place of U-Boot's on U-Boot's database handle
// (ReinstallProtocolInterface).
EFI_STATUS InstallFormsDatabase();

// The held list at Index (in no particular order), or null past the last.
const HeldList *HeldListAt(UINTN Index);
