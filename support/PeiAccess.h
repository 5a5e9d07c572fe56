// PEI service access: the services table found through the IDT on every use,
// PPIs, the HOB list and status-code reports.
#pragma once
#include "efi/PeiServices.h"

// Build-time status-code switches, all on in this firmware.
constexpr BOOLEAN ProgressCodesOn() { return TRUE; }
constexpr BOOLEAN ErrorCodesOn() { return TRUE; }
constexpr BOOLEAN DebugCodesOn() { return TRUE; }

// The reporting module's identity, defined once by each PEI module.
extern "C" const EFI_GUID CallerGuid;

extern "C" {
const EFI_PEI_SERVICES **ReadPeiServicesPointer(void);
void *FetchHobList(void);
void *SeekHobOfType(UINT16 Type, const void *HobStart);
void *SeekGuidHob(const EFI_GUID *Guid, const void *HobStart);
void *SeekFirstGuidHob(const EFI_GUID *Guid);
void *AddGuidHob(const EFI_GUID *Guid, UINTN DataSize);
EFI_STATUS CallInstallPpi(const EFI_PEI_PPI_DESCRIPTOR *PpiList);
EFI_STATUS CallLocatePpi(const EFI_GUID *Guid, UINTN Instance,
                         EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor, void **Ppi);
EFI_STATUS CallReInstallPpi(const EFI_PEI_PPI_DESCRIPTOR *OldPpi,
                            const EFI_PEI_PPI_DESCRIPTOR *NewPpi);
EFI_STATUS PostStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value);
}

// Walk helpers: the next HOB and the data area of a GUID HOB.
#define HOB_NEXT(Hob) ((void *)((UINT8 *)(Hob) + ((EFI_HOB_GENERIC_HEADER *)(Hob))->HobLength))
#define GUID_HOB_DATA(Hob) ((void *)((UINT8 *)(Hob) + sizeof(EFI_HOB_GUID_TYPE)))
