// The status-code journal's writer and the module entry that registers it.
#pragma once
#include "efi/StatusCodePpi.h"

extern "C" {
EFI_STATUS EFIAPI RecordStatusCode(const EFI_PEI_SERVICES **PeiServices,
                                   EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                   UINT32 Instance, const EFI_GUID *CallerId,
                                   const EFI_STATUS_CODE_DATA *Data);
EFI_STATUS EFIAPI LogbookEntry(EFI_PEI_FILE_HANDLE FileHandle,
                               const EFI_PEI_SERVICES **PeiServices);
}
