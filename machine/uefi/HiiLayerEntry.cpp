// Test-only boot service driver for the U-Boot scenarios (never shipped): the
// HII layer. First start: stands in front of U-Boot's HII database for forms
// packages, installs the configuration routing protocol U-Boot lacks, and
// stays resident, marked by a protocol of its own. Any later start finds the
// mark and prints the forms it holds, read back through its routing.
#include "efi/HiiString.h"
#include "efi/SystemTable.h"
#include "machine/uefi/ConfigRouting.h"
#include "machine/uefi/FormReadBack.h"
#include "machine/uefi/FormsDatabase.h"
#include "machine/uefi/HelperConsole.h"

namespace {

// FAEDC436-8F3C-4528-A7F7-CE16479DFE0B: the HII layer is resident.
constexpr EFI_GUID LayerResidentGuid = {
    0xFAEDC436, 0x8F3C, 0x4528, {0xA7, 0xF7, 0xCE, 0x16, 0x47, 0x9D, 0xFE, 0x0B}};
constexpr EFI_GUID RoutingProtocolGuid = EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID;
constexpr EFI_GUID StringProtocolGuid = EFI_HII_STRING_PROTOCOL_GUID;

const EFI_HII_STRING_PROTOCOL *mStrings;

void EFIAPI PrintForms() { PrintHeldForms(mStrings); }

// The mark's interface: a later start is a fresh copy of the image, so it
// prints through the resident copy, which holds the forms. U-Boot's string
// protocol is located at the first start, before anyone logs lookups.
struct Resident {
  void(EFIAPI *PrintForms)();
} mResident = {PrintForms};

// The resident copy's mark, found without LocateProtocol (which a probe may log).
Resident *EarlierStart() {
  EFI_BOOT_SERVICES *BootServices = mHelperSystemTable->BootServices;
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(BootServices->LocateHandleBuffer(ByProtocol, &LayerResidentGuid, nullptr, &Count,
                                                 &Handles))) {
    return nullptr;
  }
  void *Mark = nullptr;
  EFI_STATUS Status = BootServices->HandleProtocol(Handles[0], &LayerResidentGuid, &Mark);
  BootServices->FreePool(Handles);
  return EFI_ERROR(Status) ? nullptr : (Resident *)Mark;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI HiiLayerEntry(EFI_HANDLE, EFI_SYSTEM_TABLE *SystemTable) {
  mHelperSystemTable = SystemTable;
  EFI_BOOT_SERVICES *BootServices = SystemTable->BootServices;
  if (Resident *Earlier = EarlierStart()) {
    Earlier->PrintForms();
    return EFI_SUCCESS;
  }
  void *Routing = nullptr;
  if (!EFI_ERROR(BootServices->LocateProtocol(&RoutingProtocolGuid, nullptr, &Routing))) {
    HelperPrint("HiiLayer: the firmware has its own EFI_HII_CONFIG_ROUTING_PROTOCOL; not needed\r\n");
    return EFI_ALREADY_STARTED;
  }
  // The database goes in last: an image whose start fails is unloaded, and
  // nothing may point into it then.
  EFI_STATUS Status =
      BootServices->LocateProtocol(&StringProtocolGuid, nullptr, (void **)&mStrings);
  EFI_HANDLE Handle = nullptr;
  if (!EFI_ERROR(Status)) {
    Status = BootServices->InstallMultipleProtocolInterfaces(
        &Handle, &RoutingProtocolGuid, &mConfigRouting, &LayerResidentGuid, &mResident, nullptr);
  }
  if (!EFI_ERROR(Status)) {
    Status = InstallFormsDatabase();
    if (EFI_ERROR(Status)) {
      BootServices->UninstallMultipleProtocolInterfaces(
          Handle, &RoutingProtocolGuid, &mConfigRouting, &LayerResidentGuid, &mResident, nullptr);
    }
  }
  HelperPrint("HiiLayer: forms packages held here, U-Boot's HII database for the rest, "
              "EFI_HII_CONFIG_ROUTING_PROTOCOL installed: %r\r\n", Status);
  return Status;
}
