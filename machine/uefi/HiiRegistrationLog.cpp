#include "machine/uefi/HiiRegistrationLog.h"

#include "efi/HiiDatabase.h"
#include "efi/SystemTable.h"
#include "machine/uefi/HelperConsole.h"
#include "support/BaseMemory.h"

namespace {

constexpr EFI_GUID HiiDatabaseProtocolGuid = EFI_HII_DATABASE_PROTOCOL_GUID;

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

const EFI_HII_DATABASE_PROTOCOL *mFirmwareDatabase;
EFI_HII_DATABASE_PROTOCOL mLoggedDatabase;

void PrintPackageType(UINT8 Type, BOOLEAN First) {
  const CHAR8 *Separator = First ? "" : ", ";
  for (const PackageTypeName &Entry : PackageTypeNames) {
    if (Entry.Type == Type) {
      HelperPrint("%a%a", Separator, Entry.Name);
      return;
    }
  }
  HelperPrint("%atype 0x%02x", Separator, (UINTN)Type);
}

// The packages of a list, up to (not including) the end package.
void PrintPackageTypes(const EFI_HII_PACKAGE_LIST_HEADER *PackageList) {
  const UINT8 *Bytes = (const UINT8 *)PackageList;
  UINT32 ListLength = LoadUnaligned32(Bytes + __builtin_offsetof(EFI_HII_PACKAGE_LIST_HEADER,
                                                                 PackageLength));
  UINT32 Offset = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  for (BOOLEAN First = TRUE; Offset + sizeof(EFI_HII_PACKAGE_HEADER) <= ListLength; First = FALSE) {
    const EFI_HII_PACKAGE_HEADER *Package = (const EFI_HII_PACKAGE_HEADER *)(Bytes + Offset);
    UINT32 Length = HiiPackageLength(Package);
    if (Package->Type == EFI_HII_PACKAGE_END || Length < sizeof(EFI_HII_PACKAGE_HEADER)) {
      return;
    }
    PrintPackageType(Package->Type, First);
    Offset += Length;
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
