// The status-code router: the handler-registration PPI's two members, the
// progress-code PPI's ReportStatusCode, and the module entry.
#pragma once
#include "efi/StatusCodePpi.h"

extern "C" {
EFI_STATUS EFIAPI Register(EFI_PEI_RSC_HANDLER_CALLBACK Callback);
EFI_STATUS EFIAPI Unregister(EFI_PEI_RSC_HANDLER_CALLBACK Callback);
EFI_STATUS EFIAPI DispatchStatusCode(const EFI_PEI_SERVICES **PeiServices,
                                     EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                     UINT32 Instance, const EFI_GUID *CallerId,
                                     const EFI_STATUS_CODE_DATA *Data);
EFI_STATUS EFIAPI SwitchboardEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                   const EFI_PEI_SERVICES **PeiServices);
}
