// Middle stage of the S3 resume: SMM made safe, the record through which the
// boot script executor comes back, and the switch onto the executor's stack.
#include "hw/LocalApic.h"
#include "support/BaseMemory.h"
#include "support/Debug.h"
#include "support/PeiAccess.h"
#include "wakeup/CpuPrimitives.h"
#include "wakeup/LocalApic.h"
#include "wakeup/ResumeGdt.h"
#include "wakeup/S3Resume.h"
#include "wakeup/SmmSignal.h"
#include "wakeup/WakeupGuids.h"

// SMI, level assert, vector 0: to one processor by ID, and to all but this one.
#define ICR_SMI_DESTINATION (ICR_DELIVERY_MODE(ICR_DELIVERY_MODE_SMI) | ICR_LEVEL_ASSERT)
#define ICR_SMI_ALL_EXCLUDING_SELF \
  (ICR_SMI_DESTINATION | ICR_DESTINATION_SHORTHAND(ICR_SHORTHAND_ALL_EXCLUDING_SELF))
// SMI delivery mode gives 0x200 and level assert 0x4000, together 0x4200; the all-but-self
// shorthand adds 0xC0000.
static_assert(ICR_SMI_DESTINATION == 0x4200u && ICR_SMI_ALL_EXCLUDING_SELF == 0xC4200u, "ICR low words");

extern "C" {
// The interface is null because the GUID alone is the message. The descriptor has static storage
// since the PPI database keeps pointing to it after installation.
constinit const EFI_PEI_PPI_DESCRIPTOR mS3SmmInitDoneSignal = {PPI_LIST_ONE, &gS3SmmInitDoneGuid,
                                                               nullptr};
}

namespace {

// Shape shared by the Close and Lock members, so one loop can drive either.
typedef EFI_STATUS(EFIAPI *MM_ACCESS_SERVICE)(EFI_PEI_SERVICES **PeiServices,
                                              EFI_PEI_MM_ACCESS_PPI *This, UINTN DescriptorIndex);

// Calls Service for DescriptorIndex 0, 1, 2, ... up to the first error.
void ForEachSmramRegion(EFI_PEI_MM_ACCESS_PPI *MmAccess, MM_ACCESS_SERVICE Service) {
  // No region count is asked for: the error for an index past the last region is the normal end. A
  // real failure ends the pass the same way and is not reported.
  for (UINTN Index = 0;; Index++) {
    EFI_STATUS Status = Service((EFI_PEI_SERVICES **)ReadPeiServicesPointer(), MmAccess, Index);
    if (EFI_ERROR(Status)) {
      break;
    }
  }
}

// Sends an SMI to every processor, closes and locks SMRAM, then announces that SMM set-up is done.
// Without the access PPI, closing and locking are skipped but the announcement is still made.
void CloseAndLockSmram(void) {
  // The shorthand leaves out the sender, so this processor needs the second IPI, addressed by its
  // own ID. The destination 0 here is ignored because the shorthand selects the targets.
  SendIpiRaw(ICR_SMI_ALL_EXCLUDING_SELF, 0);
  SendIpiRaw(ICR_SMI_DESTINATION, CurrentApicId());

  EFI_PEI_MM_ACCESS_PPI *MmAccess = nullptr;
  EFI_STATUS Status = CallLocatePpi(&gEfiPeiMmAccessPpiGuid, 0, nullptr, (void **)&MmAccess);
  if (!EFI_ERROR(Status)) {
    DEBUG_PRINT(DEBUG_LEVEL_INFO, "Close all SMRAM regions before executing boot script\n");
    // Close runs over all regions before Lock starts on the first, because locking is meant to
    // freeze regions that are already closed.
    ForEachSmramRegion(MmAccess, MmAccess->Close);
    DEBUG_PRINT(DEBUG_LEVEL_INFO, "Lock all SMRAM regions before executing boot script\n");
    ForEachSmramRegion(MmAccess, MmAccess->Lock);
  }

  DEBUG_PRINT(DEBUG_LEVEL_INFO, "Signal S3SmmInitDone\n");
  Status = CallInstallPpi(&mS3SmmInitDoneSignal);
  ASSERT_EFI_ERROR(Status);
  SignalSmmHandler(&gS3SmmInitDoneGuid);
}

// Returns null on failure. The pool memory is not cleared here, so the caller must fill each field
// that will be read later.
PEI_S3_RESUME_STATE *AllocateResumeState(void) {
  const EFI_PEI_SERVICES **PeiServices = ReadPeiServicesPointer();
  void *Buffer = nullptr;
  EFI_STATUS Status = (*PeiServices)->AllocatePool(PeiServices, sizeof(PEI_S3_RESUME_STATE), &Buffer);
  if (EFI_ERROR(Status)) {
    // Drops whatever a failed call may have left in Buffer, so the caller's null test is reliable.
    Buffer = nullptr;
  }
  return (PEI_S3_RESUME_STATE *)Buffer;
}

}  // namespace

