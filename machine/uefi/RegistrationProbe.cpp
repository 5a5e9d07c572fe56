/*
 * Looks up the graphics output protocol twice, first without a key and then with a registration
 * made just now, and prints both statuses. Without an existing instance the second question has no
 * meaning, so the function stops after the first.
 */
#include "machine/uefi/RegistrationProbe.h"

#include "efi/GraphicsOutput.h"
#include "efi/SystemTable.h"
#include "machine/uefi/HelperConsole.h"

namespace {

constexpr EFI_GUID GraphicsOutputGuid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;

// Does nothing because the event exists just to obtain a registration key.
void EFIAPI IgnoreArrival(EFI_EVENT, void *) {}

}  // namespace

void ReportRegistrationOfExisting() {
  EFI_BOOT_SERVICES *BootServices = mHelperSystemTable->BootServices;
  void *Existing = nullptr;
  EFI_STATUS Status = BootServices->LocateProtocol(&GraphicsOutputGuid, nullptr, &Existing);
  HelperPrint("UefiProbe: EFI_GRAPHICS_OUTPUT_PROTOCOL present: %r\r\n", Status);
  if (EFI_ERROR(Status)) {
    return;
  }
  EFI_EVENT Event = nullptr;
  void *Registration = nullptr;
  Status = BootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, IgnoreArrival, nullptr,
                                     &Event);
  if (!EFI_ERROR(Status)) {
    Status = BootServices->RegisterProtocolNotify(&GraphicsOutputGuid, Event, &Registration);
  }
  if (EFI_ERROR(Status)) {
    HelperPrint("UefiProbe: RegisterProtocolNotify: %r\r\n", Status);
  } else {
    void *Found = nullptr;
    Status = BootServices->LocateProtocol(&GraphicsOutputGuid, Registration, &Found);
    HelperPrint("UefiProbe: LocateProtocol with a new registration, existing "
                "EFI_GRAPHICS_OUTPUT_PROTOCOL: %r\r\n", Status);
  }
  // Event is still null if CreateEvent failed; otherwise it is closed even when the registration
  // failed.
  if (Event != nullptr) {
    BootServices->CloseEvent(Event);
  }
}
