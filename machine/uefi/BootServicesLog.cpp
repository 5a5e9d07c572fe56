/*
 * Swaps three boot service table entries for wrappers that call the saved firmware function and
 * print the protocols and the status it returned. The firmware's pointers live in file-level
 * variables that LogBootServices fills before it installs the wrappers. The install and uninstall
 * services take a null-terminated argument list, which cannot be passed on as it came, so it is
 * first copied into a fixed array and then spelled out again as arguments.
 */
#include "machine/uefi/BootServicesLog.h"

#include "efi/SystemTable.h"
#include "machine/uefi/HelperConsole.h"
#include "machine/uefi/ProtocolNames.h"
#include "support/BaseMemory.h"

namespace {

// Pairs forwarded per call; the driver passes two.
constexpr UINTN MaxPairs = 6;

struct ProtocolPairs {
  // The slot after the last pair stays null, so even six full pairs, in slots 0 to 11, leave slot
  // 12 to end the list.
  void *Argument[2 * MaxPairs + 1];  // GUID, interface, ..., null terminator
  UINTN Count;
  BOOLEAN TooMany;
};

EFI_LOCATE_PROTOCOL mFirmwareLocate;
EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES mFirmwareInstall;
EFI_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES mFirmwareUninstall;

EFI_STATUS EFIAPI LoggedLocate(const EFI_GUID *Protocol, void *Registration, void **Interface) {
  EFI_STATUS Status = mFirmwareLocate(Protocol, Registration, Interface);
  HelperPrint("UefiProbe: LocateProtocol (");
  PrintProtocolName("", Protocol);
  HelperPrint("%a) = %r\r\n", Registration == nullptr ? "" : ", with a registration", Status);
  return Status;
}

// Zeroing first makes each unused slot a terminator. Two pairs fill slots 0 to 3 and slot 4 ends
// the list.
void ReadPairs(VA_LIST Arguments, ProtocolPairs *Pairs) {
  MemZero(Pairs, sizeof(*Pairs));
  for (;;) {
    void *Guid = VA_ARG(Arguments, void *);
    if (Guid == NULL) {
      return;
    }
    // Reached with a seventh GUID in hand. The first six pairs stay recorded, so the log can still
    // name them.
    if (Pairs->Count == MaxPairs) {
      Pairs->TooMany = TRUE;
      return;
    }
    Pairs->Argument[2 * Pairs->Count] = Guid;
    Pairs->Argument[2 * Pairs->Count + 1] = VA_ARG(Arguments, void *);
    Pairs->Count++;
  }
}

void PrintCall(const CHAR8 *Service, const ProtocolPairs *Pairs, EFI_STATUS Status) {
  HelperPrint("UefiProbe: %a (", Service);
  for (UINTN Index = 0; Index < Pairs->Count; Index++) {
    PrintProtocolName(Index == 0 ? "" : ", ", (const EFI_GUID *)Pairs->Argument[2 * Index]);
  }
  HelperPrint(") = %r\r\n", Status);
}

// The slots are passed as separate arguments because the firmware service is variadic. It stops at
// the first null GUID, so the extra nulls after it do no harm.
template <typename Service, typename HandleArgument>
EFI_STATUS Forward(Service Firmware, HandleArgument Handle, const ProtocolPairs *Pairs) {
  void *const *A = Pairs->Argument;
  return Firmware(Handle, A[0], A[1], A[2], A[3], A[4], A[5], A[6], A[7], A[8], A[9], A[10],
                  A[11], A[12]);
}
static_assert(2 * MaxPairs + 1 == 13, "Forward passes every argument slot");

EFI_STATUS EFIAPI LoggedInstall(EFI_HANDLE *Handle, ...) {
  ProtocolPairs Pairs;
  VA_LIST Arguments;
  VA_START(Arguments, Handle);
  ReadPairs(Arguments, &Pairs);
  VA_END(Arguments);
  // A list that is too long is refused whole, without calling the firmware, since forwarding part
  // of it would install fewer protocols than the caller asked for.
  EFI_STATUS Status =
      Pairs.TooMany ? EFI_INVALID_PARAMETER : Forward(mFirmwareInstall, Handle, &Pairs);
  PrintCall("InstallMultipleProtocolInterfaces", &Pairs, Status);
  return Status;
}

EFI_STATUS EFIAPI LoggedUninstall(EFI_HANDLE Handle, ...) {
  ProtocolPairs Pairs;
  VA_LIST Arguments;
  VA_START(Arguments, Handle);
  ReadPairs(Arguments, &Pairs);
  VA_END(Arguments);
  EFI_STATUS Status =
      Pairs.TooMany ? EFI_INVALID_PARAMETER : Forward(mFirmwareUninstall, Handle, &Pairs);
  PrintCall("UninstallMultipleProtocolInterfaces", &Pairs, Status);
  return Status;
}

}  // namespace

void LogBootServices() {
  EFI_BOOT_SERVICES *BootServices = mHelperSystemTable->BootServices;
  // The originals must be saved before the entries change. Call this once: a second call would
  // save the wrappers as the firmware's functions, and they would then call themselves.
  mFirmwareLocate = BootServices->LocateProtocol;
  mFirmwareInstall = BootServices->InstallMultipleProtocolInterfaces;
  mFirmwareUninstall = BootServices->UninstallMultipleProtocolInterfaces;
  BootServices->LocateProtocol = LoggedLocate;
  BootServices->InstallMultipleProtocolInterfaces = LoggedInstall;
  BootServices->UninstallMultipleProtocolInterfaces = LoggedUninstall;
  // The checksum is defined over the table with this field zero, so it is cleared before the
  // computation.
  BootServices->Hdr.CRC32 = 0;
  UINT32 Crc = 0;
  BootServices->CalculateCrc32(BootServices, BootServices->Hdr.HeaderSize, &Crc);
  BootServices->Hdr.CRC32 = Crc;
}
