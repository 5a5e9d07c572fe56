// Test-only boot service driver for the U-Boot scenarios (never shipped).
// First start: prints the protocol census, stands in for the configuration
// routing protocol this U-Boot lacks, reports how LocateProtocol treats an
// instance older than a registration, watches for configuration access
// protocols, logs HII package registration and the protocol boot services,
// and stays resident, marked by a protocol of its own.
// Any later start finds the mark and only prints the census.
#include "efi/HiiConfigRouting.h"
#include "efi/SystemTable.h"
#include "machine/uefi/BootServicesLog.h"
#include "machine/uefi/HelperConsole.h"
#include "machine/uefi/HiiRegistrationLog.h"
#include "machine/uefi/ProtocolCensus.h"
#include "machine/uefi/RegistrationProbe.h"
#include "machine/uefi/RoutingStub.h"

namespace {

// C60156D4-1937-426E-9320-EB98F9DF6C5D: the probe is resident.
constexpr EFI_GUID ProbeResidentGuid = {
    0xC60156D4, 0x1937, 0x426E, {0x93, 0x20, 0xEB, 0x98, 0xF9, 0xDF, 0x6C, 0x5D}};
constexpr EFI_GUID RoutingProtocolGuid = EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID;

UINT8 mResidentMark;

EFI_STATUS Install(EFI_HANDLE *Handle, const EFI_GUID *Protocol, void *Interface) {
  return mHelperSystemTable->BootServices->InstallProtocolInterface(
      Handle, Protocol, EFI_NATIVE_INTERFACE, Interface);
}

void Report(const CHAR8 *What, EFI_STATUS Status) {
  if (EFI_ERROR(Status)) {
    HelperPrint("UefiProbe: %a: %r\r\n", What, Status);
  }
}

}  // namespace

extern "C" EFI_STATUS EFIAPI UefiProbeEntry(EFI_HANDLE, EFI_SYSTEM_TABLE *SystemTable) {
  mHelperSystemTable = SystemTable;
  ReportProtocolCensus();
  if (HandlesWithProtocol(&ProbeResidentGuid) != 0) {
    return EFI_SUCCESS;
  }
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = Install(&Handle, &ProbeResidentGuid, &mResidentMark);
  if (EFI_ERROR(Status)) {
    Report("cannot stay resident", Status);
    return Status;
  }
  if (HandlesWithProtocol(&RoutingProtocolGuid) == 0) {
    HelperPrint("UefiProbe: the firmware has no EFI_HII_CONFIG_ROUTING_PROTOCOL; installing a stub\r\n");
    Report("routing stub", Install(&Handle, &RoutingProtocolGuid, &mRoutingStub));
  }
  ReportRegistrationOfExisting();
  Report("watching EFI_HII_CONFIG_ACCESS_PROTOCOL", WatchConfigAccessArrivals());
  Report("logging HII package registration", LogHiiPackageRegistration());
  LogBootServices();
  HelperPrint("UefiProbe: resident\r\n");
  return EFI_SUCCESS;
}
