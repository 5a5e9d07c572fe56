// Status-code reports through the PEI Foundation, tagged with the module's CallerGuid.
#include "support/PeiAccess.h"

extern "C" EFI_STATUS PostStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value) {
  UINT32 Kind = Type & EFI_STATUS_CODE_TYPE_MASK;
  if (!((Kind == EFI_PROGRESS_CODE && ProgressCodesOn()) ||
        (Kind == EFI_ERROR_CODE && ErrorCodesOn()) || (Kind == EFI_DEBUG_CODE && DebugCodesOn()))) {
    return EFI_UNSUPPORTED;
  }
  const EFI_PEI_SERVICES **PeiServices = ReadPeiServicesPointer();
  if (PeiServices == NULL) {
    return EFI_NOT_READY;  // only reached if a debugger releases the assertion
  }
  EFI_STATUS Status = (*PeiServices)->ReportStatusCode(PeiServices, Type, Value, 0, &CallerGuid, nullptr);
  if (Status == EFI_NOT_AVAILABLE_YET) {
    return EFI_SUCCESS;
  }
  return Status;
}
