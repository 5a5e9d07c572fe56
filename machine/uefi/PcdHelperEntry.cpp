// Test-only boot service driver for the U-Boot scenarios (never shipped).
// First start: prints the protocol census, installs the recording PCD service,
// logs protocol installation and HII package registration, watches for
// configuration access protocols, and stays resident.
// Any later start finds its PCD service installed and only prints the census.
#include "efi/PcdProtocol.h"
#include "efi/SystemTable.h"
#include "machine/uefi/HelperConsole.h"
#include "machine/uefi/HiiRegistrationLog.h"
#include "machine/uefi/ProtocolCensus.h"
#include "machine/uefi/ProtocolInstallLog.h"
#include "machine/uefi/RecordingPcd.h"

namespace {
constexpr EFI_GUID PcdDatabaseProtocolGuid = PCD_DATABASE_PROTOCOL_GUID;
}

extern "C" EFI_STATUS EFIAPI PcdHelperEntry(EFI_HANDLE, EFI_SYSTEM_TABLE *SystemTable) {
  mHelperSystemTable = SystemTable;
  ReportProtocolCensus();
  if (HandlesWithProtocol(&PcdDatabaseProtocolGuid) != 0) {
    return EFI_SUCCESS;
  }
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = SystemTable->BootServices->InstallProtocolInterface(
      &Handle, &PcdDatabaseProtocolGuid, EFI_NATIVE_INTERFACE, &mRecordingPcd);
  if (EFI_ERROR(Status)) {
    HelperPrint("PcdHelper: InstallProtocolInterface: %r\r\n", Status);
    return Status;
  }
  HelperPrint("PcdHelper: PcdDatabaseProtocol installed\r\n");
  LogProtocolInstallation();
  Status = LogHiiPackageRegistration();
  if (EFI_ERROR(Status)) {
    HelperPrint("PcdHelper: cannot log HII package registration: %r\r\n", Status);
  }
  Status = WatchConfigAccessArrivals();
  if (EFI_ERROR(Status)) {
    HelperPrint("PcdHelper: cannot watch EFI_HII_CONFIG_ACCESS_PROTOCOL: %r\r\n", Status);
  }
  return EFI_SUCCESS;
}
