// The status-code PPIs of PI: the progress-code PPI the Foundation forwards to,
// and the handler-registration PPI of the router.
#pragma once
#include "efi/PeiServices.h"

// 229832D3-7A30-4B36-B827-F40CB7D45436
#define EFI_PEI_PROGRESS_CODE_PPI_GUID \
  { 0x229832D3, 0x7A30, 0x4B36, { 0xB8, 0x27, 0xF4, 0x0C, 0xB7, 0xD4, 0x54, 0x36 } }
// 0065D394-9951-4144-82A3-0AFC8579C251
#define EFI_PEI_RSC_HANDLER_PPI_GUID \
  { 0x0065D394, 0x9951, 0x4144, { 0x82, 0xA3, 0x0A, 0xFC, 0x85, 0x79, 0xC2, 0x51 } }

struct EFI_PEI_PROGRESS_CODE_PPI {
  // Has the signature of the ReportStatusCode service in the PEI services table, so a report can
  // be forwarded with its arguments unchanged.
  EFI_PEI_REPORT_STATUS_CODE ReportStatusCode;
};

// Takes the same six arguments in the same order as EFI_PEI_REPORT_STATUS_CODE, so one function
// fits either type.
typedef EFI_STATUS(EFIAPI *EFI_PEI_RSC_HANDLER_CALLBACK)(const EFI_PEI_SERVICES **PeiServices,
                                                        EFI_STATUS_CODE_TYPE Type,
                                                        EFI_STATUS_CODE_VALUE Value,
                                                        UINT32 Instance, const EFI_GUID *CallerId,
                                                        const EFI_STATUS_CODE_DATA *Data);
typedef EFI_STATUS(EFIAPI *EFI_PEI_RSC_HANDLER_REGISTER)(EFI_PEI_RSC_HANDLER_CALLBACK Callback);
// The function's address is all that identifies a handler, so pass the one that was registered.
typedef EFI_STATUS(EFIAPI *EFI_PEI_RSC_HANDLER_UNREGISTER)(EFI_PEI_RSC_HANDLER_CALLBACK Callback);

// Neither call accepts a context pointer; a handler must find its own state, for example through
// the PeiServices argument it receives.
struct EFI_PEI_RSC_HANDLER_PPI {
  EFI_PEI_RSC_HANDLER_REGISTER Register;
  EFI_PEI_RSC_HANDLER_UNREGISTER Unregister;
};
static_assert(sizeof(EFI_PEI_RSC_HANDLER_PPI) == 8, "Register, then Unregister");
