// Last stage of the S3 resume: back from the boot script executor, the end of
// PEI announced, and the jump to the operating system's waking vector.
#include "support/Debug.h"
#include "support/PeiAccess.h"
#include "support/Processor.h"
#include "wakeup/CpuPrimitives.h"
#include "wakeup/Facs.h"
#include "wakeup/S3Resume.h"
#include "wakeup/SmmSignal.h"
#include "wakeup/WakeupGuids.h"

// S3ResumeBootOs is the sole user: the array sits in its own frame, so it must not be left by
// returning once the vector runs on it.
#define OS_TEMPORARY_STACK_WORDS 16  // 64 bytes for the 32-bit waking vector

extern "C" {
// The interface pointer is null because the installation itself is the message; a listener has
// nothing to call.
constinit const EFI_PEI_PPI_DESCRIPTOR mPostScriptSignal = {PPI_LIST_ONE, &gPostScriptSignalGuid,
                                                            nullptr};
constinit const EFI_PEI_PPI_DESCRIPTOR mEndOfPeiSignal = {PPI_LIST_ONE,
                                                          &gEfiPeiEndOfPeiPhasePpiGuid, nullptr};
}

namespace {

// The executor's routine that starts a 16-bit vector in real mode.
typedef void(EFIAPI *REAL_MODE_TRANSFER)(UINT32 WakingVector, UINT32 Reserved);

void ReportOsWakeError(void) {
  if (ErrorCodesOn()) {
    PostStatusCode(EFI_ERROR_CODE | EFI_ERROR_MAJOR, EFI_SW_PEI_EC_S3_OS_WAKE_ERROR);
  }
}

// The null test comes first, so the signature is not read through a null pointer. Either vector is
// enough: 0 in FirmwareWakingVector with 0x9A000 in XFirmwareWakingVector passes, two zeros do
// not.
BOOLEAN FacsUsable(const EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE *Facs) {
  return (BOOLEAN)(Facs != NULL && Facs->Signature == EFI_ACPI_FACS_SIGNATURE &&
                   (Facs->FirmwareWakingVector != 0 || Facs->XFirmwareWakingVector != 0));
}

// Version, firmware support and the operating system's request must all agree. Facs is not checked
// for null, so FacsUsable has to accept it first.
BOOLEAN Wants64BitWake(const EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE *Facs) {
  return (BOOLEAN)(Facs->Version == EFI_ACPI_FACS_VERSION_64BIT_WAKE &&
                   (Facs->Flags & EFI_ACPI_FACS_64BIT_WAKE_SUPPORTED_F) != 0 &&
                   (Facs->OspmFlags & EFI_ACPI_OSPM_64BIT_WAKE_F) != 0);
}

}  // namespace

// Control leaves through a waking vector or ends in the dead loop; the caller should not count on
// getting it back.
extern "C" void EFIAPI S3ResumeBootOs(ACPI_S3_CONTEXT *AcpiS3Context,
                                     PEI_S3_RESUME_STATE *PeiS3ResumeState) {
  UINT32 TemporaryStack[OS_TEMPORARY_STACK_WORDS];

  // PI keeps the PEI services pointer directly below the IDT on IA-32, so the saved IDTR goes back
  // before the first PPI call.
  CpuWriteIdtr(&PeiS3ResumeState->SavedIdtr);
  // A failed boot script is reported as a minor error and the resume goes on.
  if (PeiS3ResumeState->ScriptStatus != 0 && ErrorCodesOn()) {
    PostStatusCode(EFI_ERROR_CODE | EFI_ERROR_MINOR, EFI_SW_PEI_EC_S3_BOOT_SCRIPT_ERROR);
  }

  EFI_STATUS Status = CallInstallPpi(&mPostScriptSignal);
  ASSERT_EFI_ERROR(Status);

  const EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE *Facs =
      (const EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE *)(UINTN)AcpiS3Context->AcpiFacsTable;
  // Tested before the end of PEI is announced, so without a vector neither that PPI nor the SMM
  // signal goes out.
  if (!FacsUsable(Facs)) {
    ReportOsWakeError();
    DeadLoop();
    return;  // only reached if a debugger releases the dead loop
  }

  Status = CallInstallPpi(&mEndOfPeiSignal);
  ASSERT_EFI_ERROR(Status);

  DEBUG_PRINT(DEBUG_LEVEL_INFO, "Signal EndOfS3Resume\n");
  SignalSmmHandler(&gEndOfS3ResumeGuid);

  PostStatusCode(EFI_PROGRESS_CODE, EFI_SW_PEI_PC_OS_WAKE);

  REAL_MODE_TRANSFER RealModeTransfer = (REAL_MODE_TRANSFER)(UINTN)PeiS3ResumeState->RealModeTransfer;
  // The X vector wins when both are set; the 16-bit one is used only when it is zero.
  if (Facs->XFirmwareWakingVector != 0) {
    // The stack grows down, so the top is one past the last element: an array at 0x1000 gives
    // 0x1040.
    UINTN StackTop = (UINTN)&TemporaryStack[OS_TEMPORARY_STACK_WORDS];
    DEBUG_PRINT(DEBUG_LEVEL_INFO, "%a() Stack Base: 0x%x, Stack Size: 0x%x\n", "S3ResumeBootOs",
                StackTop, sizeof(TemporaryStack));
    if (Wants64BitWake(Facs)) {
      DEBUG_PRINT(DEBUG_LEVEL_INFO, "Transfer to 64bit OS waking vector - %x\r\n",
                  (UINT32)Facs->XFirmwareWakingVector);
      ReportOsWakeError();
      DEBUG_PRINT(DEBUG_LEVEL_ERROR, "Unsupported for 32bit DXE transfer to 64bit OS waking vector!\r\n");
      ASSERT(FALSE);
      DeadLoop();
    } else {
      DEBUG_PRINT(DEBUG_LEVEL_INFO, "Transfer to 32bit OS waking vector - %x\r\n",
                  (UINT32)Facs->XFirmwareWakingVector);
      SwitchStack((SWITCH_STACK_ENTRY_POINT)(UINTN)Facs->XFirmwareWakingVector, nullptr, nullptr,
                  (void *)StackTop);
    }
  } else {
    DEBUG_PRINT(DEBUG_LEVEL_INFO, "Transfer to 16bit OS waking vector - %x\r\n",
                Facs->FirmwareWakingVector);
    RealModeTransfer(Facs->FirmwareWakingVector, 0);
  }

  // Reached only when a transfer comes back or the dead loop above is released.
  ReportOsWakeError();
  DeadLoop();
}
