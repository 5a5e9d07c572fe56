/*
 * Finds the handle that carries the HII database, lets Over build a replacement around the
 * interface found there, and reinstalls the protocol with it.
 */
#include "machine/uefi/HiiDatabaseSwap.h"

#include "efi/SystemTable.h"
#include "machine/uefi/HelperConsole.h"

EFI_STATUS ReplaceHiiDatabase(EFI_HII_DATABASE_PROTOCOL *(*Over)(const EFI_HII_DATABASE_PROTOCOL *Firmware)) {
  static constexpr EFI_GUID HiiDatabaseProtocolGuid = EFI_HII_DATABASE_PROTOCOL_GUID;
  EFI_BOOT_SERVICES *BootServices = mHelperSystemTable->BootServices;
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  EFI_STATUS Status = BootServices->LocateHandleBuffer(ByProtocol, &HiiDatabaseProtocolGuid,
                                                       nullptr, &Count, &Handles);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Copied out first, since Handles is freed on the next line.
  EFI_HANDLE Handle = Handles[0];
  BootServices->FreePool(Handles);
  void *Firmware = nullptr;
  Status = BootServices->HandleProtocol(Handle, &HiiDatabaseProtocolGuid, &Firmware);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Over runs while the arguments are evaluated, so its table is complete before the protocol
  // changes.
  return BootServices->ReinstallProtocolInterface(
      Handle, &HiiDatabaseProtocolGuid, Firmware,
      Over((const EFI_HII_DATABASE_PROTOCOL *)Firmware));
}
