// Test-only application for the U-Boot scenarios (never shipped): U-Boot's
// graphics output protocol, announced once more. U-Boot installs it before
// any image runs, and its LocateProtocol with a registration key returns only
// instances installed after the key was registered, so a driver that
// registers later meets the protocol only when it arrives again:
// ReinstallProtocolInterface with the same interface, which UEFI reports to
// every registration as an arrival. Prints the modes U-Boot reports first.
// The reinstall runs at TPL_NOTIFY, as a UEFI core holds its protocol lock
// while it installs: a TPL_CALLBACK notification then runs once the TPL is
// restored, after the install. U-Boot 2023.01 otherwise runs it from inside
// its loop over the registrations, and a notification that closes its own
// event there (as DisplayPrefs' does once the form is filled) leaves that
// loop on freed memory: the machine hangs.
#include "efi/GraphicsOutput.h"
#include "efi/SystemTable.h"
#include "machine/uefi/HelperConsole.h"

namespace {

constexpr EFI_GUID GraphicsOutputGuid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;

void PrintModes(EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop) {
  if (Gop->Mode == nullptr) {
    HelperPrint("GopArrival: no mode information\r\n");
    return;
  }
  HelperPrint("GopArrival: U-Boot's EFI_GRAPHICS_OUTPUT_PROTOCOL: MaxMode %u, current mode %u, "
              "frame buffer 0x%lx\r\n", (UINTN)Gop->Mode->MaxMode, (UINTN)Gop->Mode->Mode,
              Gop->Mode->FrameBufferBase);
  for (UINT32 ModeNumber = 0; ModeNumber < Gop->Mode->MaxMode; ModeNumber++) {
    UINTN SizeOfInfo = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = nullptr;
    EFI_STATUS Status = Gop->QueryMode(Gop, ModeNumber, &SizeOfInfo, &Info);
    if (EFI_ERROR(Status) || Info == nullptr) {
      HelperPrint("GopArrival: QueryMode (%u) = %r\r\n", (UINTN)ModeNumber, Status);
      continue;
    }
    HelperPrint("GopArrival: mode %u: %ux%u, pixel format %u, %u pixels per scan line\r\n",
                (UINTN)ModeNumber, (UINTN)Info->HorizontalResolution,
                (UINTN)Info->VerticalResolution, (UINTN)Info->PixelFormat,
                (UINTN)Info->PixelsPerScanLine);
    // The caller frees what QueryMode returns; a refusal here would show a
    // firmware that hands out its own copy.
    Status = mHelperSystemTable->BootServices->FreePool(Info);
    if (EFI_ERROR(Status)) {
      HelperPrint("GopArrival: FreePool of the mode information = %r\r\n", Status);
    }
  }
}

}  // namespace

extern "C" EFI_STATUS EFIAPI GopArrivalEntry(EFI_HANDLE, EFI_SYSTEM_TABLE *SystemTable) {
  mHelperSystemTable = SystemTable;
  EFI_BOOT_SERVICES *BootServices = SystemTable->BootServices;
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  EFI_STATUS Status =
      BootServices->LocateHandleBuffer(ByProtocol, &GraphicsOutputGuid, nullptr, &Count, &Handles);
  if (EFI_ERROR(Status)) {
    HelperPrint("GopArrival: no EFI_GRAPHICS_OUTPUT_PROTOCOL (%r): nothing to announce\r\n", Status);
    return EFI_SUCCESS;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    void *Interface = nullptr;
    Status = BootServices->HandleProtocol(Handles[Index], &GraphicsOutputGuid, &Interface);
    if (EFI_ERROR(Status)) {
      continue;
    }
    PrintModes((EFI_GRAPHICS_OUTPUT_PROTOCOL *)Interface);
    HelperPrint("GopArrival: ReinstallProtocolInterface (EFI_GRAPHICS_OUTPUT_PROTOCOL) ...\r\n");
    EFI_TPL Old = BootServices->RaiseTPL(TPL_NOTIFY);
    Status = BootServices->ReinstallProtocolInterface(Handles[Index], &GraphicsOutputGuid,
                                                      Interface, Interface);
    BootServices->RestoreTPL(Old);
    HelperPrint("GopArrival: ReinstallProtocolInterface (EFI_GRAPHICS_OUTPUT_PROTOCOL) = %r\r\n",
                Status);
  }
  BootServices->FreePool(Handles);
  return EFI_SUCCESS;
}
