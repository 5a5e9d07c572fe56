// The three stages of the S3 resume and the module entry.
#pragma once
#include "efi/PeiServices.h"
#include "wakeup/ResumePpis.h"
#include "wakeup/ResumeRecords.h"

// Status-code values of the resume path (EFI_SOFTWARE_PEI_MODULE subclass).
#define EFI_SOFTWARE_PEI_MODULE 0x03030000u
#define EFI_SW_PEI_EC_S3_BOOT_SCRIPT_ERROR (EFI_SOFTWARE_PEI_MODULE | 0x1003u)
#define EFI_SW_PEI_EC_S3_OS_WAKE_ERROR (EFI_SOFTWARE_PEI_MODULE | 0x1004u)
// Shares the value 0x03031005 with the progress code below; only the status-code type passed along
// with it tells the two apart.
#define EFI_SW_PEI_EC_S3_RESUME_FAILED (EFI_SOFTWARE_PEI_MODULE | 0x1005u)
#define EFI_SW_PEI_PC_S3_BOOT_SCRIPT (EFI_SOFTWARE_PEI_MODULE | 0x1005u)
#define EFI_SW_PEI_PC_OS_WAKE (EFI_SOFTWARE_PEI_MODULE | 0x1006u)

// A descriptor list runs until an entry with the terminate flag, so a single entry must carry both
// flags.
#define PPI_LIST_ONE (EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST)

extern "C" {
EFI_STATUS EFIAPI S3ResumeModuleEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                      const EFI_PEI_SERVICES **PeiServices);
EFI_STATUS EFIAPI S3RestoreConfig2(EFI_PEI_S3_RESUME2_PPI *This);
// Also entered from SMM with the record's two return contexts as arguments, so its parameters and
// calling convention must keep matching them.
void EFIAPI S3ResumeExecuteBootScript(ACPI_S3_CONTEXT *AcpiS3Context,
                                      BOOT_SCRIPT_EXECUTOR_VARIABLE *EfiBootScriptExecutorVariable);
void EFIAPI S3ResumeBootOs(ACPI_S3_CONTEXT *AcpiS3Context, PEI_S3_RESUME_STATE *PeiS3ResumeState);

extern EFI_PEI_S3_RESUME2_PPI mS3ResumePpi;
extern const EFI_PEI_PPI_DESCRIPTOR mS3ResumePpiList;
}