// Secures SMM if needed, loads the resume GDT, fills the return record and leaves on the
// executor's stack. It does not return to its caller.
extern "C" void EFIAPI S3ResumeExecuteBootScript(
    ACPI_S3_CONTEXT *AcpiS3Context, BOOT_SCRIPT_EXECUTOR_VARIABLE *EfiBootScriptExecutorVariable) {
  // The executor comes back with ESP here; everything below is given up.
  volatile UINT32 ResumeStackMarker = 0;

  DEBUG_PRINT(DEBUG_LEVEL_INFO, "S3ResumeExecuteBootScript()\n");
  // The SMM steps run only when the anchor HOB is present; otherwise the resume goes straight on
  // to the GDT.
  if (SeekFirstGuidHob(&gS3AnchorGuid) != NULL) {
    CloseAndLockSmram();
  }

  LoadResumeGdt();

  PEI_S3_RESUME_STATE *PeiS3ResumeState = AllocateResumeState();
  // Without the record the executor would have no way back, so the resume stops here instead of
  // running the boot script.
  if (PeiS3ResumeState == NULL) {
    if (ErrorCodesOn()) {
      PostStatusCode(EFI_ERROR_CODE | EFI_ERROR_MAJOR, EFI_SW_PEI_EC_S3_RESUME_FAILED);
    }
    ASSERT(FALSE);
    DeadLoop();
    return;  // only reached if a debugger releases the dead loop
  }
  DEBUG_PRINT(DEBUG_LEVEL_INFO, "PeiS3ResumeState - %x\r\n", PeiS3ResumeState);

  PeiS3ResumeState->ReturnSelector = RESUME_CODE32_SELECTOR;
  PeiS3ResumeState->ResumeEntry = (UINT64)(UINTN)S3ResumeBootOs;
  // The address of a local may be handed out because this frame is never left: control goes away
  // through SwitchStack, and the memory below the marker is free for reuse.
  PeiS3ResumeState->ResumeStack = (UINT64)(UINTN)&ResumeStackMarker;
  ReadIdtr(&PeiS3ResumeState->SavedIdtr);

  PostStatusCode(EFI_PROGRESS_CODE, EFI_SW_PEI_PC_S3_BOOT_SCRIPT);
  DEBUG_PRINT(DEBUG_LEVEL_INFO, "transfer control to Standalone Boot Script Executor\r\n");

  // The stack grows downwards, so it starts at the end of its range: base 0x10000 with size 0x8000
  // gives 0x18000.
  UINTN StackTop =
      (UINTN)AcpiS3Context->BootScriptStackBase + (UINTN)AcpiS3Context->BootScriptStackSize;
  SwitchStack((SWITCH_STACK_ENTRY_POINT)(UINTN)EfiBootScriptExecutorVariable->BootScriptExecutorEntrypoint,
              AcpiS3Context, PeiS3ResumeState, (void *)StackTop);
  // SwitchStack does not return; this loop keeps control from running off the end should it ever
  // do so.
  DeadLoop();
}
