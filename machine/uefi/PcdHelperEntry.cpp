// Test-only boot service driver for the U-Boot scenarios (never shipped):
// installs the recording PCD service this U-Boot lacks and stays resident.
#include "efi/PcdProtocol.h"
#include "efi/SystemTable.h"
#include "machine/uefi/HelperConsole.h"
#include "machine/uefi/RecordingPcd.h"

namespace {
constexpr EFI_GUID PcdDatabaseProtocolGuid = PCD_DATABASE_PROTOCOL_GUID;
}

extern "C" EFI_STATUS EFIAPI PcdHelperEntry(EFI_HANDLE, EFI_SYSTEM_TABLE *SystemTable) {
  mHelperSystemTable = SystemTable;
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = SystemTable->BootServices->InstallProtocolInterface(
      &Handle, &PcdDatabaseProtocolGuid, EFI_NATIVE_INTERFACE, &mRecordingPcd);
  HelperPrint("PcdHelper: InstallProtocolInterface (PcdDatabaseProtocol) = %r\r\n", Status);
  return Status;
}
