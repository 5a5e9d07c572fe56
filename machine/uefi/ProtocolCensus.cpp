/*
 * Counts the handles that carry a protocol and prints a line when a configuration access protocol
 * arrives. The functions work through mHelperSystemTable, which must be set first. The arrival
 * watch leaves its LocateProtocol pointer and registration key in file-level variables, where the
 * event callback picks them up.
 */
#include "machine/uefi/ProtocolCensus.h"

#include "efi/HiiConfigAccess.h"
#include "efi/PcdProtocol.h"
#include "efi/SystemTable.h"
#include "machine/uefi/HelperConsole.h"

namespace {

constexpr EFI_GUID PcdDatabaseProtocolGuid = PCD_DATABASE_PROTOCOL_GUID;
constexpr EFI_GUID ConfigAccessProtocolGuid = EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID;

EFI_LOCATE_PROTOCOL mFirmwareLocate;
EFI_EVENT mConfigAccessEvent;
void *mConfigAccessRegistration;

void EFIAPI OnConfigAccessArrival(EFI_EVENT, void *) {
  void *Interface = nullptr;
  // With a registration key, LocateProtocol yields one new arrival per call, so the loop drains
  // those that share a single signal and ends on the first other status.
  while (mFirmwareLocate(&ConfigAccessProtocolGuid, mConfigAccessRegistration, &Interface) ==
         EFI_SUCCESS) {
    HelperPrint("UefiProbe: EFI_HII_CONFIG_ACCESS_PROTOCOL arrived\r\n");
  }
}

}  // namespace

UINTN HandlesWithProtocol(const EFI_GUID *Protocol) {
  EFI_BOOT_SERVICES *BootServices = mHelperSystemTable->BootServices;
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  EFI_STATUS Status =
      BootServices->LocateHandleBuffer(ByProtocol, Protocol, nullptr, &Count, &Handles);
  if (Status == EFI_NOT_FOUND) {
    return 0;
  }
  if (EFI_ERROR(Status)) {
    HelperPrint("UefiProbe: LocateHandleBuffer: %r\r\n", Status);
    return 0;
  }
  // LocateHandleBuffer allocates the array for its caller, and only the count is needed here.
  BootServices->FreePool(Handles);
  return Count;
}

void ReportProtocolCensus() {
  HelperPrint("UefiProbe: %u PcdDatabaseProtocol, %u EFI_HII_CONFIG_ACCESS_PROTOCOL\r\n",
              HandlesWithProtocol(&PcdDatabaseProtocolGuid),
              HandlesWithProtocol(&ConfigAccessProtocolGuid));
}

EFI_STATUS WatchConfigAccessArrivals() {
  EFI_BOOT_SERVICES *BootServices = mHelperSystemTable->BootServices;
  // Saved before the event is registered, because the callback calls through this pointer.
  mFirmwareLocate = BootServices->LocateProtocol;
  EFI_STATUS Status = BootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK,
                                                OnConfigAccessArrival, nullptr,
                                                &mConfigAccessEvent);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return BootServices->RegisterProtocolNotify(&ConfigAccessProtocolGuid, mConfigAccessEvent,
                                              &mConfigAccessRegistration);
}
