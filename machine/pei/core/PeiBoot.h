// The PEI phase every scenario starts with: the Foundation, the test bed's own
// progress-code PPI, then the firmware volume's PEIMs as the dispatcher starts
// them, each known image checked after its entry.
#pragma once
#include "efi/StatusCodePpi.h"
#include "machine/pei/core/Multiboot.h"

// Runs the PEI phase; BeforeWakeup (optional) runs right before Wakeup starts.
// FALSE when there is no sound volume (the checks say what else failed).
BOOLEAN BootPei(const MultibootInfo *Info, EFI_BOOT_MODE BootMode, void (*BeforeWakeup)(void));
// A status code reported as a PEIM reports one: through the services table.
EFI_STATUS ReportThroughFoundation(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                   UINT32 Instance, const EFI_GUID *CallerId,
                                   const EFI_STATUS_CODE_DATA *Data);
