#include "machine/uefi/HiiRegistrationLog.h"

#include "efi/HiiDatabase.h"
#include "efi/SystemTable.h"
#include "machine/uefi/HelperConsole.h"
#include "machine/uefi/HiiPackageWalk.h"
#include "support/BaseMemory.h"

namespace {

constexpr EFI_GUID HiiDatabaseProtocolGuid = EFI_HII_DATABASE_PROTOCOL_GUID;

const EFI_HII_DATABASE_PROTOCOL *mFirmwareDatabase;
EFI_HII_DATABASE_PROTOCOL mLoggedDatabase;

// The packages of a list, up to (not including) the end package.
void PrintPackageTypes(const EFI_HII_PACKAGE_LIST_HEADER *PackageList) {
  UINT32 Offset = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  const CHAR8 *Separator = "";
  for (const EFI_HII_PACKAGE_HEADER *Package; (Package = NextPackage(PackageList, &Offset));) {
    PrintPackageType(Separator, Package->Type);
    Separator = ", ";
  }
}

EFI_STATUS EFIAPI LoggedNewPackageList(const EFI_HII_DATABASE_PROTOCOL *,
                                       const EFI_HII_PACKAGE_LIST_HEADER *PackageList,
                                       EFI_HANDLE DriverHandle, EFI_HII_HANDLE *Handle) {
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

}  // namespace

EFI_STATUS LogHiiPackageRegistration() {
  EFI_BOOT_SERVICES *BootServices = mHelperSystemTable->BootServices;
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  EFI_STATUS Status = BootServices->LocateHandleBuffer(ByProtocol, &HiiDatabaseProtocolGuid,
                                                       nullptr, &Count, &Handles);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_HANDLE Handle = Handles[0];
  BootServices->FreePool(Handles);
  void *Firmware = nullptr;
  Status = BootServices->HandleProtocol(Handle, &HiiDatabaseProtocolGuid, &Firmware);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  mFirmwareDatabase = (const EFI_HII_DATABASE_PROTOCOL *)Firmware;
  MemCopy(&mLoggedDatabase, mFirmwareDatabase, sizeof(mLoggedDatabase));
  mLoggedDatabase.NewPackageList = LoggedNewPackageList;
  mLoggedDatabase.RemovePackageList = LoggedRemovePackageList;
  return BootServices->ReinstallProtocolInterface(Handle, &HiiDatabaseProtocolGuid, Firmware,
                                                  &mLoggedDatabase);
}
