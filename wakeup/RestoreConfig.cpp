// First stage of the S3 resume: the saved context out of the lock boxes, the
// in-place restore, and the detour through SMM's own S3 code.
#include "support/Debug.h"
#include "support/PeiAccess.h"
#include "support/Processor.h"
#include "wakeup/CpuPrimitives.h"
#include "wakeup/Facs.h"
#include "wakeup/LockBoxStore.h"
#include "wakeup/ResumeGdt.h"
#include "wakeup/S3Resume.h"
#include "wakeup/WakeupGuids.h"

#include "hw/ControlRegisters.h"

namespace {

// The dump line shows 0 unless AcpiFacsTable points at a FACS.
UINT32 FacsWakingVector(const ACPI_S3_CONTEXT *AcpiS3Context) {
  const EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE *Facs =
      (const EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE *)(UINTN)AcpiS3Context->AcpiFacsTable;
  if (Facs == NULL || Facs->Signature != EFI_ACPI_FACS_SIGNATURE) {
    return 0;
  }
  return Facs->FirmwareWakingVector;
}

// The casts keep the low 32 bits of each 64-bit field, so an address of 0x123456000 would show as
// 23456000.
void DumpResumeRecords(const ACPI_S3_CONTEXT *AcpiS3Context,
                       const BOOT_SCRIPT_EXECUTOR_VARIABLE *EfiBootScriptExecutorVariable) {
  DEBUG_PRINT(DEBUG_LEVEL_INFO, "AcpiS3Context = %x\n", AcpiS3Context);
  DEBUG_PRINT(DEBUG_LEVEL_INFO, "Waking Vector = %x\n", FacsWakingVector(AcpiS3Context));
  DEBUG_PRINT(DEBUG_LEVEL_INFO, "AcpiS3Context->AcpiFacsTable = %x\n",
              (UINT32)AcpiS3Context->AcpiFacsTable);
  DEBUG_PRINT(DEBUG_LEVEL_INFO, "AcpiS3Context->IdtrProfile = %x\n",
              (UINT32)AcpiS3Context->IdtrProfile);
  DEBUG_PRINT(DEBUG_LEVEL_INFO, "AcpiS3Context->S3NvsPageTableAddress = %x\n",
              (UINT32)AcpiS3Context->S3NvsPageTableAddress);
  DEBUG_PRINT(DEBUG_LEVEL_INFO, "AcpiS3Context->S3DebugBufferAddress = %x\n",
              (UINT32)AcpiS3Context->S3DebugBufferAddress);
  DEBUG_PRINT(DEBUG_LEVEL_INFO, "AcpiS3Context->BootScriptStackBase = %x\n",
              (UINT32)AcpiS3Context->BootScriptStackBase);
  DEBUG_PRINT(DEBUG_LEVEL_INFO, "AcpiS3Context->BootScriptStackSize = %x\n",
              (UINT32)AcpiS3Context->BootScriptStackSize);
  DEBUG_PRINT(DEBUG_LEVEL_INFO, "EfiBootScriptExecutorVariable->BootScriptExecutorEntrypoint = %x\n",
              (UINT32)EfiBootScriptExecutorVariable->BootScriptExecutorEntrypoint);
}

// Called once the return fields are filled in, so the dump shows both SMM's part and the part
// written for this resume.
void DumpSmmS3Record(const SMM_S3_RESUME_STATE *SmmS3Record) {
  DEBUG_PRINT(DEBUG_LEVEL_INFO, "SMM S3 Signature                = %x\n", (UINT32)SmmS3Record->Signature);
  DEBUG_PRINT(DEBUG_LEVEL_INFO, "SMM S3 Stack Base               = %x\n", (UINT32)SmmS3Record->SmmS3StackBase);
  DEBUG_PRINT(DEBUG_LEVEL_INFO, "SMM S3 Stack Size               = %x\n", (UINT32)SmmS3Record->SmmS3StackSize);
  DEBUG_PRINT(DEBUG_LEVEL_INFO, "SMM S3 Resume Entry Point       = %x\n", (UINT32)SmmS3Record->SmmS3ResumeEntryPoint);
  DEBUG_PRINT(DEBUG_LEVEL_INFO, "SMM S3 CR0                      = %x\n", (UINT32)SmmS3Record->SmmS3Cr0);
  DEBUG_PRINT(DEBUG_LEVEL_INFO, "SMM S3 CR3                      = %x\n", (UINT32)SmmS3Record->SmmS3Cr3);
  DEBUG_PRINT(DEBUG_LEVEL_INFO, "SMM S3 CR4                      = %x\n", (UINT32)SmmS3Record->SmmS3Cr4);
  DEBUG_PRINT(DEBUG_LEVEL_INFO, "SMM S3 Return CS                = %x\n", (UINT32)SmmS3Record->ReturnCs);
  DEBUG_PRINT(DEBUG_LEVEL_INFO, "SMM S3 Return Entry Point       = %x\n", (UINT32)SmmS3Record->ReturnEntryPoint);
  DEBUG_PRINT(DEBUG_LEVEL_INFO, "SMM S3 Return Context1          = %x\n", (UINT32)SmmS3Record->ReturnContext1);
  DEBUG_PRINT(DEBUG_LEVEL_INFO, "SMM S3 Return Context2          = %x\n", (UINT32)SmmS3Record->ReturnContext2);
  DEBUG_PRINT(DEBUG_LEVEL_INFO, "SMM S3 Return Stack Pointer     = %x\n", (UINT32)SmmS3Record->ReturnStackPointer);
  DEBUG_PRINT(DEBUG_LEVEL_INFO, "SMM S3 Smst                     = %x\n", (UINT32)SmmS3Record->Smst);
}

// A missing MM access PPI is not reported: the function just returns, having opened nothing.
void OpenSmram(void) {
  EFI_PEI_MM_ACCESS_PPI *MmAccess = nullptr;
  EFI_STATUS Status = CallLocatePpi(&gEfiPeiMmAccessPpiGuid, 0, nullptr, (void **)&MmAccess);
  if (EFI_ERROR(Status)) {
    return;
  }
  // The number of regions is not asked for; the loop relies on Open failing past the last one.
  // With two regions, indexes 0 and 1 succeed and index 2 ends it. A failure at an earlier index
  // also ends it, leaving the later regions untried.
  for (UINTN Index = 0;; Index++) {
    Status = MmAccess->Open((EFI_PEI_SERVICES **)ReadPeiServicesPointer(), MmAccess, Index);
    if (EFI_ERROR(Status)) {
      break;
    }
  }
}

// The low half is common to both kinds and High tells them apart: 0x34365F33534D4D53 splits into
// 0x34365F33 and 0x534D4D53, which is the 64-bit signature.
BOOLEAN SignatureIs(const SMM_S3_RESUME_STATE *SmmS3Record, UINT32 High) {
  return (BOOLEAN)((UINT32)SmmS3Record->Signature == SMM_S3_SIGNATURE_LOW &&
                   (UINT32)(SmmS3Record->Signature >> 32) == High);
}

// SMM's code receives the context as its first argument and runs on its own stack. It comes back
// through the return fields of the record, not by returning here, so those must be filled in
// before this call.
void EnterSmmS3Code32(const SMM_S3_RESUME_STATE *SmmS3Record, ACPI_S3_CONTEXT *AcpiS3Context) {
  // The stack grows down from base plus size: base 0x7F000000 and size 0x4000 give 0x7F004000.
  // SwitchStack requires the sum to be non-zero and 4-byte aligned.
  UINTN StackTop = (UINTN)SmmS3Record->SmmS3StackBase + (UINTN)SmmS3Record->SmmS3StackSize;
  SwitchStack((SWITCH_STACK_ENTRY_POINT)(UINTN)SmmS3Record->SmmS3ResumeEntryPoint, AcpiS3Context,
              nullptr, (void *)StackTop);
}

// The steps depend on their order: the GDT with a 64-bit code segment, paging off, SMM's page
// tables, then the switch.
void EnterSmmS3Code64(const SMM_S3_RESUME_STATE *SmmS3Record, ACPI_S3_CONTEXT *AcpiS3Context) {
  // RESUME_CODE64_SELECTOR is an index into this table, so it has to be loaded before the far
  // transfer uses the selector.
  LoadResumeGdt();
  UINTN Cr0 = CpuReadCr0();
  // Long mode can only be enabled while paging is off, and the page tables must not be swapped
  // under running 32-bit paging.
  if ((Cr0 & CR0_PG) != 0) {
    CpuWriteCr0(Cr0 & ~CR0_PG);
  }
  // CR3 is 32 bits wide at this point, so the top-level page table has to lie below 4 GiB.
  CpuWriteCr3((UINTN)SmmS3Record->SmmS3Cr3);
  X86EnablePaging64(RESUME_CODE64_SELECTOR, SmmS3Record->SmmS3ResumeEntryPoint,
                    (UINT64)(UINTN)AcpiS3Context, 0,
                    SmmS3Record->SmmS3StackBase + SmmS3Record->SmmS3StackSize);
}

}  // namespace

