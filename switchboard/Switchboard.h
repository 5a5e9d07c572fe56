// The status-code router: the handler-registration PPI's two members, the
// progress-code PPI's ReportStatusCode, and the module entry.
#pragma once
#include "efi/StatusCodePpi.h"

// The handler PPI's members, reached only through the PPI; in a namespace so
// that their short names are no global symbols of a program linking the module.
namespace switchboard {
EFI_STATUS EFIAPI Register(EFI_PEI_RSC_HANDLER_CALLBACK Callback);
EFI_STATUS EFIAPI Unregister(EFI_PEI_RSC_HANDLER_CALLBACK Callback);
}  // namespace switchboard

extern "C" {
EFI_STATUS EFIAPI DispatchStatusCode(const EFI_PEI_SERVICES **PeiServices,
                                     EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                     UINT32 Instance, const EFI_GUID *CallerId,
                                     const EFI_STATUS_CODE_DATA *Data);
EFI_STATUS EFIAPI SwitchboardEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                   const EFI_PEI_SERVICES **PeiServices);
}
