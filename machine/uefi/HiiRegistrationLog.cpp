/*
 * Puts a logging table in front of the firmware's HII database: registrations and removals are
 * passed on, then printed with their status. LoggedDatabaseOver must run before either logged
 * member, because it saves the firmware's table they call.
 */
#include "machine/uefi/HiiRegistrationLog.h"

#include "efi/HiiDatabase.h"
#include "machine/uefi/HelperConsole.h"
#include "machine/uefi/HiiDatabaseSwap.h"
#include "machine/uefi/HiiPackageWalk.h"
#include "support/BaseMemory.h"

namespace {

const EFI_HII_DATABASE_PROTOCOL *mFirmwareDatabase;
// The installed protocol points at this static table, so the image must stay loaded while it is in
// place.
EFI_HII_DATABASE_PROTOCOL mLoggedDatabase;

// The packages of a list, up to (not including) the end package.
void PrintPackageTypes(const EFI_HII_PACKAGE_LIST_HEADER *PackageList) {
  UINT32 Offset = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  // Empty for the first package only, so two packages print as "A, B".
  const CHAR8 *Separator = "";
  for (const EFI_HII_PACKAGE_HEADER *Package; (Package = NextPackage(PackageList, &Offset));) {
    PrintPackageType(Separator, Package->Type);
    Separator = ", ";
  }
}

EFI_STATUS EFIAPI LoggedNewPackageList(const EFI_HII_DATABASE_PROTOCOL *,
                                       const EFI_HII_PACKAGE_LIST_HEADER *PackageList,
                                       EFI_HANDLE DriverHandle, EFI_HII_HANDLE *Handle) {
  // The firmware gets its own table as the first argument, not the logging one, and its status is
  // returned unchanged.
  EFI_STATUS Status =
      mFirmwareDatabase->NewPackageList(mFirmwareDatabase, PackageList, DriverHandle, Handle);
  HelperPrint("UefiProbe: NewPackageList (");
  if (PackageList != nullptr) {
    PrintPackageTypes(PackageList);
  }
  HelperPrint(") = %r\r\n", Status);
  return Status;
}

EFI_STATUS EFIAPI LoggedRemovePackageList(const EFI_HII_DATABASE_PROTOCOL *,
                                          EFI_HII_HANDLE Handle) {
  EFI_STATUS Status = mFirmwareDatabase->RemovePackageList(mFirmwareDatabase, Handle);
  HelperPrint("UefiProbe: RemovePackageList = %r\r\n", Status);
  return Status;
}

EFI_HII_DATABASE_PROTOCOL *LoggedDatabaseOver(const EFI_HII_DATABASE_PROTOCOL *Firmware) {
  mFirmwareDatabase = Firmware;
  // Copying the whole table first keeps the firmware's functions in every member not replaced
  // below.
  MemCopy(&mLoggedDatabase, mFirmwareDatabase, sizeof(mLoggedDatabase));
  mLoggedDatabase.NewPackageList = LoggedNewPackageList;
  mLoggedDatabase.RemovePackageList = LoggedRemovePackageList;
  return &mLoggedDatabase;
}

}  // namespace

EFI_STATUS LogHiiPackageRegistration() { return ReplaceHiiDatabase(LoggedDatabaseOver); }