// Both ways onward lead to S3ResumeExecuteBootScript: SMM's code enters it through the return
// fields, or it is called directly at the end.
extern "C" EFI_STATUS EFIAPI S3RestoreConfig2(EFI_PEI_S3_RESUME2_PPI *This) {
  (void)This;
  // SMM's S3 code comes back with ESP here; everything below is given up.
  volatile UINT32 ReturnStackMarker = 0;

  DEBUG_PRINT(DEBUG_LEVEL_INFO, "Enter S3 PEIM\r\n");
  // Each lock box has its own check, so that a report names the one that failed.
  // The two addresses are taken at their low 32 bits.
  UINT64 ContextAddress = 0;
  UINTN Size = sizeof(ContextAddress);
  EFI_STATUS Status = RestoreLockBox(&gS3AnchorGuid, &ContextAddress, &Size);
  ASSERT_EFI_ERROR(Status);
  // With no buffer given, the content goes back to its original address. This must happen before
  // AcpiS3Context is dereferenced, since the first lock box supplied only the pointer.
  Status = RestoreLockBox(&gS3ContextContentGuid, nullptr, nullptr);
  ASSERT_EFI_ERROR(Status);
  ACPI_S3_CONTEXT *AcpiS3Context = (ACPI_S3_CONTEXT *)(UINTN)ContextAddress;
  ASSERT(AcpiS3Context != NULL);

  UINT64 ExecutorAddress = 0;
  // The earlier call received Size by pointer, so the capacity is set afresh instead of relying on
  // what that call left.
  Size = sizeof(ExecutorAddress);
  Status = RestoreLockBox(&gExecutorPointerGuid, &ExecutorAddress, &Size);
  ASSERT_EFI_ERROR(Status);
  Status = RestoreLockBox(&gExecutorContentGuid, nullptr, nullptr);
  ASSERT_EFI_ERROR(Status);
  BOOT_SCRIPT_EXECUTOR_VARIABLE *EfiBootScriptExecutorVariable =
      (BOOT_SCRIPT_EXECUTOR_VARIABLE *)(UINTN)ExecutorAddress;
  ASSERT(EfiBootScriptExecutorVariable != NULL);
  if (AcpiS3Context == NULL || EfiBootScriptExecutorVariable == NULL) {
    DeadLoop();  // only reached if a debugger releases the assertion
    return EFI_SUCCESS;  // only reached if a debugger releases the dead loop too
  }

  DumpResumeRecords(AcpiS3Context, EfiBootScriptExecutorVariable);

  Status = RestoreAllLockBoxInPlace();
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    DeadLoop();  // never go on with a partly restored memory image
  }

  S3_ANCHOR_HOB *AnchorHob = (S3_ANCHOR_HOB *)SeekFirstGuidHob(&gS3AnchorGuid);
  // Without the anchor HOB there is no SMM record to find, and the resume goes straight to the
  // boot script.
  if (AnchorHob != NULL) {
    // The record lies at the start of the SMRAM region and is written below, so the region has to
    // be opened first.
    OpenSmram();
    SMM_S3_RESUME_STATE *SmmS3Record =
        (SMM_S3_RESUME_STATE *)(UINTN)AnchorHob->SmramDescriptor.CpuStart;
    // These fields form the far return from SMM: selector, entry point, two arguments and stack.
    // The arguments match those of the direct call at the end, so the next stage sees the same
    // input either way.
    SmmS3Record->ReturnCs = CpuReadCs();
    SmmS3Record->ReturnEntryPoint = (UINT64)(UINTN)S3ResumeExecuteBootScript;
    SmmS3Record->ReturnContext1 = (UINT64)(UINTN)AcpiS3Context;
    SmmS3Record->ReturnContext2 = (UINT64)(UINTN)EfiBootScriptExecutorVariable;
    SmmS3Record->ReturnStackPointer = (UINT64)(UINTN)&ReturnStackMarker;
    DumpSmmS3Record(SmmS3Record);

    // A signature of neither kind skips the detour, and the direct call below takes over.
    if (SignatureIs(SmmS3Record, SMM_S3_SIGNATURE_32_HIGH)) {
      EnterSmmS3Code32(SmmS3Record, AcpiS3Context);
    } else if (SignatureIs(SmmS3Record, SMM_S3_SIGNATURE_64_HIGH)) {
      EnterSmmS3Code64(SmmS3Record, AcpiS3Context);
    }
  }

  S3ResumeExecuteBootScript(AcpiS3Context, EfiBootScriptExecutorVariable);
  return EFI_SUCCESS;
}
